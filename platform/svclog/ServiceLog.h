#pragma once
// One logging channel for the service: what the debugger output and the
// tracing provider were. Lines go to stderr in console mode and to syslog
// otherwise; a test sink can watch them too.
#include <functional>
#include <string>

namespace svclog {

enum class Level { Error = 2, Warning = 3, Info = 4, Debug = 5 };

void setConsoleMode(bool console);
// Lines above this level reach only the test sink (default: all).
void setMaxLevel(Level level);
bool consoleMode();

void write(Level level, const std::string &line);
inline void error(const std::string &line) { write(Level::Error, line); }
inline void info(const std::string &line) { write(Level::Info, line); }
inline void debug(const std::string &line) { write(Level::Debug, line); }

// Receives every line as well (tests). An empty function removes it.
using Sink = std::function<void(Level, const std::string &)>;
void setSink(Sink sink);

} // namespace svclog
