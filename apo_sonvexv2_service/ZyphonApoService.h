#pragma once
// The audio-effect control service: its start hands the real start-up (the
// controller, its event worker, the endpoint watcher and the RPC server) to a
// work item; its stop takes them down again.
#include "ServiceBase.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ZyphonService {

extern const wchar_t kServiceName[];         // "ZyphonSonvexV2Apo4Service"
extern const char kServiceDisplayName[];     // "Zyphon SonvexV2 Service"
extern const char kServiceDescription[];

class ZyphonApoService : public CServiceBase {
public:
    explicit ZyphonApoService(bool consoleMode);
    ~ZyphonApoService() override;

    void WriteEventLogEntry(const std::wstring &message, int level) override;
    bool consoleMode() const { return m_consoleMode; }
    // The start-up's status once it ended; -1 while it runs or before it ran.
    long startupStatus() const { return m_startupStatus; }
    // Waits (bounded) for the start-up to end: false while it still runs.
    bool waitForStartup(std::chrono::milliseconds bound);

protected:
    void OnStart(int argc, char **argv) override;
    void OnStop() override;

private:
    std::thread m_startupWork;
    std::mutex m_workLock;
    bool m_consoleMode;
    std::atomic<long> m_startupStatus{-1};
    std::mutex m_startupLock;
    std::condition_variable m_startupEnded;
    std::atomic<bool> m_stopped{false};
};

// The whole command line: service run, "install", "remove", "console".
int serviceEntryPoint(int argc, char **argv);
void printUsage();

} // namespace ZyphonService
