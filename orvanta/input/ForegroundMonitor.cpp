#include "ForegroundMonitor.h"

std::deque<ForegroundAppInfo> foregroundAppQueue;
std::mutex foregroundQueueMutex;
std::atomic<bool> monitorThreadRunning{true};

void controlMonitorThread(int) {}
void stopForegroundMonitor() { monitorThreadRunning = false; }
bool foregroundMonitorActive() { return false; }
void foregroundMonitorLoop() {}
ForegroundAppInfo getForegroundAppInfo() { return ForegroundAppInfo(); }
void setForegroundSampler(std::function<ForegroundAppInfo()>) {}
void setForegroundSamplePeriodMs(int) {}
std::string exeNameFromPath(const std::string &path)
{
    const auto pos = path.find_last_of("\\/");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}
