#pragma once
// Runs work that may open a named pipe nobody writes to. Work that waits on
// the pipe is released once the bound has passed (a writer opens and closes
// it, so the reader sees the end), so a fault fails the test instead of
// hanging it. True when work returned by itself.
#include <QFile>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "TestSupport.h"

namespace testsupport {

inline bool returnsWithoutAWriter(const QString &pipe, const std::function<void()> &work, int boundMs = 20000)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    const bool returned = waitUntil([&] { return done.load(); }, boundMs);
    while (!done) {
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker.join();
    return returned;
}

} // namespace testsupport
