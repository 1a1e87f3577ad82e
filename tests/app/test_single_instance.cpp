// One running instance per user: the lock dies with its process, a second
// start signals the first through the flag file and ends with 0.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include "AppExit.h"
#include "SingleInstance.h"
#include "LoopbackHttpServer.h"
#include "ProgramInstance.h"
#include "TestSupport.h"
#include "platform/sleep/Sleeper.h"

TEST(SingleInstanceGuard, SecondGuardOnTheSameKeyIsRefusedUntilReleased)
{
    QTemporaryDir dir;
    SingleInstanceGuard first(kInstanceKey, dir.path());
    SingleInstanceGuard second(kInstanceKey, dir.path());
    EXPECT_EQ(first.tryAcquire(), SingleInstanceGuard::Acquired);
    EXPECT_TRUE(first.lockFilePath().endsWith("/ZentavoUniqueAppKey.lock"));
    EXPECT_EQ(second.tryAcquire(), SingleInstanceGuard::HeldElsewhere);
    first.release();
    EXPECT_EQ(second.tryAcquire(), SingleInstanceGuard::Acquired);
}

TEST(SingleInstanceGuard, UnusableFolderIsReportedNotTakenForAnotherInstance)
{
    SingleInstanceGuard guard(kInstanceKey, "/proc/orvanta-no-such-folder");
    EXPECT_EQ(guard.tryAcquire(), SingleInstanceGuard::Unavailable);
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
        EXPECT_TRUE(QFile::exists(home.path() + "/run/ZentavoUniqueAppKey.lock"));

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
    QProcessEnvironment env = programEnvironment(home.path());
    env.insert("ORVANTA_SERVER_BASEURL", "http://127.0.0.1:9");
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
    EXPECT_TRUE(QFile::exists(home.path() + "/data/Zentavo/Orvanta/runtime/ZentavoUniqueAppKey.lock"));
    EXPECT_TRUE(QDir(usual).isEmpty()) << "nothing of ours in a folder others may write into";
    EXPECT_EQ(QDir(tmp).entryList({"orvanta-runtime-*"}, QDir::Dirs), QStringList{QFileInfo(usual).fileName()});
}

TEST(ProgramInstance, TerminationSignalEndsTheProgramCleanly)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = programEnvironment(home.path());
    env.insert("ORVANTA_SERVER_BASEURL", "http://127.0.0.1:9");

    Instance first(env);
    ASSERT_TRUE(first.saw("run() ORVANTA Worker Thread ID")) << first.output().constData();
    first.process().terminate();  // SIGTERM
    ASSERT_TRUE(first.process().waitForFinished(kProgramWaitMs)) << first.output().constData();
    EXPECT_EQ(first.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.process().exitCode(), 0);
    EXPECT_TRUE(first.output().contains("~ORVANTA()")) << "the worker was torn down";
    EXPECT_FALSE(QFile::exists(home.path() + "/run/ZentavoUniqueAppKey.lock"));
}

// Under a file-size limit a write past it fails as on a full disk (the QML
// engine's own stack is such a write); the program is not ended by it.
TEST(ProgramInstance, AFileSizeLimitDoesNotEndTheProgram)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = programEnvironment(home.path());
    env.insert("ORVANTA_SERVER_BASEURL", "http://127.0.0.1:9");

    Instance first(env, 64);
    ASSERT_TRUE(first.saw("run() ORVANTA Worker Thread ID")) << first.output().constData();
    first.process().terminate();
    ASSERT_TRUE(first.process().waitForFinished(kProgramWaitMs)) << first.output().constData();
    EXPECT_EQ(first.process().exitStatus(), QProcess::NormalExit) << first.output().constData();
    EXPECT_EQ(first.process().exitCode(), 0);
    EXPECT_EQ(testsupport::readAll(home.path() + "/data/Zentavo/Orvanta/orvanta.txt"), QByteArray("0"));
}
