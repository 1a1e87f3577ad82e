// One running instance per user: the lock dies with its process, a second
// start signals the first through the flag file and ends with 0.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppExit.h"
#include "SingleInstance.h"
#include "LoopbackHttpServer.h"
#include "ProgramInstance.h"
#include "TestSupport.h"
#include "platform/sleep/Sleeper.h"


TEST(SingleInstanceGuard, SecondGuardOnTheSameKeyIsRefusedUntilReleased)
{
    QTemporaryDir dir, other;
    SingleInstanceGuard first(kInstanceKey, dir.path());
    SingleInstanceGuard second(kInstanceKey, dir.path());
    SingleInstanceGuard elsewhere(kInstanceKey, other.path());
    EXPECT_EQ(first.tryAcquire(), SingleInstanceGuard::Acquired);
    EXPECT_TRUE(first.name().startsWith("ZentavoUniqueAppKey/")) << first.name().toStdString();
    EXPECT_TRUE(first.name().endsWith("/" + QString::number(getuid())));
    EXPECT_TRUE(instanceNameHeld(first.name()));
    EXPECT_EQ(second.tryAcquire(), SingleInstanceGuard::HeldElsewhere);
    EXPECT_EQ(elsewhere.tryAcquire(), SingleInstanceGuard::Acquired) << "another data folder, another instance";
    first.release();
    EXPECT_FALSE(instanceNameHeld(first.name()));
    EXPECT_EQ(second.tryAcquire(), SingleInstanceGuard::Acquired);
}

// Every start asks the running instance who it is; far more starts than its
// queue holds, and a stranger's connections left open, still all find it.
TEST(SingleInstanceGuard, ManySecondStartsAllFindTheRunningInstance)
{
    QTemporaryDir dir;
    SingleInstanceGuard first(kInstanceKey, dir.path());
    ASSERT_EQ(first.tryAcquire(), SingleInstanceGuard::Acquired);
    const std::string name = first.name().toStdString();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, name.data(), name.size());
    const socklen_t len = offsetof(sockaddr_un, sun_path) + 1 + name.size();
    std::vector<int> stranger;
    for (int i = 0; i < 64; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), len) == 0)
            stranger.push_back(fd);
        else
            close(fd);
    }
    for (int i = 0; i < 200; ++i) {
        SingleInstanceGuard second(kInstanceKey, dir.path());
        ASSERT_EQ(second.tryAcquire(), SingleInstanceGuard::HeldElsewhere) << "start " << i;
    }
    for (int fd : stranger)
        close(fd);
    first.release();
    SingleInstanceGuard again(kInstanceKey, dir.path());
    EXPECT_EQ(again.tryAcquire(), SingleInstanceGuard::Acquired);
}

