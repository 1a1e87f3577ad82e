// Line loggers for programs that load the updater's library.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <mutex>
#include <set>
#include <string>

#include "platform/atomicfile/AtomicFile.h"
#include "platform/paths/OwnFolder.h"
#include "platform/paths/UserDirs.h"
#include "platform/plaintext/PlainText.h"

#define VR4172_API extern "C" __attribute__((visibility("default")))

namespace {

std::string stemOf(const std::string &path)
{
    std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name = name.substr(0, dot);
    return name;
}

std::string moduleStem()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&moduleStem), &info) || !info.dli_fname)
        return "vr4172";
    // "libvr4172.so" is the updater's library: its stem is the updater's.
    std::string name = stemOf(info.dli_fname);
    if (name.rfind("lib", 0) == 0 && name.size() > 3)
        name = name.substr(3);
    const size_t so = name.find(".so");
    if (so != std::string::npos)
        name = name.substr(0, so);
    return name;
}

std::string executablePath()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return std::string();
    buf[n] = '\0';
    return buf;
}

// A refusal is said on standard error once per folder and reason: a caller
// that logs a line a second does not fill its terminal with the same words.
void tellRefused(const std::string &why)
{
    // An object, not a pointer: a caller that unloads the library gets it back.
    static std::mutex lock;
    static std::set<std::string> told;
    std::lock_guard<std::mutex> l(lock);
    if (told.size() > 64 || !told.insert(why).second)
        return;
    std::fputs(("vr4172 log: " + plaintext::escaped(why) + "; the entry is not written\n").c_str(), stderr);
}

void appendLine(const std::string &base, const std::string &relative, const wchar_t *format, va_list args)
{
    wchar_t text[4096] = {};
    std::wstring line;
    if (vswprintf(text, 4096, format, args) >= 0) {
        line = text;
    } else {
        // Too long, or an argument that cannot be decoded: what was made,
        // marked, and still the caller's line end so the next entry starts
        // a line of its own.
        text[4095] = L'\0';
        line = text;
        while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r'))
            line.pop_back();
        line += L" [entry cut: it could not be formatted in full]";
        const size_t formatLength = std::wcslen(format);
        size_t end = formatLength;
        while (end > 0 && (format[end - 1] == L'\n' || format[end - 1] == L'\r'))
            --end;
        line.append(format + end, format + formatLength);
    }
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    char fileName[64];
    std::snprintf(fileName, sizeof fileName, "%02d%02d.txt", local.tm_mon + 1, local.tm_mday);
    const std::string name = moduleStem() + "_" + stemOf(executablePath()) + "_" + fileName;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d\t", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));
    // The text goes out in the locale's multibyte encoding; a character the
    // encoding lacks becomes '?' rather than costing the whole line.
    std::string out = stamp;
    std::mbstate_t state{};
    for (const wchar_t *p = line.c_str(); *p; ++p) {
        char mb[MB_LEN_MAX];
        const size_t n = std::wcrtomb(mb, *p, &state);
        if (n == static_cast<size_t>(-1)) {
            state = std::mbstate_t{};
            out += '?';
        } else {
            out.append(mb, n);
        }
    }
    // The caller's folder may be one that others can write: the entry goes
    // only into a real folder of ours (never through a link or into another
    // user's folder) and a plain file of ours there, in one write.
    std::string error;
    const int folder = platform::ownfolder::open(base, relative, error);
    if (folder < 0) {
        tellRefused(error);
        return;
    }
    if (!atomicfile::appendOwnAt(folder, name, base + "/" + relative + "/" + name, out, 0644, error))
        tellRefused(error);
    ::close(folder);
}

} // namespace

VR4172_API void _log_to_user_appdata(const wchar_t *format, ...)
{
    // A relative XDG_DATA_HOME or HOME is ignored: the export would land
    // under whatever folder the caller was started in.
    const std::string base = platform::userdirs::dataHome();
    if (!format || base.empty() || base[0] != '/')
        return;
    // The user's data folder is the user's own: made where missing.
    platform::userdirs::makePath(base, 0700);
    va_list args;
    va_start(args, format);
    appendLine(base, "Drennic_ATE", format, args);
    va_end(args);
}

VR4172_API void _log_to_caller_folder(const wchar_t *format, ...)
{
    const std::string exe = executablePath();
    if (exe.empty() || !format)
        return;
    va_list args;
    va_start(args, format);
    appendLine(exe.substr(0, exe.find_last_of('/')), "Log/Refs", format, args);
    va_end(args);
}
