#include "ZyphonApoService.h"

#include "ApoControllerSystem.h"
#include "ApoRpcServer.h"
#include "DeviceWatcherUtility/DeviceWatcher.h"
#include "ServiceSleep.h"
#include "ApoControllerRpcInterface.h"
#include "platform/apo/SimulatedApo.h"
#include "platform/paths/UserDirs.h"
#include "platform/plaintext/PlainText.h"
#include "platform/svcconfig/ServiceConfig.h"
#include "platform/termination/FileSizeLimit.h"
#include "platform/svclog/ServiceLog.h"
#include "platform/svclog/Text.h"
#include "platform/svcmanager/ServiceManager.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZyphonService {

const wchar_t kServiceName[] = L"ZyphonSonvexV2Apo4Service";
const char kServiceDisplayName[] = "Zyphon SonvexV2 Service";
const char kServiceDescription[] = "Controls the Zyphon audio processing object.";

namespace {
const char kServiceNameNarrow[] = "ZyphonSonvexV2Apo4Service";
} // namespace

ZyphonApoService::ZyphonApoService(bool consoleMode) : CServiceBase(kServiceName), m_consoleMode(consoleMode) {}

ZyphonApoService::~ZyphonApoService()
{
    // The service is made and destroyed on the main thread, never on its
    // start-up work's, so that work is always joined here. Joined outside the
    // lock: a failing start-up stops the service itself and needs the lock.
    std::thread startup;
    {
        std::lock_guard<std::mutex> l(m_workLock);
        startup = std::move(m_startupWork);
    }
    if (startup.joinable())
        startup.join();
}

void ZyphonApoService::WriteEventLogEntry(const std::wstring &message, int level)
{
    if (m_consoleMode) {
        std::printf("%d: %s\n", level, plaintext::escaped(svclog::toUtf8(message)).c_str());
        std::fflush(stdout);
    }
    CServiceBase::WriteEventLogEntry(message, level);
}

void ZyphonApoService::OnStart(int, char **)
{
    WriteEventLogEntry(L"ZyphonApoService in OnStart", 4);
    std::lock_guard<std::mutex> l(m_workLock);
    try {
        m_startupWork = std::thread([this] {
            uint32_t status = startRpcServer();
            {
                std::lock_guard<std::mutex> ended(m_startupLock);
                m_startupStatus = static_cast<long>(status);
            }
            m_startupEnded.notify_all();
            if (status != 0) {
                WriteErrorLogEntry(L"Rpc server start-up", status);
                Stop();
                requestExit();
            }
        });
    } catch (const std::exception &) {
        WriteEventLogEntry(L"CreateThreadpoolWork failed", 2);
    }
}

bool ZyphonApoService::waitForStartup(std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> l(m_startupLock);
    return m_startupEnded.wait_for(l, bound, [this] { return m_startupStatus != -1; });
}

void ZyphonApoService::OnStop()
{
    WriteEventLogEntry(L"ZyphonApoService in OnStop", 4);
    {
        // The start-up must have ended before its parts are taken down. It is
        // joined outside the lock: a failing start-up stops the service itself
        // and needs the lock on its way.
        std::thread startup;
        {
            std::lock_guard<std::mutex> l(m_workLock);
            if (m_startupWork.joinable() && m_startupWork.get_id() != std::this_thread::get_id())
                startup = std::move(m_startupWork);
        }
        if (startup.joinable())
            startup.join();
    }
    if (m_stopped.exchange(true))
        return;
    stopRpcServer();
    DeviceWatcherUtility::deviceWatcher().Stop();
    ApoControllerSystem &c = controller();
    c.stopDeviceEventWorkers();
    c.releaseAll();
}

void printUsage()
{
    std::printf("Parameters:\n");
    std::printf(" -install  to install the service.\n");
    std::printf(" -remove   to remove the service.\n");
    std::printf(" -console  to run in console mode.\n");
    std::fflush(stdout);
}

