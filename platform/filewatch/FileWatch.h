#pragma once
// Whether one file may have changed since the last look, so a poller can skip
// reading a file nobody touched. The file's folder is watched, so a file that
// is replaced (written elsewhere and renamed), removed or created is seen as
// well. Looking costs one non-blocking read of the watch; nothing blocks.
//
// A file that is a link (or a chain of links) is written where it points:
// the folder of its final target is watched too, and the link's own change
// points the watch anew.
//
// Conservative: when the watch cannot be set up (no folder, no inotify
// instances left) or was lost, every look answers "changed", and the watch
// is set up again at the next look.
#include <string>

namespace platform {

class FileWatch {
public:
    explicit FileWatch(const std::string &filePath);
    ~FileWatch();
    FileWatch(const FileWatch &) = delete;
    FileWatch &operator=(const FileWatch &) = delete;

    const std::string &path() const { return m_path; }
    // True when the file may have changed since the previous call (the first
    // call after construction answers true).
    bool changedSinceLastLook();
    // Whether the looks so far saw the file written where it is (or may have
    // missed that), not only replaced: a writer may keep its size and time,
    // so only the event tells. Answered once: the next call answers false.
    bool writtenInPlace();
    // The folder's own events do not tell when another folder takes its path
    // (a link pointed elsewhere, a folder above renamed and the path made
    // again). True when the path now names another folder, or none: the
    // watch was set up again there, and the file may have changed. One
    // system call; the caller decides how often.
    bool folderReplaced();
    // The same in two steps: the look (which leaves the watch as it is) and
    // the set-up.
    bool pathNamesAnotherFolder() const;
    void setUpAgain();
    // True while the folder is watched.
    bool watching() const { return m_watch >= 0; }
    // For a caller that sleeps until something happens: readable when the
    // next look may answer true; -1 while not watching.
    int pollFd() const { return m_watch >= 0 ? m_fd : -1; }

private:
    void setUp();
    void tearDown();
    // Where the file's link (chain) ends; empty when the file is no link.
    std::string linkTarget() const;

    std::string m_path;
    std::string m_folder;
    std::string m_name;
    int m_fd = -1;
    int m_watch = -1;
    // The link's final target and its folder's watch (-1: the file is no
    // link); a watch of the same folder is m_watch itself.
    std::string m_target;
    std::string m_targetFolder;
    std::string m_targetName;
    int m_targetWatch = -1;
    bool m_first = true;
    bool m_warned = false;
    bool m_writtenInPlace = false;
};

} // namespace platform
