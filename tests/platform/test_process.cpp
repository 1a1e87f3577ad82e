#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/process/ProcessRunner.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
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
