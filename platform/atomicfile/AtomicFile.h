#pragma once
// Files that several processes read, change and replace whole. A writer holds
// an advisory lock on "<file>.lock" for its whole read-change-write, so no
// change is lost to another writer; it writes "<file>.tmp.<pid>" and renames
// it over the file, so a reader never sees half a file. While it holds the
// lock no other writer is writing, so temporary files of that pattern that
// are still there were left by a killed writer: the next write removes them.
#include <functional>
#include <string>
#include <sys/stat.h>

namespace atomicfile {

// How long a writer waits for another process's lock before it gives up.
constexpr int kLockWaitMs = 2000;

// Takes an exclusive flock on fd, waiting at most waitMs while another holder
// has it. 0 when held, EWOULDBLOCK when it stayed busy, else the error. Every
// lock wait of the programs goes through here: none waits without a bound.
int lockWithin(int fd, int waitMs);

// The cross-process lock of one file; the lock file stays open between uses.
// A lock is taken on the file that is at the name when it is taken: one
// removed meanwhile (a runtime folder made again, a cleaner) is opened anew.
// The lock file is private to the guarded file's owner (and its group when
// the guarded file is group-writable: the lock file then has that group, so
// every member takes part): another user cannot take the lock and hold every
// writer up. Root gives a lock file it has just made to the guarded file's
// owner, or to the folder's owner while the file is not there yet; a lock
// file that was there already is used as it is, never given away or opened
// up. A lock file with more than one name (a hard link), or of another user
// than those (the guarded file's owner, the folder's owner, a member of the
// group that shares the file, root) is not used.
// A waiter goes first before one that asks again at once, but only while it
// can be shown to take the lock: a stopped or frozen waiter, or one in
// another pid namespace, holds nobody back.
class FileLock {
public:
    FileLock() = default;
    explicit FileLock(const std::string &path, int waitMs = kLockWaitMs) { lock(path, waitMs); }
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Takes the lock of path, waiting at most waitMs while another process
    // holds it. False (not locked, error() says why) when it stays held
    // (busy()) or the lock file cannot be opened, created or trusted.
    bool lock(const std::string &path, int waitMs = kLockWaitMs);
    void unlock();
    // Closes the lock file without unlocking it: the lock ends with the last
    // descriptor of it, so a child that was given it (SpawnRequest::hold)
    // keeps holding it.
    void leave();
    bool held() const { return m_held; }
    // The last lock() failed because another process held the lock throughout.
    bool busy() const { return m_busy; }
    const std::string &error() const { return m_error; }
    // The lock file's descriptor: a child given it as a stream holds the
    // lock for as long as it (or what it starts) lives, even past our end.
    int descriptor() const { return m_fd; }
    // Held, and its lock file is still the one at the name: nobody removed
    // it while it was held (then newer writers lock another file).
    bool stillAtPath() const;

private:
    bool openLockFile(const std::string &path);

    std::string m_path;
    std::string m_error;
    int m_fd = -1;
    bool m_held = false;
    bool m_busy = false;
};

// Replaces path with bytes (flushed to disk when sync). A file that is there
// keeps its owner, group and mode; a new one gets mode `mode`.
// The caller holds the FileLock of path. False with the reason in error.
// When given, written gets the new file's status (what a stat of path
// answers after the replace) and beforeRename runs just before the file
// takes the place of the old one. With heldLock, the file is not replaced
// when that lock's file was removed while it was held: another writer may
// have read the file meanwhile, and would lose this change.
bool replace(const std::string &path, const std::string &bytes, unsigned mode, bool sync, std::string &error,
             struct stat *written = nullptr, const std::function<void()> &beforeRename = nullptr,
             const FileLock *heldLock = nullptr);

// Appends bytes to the plain file at path that this user owns, creating it
// with mode. A link, a named pipe, a device or another user's file at the
// name is refused (false, error says why): a log in a folder others can
// reach neither writes through a planted link nor waits on a pipe.
bool appendOwn(const std::string &path, const std::string &bytes, unsigned mode, std::string &error);

// The same for the file name in the open folder folderFd (shownPath names it
// in error): a folder checked once stays the one written into.
bool appendOwnAt(int folderFd, const std::string &name, const std::string &shownPath, const std::string &bytes,
                 unsigned mode, std::string &error);

// Removes "<path>.tmp.<digits>" files of this user beside path (the caller
// holds the lock). Returns how many were removed.
int removeStaleTemporaries(const std::string &path);

// The check every cleaner of interrupted writes shares: removes the plain
// files (not links) in folder whose names isOurs accepts, that this user owns
// and that nobody has changed for minAgeSeconds (0: any age). onEach, when
// given, hears each removal (true) and each failed one (false). Returns how
// many were removed.
int removeStaleOwnFiles(const std::string &folder, const std::function<bool(const std::string &name)> &isOurs,
                        int minAgeSeconds,
                        const std::function<void(const std::string &name, bool removed)> &onEach = nullptr);

} // namespace atomicfile
