#include "RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The opened plain file's descriptor, or -1 with reason and the outcome.
int openRegular(const QString &path, OpenRegular &outcome, QString &reason, struct stat &st)
{
    if (path.isEmpty()) {
        reason = QStringLiteral("(no file name)");
        outcome = OpenRegular::Missing;
        return -1;
    }
    int fd;
    do {
        // O_NONBLOCK: opening a pipe with no writer would wait otherwise.
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        const bool missing = error == ENOENT || error == ENOTDIR;
        reason = missing ? QStringLiteral("(file does not exist)")
                         : QStringLiteral("(file exists but cannot be opened: %1)")
                               .arg(QString::fromLocal8Bit(std::strerror(error)));
        outcome = missing ? OpenRegular::Missing : OpenRegular::Failed;
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        reason = QStringLiteral("(file exists but cannot be opened: it is not a regular file)");
        outcome = OpenRegular::NotRegular;
        return -1;
    }
    outcome = OpenRegular::Opened;
    return fd;
}

} // namespace

ReadRegular readRegularFile(const QString &path, qint64 maxBytes, QByteArray &bytes, QString &reason)
{
    bytes.clear();
    OpenRegular opened;
    struct stat st {};
    const int fd = openRegular(path, opened, reason, st);
    switch (opened) {
    case OpenRegular::Opened:
        break;
    case OpenRegular::Missing:
        return ReadRegular::Missing;
    case OpenRegular::NotRegular:
        return ReadRegular::NotRegular;
    default:
        return ReadRegular::Failed;
    }
    const auto tooLarge = [&] {
        ::close(fd);
        bytes.clear();
        reason = QStringLiteral("(file is larger than %1 bytes; not read)").arg(maxBytes);
        return ReadRegular::TooLarge;
    };
    if (st.st_size > maxBytes)
        return tooLarge();
    // The size can change while it is read: the bound holds on what is read.
    const qint64 limit = maxBytes + 1;
    bytes.resize(int(qBound<qint64>(qMin<qint64>(4096, limit), qint64(st.st_size) + 1, limit)));
    qint64 have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (have >= limit)
                return tooLarge();
            bytes.resize(int(qMin<qint64>(qint64(bytes.size()) * 2, limit)));
        }
        const ssize_t n = ::read(fd, bytes.data() + have, size_t(bytes.size() - have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            bytes.clear();
            reason = QStringLiteral("(read failed: %1)").arg(QString::fromLocal8Bit(std::strerror(error)));
            return ReadRegular::Failed;
        }
        if (n == 0)
            break;
        have += n;
    }
    ::close(fd);
    bytes.resize(int(have));
    return ReadRegular::Read;
}

OpenRegular openRegularFileForReading(QFile &file, QString &reason)
{
    OpenRegular opened;
    struct stat st {};
    const int fd = openRegular(file.fileName(), opened, reason, st);
    if (fd < 0)
        return opened;
    // Reads of a plain file never wait anyway; the flag is dropped so that
    // nothing downstream sees a non-blocking descriptor.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        reason = QStringLiteral("(file exists but cannot be opened: %1)").arg(file.errorString());
        return OpenRegular::Failed;
    }
    return OpenRegular::Opened;
}

} // namespace platform
