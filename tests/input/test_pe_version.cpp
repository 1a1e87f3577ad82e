// Version strings of Windows program files, as the foreground records and
// added programs read them.
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "input/GameInfo.h"
#include "pe_fixture.h"
#include "platform/foreground/ForegroundWindow.h"

namespace {

TEST(PeVersion, StringsOfTheFirstTranslation)
{
    QTemporaryDir tmp;
    const QString exe = tmp.path() + QStringLiteral("/Game.exe");
    ASSERT_TRUE(testsupport::writeAll(exe, pefixture::build({{QStringLiteral("CompanyName"), QStringLiteral("遊戲公司 Ltd.")},
                                                             {QStringLiteral("FileVersion"), QStringLiteral("1.2.3.4")},
                                                             {QStringLiteral("FileDescription"), QStringLiteral("  Space Game  ")}})));
    const std::string path = exe.toStdString();
    EXPECT_EQ(platform::versionString(path, "CompanyName"), "遊戲公司 Ltd.");
    EXPECT_EQ(platform::versionString(path, "FileVersion"), "1.2.3.4");
    EXPECT_EQ(platform::versionString(path, "ProductName"), "");

    // An added program is named by its description.
    const AppInfo app = appInfoFromExe(exe, tmp.path() + QStringLiteral("/AppIcon"));
    EXPECT_EQ(app.appName, QStringLiteral("Space Game"));
}

TEST(PeVersion, FilesWithoutUsableResourcesGiveEmptyTexts)
{
    QTemporaryDir tmp;
    struct Case {
        const char *name;
        QByteArray content;
    } const cases[] = {
        {"not a program", QByteArray("#!/bin/sh\necho hi\n")},
        {"empty", QByteArray()},
        {"truncated program", pefixture::build({{QStringLiteral("CompanyName"), QStringLiteral("X")}}).left(0x210)},
        {"no translation", pefixture::build({{QStringLiteral("CompanyName"), QStringLiteral("X")}}, 0x0409, 0x04B0, false)},
        {"only MZ", QByteArray("MZ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = tmp.path() + QStringLiteral("/f.exe");
        ASSERT_TRUE(testsupport::writeAll(file, c.content));
        EXPECT_EQ(platform::versionString(file.toStdString(), "CompanyName"), "");
    }
    EXPECT_EQ(platform::versionString("/nonexistent/x.exe", "CompanyName"), "");
    // Random bytes behind a valid header must not crash the reader.
    QByteArray noisy = pefixture::build({{QStringLiteral("CompanyName"), QStringLiteral("X")}});
    for (int i = 0x200; i < noisy.size(); i += 7)
        noisy[i] = char(0xFF);
    ASSERT_TRUE(testsupport::writeAll(tmp.path() + QStringLiteral("/noisy.exe"), noisy));
    platform::versionString((tmp.path() + QStringLiteral("/noisy.exe")).toStdString(), "CompanyName");
}

TEST(PeVersion, OnlyPlainFilesAreOpened)
{
    // A pipe named like a program, with nobody writing to it: opening it to
    // read would block the monitor for good, so it is not opened.
    QTemporaryDir tmp;
    const std::string pipe = (tmp.path() + QStringLiteral("/pipe.exe")).toStdString();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(platform::versionString(pipe, "CompanyName"), "");
    EXPECT_EQ(platform::versionString("/dev/null", "CompanyName"), "");
}

} // namespace
