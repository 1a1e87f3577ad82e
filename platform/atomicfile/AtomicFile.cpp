#include "platform/atomicfile/AtomicFile.h"

#include "platform/readfile/ReadFile.h"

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
#include <utility>
#include <vector>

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

// The lock's turns: the first kTurns bytes of the lock file, record locks of
// the process apart from the flock. A waiter holds the first free one after
// those of the other waiters while it waits, and gives way to the holders of
// earlier ones (one without a turn to every holder), so a
// holder that lets the flock go and asks again at once waits behind them
// instead of starving them (flock hands nothing over: the releaser is
// usually first). A turn is only ever tried, never waited for, and it holds
// nobody back for long: a holder that is stopped (Ctrl-Z, a debugger, a
// frozen cgroup) or cannot be looked at (another pid namespace) is passed
// over at once, any other after kTurnPatienceMs;
// the next waiter takes the next turn.
constexpr int kTurns = 8;
constexpr long long kTurnPatienceMs = 100;

int setTurn(int fd, int turn, short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = turn;
    lock.l_len = 1;
    return ::fcntl(fd, F_SETLK, &lock) == 0 ? 0 : errno;
}

// The text of a small kernel file (/proc, /sys), or empty.
std::string kernelText(const std::string &path)
{
    std::string text;
    std::string reason;
    if (readfile::readRegular(path, 64 * 1024, text, reason) != readfile::Outcome::Read)
        text.clear();
    return text;
}

// The cgroup mounts of this host: (mount point, root of the mount) of the
// unified tree, and of the v1 freezer. Looked up once: the defaults cover
// both layouts (/sys/fs/cgroup, or its "unified" and "freezer" folders).
struct CgroupMounts {
    std::vector<std::pair<std::string, std::string>> unified;
    std::vector<std::pair<std::string, std::string>> freezer;
};

const CgroupMounts &cgroupMounts()
{
    static const CgroupMounts mounts = [] {
        CgroupMounts found;
        std::string text;
        std::string reason;
        if (readfile::readRegular("/proc/self/mountinfo", 4 * 1024 * 1024, text, reason)
            != readfile::Outcome::Read)
            text.clear();
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            // "id parent major:minor root mountpoint options... - type source superoptions"
            std::vector<std::string> fields;
            size_t f = 0;
            while (f < line.size()) {
                const size_t space = line.find(' ', f);
                fields.push_back(line.substr(f, space == std::string::npos ? std::string::npos : space - f));
                if (space == std::string::npos)
                    break;
                f = space + 1;
            }
            const auto dash = std::find(fields.begin(), fields.end(), "-");
            if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4)
                continue;
            const std::string &root = fields[3];
            const std::string &point = fields[4];
            if (point.find('\\') != std::string::npos || root.find('\\') != std::string::npos)
                continue;  // an escaped name: not one of the usual mounts
            const std::string &type = *(dash + 1);
            const std::string &options = *(dash + 3);
            if (type == "cgroup2")
                found.unified.emplace_back(point, root);
            else if (type == "cgroup" && ("," + options + ",").find(",freezer,") != std::string::npos)
                found.freezer.emplace_back(point, root);
        }
        found.unified.emplace_back("/sys/fs/cgroup", "/");
        found.unified.emplace_back("/sys/fs/cgroup/unified", "/");
        found.freezer.emplace_back("/sys/fs/cgroup/freezer", "/");
        return found;
    }();
    return mounts;
}

// The text of file in the cgroup `group` of one of the mounts, or empty
// when none of them shows it.
std::string cgroupFile(const std::vector<std::pair<std::string, std::string>> &mounts, const std::string &group,
                       const char *file)
{
    for (const auto &mount : mounts) {
        std::string below = group;
        const std::string &root = mount.second;
        if (root != "/") {
            if (group.compare(0, root.size(), root) != 0 || (group.size() > root.size() && group[root.size()] != '/'))
                continue;
            below = group.substr(root.size());
        }
        const std::string text = kernelText(mount.first + below + "/" + file);
        if (!text.empty())
            return text;
    }
    return std::string();
}

