#include <gtest/gtest.h>

#include "FirmwareSupport.h"
#include "TestSupport.h"

#include <QTemporaryDir>

using namespace fwsupport;

TEST(FirmwareNames, OnlyPlainHarmlessNamesAreAccepted)
{
    const struct { const char *name; bool accepted; } cases[] = {
        {"RFPKG.1.2.zip", true},
        {"Headset_MP_v8.bin", true},
        {"", false},
        {".", false},
        {"..", false},
        {".zip", false},                                  // empty package name
        {"a\\b.zip", false},
        {"a:b.zip", false},
        {"a*b.zip", false},
        {"a|b.zip", false},
        {"a\"b.zip", false},
        {"%2e%2e.zip", false},
        {"it's.zip", false},
        {"it\u2019s.zip", false},
        {"line\nbreak.zip", false},
        {"userSettingData.json", false},                  // a data file of the program
        {"USERGAMEMAP.JSON", false},
        {"0123456789ABCDEF0123456789abcdef.zip", false},  // a mouse's data folder
        {"profile_1.zip", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isAcceptedDownloadName(QString::fromUtf8(c.name)), c.accepted) << c.name;
}

TEST(FirmwareNames, FileAndPackageNamesFromLinks)
{
    EXPECT_EQ(fileNameFromLink("https://h/fw/RFPKG.1.2.zip"), "RFPKG.1.2.zip");
    EXPECT_EQ(fileNameFromLink("RFPKG.zip"), "RFPKG.zip");
    EXPECT_EQ(fileNameFromLink("https://h/fw/"), "");
    EXPECT_EQ(packageNameOf("RFPKG.1.2.zip"), "RFPKG");
    EXPECT_EQ(packageNameOf("NODOT"), "NODOT");
}

TEST(LineSplitter, JoinsPiecesIntoWholeLines)
{
    const struct { std::vector<const char *> pieces; QStringList lines; } cases[] = {
        {{"OTA SUC", "CESS\n"}, {"OTA SUCCESS"}},
        {{"45%\r\nOTA SUCCESS\r\n"}, {"45%", "OTA SUCCESS"}},
        {{"a\rb\n", "c"}, {"a", "b", "c"}},
        {{"no end"}, {"no end"}},
        {{"", "\n"}, {""}},
        // A CR LF split between two reads ends one line, not two.
        {{"45%\r", "\nOTA SUCCESS\r", "", "\n"}, {"45%", "OTA SUCCESS"}},
        {{"a\r", "\n\nb\n"}, {"a", "", "b"}},
    };
    for (const auto &c : cases) {
        LineSplitter s;
        QStringList got;
        for (const char *p : c.pieces)
            got += s.feed(QByteArray(p));
        got += s.finish();
        EXPECT_EQ(got, c.lines) << c.lines.join('|').toStdString();
    }
}

TEST(DownloadVerifier, ChecksDigestOfTheNamedFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("fw.bin");
    testsupport::writeAll(file, "firmware");
    const QByteArray digest = DownloadVerifier::sha256OfFile(file);
    ASSERT_EQ(digest.size(), 64);

    DownloadVerifier v;
    EXPECT_FALSE(v.parse("not a manifest\n"));
    EXPECT_TRUE(v.isEmpty());
    EXPECT_FALSE(v.verify("fw.bin", file)) << "an empty manifest verifies nothing";

    ASSERT_TRUE(v.parse(digest.toUpper() + "  fw.bin\n" + QByteArray(64, 'a') + " *other.bin\n"));
    QString why;
    EXPECT_TRUE(v.verify("fw.bin", file, &why)) << why.toStdString();
    EXPECT_FALSE(v.verify("other.bin", file, &why));
    EXPECT_TRUE(why.contains("mismatch"));
    EXPECT_FALSE(v.verify("unlisted.bin", file, &why));
    EXPECT_FALSE(v.verify("fw.bin", dir.filePath("missing.bin")));
}
