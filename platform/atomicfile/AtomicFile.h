#pragma once
// Files that several processes read, change and replace whole. A writer holds
// an advisory lock on "<file>.lock" for its whole read-change-write, so no
// change is lost to another writer; it writes "<file>.tmp.<pid>" and renames
// it over the file, so a reader never sees half a file. While it holds the
// lock no other writer is writing, so temporary files of that pattern that
// are still there were left by a killed writer: the next write removes them.
#include <string>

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

// Replaces path with bytes (file mode `mode`, flushed to disk when sync).
// The caller holds the FileLock of path. False with the reason in error.
bool replace(const std::string &path, const std::string &bytes, unsigned mode, bool sync, std::string &error);

// Removes "<path>.tmp.<digits>" files of this user beside path (the caller
// holds the lock). Returns how many were removed.
int removeStaleTemporaries(const std::string &path);

} // namespace atomicfile
