#pragma once
// Running a tool whose output is read as it comes: the tool runs under a
// host of its own (an Own child of the spawner) that drains its standard
// output and error, copies them to a file and hands them to us. The run lasts
// until the tool and everything it started (in any group or session) have
// ended; ending a tool that stays silent (or runs too long) ends all of it.
//
// A tool never writes into a pipe that only we read, nor straight into a
// file: when the program ends during a run (Exit, a crash, kill -9), the tool
// runs on to its end and its output stays in the file; a full disk only
// loses the copy (logged once), never the tool's writes or its outcome. The
// tool holds a reader of its own output pipe, so no write of it fails while
// it lives; when its host alone is ended, the run reads the tool's output
// itself and lasts until no process of the run (by its mark) is left.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace platform {

class FlashClaim;

struct ToolRunOutcome {
    bool started = false;
    bool silent = false;   // ended because it wrote nothing for silenceMs
    bool overran = false;  // ended because it ran past runMs
    int exitCode = -1;     // -1 when it did not end normally, or is not known
    // Its host was ended on its own during the run: the tool ran on to its
    // end, read here, and its exit code is not known.
    bool hostLost = false;
    QString startError;
};

// A limit of a tool run from a setting in seconds, in milliseconds: a value
// of 0 or less (a typo, a cleared field) counts as the default, never as
// "end it at once", which would cut a firmware flash off as it starts.
inline int64_t toolLimitMs(int seconds, int defaultSeconds)
{
    return int64_t(seconds > 0 ? seconds : defaultSeconds) * 1000;
}

// onOutput gets each piece as it was read (at most 4096 bytes). The output
// file is outputStem followed by "-XXXXXX.log" (its folder is created when
// missing); it is removed when the run has seen the tool's end.
// claim, when given, is the device's flash claim: the host keeps its lock
// and the tool its mark until all of the run has ended.
ToolRunOutcome runToolWithOutput(const QString &program, const QStringList &arguments, const QString &workDir,
                                 const QString &outputStem, int64_t silenceMs, int64_t runMs,
                                 const std::function<void(const QByteArray &)> &onOutput,
                                 const FlashClaim *claim = nullptr);

// The environment mark every process of the run writing that output file
// is started with.
std::string toolRunMark(const QString &outputPath);

// The output file of a tool run going on in this process, or empty.
QString runningToolOutput();

// Calls onEnded once (on a thread of its own) when the tool run writing the
// output file has ended: the file's lock, held by the tool's host, is free
// and no process with the run's mark is left (or the file is gone). The thread sleeps until the file is closed
// after writing; it never wakes otherwise.
class ToolRunEndWatch {
public:
    ToolRunEndWatch(const QString &outputPath, std::function<void()> onEnded);
    ~ToolRunEndWatch();
    ToolRunEndWatch(const ToolRunEndWatch &) = delete;
    ToolRunEndWatch &operator=(const ToolRunEndWatch &) = delete;
    const QString &path() const { return m_path; }

private:
    void watch();

    QString m_path;
    std::function<void()> m_onEnded;
    int m_stopFd = -1;
    std::thread m_thread;
};

} // namespace platform