namespace {

// A process of another user (nobody) that binds this user's abstract name
// itself, as a raw socket would, and holds it until the object goes.
class Squatter {
public:
    explicit Squatter(const std::string &name)
    {
        if (pipe(m_ready) != 0 || pipe(m_done) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(120);
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            memcpy(addr.sun_path + 1, name.data(), name.size());
            if (bind(fd, reinterpret_cast<sockaddr *>(&addr), offsetof(sockaddr_un, sun_path) + 1 + name.size()) != 0
                || listen(fd, 4) != 0)
                _exit(121);
            char c = 1;
            if (write(m_ready[1], &c, 1) != 1)
                _exit(122);
            (void)!read(m_done[0], &c, 1);
            _exit(0);
        }
        char c = 0;
        m_holding = m_pid > 0 && read(m_ready[0], &c, 1) == 1;
    }
    ~Squatter() { end(); }
    bool holding() const { return m_holding; }
    // Lets go of the name; true when the squatter ended as planned.
    bool end()
    {
        if (m_pid <= 0)
            return false;
        char c = 1;
        (void)!write(m_done[1], &c, 1);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        for (int fd : {m_ready[0], m_ready[1], m_done[0], m_done[1]})
            close(fd);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t m_pid = -1;
    int m_ready[2] = {-1, -1}, m_done[2] = {-1, -1};
    bool m_holding = false;
};

} // namespace

// Any user may take any abstract name: one that another user holds is
// reported, never taken for this user's running instance (which would end
// every start of the program at once). The lock file in the user's own data
// folder decides instead, so the squatter cannot let two instances run.
TEST(SingleInstanceGuard, ANameAnotherUserHoldsIsReportedAndTheLockFileDecides)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    QTemporaryDir dir;
    SingleInstanceGuard guard(kInstanceKey, dir.path());
    Squatter squatter(guard.name().toStdString());
    ASSERT_TRUE(squatter.holding());
    testsupport::LogCapture log;
    EXPECT_EQ(guard.tryAcquire(), SingleInstanceGuard::Acquired);
    EXPECT_TRUE(log.contains("another user (uid 65534) holds the name"));
    EXPECT_TRUE(log.contains("decides instead"));
    SingleInstanceGuard second(kInstanceKey, dir.path());
    EXPECT_EQ(second.tryAcquire(), SingleInstanceGuard::HeldElsewhere) << "two instances behind a squatted name";
    EXPECT_TRUE(squatter.end());
    // The running instance holds only the file: a start after the squatter
    // left takes the free name, and must still find it.
    SingleInstanceGuard third(kInstanceKey, dir.path());
    EXPECT_EQ(third.tryAcquire(), SingleInstanceGuard::HeldElsewhere);
    EXPECT_FALSE(instanceNameHeld(third.name())) << "a refused start keeps nothing";
    guard.release();
    EXPECT_EQ(third.tryAcquire(), SingleInstanceGuard::Acquired);
}

// The name another user's, and the data folder takes no lock file (a
// read-only folder; here a folder at the lock file's name): the lock in the
// private runtime folder decides, so still one instance runs. When that
// cannot be had either, the guard fails closed: none runs unguarded.
TEST(SingleInstanceGuard, ANameAnotherUserHoldsAndNoLockFileInTheDataFolderFailClosed)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/instance.lock"));
    SingleInstanceGuard guard(kInstanceKey, dir.path());
    Squatter squatter(guard.name().toStdString());
    ASSERT_TRUE(squatter.holding());
    {
        testsupport::LogCapture log;
        EXPECT_EQ(guard.tryAcquire(), SingleInstanceGuard::Acquired);
        EXPECT_TRUE(log.contains("another user (uid 65534) holds the name"));
        EXPECT_TRUE(log.contains(SingleInstanceGuard::runtimeLockFileFor(kInstanceKey, dir.path()) + ".lock decides instead"));
    }
    SingleInstanceGuard second(kInstanceKey, dir.path());
    EXPECT_EQ(second.tryAcquire(), SingleInstanceGuard::HeldElsewhere) << "two instances behind a squatted name";
    guard.release();
    // Neither lock file can be had: refused, not run unguarded.
    const QString runtimeLock = SingleInstanceGuard::runtimeLockFileFor(kInstanceKey, dir.path()) + ".lock";
    QFile::remove(runtimeLock);
    ASSERT_TRUE(QDir().mkpath(runtimeLock));
    SingleInstanceGuard third(kInstanceKey, dir.path());
    EXPECT_EQ(third.tryAcquire(), SingleInstanceGuard::Unavailable);
    EXPECT_FALSE(third.held());
    QDir().rmdir(runtimeLock);
}

TEST(SingleInstanceFlag, SecondStartWritesOneAndGivesUpOnAnUnwritableFile)
{
    QTemporaryDir dir;
    const QString flag = dir.path() + "/orvanta.txt";
    testsupport::writeAll(flag, "0");
    EXPECT_TRUE(signalRunningInstance(flag));
    EXPECT_EQ(testsupport::readAll(flag), QByteArray("1"));

    platform::RecordingSleeper sleeper;
    platform::setSleeper(&sleeper);
    EXPECT_FALSE(signalRunningInstance(dir.path() + "/missing-folder/orvanta.txt", 25));
    platform::setSleeper(nullptr);
    EXPECT_EQ(sleeper.waits().size(), 26);
    EXPECT_EQ(sleeper.totalMs(), 26);
}

class StuckThread : public QThread {
public:
    QSemaphore release;
    void run() override { release.acquire(); }
};

