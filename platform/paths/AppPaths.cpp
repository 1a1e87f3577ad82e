#include "platform/paths/AppPaths.h"

#include "platform/settings/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

void initApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Zentavo"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvanta"));
}

namespace {

// $HOME when it is an absolute path, else the account's home folder.
QString userHome()
{
    const QByteArray env = qgetenv("HOME");
    if (env.startsWith('/'))
        return QFile::decodeName(env);
    if (const passwd *pw = ::getpwuid(::getuid()))
        if (pw->pw_dir && pw->pw_dir[0] == '/')
            return QFile::decodeName(pw->pw_dir);
    return QString();
}

} // namespace

QString appDataDir()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Qt takes a relative XDG_DATA_HOME as it is (the XDG rules ignore one)
    // and an unset HOME as "/": the data would follow the working folder or
    // land in the root folder.
    const QByteArray xdg = qgetenv("XDG_DATA_HOME");
    const bool xdgAbsolute = xdg.startsWith('/');
    const bool misplaced = (!xdg.isEmpty() && !xdgAbsolute) || (xdg.isEmpty() && !qgetenv("HOME").startsWith('/'));
    if (dir.isEmpty() || QDir::isRelativePath(dir) || misplaced) {
        const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        QString suffix = !generic.isEmpty() && dir.startsWith(generic) ? dir.mid(generic.size()) : QString();
        if (suffix.isEmpty())
            suffix = QStringLiteral("/Zentavo/Orvanta");
        const QString base = xdgAbsolute ? QFile::decodeName(xdg) : userHome() + QStringLiteral("/.local/share");
        dir = QDir::cleanPath(base + suffix);
    }
    QDir().mkpath(dir);
    return dir;
}

QString programDir()
{
    const QString overridden = setting(QStringLiteral("programDir"));
    if (!overridden.isEmpty())
        return overridden;
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}

QString downloadsDir()
{
    const QString overridden = setting(QStringLiteral("downloadsDir"));
    if (!overridden.isEmpty())
        return overridden;
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/Downloads");
    return dir;
}

namespace {
// A folder in the shared temporary folder is ours only when we own it and
// nobody else may write into it (another user could have made it first).
bool isPrivateFolder(const QString &dir)
{
    struct stat st;
    const QByteArray path = QFile::encodeName(dir);
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()
           && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
} // namespace

QString runtimeDir()
{
    const QString xdg = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (!xdg.isEmpty() && QDir(xdg).exists())
        return xdg;
    const QString dir = QDir::tempPath() + QStringLiteral("/orvanta-runtime-") + QString::number(getuid());
    const QByteArray path = QFile::encodeName(dir);
    ::mkdir(path.constData(), 0700);
    if (isPrivateFolder(dir))
        return dir;
    // Somebody else holds that name, or nothing can be made there: a folder
    // of our own data folder, the same one on every call and every start, so
    // that a second start finds the lock of the first.
    const QString own = appDataDir() + QStringLiteral("/runtime");
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    ::chmod(QFile::encodeName(own).constData(), 0700);
    return own;
}

} // namespace platform
