#include "platform/Swappable.h"
#include "platform/process/ProcessRunner.h"

#include <QElapsedTimer>
#include <QProcess>

#include <sys/resource.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {
// The child gets its standard streams and nothing else of ours: a descriptor
// that a library opened without close-on-exec (a device, a socket) would
// otherwise pass to whatever program is run.
class ChildProcess : public QProcess {
public:
    // The program runs in a grandchild of its own session that init takes
    // over; the child in between ends at once (0, or 127 when it could not fork).
    bool detach = false;

protected:
    // Runs in the child between fork and exec: plain system calls only.
    void setupChildProcess() override
    {
        // We ignore the file-size signal (keepRunningPastFileSizeLimit);
        // the program gets the disposition any shell would give it.
        ::signal(SIGXFSZ, SIG_DFL);
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            rlimit limit;
            rlim_t last = 1024;
            if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
                last = limit.rlim_cur < 65536 ? limit.rlim_cur : 65536;
            for (int fd = 3; fd < static_cast<int>(last); ++fd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        if (detach) {
            const pid_t pid = ::fork();
            if (pid != 0)
                ::_exit(pid > 0 ? 0 : 127);
            ::setsid();
        }
    }
};
} // namespace

ProcessResult QProcessRunner::run(const ProcessRequest &request)
{
    ProcessResult result;
    ChildProcess p;
    // A child that writes without end (a program the user assigned, left
    // running for hours) must not fill our memory: each stream is taken as
    // it arrives and kept up to its bound, the rest is dropped.
    const auto keep = [](QByteArray &into, const QByteArray &chunk) {
        const int room = kMaxCapturedBytes - into.size();
        if (room > 0)
            into.append(chunk.constData(), qMin(room, chunk.size()));
    };
    QObject::connect(&p, &QProcess::readyReadStandardOutput,
                     [&] { keep(result.standardOutput, p.readAllStandardOutput()); });
    QObject::connect(&p, &QProcess::readyReadStandardError,
                     [&] { keep(result.standardError, p.readAllStandardError()); });
    if (!request.workingDirectory.isEmpty())
        p.setWorkingDirectory(request.workingDirectory);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setInputChannelMode(QProcess::ManagedInputChannel);
    p.start(request.program, request.arguments, QIODevice::ReadWrite);
    if (!p.waitForStarted(-1)) {
        result.errorText = p.errorString();
        result.errorNumber = static_cast<int>(p.error()) + 1;
        return result;
    }
    p.closeWriteChannel();
    result.started = true;
    bool ended;
    if (!request.cancel) {
        ended = p.waitForFinished(request.timeoutMs);
    } else {
        // Waited for in short steps so that a cancel is seen soon.
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            int step = 100;
            if (request.timeoutMs >= 0)
                step = int(qMin<qint64>(step, qMax<qint64>(0, request.timeoutMs - waited.elapsed())));
            ended = p.waitForFinished(step) || p.state() == QProcess::NotRunning;
            if (ended || request.cancel->load() || (request.timeoutMs >= 0 && waited.elapsed() >= request.timeoutMs))
                break;
        }
    }
    if (!ended) {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(-1);
        }
        result.finished = false;
        result.errorText = QStringLiteral("timed out");
    } else {
        result.finished = p.exitStatus() == QProcess::NormalExit;
    }
    result.crashed = p.exitStatus() == QProcess::CrashExit;
    result.exitCode = result.finished ? p.exitCode() : -1;
    keep(result.standardOutput, p.readAllStandardOutput());
    keep(result.standardError, p.readAllStandardError());
    return result;
}

bool QProcessRunner::startDetached(const QString &program, const QStringList &arguments,
                                   const QString &workingDirectory)
{
    // QProcess::startDetached() would pass on every descriptor of ours, so
    // the detaching is done in the child (see ChildProcess). The started
    // notice still comes from the program's own exec.
    ChildProcess p;
    p.detach = true;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.setInputChannelMode(QProcess::ForwardedInputChannel);
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    p.start(program, arguments);
    if (!p.waitForStarted(-1))
        return false;
    p.waitForFinished(-1);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

ProcessResult RecordingProcessRunner::run(const ProcessRequest &request)
{
    {
        QMutexLocker l(&m_lock);
        m_calls.append({request, false});
    }
    return responder ? responder(request) : fixedResult;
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
    return m_calls;
}

void RecordingProcessRunner::clear()
{
    QMutexLocker l(&m_lock);
    m_calls.clear();
}

namespace {
Swappable<ProcessRunner, QProcessRunner> g_runner;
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
