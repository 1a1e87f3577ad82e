/*
 * Tests the firmware helpers in isolation, with no worker or server: the check on download names,
 * name extraction from links, the line splitter that turns a tool's output pieces into lines, the
 * manifest verifier, and the notice for a run left from an earlier session. The cases are tables,
 * each checked in turn with its input in the failure message. The LineSplitter tests feed pieces
 * in order and then call finish, which hands on whatever was held back. The DownloadVerifier test
 * writes a real file and checks its digest against parsed manifest text.
 */
#include <gtest/gtest.h>

#include "FirmwareSupport.h"
#include "TestSupport.h"

#include <QTemporaryDir>

using namespace fwsupport;

TEST(FirmwareNames, OnlyPlainHarmlessNamesAreAccepted)
{
    // The refused names cover dot names, an empty package name, reserved or quoting characters,
    // percent-encoded dots, a line break, the program's own data file names in any letter case,
    // and a 32-hex-digit name.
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
    // A link that ends in a slash yields an empty name.
    EXPECT_EQ(fileNameFromLink("https://h/fw/"), "");
    // The package name is cut at the first dot, so the version dots go too: "RFPKG.1.2.zip" gives
    // "RFPKG". A name with no dot is kept whole.
    EXPECT_EQ(packageNameOf("RFPKG.1.2.zip"), "RFPKG");
    EXPECT_EQ(packageNameOf("NODOT"), "NODOT");
}

