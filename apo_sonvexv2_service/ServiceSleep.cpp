#include "ServiceSleep.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace ZyphonService {
namespace {
std::mutex g_lock;
std::function<void(int)> g_sleeper;
} // namespace

void sleepMs(int ms)
{
    std::function<void(int)> s;
    {
        std::lock_guard<std::mutex> l(g_lock);
        s = g_sleeper;
    }
    if (s) {
        s(ms);
        return;
    }
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void setSleeper(std::function<void(int)> sleeper)
{
    std::lock_guard<std::mutex> l(g_lock);
    g_sleeper = std::move(sleeper);
}

} // namespace ZyphonService
