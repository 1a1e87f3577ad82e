/*
 * Bounds how long exit waits for a worker thread, logging one critical line when it runs over, and
 * reads that bound from the settings.
 */
#include "AppExit.h"

#include "platform/settings/Settings.h"

#include <QDebug>

bool waitForThreadToEnd(QThread *thread, unsigned long waitMs, const char *name)
{
    // A null thread counts as already ended.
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