// Whether the process can be shown to take its turn now: it is not stopped
// by a signal or a debugger, nor in a frozen cgroup (the unified tree, or the
// v1 freezer). A process we cannot look at (another pid namespace, for which
// the lock's owner reads as 0, a hidden /proc, a cgroup outside our view)
// cannot: it holds nobody back.
bool gettingOn(pid_t pid)
{
    if (pid <= 0)
        return false;
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string stat = kernelText(proc + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size())
        return false;
    const char state = stat[paren + 2];
    if (state == 'T' || state == 't' || state == 'Z' || state == 'X')
        return false;
    const std::string groups = kernelText(proc + "/cgroup");
    if (groups.empty())
        return false;
    size_t at = 0;
    while (at < groups.size()) {
        size_t end = groups.find('\n', at);
        if (end == std::string::npos)
            end = groups.size();
        const std::string line = groups.substr(at, end - at);
        at = end + 1;
        // "id:controllers:path"
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string id = line.substr(0, first);
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        const std::string group = line.substr(second + 1);
        const bool unified = id == "0" && controllers == ",,";
        const bool freezer = controllers.find(",freezer,") != std::string::npos;
        if (!unified && !freezer)
            continue;
        if (group == "/")
            continue;  // a root group is never frozen
        if (group.empty() || group[0] != '/' || group.find("/..") != std::string::npos)
            return false;  // outside our cgroup namespace: its state cannot be seen
        if (unified) {
            const std::string events = cgroupFile(cgroupMounts().unified, group, "cgroup.events");
            if (events.empty() || events.find("frozen 1") != std::string::npos)
                return false;
        } else {
            const std::string freezerState = cgroupFile(cgroupMounts().freezer, group, "freezer.state");
            if (freezerState.compare(0, 6, "THAWED") != 0)
                return false;
        }
    }
    return true;
}

// Another process holds the turn and can take the lock when it is free.
bool turnHeldByOneGettingOn(int fd, int turn)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = turn;
    lock.l_len = 1;
    if (::fcntl(fd, F_GETLK, &lock) != 0 || lock.l_type == F_UNLCK)
        return false;
    return gettingOn(lock.l_pid);
}

// Whether another process holds any turn below `below`: one look for the
// common case of nobody waiting, instead of one a turn.
bool anyTurnHeld(int fd, int below)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = below;
    return below > 0 && (::fcntl(fd, F_GETLK, &lock) != 0 || lock.l_type != F_UNLCK);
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

long long msSince(const timespec &start)
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
}

} // namespace

