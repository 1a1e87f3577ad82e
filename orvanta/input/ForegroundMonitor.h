#pragma once
// The foreground-program monitor: a thread that samples the program in the
// foreground every 200 ms and queues a record for a program (process id not
// 0) whose id or executable name differs from the record queued last. The
// worker's loop head is the only consumer of the queue (try-lock, at most one
// record per turn).
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct ForegroundAppInfo {
    uint32_t ProcessID = 0;     // 0: no foreground window or unknown process
    std::string ExeName;        // UTF-8 texts; empty when unknown
    std::string ExePath;
    std::string WindowTitle;
    std::string CompanyName;
    std::string FileVersion;
    bool IsElevated = false;
    std::string ScriptPath;     // the script file an interpreter runs, else empty
    std::vector<std::string> LauncherPaths;  // the AppImage and launcher scripts it was started from
};

namespace platform {
class WakeSignal;
}

extern std::deque<ForegroundAppInfo> foregroundAppQueue;
extern std::mutex foregroundQueueMutex;
// Queues a record and posts every signal added below, so a consumer waiting
// for work wakes; what the monitor does with each new record.
void queueForegroundRecord(const ForegroundAppInfo &record);
// Signals posted after each queued record (the caller keeps each alive until
// it removes it).
void addForegroundQueueSignal(platform::WakeSignal *signal);
void removeForegroundQueueSignal(platform::WakeSignal *signal);
// Set at program start; the sampling loop runs while it is set.
extern std::atomic<bool> monitorThreadRunning;

// 1: set the flag and make sure one monitor thread runs (starting one only
// when none is running); 0: clear the flag, the thread ends after its current
// sample; other values do nothing. Throws std::system_error when a thread
// cannot be started.
void controlMonitorThread(int controlValue);

// Clears the flag, wakes the monitor and waits for its thread to end. The
// worker calls it when its loop ends.
void stopForegroundMonitor();

// True while a monitor thread is alive.
bool foregroundMonitorActive();

// The thread body.
void foregroundMonitorLoop();

// One sample of the foreground window's program.
ForegroundAppInfo getForegroundAppInfo();

// Tests replace the sampler (nullptr restores the real one) and the period.
void setForegroundSampler(std::function<ForegroundAppInfo()> sampler);
void setForegroundSamplePeriodMs(int ms);

// The last component of a path ("\" or "/"), or the whole path.
std::string exeNameFromPath(const std::string &path);
