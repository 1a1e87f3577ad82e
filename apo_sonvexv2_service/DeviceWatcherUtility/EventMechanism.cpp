#include "DeviceWatcherUtility/EventMechanism.h"

#include "ServiceSleep.h"
#include "platform/svclog/ServiceLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <system_error>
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

bool EventListener::read(DeviceEventPayload &record, int *errorCode, bool *taken)
{
    uint8_t bytes[DeviceEventPayload::kSize];
    ssize_t n;
    {
        std::lock_guard<std::mutex> l(m_writeLock);
        ++m_reading;
    }
    ready = true;
    do {
        n = ::read(m_readFd, bytes, sizeof bytes);
    } while (n < 0 && errno == EINTR);
    int err = n < 0 ? errno : 0;
    ready = false;
    bool headTaken = false;
    {
        std::lock_guard<std::mutex> l(m_writeLock);
        --m_reading;
        if (n == static_cast<ssize_t>(sizeof bytes) && m_unread > 0) {
            --m_unread;
            headTaken = m_headTaken;
            m_headTaken = false;
        }
    }
    if (headTaken)
        m_headRead.notify_all();
    if (taken)
        *taken = headTaken;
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

bool EventListener::addTake(const void *owner, Take take)
{
    std::unique_lock<std::mutex> l(m_writeLock);
    // A record taken for the reader already there is read by that reader, not
    // by the one coming: it wakes with the record waiting for it, so this is
    // short. Past the bound the coming reader could get that record, whose
    // first step was made for the other, so it is not let in.
    if (!m_headRead.wait_for(l, std::chrono::seconds(1), [this] { return !m_headTaken; }))
        return false;
    m_takes.emplace_back(owner, std::move(take));
    return true;
}

void EventListener::removeTake(const void *owner)
{
    std::lock_guard<std::mutex> l(m_writeLock);
    for (auto it = m_takes.begin(); it != m_takes.end(); ++it) {
        if (it->first == owner) {
            m_takes.erase(it);
            return;
        }
    }
}

EventListener::WriteResult EventListener::write(const DeviceEventPayload &record)
{
    uint8_t bytes[DeviceEventPayload::kSize];
    record.toBytes(bytes);
    std::lock_guard<std::mutex> l(m_writeLock);
    if (m_writeFd < 0)
        return WriteResult::Failed;
    // Nothing unread and the reader in its read: this record is the next it
    // gets. Its first step is made before the record goes into the pipe, so
    // that the reader, woken by the write, finds this lock free rather than
    // sleeping on it until the step is done and waking a second time.
    const Taken step =
        m_takes.size() == 1 && m_reading == 1 && m_unread == 0 ? m_takes.front().second(record) : Taken::No;
    if (step == Taken::Whole)
        return WriteResult::Written;
    const bool taken = step == Taken::First;
    ssize_t n;
    do {
        n = ::write(m_writeFd, bytes, sizeof bytes);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof bytes)) {
        ++m_unread;
        if (taken)
            m_headTaken = true;  // it is the head: nothing was unread
        return WriteResult::Written;
    }
    if (taken) {
        // Cannot happen with the pipe empty and both ends open; should it, the
        // reader must not wait for a record whose first step went out: it
        // sees the end of the stream instead.
        ::close(m_writeFd);
        m_writeFd = -1;
        return WriteResult::Failed;
    }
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

namespace {
bool waitsBeforeAttempt(const DeviceEventPayload &record)
{
    return record.eventType != EventPresetModeChanged && record.eventType != EventAutomaticModeSet;
}

void logNotReady(const DeviceEventPayload &record)
{
    svclog::debug("(Warning) ZyphonService::EventMechanism:: Listener is not ready to received event Event Type : "
                  + std::to_string(record.eventType));
}
} // namespace

// One listener's queue and the thread that delivers it.
struct EventSource::Delivery {
    struct Pending {
        DeviceEventPayload record;
        int attempts;
        bool last = false;  // the record a leaving listener ends with
        // The raise: its first wait runs from here, as it would on the
        // raising thread, so the hand-over to this thread costs no time.
        ZyphonService::SleepClock::time_point raised = ZyphonService::SleepClock::now();
    };

    explicit Delivery(std::shared_ptr<EventListener> l) : listener(std::move(l)) {}

    // Under lock. False when the record was not queued.
    bool post(const Pending &p, bool bounded)
    {
        if (abandoned || leaving)
            return false;
        if (bounded && queue.size() >= kMaxPending) {
            svclog::debug("(Warning) ZyphonService::EventMechanism:: Listener is not ready to received event Event Type : "
                          + std::to_string(p.record.eventType) + " (" + std::to_string(queue.size())
                          + " events wait for it; dropped)");
            return false;
        }
        queue.push_back(p);
        if (!started) {
            try {
                thread = std::thread([this] { run(); });
                started = true;
            } catch (const std::system_error &) {
                queue.pop_back();
                svclog::error("ZyphonService::EventMechanism::Cannot start the delivery of an event listener");
                return false;
            }
        }
        cond.notify_all();
        return true;
    }

    // Under lock: ends the delivery; nothing more is written once the lock is released.
    void abandon()
    {
        abandoned = true;
        queue.clear();
        cond.notify_all();
    }

    // Under lock: no more records; the thread ends once the queue is delivered.
    void leave(bool close)
    {
        leaving = true;
        closeAtEnd = closeAtEnd || close;
        if (!started && close) {
            // No thread to do it: nothing is queued, so close now.
            listener->closeWriteEnd();
            closeAtEnd = false;
        }
        cond.notify_all();
    }

    bool ended()
    {
        std::lock_guard<std::mutex> l(lock);
        return !started || done;
    }

    void join()
    {
        if (thread.joinable())
            thread.join();
    }

    void run()
    {
        // When the record before ended: a record raised meanwhile waits from
        // then on, as it would have waited for the raise before it.
        ZyphonService::SleepClock::time_point free{};
        for (;;) {
            Pending p;
            {
                std::unique_lock<std::mutex> l(lock);
                cond.wait(l, [this] { return abandoned || leaving || !queue.empty(); });
                if (abandoned || queue.empty())
                    break;
                p = queue.front();
                queue.pop_front();
                busy = true;
            }
            deliver(p, std::max(p.raised, free));
            free = ZyphonService::SleepClock::now();
            {
                std::lock_guard<std::mutex> l(lock);
                busy = false;
            }
            cond.notify_all();
        }
        std::lock_guard<std::mutex> l(lock);
        if (closeAtEnd)
            listener->closeWriteEnd();
        done = true;
        busy = false;
        cond.notify_all();
    }

    // The fixed waits and attempts of one record, made for this listener only.
    // Once the listener is leaving, what was queued before its last record is
    // written at once (the pipe keeps it for the reader's next read, and the
    // end of the stream follows), so that leaving takes a bounded time.
    void deliver(const Pending &p, ZyphonService::SleepClock::time_point from)
    {
        bool hurry;
        {
            std::lock_guard<std::mutex> l(lock);
            hurry = leaving && !p.last;
        }
        for (int i = 0; i < p.attempts; ++i) {
            // The first attempt 200 ms after the raise, each other 200 ms
            // after the one before.
            if (waitsBeforeAttempt(p.record) && !hurry) {
                if (i > 0)
                    from = std::max(from, ZyphonService::SleepClock::now());
                ZyphonService::sleepMsFrom(200, from);
                from += std::chrono::milliseconds(200);
            }
            {
                std::lock_guard<std::mutex> l(lock);
                if (abandoned)
                    return;
                // A leaving listener's last record is written at its last
                // attempt even to a reader that is busy: the pipe keeps it
                // for the next read, which would otherwise find the end of
                // the stream alone and report a failure.
                const bool lastChance = p.last && i + 1 == p.attempts;
                if (hurry || listener->ready || lastChance) {
                    EventListener::WriteResult r = listener->write(p.record);
                    if (r != EventListener::WriteResult::Full || hurry || lastChance)
                        return;  // written, or dropped after a failed write
                }
            }
            logNotReady(p.record);
        }
    }

    bool idle()
    {
        return queue.empty() && !busy;
    }

    const std::shared_ptr<EventListener> listener;
    std::mutex lock;
    std::condition_variable cond;
    std::deque<Pending> queue;
    bool busy = false;
    bool abandoned = false;
    bool leaving = false;
    bool closeAtEnd = false;
    bool started = false;
    bool done = false;
    std::thread thread;
};

EventSource::~EventSource()
{
    std::vector<std::shared_ptr<Delivery>> all;
    {
        std::lock_guard<std::mutex> l(m_sourceLock);
        all.swap(m_listeners);
        all.insert(all.end(), m_leaving.begin(), m_leaving.end());
        m_leaving.clear();
    }
    for (auto &d : all) {
        std::lock_guard<std::mutex> l(d->lock);
        d->abandon();
    }
    for (auto &d : all)
        d->join();
}

std::shared_ptr<EventListener> EventSource::AddListener()
{
    std::shared_ptr<EventListener> listener = EventListener::create();
    std::lock_guard<std::mutex> l(m_sourceLock);
    reapLocked();
    if (m_listeners.size() >= kMaxListeners)
        throw std::runtime_error("ZyphonService::EventMechanism::Too many event listeners");
    m_listeners.push_back(std::make_shared<Delivery>(listener));
    return listener;
}

std::shared_ptr<EventSource::Delivery> EventSource::takeLocked(const std::shared_ptr<EventListener> &listener)
{
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
        if ((*it)->listener.get() == listener.get()) {
            std::shared_ptr<Delivery> d = std::move(*it);
            m_listeners.erase(it);
            m_leaving.push_back(d);
            return d;
        }
    }
    return nullptr;
}

