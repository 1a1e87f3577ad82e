/*
 * Installs, enables, queries, stops and removes the service's systemd unit. The unit file is
 * written directly into the configured unit folder, and every other action runs systemctl through
 * runProgram, which starts it with an argument list and collects its stdout through a pipe within
 * a two-minute bound. createService builds the text with unitText, which returns nothing for names
 * systemd would refuse, and creates the file exclusively, so an existing unit is never
 * overwritten. enableService reloads the manager before enabling, so it belongs after
 * createService; deleteService disables, unlinks and reloads in that order.
 */
#include "platform/svcmanager/ServiceManager.h"

#include "platform/process/Spawn.h"
#include "platform/svcconfig/ServiceConfig.h"
#include "platform/svclog/ServiceLog.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace svcmanager {
namespace {
std::string unitDir()
{
    return svcconfig::pathValue("systemd.unitDir", "/etc/systemd/system");
}

std::string systemctl()
{
    return svcconfig::pathValue("systemd.systemctl", "systemctl", true);
}

std::string unitName(const std::string &serviceName)
{
    return serviceName + ".service";
}
} // namespace

bool startedByServiceManager()
{
    // systemd sets INVOCATION_ID for each unit it runs; an unset or empty value counts as not
    // started by it.
    const char *id = std::getenv("INVOCATION_ID");
    return id && *id;
}

std::string unitPath(const std::string &serviceName)
{
    return unitDir() + "/" + unitName(serviceName);
}

namespace {
// Whether text is well-formed UTF-8: systemd ignores a unit line that is not.
bool validUtf8(const std::string &text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte gives the number of continuation bytes, e.g. 0xE2 masked with 0xF0 is
        // 0xE0, so two follow; a stray continuation byte or 0xF8 and above gives -1.
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        // Rejects a sequence cut off by the end: with size 3, i = 1 and extra = 2, only two bytes
        // remain where three are needed.
        if (extra < 0 || text.size() - i <= static_cast<size_t>(extra))
            return false;
        // Keeps the lead byte's payload bits: 0x1F for two-byte, 0x0F for three-byte and 0x07 for
        // four-byte sequences.
        uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto n = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((n & 0xC0) != 0x80)
                return false;
            c = c << 6 | (n & 0x3F);
        }
        static const uint32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and UTF-16
        // surrogates.
        if (c < minimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}
} // namespace

bool quoteExecArgument(const std::string &path, std::string &quoted)
{
    // systemd refuses a program name with quotes, backslashes or control
    // characters, and takes "$" in it literally; only "%" needs escaping.
    if (!validUtf8(path))
        return false;
    quoted = "\"";
    for (char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '"' || c == '\'' || c == '\\')
            return false;
        // "%" starts a systemd specifier, so a literal one is written "%%".
        if (c == '%')
            quoted += "%%";
        else
            quoted.push_back(c);
    }
    quoted += "\"";
    return true;
}

std::string unitText(const std::string &displayName, const std::string &description, const std::string &programPath,
                     const std::string &configPath)
{
    std::string exec;
    if (!quoteExecArgument(programPath, exec))
        return std::string();
    // The settings file the installing run was given: the service systemd
    // starts reads that one, not the default under /etc.
    std::string environment;
    if (!configPath.empty()) {
        std::string assignment;
        // The whole VAR=path assignment is quoted as one word, so a settings path with spaces
        // stays one assignment and falls under the same refusals as the program path.
        if (!quoteExecArgument(std::string(svcconfig::kConfigVariable) + "=" + configPath, assignment))
            return std::string();
        environment = "Environment=" + assignment + "\n";
    }
    // A line break would end the comment or Description= line and let the rest be read as a unit
    // line of its own.
    for (char c : displayName + description)
        if (c == '\n' || c == '\r')
            return std::string();
    return "# " + description + "\n"
           "[Unit]\n"
           "Description=" + displayName + "\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           + environment +
           "ExecStart=" + exec + "\n"
           "KillSignal=SIGTERM\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

unsigned long createService(const std::string &serviceName, const std::string &displayName,
                            const std::string &description, const std::string &programPath)
{
    const std::string path = unitPath(serviceName);
    const std::string config = svcconfig::configPath();
    const std::string text
        = unitText(displayName, description, programPath, config == svcconfig::kDefaultConfigPath ? "" : config);
    if (text.empty())
        return ErrorInvalidName;
    // O_EXCL makes open fail with EEXIST when the unit is already there, which maps to
    // ErrorServiceExists.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == EEXIST ? ErrorServiceExists : (errno == EACCES || errno == EPERM ? ErrorAccessDenied : ErrorGeneric);
    // A short write counts as a failure; nothing is retried.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close runs even after a failed write, so the descriptor is always released.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(path.c_str());
        return ErrorGeneric;
    }
    return ErrorOk;
}

