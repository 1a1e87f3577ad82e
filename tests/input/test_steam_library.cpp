// The Steam library scan against fixture trees in a temporary folder; image
// downloads go to a recording process runner that writes what curl would.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QThread>
#include <utility>

#include "TestSupport.h"
#include "util/utility.h"
#include "input/SteamImages.h"
#include "input/SteamLibrary.h"
#include "platform/paths/AppPaths.h"
#include "platform/process/ProcessRunner.h"
#include "platform/settings/Settings.h"

namespace {

// One row of the key-value parser table: the input text, whether parsing must succeed, and the
// AppState name and installdir values that are checked only when it does.
struct KvCase {
    const char *name;
    const char *text;
    bool ok;
    const char *gameName;    // AppState/name (when ok)
    const char *installDir;  // AppState/installdir
};

// Each case is parsed into a fresh root. The cases cover quote escapes, braces and "//" inside
// quotes, comments and nested objects outside them, bare words and a repeated key, where the later
// value wins. They also cover inputs that must be rejected. A key's value has to be on the same
// line as the key, while an object's opening brace may follow on the next line.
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
        {"value on the next line", "\"AppState\" {\n\"name\"\n\"X\"\n}", false, "", ""},
        {"brace on the next line", "\"AppState\"\n{\n\"name\"\t\"X\" \"installdir\" \"D\"\n}", true, "X", "D"},
    };
    for (const KvCase &c : cases) {
        SCOPED_TRACE(c.name);
        steam::KeyValueNode root;
        QString error;
        // When the result differs from the expected one, the parser's error text is printed with
        // the failure.
        EXPECT_EQ(steam::parseKeyValueText(QString::fromUtf8(c.text), root, &error), c.ok) << error.toStdString();
        // On a rejected input only a non-empty error message is required; the values are not
        // looked at.
        if (!c.ok) {
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        // child() gives nullptr for a missing key, so the ASSERT stops the case before the pointer
        // is used.
        const steam::KeyValueNode *state = root.child(QStringLiteral("AppState"));
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->childValue(QStringLiteral("name")), QString::fromUtf8(c.gameName));
        EXPECT_EQ(state->childValue(QStringLiteral("installdir")), QString::fromUtf8(c.installDir));
    }
}

// Only ASCII digits pass. The empty string, letters, path separators, a leading space and
// fullwidth digits are all refused.
TEST(SteamKeyValue, AppIdsAreDigitsOnly)
{
    EXPECT_TRUE(steam::isValidAppId(QStringLiteral("440")));
    for (const char *bad : {"", "12a", "../1", "1/2", " 1", "１２"})
        EXPECT_FALSE(steam::isValidAppId(QString::fromUtf8(bad))) << bad;
}

// A Steam tree in a temporary folder, found through the "steam.root" setting.
class SteamScan : public ::testing::Test {
protected:
    // Builds an empty Steam tree under the temporary folder and points the scan at it through
    // setting overrides: the root, an https image host and a program folder under tmp/bin. The
    // image folder under the app data folder is wiped so that images or failure records from an
    // earlier test do not change this one.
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
            // The fake result always reports a started, finished run with the exit code from
            // curlExit. It writes the file only when there is an argument after "-o" and
            // imageBytes is positive, so imageBytes 0 stands for curl leaving no file at all.
            platform::ProcessResult res;
            res.started = true;
            res.finished = true;
            res.exitCode = curlExit;
            const int o = r.arguments.indexOf(QStringLiteral("-o"));
            if (o >= 0 && o + 1 < r.arguments.size() && imageBytes > 0)
                testsupport::writeAll(r.arguments.at(o + 1), QByteArray(imageBytes, 'x'));
            return res;
        };
        // From here on every process the code under test starts goes to this runner; TearDown puts
        // the default back and drops all setting overrides.
        platform::setProcessRunner(&runner);
    }
    void TearDown() override
    {
        platform::setProcessRunner(nullptr);
        platform::clearSettingOverrides();
    }
    void manifest(const QString &fileName, const QByteArray &text)
    {
        // Writes the file straight into steamapps under the given name, so any name, including
        // non-manifest ones, can be placed there.
        ASSERT_TRUE(testsupport::writeAll(root + QStringLiteral("/steamapps/") + fileName, text));
    }
    static QByteArray acf(const char *name, const char *dir)
    {
        // The name and folder are pasted in without escaping, so values with quotes or backslashes
        // must be written out by hand, as the 570 manifest below is.
        return QByteArray("\"AppState\"\n{\n\t\"name\"\t\t\"") + name + "\"\n\t\"installdir\"\t\t\"" + dir + "\"\n}\n";
    }

    // Owns the whole fixture tree; it is deleted when the test object goes away.
    QTemporaryDir tmp;
    QString root;
    QString imageFolder;
    platform::RecordingProcessRunner runner;
    // Defaults describe a clean download of 4096 bytes; single tests change them to make curl fail
    // or write too little.
    int curlExit = 0;
    int imageBytes = 4096;
};

