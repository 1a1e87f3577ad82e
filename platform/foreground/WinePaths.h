#pragma once
// Linux paths of files inside Wine prefixes and the Windows paths that Wine
// processes carry for them ("C:\Games\App\app.exe"). No Qt in this header.
#include <string>
#include <vector>

namespace platform {

// One drive of a Wine prefix: its letter (upper case) and the Linux folder it
// stands for ("/" for Z:, Wine's drive of the Unix root).
struct WineDrive {
    char letter = 'C';
    std::string root;
};

// The Windows forms of an absolute, clean Linux path under the given drives,
// one per drive whose folder holds it, the deepest folder first; for example
// "/p/drive_c/Games/a.exe" under C: = "/p/drive_c" and Z: = "/" gives
// "C:\Games\a.exe" and "Z:\p\drive_c\Games\a.exe".
std::vector<std::string> windowsFormsOfLocalPath(const std::string &localPath, const std::vector<WineDrive> &drives);

// The drives that apply to a Linux path: the links in the "dosdevices"
// folder of the Wine prefix that holds it; without that folder Wine's own
// two, the prefix's "drive_c" as C: and Z: for the Unix root (outside every
// prefix only Z:).
std::vector<WineDrive> wineDrivesFor(const std::string &localPath);

// Both: the Windows forms under which a Wine process can name a file that was
// chosen by its Linux path. Empty for a path that is not absolute.
std::vector<std::string> windowsFormsOfLocalFile(const std::string &localPath);

} // namespace platform
