#include "platform/instance/UserInstanceLock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <system_error>

namespace platform {
namespace {

socklen_t abstractAddress(const std::string &name, sockaddr_un &addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const size_t len = std::min(name.size(), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + 1, name.data(), len);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
}

} // namespace

UserInstanceLock::UserInstanceLock(const std::string &name, const std::string &lockFile,
                                   const std::string &fallbackLockFile)
    : m_name(name + "/" + std::to_string(::getuid())), m_lockFile(lockFile), m_fallbackLockFile(fallbackLockFile)
{
}

UserInstanceLock::~UserInstanceLock()
{
    release();
}

UserInstanceLock::Outcome UserInstanceLock::tryAcquire(std::string *why)
{
    if (held())
        return Acquired;
    std::string nameWhy;
    const Outcome named = acquireName(&nameWhy);
    if (m_lockFile.empty() || named == HeldElsewhere) {
        if (why)
            *why = nameWhy;
        return named;
    }
    std::string fileWhy;
    const Outcome file = lockTheFile(m_fileLock, m_lockFile, &fileWhy);
    // An instance that runs on a lock file alone (the name was squatted when
    // it started) is still the running one, whichever of the two it holds.
    std::string fallbackWhy;
    const Outcome fallback = file == HeldElsewhere || m_fallbackLockFile.empty()
                                 ? Unavailable
                                 : lockTheFile(m_fallbackLock, m_fallbackLockFile, &fallbackWhy);
    if (file == HeldElsewhere || fallback == HeldElsewhere) {
        releaseName();
        m_fileLock.unlock();
        m_fallbackLock.unlock();
        return HeldElsewhere;
    }
    if (named == Acquired)
        return Acquired;  // a folder without locks: the name alone decides
    if (file == Acquired) {
        if (why)
            *why = nameWhy + "; the lock file " + m_lockFile + ".lock decides instead";
        return Acquired;
    }
    // Neither the name nor the data folder's lock: only a lock that no other
    // user can hold lets this one run; else none runs unguarded.
    if (fallback == Acquired) {
        if (why)
            *why = nameWhy + "; " + fileWhy + "; the lock file " + m_fallbackLockFile + ".lock decides instead";
        return Acquired;
    }
    if (why)
        *why = nameWhy + "; " + fileWhy + (fallbackWhy.empty() ? std::string() : "; " + fallbackWhy);
    return Unavailable;
}

UserInstanceLock::Outcome UserInstanceLock::lockTheFile(atomicfile::FileLock &lock, const std::string &path,
                                                        std::string *why)
{
    // The shared lock road: a lock file another user made is not trusted.
    if (lock.lock(path, 0))
        return Acquired;
    if (lock.busy())
        return HeldElsewhere;
    *why = lock.error();
    return Unavailable;
}

UserInstanceLock::Outcome UserInstanceLock::acquireName(std::string *why)
{
    auto fail = [&](const std::string &text) {
        if (why)
            *why = text;
        return Unavailable;
    };
    if (m_name.empty() || m_name.size() > 100 || m_name.find('\0') != std::string::npos)
        return fail("the instance name is empty, too long or holds a NUL");
    sockaddr_un addr;
    const socklen_t len = abstractAddress(m_name, addr);
    // A holder that is just ending refuses the check's connection but still
    // has the name, and a burst of starts can fill its queue for a moment:
    // a few tries, 20 ms apart, ride that out.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (attempt > 0)
            ::poll(nullptr, 0, 20);
        // Close-on-exec: a child that outlives the program must not keep the name.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return fail(std::string("no socket: ") + std::strerror(errno));
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), len) == 0) {
            // Listening lets a later start ask who holds the name: its
            // connection carries our credentials.
            if (::listen(fd, 16) != 0) {
                const int err = errno;
                ::close(fd);
                return fail(std::string("cannot listen: ") + std::strerror(err));
            }
            if (::pipe2(m_stop, O_CLOEXEC) != 0) {
                const int err = errno;
                ::close(fd);
                return fail(std::string("no pipe: ") + std::strerror(err));
            }
            m_fd = fd;
            const int stop = m_stop[0];
            // Sleeps until a connection or the stop byte arrives. Without it
            // the name is still held; only asking who holds it may fail.
            try {
                m_answerer = std::thread([fd, stop] {
                    for (;;) {
                        pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
                        if (::poll(fds, 2, -1) < 0) {
                            if (errno == EINTR)
                                continue;
                            return;
                        }
                        if (fds[1].revents)
                            return;
                        const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                        if (c >= 0)
                            ::close(c);
                        // Out of descriptors for now: wait a little, the stop byte still ends it.
                        else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                            ::poll(fds + 1, 1, 100);
                    }
                });
            } catch (const std::system_error &) {
            }
            return Acquired;
        }
        const int err = errno;
        ::close(fd);
        if (err != EADDRINUSE)
            return fail(std::string("cannot bind: ") + std::strerror(err));

        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (probe < 0)
            return fail(std::string("no socket: ") + std::strerror(errno));
        if (::connect(probe, reinterpret_cast<const sockaddr *>(&addr), len) != 0) {
            const int cerr = errno;
            ::close(probe);
            if (cerr == ECONNREFUSED || cerr == EAGAIN)
                continue;  // ending, or its queue full for a moment
            return fail("the holder of the name cannot be asked who it is: " + std::string(std::strerror(cerr)));
        }
        ucred cred{};
        socklen_t credLen = sizeof cred;
        const bool known = ::getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) == 0;
        ::close(probe);
        if (known && cred.uid == ::getuid())
            return HeldElsewhere;
        return fail(known ? "another user (uid " + std::to_string(cred.uid) + ") holds the name"
                          : "the holder of the name cannot be identified");
    }
    return fail("the holder of the name does not answer");
}

void UserInstanceLock::release()
{
    releaseName();
    m_fileLock.unlock();
    m_fallbackLock.unlock();
}

void UserInstanceLock::releaseName()
{
    if (m_fd < 0)
        return;
    const char byte = 1;
    while (::write(m_stop[1], &byte, 1) < 0 && errno == EINTR) {
    }
    if (m_answerer.joinable())
        m_answerer.join();
    ::close(m_stop[0]);
    ::close(m_stop[1]);
    m_stop[0] = m_stop[1] = -1;
    ::close(m_fd);
    m_fd = -1;
}

} // namespace platform
