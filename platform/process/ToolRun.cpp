#include "platform/process/ToolRun.h"
#include "platform/process/Spawn.h"
#include "platform/readfile/ReadFile.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

QMutex g_runningLock;
QString g_runningOutput;

struct RunningMark {
    explicit RunningMark(const QString &path)
    {
        QMutexLocker l(&g_runningLock);
        g_runningOutput = path;
    }
    ~RunningMark()
    {
        QMutexLocker l(&g_runningLock);
        g_runningOutput.clear();
    }
};

} // namespace

QString runningToolOutput()
{
    QMutexLocker l(&g_runningLock);
    return g_runningOutput;
}

ToolRunOutcome runToolWithOutput(const QString &program, const QStringList &arguments, const QString &workDir,
                                 const QString &outputStem, int64_t silenceMs, int64_t runMs,
                                 const std::function<void(const QByteArray &)> &onOutput)
{
    ToolRunOutcome result;
    if (!QFileInfo(workDir).isDir()) {
        result.startError = QStringLiteral("Failed to create process.");
        return result;
    }
    // The output file: private, appended to by the tool and what it starts.
    const QString outputFolder = QFileInfo(outputStem).path();
    QDir().mkpath(outputFolder);
    QByteArray name = QFile::encodeName(outputStem + QStringLiteral("-XXXXXX.log"));
    const int outFd = ::mkostemps(name.data(), 4, O_APPEND | O_CLOEXEC);
    if (outFd < 0) {
        qWarning() << "The tool's output file cannot be made in" << outputFolder << ":" << strerror(errno);
        result.startError = QStringLiteral("Failed to create pipe.");
        return result;
    }
    const QString outputPath = QFile::decodeName(name);
    // Held by the tool through its streams for as long as it (or what it
    // started) lives: a later start tells a run still going from one that ended.
    ::flock(outFd, LOCK_EX | LOCK_NB);

    SpawnRequest spawn;
    spawn.argv.push_back(QFile::encodeName(program).toStdString());
    for (const QString &a : arguments)
        spawn.argv.push_back(a.toLocal8Bit().toStdString());
    spawn.workingDirectory = QFile::encodeName(workDir).toStdString();
    spawn.kind = ChildKind::Own;
    spawn.output = outFd;
    spawn.error = outFd;
    const Spawned child = spawnChild(spawn);
    if (!child.started()) {
        ::close(outFd);
        ::unlink(name.constData());
        qWarning() << "The tool could not be started:" << program << strerror(child.error);
        result.startError = QStringLiteral("Failed to create process.");
        return result;
    }
    result.started = true;
    RunningMark mark(outputPath);
    const pid_t group = child.pid;

    // Woken when the file grows or the tool ends; the short step only
    // serves the limits (and a file system that sends no change events).
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0)
        ::inotify_add_watch(watch, name.constData(), IN_MODIFY);
    int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));

    QElapsedTimer quiet;
    quiet.start();
    QElapsedTimer running;
    running.start();
    QElapsedTimer groupLooked;
    off_t offset = 0;
    off_t released = 0;
    bool leaderEnded = false;
    int status = -1;
    char buffer[4096];
    const auto readNew = [&] {
        for (;;) {
            const ssize_t n = ::pread(outFd, buffer, sizeof buffer, offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            offset += n;
            // What was read gives its disk space back (the file keeps its
            // length, as the tool appends): a tool that writes without end
            // fills the disk no faster than we read. The last part stays for
            // the report of a run that outlives us.
            const off_t keep = off_t(64) * 1024;
            if (offset - keep - released >= off_t(1024) * 1024) {
                const off_t upTo = (offset - keep) / 4096 * 4096;
                if (::fallocate(outFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, released, upTo - released) == 0)
                    released = upTo;
                else
                    released = offset;  // the file system cannot: not tried again for this part
            }
            quiet.restart();
            onOutput(QByteArray(buffer, int(n)));
        }
    };
    for (;;) {
        readNew();
        if (!leaderEnded && waitChild(child.pid, 0, &status)) {
            leaderEnded = true;
            if (pidFd >= 0) {
                ::close(pidFd);
                pidFd = -1;
            }
        }
        // Done when nothing of its group runs any more and all it wrote is
        // read. The group is looked for at most every 100 ms: a process it
        // left behind may write fast, and each look reads the process table.
        if (leaderEnded && (!groupLooked.isValid() || groupLooked.elapsed() >= 100)) {
            groupLooked.start();
            if (!groupAlive(group)) {
                readNew();
                break;
            }
        }
        const bool overran = running.elapsed() > runMs;
        if (quiet.elapsed() > silenceMs || overran) {
            if (overran)
                qWarning() << "The tool ran longer than" << runMs / 1000 << "s; ending it:" << program;
            else
                qWarning() << "The tool wrote nothing for" << silenceMs / 1000 << "s; ending it:" << program;
            result.silent = !overran;
            result.overran = overran;
            ::kill(-group, SIGKILL);
            if (!leaderEnded)
                killChild(child.pid, ChildKind::Own);
            break;
        }
        pollfd fds[2];
        nfds_t n = 0;
        if (watch >= 0)
            fds[n++] = {watch, POLLIN, 0};
        if (pidFd >= 0)
            fds[n++] = {pidFd, POLLIN, 0};
        if (::poll(fds, n, 100) > 0 && watch >= 0 && fds[0].revents) {
            char events[4096];
            while (::read(watch, events, sizeof events) > 0) {
            }
        }
    }
    if (watch >= 0)
        ::close(watch);
    if (pidFd >= 0)
        ::close(pidFd);
    ::close(outFd);
    // Seen to its end here: nothing is left to tell a later start.
    ::unlink(name.constData());
    result.exitCode = leaderEnded ? status : -1;
    return result;
}