TEST(AppExit, ExitDoesNotWaitForeverBehindAStuckThread)
{
    testsupport::LogCapture log;
    StuckThread t;
    t.start();
    EXPECT_FALSE(waitForThreadToEnd(&t, 20, "The test thread"));
    EXPECT_TRUE(log.contains("did not end within"));
    t.release.release();
    EXPECT_TRUE(waitForThreadToEnd(&t, 5000, "The test thread"));
}

// ---- the real program --------------------------------------------------------------

// The program's environment for home, its server an address nothing answers
// at.
static QProcessEnvironment offlineEnvironment(const QString &home)
{
    QProcessEnvironment env = programEnvironment(home);
    env.insert("ORVANTA_SERVER_BASEURL", "http://127.0.0.1:9");
    return env;
}

// Started from a terminal's pipe or a log reader that goes away: the
// program's log lines are lost, the program is not. It runs on and ends
// normally when asked.
TEST(ProgramInstance, ALogReaderThatGoesAwayDoesNotEndTheProgram)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString fifo = home.path() + "/log.fifo";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    QProcess program;
    program.setProcessEnvironment(programEnvironment(home.path()));
    program.setStandardOutputFile(fifo);
    program.setStandardErrorFile(fifo);
    program.start(testsupport::binDir() + "/Orvanta", QStringList());
    ASSERT_TRUE(program.waitForStarted(kProgramWaitMs));
    const QByteArray errLink = "/proc/" + QByteArray::number(program.processId()) + "/fd/2";
    ASSERT_TRUE(testsupport::waitUntil([&] {
        char target[4096];
        const ssize_t n = ::readlink(errLink.constData(), target, sizeof target - 1);
        return n > 0 && QFile::decodeName(QByteArray(target, int(n))) == fifo;
    }, kProgramWaitMs));
    ::close(reader);
    // It goes on through its start, which logs all the way, until it takes
    // SIGTERM as a request to quit.
    const QString status = "/proc/" + QString::number(program.processId()) + "/status";
    const auto quitsOnTerm = [&] {
        for (const QByteArray &line : testsupport::readAll(status).split('\n'))
            if (line.startsWith("SigCgt:"))
                return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
        return 0ULL;
    };
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return instanceNameHeld(programInstanceName(home.path())) && quitsOnTerm();
    }, kProgramWaitMs));
    ASSERT_EQ(::kill(pid_t(program.processId()), SIGTERM), 0);
    ASSERT_TRUE(program.waitForFinished(kProgramWaitMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "ended by a signal";
    EXPECT_EQ(program.exitCode(), 0);
}

TEST(ProgramInstance, SecondStartSignalsTheFirstAndAKilledFirstDoesNotBlock)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = programEnvironment(home.path());
    // A download server on loopback: its answer makes the main window arm
    // the show-window watch, and nothing leaves the machine.
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(serveServerInformation(
        server, env,
        R"({"software":[{"name":"Orvanta","version":"25.02.02","downloadLink":"https://example.invalid/o.exe"}],)"
        R"("firmware":[],"hyperlink":[]})"));
    const QString flag = home.path() + "/data/Zentavo/Orvanta/orvanta.txt";
    const QString ready = "run() ORVANTA Worker Thread ID";

    {
        Instance first(env);
        ASSERT_TRUE(first.saw(ready)) << first.output().constData();
        EXPECT_TRUE(instanceNameHeld(programInstanceName(home.path())));

        Instance second(env);
        ASSERT_TRUE(second.process().waitForFinished(kProgramWaitMs));
        EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.process().exitCode(), 0);
        EXPECT_FALSE(second.output().contains(ready.toUtf8()));

        // The "1" is the signal. Once the main window has armed its watch,
        // the first instance answers it and writes "0" back.
        // The server-information reply armed the first instance's watch: it
        // answers the "1" and writes "0" back.
        EXPECT_TRUE(first.saw("A second start asked for the main window")) << first.output().constData();
        EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::readAll(flag) == "0"; }, kProgramWaitMs));

        first.process().kill();  // no clean-up of any kind
        ASSERT_TRUE(first.process().waitForFinished(5000));
    }

    Instance next(env);
    ASSERT_TRUE(next.saw(ready)) << next.output().constData();
    Instance another(env);
    ASSERT_TRUE(another.process().waitForFinished(kProgramWaitMs));
    EXPECT_EQ(another.process().exitCode(), 0);
    EXPECT_EQ(next.process().state(), QProcess::Running);
}

