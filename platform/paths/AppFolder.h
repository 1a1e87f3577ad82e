#pragma once
// The application's own folder below a base folder, as the standard locations
// name it: "/<organisation>/<application>" from the application's identity.
#include "platform/paths/UserDirs.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>

namespace platform {

inline QString appFolderUnder(const std::string &base)
{
    QString dir = QFile::decodeName(QByteArray::fromStdString(base));
    const QString org = QCoreApplication::organizationName();
    const QString app = QCoreApplication::applicationName();
    if (!org.isEmpty())
        dir += QLatin1Char('/') + org;
    if (!app.isEmpty())
        dir += QLatin1Char('/') + app;
    return dir;
}

} // namespace platform
