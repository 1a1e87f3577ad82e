#include "platform/paths/AppPaths.h"

#include "platform/settings/Settings.h"

#include "platform/paths/AppFolder.h"
#include "platform/paths/UserDirs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace platform {

void initApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Zentavo"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvanta"));
}

QString appDataDir()
{
    const QString dir = appFolderUnder(userdirs::dataHome());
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

QString runtimeDir()
{
    return QFile::decodeName(QByteArray::fromStdString(userdirs::runtimeDir()));
}

} // namespace platform
