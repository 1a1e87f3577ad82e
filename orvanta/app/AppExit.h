#pragma once
// Ending the program must not hang forever behind a worker thread that is
// stuck in a section (a device or tool that never answers).
#include <QThread>

#include <functional>

// Waits up to waitMs for the thread to finish. On time-out logs one clear
// critical line naming the thread and returns false; the caller then must
// not destroy the thread object.
bool waitForThreadToEnd(QThread *thread, unsigned long waitMs, const char *name);

// The bound of that wait at exit: setting "exitWaitMs" (default 30000).
unsigned long exitWaitMs();

// A library may end the program with exit() on the main thread while it
// starts or its event loop runs (the X11 platform does when the X server goes
// away): the clean-up of exit would then destroy what the program's threads
// still use.
// While one of these lives, such an exit calls `leave` first, before any of
// that clean-up (the main thread's thread-local objects go first); `leave`
// stops the threads and must not return. A normal return from main destroys
// it before it reaches exit.
class LeaveBeforeExitCleanUp {
public:
    explicit LeaveBeforeExitCleanUp(std::function<void()> leave);
    ~LeaveBeforeExitCleanUp();
    // The leave from here on, as the program has more to stop. While
    // another thread already runs the leave, this waits for its end instead.
    void setLeave(std::function<void()> leave);
    LeaveBeforeExitCleanUp(const LeaveBeforeExitCleanUp &) = delete;
    LeaveBeforeExitCleanUp &operator=(const LeaveBeforeExitCleanUp &) = delete;
};

// While one lives on a thread other than main, an exit() on that thread (a
// library's answer to a lost X server) ends the program as
// leaveFromAnyThread(1) does, before any of exit's clean-up runs there.
class LeaveOnExitFromThisThread {
public:
    LeaveOnExitFromThisThread();
    ~LeaveOnExitFromThisThread();
    LeaveOnExitFromThisThread(const LeaveOnExitFromThisThread &) = delete;
    LeaveOnExitFromThisThread &operator=(const LeaveOnExitFromThisThread &) = delete;
};

// Leaves without the clean-up of exit: for a thread still running in what
// that clean-up destroys. The instance lock dies with the process.
[[noreturn]] void leaveAtOnce(int exitCode);

// For a thread other than main that must end the program while the loop
// runs (the render thread finding the X server gone): the `leave` of the one
// that lives, run on this thread; when none lives (the threads have ended,
// main destroys the window), the program ends at once with exitCode.
// A second thread that gets here, main's exit and the guard's destruction
// wait for the first one's leave, which ends the program; the thread that
// runs the leave, getting here again, ends it at once.
[[noreturn]] void leaveFromAnyThread(int exitCode);
