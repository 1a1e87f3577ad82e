/* Simulated devices for the tests of GlimDLL and of the programs that use
 * it. The simulated backend is selected with GlimSimUse(1) or by starting the
 * process with ORVANTA_DEVICES=simulated; choose it before Initialize.
 *
 * A simulated node behaves like a hidraw node: its report descriptor gives
 * the collections and report lengths, input reports sent with
 * GlimSimSendInput reach the library's readers through real descriptors,
 * and every output, feature and string request is answered by a handler
 * (accepting everything by default) and logged.
 *
 * Instead of code, ORVANTA_HID_SCRIPT may name a script read by
 * GlimSimLoadScript when the backend is first used; see GlimSimLoadScript. */
#ifndef GLIMSIM_H
#define GLIMSIM_H

#include "GlimDLL.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GLIMSIM_WRITE 1       /* QvHidWrite, SetLight* */
#define GLIMSIM_SET_OUTPUT 2  /* QvHidSetOutput */
#define GLIMSIM_SET_FEATURE 3 /* QvHidSetFeature */
#define GLIMSIM_GET_FEATURE 4 /* QvHidGetFeature: fill data, data[0] is the wanted id */

typedef struct GlimSimDeviceSpec {
    uint16_t busType;       /* 3 USB */
    uint16_t vendorId;
    uint16_t productId;
    uint16_t version;
    int32_t interfaceNumber; /* -1: none */
    int32_t numInterfaces;   /* above 1 gives the path its "mi_nn" */
    const uint8_t *descriptor;
    uint32_t descriptorLength;
    const char *manufacturer; /* UTF-8, may be NULL */
    const char *product;
    const char *serial;
} GlimSimDeviceSpec;

/* Returns 1 to accept the request, 0 to refuse it. Called on the thread of
 * the export, without library locks: it may add or remove devices. */
typedef int (*GlimSimHandler)(void *context, int device, int kind, uint8_t *data, uint32_t length);

GLIMDLL_API int GlimSimUse(int on);
/* Forgets every simulated device, handler and log (no events). */
GLIMDLL_API int GlimSimReset(void);
/* Adds a device; announce = 1 tells a running library it arrived.
 * Returns the device id (> 0), or 0. */
GLIMDLL_API int GlimSimAddDevice(const GlimSimDeviceSpec *spec, int announce);
GLIMDLL_API int GlimSimSetString(int device, uint32_t index, const char *text);
/* Unplugs: open descriptors see end of file; announce = 1 sends the removal. */
GLIMDLL_API int GlimSimRemoveDevice(int device, int announce);
/* Sends an arrival (1) or removal (2) event for the device's node again. */
GLIMDLL_API int GlimSimAnnounce(int device, int kind);
/* Node name of the device ("sim:hidrawN"), copied into buffer. */
GLIMDLL_API int GlimSimNodeName(int device, char *buffer, uint32_t bufferBytes);
/* Sends an input report as the device would (report id first for devices
 * with ids, data only for devices without). Returns the readers reached. */
GLIMDLL_API int GlimSimSendInput(int device, const uint8_t *report, uint32_t length);
GLIMDLL_API int GlimSimOpenReaders(int device);
/* device 0: the handler of every device without its own; NULL restores
 * the default (accept, remember features). */
GLIMDLL_API int GlimSimSetHandler(int device, GlimSimHandler handler, void *context);
/* Requests received by a device, oldest first. GlimSimGetReport copies
 * request `index` and returns its length (-1 when there is none); kind and
 * accepted may be NULL. */
GLIMDLL_API int GlimSimReportCount(int device);
GLIMDLL_API int GlimSimGetReport(int device, int index, int *kind, int *accepted, uint8_t *buffer,
                                 uint32_t capacity);
GLIMDLL_API int GlimSimClearReports(int device);

/* Test hooks of the library itself. */
/* Number of 1,000 ms reader slices that ran out without a report. */
GLIMDLL_API int GlimSimReaderSlices(void);
/* Running reader threads. */
GLIMDLL_API int GlimSimRunningReaders(void);
/* Device records whose buffers are allocated (listed, or kept for a reader). */
GLIMDLL_API int GlimSimLiveRecords(void);
/* With hold 1 the lighting follow-up timer does not fire until released. */
GLIMDLL_API int GlimSimHoldTimers(int hold);
/* Messages and callbacks are delivered asynchronously: returns once the
 * event thread has handled every event injected so far. */
GLIMDLL_API int GlimSimSettle(void);

/* Loads a script of simulated devices, one directive per line ('#' starts
 * a comment):
 *   device NAME vid=0b05 pid=1973 [version=0100] [mi=3 interfaces=4]
 *          [product=TEXT] descriptor=HEX
 *   refuse NAME write|output|feature|getfeature   (requests of that kind fail)
 *   leave NAME write|output|feature PATTERN [OTHER...]
 *          (after accepting a request whose first bytes match PATTERN, hex
 *          byte pairs with ".." for any byte, NAME and the OTHER devices
 *          unplug themselves, as a receiver does for its bootloader)
 *   return NAME MS           (...and come back MS ms later)
 *   return NAME file PATH    (...and come back once PATH exists)
 *   mark NAME PATH           (PATH is created when NAME leaves and removed
 *                             just before it comes back)
 * Returns the number of devices added, -1 on a bad line. */
GLIMDLL_API int GlimSimLoadScript(const char *path);

#ifdef __cplusplus
}
#endif

#endif
