#include "platform/sleep/Sleeper.h"

#include <QAtomicPointer>
#include <QThread>

namespace platform {

void RealSleeper::sleepMs(int ms)
{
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
QAtomicPointer<Sleeper> g_sleeper;
}

Sleeper &sleeper()
{
    static RealSleeper real;
    Sleeper *s = g_sleeper.loadAcquire();
    return s ? *s : real;
}

void setSleeper(Sleeper *s)
{
    g_sleeper.storeRelease(s);
}

} // namespace platform