// Seven files in steamapps: a normal game, the redistributables package, an AppID with a letter, a
// name with escaped quotes, a truncated manifest, a manifest name with no AppID, and a file that
// is not a manifest.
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
    // The keys come back sorted because QVariantMap orders them: "12a" < "440" < "570" < "999".
    // The redistributables, the empty AppID and notes.txt are not listed.
    EXPECT_EQ(result.keys(), (QStringList{QStringLiteral("12a"), QStringLiteral("440"), QStringLiteral("570"),
                                          QStringLiteral("999")}));

    const QVariantList tf2 = result.value(QStringLiteral("440")).toList();
    // Each game is a list of 8 values: AppID, name, install folder, absolute manifest path and
    // icon path, then an integer 0 and two false flags.
    ASSERT_EQ(tf2.size(), 8);
    EXPECT_EQ(tf2.at(0).toString(), QStringLiteral("440"));
    EXPECT_EQ(tf2.at(1).toString(), QStringLiteral("Team Fortress 2"));
    EXPECT_EQ(tf2.at(2).toString(), QStringLiteral("Team Fortress 2"));
    EXPECT_EQ(tf2.at(3).toString(), QFileInfo(root + QStringLiteral("/steamapps/appmanifest_440.acf")).absoluteFilePath());
    EXPECT_EQ(tf2.at(4).toString(), imageFolder + QStringLiteral("/440.jpg"));
    EXPECT_EQ(tf2.at(5).toInt(), 0);
    EXPECT_FALSE(tf2.at(6).toBool());
    EXPECT_FALSE(tf2.at(7).toBool());
    // The icon file is exactly what the fake curl wrote, so the download went to the path that is
    // returned.
    EXPECT_EQ(testsupport::readAll(imageFolder + QStringLiteral("/440.jpg")).size(), 4096);

    EXPECT_EQ(result.value(QStringLiteral("570")).toList().at(1).toString(), QStringLiteral("Dota \"2\""));
    // A malformed manifest is listed with empty texts; an AppID that is not
    // digits never reaches a path or the network.
    EXPECT_EQ(result.value(QStringLiteral("999")).toList().at(1).toString(), QString());
    const QString defaultIcon = tmp.path() + QStringLiteral("/bin/app_default_icon.svg");
    // "12a" is listed but gets the default icon from the program folder instead of a download.
    EXPECT_EQ(result.value(QStringLiteral("12a")).toList().at(4).toString(), defaultIcon);

    QStringList fetched;
    // Every fetch is a curl run with a positive timeout and the address as its last argument.
    for (const auto &call : runner.calls()) {
        EXPECT_EQ(call.request.program, QStringLiteral("curl"));
        EXPECT_TRUE(call.request.timeoutMs > 0);
        fetched << call.request.arguments.last();
    }
    // The fetches follow key order and leave out "12a". With a base ending in "/", the address is
    // the base followed by store_item_assets/steam/apps/<id>/header.jpg.
    EXPECT_EQ(fetched, (QStringList{QStringLiteral("https://images.example/store_item_assets/steam/apps/440/header.jpg"),
                                    QStringLiteral("https://images.example/store_item_assets/steam/apps/570/header.jpg"),
                                    QStringLiteral("https://images.example/store_item_assets/steam/apps/999/header.jpg")}));
}

