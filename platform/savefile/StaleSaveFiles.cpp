#include "StaleSaveFiles.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <unistd.h>

namespace platform {

namespace {

bool isTemporarySuffix(const QString &suffix)
{
    static const QRegularExpression letters(QStringLiteral("^[A-Za-z]{6}$"));
    if (!letters.match(suffix).hasMatch())
        return false;
    return suffix != suffix.toLower() && suffix != suffix.toUpper();
}

} // namespace

int removeStaleSaveFileLeftovers(const QString &path, int minAgeSeconds)
{
    const QFileInfo target(path);
    const QString name = target.fileName();
    if (name.isEmpty())
        return 0;
    const QDir folder = target.absoluteDir();
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-qint64(qMax(0, minAgeSeconds)));
    const uint me = uint(::getuid());
    int removed = 0;
    // "?" matches any character; the exact check follows.
    const QStringList candidates =
        folder.entryList({name + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &entry : candidates) {
        if (entry.size() != name.size() + 7 || !entry.startsWith(name + QLatin1Char('.'))
            || !isTemporarySuffix(entry.mid(name.size() + 1)))
            continue;
        const QFileInfo info(folder.filePath(entry));
        if (info.isSymLink() || !info.isFile() || info.ownerId() != me)
            continue;
        if (info.lastModified().toUTC() > before)
            continue;  // possibly being written now
        if (QFile::remove(info.filePath())) {
            ++removed;
            qWarning() << "Removed the leftover of an interrupted write:" << info.filePath();
        } else {
            qWarning() << "Could not remove the leftover of an interrupted write:" << info.filePath();
        }
    }
    return removed;
}

} // namespace platform
