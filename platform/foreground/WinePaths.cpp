/*
 * Turns a Linux file path into the Windows paths a Wine process could use for the same file.
 * windowsFormsOfLocalFile canonicalizes an absolute path, then wineDrivesFor walks up from its
 * folder to find the prefix's drives, and windowsFormsOfLocalPath maps the path through every
 * drive whose folder holds it. Drive roots are canonicalized too, so both sides of the prefix
 * comparison use resolved links.
 */
#include "WinePaths.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Folders a prefix is looked for in, upwards from the path: deep enough for
// any game folder, bounded for a hostile path.
constexpr int kMaxLevelsUp = 64;

// stat follows symbolic links, so a dosdevices entry that links to a folder counts as one.
bool isDirectory(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The canonical form when the path exists, else the path as given.
std::string canonical(const std::string &path)
{
    // realpath fails for a missing file, and the path is then returned unchanged.
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf))
        return buf;
    return path;
}

std::string parentOf(const std::string &path)
{
    const auto pos = path.find_last_of('/');
    // Both "/a" and a name with no slash give "/"; "/a/b" gives "/a".
    if (pos == std::string::npos || pos == 0)
        return "/";
    return path.substr(0, pos);
}

bool holds(const std::string &root, const std::string &path)
{
    if (root == "/")
        return true;
    // The match must end at a '/' boundary: root "/p" holds "/p" and "/p/x" but not "/pq".
    return path.size() >= root.size() && path.compare(0, root.size(), root) == 0
           && (path.size() == root.size() || path[root.size()] == '/');
}

// The drive links of "<prefix>/dosdevices": entries named "<letter>:".
std::vector<WineDrive> dosDevices(const std::string &prefix)
{
    std::vector<WineDrive> drives;
    const std::string folder = prefix + "/dosdevices";
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return drives;
    while (const dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // Skips ".", ".." and any entry that is not exactly one letter followed by a colon.
        if (name.size() != 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0])))
            continue;
        const std::string target = folder + "/" + name;
        // A link whose target is missing or is not a folder gives no drive.
        if (!isDirectory(target))
            continue;
        WineDrive d;
        d.letter = char(std::toupper(static_cast<unsigned char>(name[0])));
        d.root = canonical(target);
        drives.push_back(d);
    }
    ::closedir(dir);
    // Sorting by letter fixes the tie order that the stable sort below keeps.
    std::sort(drives.begin(), drives.end(), [](const WineDrive &a, const WineDrive &b) { return a.letter < b.letter; });
    return drives;
}

} // namespace

std::vector<std::string> windowsFormsOfLocalPath(const std::string &localPath, const std::vector<WineDrive> &drives)
{
    std::vector<const WineDrive *> holding;
    for (const WineDrive &d : drives)
        if (!d.root.empty() && d.root[0] == '/' && holds(d.root, localPath))
            holding.push_back(&d);
    // Longest root first, so C: = "/p/drive_c" comes before Z: = "/"; roots of equal length stay
    // in letter order.
    std::stable_sort(holding.begin(), holding.end(),
                     [](const WineDrive *a, const WineDrive *b) { return a->root.size() > b->root.size(); });
    std::vector<std::string> forms;
    for (const WineDrive *d : holding) {
        // With root "/p/drive_c", "/p/drive_c/Games/a.exe" leaves "Games/a.exe"; a path equal to
        // the root leaves nothing and gives "C:\".
        std::string rest = d->root == "/" ? localPath.substr(1) : localPath.substr(std::min(localPath.size(), d->root.size() + 1));
        std::replace(rest.begin(), rest.end(), '/', '\\');
        const std::string form = std::string(1, d->letter) + ":\\" + rest;
        // A repeated form appears only when the same letter and root are listed twice.
        if (std::find(forms.begin(), forms.end(), form) == forms.end())
            forms.push_back(form);
    }
    return forms;
}

std::vector<WineDrive> wineDrivesFor(const std::string &localPath)
{
    // Wine's own drives of a prefix that has no links (yet).
    std::vector<WineDrive> drives = {WineDrive{'Z', "/"}};
    // The search starts at the file's folder, not at the file itself.
    std::string folder = parentOf(localPath);
    for (int level = 0; level < kMaxLevelsUp; ++level) {
        // The nearest dosdevices folder wins, and its links replace the default drives entirely.
        if (isDirectory(folder + "/dosdevices"))
            return dosDevices(folder);
        const std::string name = folder.substr(folder.find_last_of('/') + 1);
        // A drive_c whose parent has dosdevices is skipped, so the next level reads the links
        // instead.
        if (name == "drive_c" && !isDirectory(parentOf(folder) + "/dosdevices")) {
            drives.insert(drives.begin(), WineDrive{'C', canonical(folder)});
            break;
        }
        if (folder == "/")
            break;
        folder = parentOf(folder);
    }
    return drives;
}

std::vector<std::string> windowsFormsOfLocalFile(const std::string &localPath)
{
    if (localPath.empty() || localPath[0] != '/')
        return {};
    const std::string path = canonical(localPath);
    return windowsFormsOfLocalPath(path, wineDrivesFor(path));
}

} // namespace platform
