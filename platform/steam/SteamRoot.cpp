/*
 * Finds the Steam install folder by trying the configured folder and then the usual per-user
 * folders in turn, and takes the first one that is an existing folder, under its canonical path.
 * It also gives the image service's base address from the settings. Manifest files are read
 * through the bounded opener, which refuses anything but a regular file before any byte is read.
 */
#include "SteamRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/paths/UserDirs.h"
#include "platform/paths/PathSettings.h"
#include "platform/settings/Settings.h"
#include "platform/readfile/ReadFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

QStringList steamRootCandidates()
{
    QStringList out;
    const QString configured = pathSetting(QStringLiteral("steam.root"));
    if (!configured.isEmpty())
        out << QDir::fromNativeSeparators(configured);
    const QString home = QFile::decodeName(QByteArray::fromStdString(userdirs::home()));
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
            // canonicalFilePath is empty when the path cannot be resolved, for example a link
            // whose target has gone, so that candidate is skipped and the next one is tried.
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

bool readManifestFile(const QString &path, qint64 maxBytes, QByteArray &out)
{
    out.clear();
    // Opened without waiting, then checked on the open file itself.
    readfile::Outcome opened;
    std::string reason;
    struct stat st {};
    const int fd = readfile::openRegular(QFile::encodeName(path).toStdString(), opened, reason, &st);
    if (fd < 0)
        return false;
    // The size comes from the open file's status and is clamped to 0..maxBytes: a 5000-byte file
    // with maxBytes 4096 gives 4096.
    const qint64 want = qMin<qint64>(qMax<qint64>(st.st_size, 0), maxBytes);
    out.resize(int(want));
    qint64 got = 0;
    // read may return fewer bytes than asked. The loop retries after a signal and stops at end of
    // file or on an error, keeping what it has read.
    while (got < want) {
        const ssize_t n = ::read(fd, out.data() + got, size_t(want - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    // Shrunk to the bytes actually read, so a file that shrank after its status was taken yields
    // its shorter content and still returns true.
    out.resize(int(got));
    return true;
}

} // namespace platform
