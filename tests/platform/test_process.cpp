#include <gtest/gtest.h>

#include "platform/process/ProcessRunner.h"

using namespace platform;

TEST(ProcessRunner, RunsWithArgumentListNotShell)
{
    QProcessRunner r;
    // A shell would expand the variable and split at the blank; an argument list does not.
    ProcessResult res = r.run({"/bin/echo", {"$HOME; echo two"}, QString(), 5000});
    ASSERT_TRUE(res.started);
    EXPECT_TRUE(res.finished);
    EXPECT_EQ(res.exitCode, 0);
    EXPECT_EQ(res.standardOutput, QByteArray("$HOME; echo two\n"));
}

TEST(ProcessRunner, ReportsExitCodeMissingProgramAndTimeout)
{
    QProcessRunner r;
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
