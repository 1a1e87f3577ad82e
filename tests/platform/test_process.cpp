#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/process/FlashClaim.h"
#include "platform/process/ProcessRunner.h"
#include "platform/process/Spawn.h"
#include "platform/process/ToolRun.h"
#include "platform/svcmanager/ServiceManager.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <cstddef>
#include <cstring>
#include <unistd.h>

using namespace platform;

TEST(ProcessRunner, RunsWithArgumentListNotShell)
{
    SystemProcessRunner r;
    // A shell would expand the variable and split at the blank; an argument list does not.
    ProcessResult res = r.run({"/bin/echo", {"$HOME; echo two"}, QString(), 5000});
    ASSERT_TRUE(res.started);
    EXPECT_TRUE(res.finished);
    EXPECT_EQ(res.exitCode, 0);
    EXPECT_EQ(res.standardOutput, QByteArray("$HOME; echo two\n"));
}

TEST(ProcessRunner, ReportsExitCodeMissingProgramAndTimeout)
{
    SystemProcessRunner r;
    ProcessResult code = r.run({"/bin/sh", {"-c", "exit 3"}, QString(), 5000});
    EXPECT_TRUE(code.started);
    EXPECT_EQ(code.exitCode, 3);

    ProcessResult missing = r.run({"/nonexistent/program", {}, QString(), 5000});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.errorText.isEmpty());

    ProcessResult slow = r.run({"/bin/sleep", {"10"}, QString(), 100});
    EXPECT_TRUE(slow.started);
    EXPECT_FALSE(slow.finished);
}

TEST(ProcessRunner, RecordingRunnerIsInstalledProcessWide)
{
    RecordingProcessRunner rec;
    rec.fixedResult.started = true;
    rec.fixedResult.finished = true;
    rec.fixedResult.exitCode = 7;
    setProcessRunner(&rec);
    ProcessResult res = processRunner().run({"tool", {"a", "b"}, "/tmp", -1});
    setProcessRunner(nullptr);
    EXPECT_EQ(res.exitCode, 7);
    ASSERT_EQ(rec.calls().size(), 1);
    EXPECT_EQ(rec.calls()[0].request.arguments, (QStringList{"a", "b"}));
}

TEST(ProcessRunner, CapturedOutputIsBounded)
{
    SystemProcessRunner r;
    // 20 MB on each stream: both are kept only up to the bound, and the
    // child still runs to its end.
    const struct { const char *script; bool toOutput; } cases[] = {
        {"head -c 20000000 /dev/zero", true},
        {"head -c 20000000 /dev/zero >&2", false},
        {"head -c 20000000 /dev/zero; head -c 20000000 /dev/zero >&2; exit 4", true},
    };
    for (const auto &c : cases) {
        ProcessResult res = r.run({"/bin/sh", {"-c", c.script}, QString(), 60000});
        ASSERT_TRUE(res.started) << c.script;
        EXPECT_TRUE(res.finished) << c.script;
        EXPECT_LE(res.standardOutput.size(), kMaxCapturedBytes) << c.script;
        EXPECT_LE(res.standardError.size(), kMaxCapturedBytes) << c.script;
        const QByteArray &kept = c.toOutput ? res.standardOutput : res.standardError;
        EXPECT_EQ(kept.size(), kMaxCapturedBytes) << c.script;
    }
    ProcessResult small = r.run({"/bin/sh", {"-c", "echo out; echo err >&2; exit 4"}, QString(), 5000});
    EXPECT_EQ(small.exitCode, 4);
    EXPECT_EQ(small.standardOutput, QByteArray("out\n"));
    EXPECT_EQ(small.standardError, QByteArray("err\n"));
}

