#include "platform/process/ToolRun.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

namespace {

// The child gets a group of its own, and the shared output pipe as its
// standard output and error.
class ToolProcess : public QProcess {
public:
    int outputFd = -1;

protected:
    void setupChildProcess() override
    {
        ::setpgid(0, 0);
        if (outputFd >= 0) {
            ::dup2(outputFd, STDOUT_FILENO);
            ::dup2(outputFd, STDERR_FILENO);
        }
    }
};

void endGroup(ToolProcess &p)
{
    if (p.processId() > 0)
        ::kill(-static_cast<pid_t>(p.processId()), SIGKILL);
    p.kill();
}

} // namespace

ToolRunOutcome runToolWithOutput(const QString &program, const QStringList &arguments, const QString &workDir,
                                 int64_t silenceMs, int64_t runMs,
                                 const std::function<void(const QByteArray &)> &onOutput)
{
    ToolRunOutcome result;
    if (!QFileInfo(workDir).isDir()) {
        result.startError = QStringLiteral("Failed to create process.");
        return result;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.startError = QStringLiteral("Failed to create pipe.");
        return result;
    }
    ToolProcess p;
    p.outputFd = pipeFds[1];
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.setInputChannelMode(QProcess::ManagedInputChannel);
    p.setWorkingDirectory(workDir);
    p.start(program, arguments);
    const bool started = p.waitForStarted(-1);
    // Only the tool (and what it starts) holds the write end now: the pipe
    // ends when the last of them has ended.
    ::close(pipeFds[1]);
    const int readFd = pipeFds[0];
    if (!started) {
        ::close(readFd);
        result.startError = QStringLiteral("Failed to create process.");
        return result;
    }
    p.closeWriteChannel();
    result.started = true;

    QElapsedTimer quiet;
    quiet.start();
    QElapsedTimer running;
    running.start();
    bool pipeEnded = false;
    bool ended = false;
    const auto limitReached = [&]() {
        const bool overran = running.elapsed() > runMs;
        if (quiet.elapsed() <= silenceMs && !overran)
            return false;
        if (overran)
            qWarning() << "The tool ran longer than" << runMs / 1000 << "s; ending it:" << program;
        else
            qWarning() << "The tool wrote nothing for" << silenceMs / 1000 << "s; ending it:" << program;
        result.silent = !overran;
        result.overran = overran;
        endGroup(p);
        return true;
    };
    char buffer[4096];
    while (!pipeEnded) {
        pollfd pf{readFd, POLLIN, 0};
        const int r = ::poll(&pf, 1, 100);
        if (r > 0) {
            const ssize_t n = ::read(readFd, buffer, sizeof buffer);
            if (n > 0) {
                quiet.restart();
                onOutput(QByteArray(buffer, int(n)));
                continue;
            }
            if (n == 0 || (errno != EINTR && errno != EAGAIN))
                pipeEnded = true;
        } else if (r < 0 && errno != EINTR) {
            pipeEnded = true;
        }
        if (!pipeEnded && limitReached()) {
            ended = true;
            break;
        }
    }
    ::close(readFd);
    // The output has ended; a tool that closed it and goes on is still
    // waited for, within the same limits.
    while (!ended && !p.waitForFinished(100) && p.state() != QProcess::NotRunning) {
        if (limitReached())
            break;
    }
    if (p.state() != QProcess::NotRunning)
        p.waitForFinished(-1);
    result.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return result;
}

} // namespace platform