// Without XDG_RUNTIME_DIR and with the usual folder in the temporary folder
// open to others, both starts still lock the same file.
TEST(ProgramInstance, SecondStartFindsTheFirstWithoutARuntimeFolder)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = offlineEnvironment(home.path());
    env.remove("XDG_RUNTIME_DIR");
    const QString tmp = home.path() + "/tmp";
    const QString usual = tmp + "/orvanta-runtime-" + QString::number(getuid());
    ASSERT_TRUE(QDir().mkpath(usual));
    QFile::setPermissions(usual, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                     | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
    env.insert("TMPDIR", tmp);
    const QString ready = "run() ORVANTA Worker Thread ID";

    Instance first(env);
    ASSERT_TRUE(first.saw(ready)) << first.output().constData();
    Instance second(env);
    ASSERT_TRUE(second.process().waitForFinished(kProgramWaitMs));
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_FALSE(second.output().contains(ready.toUtf8())) << "two control centres run at once";
    EXPECT_EQ(first.process().state(), QProcess::Running);
    EXPECT_TRUE(instanceNameHeld(programInstanceName(home.path())));
    EXPECT_TRUE(QDir(usual).isEmpty()) << "nothing of ours in a folder others may write into";
    EXPECT_EQ(QDir(tmp).entryList({"orvanta-runtime-*"}, QDir::Dirs), QStringList{QFileInfo(usual).fileName()});
}

// The second start ends at once, with 0 and without running, while the first
// runs on and is asked for its window through the flag file.
static void expectHandedOver(Instance &first, Instance &second, const QString &home, const QString &ready)
{
    ASSERT_TRUE(second.process().waitForFinished(kProgramWaitMs));
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_FALSE(second.output().contains(ready.toUtf8())) << "two control centres run at once";
    EXPECT_EQ(first.process().state(), QProcess::Running);
    // The request waits in the flag, or the first's show-window watch (armed
    // once its carousel has the server's information) took it already.
    const QByteArray flag = testsupport::readAll(home + "/data/Zentavo/Orvanta/orvanta.txt");
    if (flag != "1") {
        EXPECT_TRUE(first.saw("A second start asked for the main window"))
            << "the second start asks the first for its window; the flag holds " << flag.constData();
    }
}

// One control centre per user whatever runtime folder each start's session
// names: one in one session and none in the other (an ssh login, su -, cron),
// or a relative one from two working folders. The second start hands over to
// the first and ends with 0.
TEST(ProgramInstance, OneInstancePerUserWhateverTheSessionsRuntimeFolder)
{
    struct Start {
        const char *runtime;  // nullptr: unset; "" : the session's own folder; else as written
        const char *folder;   // working folder, in the home folder
    };
    struct Case {
        const char *name;
        Start first, second;
    };
    const Case cases[] = {
        {"a runtime folder, then none", {"", "w1"}, {nullptr, "w1"}},
        {"none, then a runtime folder", {nullptr, "w1"}, {"", "w1"}},
        {"a relative one from two working folders", {"rt", "w1"}, {"rt", "w2"}},
    };
    const QString ready = "run() ORVANTA Worker Thread ID";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QProcessEnvironment base = programEnvironment(home.path());
        for (const char *w : {"w1", "w2"}) {
            ASSERT_TRUE(QDir().mkpath(home.path() + "/" + w + "/rt"));
            QFile::setPermissions(home.path() + "/" + w + "/rt",
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        ASSERT_TRUE(QDir().mkpath(home.path() + "/tmp"));
        auto envOf = [&](const Start &s) {
            QProcessEnvironment env = base;
            env.insert("ORVANTA_SERVER_BASEURL", "http://127.0.0.1:9");
            env.insert("TMPDIR", home.path() + "/tmp");
            if (!s.runtime)
                env.remove("XDG_RUNTIME_DIR");
            else if (*s.runtime)
                env.insert("XDG_RUNTIME_DIR", s.runtime);
            return env;
        };

        Instance first(envOf(c.first), home.path() + "/" + c.first.folder);
        ASSERT_TRUE(first.saw(ready)) << first.output().constData();
        Instance second(envOf(c.second), home.path() + "/" + c.second.folder);
        expectHandedOver(first, second, home.path(), ready);
    }
}

// Another local user who binds the control centre's name first does not
// let two control centres of this user run on one data folder.
TEST(ProgramInstance, OneInstanceEvenWhenAnotherUserHoldsTheName)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = offlineEnvironment(home.path());
    Squatter squatter(programInstanceName(home.path()).toStdString());
    ASSERT_TRUE(squatter.holding());
    const QString ready = "run() ORVANTA Worker Thread ID";
    Instance first(env);
    ASSERT_TRUE(first.saw(ready)) << first.output().constData();
    Instance second(env);
    expectHandedOver(first, second, home.path(), ready);
}

