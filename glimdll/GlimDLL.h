/* GlimDLL: lists, opens and watches HID interfaces matching the caller's
 * filters, reads their input reports, and writes output and feature reports
 * to the devices chosen by a device-path substring. Also offers a one-light
 * lighting interface built on 65-byte output reports.
 *
 * Device paths have the form "\\?\hid#vid_xxxx&pid_xxxx&mi_nn&colnn#hidrawN":
 * one path per top-level collection of a hidraw node ("mi_nn" only for
 * composite USB devices, "colnn" only for nodes with several collections).
 * Filters and substrings match without regard to letter case. Report
 * buffers start with the report id (0 for devices without ids) and report
 * lengths count that byte.
 *
 * Every export returns int. One library state per process. */
#ifndef GLIMDLL_H
#define GLIMDLL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define GLIMDLL_API __attribute__((visibility("default")))
#else
#define GLIMDLL_API
#endif

/* Messages posted to the caller's message sink. */
#define QVHID_WM_USER 0x0400u
#define QVHID_MSG_DEVICE_REMOVED (QVHID_WM_USER + 1) /* wParam 0, lParam 0 */
#define QVHID_MSG_BUTTON (QVHID_WM_USER + 2)         /* wParam 1 pressed / 0 released, lParam page << 16 | usage */
#define QVHID_MSG_DEVICE_ADDED (QVHID_WM_USER + 3)   /* wParam 0, lParam 0 */
#define QVHID_MSG_INPUT (QVHID_WM_USER + 4)          /* wParam len | b0 << 8 | b1 << 16 | b2 << 24, lParam b3..b6 */

/* Callback codes. */
#define QVHID_DEVICE_ADDED 1
#define QVHID_DEVICE_REMOVED 2
#define QVHID_INPUT_REPORT 3

/* Lighting results. */
#define GLIM_SUCCESS 0
#define GLIM_FAILURE 1
#define GLIM_NOT_INITIALIZED 2
#define GLIM_NO_DEVICE 3
#define GLIM_NO_SUCH_LIGHT 4
#define GLIM_BUFFER_TOO_SMALL 5

/* Name of the per-user shared block holding the last input report:
 * printf format with the user id; 66 bytes, mode 0600. Byte 0 is the low
 * byte of the report length, bytes 1..65 the first bytes of the report. */
#define GLIMDLL_SHARED_BLOCK_NAME "/glimdll-shrawda-%u"
#define GLIMDLL_SHARED_BLOCK_SIZE 66

typedef struct QvHidDeviceFilter {
    const char *path;   /* substring of the device path; NULL or "" = any path */
    uint16_t usagePage; /* 0 = no usage condition */
    uint16_t usage;
    uint16_t version;   /* 0 = any version */
} QvHidDeviceFilter;

/* Stands in for the caller's window: post() is called from the library's
 * event and reader threads, never with a library lock held, and must hand
 * the message on without blocking (e.g. queue it to the caller's loop). */
typedef struct QvHidMessageSink {
    void (*post)(void *context, uint32_t message, uintptr_t wParam, intptr_t lParam);
    void *context;
} QvHidMessageSink;

typedef struct QvHidCaps {
    uint16_t usage;
    uint16_t usagePage;
    uint16_t inputReportByteLength;
    uint16_t outputReportByteLength;
    uint16_t featureReportByteLength;
    uint16_t numberLinkCollectionNodes;
    uint16_t numberInputButtonCaps;
    uint16_t numberInputValueCaps;
    uint16_t numberInputDataIndices;
    uint16_t numberOutputButtonCaps;
    uint16_t numberOutputValueCaps;
    uint16_t numberOutputDataIndices;
    uint16_t numberFeatureButtonCaps;
    uint16_t numberFeatureValueCaps;
    uint16_t numberFeatureDataIndices;
} QvHidCaps;

typedef struct QvHidAttributes {
    uint32_t size;
    uint16_t vendorId;
    uint16_t productId;
    uint16_t versionNumber;
} QvHidAttributes;

/* One button or value capability of a report type. */
typedef struct QvHidReportCaps {
    uint16_t usagePage;
    uint8_t reportId;
    uint8_t isRange;
    uint16_t usageMin; /* the usage itself when not a range */
    uint16_t usageMax;
    uint16_t dataIndexMin;
    uint16_t dataIndexMax;
    uint16_t linkCollection;
    uint16_t bitField;
    uint16_t bitSize;
    uint16_t reportCount;
    uint8_t isAbsolute;
    uint8_t hasNull;
    int32_t logicalMin;
    int32_t logicalMax;
    int32_t physicalMin;
    int32_t physicalMax;
    uint32_t units;
    int32_t unitsExponent;
} QvHidReportCaps;

typedef QvHidReportCaps QvHidButtonCaps;
typedef QvHidReportCaps QvHidValueCaps;

