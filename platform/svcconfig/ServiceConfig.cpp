/*
 * Reads the service's settings from one "key = value" file, found through the environment variable
 * or at the default path. Each lookup checks the in-process overrides first. Otherwise it opens
 * the file with the non-blocking regular-file opener, checks the open file's owner and mode, and
 * reads it whole. Nothing is cached, so every value() call opens the file again. Secrets get a
 * stricter ownership check and are not read through links. Copies of file content and of found
 * values are overwritten with wipe before release. problems(), distrust() and pathProblems() turn
 * the same checks into sentences for the operator.
 */
#include "platform/svcconfig/ServiceConfig.h"

#include "platform/paths/UserDirs.h"
#include "platform/readfile/ReadFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace svcconfig {
namespace {
// Guards g_overrides only; the file itself is read without this lock on every call.
std::mutex g_lock;
std::map<std::string, std::string> g_overrides;

std::string trim(const std::string &s)
{
    // Only spaces, tabs and carriage returns are trimmed, so files with CRLF line ends parse. A
    // line of nothing but blanks becomes empty.
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Reads the whole file through an already opened descriptor.
bool readFd(int fd, std::string &content)
{
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::memset(buffer, 0, sizeof buffer);
            return false;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
        // Reading stops once more than 1 MiB has been gathered, so content holds at most one
        // buffer (4096 bytes) past that, and the rest of the file is not read.
        if (content.size() > 1024 * 1024)
            break;
    }
    // The buffer held file bytes that may include a secret. Writing through a volatile pointer
    // keeps the compiler from dropping these stores to a buffer that is about to go out of scope.
    volatile char *p = buffer;
    for (size_t i = 0; i < sizeof buffer; ++i)
        p[i] = 0;
    return true;
}

// The configuration file opened without waiting on a pipe or device at its
// name; -1 with errno set when it is missing, unreadable or not a plain file.
int openConfig(const std::string &path, bool followLinks = true)
{
    readfile::Outcome outcome;
    std::string reason;
    const int fd = readfile::openRegular(path, outcome, reason, nullptr, followLinks);
    // A path that exists but is not a plain file is reported as EINVAL, so callers can tell it
    // apart from a missing or unreadable file, which keeps the errno of the open.
    if (fd < 0 && outcome == readfile::Outcome::NotRegular)
        errno = EINVAL;
    return fd;
}

std::string modeText(const struct stat &st)
{
    char mode[8];
    // The permission and special bits as four octal digits: a mode of 0100644 gives "0644". Eight
    // bytes hold the digits and the terminator.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return mode;
}

// Why a file that holds secrets must not be trusted with them; empty when it may.
std::string untrustedBecause(const struct stat &st)
{
    // For secrets only the effective user may own the file. Ownership by root is not enough here,
    // unlike in distrustedBecause.
    if (st.st_uid != ::geteuid())
        return "it belongs to user " + std::to_string(st.st_uid) + ", not to the service's user "
               + std::to_string(::geteuid());
    // Any group or other bit fails, even a read-only one: 0640 is refused, while 0600 and 0400
    // pass.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return "group or others have access to it (mode " + modeText(st) + ", 0600 is needed)";
    return std::string();
}

// Why no key of the file may be obeyed; empty when it may. Another user who
// can change the file would choose what the service (root) runs and admits.
std::string distrustedBecause(const struct stat &st)
{
    if (!S_ISREG(st.st_mode))
        return "it is not a regular file";
    // Root or the effective user may own the file, and only write access for group or others
    // disqualifies it, so a root-owned file with mode 0644 is obeyed.
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return "it belongs to user " + std::to_string(st.st_uid) + ", not to root or the service's user "
               + std::to_string(::geteuid());
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "group or others may write it (mode " + modeText(st) + ")";
    return std::string();
}

// Finds key in the file content; found values are copied into out.
bool lookup(const std::string &content, const std::string &key, std::string &out)
{
    size_t pos = 0;
    bool found = false;
    // The <= bound lets a last line without a newline be read. Content ending in '\n' makes one
    // extra pass over an empty line, and empty content is read as one empty line.
    while (pos <= content.size()) {
        size_t end = content.find('\n', pos);
        if (end == std::string::npos)
            end = content.size();
        std::string line = content.substr(pos, end - pos);
        std::string t = trim(line);
        // Blank lines and lines that start with '#' or ';' after trimming are skipped. A line
        // without '=' never matches.
        if (!t.empty() && t[0] != '#' && t[0] != ';') {
            size_t eq = t.find('=');
            if (eq != std::string::npos && trim(t.substr(0, eq)) == key) {
                // An earlier match is overwritten before a later one replaces it: with "key = a"
                // and then "key = b", out ends as "b".
                wipe(out);
                out = trim(t.substr(eq + 1));
                found = true;  // the last one wins
            }
        }
        // line and t hold file text that may be a secret.
        wipe(line);
        wipe(t);
        pos = end + 1;
    }
    return found;
}
} // namespace

