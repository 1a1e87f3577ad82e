#pragma once
// Device events inside the service: a fixed 44-byte record, raised on a source
// and written into the pipe of every listener; each listener's consumer is a
// thread blocked in a read on the pipe.
#include "platform/apo/ComTypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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
    // the system error (0 at the end of the stream).
    bool read(DeviceEventPayload &record, int *errorCode = nullptr);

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
};

class EventSource {
public:
    static constexpr size_t kMaxListeners = 64;

    EventSource() = default;
    virtual ~EventSource();
    EventSource(const EventSource &) = delete;
    EventSource &operator=(const EventSource &) = delete;

    // Throws std::runtime_error when the pipe cannot be created or the list is full.
    std::shared_ptr<EventListener> AddListener();
    void RemoveListener(const std::shared_ptr<EventListener> &listener);
    void RemoveAllListeners();
    size_t ListenerCount() const;

    // attempts 0: each listener's own count.
    void Raise(const DeviceEventPayload &record, int attempts);
    static void WriteEvent(const DeviceEventPayload &record, const std::shared_ptr<EventListener> &listener,
                           int attempts);

protected:
    mutable std::mutex m_sourceLock;
    std::vector<std::shared_ptr<EventListener>> m_listeners;
};

} // namespace DeviceWatcherUtility
