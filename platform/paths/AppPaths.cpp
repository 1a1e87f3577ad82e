/*
 * Resolves the application's folders from the user-folder resolver. appDataDir depends on
 * initApplicationIdentity having run first, because appFolderUnder appends the organisation and
 * application names it sets. programDir prefers an absolute "programDir" setting.
 */
#include "platform/paths/AppPaths.h"

#include "platform/settings/Settings.h"

#include "platform/paths/AppFolder.h"
#include "platform/paths/PathSettings.h"
#include "platform/paths/UserDirs.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>

namespace platform {

void initApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Zentavo"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvanta"));
    // Each of these variables set to a relative path gets one warning per call, and the resolvers
    // treat it as unset.
    for (const std::string &ignored : userdirs::ignoredValues())
        qWarning().noquote() << "Not an absolute path, so ignored as if unset:" << QString::fromStdString(ignored);
}

QString appDataDir()
{
    const QString dir = appFolderUnder(userdirs::dataHome());
    QDir().mkpath(dir);
    return dir;
}

QString programDir()
{
    const QString overridden = pathSetting(QStringLiteral("programDir"));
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
