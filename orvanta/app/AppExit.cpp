#include "AppExit.h"

#include "platform/settings/Settings.h"

#include <QDebug>

bool waitForThreadToEnd(QThread *thread, unsigned long waitMs, const char *name)
{
    if (!thread || thread->wait(waitMs))
        return true;
    qCritical() << name << "did not end within" << waitMs
                << "ms (a section is still running); the program ends without waiting for it";
    return false;
}

unsigned long exitWaitMs()
{
    return static_cast<unsigned long>(platform::settingLimit(QStringLiteral("exitWaitMs"), 30000));
}

namespace {

// Destroyed by exit() on the main thread before its other clean-up.
struct MainThreadExit {
    std::function<void()> leave;
    ~MainThreadExit()
    {
        if (leave) {
            const std::function<void()> now = std::move(leave);
            now();
        }
    }
};

thread_local MainThreadExit t_mainThreadExit;

} // namespace

LeaveBeforeExitCleanUp::LeaveBeforeExitCleanUp(std::function<void()> leave)
{
    t_mainThreadExit.leave = std::move(leave);
}

LeaveBeforeExitCleanUp::~LeaveBeforeExitCleanUp()
{
    t_mainThreadExit.leave = nullptr;
}
