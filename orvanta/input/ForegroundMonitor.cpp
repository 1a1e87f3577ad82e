#include "ForegroundMonitor.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>
#include <vector>

#include <QString>

#include "platform/foreground/ForegroundWindow.h"
#include "platform/settings/Settings.h"
#include "platform/sleep/WakeSignal.h"
#include "util/utility.h"

std::deque<ForegroundAppInfo> foregroundAppQueue;
std::mutex foregroundQueueMutex;
std::atomic<bool> monitorThreadRunning{true};

namespace {
std::vector<platform::WakeSignal *> queueSignals;  // under foregroundQueueMutex
} // namespace

void queueForegroundRecord(const ForegroundAppInfo &record)
{
    std::lock_guard<std::mutex> q(foregroundQueueMutex);
    foregroundAppQueue.push_back(record);
    for (platform::WakeSignal *s : queueSignals)
        s->post();
}

void addForegroundQueueSignal(platform::WakeSignal *signal)
{
    std::lock_guard<std::mutex> q(foregroundQueueMutex);
    queueSignals.push_back(signal);
}

void removeForegroundQueueSignal(platform::WakeSignal *signal)
{
    std::lock_guard<std::mutex> q(foregroundQueueMutex);
    queueSignals.erase(std::remove(queueSignals.begin(), queueSignals.end(), signal), queueSignals.end());
}

namespace {

// Guards the monitor thread's life: whether one is alive, and its handle.
std::mutex controlMutex;
std::condition_variable wakeUp;
bool threadAlive = false;
bool shuttingDown = false;  // a stop is joining the thread: no restart meanwhile

std::mutex samplerMutex;
std::function<ForegroundAppInfo()> customSampler;
std::atomic<int> samplePeriodMs{200};

std::mutex consoleMutex;

// Defined after everything the loop uses, so that at program exit a monitor
// that nobody stopped is ended and joined before those are destroyed.
struct MonitorThread {
    std::thread thread;
    ~MonitorThread()
    {
        if (!thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> l(controlMutex);
            monitorThreadRunning = false;
            wakeUp.notify_all();
        }
        thread.join();
    }
} monitor;

ForegroundAppInfo sample()
{
    std::function<ForegroundAppInfo()> s;
    {
        std::lock_guard<std::mutex> l(samplerMutex);
        s = customSampler;
    }
    return s ? s() : getForegroundAppInfo();
}

void printLine(const QString &text) { printConsoleLine(text); }

QString text(const std::string &utf8)
{
    return QString::fromStdString(utf8);
}

void printChange(const ForegroundAppInfo &info)
{
    printLine(QString());
    printLine(QStringLiteral("=================================================="));
    printLine(QStringLiteral("[背景偵測] 偵測到活動視窗切換！"));
    printLine(QStringLiteral("  - 執行檔名: ") + text(info.ExeName) + QStringLiteral(" (PID: ")
              + QString::number(info.ProcessID) + QLatin1Char(')'));
    // Window titles can carry private text (documents, chats): only on request.
    const bool showTitle = platform::settingBool(QStringLiteral("debug.logWindowTitles"), false);
    printLine(QStringLiteral("  - 視窗標題: ")
              + (info.WindowTitle.empty() ? QStringLiteral("(無標題)")
                                          : showTitle ? text(info.WindowTitle) : QStringLiteral("(not logged)")));
    printLine(QStringLiteral("  - 完整路徑: ") + (info.ExePath.empty() ? QStringLiteral("未知") : text(info.ExePath)));
    printLine(QStringLiteral("=================================================="));
}

// True when the loop should stop; decided under controlMutex so that a start
// that races with the end either sees the thread gone or keeps it running.
bool shouldEnd()
{
    if (monitorThreadRunning)
        return false;
    std::lock_guard<std::mutex> l(controlMutex);
    if (monitorThreadRunning)
        return false;
    threadAlive = false;
    return true;
}

} // namespace

std::string exeNameFromPath(const std::string &path)
{
    const auto pos = path.find_last_of("\\/");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

ForegroundAppInfo getForegroundAppInfo()
{
    ForegroundAppInfo info;
    const platform::ForegroundWindowInfo window = platform::activeWindow();
    if (!window.haveWindow)
        return info;
    info.WindowTitle = window.title;
    info.ProcessID = window.pid;
    if (info.ProcessID == 0)
        return info;
    const platform::ProcessImageInfo image = platform::processImage(info.ProcessID);
    info.ExePath = image.imagePath;
    info.ExeName = exeNameFromPath(image.imagePath);
    info.IsElevated = image.elevated;
    info.ScriptPath = image.scriptPath;
    info.LauncherPaths = image.launcherPaths;
    if (!image.localPath.empty()) {
        info.CompanyName = platform::versionString(image.localPath, "CompanyName");
        info.FileVersion = platform::versionString(image.localPath, "FileVersion");
    }
    return info;
}

void foregroundMonitorLoop()
{
    uint32_t lastPid = 0;
    std::string lastName;
    for (;;) {
        if (shouldEnd())
            return;
        const ForegroundAppInfo record = sample();
        // Compared with the record queued last, not with the last sample: a
        // glance at the desktop (no process) between two looks at the same
        // game asks for nothing new.
        if (record.ProcessID != 0 && (record.ProcessID != lastPid || record.ExeName != lastName)) {
            lastPid = record.ProcessID;
            lastName = record.ExeName;
            std::lock_guard<std::mutex> console(consoleMutex);
            printChange(record);
            queueForegroundRecord(record);
            printLine(QStringLiteral("[Monitor] 偵測到切換視窗: ") + text(record.ExeName));
        }
        // A switch-off wakes the wait so the thread ends promptly.
        std::unique_lock<std::mutex> l(controlMutex);
        wakeUp.wait_for(l, std::chrono::milliseconds(samplePeriodMs.load()),
                        [] { return !monitorThreadRunning.load(); });
    }
}

void controlMonitorThread(int controlValue)
{
    if (controlValue == 0) {
        std::lock_guard<std::mutex> l(controlMutex);
        monitorThreadRunning = false;
        wakeUp.notify_all();
        return;
    }
    if (controlValue != 1)
        return;
    std::lock_guard<std::mutex> l(controlMutex);
    if (shuttingDown) {
        std::fprintf(stderr, "Foreground monitor is shutting down; not restarted\n");
        return;
    }
    monitorThreadRunning = true;
    if (threadAlive)
        return;  // the running monitor goes on; never a second producer
    if (monitor.thread.joinable())
        monitor.thread.join();  // has already left its loop
    monitor.thread = std::thread(foregroundMonitorLoop);  // throws std::system_error
    threadAlive = true;
}

void stopForegroundMonitor()
{
    std::thread finished;
    {
        std::lock_guard<std::mutex> l(controlMutex);
        monitorThreadRunning = false;
        shuttingDown = true;
        wakeUp.notify_all();
        finished = std::move(monitor.thread);
    }
    if (finished.joinable())
        finished.join();
    std::lock_guard<std::mutex> l(controlMutex);
    shuttingDown = false;
}

bool foregroundMonitorActive()
{
    std::lock_guard<std::mutex> l(controlMutex);
    return threadAlive;
}

void setForegroundSampler(std::function<ForegroundAppInfo()> sampler)
{
    std::lock_guard<std::mutex> l(samplerMutex);
    customSampler = std::move(sampler);
}

void setForegroundSamplePeriodMs(int ms)
{
    samplePeriodMs = ms > 0 ? ms : 200;
}
