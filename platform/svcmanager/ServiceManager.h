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
    ErrorServiceDoesNotExist = 1060,
    ErrorFailedServiceControllerConnect = 1063,
    ErrorServiceExists = 1073,
    ErrorGeneric = 1627,
};

// True when the service manager started this process as a service.
bool startedByServiceManager();

std::string unitPath(const std::string &serviceName);
// The unit's text: description, the program as a quoted ExecStart, installed
// for the multi-user target. Empty when the path cannot be quoted safely.
std::string unitText(const std::string &displayName, const std::string &description, const std::string &programPath);
// Escapes a path for a double-quoted ExecStart argument.
bool quoteExecArgument(const std::string &path, std::string &quoted);

// Writes the unit (fails with ErrorServiceExists when it is there already).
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
