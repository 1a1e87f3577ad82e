#include "LeaveBeforeExit.h"

#include <QDebug>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// Not destroyed by exit: read by whichever thread ends the program.
std::mutex g_leaveLock;
std::function<void()> *g_leave = nullptr;
bool g_leaving = false;
std::atomic<unsigned long> g_otherLeaveMs{0};

// The leave of another thread is under way: nothing more may run here, and
// it ends the program within its bounded waits. Should it not, this thread
// ends it.
[[noreturn]] void sleepThroughTheOtherLeave()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(g_otherLeaveMs.load()));
    qCritical() << "The program's ending on another thread did not finish in time: it ends now";
    leaveAtOnce(1);
}

// This thread runs the leave: an end asked for inside it (a fatal message)
// cannot wait for it.
thread_local bool t_runsTheLeave = false;

// Runs the leave once, whichever thread asks first; false when none lives.
bool runLeave()
{
    std::function<void()> *leave = nullptr;
    {
        std::lock_guard<std::mutex> l(g_leaveLock);
        if (!g_leave)
            return false;
        if (!g_leaving) {
            g_leaving = true;
            leave = g_leave;
        }
    }
    if (!leave)
        sleepThroughTheOtherLeave();
    t_runsTheLeave = true;
    (*leave)();
    return true;
}

// Destroyed by exit() on its thread before the other clean-up (and at the
// thread's end, disarmed by then).
struct ThreadExit {
    enum { None, Main, Other } armed = None;
    ~ThreadExit()
    {
        if (armed == Main)
            runLeave();
        else if (armed == Other)
            leaveFromAnyThread(1);
    }
};

thread_local ThreadExit t_threadExit;

} // namespace

LeaveBeforeExitCleanUp::LeaveBeforeExitCleanUp(std::function<void()> leave, unsigned long otherLeaveMs)
{
    g_otherLeaveMs = otherLeaveMs;
    std::lock_guard<std::mutex> l(g_leaveLock);
    delete g_leave;
    g_leave = new std::function<void()>(std::move(leave));
    t_threadExit.armed = ThreadExit::Main;
}

LeaveBeforeExitCleanUp::~LeaveBeforeExitCleanUp()
{
    t_threadExit.armed = ThreadExit::None;
    std::unique_lock<std::mutex> l(g_leaveLock);
    // Another thread runs the leave, with what main still holds.
    if (g_leaving) {
        l.unlock();
        sleepThroughTheOtherLeave();
    }
    delete g_leave;
    g_leave = nullptr;
}

void LeaveBeforeExitCleanUp::setLeave(std::function<void()> leave)
{
    std::unique_lock<std::mutex> l(g_leaveLock);
    // The running leave uses the one it has.
    if (g_leaving) {
        l.unlock();
        sleepThroughTheOtherLeave();
    }
    *g_leave = std::move(leave);
}

LeaveOnExitFromThisThread::LeaveOnExitFromThisThread()
{
    t_threadExit.armed = ThreadExit::Other;
}

LeaveOnExitFromThisThread::~LeaveOnExitFromThisThread()
{
    t_threadExit.armed = ThreadExit::None;
}

void leaveFromAnyThread(int exitCode)
{
    if (t_runsTheLeave)
        leaveAtOnce(exitCode);
    if (runLeave())
        leaveAtOnce(exitCode);  // not reached: the leave ends the program
    // No leave lives: the program's threads have ended (or have not started)
    // and main is destroying the window and the rest. exit's clean-up here
    // would race main's, destroying its objects from this thread: nothing of
    // ours is left to stop, so it leaves at once.
    qWarning() << "The program's threads have ended or have not started: it leaves at once";
    leaveAtOnce(exitCode);
}

void leaveAtOnce(int exitCode)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitCode);
}

} // namespace platform
