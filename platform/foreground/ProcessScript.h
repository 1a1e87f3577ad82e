#pragma once
// The script file that a process runs through an interpreter (a shell
// script as "/usr/bin/dash", a python script as "python3.11").
#include <string>

namespace platform {

// For the process folder proc ("/proc/<pid>") whose program is imagePath:
// the full path of the script it runs, else empty.
std::string scriptOfProcess(const std::string &proc, const std::string &imagePath);

} // namespace platform
