// The Steam library scan against fixture trees in a temporary folder; image
// downloads go to a recording process runner that writes what curl would.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextCodec>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "input/SteamLibrary.h"
#include "platform/paths/AppPaths.h"
#include "platform/process/ProcessRunner.h"
#include "platform/settings/Settings.h"

namespace {

struct KvCase {
    const char *name;
    const char *text;
    bool ok;
    const char *gameName;    // AppState/name (when ok)
    const char *installDir;  // AppState/installdir
};

TEST(SteamKeyValue, ParsesQuotingEscapesAndNesting)
{
    const KvCase cases[] = {
        {"plain", "\"AppState\"\n{\n\t\"appid\"\t\t\"440\"\n\t\"name\"\t\t\"Team Fortress 2\"\n\t\"installdir\"\t\t\"Team Fortress 2\"\n}\n",
         true, "Team Fortress 2", "Team Fortress 2"},
        {"escaped quote and backslash", "\"AppState\" { \"name\" \"Say \\\"Hi\\\" \\\\ Bye\" \"installdir\" \"Say Hi\" }",
         true, "Say \"Hi\" \\ Bye", "Say Hi"},
        {"braces and slashes inside quotes", "\"AppState\" { \"name\" \"{Odd} // name\" \"installdir\" \"odd\" }", true,
         "{Odd} // name", "odd"},
        {"nested objects and comments", "// comment\n\"AppState\"\n{\n \"UserConfig\" { \"language\" \"english\" }\n \"name\" \"X\"\n \"installdir\" \"XDir\"\n}",
         true, "X", "XDir"},
        {"chinese name", "\"AppState\" { \"name\" \"仙劍奇俠傳\" \"installdir\" \"Pal\" }", true, "仙劍奇俠傳", "Pal"},
        {"empty value", "\"AppState\" { \"name\" \"\" \"installdir\" \"Dir\" }", true, "", "Dir"},
        {"bare words", "AppState { name Bare installdir BareDir }", true, "Bare", "BareDir"},
        {"later key wins", "\"AppState\" { \"name\" \"A\" \"name\" \"B\" \"installdir\" \"D\" }", true, "B", "D"},
        {"unterminated quote", "\"AppState\" { \"name\" \"Broken }", false, "", ""},
        {"missing closing brace", "\"AppState\" { \"name\" \"A\"", false, "", ""},
        {"stray closing brace", "\"AppState\" { } }", false, "", ""},
        {"key without value", "\"AppState\" { \"name\" }", false, "", ""},
    };
    for (const KvCase &c : cases) {
        SCOPED_TRACE(c.name);
        steam::KeyValueNode root;
        QString error;
        EXPECT_EQ(steam::parseKeyValueText(QString::fromUtf8(c.text), root, &error), c.ok) << error.toStdString();
        if (!c.ok) {
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        const steam::KeyValueNode *state = root.child(QStringLiteral("AppState"));
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->childValue(QStringLiteral("name")), QString::fromUtf8(c.gameName));
        EXPECT_EQ(state->childValue(QStringLiteral("installdir")), QString::fromUtf8(c.installDir));
    }
}

TEST(SteamKeyValue, AppIdsAreDigitsOnly)
{
    EXPECT_TRUE(steam::isValidAppId(QStringLiteral("440")));
    for (const char *bad : {"", "12a", "../1", "1/2", " 1", "１２"})
        EXPECT_FALSE(steam::isValidAppId(QString::fromUtf8(bad))) << bad;
}

// A Steam tree in a temporary folder, found through the "steam.root" setting.
class SteamScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path() + QStringLiteral("/Steam");
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/steamapps")));
        platform::setSettingOverride(QStringLiteral("steam.root"), root);
        platform::setSettingOverride(QStringLiteral("steam.imageBaseUrl"), QStringLiteral("https://images.example/"));
        platform::setSettingOverride(QStringLiteral("programDir"), tmp.path() + QStringLiteral("/bin"));
        imageFolder = platform::appDataDir() + QStringLiteral("/steamAppData");
        QDir(imageFolder).removeRecursively();
        // What curl would do: write `imageBytes` bytes to the -o file and exit.
        runner.responder = [this](const platform::ProcessRequest &r) {
            platform::ProcessResult res;
            res.started = true;
            res.finished = true;
            res.exitCode = curlExit;
            const int o = r.arguments.indexOf(QStringLiteral("-o"));
            if (o >= 0 && o + 1 < r.arguments.size() && imageBytes > 0)
                testsupport::writeAll(r.arguments.at(o + 1), QByteArray(imageBytes, 'x'));
            return res;
        };
        platform::setProcessRunner(&runner);
    }
    void TearDown() override
    {
        platform::setProcessRunner(nullptr);
        platform::clearSettingOverrides();
    }
    void manifest(const QString &fileName, const QByteArray &text)
    {
        ASSERT_TRUE(testsupport::writeAll(root + QStringLiteral("/steamapps/") + fileName, text));
    }
    static QByteArray acf(const char *name, const char *dir)
    {
        return QByteArray("\"AppState\"\n{\n\t\"name\"\t\t\"") + name + "\"\n\t\"installdir\"\t\t\"" + dir + "\"\n}\n";
    }

    QTemporaryDir tmp;
    QString root;
    QString imageFolder;
    platform::RecordingProcessRunner runner;
    int curlExit = 0;
    int imageBytes = 4096;
};

