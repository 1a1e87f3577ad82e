#include "platform/process/ToolRun.h"
#include "platform/process/FlashClaim.h"
#include "platform/process/Spawn.h"
#include "platform/readfile/ReadFile.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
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
                                 const std::function<void(const QByteArray &)> &onOutput, const FlashClaim *claim)
{
    ToolRunOutcome result;
    if (!QFileInfo(workDir).isDir()) {
        result.startError = QStringLiteral("Failed to create process.");
        return result;
    }
    // The output's copy: private, appended to by the tool's host. The tool
    // itself writes into a pipe the host drains, so a full disk never
    // refuses it a write; the file is for a run that outlives us.
    const QString outputFolder = QFileInfo(outputStem).path();
    QDir().mkpath(outputFolder);
    QByteArray name = QFile::encodeName(outputStem + QStringLiteral("-XXXXXX.log"));
    int outFd = ::mkostemps(name.data(), 4, O_APPEND | O_CLOEXEC);
    if (outFd < 0) {
        // A full or read-only data folder costs the copy, not the run.
        qWarning() << "The tool's output file cannot be made in" << outputFolder << ":" << strerror(errno)
                   << "; the tool runs without a copy of its output";
        name.clear();
    }
    const QString outputPath = QFile::decodeName(name);
    // Held by the host for as long as the tool (or what it started) lives:
    // a later start tells a run still going from one that ended.
    if (outFd >= 0)
        ::flock(outFd, LOCK_EX | LOCK_NB);
    // The tool writes into `toolOut`, drained by its host into the copy and
    // handed on to us through `forward`. We keep toolOut's read end too: the
    // tool's output is read here should its host be ended on its own.
    int forward[2] = {-1, -1};
    int toolOut[2] = {-1, -1};
    if (::pipe2(forward, O_CLOEXEC) != 0 || ::pipe2(toolOut, O_CLOEXEC) != 0) {
        qWarning() << "The tool's output pipe cannot be made:" << strerror(errno);
        for (int fd : {forward[0], forward[1], toolOut[0], toolOut[1]})
            if (fd >= 0)
                ::close(fd);
        if (outFd >= 0)
            ::close(outFd);
        if (!name.isEmpty())
            ::unlink(name.constData());
        result.startError = QStringLiteral("Failed to create pipe.");
        return result;
    }
    // Room for a flash's whole output should nobody read it for a while.
    ::fcntl(toolOut[0], F_SETPIPE_SZ, 1 << 20);

    SpawnRequest spawn;
    spawn.argv.push_back(QFile::encodeName(program).toStdString());
    for (const QString &a : arguments)
        spawn.argv.push_back(a.toLocal8Bit().toStdString());
    spawn.workingDirectory = QFile::encodeName(workDir).toStdString();
    spawn.kind = ChildKind::Own;
    spawn.outputCopy = outFd >= 0 ? outFd : SpawnRequest::kNull;
    spawn.forward = forward[1];
    spawn.output = toolOut[1];
    spawn.error = toolOut[1];
    spawn.outputPipe = toolOut[0];
    // The run is found by what runs, whatever the tool does with its streams.
    if (!outputPath.isEmpty())
        spawn.environment.push_back(toolRunMark(outputPath));
    if (claim) {
        spawn.environment.push_back(claim->environmentEntry());
        spawn.hold.push_back(claim->lockDescriptor());
        spawn.answer.push_back(claim->lockDescriptor());
    }
    // What marks this run's processes: its output's, else the device's.
    const std::string runMark = !outputPath.isEmpty() ? toolRunMark(outputPath)
                                : claim                ? claim->environmentEntry()
                                                       : std::string();
    // What of the run still runs besides us: processes with its mark, or
    // holding the claim's name (a wrapper that reset the environment).
    const int claimFd = claim ? claim->lockDescriptor() : -1;
    const auto lookOnce = [&] {
        return (!runMark.empty() && userProcessWithEnvironment(runMark)) || userProcessesHoldingSocket(claimFd) > 0;
    };
    // A look at the running processes sees those that were there when it
    // began: a process started during it by one that then ended is missed.
    // Nothing is left only when a second look, a moment later, agrees.
    const auto runGoesOn = [&] {
        if (lookOnce())
            return true;
        ::poll(nullptr, 0, 100);
        return lookOnce();
    };
    const Spawned child = spawnChild(spawn);
    ::close(forward[1]);
    ::close(toolOut[1]);
    if (!child.started()) {
        ::close(toolOut[0]);
        ::close(forward[0]);
        if (outFd >= 0)
            ::close(outFd);
        if (!name.isEmpty())
            ::unlink(name.constData());
        qWarning() << "The tool could not be started:" << program << strerror(child.error);
        result.startError = QStringLiteral("Failed to create process.");
        return result;
    }
    result.started = true;
    RunningMark mark(outputPath);

    // Woken by output or by the host's end (the pipe's end); the step
    // serves the limits.
    QElapsedTimer quiet;
    quiet.start();
    QElapsedTimer running;
    running.start();
    qint64 received = 0;
    bool storeFailureTold = false;
    int status = -1;
    bool ended = false;
    char buffer[4096];
    // Whether the run passed its silence or run limit; says which, once.
    const auto limitReached = [&] {
        const bool overran = running.elapsed() > runMs;
        if (quiet.elapsed() <= silenceMs && !overran)
            return false;
        if (overran)
            qWarning() << "The tool ran longer than" << runMs / 1000 << "s; ending it:" << program;
        else
            qWarning() << "The tool wrote nothing for" << silenceMs / 1000 << "s; ending it:" << program;
        result.silent = !overran;
        result.overran = overran;
        return true;
    };
    for (;;) {
        pollfd pf{forward[0], POLLIN, 0};
        const qint64 left = qMax<qint64>(0, qMin<qint64>(silenceMs - quiet.elapsed(), runMs - running.elapsed()));
        const int ready = ::poll(&pf, 1, int(qMin<qint64>(left + 1, 1000)));
        if (ready > 0) {
            const ssize_t n = ::read(forward[0], buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                // The host has ended (the tool and all it started are gone),
                // or let us go as a reader that stalled: its end, and the
                // tool's exit, are still waited for within the run's limit.
                const qint64 runLeft = qMax<qint64>(0, runMs - running.elapsed());
                ended = waitChild(child.pid, int(qMin<qint64>(runLeft, INT_MAX)), &status);
                if (!ended) {
                    qWarning() << "The tool ran longer than" << runMs / 1000 << "s; ending it:" << program;
                    result.overran = true;
                    killChild(child.pid, ChildKind::Own);
                } else if (lookOnce() || (status < 0 && runGoesOn())) {
                    // The host was ended on its own while the tool runs on:
                    // the run goes on here until all of it has ended.
                    qWarning() << "The tool's host was ended on its own; the tool runs on and its output is read here:"
                               << program;
                    result.hostLost = true;
                    ended = false;
                }
                break;
            }
            received += n;
            quiet.restart();
            // The host stores before it forwards: a copy shorter than what
            // arrived lost a part (a full disk). Told once; the run goes on.
            struct stat st {};
            if (!storeFailureTold && !outputPath.isEmpty() && ::fstat(outFd, &st) == 0 && st.st_size < received) {
                storeFailureTold = true;
                qWarning().noquote() << "The tool's output could not all be stored in" << outputPath
                                     << "(is the disk full?); the tool runs on and its output is still read here";
            }
            onOutput(QByteArray(buffer, int(n)));
            continue;
        }
        if (ready < 0 && errno == EINTR)
            continue;
        if (limitReached()) {
            // Ends the tool and everything it started, in any group.
            killChild(child.pid, ChildKind::Own);
            break;
        }
    }
    ::close(forward[0]);
    if (result.hostLost) {
        // The host's part, done here: the tool's output into the copy and to
        // the caller, its limits, and its end (no process with its mark).
        QElapsedTimer looked;
        looked.start();
        bool drained = false;
        for (;;) {
            const qint64 left = qMax<qint64>(0, qMin<qint64>(silenceMs - quiet.elapsed(), runMs - running.elapsed()));
            const int step = int(qMin<qint64>(left + 1, 250));
            ssize_t n = -1;
            if (!drained) {
                pollfd pf{toolOut[0], POLLIN, 0};
                if (::poll(&pf, 1, step) > 0) {
                    n = ::read(toolOut[0], buffer, sizeof buffer);
                    if (n == 0)
                        drained = true;  // no writer left; its processes may still run
                }
            } else {
                ::poll(nullptr, 0, step);
            }
            if (n > 0) {
                quiet.restart();
                if (outFd >= 0) {
                    const ssize_t stored = ::write(outFd, buffer, size_t(n));
                    if (stored != n && !storeFailureTold) {
                        storeFailureTold = true;
                        qWarning().noquote() << "The tool's output could not all be stored in" << outputPath
                                             << "(is the disk full?); the tool runs on and its output is still read here";
                    }
                }
                onOutput(QByteArray(buffer, int(n)));
                continue;
            }
            // Ended once nothing writes its output any more (a process that
            // lost the mark, as under sudo, still holds it) and no process
            // with its mark is left.
            if (drained && looked.elapsed() >= 250) {
                looked.restart();
                if (!runGoesOn()) {
                    // All of it ended: what it left in the pipe, then done.
                    ::fcntl(toolOut[0], F_SETFL, ::fcntl(toolOut[0], F_GETFL) | O_NONBLOCK);
                    while ((n = ::read(toolOut[0], buffer, sizeof buffer)) > 0) {
                        if (outFd >= 0 && ::write(outFd, buffer, size_t(n)) < 0) {
                        }
                        onOutput(QByteArray(buffer, int(n)));
                    }
                    break;
                }
            }
            if (limitReached()) {
                // Everything with the run's mark, until none is left (bounded).
                QElapsedTimer ending;
                ending.start();
                while (signalUserProcessesWithEnvironment(runMark, SIGKILL) + userProcessesHoldingSocket(claimFd, SIGKILL) > 0
                       && ending.elapsed() < kReapWaitMs)
                    ::poll(nullptr, 0, 20);
                break;
            }
        }
    }
    ::close(toolOut[0]);
    if (outFd >= 0)
        ::close(outFd);
    // Seen to its end here: nothing is left to tell a later start.
    if (!name.isEmpty())
        ::unlink(name.constData());
    result.exitCode = ended && !result.silent && !result.overran && !result.hostLost ? status : -1;
    return result;
}

