/*
 * Reads a setting and trims it. The value comes back only when it is an absolute path, or a bare
 * name for a program, or an http(s) address for pathOrAddressSetting. Otherwise the caller gets
 * the fallback or an empty string, and tellIgnored logs the key and value.
 */
#include "platform/paths/PathSettings.h"

#include "platform/paths/UserDirs.h"
#include "platform/settings/Settings.h"

#include <QDebug>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QUrl>

namespace platform {
namespace {

// Once per key and value: some of these are read on every request.
void tellIgnored(const QString &key, const QString &value)
{
    // The set of reported key=value pairs is shared by every caller, so the lock covers both the
    // lookup and the insert. The warning itself is written after the lock is released.
    static QMutex lock;
    static QSet<QString> told;
    {
        QMutexLocker l(&lock);
        const QString id = key + QLatin1Char('=') + value;
        if (told.contains(id))
            return;
        told.insert(id);
    }
    qWarning().noquote() << QString::fromStdString(userdirs::relativePathNote(
        key.toStdString(), value.toStdString(), "so it is ignored and the default is used"));
}

QString checked(const QString &key, const QString &fallback, bool bareNameIsProgram)
{
    const QString value = setting(key).trimmed();
    if (value.isEmpty())
        return fallback;
    if (userdirs::isRelativePath(QFile::encodeName(value).toStdString(), bareNameIsProgram)) {
        tellIgnored(key, value);
        return fallback;
    }
    return value;
}

} // namespace

QString pathSetting(const QString &key, const QString &fallback)
{
    return checked(key, fallback, false);
}

QString programSetting(const QString &key, const QString &fallback)
{
    return checked(key, fallback, true);
}

QString pathOrAddressSetting(const QString &key)
{
    const QString value = setting(key).trimmed();
    const QUrl url(value);
    const QString scheme = url.scheme();
    if (value.isEmpty() || scheme == QLatin1String("https") || scheme == QLatin1String("http"))
        return value;
    const QString path = scheme == QLatin1String("file") ? url.path() : value;
    if (!userdirs::isRelativePath(QFile::encodeName(path).toStdString()) && !path.isEmpty())
        return value;
    tellIgnored(key, value);
    return QString();
}

} // namespace platform
