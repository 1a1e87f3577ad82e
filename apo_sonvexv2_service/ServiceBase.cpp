/*
 * Implements the service frame's state changes and the host's wait on Linux descriptors. Each
 * operation sets a pending state under m_statusLock and runs the concrete service's virtual hook.
 * It then sets the final state, or, when the hook throws, goes back to the state it left.
 * ServiceCtrlHandler maps control numbers to these operations. The constructor makes an eventfd
 * for requestExit and a signalfd for SIGTERM and SIGINT, and waitForExit polls both together with
 * standard input; the signalfd receives those signals only where blockStopSignals has blocked
 * them.
 */
#include "ServiceBase.h"

#include "platform/svclog/ServiceLog.h"
#include "platform/svclog/Text.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace ZyphonService {
namespace {
// Shared by every service object: each pending state takes the next number, starting at 1.
std::atomic<uint32_t> g_checkPoint{1};

// Both blockStopSignals and the signalfd use this set, so the signals blocked and the signals read
// always agree.
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

const char *stateName(uint32_t state)
{
    switch (state) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "start pending";
    case SERVICE_STOP_PENDING: return "stop pending";
    case SERVICE_RUNNING: return "running";
    case SERVICE_CONTINUE_PENDING: return "continue pending";
    case SERVICE_PAUSE_PENDING: return "pause pending";
    case SERVICE_PAUSED: return "paused";
    }
    return "unknown";
}
} // namespace

