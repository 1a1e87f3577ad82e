#pragma once
// Small helpers shared by the tests.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtMessageHandler>

#include <functional>
#include <string>
#include <sys/types.h>

class QProcess;

namespace testsupport {

// While it lives, every write that would make a file larger than `bytes`
// fails (EFBIG), even for root: a stand-in for a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    unsigned long long m_oldCurrent = 0;
    void (*m_oldHandler)(int) = nullptr;
};

// While it lives, the file cannot be removed: its folder read-only for a
// user, the immutable flag for root. ok() is false where neither works.
class Unremovable {
public:
    explicit Unremovable(const QString &file);
    ~Unremovable();
    Unremovable(const Unremovable &) = delete;
    Unremovable &operator=(const Unremovable &) = delete;
    bool ok() const { return m_ok; }

private:
    QString m_file;
    bool m_ok = false;
};

// Captures every Qt log line written while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString &text) const;
    int count(const QString &text) const;
    void clear();

private:
    QtMessageHandler m_previous;
};

QByteArray readAll(const QString &path);
bool writeAll(const QString &path, const QByteArray &bytes);

// Polls cond with the event loop running until it holds or timeoutMs passes.
// The default only stops a broken test: a loaded two-core machine can take
// seconds to schedule a thread or start a process.
bool waitUntil(const std::function<bool()> &cond, int timeoutMs = 30000);

// As waitUntil, until quiet has held at three looks in a row: a reply the
// window takes may send another request, so one quiet look is not the end.
bool waitUntilSettled(const std::function<bool()> &quiet, int timeoutMs = 30000);

// The bound on a child's first sign of life (its first line, its first
// file): a sanitized program or an interpreter on two busy cores may take
// tens of seconds to get there, which is no fault of what a test checks.
constexpr int kChildStartMs = 120000;

// Starts an X server of the caller's own in xvfb (extraArgs added to its
// command line) and returns its display name (":N"); empty when it did not
// come up.
QByteArray startPrivateXvfb(QProcess &xvfb, const QStringList &extraArgs = {});

// Waits until the child pid is stopped (a signal's delivery is not
// immediate); false when it is not within 30 s.
bool seenStopped(pid_t pid);

// Context switches so far of the threads called `name` in process pid (0:
// this one), summed; only the voluntary ones (the times they went to sleep)
// when voluntaryOnly. -1 when no thread has that name.
long long threadSwitches(pid_t pid, const std::string &name, bool voluntaryOnly);

// Whether some process holds a record lock on any of the first `bytes` bytes
// of the file at path (where waiters for a lock mark their wait).
bool firstBytesLocked(const std::string &path, off_t bytes);

// A cgroup of its own that freezes the processes put in it, as a container
// manager or a session's freezer does: in the unified tree (at
// /sys/fs/cgroup or /sys/fs/cgroup/unified), or in the v1 freezer.
// ready() false, with why(), where this system gives none to the test.
// The processes in it must have ended before it goes (it thaws them first).
class FrozenGroup {
public:
    enum Kind { Unified, FreezerV1 };
    explicit FrozenGroup(Kind kind);
    ~FrozenGroup();
    FrozenGroup(const FrozenGroup &) = delete;
    FrozenGroup &operator=(const FrozenGroup &) = delete;
    bool ready() const { return !m_path.empty(); }
    const std::string &why() const { return m_why; }
    bool add(pid_t pid);
    // Returns once the kernel reports the group frozen (false: not in 30 s).
    bool freeze();
    void thaw();

private:
    Kind m_kind;
    std::string m_path;
    std::string m_why;
};

// Runs body in a child that is the first process of a pid namespace of its
// own (it sees no process of ours, nor we its pid in a lock's owner); its
// exit status, or -1 with why when the kernel gives no such namespace.
int inOwnPidNamespace(const std::function<int()> &body, std::string &why);

// The source tree and the folder of the built programs.
QString sourceDir();
QString binDir();

// Runs the checks in a forked child that may start no thread (no processes
// left under its user's limit; root's child becomes nobody, for whom the
// limit holds): their failures as text, empty when all passed, or
// kCannotLimit where this system does not let the child be limited so.
extern const char kCannotLimit[];
std::string inAChildWithoutThreads(const std::function<std::string()> &checks);

} // namespace testsupport
