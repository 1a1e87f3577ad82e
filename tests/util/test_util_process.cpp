// Process helpers with real small programs and with the recording runner;
// folder removal; opening web addresses.
#include "util/utility.h"

#include "TestSupport.h"
#include "platform/process/ProcessRunner.h"
#include "platform/urlopen/UrlOpener.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using testsupport::LogCapture;
using testsupport::readAll;
using testsupport::writeAll;

namespace {

// Tests run_Software and runHiddenAndWait in two ways: against real /bin/sh children, and through
// a RecordingProcessRunner installed with setProcessRunner, which records each request and answers
// with its fixedResult. The folder tests build trees containing symbolic links under QTemporaryDir
// and check that removeDirectoryByCmd deletes the links rather than what they point to. The
// address tests install a RecordingUrlOpener with setUrlOpener and compare what reaches it against
// a table of accepted and refused inputs. LogCapture collects the log lines written during its
// scope, so each check sees only the messages of its own calls.
TEST(UtilProcess, RunSoftwareReportsStartNotExitCode)
{
    LogCapture log;
    // With sh -c "exit 3" the child starts and exits with 3, yet the result is 1: the return value
    // tells only that the program started, and the exit code shows up only at the end of the log
    // line.
    EXPECT_EQ(run_Software(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")}), 1);
    ASSERT_EQ(log.count(QStringLiteral("Run PEQ successfully. Exit code:")), 1);
    EXPECT_TRUE(log.lines().last().endsWith(QStringLiteral(" 3")));

    log.clear();
    // A path that does not exist and an empty program name both fail to start, giving -1 and a
    // start-failure log line; log.clear() between them keeps each contains check to its own call.
    EXPECT_EQ(run_Software(QStringLiteral("/nonexistent/program")), -1);
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to run the program via CreateProcessA. Error:")));
    log.clear();
    EXPECT_EQ(run_Software(QString()), -1);
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to run the program via CreateProcessA. Error:")));
}

TEST(UtilProcess, RunHiddenAndWaitWaitsForTheChild)
{
    QTemporaryDir tmp;
    // The marker name has a space and an apostrophe, so any quoting added on the way would show as
    // a wrong or missing file.
    const QString marker = tmp.filePath("done it's");
    LogCapture log;
    // The path travels as one argument: no shell ever parses it.
    EXPECT_TRUE(runHiddenAndWait(QStringLiteral("/bin/sh"),
                                 {QStringLiteral("-c"), QStringLiteral("sleep 0.05; echo ok > \"$0\"; exit 3"), marker}));
    // Under sh -c the argument after the script becomes $0, so the script writes to marker;
    // finding "ok\n" right after the call, despite the 50 ms sleep, shows the call waited for the
    // child to end.
    EXPECT_EQ(readAll(marker), QByteArray("ok\n"));
    // Start failures return false, and the single logged line expected below shows that these two
    // calls add no log line here, unlike the exit-3 run.
    EXPECT_FALSE(runHiddenAndWait(QStringLiteral("/nonexistent/program")));
    EXPECT_FALSE(runHiddenAndWait(QString()));
    // Its failure (exit 3) is logged, and told to the caller.
    EXPECT_EQ(log.lines().size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("ended with exit code 3")));
    int exitCode = 0;
    // An exit status of 5 still returns true; the last pointer argument receives the child's exit
    // code, and the other optional arguments are left empty.
    EXPECT_TRUE(runHiddenAndWait(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 5")},
                                 std::function<void()>(), nullptr, nullptr, &exitCode));
    EXPECT_EQ(exitCode, 5);
}

// The control centre ignores the file-size signal so that a write past the
// limit fails instead of ending it; a program it starts gets the usual
// disposition, as from a shell.
TEST(UtilProcess, StartedProgramsDoNotInheritTheIgnoredFileSizeSignal)
{
    // std::signal returns the previous disposition, which is restored after the loop so later
    // tests keep the process's own handling of SIGXFSZ.
    const auto old = std::signal(SIGXFSZ, SIG_IGN);
    // Both ways of starting a program are checked: run, which waits, and startDetached, which does
    // not.
    for (bool detached : {false, true}) {
        QTemporaryDir tmp;
        const QString out = tmp.filePath("status");
        const QStringList args = {QStringLiteral("-c"), QStringLiteral("grep SigIgn /proc/self/status > \"$0\""), out};
        if (detached) {
            ASSERT_TRUE(platform::processRunner().startDetached(QStringLiteral("/bin/sh"), args));
            // startDetached returns without waiting, so the test polls until grep's line, ended by
            // a newline, is complete in the file.
            ASSERT_TRUE(testsupport::waitUntil([&] { return readAll(out).endsWith('\n'); }));
        } else {
            platform::ProcessRequest request;
            request.program = QStringLiteral("/bin/sh");
            request.arguments = args;
            ASSERT_TRUE(platform::processRunner().run(request).finished);
        }
        const QByteArray line = readAll(out).trimmed();
        ASSERT_TRUE(line.startsWith("SigIgn:")) << line.constData();
        bool ok = false;
        // SigIgn holds a hexadecimal mask of the signals ignored by the grep that the child shell
        // runs; mid(7) skips the seven characters of "SigIgn:" before parsing.
        const qulonglong ignored = line.mid(7).trimmed().toULongLong(&ok, 16);
        ASSERT_TRUE(ok) << line.constData();
        // The mask numbers signals from 1 at bit 0, so bit SIGXFSZ - 1 is set exactly when that
        // signal is ignored; it must be clear.
        EXPECT_EQ(ignored & (1ULL << (SIGXFSZ - 1)), 0ULL) << (detached ? "detached" : "waited for");
    }
    std::signal(SIGXFSZ, old);
}

// Fixture that routes every process start through a RecordingProcessRunner, so no program runs and
// each request can be inspected.
class WithRecordingRunner : public ::testing::Test {
protected:
    platform::RecordingProcessRunner runner;
    void SetUp() override { platform::setProcessRunner(&runner); }
    // Setting nullptr removes this fixture's runner before the runner object is destroyed along
    // with the fixture.
    void TearDown() override { platform::setProcessRunner(nullptr); }
};

TEST_F(WithRecordingRunner, ProgramAndArgumentsPassUnchanged)
{
    // fixedResult is the answer to every call; here each program starts, finishes and exits with
    // 0.
    runner.fixedResult.started = true;
    runner.fixedResult.finished = true;
    runner.fixedResult.exitCode = 0;
    // Spaces, a quote, a command substitution and a semicolon would each change meaning under a
    // shell, so getting identical arguments back in the recorded request shows they are passed as
    // a list.
    const QStringList args{QStringLiteral("a b"), QStringLiteral("it's"), QStringLiteral("$(rm -rf /)"), QStringLiteral(";")};
    EXPECT_EQ(run_Software(QStringLiteral("/opt/tool/peq"), args), 1);
    EXPECT_TRUE(runHiddenAndWait(QStringLiteral("/tmp/setup.run"), args));
    const auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].request.program, QStringLiteral("/opt/tool/peq"));
    EXPECT_EQ(calls[0].request.arguments, args);
    // No program is waited for without a bound; an installer gets its own, generous one.
    EXPECT_EQ(calls[0].request.timeoutMs, platform::kRunLimitMs);
    // run_Software waits for its program rather than detaching it.
    EXPECT_FALSE(calls[0].detached);
    EXPECT_EQ(calls[1].request.program, QStringLiteral("/tmp/setup.run"));
    EXPECT_EQ(calls[1].request.arguments, args);
    // 1800 * 1000 ms is thirty minutes, the bound runHiddenAndWait uses, compared with
    // platform::kRunLimitMs for run_Software.
    EXPECT_EQ(calls[1].request.timeoutMs, 1800 * 1000);
}

