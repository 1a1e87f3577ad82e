#include "platform/filewatch/FileWatch.h"
#include "platform/plaintext/PlainText.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {
constexpr uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
} // namespace

namespace {
void splitPath(const std::string &filePath, std::string &folder, std::string &name)
{
    const std::string::size_type slash = filePath.rfind('/');
    folder = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : filePath.substr(0, slash));
    name = slash == std::string::npos ? filePath : filePath.substr(slash + 1);
}

// As the system follows links: 40 at most.
constexpr int kMaxLinks = 40;
} // namespace

FileWatch::FileWatch(const std::string &filePath) : m_path(filePath)
{
    splitPath(filePath, m_folder, m_name);
    setUp();
}

std::string FileWatch::linkTarget() const
{
    std::string current = m_path;
    bool link = false;
    for (int depth = 0; depth < kMaxLinks; ++depth) {
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), buffer, sizeof buffer);
        if (n <= 0 || size_t(n) >= sizeof buffer)
            break;  // no link (or gone): it ends here
        std::string next(buffer, size_t(n));
        if (next[0] != '/') {
            std::string folder, name;
            splitPath(current, folder, name);
            next = folder + '/' + next;
        }
        current = next;
        link = true;
    }
    return link ? current : std::string();
}

FileWatch::~FileWatch()
{
    tearDown();
}

void FileWatch::setUp()
{
    if (m_fd < 0)
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const std::string *failed = &m_folder;
    if (m_fd >= 0) {
        m_watch = inotify_add_watch(m_fd, m_folder.c_str(), kFolderEvents);
    }
    if (m_watch >= 0) {
        // A write to a link goes to its target: that folder's events tell.
        m_target = linkTarget();
        if (!m_target.empty()) {
            splitPath(m_target, m_targetFolder, m_targetName);
            m_targetWatch = inotify_add_watch(m_fd, m_targetFolder.c_str(), kFolderEvents);
            if (m_targetWatch < 0) {
                const int error = errno;
                failed = &m_targetFolder;
                tearDown();
                errno = error;
            }
        }
    }
    if (m_watch < 0 && !m_warned) {
        // Once: the caller then simply reads the file every time.
        std::fprintf(stderr, "Cannot watch %s (%s): it is read on every look instead\n", plaintext::escaped(*failed).c_str(),
                     std::strerror(errno));
        m_warned = true;
    }
}

void FileWatch::tearDown()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_watch = -1;
    m_targetWatch = -1;
}

bool FileWatch::pathNamesAnotherFolder() const
{
    if (m_watch < 0)
        return false;  // the next look sets it up
    // The same folder gives the same watch back; another one a new watch.
    const auto another = [this](const std::string &folder, int watch) {
        const int again = inotify_add_watch(m_fd, folder.c_str(), kFolderEvents);
        if (again == watch)
            return false;
        // Unreadable for now: the watch it has still sees its events.
        return again >= 0 || errno == ENOENT || errno == ENOTDIR;
    };
    return another(m_folder, m_watch) || (m_targetWatch >= 0 && another(m_targetFolder, m_targetWatch));
}

bool FileWatch::folderReplaced()
{
    if (!pathNamesAnotherFolder())
        return false;
    setUpAgain();
    return true;
}

void FileWatch::setUpAgain()
{
    tearDown();
    setUp();
}

bool FileWatch::writtenInPlace()
{
    const bool written = m_writtenInPlace;
    m_writtenInPlace = false;
    return written;
}

bool FileWatch::changedSinceLastLook()
{
    bool changed = m_first;
    m_first = false;
    if (m_watch < 0) {
        setUp();
        return true;
    }
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // EAGAIN: nothing more queued
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
            at += ssize_t(sizeof(struct inotify_event) + event->len);
            if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                // Events may be lost or the folder is gone: look again from scratch.
                changed = true;
                m_writtenInPlace = true;
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                    setUpAgain();
                    return true;
                }
                continue;
            }
            if (event->len == 0)
                continue;
            const bool inPlace = event->mask & (IN_MODIFY | IN_CLOSE_WRITE);
            if (event->wd == m_targetWatch && m_targetName == event->name) {
                changed = true;
                m_writtenInPlace = m_writtenInPlace || inPlace;
            }
            if (event->wd == m_watch && m_name == event->name) {
                changed = true;
                m_writtenInPlace = m_writtenInPlace || inPlace;
                // The link itself changed: follow where it points now.
                if (linkTarget() != m_target) {
                    setUpAgain();
                    return true;
                }
            }
        }
    }
    return changed;
}

} // namespace platform