TEST_F(SteamScan, PresentImagesAreNotFetchedAgain)
{
    manifest(QStringLiteral("appmanifest_440.acf"), acf("Team Fortress 2", "tf"));
    ASSERT_TRUE(QDir().mkpath(imageFolder));
    // A 10-byte file is below the 2048-byte minimum a download must reach, yet as an existing file
    // it is taken as the image and nothing is fetched.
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
        // Each case starts without the image so the previous case's result cannot carry over.
        QFile::remove(imageFolder + QStringLiteral("/730.jpg"));
        imageBytes = c.bytes;
        curlExit = c.exitCode;
        EXPECT_EQ(downloadHeaderImage(QStringLiteral("730"), imageFolder), c.ok);
        EXPECT_EQ(QFileInfo::exists(imageFolder + QStringLiteral("/730.jpg")), c.ok);
        // Nothing half-written is left behind.
        EXPECT_FALSE(QFileInfo::exists(imageFolder + QStringLiteral("/730.jpg.part")));
    }
    // Cleared so that only the two calls below are counted: an AppID with a slash and an empty one
    // must be refused before any process starts.
    runner.clear();
    EXPECT_FALSE(downloadHeaderImage(QStringLiteral("73/0"), imageFolder));
    EXPECT_FALSE(downloadHeaderImage(QString(), imageFolder));
    EXPECT_TRUE(runner.calls().isEmpty());
}

