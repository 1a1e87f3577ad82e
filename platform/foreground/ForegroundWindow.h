#pragma once
// The program in the foreground: the active window of the X display (EWMH)
// and its process from /proc. No Qt and no X11 in this header.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ForegroundWindowInfo {
    bool haveWindow = false;
    uint32_t pid = 0;          // 0: unknown
    std::string title;         // UTF-8
};

// The active window; haveWindow false when there is no display or no active
// window. The first failure to reach a display is logged once.
ForegroundWindowInfo activeWindow();

struct ProcessImageInfo {
    std::string imagePath;     // the program file; for a Wine/Proton program
                               // the Windows image path of its command line
    bool elevated = false;     // effective uid 0
    std::string localPath;     // where the program file can be read on this
                               // machine (differs for a Windows image path)
    std::string scriptPath;    // the script an interpreter runs (full path),
                               // else empty
    // What started the program and stays in front of it: the AppImage it
    // runs from (its program lives in the image's temporary mount), and
    // what the processes it was started from run (a launcher script that
    // runs the program as its child, an AppImage whose program started it).
    // Nearest first.
    std::vector<std::string> launcherPaths;
};
ProcessImageInfo processImage(uint32_t pid);

// The Windows image path in a command line of a Wine/Proton process (an
// argument ending in ".exe"), else empty. Exposed for tests.
std::string windowsImageFromCommandLine(const std::string &nulSeparatedArgs);

// The file behind a Windows image path of a Wine/Proton process: the drive
// through "<prefix>/dosdevices"; empty when it cannot be told.
std::string localPathForWindowsImage(const std::string &windowsPath, const std::string &winePrefix);

// Version-resource strings of a Windows program file ("CompanyName",
// "FileVersion", ...); empty when the file has none.
std::string versionString(const std::string &path, const std::string &name);

} // namespace platform