TEST_F(WithRecordingRunner, StartFailuresAndExitCodes)
{
    // Each row gives a runner result and what both helpers must answer: exit codes 0, 3 and 255
    // all count as success, and only a failed start gives -1 and false.
    const struct {
        bool started;
        int exitCode;
        int softwareResult;
        bool hiddenResult;
        const char *logged;
    } cases[] = {
        {true, 0, 1, true, "Run PEQ successfully. Exit code: 0"},
        {true, 3, 1, true, "Run PEQ successfully. Exit code: 3"},
        {true, 255, 1, true, "Run PEQ successfully. Exit code: 255"},
        {false, -1, -1, false, "Failed to run the program via CreateProcessA. Error: 5"},
    };
    for (const auto &c : cases) {
        // Resetting to a default ProcessResult keeps fields set by the previous row out of this
        // one.
        runner.fixedResult = platform::ProcessResult();
        runner.fixedResult.started = c.started;
        runner.fixedResult.finished = c.started;
        runner.fixedResult.exitCode = c.exitCode;
        // Only the failed start carries an errorNumber, and the table expects it at the end of
        // that row's log line.
        runner.fixedResult.errorNumber = c.started ? 0 : 5;
        LogCapture log;
        EXPECT_EQ(run_Software(QStringLiteral("prog")), c.softwareResult);
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged))) << c.logged;
        EXPECT_EQ(runHiddenAndWait(QStringLiteral("prog")), c.hiddenResult);
    }
}

// ---- removeDirectoryByCmd ------------------------------------------------------

TEST(UtilRemoveDirectory, RemovesTheTreeButNeverFollowsLinks)
{
    // Two separate temporary folders: outside holds the data the links point to, so following a
    // link would show up as lost content there.
    QTemporaryDir tmp, outside;
    writeAll(outside.filePath("precious/data.bin"), "keep");
    const QString dir = tmp.filePath("Mouse/it's a package");
    writeAll(dir + "/fw.bin", "x");
    writeAll(dir + "/sub/deeper/.hidden", "y");
    // Links to a folder, to a file and to a missing path; each must be removed as a link, and the
    // dangling one must not make the removal fail.
    QFile::link(outside.filePath("precious"), dir + "/sub/linkdir");
    QFile::link(outside.filePath("precious/data.bin"), dir + "/linkfile");
    QFile::link(tmp.filePath("nowhere"), dir + "/dangling");

    EXPECT_TRUE(removeDirectoryByCmd(dir));
    EXPECT_FALSE(QFileInfo::exists(dir));
    // Only the named folder goes; its parent Mouse stays.
    EXPECT_TRUE(QFileInfo(tmp.filePath("Mouse")).isDir());
    EXPECT_EQ(readAll(outside.filePath("precious/data.bin")), QByteArray("keep"));
}