namespace {

// A start-up that failed ends the program with a failure status (1), so the
// service manager and scripts see it.
int exitCodeOf(const ZyphonApoService &service)
{
    const long status = service.startupStatus();
    return status > 0 ? 1 : 0;
}

int runService()
{
    ZyphonApoService service(false);
    svclog::setConsoleMode(false);
    if (!svcmanager::startedByServiceManager()) {
        std::printf("Service failed to run w/err 0x%08lx\n",
                    static_cast<unsigned long>(svcmanager::ErrorFailedServiceControllerConnect));
        std::fflush(stdout);
        return 0;
    }
    service.ServiceMain(0, nullptr);
    if (service.status().currentState != SERVICE_STOPPED) {
        service.waitForExit(false);
        if (service.status().currentState != SERVICE_STOPPED)
            service.ServiceCtrlHandler(SERVICE_CONTROL_STOP);
    }
    return exitCodeOf(service);
}

int runConsole()
{
    svclog::setConsoleMode(true);
    ZyphonApoService service(true);
    service.WriteEventLogEntry(L"Running in console mode. Press enter to start.", 4);
    if (service.waitForExit(true))
        return 0;
    service.WriteEventLogEntry(L"Starting Rpc Server..", 4);
    service.Start(0, nullptr);
    // It says it runs only once the start-up went through: one that fails
    // (a group that does not exist, the socket of another instance) ends here.
    if (!service.waitForStartup(std::chrono::seconds(60)))
        service.WriteEventLogEntry(L"The start-up still runs after 60 s.", 2);
    if (service.startupStatus() > 0) {
        service.waitForExit(false);  // the failed start-up stops the service and asks for the exit
        return exitCodeOf(service);
    }
    service.WriteEventLogEntry(L"Press enter to stop the server and exit.", 4);
    service.waitForExit(true);
    if (service.status().currentState != SERVICE_STOPPED)  // a failed start-up stopped it already
        service.Stop();
    return exitCodeOf(service);
}

void installService()
{
    char path[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", path, PATH_MAX);
    if (n <= 0) {
        std::printf("GetModuleFileName failed w/err 0x%08lx\n", static_cast<unsigned long>(errno));
        return;
    }
    path[n] = 0;
    const std::string unitDir = svcmanager::unitPath(kServiceNameNarrow);
    struct stat st {};
    const std::string dir = unitDir.substr(0, unitDir.find_last_of('/'));
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::printf("OpenSCManager failed w/err 0x%08lx\n", 2ul);
        return;
    }
    unsigned long err = svcmanager::createService(kServiceNameNarrow, kServiceDisplayName, kServiceDescription, path);
    if (err != 0) {
        std::printf("CreateService failed w/err 0x%08lx\n", err);
        if (err == svcmanager::ErrorInvalidName) {
            // A unit systemd would not start must not pass for an installed service.
            std::string quoted;
            const bool programTaken = svcmanager::quoteExecArgument(path, quoted);
            const std::string why
                = (programTaken ? "The settings path " + svcconfig::configPath()
                                      + " cannot be passed to the service by a systemd unit"
                                : std::string("The program's path ") + path
                                      + " cannot be the program of a systemd unit")
                  + " (it holds a quote, a backslash, a control character or bytes that are not UTF-8): nothing is "
                    "installed";
            std::fprintf(stderr, "%s\n", plaintext::escaped(why).c_str());
            svclog::write(svclog::Level::Error, why);
        }
        return;
    }
    std::printf("%s is installed.\n", kServiceNameNarrow);
    if (svcmanager::enableService(kServiceNameNarrow) != 0) {
        std::printf("EnableService failed (%d)\n", 1);
        return;
    }
    std::printf("Service description updated successfully.\n");
}

void removeService()
{
    if (!svcmanager::serviceExists(kServiceNameNarrow)) {
        std::printf("OpenService failed w/err 0x%08lx\n",
                    static_cast<unsigned long>(svcmanager::ErrorServiceDoesNotExist));
        return;
    }
    if (svcmanager::requestStop(kServiceNameNarrow)) {
        std::printf("Stopping %s.", kServiceNameNarrow);
        std::fflush(stdout);
        std::string state;
        for (;;) {
            sleepMs(1000);
            state = svcmanager::activeState(kServiceNameNarrow);
            if (state != "deactivating")
                break;
            std::printf(".");
            std::fflush(stdout);
        }
        if (state == "inactive" || state == "failed")
            std::printf("\n%s is stopped.\n", kServiceNameNarrow);
        else
            std::printf("\n%s failed to stop.\n", kServiceNameNarrow);
    }
    unsigned long err = svcmanager::deleteService(kServiceNameNarrow);
    if (err == 0)
        std::printf("%s is removed.\n", kServiceNameNarrow);
    else
        std::printf("DeleteService failed w/err 0x%08lx\n", err);
}

// -install and -remove write the unit and run the program the settings name.
// With a settings file that others may change they do nothing, rather than
// run as root with defaults the operator did not choose; they say why.
bool settingsObeyed()
{
    const std::string why = svcconfig::distrust();
    if (!why.empty()) {
        std::fprintf(stderr, "%s; nothing is done until it belongs to root and only root may write it\n",
                     plaintext::escaped(why).c_str());
        std::fflush(stderr);
        svclog::write(svclog::Level::Error, why);
        return false;
    }
    // The unit names folders and programs: none may follow the working folder.
    const std::vector<std::string> relative = svcconfig::pathProblems();
    for (const std::string &note : relative) {
        std::fprintf(stderr, "%s\n", plaintext::escaped(note).c_str());
        svclog::write(svclog::Level::Error, note);
    }
    std::fflush(stderr);
    return relative.empty();
}

// A service run by root has no user's runtime folder: its processing-object
// state goes into its own folder (the socket's, 0755, root's), never into the
// shared temporary folder, where another user could make the name first.
bool stateFileOfTheSystem()
{
    if (::geteuid() != 0 || apo::sim::stateFileChosen() || platform::userdirs::sessionRuntimeDir())
        return true;
    const std::string dir = ApoControllerRpc::runtimeDir();
    const std::string unfit = dir.empty() || dir[0] != '/' ? std::string("it is not an absolute folder") : makeRuntimeDir(dir);
    if (!unfit.empty()) {
        const std::string why = "Cannot keep the processing object's state in " + dir + " (rpc.runtimeDir): " + unfit
                                + "; set apo.stateFile";
        std::fprintf(stderr, "%s\n", plaintext::escaped(why).c_str());
        std::fflush(stderr);
        svclog::write(svclog::Level::Error, why);
        return false;
    }
    apo::sim::setStateFilePath(dir + "/orvanta-apo-state.txt");
    return true;
}

} // namespace

int serviceEntryPoint(int argc, char **argv)
{
    blockStopSignals();
    // The log's stream (a terminal's pipe, the journal's socket) and a
    // listener's pipe may lose their reader: the write fails and is handled
    // where it is made, the service runs on.
    platform::keepRunningPastClosedReader();
    // The processing object's state is machine-wide: the service and the
    // control centre must name the same file.
    const std::string apoState = svcconfig::pathValue("apo.stateFile");
    if (!apoState.empty())
        apo::sim::setStateFilePath(apoState);
    const char *first = argc > 1 ? argv[1] : nullptr;
    int code = 0;
    if (!first || (first[0] != '-' && first[0] != '/')) {
        code = stateFileOfTheSystem() ? runService() : 1;
        printUsage();
    } else if (strcasecmp(first + 1, "install") == 0) {
        if (settingsObeyed())
            installService();
        else
            code = 1;
    } else if (strcasecmp(first + 1, "remove") == 0) {
        if (settingsObeyed())
            removeService();
        else
            code = 1;
    } else if (strcasecmp(first + 1, "console") == 0) {
        code = stateFileOfTheSystem() ? runConsole() : 1;
    } else {
        printUsage();
    }
    std::fflush(stdout);
    return code;
}

} // namespace ZyphonService
