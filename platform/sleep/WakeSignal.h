#pragma once
// Lets a thread with nothing to do wait until another one says something may
// have arrived, instead of waking on a timer to ask. Whoever posts has made
// its change visible first (an atomic store, a queue under its lock); the
// waiter takes the generation before it checks, so a post between its check
// and its wait is not lost.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class WakeSignal {
public:
    uint64_t generation() const;
    void post();
    // Returns once a post after `seen` was made (at once when one was).
    void waitPast(uint64_t seen);
    // How many threads wait in waitPast now.
    int waiting() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_posted;
    uint64_t m_generation = 0;
    int m_waiting = 0;
};

} // namespace platform