int lockWithin(int fd, int waitMs)
{
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    long pauseUs = 500;
    const bool useTurn = turnUsable(fd);
    bool mayHoldTurn = useTurn;
    int turn = -1;  // the turn held, -1: none
    int result = EWOULDBLOCK;
    for (;;) {
        bool deferred = false;
        if (useTurn) {
            // A turn after those of the waiters that can take theirs.
            if (turn < 0 && mayHoldTurn) {
                int lastWaiting = -1;
                if (anyTurnHeld(fd, kTurns))
                    for (int t = 0; t < kTurns; ++t)
                        if (turnHeldByOneGettingOn(fd, t))
                            lastWaiting = t;
                for (int t = lastWaiting + 1; t < kTurns; ++t) {
                    const int error = setTurn(fd, t, F_WRLCK);
                    if (error == 0) {
                        turn = t;
                        break;
                    }
                    if (error != EAGAIN && error != EACCES && error != EINTR) {
                        mayHoldTurn = false;  // a read-only descriptor: it only gives way
                        break;
                    }
                }
            }
            // Those who wait before us go first, while they can.
            const int before = turn < 0 ? kTurns : turn;
            if (msSince(start) < kTurnPatienceMs && anyTurnHeld(fd, before))
                for (int t = 0; !deferred && t < before; ++t)
                    deferred = turnHeldByOneGettingOn(fd, t);
        }
        if (!deferred) {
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
        const long long elapsedMs = msSince(start);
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
    if (turn >= 0)
        setTurn(fd, turn, F_UNLCK);
    return result;
}

namespace {

// Whether this process may give a file of its own the group gid.
bool memberOf(gid_t gid)
{
    if (gid == ::getegid())
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

} // namespace

bool FileLock::openLockFile(const std::string &path)
{
    const std::string lockPath = path + ".lock";
    // The guarded file's owner and group decide who may take its lock (a
    // plain file only: a link's target is not what its name holds).
    struct stat guarded {};
    const bool haveGuarded = ::lstat(path.c_str(), &guarded) == 0 && S_ISREG(guarded.st_mode);
    const bool groupShared = haveGuarded && (guarded.st_mode & S_IWGRP);
    const uid_t me = ::geteuid();
    // O_NONBLOCK: a pipe left at the name does not hold the open.
    // Opened for writing where allowed: the lock's turn needs it.
    // Made here with O_EXCL, or opened as it is: only a file this call made
    // is given another owner, group or mode. One reached by a name another
    // user controls (their folder) is never changed: it could be any file.
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    bool created = false;
    int fd = -1;
    int openErrno = 0;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, 0600);
        if (fd >= 0) {
            created = true;
            break;
        }
        openErrno = errno;
        if (errno != EEXIST && errno != EACCES && errno != EROFS && errno != EPERM)
            break;
        // What is at the name is looked at before it is opened: opening a
        // device linked there could already do something. The plain file
        // seen is then opened itself, whatever the name holds meanwhile.
        bool opened = false;
        const int at = ::open(lockPath.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (at >= 0) {
            struct stat seen {};
            if (::fstat(at, &seen) != 0 || !S_ISREG(seen.st_mode)) {
                ::close(at);
                m_error = "the lock file " + lockPath + " is not a regular file";
                return false;
            }
            const std::string itself = readfile::pathOfOpened(at);
            const int reopen = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;  // a link of /proc: followed
            fd = ::open(itself.c_str(), O_RDWR | reopen);
            if (fd < 0 && (errno == EACCES || errno == EROFS))
                fd = ::open(itself.c_str(), O_RDONLY | reopen);
            const int reopenErrno = errno;
            ::close(at);
            errno = reopenErrno;
            opened = fd >= 0 || reopenErrno != ENOENT;  // ENOENT: no /proc here, by the name below
        } else if (errno != ENOENT) {
            openErrno = errno;
            break;
        }
        if (!opened) {
            fd = ::open(lockPath.c_str(), O_RDWR | flags);
            if (fd < 0 && (errno == EACCES || errno == EROFS))
                fd = ::open(lockPath.c_str(), O_RDONLY | flags);
        }
        if (fd < 0 && errno == ENOENT && openErrno == EEXIST)
            continue;  // removed between the two opens: made anew
        if (fd < 0 && errno != ENOENT)
            openErrno = errno;
        break;
    }
    if (fd < 0) {
        m_error = "cannot open the lock file " + lockPath + ": " + std::strerror(openErrno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        m_error = "the lock file " + lockPath + " is not a regular file";
        return false;
    }
    struct stat folder {};
    const bool haveFolder = ::stat(folderOf(path).c_str(), &folder) == 0;
    // In a folder another user may write, a lock file with a second name is
    // a link someone made to a file that is not a lock file of ours. In a
    // folder of ours alone every name is ours: a second name elsewhere (a
    // link any user may make where hard links are not protected) changes
    // nothing, and must not stop every change.
    const bool namesOursAlone = haveFolder && folder.st_uid == me && !(folder.st_mode & (S_IWGRP | S_IWOTH));
    if (st.st_nlink > 1 && !namesOursAlone) {
        ::close(fd);
        m_error = "the lock file " + lockPath + " has " + std::to_string(st.st_nlink)
                  + " names (a hard link to another file); it is not used";
        return false;
    }
    // The folder's owner too: root gives it the lock file of a file not made
    // yet (below), and the file root then makes stays root's. A member of a
    // group that may write the guarded file may make its lock file too.
    const bool trusted = st.st_uid == me || st.st_uid == 0 || (haveGuarded && st.st_uid == guarded.st_uid)
                         || (haveFolder && folder.st_uid != 0 && st.st_uid == folder.st_uid)
                         || (groupShared && st.st_gid == guarded.st_gid && !(st.st_mode & S_IWOTH));
    if (!trusted) {
        ::close(fd);
        m_error = "the lock file " + lockPath + " belongs to another user (uid " + std::to_string(st.st_uid)
                  + "); it is not used";
        return false;
    }
    // Root changes only the file it has just made; another user's process
    // only its own files.
    if (st.st_uid == me && (created || me != 0)) {
        // Root made it for a file a user owns, or in a user's folder while
        // the file is not there yet: it becomes that user's, so the user's
        // own programs still take part and are never locked out.
        const struct stat *owner = haveGuarded ? &guarded : haveFolder ? &folder : nullptr;
        if (me == 0 && owner && owner->st_uid != 0 && ::fchown(fd, owner->st_uid, owner->st_gid) == 0) {
            st.st_uid = owner->st_uid;
            st.st_gid = owner->st_gid;
        }
        // A file its group may write: the lock file has that group, so every
        // member takes part (the one who made it first locks nobody out).
        if (groupShared && st.st_gid != guarded.st_gid && (me == 0 || memberOf(guarded.st_gid))
            && ::fchown(fd, static_cast<uid_t>(-1), guarded.st_gid) == 0)
            st.st_gid = guarded.st_gid;
        // Whatever the umask or an earlier version left: no access for others,
        // nor for a group that is not the one the guarded file is shared with
        // (this user's own, where the file's could not be given).
        const mode_t wanted = 0600 | (groupShared && st.st_gid == guarded.st_gid ? 0060 : 0);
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
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (m_fd < 0 && !openLockFile(path))
            return false;
        const int rc = lockWithin(m_fd, std::max(0, waitMs - int(msSince(start))));
        if (rc != 0) {
            m_busy = rc == EWOULDBLOCK;
            m_error = m_busy ? path + ".lock is held by another process (waited " + std::to_string(waitMs) + " ms)"
                             : "cannot lock " + path + ".lock: " + std::strerror(rc);
            return false;
        }
        // The lock excludes only those who lock the file at the name now: a
        // file removed meanwhile (a runtime folder made again at login, a
        // cleaner) is one that newer writers no longer see. Then the file
        // at the name is opened and locked instead.
        m_held = true;
        if (stillAtPath())
            return true;
        m_held = false;
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
        if (msSince(start) >= waitMs) {
            m_busy = true;
            m_error = path + ".lock was removed or replaced each time it was locked (for " + std::to_string(waitMs)
                      + " ms)";
            return false;
        }
    }
}

bool FileLock::stillAtPath() const
{
    struct stat opened {};
    struct stat named {};
    return m_held && m_fd >= 0 && ::fstat(m_fd, &opened) == 0 && ::lstat((m_path + ".lock").c_str(), &named) == 0
           && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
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
             struct stat *written, const std::function<void()> &beforeRename, const FileLock *heldLock)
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
    bool groupKept = true;
    if (replacing && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
        && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        if (::geteuid() == 0) {
            ok = false;  // root could and must keep them
            errno = errno ? errno : EPERM;
        } else if (old.st_gid != ::getegid()) {
            // Another member of a group that shares the file: the file
            // stays the group's, or the others could no longer change it.
            groupKept = memberOf(old.st_gid) && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
        }
    }
    // Never set-id bits; the group's rights only for the file's own group,
    // not for this user's group where that could not be kept.
    ::fchmod(fd, replacing ? (old.st_mode & (groupKept ? 0777 : 0707)) : mode);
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
    if (heldLock && !heldLock->stillAtPath()) {
        error = "not replaced: " + path + ".lock was removed while it was held";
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
