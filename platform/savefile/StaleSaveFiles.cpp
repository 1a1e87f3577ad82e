#include "StaleSaveFiles.h"

#include "platform/atomicfile/AtomicFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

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

int removeStaleSaveFileLeftovers(const QString &path, int minAgeSeconds, int *left)
{
    if (left)
        *left = 0;
    const QFileInfo target(path);
    const QString name = target.fileName();
    if (name.isEmpty())
        return 0;
    const QDir folder = target.absoluteDir();
    const auto decoded = [](const std::string &entry) { return QFile::decodeName(QByteArray::fromStdString(entry)); };
    int found = 0;
    const auto isOurs = [&](const std::string &bytes) {
        const QString entry = decoded(bytes);
        const bool ours = entry.size() == name.size() + 7 && entry.startsWith(name + QLatin1Char('.'))
                          && isTemporarySuffix(entry.mid(name.size() + 1));
        found += ours ? 1 : 0;
        return ours;
    };
    const auto report = [&](const std::string &entry, bool removed) {
        const QString file = folder.filePath(decoded(entry));
        if (removed)
            qWarning() << "Removed the leftover of an interrupted write:" << file;
        else
            qWarning() << "Could not remove the leftover of an interrupted write:" << file;
    };
    const int removed = atomicfile::removeStaleOwnFiles(QFile::encodeName(folder.path()).toStdString(), isOurs,
                                                        qMax(0, minAgeSeconds), report);
    if (left)
        *left = found - removed;
    return removed;
}

} // namespace platform
