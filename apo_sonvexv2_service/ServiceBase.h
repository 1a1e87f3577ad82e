#pragma once
// The service frame: the status record reported to the service manager and
// the start, stop, pause, continue and shut-down sequences around the virtual
// operations of the concrete service.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace ZyphonService {

// A failure of a service operation that carries an error number.
struct ServiceError {
    unsigned long code;
};

enum ServiceState : uint32_t {
    SERVICE_STOPPED = 1,
    SERVICE_START_PENDING = 2,
    SERVICE_STOP_PENDING = 3,
    SERVICE_RUNNING = 4,
    SERVICE_CONTINUE_PENDING = 5,
    SERVICE_PAUSE_PENDING = 6,
    SERVICE_PAUSED = 7,
};

enum ServiceControl : uint32_t {
    SERVICE_CONTROL_STOP = 1,
    SERVICE_CONTROL_PAUSE = 2,
    SERVICE_CONTROL_CONTINUE = 3,
    SERVICE_CONTROL_SHUTDOWN = 5,
};

struct ServiceStatusRecord {
    uint32_t serviceType = 0x10;  // own process
    uint32_t currentState = SERVICE_START_PENDING;
    uint32_t controlsAccepted = 5;  // stop and shut-down
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};

class CServiceBase {
public:
    explicit CServiceBase(const wchar_t *serviceName);
    virtual ~CServiceBase();
    CServiceBase(const CServiceBase &) = delete;
    CServiceBase &operator=(const CServiceBase &) = delete;

    void ServiceMain(int argc, char **argv);
    void ServiceCtrlHandler(uint32_t control);

    void Start(int argc, char **argv);
    void Stop();
    void Pause();
    void Continue();
    void Shutdown();

    virtual void WriteEventLogEntry(const std::wstring &message, int level);
    void WriteErrorLogEntry(const std::wstring &function, unsigned long error);

    ServiceStatusRecord status() const;
    const std::wstring &name() const { return m_name; }
    bool tracingRegistered() const { return m_tracingRegistered; }

    // Ends the wait of the run that hosts the service (service or console mode).
    void requestExit();
    // Waits until requestExit, SIGTERM/SIGINT or, when watchStdin, a character
    // or the end of standard input. True for a signal or an exit request.
    bool waitForExit(bool watchStdin);

protected:
    virtual void OnStart(int, char **) {}
    virtual void OnStop() {}
    virtual void OnPause() {}
    virtual void OnContinue() {}
    virtual void OnShutdown() {}

    void SetServiceStatus(uint32_t state, uint32_t exitCode = 0, uint32_t waitHint = 0);

    std::wstring m_name;
    mutable std::mutex m_statusLock;
    ServiceStatusRecord m_status;
    bool m_tracingRegistered = false;
    int m_exitEvent = -1;
    int m_stopSignalFd = -1;  // one for the object's life: the descriptors stay the same while it runs
};

// Blocks SIGTERM and SIGINT in the calling thread and every thread it starts,
// so the host's wait receives them.
void blockStopSignals();

} // namespace ZyphonService