unsigned long enableService(const std::string &serviceName)
{
    if (runProgram({systemctl(), "daemon-reload"}) != 0)
        return ErrorGeneric;
    return runProgram({systemctl(), "enable", unitName(serviceName)}) == 0 ? ErrorOk : ErrorGeneric;
}

bool serviceExists(const std::string &serviceName)
{
    struct stat st {};
    // Only whether the unit file exists, not whether systemd has loaded it.
    return ::stat(unitPath(serviceName).c_str(), &st) == 0;
}

std::string activeState(const std::string &serviceName)
{
    std::string out;
    // The exit status is ignored: an empty result means systemctl printed nothing or could not
    // run.
    runProgram({systemctl(), "show", "--property=ActiveState", "--value", unitName(serviceName)}, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out;
}

bool requestStop(const std::string &serviceName)
{
    const std::string state = activeState(serviceName);
    // Only a running or starting unit is asked to stop, so false also covers an unknown state.
    if (state != "active" && state != "activating" && state != "reloading")
        return false;
    // --no-block returns once the stop is queued, without waiting for the unit to end.
    return runProgram({systemctl(), "stop", "--no-block", unitName(serviceName)}) == 0;
}

unsigned long deleteService(const std::string &serviceName)
{
    // The disable result is ignored; the unlink alone decides the outcome, and any errno other
    // than ENOENT is reported as access denied.
    runProgram({systemctl(), "disable", unitName(serviceName)});
    if (::unlink(unitPath(serviceName).c_str()) != 0)
        return errno == ENOENT ? ErrorServiceDoesNotExist : ErrorAccessDenied;
    runProgram({systemctl(), "daemon-reload"});
    return ErrorOk;
}

int runProgram(const std::vector<std::string> &argv, std::string *output)
{
    if (argv.empty())
        return -1;
    int pipeFds[2];
    // The write end becomes the child's output; O_CLOEXEC keeps both ends out of other programs
    // started meanwhile.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    platform::SpawnRequest request;
    request.argv = argv;
    request.output = pipeFds[1];
    const platform::Spawned child = platform::spawnChild(request);
    ::close(pipeFds[1]);
    if (!child.started()) {
        ::close(pipeFds[0]);
        return -1;
    }
    // Bounded: a manager that does not answer must not hold the service's
    // command for ever; far above what the manager needs.
    const int64_t limitMs = 120000;
    const auto started = std::chrono::steady_clock::now();
    const auto elapsedMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    };
    char buffer[4096];
    for (;;) {
        pollfd pf{pipeFds[0], POLLIN, 0};
        // The remaining time is recomputed on every pass, so retries after EINTR do not stretch
        // the two-minute bound.
        const int64_t left = limitMs - elapsedMs();
        if (left <= 0)
            break;
        const int r = ::poll(&pf, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        // A timeout (0) or a poll error stops reading.
        if (r <= 0)
            break;
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Appends only while under 64 KiB, so the output can reach at most 65535 + 4096 bytes.
        if (output && output->size() < 65536)
            output->append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = -1;
    // The wait gets whatever remains of the same bound, 0 when reading used it all.
    const int64_t left = limitMs - elapsedMs();
    // On timeout the child is killed and -1 returned; otherwise the status waitChild reports is
    // returned.
    if (!platform::waitChild(child.pid, static_cast<int>(left > 0 ? left : 0), &status)) {
        svclog::write(svclog::Level::Error, "'" + argv[0] + "' did not end within 120 s; it was ended");
        platform::killChild(child.pid, platform::ChildKind::Helper);
        return -1;
    }
    return status;
}

} // namespace svcmanager