TEST(ProcessRunner, TheChildInheritsNoDescriptorsBeyondItsStreams)
{
    // Opened as a library might: without close-on-exec.
    const int plain = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(plain, 0);
    const int high = ::dup2(plain, 517);
    ASSERT_EQ(high, 517);
    ::close(plain);
    SystemProcessRunner r;
    const struct { const char *script; int exitCode; } cases[] = {
        {"test -e /proc/self/fd/517", 1},  // not passed on
        {"test -e /proc/self/fd/2", 0},    // the standard streams are
    };
    for (const auto &c : cases) {
        ProcessResult res = r.run({"/bin/sh", {"-c", c.script}, QString(), 5000});
        ASSERT_TRUE(res.started) << c.script;
        EXPECT_EQ(res.exitCode, c.exitCode) << c.script;
    }
    // A program that cannot be started is still reported as such.
    EXPECT_FALSE(r.run({"/nonexistent/program", {}, QString(), 5000}).started);

    // Nor does a program that is started and left running.
    QTemporaryDir tmp;
    const QString marker = tmp.filePath("seen");
    ASSERT_TRUE(r.startDetached("/bin/sh", {"-c", "test -e /proc/self/fd/517; echo $? > \"$0.part\"; mv \"$0.part\" \"$0\"", marker}, tmp.path()));
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFileInfo::exists(marker); }));
    EXPECT_EQ(testsupport::readAll(marker), QByteArray("1\n"));
    EXPECT_FALSE(r.startDetached("/nonexistent/program", {}, QString()));
    ::close(high);
}

// Every road to a child gives it the same rules, whatever the starting
// thread holds: only its standard streams (input from /dev/null), no ignored
// or blocked signal of ours.
TEST(Spawner, EveryRoadGivesTheSameRules)
{
    const int plain = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(plain, 0);
    ASSERT_EQ(::dup2(plain, 517), 517);
    ::close(plain);
    const auto oldXfsz = std::signal(SIGXFSZ, SIG_IGN);
    const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    sigset_t stop, old;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, &old);

    QTemporaryDir tmp;
    const QString script = QStringLiteral(
        "{ test -e /proc/self/fd/517 && echo fd517; readlink /proc/self/fd/0; grep -E '^Sig(Ign|Blk)' /proc/self/status; }"
        " > \"$0.part\"; mv \"$0.part\" \"$0\"");
    // Only a child that must run to its end on our streams (which may be a
    // pipe whose reader goes) ignores one signal: SIGPIPE.
    const qulonglong brokenPipe = 1ULL << (SIGPIPE - 1);
    const struct { const char *road; std::function<bool(const QString &)> run; qulonglong ignored = 0; } roads[] = {
        {"run", [&](const QString &out) { return SystemProcessRunner().run({"/bin/sh", {"-c", script, out}, QString(), 5000}).finished; }},
        {"run, outliving us", [&](const QString &out) {
             ProcessRequest r{"/bin/sh", {"-c", script, out}, QString(), 5000};
             r.outlivesUs = true;
             return SystemProcessRunner().run(r).finished;
         }, brokenPipe},
        {"detached", [&](const QString &out) { return SystemProcessRunner().startDetached("/bin/sh", {"-c", script, out}, tmp.path()); }},
        {"tool", [&](const QString &out) {
             return runToolWithOutput("/bin/sh", {"-c", script, out}, tmp.path(), tmp.filePath("runs/sh"), 10000, 10000,
                                      [](const QByteArray &) {}).started;
         }},
        {"service manager", [&](const QString &out) {
             return svcmanager::runProgram({"/bin/sh", "-c", script.toStdString(), out.toStdString()}) == 0;
         }},
    };
    for (const auto &r : roads) {
        const QString out = tmp.filePath(QString::fromLatin1(r.road));
        ASSERT_TRUE(r.run(out)) << r.road;
        ASSERT_TRUE(testsupport::waitUntil([&] { return QFileInfo::exists(out); })) << r.road;
        const QByteArray seen = testsupport::readAll(out);
        EXPECT_FALSE(seen.contains("fd517")) << r.road;
        EXPECT_TRUE(seen.startsWith("/dev/null\n")) << r.road << ": " << seen.constData();
        int lines = 0;
        for (const QByteArray &line : seen.split('\n')) {
            if (!line.startsWith("Sig"))
                continue;
            ++lines;
            bool ok = false;
            const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            ASSERT_TRUE(ok) << r.road << ": " << line.constData();
            EXPECT_EQ(mask, line.startsWith("SigIgn") ? r.ignored : 0ULL) << r.road << ": " << line.constData();
        }
        EXPECT_EQ(lines, 2) << r.road;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    std::signal(SIGPIPE, oldPipe);
    std::signal(SIGXFSZ, oldXfsz);
    ::close(517);
}

