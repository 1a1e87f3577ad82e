#include "SingleInstance.h"

#include "platform/paths/AppPaths.h"
#include "platform/sleep/Sleeper.h"
#include "util/utility.h"

#include <QDebug>
#include <QDir>

const char *const kInstanceKey = "ZentavoUniqueAppKey";
const char *const kFlagFileName = "orvanta.txt";

SingleInstanceGuard::SingleInstanceGuard(const QString &key, const QString &folder)
{
    const QString dir = folder.isEmpty() ? platform::runtimeDir() : folder;
    QDir().mkpath(dir);
    m_path = dir + QLatin1Char('/') + key + QStringLiteral(".lock");
    m_lock = std::make_unique<QLockFile>(m_path);
    // Only a lock whose owner is gone counts as stale, however old it is.
    m_lock->setStaleLockTime(0);
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    release();
}

SingleInstanceGuard::Outcome SingleInstanceGuard::tryAcquire()
{
    if (m_lock->isLocked() || m_lock->tryLock(0))
        return Acquired;
    if (m_lock->error() == QLockFile::LockFailedError)
        return HeldElsewhere;
    qWarning() << "Instance lock file cannot be created:" << m_path << "error" << m_lock->error();
    return Unavailable;
}

void SingleInstanceGuard::release()
{
    if (m_lock && m_lock->isLocked())
        m_lock->unlock();
}

bool SingleInstanceGuard::held() const
{
    return m_lock && m_lock->isLocked();
}

bool signalRunningInstance(const QString &flagFilePath, int maxRetries)
{
    for (int attempt = 0; attempt <= maxRetries; ++attempt) {
        if (writeTextFile(flagFilePath, QStringLiteral("1")))
            return true;
        platform::sleepMs(1);
    }
    qWarning() << "Could not ask the running instance for its window:" << flagFilePath;
    return false;
}
