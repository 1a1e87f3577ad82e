#include "platform/paths/UserDirs.h"

#include "platform/paths/OwnFolder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {
namespace userdirs {
namespace {

// An absolute value of the variable, else empty.
std::string absoluteEnv(const char *name)
{
    const char *v = std::getenv(name);
    return v && v[0] == '/' ? std::string(v) : std::string();
}

std::string accountHome()
{
    std::vector<char> buf(16384);
    passwd pw{};
    passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir
        && found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
}

bool isDir(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder in a shared place is ours only when we own it and nobody else may
// write into it (another user could have made it first).
bool isPrivateFolder(const std::string &dir)
{
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
           && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

std::string home()
{
    const std::string env = absoluteEnv("HOME");
    return env.empty() ? accountHome() : env;
}

std::string dataHome()
{
    const std::string env = absoluteEnv("XDG_DATA_HOME");
    return env.empty() ? home() + "/.local/share" : env;
}

std::string configHome()
{
    const std::string env = absoluteEnv("XDG_CONFIG_HOME");
    return env.empty() ? home() + "/.config" : env;
}

std::string autostartDir()
{
    const std::string env = absoluteEnv("XDG_CONFIG_HOME");
    if (!env.empty())
        return env + "/autostart";
    const std::string h = home();
    return h.empty() ? std::string() : h + "/.config/autostart";
}

std::string tempDir()
{
    const std::string env = absoluteEnv("TMPDIR");
    return env.empty() ? std::string("/tmp") : env;
}

std::string appDataDir()
{
    return dataHome() + "/Zentavo/Orvanta";
}

bool sessionRuntimeDir()
{
    const std::string xdg = absoluteEnv("XDG_RUNTIME_DIR");
    return !xdg.empty() && isDir(xdg);
}

std::string runtimeDir()
{
    const std::string xdg = absoluteEnv("XDG_RUNTIME_DIR");
    if (sessionRuntimeDir())
        return xdg;
    const std::string dir = tempDir() + "/orvanta-runtime-" + std::to_string(::getuid());
    ::mkdir(dir.c_str(), 0700);
    if (isPrivateFolder(dir))
        return dir;
    // Somebody else holds that name, or nothing can be made there: a folder
    // of our own data folder, the same one on every call and every start.
    // Its folders are walked without following a link, so the chmod below
    // reaches only a real folder of ours.
    const std::string data = dataHome();
    makePath(data, 0700);
    std::string error;
    const int fd = ownfolder::open(data, "Zentavo/Orvanta/runtime", error);
    const std::string own = appDataDir() + "/runtime";
    if (fd >= 0) {
        ::fchmod(fd, 0700);
        ::close(fd);
    } else {
        makePath(own, 0700);  // the user's own links in the data folder: made, but nothing chmod-ed through them
    }
    return own;
}

std::vector<std::string> ignoredValues()
{
    std::vector<std::string> out;
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char *v = std::getenv(name);
        if (v && *v && v[0] != '/')
            out.push_back(std::string(name) + "=" + v);
    }
    return out;
}

bool isRelativePath(const std::string &value, bool bareNameIsProgram)
{
    if (value.empty() || value[0] == '/')
        return false;
    return !bareNameIsProgram || value.find('/') != std::string::npos;
}

std::string relativePathNote(const std::string &key, const std::string &value, const std::string &outcome)
{
    return "The setting " + key + " = \"" + value + "\" is not an absolute path, " + outcome;
}

std::string pathFromEnvironment(const char *name, std::string *ignored)
{
    const char *v = std::getenv(name);
    const std::string value = v ? v : "";
    if (!isRelativePath(value))
        return value;
    if (ignored)
        *ignored = value;
    return std::string();
}

bool makePath(const std::string &path, mode_t mode)
{
    if (path.empty())
        return false;
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
        ::mkdir(path.substr(0, pos).c_str(), mode);
    return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

} // namespace userdirs
} // namespace platform
