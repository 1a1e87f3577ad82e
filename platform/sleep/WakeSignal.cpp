/*
 * A counter under one mutex, paired with a condition variable: post raises the generation and
 * wakes every waiter, and waitPast sleeps until the generation differs from the value its caller
 * read.
 */
#include "platform/sleep/WakeSignal.h"

namespace platform {

uint64_t WakeSignal::generation() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_generation;
}

void WakeSignal::post()
{
    {
        std::lock_guard<std::mutex> l(m_lock);
        ++m_generation;
    }
    m_posted.notify_all();
}

void WakeSignal::waitPast(uint64_t seen)
{
    std::unique_lock<std::mutex> l(m_lock);
    ++m_waiting;
    m_posted.wait(l, [&] { return m_generation != seen; });
    --m_waiting;
}

int WakeSignal::waiting() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_waiting;
}

} // namespace platform
