#include "platform/readfile/ReadFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace readfile {

int openRegular(const std::string &path, Outcome &outcome, std::string &reason, struct stat *status, bool followLinks)
{
    if (path.empty()) {
        reason = "(no file name)";
        outcome = Outcome::Missing;
        return -1;
    }
    // The name is first taken without opening what it names (O_PATH): opening
    // a device runs its driver (a watchdog starts, a pipe's waiting writer is
    // let go), which a reader of a name that others may set must never do.
    // A link is followed only when this process, root or the owner of the
    // file it names made it: a link that another user put in a folder of
    // theirs must not make a privileged reader read a file that user cannot
    // read (its lines would reach the reader's log). A name that is no link
    // now is opened without following one that replaces it meanwhile.
    struct stat link {};
    const bool isLink = followLinks && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    int pathFd;
    do {
        pathFd = ::open(path.c_str(), O_PATH | O_CLOEXEC | (isLink ? 0 : O_NOFOLLOW));
    } while (pathFd < 0 && errno == EINTR);
    struct stat named {};
    const auto fail = [&](int error) {
        const bool missing = error == ENOENT || error == ENOTDIR;
        reason = missing ? std::string("(file does not exist)")
                         : std::string("(file exists but cannot be opened: ") + std::strerror(error) + ")";
        outcome = missing ? Outcome::Missing : Outcome::Failed;
        return -1;
    };
    if (pathFd < 0)
        return fail(errno);
    if (::fstat(pathFd, &named) != 0 || !S_ISREG(named.st_mode)) {
        const bool link = S_ISLNK(named.st_mode);
        ::close(pathFd);
        if (link)
            return fail(ELOOP);  // as an open with O_NOFOLLOW tells it
        reason = "(file exists but cannot be opened: it is not a regular file)";
        outcome = Outcome::NotRegular;
        return -1;
    }
    if (isLink && link.st_uid != ::geteuid() && link.st_uid != 0 && link.st_uid != named.st_uid) {
        ::close(pathFd);
        reason = "(file exists but is not read: it is a link of user " + std::to_string(link.st_uid)
                 + " to a file of user " + std::to_string(named.st_uid) + ")";
        outcome = Outcome::Failed;
        return -1;
    }
    // The very file checked is opened for reading; without /proc, by its name
    // again (O_NONBLOCK: a pipe swapped in meanwhile does not hold the open).
    int fd;
    do {
        fd = ::open(pathOfOpened(pathFd).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == ENOENT) {
        do {
            fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (isLink ? 0 : O_NOFOLLOW));
        } while (fd < 0 && errno == EINTR);
    }
    const int openErrno = errno;
    ::close(pathFd);
    if (fd < 0)
        return fail(openErrno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != named.st_dev || st.st_ino != named.st_ino) {
        ::close(fd);
        reason = "(file exists but cannot be opened: it is not a regular file)";
        outcome = Outcome::NotRegular;
        return -1;
    }
    // Reads of a plain file never wait anyway; the flag is dropped so that
    // nothing downstream sees a non-blocking descriptor.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (status)
        *status = st;
    outcome = Outcome::Read;
    return fd;
}

Outcome readOpened(int fd, const struct stat &st, size_t maxBytes, std::string &bytes, std::string &reason)
{
    bytes.clear();
    const auto tooLarge = [&] {
        bytes.clear();
        bytes.shrink_to_fit();
        reason = "(file is larger than " + std::to_string(maxBytes) + " bytes; not read)";
        return Outcome::TooLarge;
    };
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes)
        return tooLarge();
    // The size can change while it is read: the bound holds on what is read.
    const size_t limit = maxBytes + 1;
    bytes.resize(std::min(limit, std::max<size_t>(std::min<size_t>(4096, limit), size_t(st.st_size) + 1)));
    size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (have >= limit)
                return tooLarge();
            bytes.resize(std::min(bytes.size() * 2, limit));
        }
        const ssize_t n = ::read(fd, &bytes[have], bytes.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            bytes.clear();
            reason = std::string("(read failed: ") + std::strerror(error) + ")";
            return Outcome::Failed;
        }
        if (n == 0)
            break;
        have += size_t(n);
    }
    bytes.resize(have);
    return Outcome::Read;
}

Outcome readRegular(const std::string &path, size_t maxBytes, std::string &bytes, std::string &reason)
{
    bytes.clear();
    Outcome opened;
    struct stat st {};
    const int fd = openRegular(path, opened, reason, &st);
    if (fd < 0)
        return opened;
    const Outcome read = readOpened(fd, st, maxBytes, bytes, reason);
    ::close(fd);
    return read;
}

std::string pathOfOpened(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace readfile
