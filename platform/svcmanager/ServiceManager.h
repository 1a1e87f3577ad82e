#pragma once
// What the service's host needs of the service manager: whether it was
// started by it, installing and enabling a unit, stopping, querying and
// removing it. On Linux the manager is systemd: units are files in the unit
// folder (setting "systemd.unitDir", default "/etc/systemd/system") and
// systemctl (setting "systemd.systemctl", default "systemctl") is run with an
// argument list, never through a shell.
#include <string>
#include <vector>

namespace svcmanager {

// The errors the host reports, with the platform's numbers.
enum Error : unsigned long {
    ErrorOk = 0,
    ErrorAccessDenied = 5,
    ErrorInvalidName = 123,
    ErrorServiceDoesNotExist = 1060,
    ErrorFailedServiceControllerConnect = 1063,
    ErrorServiceExists = 1073,
    ErrorGeneric = 1627,
};

// True when the service manager started this process as a service.
bool startedByServiceManager();

std::string unitPath(const std::string &serviceName);
// The unit's text: description, the program as a quoted ExecStart, installed
// for the multi-user target; with configPath, an Environment= line that gives
// the service that settings file. Empty when systemd could not run the
// program from that path or pass that settings path (see quoteExecArgument).
std::string unitText(const std::string &displayName, const std::string &description, const std::string &programPath,
                     const std::string &configPath = std::string());
// The program path as ExecStart's double-quoted command; false when systemd
// refuses such a program name: a quote, a backslash, a control character, or
// bytes that are not UTF-8.
bool quoteExecArgument(const std::string &path, std::string &quoted);

// Writes the unit (fails with ErrorServiceExists when it is there already,
// ErrorInvalidName when systemd could not run the program from its path or
// take the settings path). A settings file named by the environment
// (svcconfig::kConfigVariable) is carried into the unit.
unsigned long createService(const std::string &serviceName, const std::string &displayName,
                            const std::string &description, const std::string &programPath);
// Reloads the manager and enables the unit.
unsigned long enableService(const std::string &serviceName);
bool serviceExists(const std::string &serviceName);
// "active", "inactive", "deactivating", "failed", ... ; empty when unknown.
std::string activeState(const std::string &serviceName);
// True when the stop request was accepted (the unit was running).
bool requestStop(const std::string &serviceName);
// Disables and deletes the unit.
unsigned long deleteService(const std::string &serviceName);

// Runs program with arguments (PATH lookup for a bare name); exit status, or
// -1 when it could not start. stdout is returned in output.
int runProgram(const std::vector<std::string> &argv, std::string *output = nullptr);

} // namespace svcmanager
