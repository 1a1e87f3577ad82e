#pragma once
// The script file that a process runs through an interpreter (a shell
// script as "/usr/bin/dash", a python script as "python3.11").
#include <string>

namespace platform {

// For the process folder proc ("/proc/<pid>") whose program is imagePath:
// the full path of the script it runs, else empty.
std::string scriptOfProcess(const std::string &proc, const std::string &imagePath);

// Programs that run a script file given as their first plain argument
// ("dash", "python3.11"), by file name.
bool isScriptInterpreter(const std::string &name);

} // namespace platform