/* One control of a report, filled from each report read. */
typedef struct QvHidDataItem {
    uint8_t isButtonData;
    uint8_t reserved;
    uint16_t usagePage;
    uint32_t status; /* 0 = success */
    uint32_t reportId;
    uint8_t isDataSet;
    union {
        struct {
            uint32_t usageMin;
            uint32_t usageMax;
            uint32_t maxUsageLength;
            uint16_t *usages;         /* pressed usages, 0-terminated when shorter */
            uint16_t *previousUsages; /* input items only */
        } buttonData;
        struct {
            uint16_t usage;
            uint16_t reserved;
            uint32_t value;
            int32_t scaledValue;
        } valueData;
    } u;
} QvHidDataItem;

typedef struct QvHidDevice {
    char *path;
    int32_t halt;         /* reader copy: non-zero asks the reader to stop */
    intptr_t handle;      /* descriptor, -1 when closed */
    int32_t openedForRead;
    int32_t openedForWrite;
    int32_t openedOverlapped;
    int32_t openedExclusive;
    void *parserData;     /* the library's own parse of the descriptor */
    QvHidCaps caps;
    QvHidAttributes attributes;

    uint8_t *inputReportBuffer;
    QvHidDataItem *inputData;
    uint32_t inputDataLength;
    QvHidButtonCaps *inputButtonCaps;
    QvHidValueCaps *inputValueCaps;

    uint8_t *outputReportBuffer;
    QvHidDataItem *outputData;
    uint32_t outputDataLength;
    QvHidButtonCaps *outputButtonCaps;
    QvHidValueCaps *outputValueCaps;

    uint8_t *featureReportBuffer;
    QvHidDataItem *featureData;
    uint32_t featureDataLength;
    QvHidButtonCaps *featureButtonCaps;
    QvHidValueCaps *featureValueCaps;
} QvHidDevice;

/* context is the value given with the callback; device is the list record
 * (codes 1 and 2) or the reader's copy (code 3, on the reader thread). */
typedef void (*QvHidCallback)(intptr_t context, QvHidDevice *device, int code);

/* Device manager. */
GLIMDLL_API int Initialize(void);
GLIMDLL_API int Release(void);
GLIMDLL_API int QvHidInit(const QvHidMessageSink *sink, const QvHidDeviceFilter *filters, uint32_t count);
GLIMDLL_API int QvHidInitEx(QvHidCallback callback, intptr_t context, const QvHidDeviceFilter *filters,
                            uint32_t count);
GLIMDLL_API int QvHidInitEx2(const char *pathSubstring);
GLIMDLL_API int QvHidClose(void);
/* Returns the context value (its low 32 bits). */
GLIMDLL_API int QvHidSetCallback(QvHidCallback callback, intptr_t context);

/* Reports and strings by path substring (NULL or "" = every listed device). */
GLIMDLL_API int QvHidGetNumberDevices(const char *pathSubstring);
GLIMDLL_API int QvHidSetDesiredDevInfo(uint16_t deviceIndex, uint16_t collection);
GLIMDLL_API int QvHidSetOutput(const uint8_t *report, uint32_t length, const char *pathSubstring);
GLIMDLL_API int QvHidWrite(const uint8_t *report, uint32_t length, const char *pathSubstring);
GLIMDLL_API int QvHidSetFeature(const uint8_t *report, uint32_t length, const char *pathSubstring);
GLIMDLL_API int QvHidGetFeature(uint8_t *report, uint32_t length, const char *pathSubstring);
/* Strings are UTF-16 (host order), NUL-terminated when there is room. */
GLIMDLL_API int QvHidGetIndexString(uint32_t index, void *buffer, uint32_t bufferBytes, const char *pathSubstring);
GLIMDLL_API int QvHidGetProductString(void *buffer, uint32_t bufferBytes, const char *pathSubstring);
GLIMDLL_API int QvHidGetVersion(const char *pathSubstring, uint16_t *version);

/* Lighting. */
GLIMDLL_API int GetNumLights(uint32_t *count);
GLIMDLL_API int GetLightingCapabilities(uint32_t *capabilities);
GLIMDLL_API int GetLightData(uint32_t index, char *name, uint32_t nameBytes, uint32_t *actionMask);
GLIMDLL_API int GetDeviceDescription(char *first, uint32_t firstBytes, char *second, uint32_t secondBytes);
GLIMDLL_API int SetLightColor(uint32_t unused, uint32_t count, uint32_t color);
GLIMDLL_API int SetLightActionColor(uint32_t unused1, uint32_t unused2, uint32_t action, uint32_t color1,
                                    uint32_t color2);
GLIMDLL_API int RestoreDefaultColors(void);

#ifdef __cplusplus
}
#endif

#endif
