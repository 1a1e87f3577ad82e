/*
 * Runs outside programs through spawnChild, as an argument vector and never a shell line. A waited
 * run captures each stream through its own pipe and polls until the child ends, the limit passes
 * or the cancel flag turns true, and then ends the child with killChild. A detached start only
 * reports whether the program started. The recording fake logs every call under a mutex and
 * answers from a responder or fixed results. A swappable process-wide object holds the runner in
 * use.
 */
#include "platform/Swappable.h"
#include "platform/process/ProcessRunner.h"
#include "platform/process/Spawn.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// The program is encoded as a file name and the arguments in the local 8-bit encoding, the forms
// execve expects.
std::vector<std::string> argumentVector(const QString &program, const QStringList &arguments)
{
    std::vector<std::string> argv;
    argv.push_back(QFile::encodeName(program).toStdString());
    for (const QString &a : arguments)
        argv.push_back(a.toLocal8Bit().toStdString());
    return argv;
}

QString startErrorText(int error)
{
    // ETIMEDOUT comes from spawnChild when the start wait ran out; the limit is shown in whole
    // seconds.
    if (error == ETIMEDOUT)
        return QStringLiteral("the program did not start within %1 s (it was stopped or stuck) and was ended")
            .arg(kStartWaitMs / 1000);
    return QStringLiteral("the program could not be started: ") + QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

ProcessResult SystemProcessRunner::run(const ProcessRequest &request)
{
    ProcessResult result;
    // An empty program is refused as a missing file, and no fork is made.
    if (request.program.isEmpty()) {
        result.errorNumber = ENOENT;
        result.errorText = startErrorText(ENOENT);
        return result;
    }
    SpawnRequest spawn;
    spawn.argv = argumentVector(request.program, request.arguments);
    spawn.workingDirectory = QFile::encodeName(request.workingDirectory).toStdString();
    spawn.kind = request.outlivesUs ? ChildKind::Own : ChildKind::Helper;
    // Its outcome is its own exit: what it started last (the program it
    // installed) is not waited for; at the limit all of it is ended.
    spawn.endsWithProgram = request.outlivesUs;
    // A child that writes without end (a program the user assigned, left
    // running for hours) must not fill our memory: each stream is taken as
    // it arrives and kept up to its bound, the rest is dropped.
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    // With outlivesUs no pipes are made and the child keeps our streams. O_CLOEXEC keeps the pipes
    // out of other children; the spawner puts the write ends on the child's standard streams
    // itself.
    if (!request.outlivesUs) {
        if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
            result.errorNumber = errno;
            result.errorText = startErrorText(errno);
            // If the second pipe fails, the first one's ends are closed too; the -1 entries are
            // skipped.
            for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
                if (fd >= 0)
                    ::close(fd);
            return result;
        }
        spawn.output = outPipe[1];
        spawn.error = errPipe[1];
    }
    const Spawned child = spawnChild(spawn);
    // Our write ends are closed at once, or a read would never see end-of-file after the child
    // closes its own.
    if (!request.outlivesUs) {
        ::close(outPipe[1]);
        ::close(errPipe[1]);
    }
    int readFds[2] = {outPipe[0], errPipe[0]};
    const auto closeReaders = [&] {
        for (int &fd : readFds)
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
    };
    // After a failed start only the read ends are left open, so they are closed before the error
    // is returned.
    if (!child.started()) {
        closeReaders();
        result.errorNumber = child.error;
        result.errorText = startErrorText(child.error);
        return result;
    }
    result.started = true;
    if (request.onStarted)
        request.onStarted();

    QByteArray *into[2] = {&result.standardOutput, &result.standardError};
    // One read of a stream. Bytes past kMaxCapturedBytes are read and dropped, so a full pipe
    // never stops the child. For example, with 1048000 bytes kept and 65536 read, room is 576 and
    // only 576 are appended. On end-of-file or a real error the descriptor is closed and the
    // stream is no longer polled.
    const auto take = [&](int i) {
        char buffer[65536];
        const ssize_t n = ::read(readFds[i], buffer, sizeof buffer);
        if (n > 0) {
            const int room = kMaxCapturedBytes - into[i]->size();
            if (room > 0)
                into[i]->append(buffer, qMin<qint64>(room, n));
            return true;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return true;
        ::close(readFds[i]);
        readFds[i] = -1;
        return false;
    };
    const int limitMs = request.timeoutMs >= 0 ? request.timeoutMs : kRunLimitMs;
    // Without a pidfd (-1) the child's end is only seen at the short poll step.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
    QElapsedTimer waited;
    waited.start();
    bool ended = false;
    int status = -1;
    for (;;) {
        // A wait of 0 ms only looks. A status of -1 means the child did not exit normally.
        if (waitChild(child.pid, 0, &status)) {
            ended = true;
            break;
        }
        if (waited.elapsed() >= limitMs
            || (request.cancel && request.cancel->load()))
            break;
        // Woken by output, by the child's end, or after a short step so that
        // a cancel is seen soon.
        pollfd fds[3];
        int n = 0;
        int which[2] = {-1, -1};
        for (int i = 0; i < 2; ++i)
            if (readFds[i] >= 0) {
                which[n] = i;
                fds[n++] = {readFds[i], POLLIN, 0};
            }
        const int streams = n;
        if (pidFd >= 0)
            fds[n++] = {pidFd, POLLIN, 0};
        // The step is 1000 ms when the pidfd wakes the loop and no cancel flag has to be watched,
        // else 100 ms. It is clamped to the time left: with a limit of 5000 and 4950 ms gone, the
        // step is 50.
        qint64 step = pidFd >= 0 && !request.cancel ? 1000 : 100;
        step = qMin<qint64>(step, qMax<qint64>(0, limitMs - waited.elapsed()));
        // Only the stream entries are read. A ready pidfd just ends the poll, so the next
        // waitChild reaps the child.
        if (::poll(fds, nfds_t(n), int(step)) > 0) {
            for (int k = 0; k < streams; ++k)
                if (fds[k].revents)
                    take(which[k]);
        }
    }
    if (pidFd >= 0)
        ::close(pidFd);
    // A cancel is reported the same as a time-out: killed, not finished, "timed out".
    if (!ended) {
        killChild(child.pid, spawn.kind);
        result.finished = false;
        result.errorText = QStringLiteral("timed out");
    } else {
        // A child ended by a signal comes back as status -1 and counts as crashed, with exitCode
        // -1.
        result.finished = status >= 0;
        result.crashed = status < 0;
        result.exitCode = status >= 0 ? status : -1;
    }
    // What is already in the pipes; a process the child left behind that
    // still holds them is not waited for.
    for (int i = 0; i < 2; ++i) {
        if (readFds[i] < 0)
            continue;
        ::fcntl(readFds[i], F_SETFL, O_NONBLOCK);
        while (readFds[i] >= 0) {
            char buffer[65536];
            const ssize_t got = ::read(readFds[i], buffer, sizeof buffer);
            // Only EINTR retries; end-of-file, EAGAIN and errors end this stream's drain.
            if (got <= 0 && !(got < 0 && errno == EINTR))
                break;
            if (got > 0) {
                const int room = kMaxCapturedBytes - into[i]->size();
                if (room > 0)
                    into[i]->append(buffer, qMin<qint64>(room, got));
            }
        }
    }
    closeReaders();
    return result;
}

bool SystemProcessRunner::startDetached(const QString &program, const QStringList &arguments,
                                        const QString &workingDirectory)
{
    if (program.isEmpty())
        return false;
    SpawnRequest spawn;
    spawn.argv = argumentVector(program, arguments);
    spawn.workingDirectory = QFile::encodeName(workingDirectory).toStdString();
    // Detached: the program runs in a grandchild, and no pid comes back to wait on.
    spawn.kind = ChildKind::Detached;
    const Spawned child = spawnChild(spawn);
    if (!child.started())
        qWarning().noquote() << "Could not start" << program << ":" << std::strerror(child.error);
    return child.started();
}

ProcessResult RecordingProcessRunner::run(const ProcessRequest &request)
{
    {
        QMutexLocker l(&m_lock);
        m_calls.append({request, false});
    }
    // The responder runs outside the lock, so it may call calls() without deadlocking on the
    // mutex.
    const ProcessResult result = responder ? responder(request) : fixedResult;
    // onStarted is called only for a started result, as the real runner does.
    if (result.started && request.onStarted)
        request.onStarted();
    return result;
}

bool RecordingProcessRunner::startDetached(const QString &program, const QStringList &arguments,
                                           const QString &workingDirectory)
{
    ProcessRequest r;
    r.program = program;
    r.arguments = arguments;
    r.workingDirectory = workingDirectory;
    QMutexLocker l(&m_lock);
    m_calls.append({r, true});
    return detachedResult;
}

QList<RecordingProcessRunner::Call> RecordingProcessRunner::calls() const
{
    QMutexLocker l(&m_lock);
    // A list of its own: a shared one would be freed or grown on two threads.
    return QList<Call>(m_calls.begin(), m_calls.end());
}

void RecordingProcessRunner::clear()
{
    QMutexLocker l(&m_lock);
    m_calls.clear();
}

namespace {
Swappable<ProcessRunner, SystemProcessRunner> g_runner;
}

ProcessRunner &processRunner()
{
    return g_runner.get();
}

void setProcessRunner(ProcessRunner *installed)
{
    g_runner.set(installed);
}

} // namespace platform
