#pragma once
// A library may end a program with exit() on the main thread while it starts
// or its event loop runs (the X11 platform does when the X server goes away),
// or on a thread of its own (Xlib's answer on a rendering thread): the
// clean-up of exit would then destroy what the program's threads still use.
// This is the one way the programs leave in that case.

#include <functional>

namespace platform {

// While one lives, an exit() on the main thread calls `leave` first, before
// any of exit's clean-up (the main thread's thread-local objects go first);
// `leave` stops the threads and must not return. A normal return from main
// destroys it before it reaches exit. `otherLeaveMs` bounds how long any
// other thread that asks to end the program waits for the running leave.
class LeaveBeforeExitCleanUp {
public:
    LeaveBeforeExitCleanUp(std::function<void()> leave, unsigned long otherLeaveMs);
    ~LeaveBeforeExitCleanUp();
    // The leave from here on, as the program has more to stop. While
    // another thread already runs the leave, this waits for its end instead.
    void setLeave(std::function<void()> leave);
    LeaveBeforeExitCleanUp(const LeaveBeforeExitCleanUp &) = delete;
    LeaveBeforeExitCleanUp &operator=(const LeaveBeforeExitCleanUp &) = delete;
};

// While one lives on a thread other than main, an exit() on that thread ends
// the program as leaveFromAnyThread(1) does, before any of exit's clean-up
// runs there.
class LeaveOnExitFromThisThread {
public:
    LeaveOnExitFromThisThread();
    ~LeaveOnExitFromThisThread();
    LeaveOnExitFromThisThread(const LeaveOnExitFromThisThread &) = delete;
    LeaveOnExitFromThisThread &operator=(const LeaveOnExitFromThisThread &) = delete;
};

// Leaves without the clean-up of exit: for a thread still running in what
// that clean-up destroys. Locks held by file descriptor die with the process.
[[noreturn]] void leaveAtOnce(int exitCode);

// For any thread that must end the program (a fatal message, the X server
// found gone off main): the `leave` of the one that lives, run on this
// thread; when none lives (the threads have ended or have not started), the
// program ends at once with exitCode. A second thread that gets here, main's
// exit and the guard's destruction wait for the first one's leave, which
// ends the program; the thread that runs the leave, getting here again,
// ends it at once.
[[noreturn]] void leaveFromAnyThread(int exitCode);

} // namespace platform
