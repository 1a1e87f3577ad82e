/*
 * Qt-facing wrappers over the readfile core. Each one turns the QString path into local bytes with
 * QFile::encodeName, calls the core reader or opener, and maps its outcome and reason into the
 * platform enums and Qt types. The byte bound is clamped before the call because QByteArray sizes
 * are int. openRegularFileForReading passes the checked descriptor on to the QFile.
 */
#include "RegularFile.h"

#include "platform/readfile/ReadFile.h"

#include <climits>
#include <unistd.h>

namespace platform {

namespace {
ReadRegular fromCore(readfile::Outcome outcome, const std::string &content, const std::string &why, QByteArray &bytes,
                     QString &reason)
{
    // reason takes the core's text for every outcome and is cleared only on Read, so each failure
    // keeps its explanation.
    reason = QString::fromLocal8Bit(why.c_str());
    switch (outcome) {
    case readfile::Outcome::Read:
        bytes = QByteArray(content.data(), int(content.size()));
        reason.clear();
        return ReadRegular::Read;
    case readfile::Outcome::Missing:
        return ReadRegular::Missing;
    case readfile::Outcome::NotRegular:
        return ReadRegular::NotRegular;
    case readfile::Outcome::TooLarge:
        return ReadRegular::TooLarge;
    // Failed, and any outcome not listed above, becomes Failed.
    default:
        return ReadRegular::Failed;
    }
}
} // namespace

ReadRegular readRegularFile(const QString &path, qint64 maxBytes, QByteArray &bytes, QString &reason)
{
    bytes.clear();
    std::string content;
    std::string why;
    // A negative maxBytes becomes 0, and one of 3 GiB becomes INT_MAX-1, so the int size taken in
    // fromCore cannot overflow.
    const readfile::Outcome outcome =
        readfile::readRegular(QFile::encodeName(path).toStdString(), size_t(qBound<qint64>(0, maxBytes, INT_MAX - 1)),
                              content, why);
    return fromCore(outcome, content, why, bytes, reason);
}

ReadRegular readRegularFileStart(const QString &path, qint64 maxBytes, QByteArray &bytes, QString &reason)
{
    bytes.clear();
    std::string content;
    std::string why;
    const readfile::Outcome outcome = readfile::readRegularStart(
        QFile::encodeName(path).toStdString(), size_t(qBound<qint64>(0, maxBytes, INT_MAX - 1)), content, why);
    return fromCore(outcome, content, why, bytes, reason);
}

OpenRegular openRegularFileForReading(QFile &file, QString &reason)
{
    readfile::Outcome outcome;
    std::string why;
    const int fd = readfile::openRegular(QFile::encodeName(file.fileName()).toStdString(), outcome, why);
    if (fd < 0) {
        reason = QString::fromLocal8Bit(why.c_str());
        // OpenRegular has no TooLarge, so every outcome other than Missing and NotRegular returns
        // Failed.
        switch (outcome) {
        case readfile::Outcome::Missing:
            return OpenRegular::Missing;
        case readfile::Outcome::NotRegular:
            return OpenRegular::NotRegular;
        default:
            return OpenRegular::Failed;
        }
    }
    // With AutoCloseHandle the QFile closes fd when it is closed. When this open fails, the
    // descriptor is still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        reason = QStringLiteral("(file exists but cannot be opened: %1)").arg(file.errorString());
        return OpenRegular::Failed;
    }
    return OpenRegular::Opened;
}

} // namespace platform