TEST_F(SteamScan, ConsoleLinesUseTheLocaleEncoding)
{
    // Switches the locale codec to Big5 and captures stdout. The http base makes the download fail
    // without running curl, yet the progress line is still printed.
    QTextCodec *big5 = QTextCodec::codecForName("Big5");
    ASSERT_NE(big5, nullptr);
    QTextCodec *old = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(big5);
    platform::setSettingOverride(QStringLiteral("steam.imageBaseUrl"), QStringLiteral("http://images.example"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(downloadHeaderImage(QStringLiteral("440"), imageFolder));
    const std::string out = testing::internal::GetCapturedStdout();
    // The old codec is put back before any check, so a failed expectation does not leave Big5 in
    // place for later tests.
    QTextCodec::setCodecForLocale(old);
    // The expected bytes are the Big5 encoding of the line, so a UTF-8 line would not be found.
    const QByteArray expected = big5->fromUnicode(QStringLiteral("正在背景執行下載 (AppID: 440)...\n"));
    EXPECT_NE(out.find(expected.toStdString()), std::string::npos) << out;
}

TEST_F(SteamScan, InsecureImageAddressIsRefused)
{
    // Without https the download is refused before curl is started.
    platform::setSettingOverride(QStringLiteral("steam.imageBaseUrl"), QStringLiteral("http://images.example"));
    EXPECT_FALSE(downloadHeaderImage(QStringLiteral("440"), imageFolder));
    EXPECT_TRUE(runner.calls().isEmpty());
}

TEST_F(SteamScan, NoLibraryGivesAnEmptyResult)
{
    // Neither the setting nor the usual folders under HOME lead to a Steam tree here. A missing
    // root gives an empty map, not an error.
    platform::setSettingOverride(QStringLiteral("steam.root"), tmp.path() + QStringLiteral("/nowhere"));
    // The usual folders of the test user may exist; point HOME away from them.
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", tmp.path().toUtf8());
    EXPECT_TRUE(findSteamRoot().isEmpty());
    EXPECT_TRUE(scanSteamLibrary().isEmpty());
    // HOME is restored by hand, so it is only reached if no ASSERT above leaves the test first.
    qputenv("HOME", oldHome);
}

TEST_F(SteamScan, RootIsCanonicalAndTheSettingComesFirst)
{
    // A symlink to the root in the setting comes back resolved to its canonical target.
    const QString link = tmp.path() + QStringLiteral("/steam-link");
    ASSERT_TRUE(QFile::link(root, link));
    platform::setSettingOverride(QStringLiteral("steam.root"), link);
    EXPECT_EQ(findSteamRoot(), QFileInfo(root).canonicalFilePath());

    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", tmp.path().toUtf8());
    // With the setting pointing at a missing folder, the folders under HOME are tried. The order
    // of mkpath calls matters: .local/share/Steam is found while it is alone, and once .steam/root
    // exists that one is preferred.
    platform::setSettingOverride(QStringLiteral("steam.root"), tmp.path() + QStringLiteral("/missing"));
    ASSERT_TRUE(QDir().mkpath(tmp.path() + QStringLiteral("/.local/share/Steam")));
    EXPECT_EQ(findSteamRoot(), QFileInfo(tmp.path() + QStringLiteral("/.local/share/Steam")).canonicalFilePath());
    ASSERT_TRUE(QDir().mkpath(tmp.path() + QStringLiteral("/.steam/root")));
    EXPECT_EQ(findSteamRoot(), QFileInfo(tmp.path() + QStringLiteral("/.steam/root")).canonicalFilePath());
    qputenv("HOME", oldHome);
}

// ---- header images within bounds -------------------------------------------------------

// A scan's limits on clocks the test moves: `elapsed` from the scan's start and
// the wall clock of the failure memory.
class BoundedImages : public SteamScan {
protected:
    // The clocks are lambdas reading the fixture's fields through `this`. Moving `elapsed` or
    // `now` after limits() was called still reaches the running scan. The other limits keep the
    // struct's own values.
    steam::ImageFetchLimits limits()
    {
        steam::ImageFetchLimits l;
        l.elapsedMs = [this] { return elapsed; };
        l.nowSecs = [this] { return now; };
        return l;
    }
    void games(int count)
    {
        // Manifests for AppIDs 100, 101, … all with the same name and folder.
        for (int i = 0; i < count; ++i)
            manifest(QStringLiteral("appmanifest_%1.acf").arg(100 + i), acf("Game", "Dir"));
    }
    QStringList fetchedIds() const
    {
        QStringList ids;
        // The AppID is the second-to-last path part of the address, e.g. ".../apps/101/header.jpg"
        // gives "101".
        for (const auto &call : runner.calls())
            ids << call.request.arguments.last().section(QLatin1Char('/'), -2, -2);
        return ids;
    }
    // curl as it ends for each AppID: an exit code and whether it ended by itself.
    void curlAnswers(std::function<std::pair<int, bool>(const QString &appId)> answer)
    {
        // An unfinished run reports exit code -1. Only a finished run with exit code 0 writes a
        // 4096-byte image. Each call moves `elapsed` on by stepMs, so the scan's clock advances
        // only through fetches.
        runner.responder = [this, answer](const platform::ProcessRequest &r) {
            const auto a = answer(r.arguments.last().section(QLatin1Char('/'), -2, -2));
            platform::ProcessResult res;
            res.started = true;
            res.finished = a.second;
            res.exitCode = a.second ? a.first : -1;
            if (a.first == 0 && a.second)
                testsupport::writeAll(r.arguments.at(r.arguments.indexOf(QStringLiteral("-o")) + 1),
                                      QByteArray(4096, 'x'));
            elapsed += stepMs;
            return res;
        };
    }
    QString defaultIcon() const { return tmp.path() + QStringLiteral("/bin/app_default_icon.svg"); }

    // `elapsed` is in milliseconds since the scan's start, `now` in seconds on the wall clock used
    // for failure records, and stepMs is the time each fetch takes.
    qint64 elapsed = 0;
    qint64 now = 1700000000;
    int stepMs = 10;
};

// Five games per case. Failures that point at the service or its reachability stop fetching after
// the first call, while an HTTP error only concerns that one game, so all five are tried. In every
// case all games stay listed with the default icon.
TEST_F(BoundedImages, NoMoreFetchesAfterTheServiceCannotBeReached)
{
    games(5);
    struct Case {
        const char *name;
        int exitCode;
        bool finished;
        int calls;
    } const cases[] = {
        {"host not resolved", 6, true, 1},
        {"no connection", 7, true, 1},
        {"curl's own time limit", 28, true, 1},
        {"TLS handshake failed", 35, true, 1},
        {"ended on our time limit", 0, false, 1},
        {"the service has no image (HTTP error)", 22, true, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes downloaded images and any failure record so each case starts from the same
        // state.
        QDir(imageFolder).removeRecursively();
        runner.clear();
        curlAnswers([&c](const QString &) { return std::make_pair(c.exitCode, c.finished); });
        testsupport::LogCapture log;
        const QVariantMap result = scanSteamLibrary(limits());
        EXPECT_EQ(runner.calls().size(), c.calls);
        EXPECT_EQ(result.size(), 5);
        for (const QVariant &game : result)
            EXPECT_EQ(game.toList().at(4).toString(), defaultIcon());
        // The stop message is logged exactly in the cases that stop after one call.
        EXPECT_EQ(log.contains("No more header images are fetched in this scan"), c.calls == 1);
    }
    // An unreachable service is not the games' fault: the next start tries the first one again.
    QDir(imageFolder).removeRecursively();
    runner.clear();
    curlAnswers([](const QString &) { return std::make_pair(7, true); });
    scanSteamLibrary(limits());
    scanSteamLibrary(limits());
    // Two scans each try game 100 again, so reachability failures are not recorded against the
    // game.
    EXPECT_EQ(fetchedIds(), (QStringList{"100", "100"}));
}

TEST_F(BoundedImages, AppIdsWithoutAnImageAreLeftAloneForADay)
{
    games(3);
    // Only 101 answers with an HTTP error; 100 and 102 download, and a failure record file appears
    // next to the images.
    curlAnswers([](const QString &id) { return std::make_pair(id == "101" ? 22 : 0, true); });
    QVariantMap result = scanSteamLibrary(limits());
    EXPECT_EQ(fetchedIds(), (QStringList{"100", "101", "102"}));
    EXPECT_EQ(result.value("101").toList().at(4).toString(), defaultIcon());
    EXPECT_EQ(result.value("102").toList().at(4).toString(), imageFolder + "/102.jpg");
    EXPECT_TRUE(QFileInfo::exists(imageFolder + "/" + steam::FailedImageMemory::fileName()));

    // Later the same day: nothing is fetched at all.
    runner.clear();
    // 23 hours later 100 and 102 are present and 101 is still held back, so the scan starts no
    // process.
    now += 23 * 3600;
    result = scanSteamLibrary(limits());
    EXPECT_TRUE(runner.calls().isEmpty());
    EXPECT_EQ(result.value("101").toList().at(4).toString(), defaultIcon());

    // A day later it is tried again, and once fetched it is forgotten.
    now += 3600;
    curlAnswers([](const QString &) { return std::make_pair(0, true); });
    result = scanSteamLibrary(limits());
    EXPECT_EQ(fetchedIds(), (QStringList{"101"}));
    EXPECT_EQ(result.value("101").toList().at(4).toString(), imageFolder + "/101.jpg");
    EXPECT_FALSE(QFileInfo::exists(imageFolder + "/" + steam::FailedImageMemory::fileName()));
}

TEST_F(BoundedImages, TheMemoryKeepsOnlyListedGamesAndSurvivesDamage)
{
    games(2);
    ASSERT_TRUE(QDir().mkpath(imageFolder));
    const QString memory = imageFolder + "/" + steam::FailedImageMemory::fileName();
    // Unparsable JSON in place of the record: the scan logs it, treats it as empty, and tries both
    // games.
    ASSERT_TRUE(testsupport::writeAll(memory, "{ damaged"));
    curlAnswers([](const QString &) { return std::make_pair(22, true); });
    testsupport::LogCapture log;
    scanSteamLibrary(limits());
    EXPECT_TRUE(log.contains("The list of failed header images is damaged"));
    EXPECT_EQ(fetchedIds(), (QStringList{"100", "101"}));

    // An uninstalled game leaves the memory with its manifest; a failure
    // dated after "now" (the clock was set back) does not hold a game back.
    QVariantMap stored;
    ASSERT_TRUE(readJsonObjectFile(memory, stored));
    EXPECT_EQ(stored.keys(), (QStringList{"100", "101"}));
    // Game 100 is uninstalled, and 101's failure is dated one hour after `now`.
    ASSERT_TRUE(QFile::remove(root + "/steamapps/appmanifest_100.acf"));
    ASSERT_TRUE(writeJsonObjectFile(memory, {{"101", now + 3600}, {"100", now}}));
    runner.clear();
    // Only 101 is fetched: a future date does not hold it back. Game 100 is no longer listed, so
    // it is neither fetched nor kept, and the rewritten record holds 101 alone because it failed
    // again.
    scanSteamLibrary(limits());
    EXPECT_EQ(fetchedIds(), (QStringList{"101"}));
    ASSERT_TRUE(readJsonObjectFile(memory, stored));
    EXPECT_EQ(stored.keys(), (QStringList{"101"}));
}

TEST_F(BoundedImages, TheScanFetchesWithinItsBudgetAndThePerImageLimit)
{
    games(6);
    // Each fetch takes 4000 ms against a per-image limit of 5000 ms and a scan budget of 10000 ms.
    stepMs = 4000;
    curlAnswers([](const QString &) { return std::make_pair(0, true); });
    steam::ImageFetchLimits l = limits();
    l.perImageMs = 5000;
    l.budgetMs = 10000;
    testsupport::LogCapture log;
    const QVariantMap result = scanSteamLibrary(l);
    // At 0, 4000 and 8000 ms; the third gets what is left of the budget.
    ASSERT_EQ(runner.calls().size(), 3);
    QStringList maxTimes;
    for (const auto &call : runner.calls()) {
        const QStringList &args = call.request.arguments;
        maxTimes << args.at(args.indexOf("--max-time") + 1);
        // curl's --max-time is in whole seconds: 5000 ms gives "5", and the third call, started at
        // 8000 ms, gets the remaining 2000 ms as "2". The runner's own timeout for each call is at
        // most 6000 ms.
        EXPECT_LE(call.request.timeoutMs, 6000);
    }
    EXPECT_EQ(maxTimes, (QStringList{"5", "5", "2"}));
    // After the third call `elapsed` is 12000, past the budget, so 103 onwards keep the default
    // icon and the log says so.
    EXPECT_TRUE(log.contains("header-image time budget of 10000 ms is spent"));
    EXPECT_EQ(result.value("102").toList().at(4).toString(), imageFolder + "/102.jpg");
    EXPECT_EQ(result.value("103").toList().at(4).toString(), defaultIcon());
    // What the budget left out is not remembered as failed: the next start fetches it.
    elapsed = 0;
    runner.clear();
    scanSteamLibrary(l);
    EXPECT_EQ(fetchedIds(), (QStringList{"103", "104", "105"}));
}

TEST(SteamImageLimits, SettingsGiveShortLimitsByDefault)
{
    // No fixture here, so the overrides are cleared by hand at both ends.
    platform::clearSettingOverrides();
    steam::ImageFetchLimits l = steam::ImageFetchLimits::fromSettings();
    EXPECT_EQ(l.perImageMs, 5000);
    EXPECT_EQ(l.budgetMs, 10000);
    EXPECT_EQ(l.retryAfterSecs, 24 * 3600);
    platform::setSettingOverride("steam.imageTimeoutMs", "1500");
    // Setting values arrive as strings, and a budget of 0 is kept as 0 rather than replaced by the
    // default.
    platform::setSettingOverride("steam.imageBudgetMs", "0");
    l = steam::ImageFetchLimits::fromSettings();
    EXPECT_EQ(l.perImageMs, 1500);
    EXPECT_EQ(l.budgetMs, 0);
    platform::clearSettingOverrides();
}

TEST(SteamManifest, UnreadableManifestGivesEmptyTexts)
{
    // A file that cannot be opened gives two empty strings, name first, then install folder.
    EXPECT_EQ(readAcfManifest(QStringLiteral("/nonexistent/appmanifest_1.acf")), (QStringList{QString(), QString()}));
}

// When the manifest does not parse, name and folder are still taken from single lines of the form
// "key" "value". A key with no value on its own line gives an empty text. A key spelled with
// different case ("Name") is not taken, and neither is a value on the line after its key. Lines
// above the damage still count, escapes included, with or without an AppState wrapper.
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
        {"flat, two keys without a value", "\"appid\"\t\"400\"\n\"name\"\n\"installdir\"\t\"Portal\"\n"
                                           "\"LastOwner\"\n\"StateFlags\"\t\"4\"\n",
         "", "Portal"},
        {"flat, name on the line after its key", "\"name\"\n\"installdir\"\n\"Portal\"\n", "", ""},
    };
    // One temporary folder for all cases; each case overwrites the same file.
    QTemporaryDir tmp;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = tmp.path() + QStringLiteral("/appmanifest_1.acf");
        ASSERT_TRUE(testsupport::writeAll(file, QByteArray(c.text)));
        EXPECT_EQ(readAcfManifest(file), (QStringList{QString::fromUtf8(c.gameName), QString::fromUtf8(c.installDir)}));
    }
}

} // namespace