void wipe(std::string &text)
{
    // The volatile pointer keeps the zeroing stores from being optimised away; an empty string is
    // left alone instead of taking the address of its first character.
    volatile char *p = text.empty() ? nullptr : &text[0];
    for (size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    text.clear();
}

std::string configPath()
{
    // Empty when the variable is unset or holds a relative path; in both cases the default path is
    // used.
    const std::string env = platform::userdirs::pathFromEnvironment(kConfigVariable, nullptr);
    return env.empty() ? std::string(kDefaultConfigPath) : env;
}

namespace {
// program marks a setting that names a program, for which a bare name looked up on PATH does not
// count as relative.
struct PathKey {
    const char *key;
    bool program;
};
// Every setting of the service that names a file, a folder or a program.
const PathKey kPathKeys[] = {
    {"rpc.runtimeDir", false}, {"state.file", false},        {"apo.stateFile", false},
    {"systemd.unitDir", false}, {"systemd.systemctl", true},
};
} // namespace

std::string pathValue(const std::string &key, const std::string &fallback, bool program)
{
    // An empty or relative value falls back: with program false, "state.file = run/x" gives the
    // fallback, while "/run/x" is kept.
    const std::string v = trim(value(key));
    return v.empty() || platform::userdirs::isRelativePath(v, program) ? fallback : v;
}

std::vector<std::string> pathProblems()
{
    const std::string outcome = "so the service does not start";
    std::vector<std::string> out;
    // The settings file, and the processing object's state file as the
    // control centre names it.
    for (const char *variable : {kConfigVariable, "ORVANTA_APO_STATEFILE"}) {
        std::string ignored;
        platform::userdirs::pathFromEnvironment(variable, &ignored);
        if (!ignored.empty())
            out.push_back(platform::userdirs::relativePathNote(variable, ignored, outcome));
    }
    // Each path key is read through value(), so overrides are checked as well as the file.
    for (const PathKey &p : kPathKeys) {
        const std::string v = trim(value(p.key));
        if (platform::userdirs::isRelativePath(v, p.program))
            out.push_back(platform::userdirs::relativePathNote(p.key, v, outcome));
    }
    return out;
}

std::string value(const std::string &key, const std::string &fallback)
{
    {
        // Overrides win even when the file is missing or not obeyed, and the lock is released
        // before any file access.
        std::lock_guard<std::mutex> l(g_lock);
        auto it = g_overrides.find(key);
        if (it != g_overrides.end())
            return it->second;
    }
    int fd = openConfig(configPath());
    if (fd < 0)
        return fallback;
    struct stat st {};
    // The checks run on the descriptor that was opened, so the bytes read come from the file whose
    // owner and mode were checked. A failing fstat is treated like a file that is not obeyed.
    if (::fstat(fd, &st) != 0 || !distrustedBecause(st).empty()) {
        ::close(fd);
        return fallback;
    }
    std::string content;
    bool ok = readFd(fd, content);
    ::close(fd);
    std::string out;
    // A read error or a missing key gives the fallback, but a key present with an empty value
    // returns empty.
    bool found = ok && lookup(content, key, out);
    wipe(content);
    return found ? out : fallback;
}

int intValue(const std::string &key, int fallback)
{
    std::string v = value(key);
    if (v.empty())
        return fallback;
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(v.c_str(), &end, 10);
    // The whole text must be a number ("5s" and "abc" fail), strtol's overflow sets ERANGE, and
    // the bounds are ±2147483647.
    if (errno != 0 || !end || *end != '\0' || n < -2147483647L || n > 2147483647L)
        return fallback;
    return static_cast<int>(n);
}

bool intSetting(const std::string &key, int fallback, int min, int max, int &out, std::string &why)
{
    const std::string v = value(key);
    // A missing or empty value is not an error: out takes the fallback, and the range is not
    // applied to it.
    if (v.empty()) {
        out = fallback;
        return true;
    }
    char *end = nullptr;
    errno = 0;
    const long n = std::strtol(v.c_str(), &end, 10);
    // For example, with 1..60 both "90" and "5s" fail. out is then left unchanged and why names
    // the key, the raw value and the range.
    if (errno != 0 || !end || *end != '\0' || end == v.c_str() || n < min || n > max) {
        why = "The setting " + key + " = \"" + v + "\" is not a whole number from " + std::to_string(min) + " to "
              + std::to_string(max);
        return false;
    }
    out = static_cast<int>(n);
    return true;
}

bool readSecret(const std::string &key, std::string &out, std::string &why)
{
    wipe(out);
    const std::string path = configPath();
    // Links are not followed, so a secret is read only from the named file itself.
    int fd = openConfig(path, false);
    if (fd < 0) {
        why = errno == EINVAL ? "the configuration file " + path + " is not a regular file"
                              : "the configuration file " + path + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // The plain-file check is repeated on the open descriptor; a failing fstat gives the same
    // answer.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = "the configuration file " + path + " is not a regular file";
        return false;
    }
    const std::string untrusted = untrustedBecause(st);
    if (!untrusted.empty()) {
        ::close(fd);
        why = "the configuration file " + path + " is not private: " + untrusted + "; " + key + " is not taken from it";
        return false;
    }
    std::string content;
    bool ok = readFd(fd, content);
    ::close(fd);
    // A key present with an empty value counts as found: true is returned with out empty.
    bool found = ok && lookup(content, key, out);
    wipe(content);
    if (!found) {
        why = "the configuration file " + path + " has no " + key;
        return false;
    }
    return true;
}

std::string distrust()
{
    const std::string path = configPath();
    int fd = openConfig(path);
    // A file that cannot be opened gives an empty answer, the same as a file that is obeyed.
    if (fd < 0)
        return std::string();
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    ::close(fd);
    const std::string why = known ? distrustedBecause(st) : "its status cannot be read";
    if (why.empty())
        return why;
    return "The configuration file " + path + " is not obeyed: " + why + "; every setting takes its default";
}

std::vector<std::string> problems()
{
    std::vector<std::string> notes;
    const std::string path = configPath();
    int fd = openConfig(path);
    if (fd < 0) {
        // errno comes from openConfig, where EINVAL stands for a path that is not a plain file.
        notes.push_back("The configuration file " + path + " cannot be opened ("
                        + (errno == EINVAL ? std::string("it is not a regular file") : std::strerror(errno))
                        + "): every setting takes its default and there is no tuning.key");
        return notes;
    }
    struct stat st {};
    std::string content;
    // The && makes fstat succeed before anything is read.
    const bool ok = ::fstat(fd, &st) == 0 && readFd(fd, content);
    ::close(fd);
    if (!ok) {
        notes.push_back("The configuration file " + path + " cannot be read: every setting takes its default");
        return notes;
    }
    const std::string distrust = distrustedBecause(st);
    if (!distrust.empty()) {
        wipe(content);
        notes.push_back("The configuration file " + path + " is not obeyed: " + distrust
                        + "; every setting takes its default and there is no tuning.key");
        return notes;
    }
    std::string secret;
    // Only whether tuning.key is present matters here, so its value is wiped at once.
    const bool hasSecret = lookup(content, "tuning.key", secret);
    wipe(secret);
    int lineNo = 0;
    // Lines are counted from 1 across every line, comments and blanks included, so the numbers
    // match an editor. A final newline adds no extra line because the loop stops at
    // content.size().
    for (size_t pos = 0; pos < content.size();) {
        size_t end = content.find('\n', pos);
        if (end == std::string::npos)
            end = content.size();
        ++lineNo;
        std::string t = trim(content.substr(pos, end - pos));
        const size_t eq = t.find('=');
        // A line with no '=' or with nothing before it, such as "verbose" or "= 5", is reported.
        // "key =" with an empty value is accepted.
        if (!t.empty() && t[0] != '#' && t[0] != ';' && (eq == std::string::npos || trim(t.substr(0, eq)).empty()))
            notes.push_back("The configuration file " + path + ", line " + std::to_string(lineNo)
                            + ", is not \"key = value\" and is ignored");
        wipe(t);
        pos = end + 1;
    }
    wipe(content);
    if (hasSecret) {
        struct stat link {};
        // The path is checked with lstat apart from the open, because readSecret does not follow
        // links and would refuse a linked file.
        const bool isLink = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        const std::string untrusted = isLink                  ? "it is a symbolic link"
                                      : S_ISREG(st.st_mode) ? untrustedBecause(st)
                                                            : "it is not a regular file";
        if (!untrusted.empty())
            notes.push_back("The configuration file " + path + " is not private: " + untrusted
                            + "; its tuning.key is ignored");
    }
    return notes;
}

void setOverride(const std::string &key, const std::string &value)
{
    std::lock_guard<std::mutex> l(g_lock);
    // A later call for the same key replaces the earlier value.
    g_overrides[key] = value;
}

void clearOverrides()
{
    std::lock_guard<std::mutex> l(g_lock);
    g_overrides.clear();
}

} // namespace svcconfig
