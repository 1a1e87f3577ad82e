#include "platform/readfile/ReadFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace readfile {

namespace {

// The folder that holds the last name of path, opened as a place (O_PATH),
// and that name. A link on the way is followed by the kernel (chains, /proc's
// own links) after its owner is noted: the file at the end must be one that
// each of them may name. -1 with errno set when the folder cannot be reached.
int folderOf(const std::string &path, std::string &leaf, std::vector<uid_t> &linkOwners)
{
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    const size_t slash = path.rfind('/', end - 1);
    const size_t leafStart = slash == std::string::npos ? 0 : slash + 1;
    leaf = path.substr(leafStart);  // a slash after it still asks for a folder
    if (leaf.empty())
        leaf = ".";  // the root folder itself
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    int dir = ::open(!folder.empty() && folder[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    size_t at = 0;
    while (dir >= 0 && at < folder.size()) {
        const size_t next = folder.find('/', at);
        const std::string name = folder.substr(at, (next == std::string::npos ? folder.size() : next) - at);
        at = next == std::string::npos ? folder.size() : next + 1;
        if (name.empty() || name == ".")
            continue;
        int step;
        do {
            step = ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        } while (step < 0 && errno == EINTR);
        struct stat st {};
        if (step >= 0 && ::fstat(step, &st) == 0 && S_ISLNK(st.st_mode)) {
            linkOwners.push_back(st.st_uid);
            ::close(step);
            do {
                step = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            } while (step < 0 && errno == EINTR);
        }
        const int error = errno;
        ::close(dir);
        dir = step;
        errno = error;
    }
    return dir;
}

// A read that failed with error: nothing read, and why.
Outcome readFailed(int error, std::string &bytes, std::string &reason)
{
    bytes.clear();
    reason = std::string("(read failed: ") + std::strerror(error) + ")";
    return Outcome::Failed;
}

} // namespace

int openRegular(const std::string &path, Outcome &outcome, std::string &reason, struct stat *status, bool followLinks,
                long namedBy)
{
    if (path.empty()) {
        reason = "(no file name)";
        outcome = Outcome::Missing;
        return -1;
    }
    const auto fail = [&](int error) {
        const bool missing = error == ENOENT || error == ENOTDIR;
        reason = missing ? std::string("(file does not exist)")
                         : std::string("(file exists but cannot be opened: ") + std::strerror(error) + ")";
        outcome = missing ? Outcome::Missing : Outcome::Failed;
        return -1;
    };
    // The name is first taken without opening what it names (O_PATH): opening
    // a device runs its driver (a watchdog starts, a pipe's waiting writer is
    // let go), which a reader of a name that others may set must never do.
    // A link, at the name or on the way to it, is followed only when this
    // process, root or the owner of the file it leads to made it: a link that
    // another user put in a folder of theirs must not make a privileged
    // reader read a file that user cannot read (its lines would reach the
    // reader's log). A name that is no link now is opened without following
    // one that replaces it meanwhile.
    std::string leaf;
    std::vector<uid_t> linkOwners;
    const int dirFd = folderOf(path, leaf, linkOwners);
    if (dirFd < 0)
        return fail(errno);
    struct stat link {};
    const bool isLink = ::fstatat(dirFd, leaf.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
    if (isLink && !followLinks) {
        ::close(dirFd);
        return fail(ELOOP);  // as an open with O_NOFOLLOW tells it
    }
    if (isLink)
        linkOwners.push_back(link.st_uid);
    int pathFd;
    do {
        pathFd = ::openat(dirFd, leaf.c_str(), O_PATH | O_CLOEXEC | (isLink ? 0 : O_NOFOLLOW));
    } while (pathFd < 0 && errno == EINTR);
    struct stat named {};
    if (pathFd < 0) {
        const int error = errno;
        ::close(dirFd);
        return fail(error);
    }
    if (::fstat(pathFd, &named) != 0 || !S_ISREG(named.st_mode)) {
        const bool wasLink = S_ISLNK(named.st_mode);
        ::close(pathFd);
        ::close(dirFd);
        if (wasLink)
            return fail(ELOOP);  // as an open with O_NOFOLLOW tells it
        reason = "(file exists but cannot be opened: it is not a regular file)";
        outcome = Outcome::NotRegular;
        return -1;
    }
    const auto foreign = [&](uid_t namer) { return namer != ::geteuid() && namer != 0 && namer != named.st_uid; };
    for (const uid_t owner : linkOwners) {
        if (foreign(owner)) {
            ::close(pathFd);
            ::close(dirFd);
            reason = "(file exists but is not read: it is a link of user " + std::to_string(owner)
                     + " to a file of user " + std::to_string(named.st_uid) + ")";
            outcome = Outcome::Failed;
            return -1;
        }
    }
    // A name that a user wrote into a file of theirs is that user's link.
    if (namedBy >= 0 && foreign(uid_t(namedBy))) {
        ::close(pathFd);
        ::close(dirFd);
        reason = "(file exists but is not read: user " + std::to_string(namedBy) + " named it, and it is a file of user "
                 + std::to_string(named.st_uid) + ")";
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
            fd = ::openat(dirFd, leaf.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (isLink ? 0 : O_NOFOLLOW));
        } while (fd < 0 && errno == EINTR);
    }
    const int openErrno = errno;
    ::close(pathFd);
    ::close(dirFd);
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
        if (n < 0)
            return readFailed(errno, bytes, reason);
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

Outcome readRegularStart(const std::string &path, size_t maxBytes, std::string &bytes, std::string &reason)
{
    bytes.clear();
    Outcome opened;
    const int fd = openRegular(path, opened, reason);
    if (fd < 0)
        return opened;
    bytes.resize(maxBytes);
    size_t have = 0;
    while (have < maxBytes) {
        const ssize_t n = ::read(fd, &bytes[have], maxBytes - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return readFailed(error, bytes, reason);
        }
        if (n == 0)
            break;
        have += size_t(n);
    }
    ::close(fd);
    bytes.resize(have);
    return Outcome::Read;
}

std::string pathOfOpened(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace readfile
