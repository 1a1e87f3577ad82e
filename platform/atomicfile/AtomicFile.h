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

// The cross-process lock of one file; the lock file stays open between uses.
class FileLock {
public:
    FileLock() = default;
    explicit FileLock(const std::string &path) { lock(path); }
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Blocks until this process holds the lock of path. False (not locked)
    // when the lock file cannot be opened or created.
    bool lock(const std::string &path);
    void unlock();
    bool held() const { return m_held; }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_held = false;
};

// Replaces path with bytes (flushed to disk when sync). A file that is there
// keeps its owner, group and mode; a new one gets mode `mode`.
// The caller holds the FileLock of path. False with the reason in error.
// When given, written gets the new file's status (what a stat of path
// answers after the replace) and beforeRename runs just before the file
// takes the place of the old one.
bool replace(const std::string &path, const std::string &bytes, unsigned mode, bool sync, std::string &error,
             struct stat *written = nullptr, const std::function<void()> &beforeRename = nullptr);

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