TEST_F(SteamScan, ListsGamesSkipsRedistributablesAndKeepsOddOnes)
{
    manifest(QStringLiteral("appmanifest_440.acf"), acf("Team Fortress 2", "Team Fortress 2"));
    manifest(QStringLiteral("appmanifest_228980.acf"), acf("Steamworks Common Redistributables", "Steamworks Shared"));
    manifest(QStringLiteral("appmanifest_12a.acf"), acf("Odd", "OddDir"));
    manifest(QStringLiteral("appmanifest_570.acf"), QByteArray("\"AppState\" { \"name\" \"Dota \\\"2\\\"\" \"installdir\" \"dota 2 beta\" }"));
    manifest(QStringLiteral("appmanifest_999.acf"), QByteArray("\"AppState\" { \"name\" \"Broken"));
    manifest(QStringLiteral("appmanifest_.acf"), acf("No id", "none"));
    manifest(QStringLiteral("notes.txt"), "not a manifest");

    const QVariantMap result = scanSteamLibrary();
    EXPECT_EQ(result.keys(), (QStringList{QStringLiteral("12a"), QStringLiteral("440"), QStringLiteral("570"),
                                          QStringLiteral("999")}));

    const QVariantList tf2 = result.value(QStringLiteral("440")).toList();
    ASSERT_EQ(tf2.size(), 8);
    EXPECT_EQ(tf2.at(0).toString(), QStringLiteral("440"));
    EXPECT_EQ(tf2.at(1).toString(), QStringLiteral("Team Fortress 2"));
    EXPECT_EQ(tf2.at(2).toString(), QStringLiteral("Team Fortress 2"));
    EXPECT_EQ(tf2.at(3).toString(), QFileInfo(root + QStringLiteral("/steamapps/appmanifest_440.acf")).absoluteFilePath());
    EXPECT_EQ(tf2.at(4).toString(), imageFolder + QStringLiteral("/440.jpg"));
    EXPECT_EQ(tf2.at(5).toInt(), 0);
    EXPECT_FALSE(tf2.at(6).toBool());
    EXPECT_FALSE(tf2.at(7).toBool());
    EXPECT_EQ(testsupport::readAll(imageFolder + QStringLiteral("/440.jpg")).size(), 4096);

    EXPECT_EQ(result.value(QStringLiteral("570")).toList().at(1).toString(), QStringLiteral("Dota \"2\""));
    // A malformed manifest is listed with empty texts; an AppID that is not
    // digits never reaches a path or the network.
    EXPECT_EQ(result.value(QStringLiteral("999")).toList().at(1).toString(), QString());
    const QString defaultIcon = tmp.path() + QStringLiteral("/bin/app_default_icon.svg");
    EXPECT_EQ(result.value(QStringLiteral("12a")).toList().at(4).toString(), defaultIcon);

    QStringList fetched;
    for (const auto &call : runner.calls()) {
        EXPECT_EQ(call.request.program, QStringLiteral("curl"));
        EXPECT_TRUE(call.request.timeoutMs > 0);
        fetched << call.request.arguments.last();
    }
    EXPECT_EQ(fetched, (QStringList{QStringLiteral("https://images.example/store_item_assets/steam/apps/440/header.jpg"),
                                    QStringLiteral("https://images.example/store_item_assets/steam/apps/570/header.jpg"),
                                    QStringLiteral("https://images.example/store_item_assets/steam/apps/999/header.jpg")}));
}

TEST_F(SteamScan, PresentImagesAreNotFetchedAgain)
{
    manifest(QStringLiteral("appmanifest_440.acf"), acf("Team Fortress 2", "tf"));
    ASSERT_TRUE(QDir().mkpath(imageFolder));
    ASSERT_TRUE(testsupport::writeAll(imageFolder + QStringLiteral("/440.jpg"), QByteArray(10, 'y')));
    const QVariantMap result = scanSteamLibrary();
    EXPECT_EQ(result.value(QStringLiteral("440")).toList().at(4).toString(), imageFolder + QStringLiteral("/440.jpg"));
    EXPECT_TRUE(runner.calls().isEmpty());
}