// The same with a data folder that takes no lock file (read-only; here a
// folder at the lock file's name): the private runtime folder's lock keeps
// it to one control centre. When no guard can be had at all, the program
// says so and does not start.
TEST(ProgramInstance, OneInstanceWhenAnotherUserHoldsTheNameAndTheDataFolderTakesNoLock)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = offlineEnvironment(home.path());
    const QString data = home.path() + "/data/Zentavo/Orvanta";
    ASSERT_TRUE(QDir().mkpath(data + "/instance.lock"));
    Squatter squatter(programInstanceName(home.path()).toStdString());
    ASSERT_TRUE(squatter.holding());
    const QString ready = "run() ORVANTA Worker Thread ID";
    {
        Instance first(env);
        ASSERT_TRUE(first.saw(ready)) << first.output().constData();
        Instance second(env);
        expectHandedOver(first, second, home.path(), ready);
    }
    // The runtime folder's lock cannot be had either.
    const QString name = SingleInstanceGuard::nameFor(kInstanceKey, data);
    const QString runtimeLock
        = home.path() + "/run/orvanta-instance-" + name.mid(name.lastIndexOf(QLatin1Char('/')) + 1) + ".lock";
    QFile::remove(runtimeLock);
    ASSERT_TRUE(QDir().mkpath(runtimeLock));
    Instance refused(env);
    ASSERT_TRUE(refused.process().waitForFinished(kProgramWaitMs));
    EXPECT_EQ(refused.process().exitCode(), 1);
    const QByteArray output = refused.output();
    EXPECT_TRUE(output.contains("Not started: the single-instance guard cannot be had")) << output.constData();
    EXPECT_FALSE(output.contains(ready.toUtf8())) << "ran without a guard";
}

// The settings file is never taken from under the working folder: a relative
// XDG_CONFIG_HOME or HOME counts as unset. The same file, named by an
// absolute XDG_CONFIG_HOME, is obeyed.
TEST(ProgramInstance, SettingsAreNotReadFromARelativeConfigFolder)
{
    const QString obeyed = "the setting graphics.renderer asks for it";
    struct Case {
        const char *home;        // nullptr: as the test runs
        const char *configHome;  // nullptr: unset; "@": the absolute form of the file's folder
        const char *fileFolder;  // below the working folder
        bool read;
    };
    const Case cases[] = {
        {nullptr, "cfg", "cfg", false},
        {"h", nullptr, "h/.config", false},
        {nullptr, "@", "cfg", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.configHome ? c.configHome : "") + " " + (c.home ? c.home : ""));
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment env = offlineEnvironment(home.path());
        const QString work = home.path() + "/work";
        const QString folder = work + "/" + c.fileFolder;
        ASSERT_TRUE(QDir().mkpath(folder + "/Zentavo/Orvanta"));
        ASSERT_TRUE(testsupport::writeAll(folder + "/Zentavo/Orvanta/settings.ini",
                                          "[General]\ngraphics.renderer=software\n"));
        if (c.home)
            env.insert("HOME", c.home);
        if (!c.configHome)
            env.remove("XDG_CONFIG_HOME");
        else
            env.insert("XDG_CONFIG_HOME", QLatin1String(c.configHome) == "@" ? folder : QString(c.configHome));

        Instance program(env, work);
        ASSERT_TRUE(program.saw("run() ORVANTA Worker Thread ID")) << program.output().constData();
        EXPECT_EQ(program.output().contains(obeyed.toUtf8()), c.read) << program.output().constData();
        if (!c.read) {
            EXPECT_TRUE(program.output().contains("Not an absolute path, so ignored as if unset: "))
                << program.output().constData();
        }
        program.process().terminate();
        EXPECT_TRUE(program.process().waitForFinished(30000));
    }
}