std::string toolRunMark(const QString &outputPath)
{
    return "FIRMWARE_TOOL_OUTPUT=" + QFile::encodeName(outputPath).toStdString();
}

namespace {

// Free when nobody holds the file's lock and no process has the run's mark;
// a file that is gone has no run left. markOnly: only the mark holds it.
bool runEnded(const QByteArray &path, bool *markOnly = nullptr)
{
    if (markOnly)
        *markOnly = false;
    readfile::Outcome outcome;
    std::string reason;
    const int fd = readfile::openRegular(path.toStdString(), outcome, reason, nullptr, false);
    if (fd < 0)
        return outcome == readfile::Outcome::Missing;
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    if (!free)
        return false;
    // A tool whose host was ended on its own runs on without the lock.
    if (!userProcessWithEnvironment(toolRunMark(QFile::decodeName(path))))
        return true;
    if (markOnly)
        *markOnly = true;
    return false;
}

} // namespace

ToolRunEndWatch::ToolRunEndWatch(const QString &outputPath, std::function<void()> onEnded)
    : m_path(outputPath), m_onEnded(std::move(onEnded))
{
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0) {
        qWarning() << "The end of a firmware tool run cannot be waited for:" << strerror(errno);
        return;
    }
    try {
        m_thread = std::thread([this] { watch(); });
    } catch (const std::system_error &e) {
        // The run's end is then told with the next listing, not at once.
        qWarning() << "The end of a firmware tool run cannot be waited for: no thread could wait for it ("
                   << e.what() << ")";
    }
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
        bool markOnly = false;
        if (runEnded(path, &markOnly)) {
            m_onEnded();
            break;
        }
        pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {in, POLLIN, 0}};
        // Without inotify, or while only the mark tells the run (no close of
        // the file will come), it looks once a second.
        const int rc = ::poll(fds, in >= 0 ? 2 : 1, in >= 0 && !markOnly ? -1 : 1000);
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