void EventSource::reapLocked()
{
    for (auto it = m_leaving.begin(); it != m_leaving.end();) {
        if ((*it)->ended()) {
            (*it)->join();
            it = m_leaving.erase(it);
        } else {
            ++it;
        }
    }
}

void EventSource::RemoveListener(const std::shared_ptr<EventListener> &listener)
{
    std::lock_guard<std::mutex> l(m_sourceLock);
    reapLocked();
    if (std::shared_ptr<Delivery> d = takeLocked(listener)) {
        std::lock_guard<std::mutex> dl(d->lock);
        d->abandon();
    }
}

void EventSource::RetireListener(const std::shared_ptr<EventListener> &listener, const DeviceEventPayload &last)
{
    if (!listener)
        return;
    std::lock_guard<std::mutex> l(m_sourceLock);
    reapLocked();
    std::shared_ptr<Delivery> d = takeLocked(listener);
    if (!d) {
        d = std::make_shared<Delivery>(listener);
        m_leaving.push_back(d);
    }
    std::lock_guard<std::mutex> dl(d->lock);
    if (!d->post({last, listener->attempts, true}, false))
        logNotReady(last);
    d->leave(true);
}

void EventSource::RemoveAllListeners()
{
    std::lock_guard<std::mutex> l(m_sourceLock);
    reapLocked();
    for (auto &d : m_listeners) {
        std::lock_guard<std::mutex> dl(d->lock);
        d->leave(false);  // what was raised before still arrives
        m_leaving.push_back(d);
    }
    m_listeners.clear();
}