TEST_F(SteamScan, ImageNeedsTheMinimumSizeAndACleanExit)
{
    ASSERT_TRUE(QDir().mkpath(imageFolder));
    struct Case {
        int bytes;
        int exitCode;
        bool ok;
    } const cases[] = {{2047, 0, false}, {2048, 0, true}, {4096, 22, false}, {0, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        QFile::remove(imageFolder + QStringLiteral("/730.jpg"));
        imageBytes = c.bytes;
        curlExit = c.exitCode;
        EXPECT_EQ(downloadHeaderImage(QStringLiteral("730"), imageFolder), c.ok);
        EXPECT_EQ(QFileInfo::exists(imageFolder + QStringLiteral("/730.jpg")), c.ok);
        // Nothing half-written is left behind.
        EXPECT_FALSE(QFileInfo::exists(imageFolder + QStringLiteral("/730.jpg.part")));
    }
    runner.clear();
    EXPECT_FALSE(downloadHeaderImage(QStringLiteral("73/0"), imageFolder));
    EXPECT_FALSE(downloadHeaderImage(QString(), imageFolder));
    EXPECT_TRUE(runner.calls().isEmpty());
}

TEST_F(SteamScan, ConsoleLinesUseTheLocaleEncoding)
{
    QTextCodec *big5 = QTextCodec::codecForName("Big5");
    ASSERT_NE(big5, nullptr);
    QTextCodec *old = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(big5);
    platform::setSettingOverride(QStringLiteral("steam.imageBaseUrl"), QStringLiteral("http://images.example"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(downloadHeaderImage(QStringLiteral("440"), imageFolder));
    const std::string out = testing::internal::GetCapturedStdout();
    QTextCodec::setCodecForLocale(old);
    const QByteArray expected = big5->fromUnicode(QStringLiteral("正在背景執行下載 (AppID: 440)...\n"));
    EXPECT_NE(out.find(expected.toStdString()), std::string::npos) << out;
}

TEST_F(SteamScan, InsecureImageAddressIsRefused)
{
    platform::setSettingOverride(QStringLiteral("steam.imageBaseUrl"), QStringLiteral("http://images.example"));
    EXPECT_FALSE(downloadHeaderImage(QStringLiteral("440"), imageFolder));
    EXPECT_TRUE(runner.calls().isEmpty());
}

TEST_F(SteamScan, NoLibraryGivesAnEmptyResult)
{
    platform::setSettingOverride(QStringLiteral("steam.root"), tmp.path() + QStringLiteral("/nowhere"));
    // The usual folders of the test user may exist; point HOME away from them.
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", tmp.path().toUtf8());
    EXPECT_TRUE(findSteamRoot().isEmpty());
    EXPECT_TRUE(scanSteamLibrary().isEmpty());
    qputenv("HOME", oldHome);
}

TEST_F(SteamScan, RootIsCanonicalAndTheSettingComesFirst)
{
    const QString link = tmp.path() + QStringLiteral("/steam-link");
    ASSERT_TRUE(QFile::link(root, link));
    platform::setSettingOverride(QStringLiteral("steam.root"), link);
    EXPECT_EQ(findSteamRoot(), QFileInfo(root).canonicalFilePath());

    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", tmp.path().toUtf8());
    platform::setSettingOverride(QStringLiteral("steam.root"), tmp.path() + QStringLiteral("/missing"));
    ASSERT_TRUE(QDir().mkpath(tmp.path() + QStringLiteral("/.local/share/Steam")));
    EXPECT_EQ(findSteamRoot(), QFileInfo(tmp.path() + QStringLiteral("/.local/share/Steam")).canonicalFilePath());
    ASSERT_TRUE(QDir().mkpath(tmp.path() + QStringLiteral("/.steam/root")));
    EXPECT_EQ(findSteamRoot(), QFileInfo(tmp.path() + QStringLiteral("/.steam/root")).canonicalFilePath());
    qputenv("HOME", oldHome);
}

TEST(SteamManifest, UnreadableManifestGivesEmptyTexts)
{
    EXPECT_EQ(readAcfManifest(QStringLiteral("/nonexistent/appmanifest_1.acf")), (QStringList{QString(), QString()}));
}

TEST(SteamManifest, DamagedManifestsStillGiveTheirNameAndFolderLines)
{
    struct Case {
        const char *name;
        const char *text;
        const char *gameName;
        const char *installDir;
    } const cases[] = {
        {"name line without a value", "\"AppState\"\n{\n\t\"appid\"\t\"440\"\n\t\"name\"\n\t\"StateFlags\"\t\"4\"\n"
                                      "\t\"installdir\"\t\"Team Fortress 2\"\n}\n",
         "", "Team Fortress 2"},
        {"broken further down", "\"AppState\"\n{\n\t\"name\"\t\"Half \\\"Life\\\"\"\n\t\"installdir\"\t\"Half-Life\"\n"
                                "\t\"UserConfig\"\n\t{\n\t\t\"language\"\t\"eng\n}\n",
         "Half \"Life\"", "Half-Life"},
        {"keys differ in case", "\"AppState\" {\n\"Name\" \"X\"\n\"installdir\" \"XDir\"\n\"broken\n",
         "", "XDir"},
        {"nothing usable", "\"AppState\" { \"name\" \"Broken", "", ""},
    };
    QTemporaryDir tmp;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = tmp.path() + QStringLiteral("/appmanifest_1.acf");
        ASSERT_TRUE(testsupport::writeAll(file, QByteArray(c.text)));
        EXPECT_EQ(readAcfManifest(file), (QStringList{QString::fromUtf8(c.gameName), QString::fromUtf8(c.installDir)}));
    }
}

} // namespace
