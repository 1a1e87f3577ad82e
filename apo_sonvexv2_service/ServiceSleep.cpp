/*
 * Routes the service's waits through one replaceable sleeper shared by every thread. g_sleeper is
 * read and swapped under g_lock. Each call that uses it raises its running count for the length of
 * the call, and setTimedSleeper waits on g_done until the replaced sleeper's count falls to 0.
 * With no sleeper set, the calling thread sleeps until the deadline itself.
 */
#include "ServiceSleep.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace ZyphonService {
namespace {
struct Sleeper {
    std::function<void(int, SleepClock::time_point)> sleep;
    int running = 0;  // under g_lock
};
std::mutex g_lock;
std::condition_variable g_done;
std::shared_ptr<Sleeper> g_sleeper;
} // namespace

void sleepMsFrom(int ms, SleepClock::time_point from)
{
    // The deadline counts from `from`: a 200 ms wait that began 150 ms ago sleeps only 50 ms more,
    // and one already past returns at once.
    const SleepClock::time_point until = from + std::chrono::milliseconds(ms);
    std::shared_ptr<Sleeper> s;
    {
        std::lock_guard<std::mutex> l(g_lock);
        s = g_sleeper;
        if (s)
            ++s->running;
    }
    if (s) {
        // Runs outside g_lock, so other threads can start their waits meanwhile.
        s->sleep(ms, until);
        {
            std::lock_guard<std::mutex> l(g_lock);
            --s->running;
        }
        g_done.notify_all();
        return;
    }
    // A wait of 0 ms or less does not sleep at all.
    if (ms > 0)
        std::this_thread::sleep_until(until);
}

void sleepMs(int ms)
{
    sleepMsFrom(ms, SleepClock::now());
}

void setTimedSleeper(std::function<void(int, SleepClock::time_point)> sleeper)
{
    std::shared_ptr<Sleeper> next;
    if (sleeper)
        next = std::make_shared<Sleeper>(Sleeper{std::move(sleeper), 0});
    std::unique_lock<std::mutex> l(g_lock);
    std::shared_ptr<Sleeper> old = std::move(g_sleeper);
    g_sleeper = std::move(next);
    // Waits run on delivery threads too: the old sleeper (and whatever it
    // refers to) is let go only once none of its calls is still running.
    if (old)
        g_done.wait(l, [&old] { return old->running == 0; });
}

void setSleeper(std::function<void(int)> sleeper)
{
    if (!sleeper) {
        setTimedSleeper(nullptr);
        return;
    }
    setTimedSleeper([sleeper = std::move(sleeper)](int ms, SleepClock::time_point) { sleeper(ms); });
}

} // namespace ZyphonService