// A child stopped (SIGSTOP, a debugger) or stuck in the kernel between its
// fork and its exec never reports: the start is given up at its bound, the
// child ended and reaped, for every kind of child. Here each child stops
// itself right after the fork and first tells its pid.
std::atomic<bool> g_stopForked{false};
int g_forkedPidPipe = -1;

void stopRightAfterFork()
{
    if (!g_stopForked.load())
        return;
    const pid_t self = ::getpid();
    if (::write(g_forkedPidPipe, &self, sizeof self) != sizeof self)
        ::_exit(99);
    ::raise(SIGSTOP);
}

TEST(Spawner, AChildThatNeverReachesItsExecIsEndedAtTheBound)
{
    static const int registered = ::pthread_atfork(nullptr, nullptr, stopRightAfterFork);
    ASSERT_EQ(registered, 0);
    int pids[2];
    ASSERT_EQ(::pipe2(pids, O_CLOEXEC), 0);
    g_forkedPidPipe = pids[1];
    for (ChildKind kind : {ChildKind::Helper, ChildKind::Own, ChildKind::Detached}) {
        SCOPED_TRACE(int(kind));
        SpawnRequest r;
        r.argv = {"/bin/true"};
        r.kind = kind;
        r.startWaitMs = 300;
        g_stopForked = true;
        const Spawned child = spawnChild(r);
        g_stopForked = false;
        EXPECT_FALSE(child.started());
        EXPECT_EQ(child.error, ETIMEDOUT);
        pid_t stopped = -1;
        ASSERT_EQ(::read(pids[0], &stopped, sizeof stopped), ssize_t(sizeof stopped));
        // Ended and reaped: nothing of it is left, not even a zombie.
        errno = 0;
        EXPECT_NE(::kill(stopped, 0), 0);
        EXPECT_EQ(errno, ESRCH);
    }
    ::close(pids[0]);
    ::close(pids[1]);
    g_forkedPidPipe = -1;
}

// A started child that was stopped afterwards is still ended and reaped.
TEST(Spawner, AStoppedChildIsEndedAndReaped)
{
    for (ChildKind kind : {ChildKind::Helper, ChildKind::Own}) {
        SpawnRequest r;
        r.argv = {"/bin/sleep", "30"};
        r.kind = kind;
        const Spawned child = spawnChild(r);
        ASSERT_TRUE(child.started());
        ASSERT_EQ(::kill(child.pid, SIGSTOP), 0);
        EXPECT_TRUE(killChild(child.pid, kind));
        errno = 0;
        EXPECT_NE(::kill(child.pid, 0), 0);
        EXPECT_EQ(errno, ESRCH);
    }
}

// A child's end can be waited for in an event loop: its descriptor turns
// readable when the child (a tool's host with what it started) has ended,
// not before, and the child is then reaped at once.
TEST(Spawner, AChildsEndIsHeardByItsDescriptor)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string go = QFile::encodeName(dir.filePath("go")).toStdString();
    for (ChildKind kind : {ChildKind::Helper, ChildKind::Own}) {
        SCOPED_TRACE(kind == ChildKind::Own ? "own" : "helper");
        ::unlink(go.c_str());
        SpawnRequest r;
        r.argv = {"/bin/sh", "-c", "i=0; while [ ! -e \"$1\" ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done", "sh",
                  go};
        r.kind = kind;
        const Spawned child = spawnChild(r);
        ASSERT_TRUE(child.started());
        const ChildEnd end(child.pid);
        ASSERT_GE(end.fd(), 0) << "no process descriptor on this kernel";
        pollfd pf{end.fd(), POLLIN, 0};
        EXPECT_EQ(::poll(&pf, 1, 0), 0) << "heard as ended while it runs";
        EXPECT_FALSE(waitChild(child.pid, 0, nullptr));
        testsupport::writeAll(QString::fromStdString(go), "");
        pf.revents = 0;
        EXPECT_EQ(::poll(&pf, 1, 60000), 1);
        int status = -1;
        EXPECT_TRUE(waitChild(child.pid, 0, &status));
        EXPECT_EQ(status, 0);
    }
}

