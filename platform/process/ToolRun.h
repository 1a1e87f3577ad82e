#pragma once
// Running a tool whose output is read as it comes: standard output and
// standard error share one pipe, and the run lasts until that pipe ends,
// that is until the tool and everything it started that still writes there
// have ended. The tool runs in a process group of its own, so that ending a
// tool that stays silent (or runs too long) also ends what it started.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace platform {

struct ToolRunOutcome {
    bool started = false;
    bool silent = false;   // ended because it wrote nothing for silenceMs
    bool overran = false;  // ended because it ran past runMs
    int exitCode = -1;     // -1 when it did not end normally
    QString startError;
};

// onOutput gets each piece as it was read (at most 4096 bytes).
ToolRunOutcome runToolWithOutput(const QString &program, const QStringList &arguments, const QString &workDir,
                                 int64_t silenceMs, int64_t runMs,
                                 const std::function<void(const QByteArray &)> &onOutput);

} // namespace platform
