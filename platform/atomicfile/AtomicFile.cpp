#include "platform/atomicfile/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

namespace atomicfile {
namespace {

std::string folderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool writeAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

FileLock::~FileLock()
{
    unlock();
    if (m_fd >= 0)
        ::close(m_fd);
}

namespace {

// The lock's turn: byte 0 of the lock file, an open-file-description lock
// apart from the flock. A waiter holds it while it waits, so a holder that
// lets the flock go and asks again at once waits behind it instead of
// starving it (flock hands nothing over: the releaser is usually first).
int lockTurn(int fd, short type)
{
    struct flock turn {};
    turn.l_type = type;
    turn.l_whence = SEEK_SET;
    turn.l_start = 0;
    turn.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &turn) == 0 ? 0 : errno;
}

// Where flock is itself a byte-range lock (network and user-space file
// systems may make it one), the turn would meet it: the flock alone.
bool turnUsable(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE
    case 0x00C36400UL:  // Ceph
    case 0x47504653UL:  // GPFS
    case 0x0BD00BD0UL:  // Lustre
        return false;
    default:
        return true;
    }
}

} // namespace

int lockWithin(int fd, int waitMs)
{
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    long pauseUs = 500;
    bool useTurn = turnUsable(fd);
    bool haveTurn = false;
    int result = EWOULDBLOCK;
    for (;;) {
        if (useTurn && !haveTurn) {
            const int error = lockTurn(fd, F_WRLCK);
            if (error == 0)
                haveTurn = true;
            else if (error == EINTR)
                continue;
            else if (error != EAGAIN && error != EACCES)
                useTurn = false;  // a read-only descriptor: the flock alone
        }
        if (haveTurn || !useTurn) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                result = 0;
                break;
            }
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK) {
                result = errno;
                break;
            }
        }
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long long elapsedMs = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsedMs >= waitMs) {
            result = EWOULDBLOCK;
            break;
        }
        // flock has no time limit of its own: short pauses, growing to 20 ms.
        const long leftUs = long(waitMs - elapsedMs) * 1000;
        timespec pause{0, std::min(pauseUs, leftUs) * 1000};
        ::nanosleep(&pause, nullptr);
        pauseUs = std::min(pauseUs * 2, 20000L);
    }
    if (haveTurn)
        lockTurn(fd, F_UNLCK);
    return result;
}

bool FileLock::openLockFile(const std::string &path)
{
    const std::string lockPath = path + ".lock";
    // The guarded file's owner and group decide who may take its lock.
    struct stat guarded {};
    const bool haveGuarded = ::stat(path.c_str(), &guarded) == 0;
    const uid_t me = ::geteuid();
    // O_NONBLOCK: a pipe left at the name does not hold the open.
    // Opened for writing where allowed: the lock's turn needs it.
    const int flags = O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = ::open(lockPath.c_str(), O_RDWR | flags, 0600);
    if (fd < 0 && (errno == EACCES || errno == EROFS))
        fd = ::open(lockPath.c_str(), O_RDONLY | flags, 0600);
    if (fd < 0) {
        m_error = "cannot open the lock file " + lockPath + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        m_error = "the lock file " + lockPath + " is not a regular file";
        return false;
    }
    const bool trusted = st.st_uid == me || st.st_uid == 0 || (haveGuarded && st.st_uid == guarded.st_uid);
    if (!trusted) {
        ::close(fd);
        m_error = "the lock file " + lockPath + " belongs to another user (uid " + std::to_string(st.st_uid)
                  + "); it is not used";
        return false;
    }
    if (st.st_uid == me) {
        // Root made it for a file a user owns: it becomes the user's, so the
        // user's own programs still take part.
        if (me == 0 && haveGuarded && guarded.st_uid != 0
            && ::fchown(fd, guarded.st_uid, guarded.st_gid) == 0)
            st.st_uid = guarded.st_uid;
        // Whatever the umask or an earlier version left: no access for others.
        const mode_t wanted = 0600 | (haveGuarded && (guarded.st_mode & S_IWGRP) ? 0060 : 0);
        if ((st.st_mode & 0777) != wanted)
            ::fchmod(fd, wanted);
    }
    m_fd = fd;
    m_path = path;
    return true;
}

