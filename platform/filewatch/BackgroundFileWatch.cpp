#include "platform/filewatch/BackgroundFileWatch.h"
#include "platform/plaintext/PlainText.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

namespace platform {

namespace {
// How often the thread asks whether another folder took the watched one's
// path: no event says so. Only that rare case waits this long, and a hidden
// program is woken for it no more than this.
constexpr int kFolderRecheckMs = 10000;
} // namespace

BackgroundFileWatch::BackgroundFileWatch(const std::string &filePath, std::function<void()> onPending)
    : m_watch(filePath), m_onPending(std::move(onPending))
{
    m_watch.changedSinceLastLook();  // its own first answer; ours is m_changed
    const auto fallBack = [&filePath](const char *why) {
        std::fprintf(stderr, "Cannot watch %s in the background (%s): every look reads the watch\n", plaintext::escaped(filePath).c_str(),
                     why);
    };
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
        fallBack(std::strerror(errno));
        return;
    }
    m_running.store(true, std::memory_order_release);
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error &e) {
        m_running.store(false, std::memory_order_release);
        fallBack(e.what());
    }
}

BackgroundFileWatch::~BackgroundFileWatch()
{
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_stop = true;
    }
    if (m_thread.joinable()) {
        wakeThread();
        m_thread.join();
    }
    if (m_wake >= 0)
        ::close(m_wake);
}

void BackgroundFileWatch::wakeThread()
{
    const uint64_t one = 1;
    while (::write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void BackgroundFileWatch::tellPending()
{
    if (m_onPending)
        m_onPending();
}

bool BackgroundFileWatch::changedSinceLastLook()
{
    if (!m_pending.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> l(m_lock);
    if (!m_running.load(std::memory_order_acquire) || !m_watch.watching()) {
        // No thread to take the events, or no folder to watch: look now.
        const bool wasWatching = m_watch.watching();
        bool changed = m_watch.changedSinceLastLook() || m_changed;
        if (!m_running.load(std::memory_order_acquire) && m_watch.folderReplaced())
            changed = true;  // no thread to ask it for us
        m_changed = false;
        if (m_running.load(std::memory_order_acquire)) {
            if (m_watch.watching() != wasWatching)
                wakeThread();  // it waits on the new descriptor from now on
            m_pending.store(!m_watch.watching(), std::memory_order_release);
        }
        return changed;
    }
    const bool changed = m_changed;
    m_changed = false;
    m_pending.store(false, std::memory_order_release);
    return changed;
}

void BackgroundFileWatch::run()
{
    pthread_setname_np(pthread_self(), "filewatch");
    using Clock = std::chrono::steady_clock;
    Clock::time_point recheckAt = Clock::now() + std::chrono::milliseconds(kFolderRecheckMs);
    for (;;) {
        int fd;
        {
            std::lock_guard<std::mutex> l(m_lock);
            if (m_stop)
                return;
            fd = m_watch.pollFd();
        }
        // The descriptor is closed and replaced only by a look of this
        // thread's own, or by the poller while it is -1 here.
        struct pollfd fds[2] = {{m_wake, POLLIN, 0}, {fd, POLLIN, 0}};
        int timeoutMs = -1;
        if (fd >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(recheckAt - Clock::now()).count();
            timeoutMs = int(std::max<long long>(0, std::min<long long>(left, kFolderRecheckMs)));
        }
        const int n = ::poll(fds, fd >= 0 ? 2 : 1, timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        if (fd >= 0 && n >= 0 && Clock::now() >= recheckAt) {
            // Due even while events keep coming. The path is looked up without
            // the lock (only this thread changes a watch that is watching): a
            // slow file system holds this thread, not a look or the end.
            recheckAt = Clock::now() + std::chrono::milliseconds(kFolderRecheckMs);
            if (m_watch.pathNamesAnotherFolder()) {
                {
                    std::lock_guard<std::mutex> l(m_lock);
                    m_watch.setUpAgain();
                    m_changed = true;
                    m_pending.store(true, std::memory_order_release);
                }
                tellPending();
                continue;  // the old descriptor is gone; its events with it
            }
        }
        if (n == 0)
            continue;
        if (n < 0 || (fds[0].revents & (POLLERR | POLLNVAL)) || (fd >= 0 && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)))) {
            std::fprintf(stderr, "Watching %s in the background failed (%s): every look reads the watch\n",
                         plaintext::escaped(m_watch.path()).c_str(), n < 0 ? std::strerror(errno) : "the descriptor failed");
            {
                std::lock_guard<std::mutex> l(m_lock);
                m_running.store(false, std::memory_order_release);
                m_pending.store(true, std::memory_order_release);
            }
            tellPending();  // from now on every look reads
            return;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            while (::read(m_wake, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        if (fd >= 0 && (fds[1].revents & POLLIN)) {
            bool pending = false;
            {
                std::lock_guard<std::mutex> l(m_lock);
                if (m_watch.changedSinceLastLook()) {
                    m_changed = true;
                    pending = true;
                }
                if (!m_watch.watching())
                    pending = true;  // folder gone: the poller looks
                if (pending)
                    m_pending.store(true, std::memory_order_release);
            }
            if (pending)
                tellPending();
        }
    }
}

} // namespace platform
