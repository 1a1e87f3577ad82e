#include "DeviceWatcherUtility/EventMechanism.h"

#include "ServiceSleep.h"
#include "platform/svclog/ServiceLog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace DeviceWatcherUtility {
namespace {
void put32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
void put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t get32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t get16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
} // namespace

void DeviceEventPayload::toBytes(uint8_t out[kSize]) const
{
    put32(out + 0, eventType);
    put32(out + 4, static_cast<uint32_t>(formFactor));
    put32(out + 8, static_cast<uint32_t>(presetMode));
    out[12] = autoContentMode;
    out[13] = apoPresent;
    out[14] = stereoConfig;
    out[15] = reserved15;
    put32(out + 16, deviceState);
    out[20] = apoOn;
    out[21] = apoOnValid;
    out[22] = reportPresence;
    out[23] = stopListener;
    out[24] = isDefaultEndpoint;
    out[25] = reserved25[0];
    out[26] = reserved25[1];
    out[27] = reserved25[2];
    put32(out + 28, endpointGuid.Data1);
    put16(out + 32, endpointGuid.Data2);
    put16(out + 34, endpointGuid.Data3);
    std::memcpy(out + 36, endpointGuid.Data4, 8);
}

DeviceEventPayload DeviceEventPayload::fromBytes(const uint8_t in[kSize])
{
    DeviceEventPayload r;
    r.eventType = get32(in + 0);
    r.formFactor = static_cast<int32_t>(get32(in + 4));
    r.presetMode = static_cast<int32_t>(get32(in + 8));
    r.autoContentMode = in[12];
    r.apoPresent = in[13];
    r.stereoConfig = in[14];
    r.reserved15 = in[15];
    r.deviceState = get32(in + 16);
    r.apoOn = in[20];
    r.apoOnValid = in[21];
    r.reportPresence = in[22];
    r.stopListener = in[23];
    r.isDefaultEndpoint = in[24];
    r.reserved25[0] = in[25];
    r.reserved25[1] = in[26];
    r.reserved25[2] = in[27];
    r.endpointGuid.Data1 = get32(in + 28);
    r.endpointGuid.Data2 = get16(in + 32);
    r.endpointGuid.Data3 = get16(in + 34);
    std::memcpy(r.endpointGuid.Data4, in + 36, 8);
    return r;
}

EventListener::EventListener(Token, int readFd, int writeFd) : m_readFd(readFd), m_writeFd(writeFd) {}

std::shared_ptr<EventListener> EventListener::create()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("ZyphonService::EventMechanism::Error creating pipe for event mechanism:"
                                 + std::to_string(errno));
    // A consumer that stops reading must never block a producer.
    int flags = ::fcntl(fds[1], F_GETFL);
    ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
    return std::make_shared<EventListener>(Token{}, fds[0], fds[1]);
}

EventListener::~EventListener()
{
    if (m_readFd >= 0)
        ::close(m_readFd);
    closeWriteEnd();
}

bool EventListener::read(DeviceEventPayload &record, int *errorCode)
{
    uint8_t bytes[DeviceEventPayload::kSize];
    ssize_t n;
    ready = true;
    do {
        n = ::read(m_readFd, bytes, sizeof bytes);
    } while (n < 0 && errno == EINTR);
    int err = n < 0 ? errno : 0;
    ready = false;
    if (n != static_cast<ssize_t>(sizeof bytes)) {
        if (errorCode)
            *errorCode = err;
        return false;
    }
    record = DeviceEventPayload::fromBytes(bytes);
    if (errorCode)
        *errorCode = 0;
    return true;
}

EventListener::WriteResult EventListener::write(const DeviceEventPayload &record)
{
    uint8_t bytes[DeviceEventPayload::kSize];
    record.toBytes(bytes);
    std::lock_guard<std::mutex> l(m_writeLock);
    if (m_writeFd < 0)
        return WriteResult::Failed;
    ssize_t n;
    do {
        n = ::write(m_writeFd, bytes, sizeof bytes);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof bytes))
        return WriteResult::Written;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return WriteResult::Full;
    return WriteResult::Failed;  // below PIPE_BUF a write is whole or nothing
}

void EventListener::closeWriteEnd()
{
    std::lock_guard<std::mutex> l(m_writeLock);
    if (m_writeFd >= 0) {
        ::close(m_writeFd);
        m_writeFd = -1;
    }
}

EventSource::~EventSource()
{
    RemoveAllListeners();
}

std::shared_ptr<EventListener> EventSource::AddListener()
{
    std::shared_ptr<EventListener> listener = EventListener::create();
    std::lock_guard<std::mutex> l(m_sourceLock);
    if (m_listeners.size() >= kMaxListeners)
        throw std::runtime_error("ZyphonService::EventMechanism::Too many event listeners");
    m_listeners.push_back(listener);
    return listener->shared_from_this();
}

void EventSource::RemoveListener(const std::shared_ptr<EventListener> &listener)
{
    std::lock_guard<std::mutex> l(m_sourceLock);
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
        if (it->get() == listener.get()) {
            m_listeners.erase(it);
            return;
        }
    }
}

void EventSource::RemoveAllListeners()
{
    std::lock_guard<std::mutex> l(m_sourceLock);
    m_listeners.clear();
}

size_t EventSource::ListenerCount() const
{
    std::lock_guard<std::mutex> l(m_sourceLock);
    return m_listeners.size();
}

void EventSource::Raise(const DeviceEventPayload &record, int attempts)
{
    std::lock_guard<std::mutex> l(m_sourceLock);
    svclog::debug("ZyphonService::EventMechanism:: Number of Listeners : " + std::to_string(m_listeners.size())
                  + " Event Type : " + std::to_string(record.eventType));
    for (const auto &listener : m_listeners) {
        DeviceEventPayload copy = record;
        WriteEvent(copy, listener, attempts != 0 ? attempts : listener->attempts);
    }
}

void EventSource::WriteEvent(const DeviceEventPayload &record, const std::shared_ptr<EventListener> &listener,
                             int attempts)
{
    if (!listener)
        return;
    for (int i = 0; i < attempts; ++i) {
        if (record.eventType != EventPresetModeChanged && record.eventType != EventAutomaticModeSet)
            ZyphonService::sleepMs(200);
        if (listener->ready) {
            EventListener::WriteResult r = listener->write(record);
            if (r != EventListener::WriteResult::Full)
                return;  // written, or dropped after a failed write
        }
        svclog::debug("(Warning) ZyphonService::EventMechanism:: Listener is not ready to received event Event Type : "
                      + std::to_string(record.eventType));
    }
}

} // namespace DeviceWatcherUtility
