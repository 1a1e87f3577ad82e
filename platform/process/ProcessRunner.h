#pragma once
// Starting outside programs: always a program and an argument list, never a
// shell command line, and always through the one spawner (Spawn.h) and its
// rules. The process-wide runner can be swapped for a fake.
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace platform {

// The longest any program started here is waited for: far above the slowest
// real one (an installer, minutes), so that a program that never ends cannot
// hold its caller for ever.
constexpr int kRunLimitMs = 30 * 60 * 1000;

struct ProcessRequest {
    QString program;
    QStringList arguments;
    QString workingDirectory;  // empty: inherit
    int timeoutMs = kRunLimitMs;  // then it is killed; a negative value counts as kRunLimitMs
    // When it turns true the program is killed, as on a time-out.
    const std::atomic<bool> *cancel = nullptr;
    // A program that must run to its end even when we end first (an
    // installer, which may well end us): a session of its own, our streams
    // instead of captured ones.
    bool outlivesUs = false;
    // Called once the program runs, before the wait (not when it cannot start).
    std::function<void()> onStarted = nullptr;
};

struct ProcessResult {
    bool started = false;      // the program could be started
    bool finished = false;     // it ended by itself (not killed on timeout)
    bool crashed = false;
    int exitCode = -1;
    int errorNumber = 0;       // errno when it did not start
    QString errorText;
    QByteArray standardOutput;  // at most the first kMaxCapturedBytes
    QByteArray standardError;   // of each stream
};

constexpr int kMaxCapturedBytes = 1024 * 1024;

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Starts the program and waits for it (up to timeoutMs; then it is killed).
    virtual ProcessResult run(const ProcessRequest &request) = 0;
    // Starts the program without waiting; true when it started.
    virtual bool startDetached(const QString &program, const QStringList &arguments,
                               const QString &workingDirectory = QString()) = 0;
};

// The real runner.
class SystemProcessRunner : public ProcessRunner {
public:
    ProcessResult run(const ProcessRequest &request) override;
    bool startDetached(const QString &program, const QStringList &arguments,
                       const QString &workingDirectory) override;
};

// Records every request and answers from a script (a function or a fixed result).
class RecordingProcessRunner : public ProcessRunner {
public:
    struct Call {
        ProcessRequest request;
        bool detached = false;
    };
    std::function<ProcessResult(const ProcessRequest &)> responder;
    ProcessResult fixedResult;  // used when no responder is set
    bool detachedResult = true;

    ProcessResult run(const ProcessRequest &request) override;
    bool startDetached(const QString &program, const QStringList &arguments,
                       const QString &workingDirectory) override;
    QList<Call> calls() const;
    void clear();

private:
    mutable QMutex m_lock;
    QList<Call> m_calls;
};

// The process-wide runner; the real one unless a test installed another.
ProcessRunner &processRunner();
// Installs a runner (not owned) or, with nullptr, restores the real one.
void setProcessRunner(ProcessRunner *runner);

} // namespace platform