void blockStopSignals()
{
    sigset_t set = stopSignals();
    // The mask applies to the calling thread and is inherited by the threads it starts afterwards,
    // so this must run before they are created.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

CServiceBase::CServiceBase(const wchar_t *serviceName) : m_name(serviceName ? serviceName : L"")
{
    // The logging layer stands in for the tracing provider; it is always there.
    m_tracingRegistered = true;
    // Either descriptor is -1 if its call fails; the destructor then skips it, and poll ignores
    // it, so that way of ending the wait never fires.
    m_exitEvent = ::eventfd(0, EFD_CLOEXEC);
    sigset_t set = stopSignals();
    m_stopSignalFd = ::signalfd(-1, &set, SFD_CLOEXEC);
}

CServiceBase::~CServiceBase()
{
    m_tracingRegistered = false;
    if (m_exitEvent >= 0)
        ::close(m_exitEvent);
    if (m_stopSignalFd >= 0)
        ::close(m_stopSignalFd);
}

ServiceStatusRecord CServiceBase::status() const
{
    std::lock_guard<std::mutex> l(m_statusLock);
    return m_status;
}

void CServiceBase::SetServiceStatus(uint32_t state, uint32_t exitCode, uint32_t waitHint)
{
    std::lock_guard<std::mutex> l(m_statusLock);
    m_status.currentState = state;
    m_status.win32ExitCode = exitCode;
    m_status.waitHint = waitHint;
    // Settled states report checkpoint 0, and each pending state takes the next shared number,
    // e.g. start pending 1, then stop pending 2.
    m_status.checkPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : g_checkPoint++;
    svclog::debug(std::string("ZyphonService::Service status: ") + stateName(state) + " exit code "
                  + std::to_string(exitCode) + " checkpoint " + std::to_string(m_status.checkPoint));
}

void CServiceBase::ServiceMain(int argc, char **argv)
{
    Start(argc, argv);
}

void CServiceBase::ServiceCtrlHandler(uint32_t control)
{
    switch (control) {
    case SERVICE_CONTROL_STOP: Stop(); break;
    case SERVICE_CONTROL_PAUSE: Pause(); break;
    case SERVICE_CONTROL_CONTINUE: Continue(); break;
    case SERVICE_CONTROL_SHUTDOWN: Shutdown(); break;
    // Any other control number is ignored.
    default: break;
    }
}

void CServiceBase::Start(int argc, char **argv)
{
    WriteEventLogEntry(L"Service trying to start.", 2);
    SetServiceStatus(SERVICE_START_PENDING);
    try {
        OnStart(argc, argv);
        SetServiceStatus(SERVICE_RUNNING);
    } catch (const ServiceError &e) {
        WriteErrorLogEntry(L"Service Start", e.code);
        SetServiceStatus(SERVICE_STOPPED, static_cast<uint32_t>(e.code));
    } catch (...) {
        WriteEventLogEntry(L"Service failed to start.", 2);
        SetServiceStatus(SERVICE_STOPPED);
    }
}

void CServiceBase::Stop()
{
    // Kept so that a failing OnStop restores this state instead of leaving the service in stop
    // pending.
    const uint32_t original = status().currentState;
    SetServiceStatus(SERVICE_STOP_PENDING);
    try {
        OnStop();
        SetServiceStatus(SERVICE_STOPPED);
    } catch (const ServiceError &e) {
        WriteErrorLogEntry(L"Service Stop", e.code);
        SetServiceStatus(original);
    } catch (...) {
        WriteEventLogEntry(L"Service failed to stop.", 2);
        SetServiceStatus(original);
    }
}

void CServiceBase::Pause()
{
    SetServiceStatus(SERVICE_PAUSE_PENDING);
    try {
        OnPause();
        SetServiceStatus(SERVICE_PAUSED);
    } catch (const ServiceError &e) {
        WriteErrorLogEntry(L"Service Pause", e.code);
        // A failed pause returns to running, just as a failed continue returns to paused.
        SetServiceStatus(SERVICE_RUNNING);
    } catch (...) {
        WriteEventLogEntry(L"Service failed to pause.", 2);
        SetServiceStatus(SERVICE_RUNNING);
    }
}

void CServiceBase::Continue()
{
    SetServiceStatus(SERVICE_CONTINUE_PENDING);
    try {
        OnContinue();
        SetServiceStatus(SERVICE_RUNNING);
    } catch (const ServiceError &e) {
        WriteErrorLogEntry(L"Service Continue", e.code);
        SetServiceStatus(SERVICE_PAUSED);
    } catch (...) {
        WriteEventLogEntry(L"Service failed to resume.", 2);
        SetServiceStatus(SERVICE_PAUSED);
    }
}

void CServiceBase::Shutdown()
{
    // No pending state is set, and on failure the state stays as it was.
    try {
        OnShutdown();
        SetServiceStatus(SERVICE_STOPPED);
    } catch (const ServiceError &e) {
        WriteErrorLogEntry(L"Service Shutdown", e.code);
    } catch (...) {
        WriteEventLogEntry(L"Service failed to shut down.", 2);
    }
}

void CServiceBase::WriteEventLogEntry(const std::wstring &message, int level)
{
    // Levels 2 and below are logged as errors and higher levels as information; nothing is written
    // unless tracing is registered.
    if (m_tracingRegistered)
        svclog::write(level <= 2 ? svclog::Level::Error : svclog::Level::Info, svclog::toUtf8(message));
}

void CServiceBase::WriteErrorLogEntry(const std::wstring &function, unsigned long error)
{
    wchar_t buffer[260];
    // Gives text such as "Service Start failed w/err 0x00000005"; the last slot is set to 0 so the
    // buffer always ends terminated.
    std::swprintf(buffer, 260, L"%ls failed w/err 0x%08lx", function.c_str(), error);
    buffer[259] = 0;
    WriteEventLogEntry(buffer, 2);
}

void CServiceBase::requestExit()
{
    uint64_t one = 1;
    // Raises the eventfd counter, which makes it readable. waitForExit never reads the counter
    // back, so every later wait ends at once as well.
    ssize_t ignored = ::write(m_exitEvent, &one, sizeof one);
    (void)ignored;
}

bool CServiceBase::waitForExit(bool watchStdin)
{
    const int sfd = m_stopSignalFd;
    bool byRequest = false;
    for (;;) {
        // A -1 entry for standard input makes poll skip it, and the timeout of -1 waits without
        // limit.
        pollfd fds[3] = {{m_exitEvent, POLLIN, 0}, {sfd, POLLIN, 0}, {watchStdin ? 0 : -1, POLLIN, 0}};
        int n = ::poll(fds, 3, -1);
        // A signal that interrupts poll restarts the wait; any other poll failure ends it with
        // false.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        // The exit request is checked first, so it wins when several descriptors are ready at
        // once.
        if (fds[0].revents & POLLIN) {
            byRequest = true;
            break;
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            // The signal is read off so it does not stay pending; which of the two signals arrived
            // is not looked at.
            ssize_t ignored = ::read(sfd, &info, sizeof info);
            (void)ignored;
            byRequest = true;
            break;
        }
        // A hang-up or error on standard input, such as closed input, ends the wait too, and this
        // case returns false.
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            char c;
            ssize_t ignored = ::read(0, &c, 1);  // one character, or the end of input
            (void)ignored;
            break;
        }
    }
    return byRequest;
}

} // namespace ZyphonService
