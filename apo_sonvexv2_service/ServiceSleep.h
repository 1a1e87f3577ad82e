#pragma once
// The service's waits (200 ms write retries, the 300 ms start-up pause, the
// 1 s stop polls) go through here so tests can record them instead of sleeping.
#include <functional>

namespace ZyphonService {

void sleepMs(int ms);
// Replaces the sleeper (tests); an empty function restores the real one.
// Returns once no call of the sleeper it replaces is running any more.
void setSleeper(std::function<void(int)> sleeper);

} // namespace ZyphonService