TEST(LineSplitter, JoinsPiecesIntoWholeLines)
{
    // A lone CR also ends a line ("a\rb" gives a and b), and text with no line end comes out of
    // finish.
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

TEST(LineSplitter, RecognisedPiecesArePassedOnBeforeTheLineEnds)
{
    // Cuts after each "%" and after "OK".
    const LineSplitter::Cutter cut = [](const QByteArray &text, bool) {
        const int pct = text.indexOf('%');
        const int ok = text.indexOf("OK");
        int end = pct < 0 ? 0 : pct + 1;
        // "OK" is cut first only when it ends before the percent cut does.
        if (ok >= 0 && (end == 0 || ok + 2 < end))
            end = ok + 2;
        return end;
    };
    // After a cut, an empty rest gives no line: in {"1","0%2","0%\n"} the last feed yields only
    // "20%", and in the "OK" case the CR LF adds nothing.
    const struct { std::vector<const char *> pieces; std::vector<QStringList> perFeed; } cases[] = {
        {{"10%", "20%", "30%"}, {{"10%"}, {"20%"}, {"30%"}}},
        {{"100%", "OK\n"}, {{"100%"}, {"OK"}}},
        {{"1", "0%2", "0%\n"}, {{}, {"10%"}, {"20%"}}},
        {{"a 5%b\n", "c\n"}, {{"a 5%", "b"}, {"c"}}},
        {{"O", "K", "\r\n"}, {{}, {"OK"}, {}}},
    };
    for (const auto &c : cases) {
        LineSplitter s(cut);
        for (size_t i = 0; i < c.pieces.size(); ++i)
            EXPECT_EQ(s.feed(QByteArray(c.pieces[i])), c.perFeed[i]) << c.pieces[i];
        EXPECT_EQ(s.finish(), QStringList());
    }
}

TEST(LineSplitter, TextWithoutALineEndIsBounded)
{
    LineSplitter s;
    // 100 feeds of 10000 bytes make 1000000 bytes with no line end. The splitter hands on pieces
    // of at most kMaxLine and holds back less than that, and finish returns the rest.
    const QByteArray chunk(10000, 'x');
    int handedOn = 0;
    for (int i = 0; i < 100; ++i)
        for (const QString &line : s.feed(chunk)) {
            EXPECT_LE(line.size(), LineSplitter::kMaxLine);
            handedOn += line.size();
        }
    EXPECT_GE(handedOn, 1000000 - LineSplitter::kMaxLine) << "held back, not handed on";
    EXPECT_EQ(s.finish().join(QString()).size() + handedOn, 1000000);
}

TEST(DownloadVerifier, ChecksDigestOfTheNamedFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("fw.bin");
    testsupport::writeAll(file, "firmware");
    const QByteArray digest = DownloadVerifier::sha256OfFile(file);
    // The digest comes as 64 hex characters.
    ASSERT_EQ(digest.size(), 64);

    DownloadVerifier v;
    // Text with no valid line fails to parse and leaves the verifier empty, and an empty verifier
    // rejects every file.
    EXPECT_FALSE(v.parse("not a manifest\n"));
    EXPECT_TRUE(v.isEmpty());
    EXPECT_FALSE(v.verify("fw.bin", file)) << "an empty manifest verifies nothing";

    // Upper-case digests and the " *" binary marker are accepted.
    ASSERT_TRUE(v.parse(digest.toUpper() + "  fw.bin\n" + QByteArray(64, 'a') + " *other.bin\n"));
    QString why;
    EXPECT_TRUE(v.verify("fw.bin", file, &why)) << why.toStdString();
    EXPECT_FALSE(v.verify("other.bin", file, &why));
    EXPECT_TRUE(why.contains("mismatch"));
    EXPECT_FALSE(v.verify("unlisted.bin", file, &why));
    EXPECT_FALSE(v.verify("fw.bin", dir.filePath("missing.bin")));
}

// What the window tells of a run that outlived its session, from the run's
// output file name and the end of its output: the same markers as a run seen
// to its end.
TEST(LeftRunNotice, TellsTheDeviceAndTheOutcomeTheToolWrote)
{
    const QString earlier = QStringLiteral("firmware update started in an earlier session");
    struct Case {
        const char *file;
        QByteArray output;
        const char *says;
    };
    // The output file's name before the dash picks the device, with letter case ignored. A mouse
    // needs two zero return codes, and "10" counts as no zero. The receiver needs one. With no
    // outcome, the last non-empty line is quoted.
    const Case cases[] = {
        {"Ravik_FW_mptool.exe-Ab12Cd.log", "OTA read device info success\n100%\nOTA SUCCESS\n", "headset %1 has finished successfully."},
        {"Ravik_FW_mptool.exe-Ab12Cd.log", "Read device info FAIL\n", "headset %1 has failed."},
        {"Ravik_FW_mptool.exe-Ab12Cd.log", "waiting for hold the power off button timeout", "headset %1 has failed."},
        {"FW.bat-Ab12Cd.log", "return code: 0\nreturn code: 0\nCompleted.\n", "mouse %1 has finished successfully."},
        {"fw.BAT-Ab12Cd.log", "return code: 0\nreturn code: 10\nCompleted.\n", "mouse %1 has failed."},
        {"FW.bat-Ab12Cd.log", "return code: 0\nCompleted.\n", "mouse %1 has failed."},
        {"Dongle.bat-Ab12Cd.log", "return code: 0\nCompleted.", "receiver %1 has finished successfully."},
        {"Dongle.bat-Ab12Cd.log", "return code: x0\nCompleted.\n", "receiver %1 has failed."},
        {"Dongle.bat-Ab12Cd.log", "block 7\n\n", "receiver %1 has ended without telling its outcome. Its last output: block 7"},
        {"other-Ab12Cd.log", "", "device %1 has ended without telling its outcome."},
    };
    for (const Case &c : cases) {
        const QString text = fwsupport::leftRunNotice(QString::fromLatin1(c.file), c.output);
        // The %1 of each expected phrase is filled with the earlier-session wording.
        EXPECT_TRUE(text.startsWith(QStringLiteral("The ")) && text.contains(QString::fromLatin1(c.says).arg(earlier)))
            << c.file << " " << c.output.constData() << ": " << text.toStdString();
    }
    // A long last line is cut.
    EXPECT_LT(fwsupport::leftRunNotice("FW.bat-x.log", QByteArray(5000, 'a')).size(), 400);
}