// Where no thread can be started, a tool run's end watch is made without
// one (the end is then told with the next listing): the program goes on.
TEST(ToolRunOutput, AnEndWatchWithoutAThreadLeavesTheProgramRunning)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);  // the child may be another user
    const QString output = dir.filePath("tool-output.log");
    const std::string failed = testsupport::inAChildWithoutThreads([&] {
        try {
            std::atomic<int> heard{0};
            ToolRunEndWatch watch(output, [&] { ++heard; });
            return std::string();
        } catch (const std::exception &e) {
            return std::string("the watch threw: ") + e.what();
        }
    });
    if (failed == testsupport::kCannotLimit)
        GTEST_SKIP() << "this system does not let a process be limited so";
    EXPECT_TRUE(failed.empty()) << failed;
}

TEST(Spawner, StartFailuresAreReportedWithTheirReason)
{
    QTemporaryDir tmp;
    const QString windows = tmp.filePath("setup.exe");
    testsupport::writeAll(windows, QByteArray("MZ\x90\x00", 4) + QByteArray(512, '\0'));
    QFile::setPermissions(windows, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QString plainFile = tmp.filePath("notes.txt");
    testsupport::writeAll(plainFile, "#!/bin/sh\n");
    const struct { QString program; QString folder; int error; } cases[] = {
        {"/nonexistent/program", QString(), ENOENT},
        {"no-such-program-on-the-path", QString(), ENOENT},
        {windows, QString(), ENOEXEC},
        {plainFile, QString(), EACCES},
        {"/bin/true", tmp.filePath("no-such-folder"), ENOENT},
    };
    for (const auto &c : cases) {
        for (bool outlives : {false, true}) {
            ProcessRequest r{c.program, {}, c.folder, 5000};
            r.outlivesUs = outlives;
            bool told = false;
            r.onStarted = [&] { told = true; };
            const ProcessResult res = SystemProcessRunner().run(r);
            EXPECT_FALSE(res.started) << c.program.toStdString();
            EXPECT_FALSE(told) << c.program.toStdString();
            EXPECT_EQ(res.errorNumber, c.error) << c.program.toStdString();
            EXPECT_FALSE(res.errorText.isEmpty());
        }
        EXPECT_FALSE(SystemProcessRunner().startDetached(c.program, {}, c.folder)) << c.program.toStdString();
    }
}

// A tool that writes without end must not fill the disk through its output
// file: what was read gives its space back while the tool runs on.
TEST(ToolRunOutput, WhatWasReadLeavesTheDisk)
{
    QTemporaryDir tmp;
    {
        // A file system that cannot give space back has nothing to check.
        const int probe = ::open(QFile::encodeName(tmp.filePath("probe")).constData(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(probe, 0);
        const bool punches = ::ftruncate(probe, 8192) == 0
                             && ::fallocate(probe, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
        ::close(probe);
        if (!punches)
            GTEST_SKIP() << "no hole punching here";
    }
    const qint64 total = qint64(40) * 1024 * 1024;
    qint64 seen = 0;
    qint64 onDiskAtEnd = -1;
    const ToolRunOutcome run = runToolWithOutput(
        "/bin/sh", {"-c", QStringLiteral("head -c %1 /dev/zero").arg(total)}, tmp.path(), tmp.filePath("runs/flood"),
        60000, 600000, [&](const QByteArray &piece) {
            seen += piece.size();
            // The run's file is locked while the tool holds it: a later
            // start tells a run still going from one that ended.
            if (seen == piece.size()) {
                const int other = ::open(QFile::encodeName(runningToolOutput()).constData(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(other, 0);
                EXPECT_NE(::flock(other, LOCK_SH | LOCK_NB), 0);
                ::close(other);
            }
            if (seen == total) {
                struct stat st {};
                ASSERT_EQ(::stat(QFile::encodeName(runningToolOutput()).constData(), &st), 0);
                onDiskAtEnd = qint64(st.st_blocks) * 512;
            }
        });
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(seen, total);
    ASSERT_GE(onDiskAtEnd, 0);
    EXPECT_LT(onDiskAtEnd, qint64(4) * 1024 * 1024);
}

namespace {
// No such process any more, or only a zombie nobody reaped yet.
bool processGone(const QByteArray &pid)
{
    const QByteArray stat = testsupport::readAll("/proc/" + QString::fromLatin1(pid) + "/stat");
    const int close = stat.lastIndexOf(')');
    return stat.isEmpty() || (close > 0 && stat.mid(close + 2, 1) == "Z");
}
} // namespace

// Ending a child ends all it started, wherever that went: in its group, under
// a wrapper with a group of its own (timeout), in a session of its own, or
// left behind by a child that ended. An Own child's host finds them all (it
// adopts the orphans); a helper's are found while it still holds them.
TEST(Spawner, EndingAChildEndsAllItStartedInAnyGroupOrSession)
{
    for (ChildKind kind : {ChildKind::Own, ChildKind::Helper}) {
        QTemporaryDir tmp;
        const QByteArray d = QFile::encodeName(tmp.path());
        const std::string script =
            "sh -c 'echo $$ > \"$0\"; exec sleep 600' '" + d.toStdString() + "/plain' &\n"
            "timeout 600 sh -c 'echo $$ > \"$0\"; exec sleep 600' '" + d.toStdString() + "/wrapped' &\n"
            "setsid sh -c 'echo $$ > \"$0\"; exec sleep 600' '" + d.toStdString() + "/session' &\n"
            "( sh -c 'echo $$ > \"$0\"; exec sleep 600' '" + d.toStdString() + "/orphan' & )\n"
            "wait\n";
        SpawnRequest request;
        request.argv = {"/bin/sh", "-c", script};
        request.kind = kind;
        request.output = SpawnRequest::kNull;
        const Spawned child = spawnChild(request);
        ASSERT_TRUE(child.started());
        const char *names[] = {"plain", "wrapped", "session", "orphan"};
        QList<QByteArray> pids;
        for (const char *name : names) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return !testsupport::readAll(tmp.filePath(name)).trimmed().isEmpty(); }))
                << name;
            pids << testsupport::readAll(tmp.filePath(name)).trimmed();
        }
        if (kind == ChildKind::Helper)
            pids.removeLast();  // init's already: nothing of ours holds it any more
        EXPECT_TRUE(killChild(child.pid, kind));
        for (int i = 0; i < pids.size(); ++i) {
            // A helper's ended descendants are init's to reap: gone once it has.
            if (kind == ChildKind::Helper)
                EXPECT_TRUE(testsupport::waitUntil([&] { return processGone(pids[i]); })) << names[i];
            else
                EXPECT_TRUE(processGone(pids[i])) << names[i] << ": still running after its host ended";
        }
        if (kind == ChildKind::Helper)
            ::kill(pid_t(testsupport::readAll(tmp.filePath("orphan")).trimmed().toInt()), SIGKILL);
    }
}

// A host stopped (SIGSTOP by the user, a debugger) cannot do its part when
// its run is ended at a limit: what the tool started under a wrapper with a
// group of its own or in a session of its own is ended all the same, not
// left flashing after the run was reported ended.
TEST(Spawner, EndingAStoppedHostEndsAllItsToolStarted)
{
    QTemporaryDir tmp;
    const std::string d = QFile::encodeName(tmp.path()).toStdString();
    const std::string script =
        "sh -c 'echo $$ > \"$0\"; exec sleep 600' '" + d + "/plain' &\n"
        "timeout 600 sh -c 'echo $$ > \"$0\"; exec sleep 600' '" + d + "/wrapped' &\n"
        "setsid sh -c 'echo $$ > \"$0\"; exec sleep 600' '" + d + "/session' &\n"
        "wait\n";
    SpawnRequest request;
    request.argv = {"/bin/sh", "-c", script};
    request.kind = ChildKind::Own;
    request.output = SpawnRequest::kNull;
    const Spawned child = spawnChild(request);
    ASSERT_TRUE(child.started());
    const char *names[] = {"plain", "wrapped", "session"};
    QList<QByteArray> pids;
    for (const char *name : names) {
        ASSERT_TRUE(testsupport::waitUntil([&] { return !testsupport::readAll(tmp.filePath(name)).trimmed().isEmpty(); }))
            << name;
        pids << testsupport::readAll(tmp.filePath(name)).trimmed();
    }
    ASSERT_EQ(::kill(child.pid, SIGSTOP), 0);
    EXPECT_TRUE(killChild(child.pid, ChildKind::Own));
    for (int i = 0; i < pids.size(); ++i)
        EXPECT_TRUE(testsupport::waitUntil([&] { return processGone(pids[i]); }))
            << names[i] << ": still running after its run was ended";
    for (const QByteArray &pid : pids)
        ::kill(pid_t(pid.toInt()), SIGKILL);
}

// A flash is found by what runs: the lock its host keeps, and once the host
// is gone (killed on its own) the mark its tool and all it starts carry,
// whatever they did with their streams. Once all of it ended the device is
// free.
TEST(FlashClaims, ARunIsFoundByItsHostsLockAndByItsToolsMark)
{
    QTemporaryDir tmp;
    const QString release = tmp.filePath("release");
    pid_t host = -1;
    {
        FlashClaim claim("test-device");
        ASSERT_TRUE(claim.claimed());
        SpawnRequest request;
        request.argv = {"/bin/sh", "-c", "exec 0<&- 1>&- 2>&-\nwhile [ ! -e \"$0\" ] && [ -d \"${0%/*}\" ]; do sleep 0.05; done",
                        QFile::encodeName(release).toStdString()};
        request.kind = ChildKind::Own;
        request.hold.push_back(claim.lockDescriptor());
        request.environment.push_back(claim.environmentEntry());
        const Spawned child = spawnChild(request);
        ASSERT_TRUE(child.started());
        host = child.pid;
        // The claim ends here, as when its program is killed.
    }
    {
        FlashClaim second("test-device");
        EXPECT_FALSE(second.claimed()) << "the host's lock";
        EXPECT_TRUE(second.running());
    }
    // The host alone, as a kill -9 of it would.
    ASSERT_EQ(::kill(host, SIGKILL), 0);
    EXPECT_TRUE(waitChild(host, kReapWaitMs, nullptr));
    {
        FlashClaim third("test-device");
        EXPECT_FALSE(third.claimed()) << "the tool's mark";
        EXPECT_TRUE(third.running());
    }
    // Another device is not held back.
    EXPECT_TRUE(FlashClaim("other-device").claimed());
    testsupport::writeAll(release, "");
    EXPECT_TRUE(testsupport::waitUntil([] { return !FlashClaim::flashRunning("test-device"); }));
}

// A tool run through a wrapper that resets its environment (env -i, as sudo
// does) loses the mark; its host and the program that claimed are then
// killed. The flash is still found by the claim's name its tool holds, and
// every later start, however many ask, is told that a flash runs.
TEST(FlashClaims, AWrappedToolWhoseHostIsKilledStillHoldsTheDevice)
{
    QTemporaryDir tmp;
    const QString release = tmp.filePath("release");
    const QString started = tmp.filePath("started");
    pid_t host = -1;
    {
        FlashClaim claim("wrapped-device");
        ASSERT_TRUE(claim.claimed());
        SpawnRequest request;
        request.argv = {"/usr/bin/env", "-i", "/bin/sh", "-c",
                        "exec 0<&- 1>&- 2>&-\n: > \"$1\"\nwhile [ ! -e \"$0\" ] && [ -d \"${0%/*}\" ]; do sleep 0.05; done",
                        QFile::encodeName(release).toStdString(), QFile::encodeName(started).toStdString()};
        request.kind = ChildKind::Own;
        request.hold.push_back(claim.lockDescriptor());
        request.answer.push_back(claim.lockDescriptor());
        request.environment.push_back(claim.environmentEntry());
        const Spawned child = spawnChild(request);
        ASSERT_TRUE(child.started());
        host = child.pid;
        ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(started); }));
    }
    const auto releaseOnAnyWayOut = qScopeGuard([&] { testsupport::writeAll(release, ""); });
    ASSERT_EQ(::kill(host, SIGKILL), 0);
    EXPECT_TRUE(waitChild(host, kReapWaitMs, nullptr));
    // More starts than a listening socket queues unanswered.
    for (int start = 0; start < 40; ++start) {
        FlashClaim later("wrapped-device");
        EXPECT_FALSE(later.claimed()) << start << ": a second flash beside the running one";
        EXPECT_TRUE(later.running()) << start << ": " << later.why();
    }
    testsupport::writeAll(release, "");
    EXPECT_TRUE(testsupport::waitUntil([] { return FlashClaim("wrapped-device").claimed(); }));
}