namespace {

// Things under the library that are no manifest files: a pipe nobody writes
// to, a link to it, a device and a folder, each under a manifest's name.
TEST_F(SteamScan, ManifestNamesOnPipesDevicesAndFoldersDoNotHoldTheScan)
{
    // One real manifest next to a fifo (1), a symlink to the fifo (2), a symlink to /dev/zero (3)
    // and a folder (4), each under a manifest file name.
    manifest(QStringLiteral("appmanifest_440.acf"), acf("Team Fortress 2", "Team Fortress 2"));
    const QString apps = root + QStringLiteral("/steamapps/");
    ASSERT_EQ(::mkfifo(QFile::encodeName(apps + QStringLiteral("appmanifest_1.acf")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(apps + QStringLiteral("appmanifest_1.acf"), apps + QStringLiteral("appmanifest_2.acf")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), apps + QStringLiteral("appmanifest_3.acf")));
    ASSERT_TRUE(QDir().mkpath(apps + QStringLiteral("appmanifest_4.acf")));
    QVariantMap result;
    std::atomic<bool> finished{false};
    // The scan runs on its own thread so that a read blocked on the fifo can be noticed instead of
    // hanging the test.
    std::thread scan([&] {
        result = scanSteamLibrary();
        finished = true;
    });
    // Waits up to 20000 ms for the scan to finish by itself; the result is checked only after the
    // thread is joined, so it is never left running.
    const bool done = testsupport::waitUntil([&] { return finished.load(); }, 20000);
    // A scan held by a pipe would never come back: feed it ends of file so
    // that the test itself always ends.
    const QByteArray fifo = QFile::encodeName(apps + QStringLiteral("appmanifest_1.acf"));
    while (!finished) {
        // With O_NONBLOCK, opening a fifo for writing fails while no reader has it open and
        // succeeds once one is waiting. Closing it right away gives that reader end of file, so a
        // scan blocked on the fifo is released.
        const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        QThread::msleep(10);
    }
    scan.join();
    EXPECT_TRUE(done);
    // What cannot be read as a manifest is listed with empty texts.
    EXPECT_EQ(result.keys(), (QStringList{QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("440")}));
    // QVariantList::value() returns an empty QVariant past the end, so a short list gives an empty
    // string here instead of failing out of range.
    EXPECT_EQ(result.value(QStringLiteral("2")).toList().value(1).toString(), QString());
    EXPECT_EQ(result.value(QStringLiteral("3")).toList().value(2).toString(), QString());
    EXPECT_EQ(result.value(QStringLiteral("440")).toList().value(1).toString(), QStringLiteral("Team Fortress 2"));
}

} // namespace
