#pragma once
// Ending the program must not hang forever behind a worker thread that is
// stuck in a section (a device or tool that never answers). Leaving before
// exit's clean-up, when a library ends the program, is the platform's
// (platform/termination/LeaveBeforeExit.h).
#include "platform/termination/LeaveBeforeExit.h"

#include <QThread>

// Waits up to waitMs for the thread to finish. On time-out logs one clear
// critical line naming the thread and returns false; the caller then must
// not destroy the thread object.
bool waitForThreadToEnd(QThread *thread, unsigned long waitMs, const char *name);

// The bound of that wait at exit: setting "exitWaitMs" (default 30000).
unsigned long exitWaitMs();
