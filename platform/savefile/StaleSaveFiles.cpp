#include "StaleSaveFiles.h"

#include "platform/atomicfile/AtomicFile.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

namespace platform {

namespace {

bool isTemporarySuffix(const QString &suffix)
{
    // Exactly six ASCII letters: "qWeRtY" passes here, "abc12x" fails.
    static const QRegularExpression letters(QStringLiteral("^[A-Za-z]{6}$"));
    if (!letters.match(suffix).hasMatch())
        return false;
    // Mixed case is required, so "abcdef" and "ABCDEF" are both rejected.
    return suffix != suffix.toLower() && suffix != suffix.toUpper();
}

} // namespace

namespace {

// Returns how many were removed; left is how many such entries stay (too
// young, or not removable).
int removeLeftovers(const QString &path, int minAgeSeconds, int &left)
{
    left = 0;
    const QFileInfo target(path);
    const QString name = target.fileName();
    if (name.isEmpty())
        return 0;
    const QDir folder = target.absoluteDir();
    const auto decoded = [](const std::string &entry) { return QFile::decodeName(QByteArray::fromStdString(entry)); };
    int found = 0;
    const auto isOurs = [&](const std::string &bytes) {
        const QString entry = decoded(bytes);
        // The extra 7 is the dot plus six letters: for "data.json" (9 characters),
        // "data.json.qWeRtY" (16 characters) is accepted.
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
    // A negative age is clamped to 0.
    const int removed = atomicfile::removeStaleOwnFiles(QFile::encodeName(folder.path()).toStdString(), isOurs,
                                                        qMax(0, minAgeSeconds), report);
    left = found - removed;
    return removed;
}

} // namespace

int removeStaleSaveFileLeftovers(const QString &path, int minAgeSeconds)
{
    int left = 0;
    return removeLeftovers(path, minAgeSeconds, left);
}

void removeStaleSaveFileLeftoversWhenDue(const QString &path)
{
    static QMutex lock;
    static QHash<QString, qint64> foundNone;  // path -> when, in ms of clock
    static QElapsedTimer clock;
    qint64 now = 0;
    {
        QMutexLocker l(&lock);
        if (!clock.isValid())
            clock.start();
        now = clock.elapsed();
        const auto it = foundNone.constFind(path);
        // Within 120000 ms of a walk that found nothing, the call returns without walking.
        if (it != foundNone.constEnd() && now - it.value() < kStaleSaveFileAgeSeconds * 1000LL)
            return;
    }
    // The walk runs without the lock, so calls for other paths are not held up, and two calls for
    // the same path may both walk.
    int left = 0;
    removeLeftovers(path, kStaleSaveFileAgeSeconds, left);
    QMutexLocker l(&lock);
    // Only an empty result is remembered, stamped with the time taken before the walk; any entry
    // still there, young or unremovable, drops the record so the next call walks again.
    if (left == 0)
        foundNone.insert(path, now);
    else
        foundNone.remove(path);
}

} // namespace platform