TEST(ProgramInstance, TerminationSignalEndsTheProgramCleanly)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = offlineEnvironment(home.path());

    Instance first(env);
    ASSERT_TRUE(first.saw("run() ORVANTA Worker Thread ID")) << first.output().constData();
    first.process().terminate();  // SIGTERM
    ASSERT_TRUE(first.process().waitForFinished(kProgramWaitMs)) << first.output().constData();
    EXPECT_EQ(first.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.process().exitCode(), 0);
    EXPECT_TRUE(first.output().contains("~ORVANTA()")) << "the worker was torn down";
    EXPECT_FALSE(instanceNameHeld(programInstanceName(home.path())));
}

// SIGTERM while the worker's first turn and the listener are at work, at a
// moment swept across it, with a second start on its way in every other
// run: each program ends by its own exit with 0, never by a signal, and the
// instance name is free afterwards.
TEST(ProgramInstance, ATerminationWhileTheThreadsAreBusyEndsEveryRunByItsOwnExit)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = offlineEnvironment(home.path());
    std::map<std::string, int> ended;  // "normal <code>" or "crash" -> runs
    const auto outcome = [](QProcess &p) {
        return p.exitStatus() == QProcess::NormalExit ? "normal " + std::to_string(p.exitCode()) : std::string("crash");
    };
    for (int i = 0; i < 6; ++i) {
        Instance first(env);
        ASSERT_TRUE(first.saw("run() ORVANTA Worker Thread ID")) << first.output().constData();
        QThread::msleep(unsigned(i % 3) * 40);
        std::unique_ptr<Instance> second;
        if (i % 2)
            second = std::make_unique<Instance>(env);
        first.process().terminate();
        ASSERT_TRUE(first.process().waitForFinished(kProgramWaitMs)) << first.output().constData();
        ++ended[outcome(first.process())];
        if (first.process().exitStatus() != QProcess::NormalExit)
            ADD_FAILURE() << first.output().right(3000).constData();
        if (second) {
            // It handed over to the first, or took the name once the first
            // was gone: then it runs, and is ended the same way.
            if (second->saw("run() ORVANTA Worker Thread ID"))
                second->process().terminate();
            ASSERT_TRUE(second->process().state() == QProcess::NotRunning
                        || second->process().waitForFinished(kProgramWaitMs))
                << second->output().constData();
            ++ended[outcome(second->process())];
        }
    }
    EXPECT_EQ(ended, (std::map<std::string, int>{{"normal 0", 9}}));
    EXPECT_FALSE(instanceNameHeld(programInstanceName(home.path())));
}

// SIGTERM at moments of the start, before the window is built and before
// the worker runs, and at its end: each run ends by its own exit with 0,
// never by the signal's default action with the threads at work.
TEST(ProgramInstance, ATerminationDuringTheStartEndsTheProgramByItsOwnExit)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = offlineEnvironment(home.path());
    // The simulated mice are made with the worker, before the documents are compiled.
    const char *const moments[] = {"appDataPath:", "The window is drawn: the worker starts",
                                   "run() ORVANTA Worker Thread ID"};
    std::map<std::string, int> ended;  // moment + "normal <code>" or "crash" -> runs
    for (int i = 0; i < 9; ++i) {
        const std::string moment = moments[i % 3];
        Instance program(env);
        ASSERT_TRUE(program.saw(QString::fromStdString(moment))) << program.output().constData();
        program.process().terminate();
        ASSERT_TRUE(program.process().waitForFinished(kProgramWaitMs)) << program.output().constData();
        const bool normal = program.process().exitStatus() == QProcess::NormalExit;
        ++ended[moment + (normal ? " normal " + std::to_string(program.process().exitCode()) : " crash")];
        if (!normal)
            ADD_FAILURE() << moment << ":\n" << program.output().right(3000).constData();
    }
    std::map<std::string, int> expected;
    for (const char *moment : moments)
        expected[std::string(moment) + " normal 0"] = 3;
    EXPECT_EQ(ended, expected);
    EXPECT_FALSE(instanceNameHeld(programInstanceName(home.path())));
}

