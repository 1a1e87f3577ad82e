#include "SingleInstance.h"

#include "platform/paths/AppPaths.h"
#include "platform/sleep/Sleeper.h"
#include "util/utility.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

const char *const kInstanceKey = "ZentavoUniqueAppKey";
const char *const kFlagFileName = "orvanta.txt";
const char *const kLockFileName = "instance";  // locked as instance.lock

QString SingleInstanceGuard::nameFor(const QString &key, const QString &scope)
{
    // The data folder by its real path: one reached through a linked home
    // folder is the same folder. Two data folders are two sets of data, each
    // with its own instance (the tests run side by side that way).
    const QString real = QFileInfo(scope).canonicalFilePath();
    const QByteArray digest = QCryptographicHash::hash((real.isEmpty() ? scope : real).toUtf8(),
                                                       QCryptographicHash::Sha256)
                                  .toHex()
                                  .left(32);
    return key + QLatin1Char('/') + QString::fromLatin1(digest);
}

QString SingleInstanceGuard::runtimeLockFileFor(const QString &key, const QString &scope)
{
    const QString name = nameFor(key, scope);
    return platform::runtimeDir() + QLatin1String("/orvanta-instance-") + name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

SingleInstanceGuard::SingleInstanceGuard(const QString &key, const QString &scope)
{
    const QString folder = scope.isEmpty() ? platform::appDataDir() : scope;
    // Another local user can bind the name first; the data folder is ours
    // alone, and so is the private runtime folder when the data folder
    // takes no lock file (read-only).
    m_lock = std::make_unique<platform::UserInstanceLock>(
        nameFor(key, folder).toStdString(),
        QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kLockFileName)).toStdString(),
        QFile::encodeName(runtimeLockFileFor(key, folder)).toStdString());
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    release();
}

SingleInstanceGuard::Outcome SingleInstanceGuard::tryAcquire()
{
    std::string why;
    switch (m_lock->tryAcquire(&why)) {
    case platform::UserInstanceLock::Acquired:
        if (!why.empty())
            qWarning().noquote() << "The single-instance guard" << name() << "is taken:" << QString::fromStdString(why);
        return Acquired;
    case platform::UserInstanceLock::HeldElsewhere:
        return HeldElsewhere;
    case platform::UserInstanceLock::Unavailable:
        break;
    }
    qWarning().noquote() << "The single-instance guard" << name() << "cannot be had:" << QString::fromStdString(why);
    return Unavailable;
}

void SingleInstanceGuard::release()
{
    if (m_lock)
        m_lock->release();
}

bool SingleInstanceGuard::held() const
{
    return m_lock && m_lock->held();
}

QString SingleInstanceGuard::name() const
{
    return QString::fromStdString(m_lock->name());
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