TEST(UtilRemoveDirectory, ALinkNamedWithATrailingSlashIsStillNotFollowed)
{
    // "pkg/" makes the system look through the link; the link alone must go.
    const char *suffixes[] = {"/", "//", "/."};
    // Each suffix makes path lookup go through the link to its target folder, and that target is
    // what must not be emptied.
    for (const char *suffix : suffixes) {
        QTemporaryDir tmp, outside;
        writeAll(outside.filePath("sub/data.bin"), "keep");
        writeAll(outside.filePath("top.bin"), "keep");
        const QString link = tmp.filePath("pkg");
        ASSERT_TRUE(QFile::link(outside.path(), link));
        EXPECT_TRUE(removeDirectoryByCmd(link + QString::fromUtf8(suffix))) << suffix;
        // The link itself is gone, while both the top-level file and the nested file outside
        // survive.
        EXPECT_FALSE(QFileInfo(link).isSymLink()) << suffix;
        EXPECT_EQ(readAll(outside.filePath("sub/data.bin")), QByteArray("keep")) << suffix;
        EXPECT_EQ(readAll(outside.filePath("top.bin")), QByteArray("keep")) << suffix;
    }
    // A real folder named the same way is removed whole.
    QTemporaryDir tmp;
    writeAll(tmp.filePath("pkg/sub/a.bin"), "x");
    // With no link involved, the same trailing slash names a real folder, which is removed
    // together with its contents.
    EXPECT_TRUE(removeDirectoryByCmd(tmp.filePath("pkg") + "/"));
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("pkg")));
}

TEST(UtilRemoveDirectory, ALinkAsTheFolderIsRemovedAloneAndMissingFails)
{
    QTemporaryDir tmp, outside;
    writeAll(outside.filePath("data.bin"), "keep");
    const QString link = tmp.filePath("pkg");
    ASSERT_TRUE(QFile::link(outside.path(), link));
    // A link passed as the folder is removed as a link, and the file in its target stays.
    EXPECT_TRUE(removeDirectoryByCmd(link));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readAll(outside.filePath("data.bin")), QByteArray("keep"));

    // A missing folder and an empty path both give false.
    EXPECT_FALSE(removeDirectoryByCmd(tmp.filePath("missing")));
    EXPECT_FALSE(removeDirectoryByCmd(QString()));
    // An empty path must not be taken to mean the current folder, which still exists afterwards.
    EXPECT_TRUE(QFileInfo(QDir::currentPath()).isDir());
}

// ---- openUrlInBrowser ------------------------------------------------------------

TEST(UtilOpenUrl, OnlyWebAddressesAreOpened)
{
    // The recording opener keeps every address it is asked to open, so an accepted input shows up
    // as growth of opened().
    platform::RecordingUrlOpener opener;
    platform::setUrlOpener(&opener);
    const struct {
        const char *text;
        const char *opened;  // nullptr: refused
    } cases[] = {
        {"https://example.com/a?b=1", "https://example.com/a?b=1"},
        {"http://example.com", "http://example.com"},
        {"example.com", "http://example.com"},
        {"  www.example.org/page  ", "http://www.example.org/page"},
        {"HTTPS://Example.com", "https://example.com"},
        {"file:///etc/passwd", nullptr},
        {"/usr/bin/xterm", nullptr},
        {"javascript:alert(1)", nullptr},
        {"ftp://example.com/x", nullptr},
        {"mailto:someone@example.com", nullptr},
        {"", nullptr},
        {"http://", nullptr},
    };
    for (const auto &c : cases) {
        LogCapture log;
        // opened() accumulates across rows, so counting before each call isolates this row's
        // effect.
        const int before = opener.opened().size();
        openUrlInBrowser(QString::fromUtf8(c.text));
        if (c.opened) {
            ASSERT_EQ(opener.opened().size(), before + 1) << c.text;
            EXPECT_EQ(opener.opened().last().toString(), QString::fromUtf8(c.opened)) << c.text;
            EXPECT_TRUE(log.lines().isEmpty()) << c.text;
        } else {
            // Refused text reaches no opener and is logged exactly as given, after the prefix.
            EXPECT_EQ(opener.opened().size(), before) << c.text;
            EXPECT_TRUE(log.contains(QStringLiteral("Invalid URL provided: ") + QString::fromUtf8(c.text))) << c.text;
        }
    }
    // Removes the recording opener before it goes out of scope.
    platform::setUrlOpener(nullptr);
}

} // namespace
