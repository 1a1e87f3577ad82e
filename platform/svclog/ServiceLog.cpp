/*
 * Sends each log line, stripped of trailing line ends and escaped, to stderr or to syslog as the
 * console flag says, and also to an optional test sink. One mutex serialises writing and guards
 * the sink and the syslog-opened flag. The console flag and the level limit are atomics that are
 * read without it.
 */
#include "platform/svclog/ServiceLog.h"

#include "platform/plaintext/PlainText.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <syslog.h>

namespace svclog {
namespace {
std::atomic<bool> g_console{true};
std::atomic<int> g_maxLevel{static_cast<int>(Level::Debug)};
std::mutex g_lock;
Sink g_sink;
bool g_syslogOpen = false;

int syslogPriority(Level level)
{
    switch (level) {
    case Level::Error: return LOG_ERR;
    case Level::Warning: return LOG_WARNING;
    case Level::Info: return LOG_INFO;
    case Level::Debug: return LOG_DEBUG;
    }
    // Reached only for a value outside the four enumerators.
    return LOG_INFO;
}
} // namespace

void setConsoleMode(bool console)
{
    g_console = console;
}

void setMaxLevel(Level level)
{
    g_maxLevel = static_cast<int>(level);
}

bool consoleMode()
{
    return g_console;
}

void write(Level level, const std::string &text)
{
    // Lines carry names that clients sent: one line stays one line, and no
    // escape sequence reaches a terminal. A line end of its own is dropped.
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r'))
        --end;
    const std::string line = plaintext::escaped(text.substr(0, end));
    std::lock_guard<std::mutex> l(g_lock);
    // Higher numbers are more verbose: with the limit at Info, Debug (5) is dropped while Error
    // (2) passes. The sink receives the line in either case.
    if (static_cast<int>(level) > g_maxLevel) {
        // not written
    } else if (g_console) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    } else {
        // syslog is opened once, on the first line written outside console mode.
        if (!g_syslogOpen) {
            openlog("ZyphonSonvexV2Apo4Service", LOG_PID, LOG_DAEMON);
            g_syslogOpen = true;
        }
        syslog(syslogPriority(level), "%s", line.c_str());
    }
    if (g_sink)
        g_sink(level, line);
}

void setSink(Sink sink)
{
    std::lock_guard<std::mutex> l(g_lock);
    g_sink = std::move(sink);
}

} // namespace svclog