namespace {

// Free when nobody holds the file's lock; a file that is gone has no run left.
bool runEnded(const QByteArray &path)
{
    readfile::Outcome outcome;
    std::string reason;
    const int fd = readfile::openRegular(path.toStdString(), outcome, reason, nullptr, false);
    if (fd < 0)
        return outcome == readfile::Outcome::Missing;
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

} // namespace

ToolRunEndWatch::ToolRunEndWatch(const QString &outputPath, std::function<void()> onEnded)
    : m_path(outputPath), m_onEnded(std::move(onEnded))
{
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd >= 0)
        m_thread = std::thread([this] { watch(); });
    else
        qWarning() << "The end of a firmware tool run cannot be waited for:" << strerror(errno);
}

ToolRunEndWatch::~ToolRunEndWatch()
{
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        ssize_t ignored = ::write(m_stopFd, &one, sizeof one);
        (void)ignored;
        m_thread.join();
    }
    if (m_stopFd >= 0)
        ::close(m_stopFd);
}

void ToolRunEndWatch::watch()
{
    const QByteArray path = QFile::encodeName(m_path);
    // Watched before the first look: an end between the two is not missed.
    const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (in >= 0 && ::inotify_add_watch(in, path.constData(), IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
        ::close(in);
        m_onEnded();  // gone already
        return;
    }
    for (;;) {
        if (runEnded(path)) {
            m_onEnded();
            break;
        }
        pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {in, POLLIN, 0}};
        // Without inotify it looks once a second.
        const int rc = ::poll(fds, in >= 0 ? 2 : 1, in >= 0 ? -1 : 1000);
        if (rc < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
            break;
        if (in >= 0 && fds[1].revents) {
            char events[4096];
            while (::read(in, events, sizeof events) > 0) {
            }
            // The last close is seen a moment before its lock is let go:
            // looked at again for a bounded while.
            for (int i = 0; i < 20 && !runEnded(path); ++i)
                ::usleep(5000);
        }
    }
    if (in >= 0)
        ::close(in);
}

} // namespace platform