// A desktop that ends its session may send SIGTERM again and again while the
// program ends: the later ones come while it waits for its threads, while
// it destroys its window and its application, and past the watch's end;
// each run ends by the program's own exit with 0, never by the signal.
TEST(ProgramInstance, TerminationSignalsUntilTheEndEndTheProgramByItsOwnExit)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = offlineEnvironment(home.path());
    std::map<std::string, int> ended;  // "normal <code>" or "crash" -> runs
    for (int i = 0; i < 4; ++i) {
        Instance program(env);
        ASSERT_TRUE(program.saw("run() ORVANTA Worker Thread ID")) << program.output().constData();
        // Sent without pause until the program has ended (an ended one
        // stays a zombie until waitForFinished reaps it).
        const pid_t pid = pid_t(program.process().processId());
        ASSERT_GT(pid, 0);
        QDeadlineTimer bound(kProgramWaitMs);
        while (!program.process().waitForFinished(1) && !bound.hasExpired())
            ::kill(pid, SIGTERM);
        ASSERT_EQ(program.process().state(), QProcess::NotRunning) << program.output().constData();
        const bool normal = program.process().exitStatus() == QProcess::NormalExit;
        ++ended[normal ? "normal " + std::to_string(program.process().exitCode()) : std::string("crash")];
        if (!normal)
            ADD_FAILURE() << program.output().right(3000).constData();
    }
    EXPECT_EQ(ended, (std::map<std::string, int>{{"normal 0", 4}}));
    EXPECT_FALSE(instanceNameHeld(programInstanceName(home.path())));
}

// A starter may pass the termination signals on held (blocked), as the
// program itself holds them while it starts: the program takes them all the
// same, and a SIGTERM ends it by its own exit.
TEST(ProgramInstance, ATerminationReachesAProgramStartedWithTheSignalsHeld)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = offlineEnvironment(home.path());
    sigset_t held, before;
    sigemptyset(&held);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&held, s);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &held, &before), 0);
    Instance program(env);  // the child starts with this thread's mask
    const bool started = program.process().waitForStarted(kProgramWaitMs);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(started);
    ASSERT_TRUE(program.saw("run() ORVANTA Worker Thread ID")) << program.output().constData();
    program.process().terminate();
    ASSERT_TRUE(program.process().waitForFinished(kProgramWaitMs)) << "SIGTERM did not reach the program";
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit) << program.output().constData();
    EXPECT_EQ(program.process().exitCode(), 0);
    EXPECT_TRUE(program.output().contains("Signal 15 received: ending the program")) << program.output().constData();
}

// Under a file-size limit a write past it fails as on a full disk (the QML
// engine's own stack is such a write); the program is not ended by it.
TEST(ProgramInstance, AFileSizeLimitDoesNotEndTheProgram)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = offlineEnvironment(home.path());

    Instance first(env, 64);
    ASSERT_TRUE(first.saw("run() ORVANTA Worker Thread ID")) << first.output().constData();
    // The show-window flag is reset once the window has drawn its first frame.
    const QString flag = home.path() + "/data/Zentavo/Orvanta/orvanta.txt";
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::readAll(flag) == "0"; }, kProgramWaitMs))
        << first.output().constData();
    first.process().terminate();
    ASSERT_TRUE(first.process().waitForFinished(kProgramWaitMs)) << first.output().constData();
    EXPECT_EQ(first.process().exitStatus(), QProcess::NormalExit) << first.output().constData();
    EXPECT_EQ(first.process().exitCode(), 0);
    EXPECT_EQ(testsupport::readAll(flag), QByteArray("0"));
}