// Another local user may bind any abstract name, also the name of this
// user's claim of a device: that holds no flash of ours back unnoticed nor
// lets one start unclaimed. The claim is refused, and says why.
TEST(FlashClaims, ANameHeldByAnotherUserRefusesTheFlashAndSaysWhy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can be another user here";
    const std::string device = "squatted-" + std::to_string(::getpid());
    int ready[2];
    int hold[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        // Plain system calls only, as another user: binds our claim's name.
        ::close(hold[1]);
        ::close(ready[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        const std::string name = "orvanta-flash/" + device + "/0";
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&addr),
                             socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0
            || ::listen(fd, 4) != 0)
            ::_exit(2);
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1)
            ::_exit(3);
        char got;
        while (::read(hold[0], &got, 1) > 0) {
        }
        ::_exit(0);
    }
    ASSERT_GT(other, 0);
    ::close(ready[1]);
    ::close(hold[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user could not bind the name";
    {
        FlashClaim claim(device);
        EXPECT_FALSE(claim.claimed());
        EXPECT_FALSE(claim.running());
        EXPECT_TRUE(claim.failed());
        EXPECT_NE(claim.why().find("another user (uid 65534)"), std::string::npos) << claim.why();
    }
    ::close(hold[1]);
    EXPECT_TRUE(waitChild(other, kReapWaitMs, nullptr));
    ::close(ready[0]);
    // Once the other user let it go, the claim is ours again.
    EXPECT_TRUE(FlashClaim(device).claimed());
}

// The host hands the tool's output to a reader that may stop reading (a
// stopped program): the tool is held back only for a while, then its output
// goes on to the copy alone, and its exit still counts.
TEST(ToolHost, AReaderThatStopsReadingDoesNotHoldTheToolBack)
{
    QTemporaryDir tmp;
    const QByteArray copyPath = QFile::encodeName(tmp.filePath("copy.log"));
    const int copy = ::open(copyPath.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(copy, 0);
    int forward[2];
    ASSERT_EQ(::pipe2(forward, O_CLOEXEC), 0);
    SpawnRequest request;
    request.argv = {"/bin/sh", "-c", "head -c 3000000 /dev/zero; echo; echo done > \"$0\"; exit 4",
                    QFile::encodeName(tmp.filePath("done")).toStdString()};
    request.kind = ChildKind::Own;
    request.outputCopy = copy;
    request.forward = forward[1];
    const Spawned child = spawnChild(request);
    ::close(forward[1]);
    ::close(copy);
    ASSERT_TRUE(child.started());
    int status = -1;
    EXPECT_TRUE(waitChild(child.pid, 120000, &status)) << "the tool was held back by a reader that does not read";
    EXPECT_EQ(status, 4);
    EXPECT_EQ(testsupport::readAll(tmp.filePath("done")), QByteArray("done\n"));
    struct stat st {};
    ASSERT_EQ(::stat(copyPath.constData(), &st), 0);
    EXPECT_EQ(st.st_size, 3000001);
    ::close(forward[0]);
}
