#pragma once
// The script file that a process runs through an interpreter (a shell
// script as "/usr/bin/dash", a python script as "python3.11").
#include <string>
#include <vector>

namespace platform {

// For the process folder proc ("/proc/<pid>") whose program is imagePath:
// the full path of the script it runs, else empty.
std::string scriptOfProcess(const std::string &proc, const std::string &imagePath);

// The word of an interpreter's arguments (those after its name) that names
// the script it runs ("python3 -W ignore x.py": "x.py"; "sh - x.sh":
// "x.sh"); empty when it runs none: a command it is given ("sh -c ...",
// "perl -e ..."), a module ("python3 -m ..."), its program from standard
// input ("python3 - x.py", "bash -s").
std::string scriptArgument(const std::string &interpreter, const std::vector<std::string> &args);

// Programs that run a script file given as their first plain argument
// ("dash", "python3.11"), by file name.
bool isScriptInterpreter(const std::string &name);

} // namespace platform
