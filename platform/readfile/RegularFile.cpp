#include "RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

OpenRegular openRegularFileForReading(QFile &file, QString &reason)
{
    const QString path = file.fileName();
    if (path.isEmpty()) {
        reason = QStringLiteral("(no file name)");
        return OpenRegular::Missing;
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
        return missing ? OpenRegular::Missing : OpenRegular::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        reason = QStringLiteral("(file exists but cannot be opened: it is not a regular file)");
        return OpenRegular::NotRegular;
    }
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
