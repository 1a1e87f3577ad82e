/*
 * Opens base, then walks relative one name at a time with openat on the descriptor of the folder
 * above, so a name is never looked up again by path after it was checked. Each step makes the
 * folder 0700 when it is missing and refuses a link, a non-folder or another user's folder. The
 * last descriptor goes to the caller; ensure only closes it.
 */
#include "platform/paths/OwnFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace ownfolder {

int open(const std::string &base, const std::string &relative, std::string &error)
{
    // An empty base stands for the root, so relative is then walked from "/".
    int fd = ::open(base.empty() ? "/" : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "the folder " + base + " cannot be opened: " + std::strerror(errno);
        return -1;
    }
    std::string walked = base;
    size_t start = 0;
    // With <= the name after the last '/' is read too. For "x/y" (size 3) the loop reads "x", sets
    // start to 2, reads "y" up to the end, and ends with start at 4. Empty names from "a//b" or a
    // leading or trailing '/' are skipped.
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        const std::string name = relative.substr(start, end - start);
        start = end + 1;
        if (name.empty())
            continue;
        walked += "/" + name;
        if (name == "." || name == "..") {
            error = "the folder " + walked + " is not a plain name";
            ::close(fd);
            return -1;
        }
        const bool made = ::mkdirat(fd, name.c_str(), 0700) == 0;
        if (!made && errno != EEXIST) {
            error = "the folder " + walked + " cannot be made: " + std::strerror(errno);
            ::close(fd);
            return -1;
        }
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // errno is kept before fstatat runs, since that call can overwrite it.
        const int openErrno = errno;
        struct stat st {};
        if (next < 0) {
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                error = "the folder " + walked + " is a symbolic link, not a folder of ours";
            else if (openErrno == ENOTDIR)
                error = walked + " is not a folder";
            else
                error = "the folder " + walked + " cannot be opened: " + std::strerror(openErrno);
            ::close(fd);
            return -1;
        }
        ::close(fd);
        fd = next;
        // The owner is read from the opened descriptor, so it belongs to the folder actually
        // entered, not to whatever the name points at later.
        if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
            error = "the folder " + walked + " belongs to another user (uid " + std::to_string(st.st_uid)
                    + "), not to us";
            ::close(fd);
            return -1;
        }
        // Made by us just now: private, whatever the umask.
        if (made)
            ::fchmod(fd, 0700);
    }
    return fd;
}

bool ensure(const std::string &base, const std::string &relative, std::string &error)
{
    const int fd = open(base, relative, error);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace ownfolder
} // namespace platform
