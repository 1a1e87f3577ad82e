#pragma once
// State shared by the parts of the library. Not installed.
#include "GlimDLL.h"

#include "platform/hidraw/HidBackend.h"
#include "platform/hidraw/HidDescriptor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace glim {

namespace hid = platform::hid;

struct Filter {
    std::string path;  // at most 259 bytes
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint16_t version = 0;
};

// What QvHidDevice::parserData points at.
struct ParserData {
    hid::Collection collection;
    std::string node;
    bool nodeUsesIds = false;
    bool multiCollection = false;
};

struct Reader {
    QvHidDevice copy{};
    hid::Backend *backend = nullptr;
    int wakeFd = -1;
    std::thread thread;
    // Hand-over between the reader and whoever stops it.
    std::mutex doneLock;
    std::condition_variable doneCv;
    bool done = false;
    // Nobody waits: the thread frees itself, and the record's buffers too when
    // releaseRecordAtEnd, since its copy shares them.
    bool ownedByThread = false;
    bool releaseRecordAtEnd = false;
};

// How long a stop waits for a reader (one held up in the caller's callback).
extern std::atomic<int> g_readerStopWaitMs;

struct Entry {
    QvHidDevice record{};
    bool valid = false;
    std::unique_ptr<Reader> reader;
    bool readerOpen = false;
    bool readerLeftRunning = false;  // the record stays allocated for it
    std::string node;
};

struct Library {
    std::mutex initMutex;
    std::atomic<bool> tearingDown{false};
    std::atomic<bool> initialised{false};
    // Read by report calls of any thread without the init lock.
    std::atomic<hid::Backend *> backend{nullptr};
    int monitorFd = -1;
    int wakeFd = -1;
    std::thread eventThread;
    std::atomic<bool> stopEvents{false};
    // Bumped by every teardown: an event thread left over from a teardown
    // inside a callback sees that it is no longer the current one.
    std::atomic<uint64_t> generation{0};

    // The device list; the count is its size.
    std::mutex listMutex;
    std::list<std::unique_ptr<Entry>> entries;

    std::vector<Filter> filters;  // changed only under initMutex
    std::atomic<size_t> filterCount{0};
    bool tableRegistered = false;

    std::mutex callerMutex;
    QvHidMessageSink sink{nullptr, nullptr};
    QvHidCallback callback = nullptr;
    intptr_t context = 0;

    std::atomic<uint16_t> desiredIndex{0};
    std::atomic<uint16_t> desiredCollection{0};
    std::atomic<uint32_t> lastAction{0};
    std::atomic<uint32_t> lastColor{0};

    std::mutex timerMutex;
    bool timerArmed = false;
    bool holdTimers = false;
    std::chrono::steady_clock::time_point timerDue;

    std::mutex settleMutex;
    std::condition_variable settleCv;
    uint64_t settleRequested = 0;
    uint64_t settleDone = 0;

    std::atomic<int> readerSlices{0};
    std::atomic<int> runningReaders{0};
    std::atomic<int> liveRecords{0};
};

Library &lib();

// Marks library threads, so exports called from callbacks do not wait for
// the thread they run on.
extern thread_local bool tl_libraryThread;

void logError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// No exception leaves an export: running out of memory becomes a failure.
template <class F>
int guarded(int failure, F &&body) noexcept
{
    try {
        return body();
    } catch (const std::exception &e) {
        logError("%s", e.what());
    } catch (...) {
        logError("unexpected failure");
    }
    return failure;
}

// Filters.
bool pathPasses(const std::vector<Filter> &filters, const std::string &path);
bool usagePasses(const std::vector<Filter> &filters, uint16_t usagePage, uint16_t usage, uint16_t version);

// Records (DeviceRecord.cpp).
bool buildRecord(const hid::NodeInfo &node, const hid::ReportDescriptor &desc, size_t collection,
                 const std::string &path, QvHidDevice &out);
void releaseRecord(QvHidDevice &record);
const ParserData *parserOf(const QvHidDevice &record);

// Readers (Reader.cpp).
void startReader(Entry &entry);
// A reader that does not end in time (or is stopped from its own callback)
// is left to end on its own; entry.readerLeftRunning then keeps the record,
// which it may still use, from being released.
void stopReader(Entry &entry);
// After stopReader: frees what the entry holds. A reader left running gets
// the record and releases it when it ends.
void releaseEntry(Entry &entry);
bool unpackReport(const uint8_t *report, uint32_t length, QvHidDataItem *items, uint32_t count,
                  QvHidDataItem *releaseItems, const hid::Collection &parser);

// The caller's sink and callback; never called with a library lock held.
void postMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
bool haveSink();
void callCallback(QvHidDevice *device, int code);

// Shared block (SharedBlock.cpp).
void writeSharedBlock(const uint8_t *report, uint32_t length);

// Lighting follow-up (Lighting.cpp), run on the event thread.
void armFollowUp();
void fireFollowUp();

// Simulated devices named by ORVANTA_HID_SCRIPT, loaded once (Simulation.cpp).
void loadScriptFromEnvironment();

// Event thread (DeviceManager.cpp).
void wakeEventThread();

} // namespace glim