bool FileLock::lock(const std::string &path, int waitMs)
{
    unlock();
    m_busy = false;
    m_error.clear();
    if (m_fd >= 0 && path != m_path) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_fd < 0 && !openLockFile(path))
        return false;
    const int rc = lockWithin(m_fd, waitMs);
    if (rc == 0) {
        m_held = true;
        return true;
    }
    m_busy = rc == EWOULDBLOCK;
    m_error = m_busy ? path + ".lock is held by another process (waited " + std::to_string(waitMs) + " ms)"
                     : "cannot lock " + path + ".lock: " + std::strerror(rc);
    return false;
}

void FileLock::leave()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_held = false;
}

void FileLock::unlock()
{
    if (m_held && m_fd >= 0)
        ::flock(m_fd, LOCK_UN);
    m_held = false;
}

int removeStaleOwnFiles(const std::string &folder, const std::function<bool(const std::string &name)> &isOurs,
                        int minAgeSeconds, const std::function<void(const std::string &name, bool removed)> &onEach)
{
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    timespec cutoff{};
    ::clock_gettime(CLOCK_REALTIME, &cutoff);
    cutoff.tv_sec -= minAgeSeconds;
    int removed = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!isOurs(name))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
            || st.st_uid != ::geteuid())
            continue;
        if (minAgeSeconds > 0
            && (st.st_mtim.tv_sec > cutoff.tv_sec
                || (st.st_mtim.tv_sec == cutoff.tv_sec && st.st_mtim.tv_nsec > cutoff.tv_nsec)))
            continue;  // possibly being written now
        const bool gone = ::unlinkat(::dirfd(dir), name.c_str(), 0) == 0;
        if (gone)
            ++removed;
        if (onEach)
            onEach(name, gone);
    }
    ::closedir(dir);
    return removed;
}

int removeStaleTemporaries(const std::string &path)
{
    const std::string prefix = nameOf(path) + ".tmp.";
    return removeStaleOwnFiles(folderOf(path), [&prefix](const std::string &name) {
        return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0
            && name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
    }, 0);
}

bool appendOwn(const std::string &path, const std::string &bytes, unsigned mode, std::string &error)
{
    return appendOwnAt(AT_FDCWD, path, path, bytes, mode, error);
}

bool appendOwnAt(int folderFd, const std::string &name, const std::string &shownPath, const std::string &bytes,
                 unsigned mode, std::string &error)
{
    const int fd = ::openat(folderFd, name.c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) {
        error = "cannot append to " + shownPath + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        error = "not appended to " + shownPath + ": not a plain file of this user";
        ::close(fd);
        return false;
    }
    const bool ok = writeAll(fd, bytes);
    const int writeErrno = errno;
    if (::close(fd) != 0 || !ok) {
        error = "write failed: " + shownPath + ": " + std::strerror(ok ? errno : writeErrno);
        return false;
    }
    return true;
}

bool replace(const std::string &path, const std::string &bytes, unsigned mode, bool sync, std::string &error,
             struct stat *written, const std::function<void()> &beforeRename)
{
    removeStaleTemporaries(path);
    // A fresh temporary file (never following a link left under its name).
    const std::string temp = path + ".tmp." + std::to_string(::getpid());
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(temp.c_str(), flags, mode);
    if (fd < 0 && errno == EEXIST && ::unlink(temp.c_str()) == 0)
        fd = ::open(temp.c_str(), flags, mode);  // a link or file left under the name
    if (fd < 0) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    // The file keeps its owner, group and mode: a root writer must not take
    // a user's file away from the user. A new file gets mode, whatever the umask.
    struct stat old {};
    const bool replacing = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    bool ok = true;
    if (replacing && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
        && ::fchown(fd, old.st_uid, old.st_gid) != 0 && ::geteuid() == 0) {
        ok = false;  // root could and must keep them
        errno = errno ? errno : EPERM;
    }
    ::fchmod(fd, replacing ? (old.st_mode & 0777) : mode);  // never set-id bits
    ok = ok && writeAll(fd, bytes);
    if (ok && sync)
        ok = ::fsync(fd) == 0;
    // The rename keeps the file's inode, size and modification time.
    if (ok && written)
        ok = ::fstat(fd, written) == 0;
    const int writeErrno = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
    }
    if (!ok) {
        error = "write failed: " + temp + ": " + std::strerror(writeErrno ? writeErrno : errno);
        ::unlink(temp.c_str());
        return false;
    }
    if (beforeRename)
        beforeRename();
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace atomicfile