size_t EventSource::ListenerCount() const
{
    std::lock_guard<std::mutex> l(m_sourceLock);
    return m_listeners.size();
}

void EventSource::Raise(const DeviceEventPayload &record, int attempts)
{
    // Queued under the source's lock, so that every listener sees the records
    // in the order they were raised; the waits happen on the delivery threads.
    std::lock_guard<std::mutex> l(m_sourceLock);
    svclog::debug("ZyphonService::EventMechanism:: Number of Listeners : " + std::to_string(m_listeners.size())
                  + " Event Type : " + std::to_string(record.eventType));
    reapLocked();
    for (const auto &d : m_listeners) {
        std::lock_guard<std::mutex> dl(d->lock);
        int count = attempts != 0 ? attempts : d->listener->attempts;
        // A record that needs no wait, with nothing ahead of it for this
        // listener, gets its first attempt here: no hand-over to the delivery
        // thread for the common case of a reader waiting in its read.
        if (count > 0 && !waitsBeforeAttempt(record) && d->idle() && !d->abandoned && !d->leaving) {
            if (d->listener->ready) {
                if (d->listener->write(record) != EventListener::WriteResult::Full)
                    continue;  // written, or dropped after a failed write
            }
            logNotReady(record);
            if (--count == 0)
                continue;
        }
        d->post({record, count}, true);
    }
}

bool EventSource::WaitForDelivery(std::chrono::milliseconds bound) const
{
    std::vector<std::shared_ptr<Delivery>> all;
    {
        std::lock_guard<std::mutex> l(m_sourceLock);
        all = m_listeners;
        all.insert(all.end(), m_leaving.begin(), m_leaving.end());
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (auto &d : all) {
        std::unique_lock<std::mutex> l(d->lock);
        if (!d->cond.wait_until(l, deadline, [&d] { return d->idle() || d->abandoned || d->done; }))
            return false;
    }
    return true;
}

void EventSource::WriteEvent(const DeviceEventPayload &record, const std::shared_ptr<EventListener> &listener,
                             int attempts)
{
    if (!listener)
        return;
    for (int i = 0; i < attempts; ++i) {
        if (waitsBeforeAttempt(record))
            ZyphonService::sleepMs(200);
        if (listener->ready) {
            EventListener::WriteResult r = listener->write(record);
            if (r != EventListener::WriteResult::Full)
                return;  // written, or dropped after a failed write
        }
        logNotReady(record);
    }
}

} // namespace DeviceWatcherUtility
