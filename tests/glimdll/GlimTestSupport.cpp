/*
 * Collects every callback and posted message the library sends into one process-wide Recorder, so
 * tests can wait for and inspect them. GlimFixture gives each test a fresh simulated-device state.
 * callback and post are static so they can be handed to the library as plain function pointers.
 * Both append under m_lock, then wake every waiter on m_cv, where waitEvents and waitMessages
 * block for at most ten seconds.
 */
#include "GlimTestSupport.h"

#include <chrono>

namespace glimtest {

Recorder &Recorder::get()
{
    static Recorder r;
    return r;
}

void Recorder::reset()
{
    std::lock_guard<std::mutex> l(m_lock);
    m_events.clear();
    m_messages.clear();
}

void Recorder::callback(intptr_t, QvHidDevice *device, int code)
{
    Recorder &r = get();
    Event e{code, device && device->path ? device->path : "(null)", {}, device};
    // Only input reports carry bytes: inputReportByteLength bytes are copied from the device's
    // buffer at the moment of the call.
    if (code == QVHID_INPUT_REPORT && device && device->inputReportBuffer)
        e.report.assign(device->inputReportBuffer, device->inputReportBuffer + device->caps.inputReportByteLength);
    {
        std::lock_guard<std::mutex> l(r.m_lock);
        r.m_events.push_back(std::move(e));
    }
    // The notification comes after the lock is released, so woken waiters can take it at once.
    r.m_cv.notify_all();
}

void Recorder::post(void *, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    Recorder &r = get();
    {
        std::lock_guard<std::mutex> l(r.m_lock);
        r.m_messages.push_back({message, wParam, lParam});
    }
    r.m_cv.notify_all();
}

bool Recorder::waitEvents(size_t n)
{
    std::unique_lock<std::mutex> l(m_lock);
    // Returns false when ten seconds pass with fewer than n recorded.
    return m_cv.wait_for(l, std::chrono::seconds(10), [&] { return m_events.size() >= n; });
}

bool Recorder::waitMessages(size_t n)
{
    std::unique_lock<std::mutex> l(m_lock);
    return m_cv.wait_for(l, std::chrono::seconds(10), [&] { return m_messages.size() >= n; });
}

std::vector<Event> Recorder::events()
{
    std::lock_guard<std::mutex> l(m_lock);
    // Returns a copy, so callers can read it while the library goes on recording.
    return m_events;
}

std::vector<Message> Recorder::messages()
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_messages;
}

size_t Recorder::count(int code)
{
    std::lock_guard<std::mutex> l(m_lock);
    size_t n = 0;
    for (const auto &e : m_events)
        n += e.code == code;
    return n;
}

size_t Recorder::countMessages(uint32_t message)
{
    std::lock_guard<std::mutex> l(m_lock);
    size_t n = 0;
    for (const auto &m : m_messages)
        n += m.message == message;
    return n;
}

QvHidMessageSink sink()
{
    return QvHidMessageSink{&Recorder::post, nullptr};
}

std::vector<uint8_t> report(int device, int index, int *kind)
{
    std::vector<uint8_t> buf(256);
    // Reads the index-th report into 256 bytes. A negative result gives an empty vector; otherwise
    // the buffer is cut to the n bytes returned.
    const int n = GlimSimGetReport(device, index, kind, nullptr, buf.data(), uint32_t(buf.size()));
    if (n < 0)
        return {};
    buf.resize(size_t(n));
    return buf;
}

void GlimFixture::SetUp()
{
    // Closing and releasing before GlimSimReset takes down whatever an earlier test left open
    // before its devices go. Held timers are let go, and the recorder is cleared last.
    GlimSimUse(1);
    QvHidClose();
    Release();
    GlimSimReset();
    GlimSimHoldTimers(0);
    QvHidSetDesiredDevInfo(0, 0);
    Recorder::get().reset();
}

void GlimFixture::TearDown()
{
    QvHidClose();
    Release();
    GlimSimReset();
    GlimSimHoldTimers(0);
}

} // namespace glimtest
