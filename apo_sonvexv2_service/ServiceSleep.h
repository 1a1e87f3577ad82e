#pragma once
// The service's waits (200 ms write retries, the 300 ms start-up pause, the
// 1 s stop polls) go through here so tests can record them instead of sleeping.
#include <chrono>
#include <functional>

namespace ZyphonService {

using SleepClock = std::chrono::steady_clock;

void sleepMs(int ms);
// A wait of ms that began at `from`, which may lie in the past: a record's
// wait runs from its raise, not from when its delivery thread got to it.
void sleepMsFrom(int ms, SleepClock::time_point from);
// Replaces the sleeper (tests); an empty function restores the real one.
// Returns once no call of the sleeper it replaces is running any more.
void setSleeper(std::function<void(int)> sleeper);
// The same for a sleeper that is told when the wait ends as well.
void setTimedSleeper(std::function<void(int ms, SleepClock::time_point until)> sleeper);

} // namespace ZyphonService