namespace {
// The libraries loaded on first use rather than at start (platform/libload),
// with what they pull in.
const char *const kLoadedOnFirstUse[] = {"libhidapi-hidraw.so", "libudev.so", "libXtst.so", "libXRes.so",
                                         "libcurl.so", "libarchive.so"};

// The DT_NEEDED names of an ELF file, read from its dynamic section.
QStringList neededLibraries(const QString &path)
{
    QStringList out;
    const QByteArray f = testsupport::readAll(path);
    if (f.size() < qsizetype(sizeof(Elf64_Ehdr)))
        return out;
    Elf64_Ehdr eh;
    std::memcpy(&eh, f.constData(), sizeof eh);
    const auto section = [&](size_t i) {
        Elf64_Shdr sh{};
        const size_t at = size_t(eh.e_shoff) + i * eh.e_shentsize;
        if (at + sizeof sh <= size_t(f.size()))
            std::memcpy(&sh, f.constData() + at, sizeof sh);
        return sh;
    };
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr dyn = section(i);
        if (dyn.sh_type != SHT_DYNAMIC)
            continue;
        const Elf64_Shdr str = section(dyn.sh_link);
        for (size_t at = dyn.sh_offset; at + sizeof(Elf64_Dyn) <= dyn.sh_offset + dyn.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn d;
            std::memcpy(&d, f.constData() + at, sizeof d);
            if (d.d_tag == DT_NEEDED && str.sh_offset + d.d_un.d_val < size_t(f.size()))
                out << QString::fromLatin1(f.constData() + str.sh_offset + d.d_un.d_val);
        }
    }
    return out;
}
} // namespace

// The program file itself names none of them: the dynamic loader would map
// them, and what they need, before main. Nor Qt's network module, which
// nothing uses (it brought the Kerberos libraries in before the window).
TEST(ProgramLibraries, NoneLoadedOnFirstUseIsNeededByTheProgramFile)
{
    const QStringList needed = neededLibraries(testsupport::binDir() + "/Orvanta");
    ASSERT_TRUE(needed.contains("libQt5Core.so.5")) << needed.join(' ').toStdString();
    for (const char *lib : kLoadedOnFirstUse) {
        for (const QString &n : needed)
            EXPECT_FALSE(n.startsWith(QLatin1String(lib))) << n.toStdString();
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Qt's QML module names the network module for its users; the linker
    // keeps only what is used, but not in a sanitizer build, where the
    // compiler turns --as-needed off.
    for (const QString &n : needed)
        EXPECT_FALSE(n.startsWith(QLatin1String("libQt5Network.so"))) << n.toStdString();
#endif
}

// The worker's first turn (the version check and the network library under
// it, the devices' libraries) starts once the window has drawn its first
// frame: on few cores it would otherwise compete with that frame.
TEST(ProgramLibraries, TheWorkerStartsAfterTheFirstFrame)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = offlineEnvironment(home.path());
    Instance first(env);
    ASSERT_TRUE(first.saw("run() ORVANTA Worker Thread ID")) << first.output().constData();
    const QByteArray out = first.output();
    const int drawn = out.indexOf("The window is drawn: the worker starts");
    ASSERT_GE(drawn, 0) << out.constData();
    EXPECT_LT(drawn, out.indexOf("run() ORVANTA Worker Thread ID")) << out.constData();
}

// On the simulated devices and without an X display nothing uses the HID or
// the desktop-input libraries: they are not in the running program at all,
// its window drawn.
TEST(ProgramLibraries, OnSimulatedDevicesNoDeviceOrDesktopInputLibraryIsLoaded)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = offlineEnvironment(home.path());
    env.remove("DISPLAY");
    Instance first(env);
    ASSERT_TRUE(first.saw("run() ORVANTA Worker Thread ID")) << first.output().constData();
    // The flag's reset comes after the first frame.
    const QString flag = home.path() + "/data/Zentavo/Orvanta/orvanta.txt";
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::readAll(flag) == "0"; }, kProgramWaitMs))
        << first.output().constData();
    const QByteArray maps = testsupport::readAll(QString("/proc/%1/maps").arg(first.process().processId()));
    ASSERT_TRUE(maps.contains("libQt5Core.so")) << "the program's maps were not read";
    for (const char *lib : {"libhidapi-hidraw.so", "libudev.so", "libXtst.so", "libXRes.so"})
        EXPECT_FALSE(maps.contains(lib)) << lib;
}
