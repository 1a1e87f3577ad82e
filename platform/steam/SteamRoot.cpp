#include "SteamRoot.h"

#include <QDir>
#include <QFileInfo>

#include "platform/settings/Settings.h"

namespace platform {

QStringList steamRootCandidates()
{
    QStringList out;
    const QString configured = setting(QStringLiteral("steam.root"));
    if (!configured.isEmpty())
        out << QDir::fromNativeSeparators(configured);
    const QString home = QDir::homePath();
    out << home + QStringLiteral("/.steam/steam")
        << home + QStringLiteral("/.steam/root")
        << home + QStringLiteral("/.local/share/Steam")
        << home + QStringLiteral("/.var/app/com.valvesoftware.Steam/.local/share/Steam");
    return out;
}

QString steamRoot()
{
    for (const QString &candidate : steamRootCandidates()) {
        const QFileInfo info(candidate);
        // ~/.steam/steam is usually a link; the canonical path is what the
        // manifests and the install folders are found under.
        if (info.exists() && info.isDir()) {
            const QString canonical = info.canonicalFilePath();
            if (!canonical.isEmpty())
                return canonical;
        }
    }
    return QString();
}

QString steamImageBaseUrl()
{
    QString base = setting(QStringLiteral("steam.imageBaseUrl"),
                           QStringLiteral("https://shared.cloudflare.steamstatic.com"));
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

} // namespace platform
