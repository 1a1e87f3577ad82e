#pragma once
// Device events inside the service: a fixed 44-byte record, raised on a source
// and written into the pipe of every listener; each listener's consumer is a
// thread blocked in a read on the pipe.
//
// A raise only queues the record for each listener; every listener has its own
// delivery thread that makes the waits and attempts for it. So a listener that
// is busy (or whose client is gone) costs the raiser nothing and never holds up
// the other listeners, a new listener, or a leaving one.
#include "platform/apo/ComTypes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace DeviceWatcherUtility {

enum DeviceEventType : uint32_t {
    EventFormFactorChanged = 0,
    EventDefaultDeviceChanged = 1,
    EventDeviceStateChanged = 2,
    EventEndpointAdded = 3,
    EventSpeakerConfigChanged = 4,
    EventStopListening = 5,
    EventDefaultsRestored = 6,
    EventApoOnOffChanged = 7,
    EventPresetModeChanged = 8,
    EventAutomaticModeSet = 9,
};

// Travels as 44 little-endian bytes; the defaults are what a reader prefills.
struct DeviceEventPayload {
    static constexpr size_t kSize = 44;

    uint32_t eventType = 0xFFFFFFFFu;
    int32_t formFactor = 3;
    int32_t presetMode = 9;
    uint8_t autoContentMode = 0;
    uint8_t apoPresent = 0;
    uint8_t stereoConfig = 0;
    uint8_t reserved15 = 0;
    uint32_t deviceState = 0;
    uint8_t apoOn = 1;
    uint8_t apoOnValid = 0;
    uint8_t reportPresence = 0;
    uint8_t stopListener = 0;
    uint8_t isDefaultEndpoint = 1;
    uint8_t reserved25[3] = {0, 0, 0};
    GUID endpointGuid{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

    void toBytes(uint8_t out[kSize]) const;
    static DeviceEventPayload fromBytes(const uint8_t in[kSize]);
};

class EventListener : public std::enable_shared_from_this<EventListener> {
public:
    // A listener with a new pipe; throws std::runtime_error when the pipe
    // cannot be created.
    static std::shared_ptr<EventListener> create();
    ~EventListener();
    EventListener(const EventListener &) = delete;
    EventListener &operator=(const EventListener &) = delete;

    // Consumer protocol: ready while blocked in one read of a whole record.
    // False on a failed or short read (the end of the stream); errorCode gets
    // the system error (0 at the end of the stream). taken: whether the
    // consumer's take (below) already made the record's first step.
    bool read(DeviceEventPayload &record, int *errorCode = nullptr, bool *taken = nullptr);

    // A consumer that can start on a record on the writer's thread, so that
    // the record's first effect does not wait for the reader to be woken:
    // called by write, only while the one reader waits in its read with
    // nothing unread before it, right before the record would go into the
    // pipe. First: it made the record's first step; the reader then reads the
    // record with taken set. Whole: it did all the record asks, and the
    // record does not go into the pipe at all (the reader is not woken).
    // With two readers on one pipe nobody knows which gets the record, so
    // nothing is taken while more than one take is added. Once removeTake
    // returns, no writer is in that take. False (nothing added) when a
    // record taken for the reader already there stays unread past a bound:
    // a second reader could read it in its place.
    enum class Taken { No, First, Whole };
    using Take = std::function<Taken(const DeviceEventPayload &record)>;
    bool addTake(const void *owner, Take take);
    void removeTake(const void *owner);

    enum class WriteResult { Written, Full, Failed };
    // One non-blocking write of the whole record.
    WriteResult write(const DeviceEventPayload &record);

    // Closes the write end: a reader blocked now, or later, sees the end of
    // the stream once the records already written are read.
    void closeWriteEnd();

    std::atomic<bool> ready{false};
    const int attempts = 2;

private:
    struct Token {};

public:
    EventListener(Token, int readFd, int writeFd);

private:
    int m_readFd = -1;
    std::mutex m_writeLock;
    int m_writeFd = -1;
    // Under m_writeLock: the readers in their read, the records written and
    // not yet read, and whether the next one to be read was taken.
    int m_reading = 0;
    size_t m_unread = 0;
    bool m_headTaken = false;
    std::condition_variable m_headRead;
    std::vector<std::pair<const void *, Take>> m_takes;
};

class EventSource {
public:
    static constexpr size_t kMaxListeners = 64;
    // Records waiting for one listener; a listener this far behind loses new ones.
    static constexpr size_t kMaxPending = 256;

    EventSource() = default;
    virtual ~EventSource();
    EventSource(const EventSource &) = delete;
    EventSource &operator=(const EventSource &) = delete;

    // Throws std::runtime_error when the pipe cannot be created or the list is full.
    std::shared_ptr<EventListener> AddListener();
    // Leaves at once: the records still queued for it are dropped, and once
    // this returns the source writes nothing more into its pipe.
    void RemoveListener(const std::shared_ptr<EventListener> &listener);
    // Leaves the list at once; the records queued for it are written at once
    // (no waits), then the last record with its waits, then its write end closes.
    // A listener that is not on this source gets the last record and the close
    // on a thread of its own as well.
    void RetireListener(const std::shared_ptr<EventListener> &listener, const DeviceEventPayload &last);
    void RemoveAllListeners();
    size_t ListenerCount() const;

    // Queues the record for every listener and returns; attempts 0: each
    // listener's own count.
    void Raise(const DeviceEventPayload &record, int attempts);
    // Waits (bounded) until everything raised so far was written or dropped.
    bool WaitForDelivery(std::chrono::milliseconds bound) const;
    // One listener, on the caller's thread: the waits, then the write.
    static void WriteEvent(const DeviceEventPayload &record, const std::shared_ptr<EventListener> &listener,
                           int attempts);

protected:
    struct Delivery;
    mutable std::mutex m_sourceLock;
    std::vector<std::shared_ptr<Delivery>> m_listeners;

private:
    std::shared_ptr<Delivery> takeLocked(const std::shared_ptr<EventListener> &listener);
    // Under m_sourceLock: joins the delivery threads of listeners that left and ended.
    void reapLocked();
    std::vector<std::shared_ptr<Delivery>> m_leaving;
};

} // namespace DeviceWatcherUtility
