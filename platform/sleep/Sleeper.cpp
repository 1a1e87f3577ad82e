/*
 * Waits go through one process-wide Sleeper held in a Swappable, which hands out a RealSleeper
 * until setSleeper installs another. RecordingSleeper appends each wait to a list under its own
 * lock and returns at once.
 */
#include "platform/Swappable.h"
#include "platform/sleep/Sleeper.h"

#include <QThread>

namespace platform {

void RealSleeper::sleepMs(int ms)
{
    // Zero and negative waits return at once instead of being cast to a huge unsigned count.
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

void RecordingSleeper::sleepMs(int ms)
{
    QMutexLocker l(&m_lock);
    m_waits.append(ms);
}

QList<int> RecordingSleeper::waits() const
{
    QMutexLocker l(&m_lock);
    return m_waits;
}

int RecordingSleeper::totalMs() const
{
    QMutexLocker l(&m_lock);
    int t = 0;
    for (int w : m_waits)
        t += w;
    return t;
}

void RecordingSleeper::clear()
{
    QMutexLocker l(&m_lock);
    m_waits.clear();
}

namespace {
Swappable<Sleeper, RealSleeper> g_sleeper;
}

Sleeper &sleeper()
{
    return g_sleeper.get();
}

void setSleeper(Sleeper *installed)
{
    g_sleeper.set(installed);
}

} // namespace platform
