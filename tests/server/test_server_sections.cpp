#include "ServerFixture.h"

#include "input/GameInfo.h"
#include "util/utility.h"
#include "platform/process/FlashClaim.h"
#include "platform/process/FlashDevices.h"
#include "platform/process/Spawn.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>

#include <sys/resource.h>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <sys/stat.h>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "PipeRelease.h"

using namespace serverfixture;

namespace {
const char kDoc[] = R"({
  "software": [{"name": "Orvanta", "version": "25.02.02", "downloadLink": "https://x/a.exe"}],
  "firmware": [
    {"name": "Mouse-Dongle", "version": "1.0.7", "downloadLink": "https://x/d.zip"},
    {"name": "Headset-MP", "version": "v8", "downloadLink": "https://x/old.bin"},
    {"name": "Headset-MP", "version": "v9", "downloadLink": "https://x/new.bin"}
  ],
  "hyperlink": [
    {"name": "HomePage-FAQ", "link": "https://faq"},
    {"name": "Mouse-UserManual"},
    {"name": "Not-A-Link", "link": "https://nope"}
  ],
  "notAList": {"a": 1}
})";
} // namespace

class ServerInfo : public ServerTest {};

TEST_F(ServerInfo, RepliesVersionsLinksAndKeepsFirmwareList)
{
    setVersionDocument(kDoc);
    serve({{"Control", 11}});
    ASSERT_EQ(replies->size(), 1);
    const QVariantMap r = lastReply();
    EXPECT_EQ(r["Control"].toInt(), 11);
    EXPECT_EQ(r["appVersion"].toString(), "25.02.02");
    EXPECT_EQ(r["updateApp"].toInt(), 0);
    EXPECT_EQ(r["dongle_fw_update"].toInt(), 0) << "no installed receiver version file";
    EXPECT_EQ(r["HomePage-FAQ-Link"].toString(), "https://faq");
    EXPECT_EQ(r["RESULTS"].toInt(), 1);
    EXPECT_EQ(r["Mouse-UserManual-Link"].toString(), "");
    EXPECT_FALSE(r.contains("Not-A-Link-Link"));
    EXPECT_EQ(worker->firmwareList["Headset-MP"]["version"].toString(), "v9") << "a later item wins";
    EXPECT_FALSE(worker->serverVersionMap.contains("notAList"));
    EXPECT_EQ(worker->currentRequest()["Control"].toInt(), -1);
}

TEST_F(ServerInfo, UpdateAndReceiverFlagsFollowTheLocalFiles)
{
    setVersionDocument(kDoc);
    const struct { const char *localVersion; const char *dongleJson; int updateApp; int dongleUpdate; } cases[] = {
        {nullptr, R"({"version": "1.0.7"})", 0, 0},
        {"25.03.01", R"({"version": "1.0.6"})", 1, 1},
        {"25.99.99\nsecond line", nullptr, 1, 0},  // an older server version counts too
    };
    for (const auto &c : cases) {
        QFile::remove(worker->appDataPath + "/version.txt");
        QFile::remove(worker->appDataPath + "/Mouse/dongle_fw_version.json");
        if (c.localVersion)
            testsupport::writeAll(worker->appDataPath + "/version.txt", c.localVersion);
        if (c.dongleJson)
            testsupport::writeAll(worker->appDataPath + "/Mouse/dongle_fw_version.json", c.dongleJson);
        replies->clear();
        serve({{"Control", 11}});
        ASSERT_EQ(replies->size(), 1);
        EXPECT_EQ(lastReply()["updateApp"].toInt(), c.updateApp) << (c.localVersion ? c.localVersion : "none");
        EXPECT_EQ(lastReply()["dongle_fw_update"].toInt(), c.dongleUpdate);
    }
}

TEST_F(ServerInfo, FailedCheckIsRepliedAsAFailure)
{
    const struct { int status; std::string body; bool stopServer; } cases[] = {
        {200, "<html>not json</html>", false},
        {404, "", false},
        {200, "[1, 2]", false},
        {200, "", true},
    };
    for (const auto &c : cases) {
        setVersionDocument(c.body);
        server.setRoute("/Ravik/latest__version_v2.json", {c.status, c.body});
        if (c.stopServer)
            server.stop();
        replies->clear();
        serve({{"Control", 11}});
        // One reply that says the check failed, with the installed version.
        ASSERT_EQ(replies->size(), 1) << c.body;
        EXPECT_EQ(lastReply()["Control"].toInt(), 11);
        EXPECT_EQ(lastReply()["RESULTS"].toInt(), -1);
        EXPECT_EQ(lastReply()["appVersion"].toString(), "25.02.02");
        EXPECT_EQ(lastReply()["updateApp"].toInt(), 0);
        EXPECT_TRUE(worker->serverVersionMap.isEmpty());
        EXPECT_EQ(worker->currentRequest()["Control"].toInt(), -1);
    }
}

// A server that keeps sending, but only a byte now and then, must not hold
// the worker (and with it every device request) for as long as it likes.
TEST_F(ServerInfo, ATricklingServerIsGivenUpOn)
{
    platform::setSettingOverride("net.maxGetSec", "1");
    testsupport::LoopbackHttpServer::Response slow{200, kDoc, true, -1, 0, "application/json"};
    slow.trickleMs = 20;  // the whole document would take some 12 s
    server.setRoute("/Ravik/latest__version_v2.json", slow);
    testsupport::LogCapture log;
    serve({{"Control", 11}});
    ASSERT_EQ(replies->size(), 1);
    EXPECT_EQ(lastReply()["RESULTS"].toInt(), -1);
    EXPECT_TRUE(worker->serverVersionMap.isEmpty());
    EXPECT_TRUE(log.contains("took longer than")) << log.lines().join("\n").toStdString();
}

class Enumeration : public ServerTest {};

TEST_F(Enumeration, ReportsEveryKeyAndBuildsTheGameListFromTheScan)
{
    setVersionDocument(R"({"software": [{"name": "O", "version": "25.3.1", "downloadLink": "https://x/a"}]})");
    auto scanEntry = [](const char *id, const char *name) {
        return QVariantList{id, name, QString("/games/") + name, "/steam/appmanifest.acf", "/icons/x.png", 0, false, true};
    };
    worker->steamGameList = {{"730", scanEntry("730", "CS")}, {"10", scanEntry("10", "Old")}, {"440", scanEntry("440", "TF")}};
    testsupport::writeAll(worker->appDataPath + "/GPU/userControlData.json", "[]");

    serve({{"Control", 0}});
    ASSERT_EQ(replies->size(), 1);
    const QVariantMap r = lastReply();
    EXPECT_EQ(r["Control"].toInt(), 0);
    for (const char *key : {"gpuDevice", "mouseDevice", "headphoneDevice"})
        EXPECT_TRUE(r.contains(key)) << key;
    EXPECT_EQ(r["StartwithWindows"].toInt(), -1);
    EXPECT_EQ(r["appVersion"].toString(), "25.02.02");
    EXPECT_EQ(r["updateApp"].toInt(), 1);
    EXPECT_EQ(r["gameIDList"].toStringList(), (QStringList{"10", "440", "730"}));
    EXPECT_EQ(r["730"].toMap()["GameName"].toString(), "CS");
    EXPECT_EQ(r["730"].toMap()["ProfileNum"].toInt(), 0);
    EXPECT_EQ(r["gpuLastedAction"].toString(), "");
    EXPECT_EQ(sleeper.waits(), (QList<int>{100, 100}));
    EXPECT_TRUE(QFile::exists(worker->appDataPath + "/Mouse/UserGameMap.json"));
    EXPECT_EQ(worker->currentRequest()["Control"].toInt(), -1);

    // With the file in place its entries come first; a new scan entry follows
    // and reaches the file only when the page saves.
    QMap<QString, GameInfo> two;
    ASSERT_TRUE(loadGameMapFromJson(worker->appDataPath + "/Mouse/UserGameMap.json", two));
    two.remove("440");
    ASSERT_TRUE(saveGameMapToJson(worker->appDataPath + "/Mouse/UserGameMap.json", two));
    worker->steamGameList.insert("5", scanEntry("5", "New"));
    replies->clear();
    serve({{"Control", 0}});
    EXPECT_EQ(lastReply()["gameIDList"].toStringList(), (QStringList{"10", "730", "440", "5"}));
    QMap<QString, GameInfo> after;
    ASSERT_TRUE(loadGameMapFromJson(worker->appDataPath + "/Mouse/UserGameMap.json", after));
    EXPECT_EQ(after.size(), 2);
}

TEST_F(Enumeration, UnreadableGameMapIsKeptAsideBeforeTheScanReplacesIt)
{
    const QString file = worker->appDataPath + "/Mouse/UserGameMap.json";
    worker->steamGameList = {{"730", QVariantList{"730", "CS", "/games/CS", "", "", 0, false, true}}};
    const struct { QByteArray content; bool keptAside; } cases[] = {
        {"{\"220\": {\"AppID\": \"220\", \"GameProfile\": 2", true},  // torn write
        {"[1, 2]", true},                                                   // no object
    };
    for (const auto &c : cases) {
        QFile::remove(file + ".damaged");
        ASSERT_TRUE(testsupport::writeAll(file, c.content));
        serve({{"Control", 0}});
        EXPECT_EQ(lastReply()["gameIDList"].toStringList(), QStringList{"730"});
        EXPECT_EQ(QFile::exists(file + ".damaged"), c.keptAside) << c.content.constData();
        EXPECT_EQ(testsupport::readAll(file + ".damaged"), c.content);
        QMap<QString, GameInfo> now;
        EXPECT_TRUE(loadGameMapFromJson(file, now));
    }
    // A second damaged file does not replace the first one kept aside.
    ASSERT_TRUE(testsupport::writeAll(file + ".damaged", "first"));
    ASSERT_TRUE(testsupport::writeAll(file, "second"));
    serve({{"Control", 0}});
    EXPECT_EQ(testsupport::readAll(file + ".damaged"), QByteArray("first"));
    EXPECT_EQ(testsupport::readAll(file + ".damaged.2"), QByteArray("second"));

    // A first start without a file sets nothing aside.
    QFile::remove(file);
    QFile::remove(file + ".damaged");
    QFile::remove(file + ".damaged.2");
    serve({{"Control", 0}});
    EXPECT_FALSE(QFile::exists(file + ".damaged"));
    EXPECT_TRUE(QFile::exists(file));
}

// A pipe at the game map's name is answered at once as an unreadable map; a
// map past 16 MiB is not read but kept aside before the scan replaces it.
TEST_F(Enumeration, GameMapThatIsAPipeOrHugeIsNotRead)
{
    const QString file = worker->appDataPath + "/Mouse/UserGameMap.json";
    worker->steamGameList = {{"730", QVariantList{"730", "CS", "/games/CS", "", "", 0, false, true}}};
    ASSERT_TRUE(QDir().mkpath(worker->appDataPath + "/Mouse"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    testsupport::LogCapture log;
    EXPECT_TRUE(testsupport::returnsWithoutAWriter(file, [&] { serve({{"Control", 0}}); }))
        << "the request waited on the pipe";
    EXPECT_EQ(lastReply()["gameIDList"].toStringList(), QStringList{"730"});
    EXPECT_TRUE(log.contains(QStringLiteral("is not a regular file")));
    EXPECT_TRUE(QFileInfo(file).isFile());

    const QByteArray huge = "{\"220\": {\"AppID\": \"220\"}" + QByteArray(17 * 1024 * 1024, ' ') + "}";
    ASSERT_TRUE(testsupport::writeAll(file, huge));
    QFile::remove(file + ".damaged");
    serve({{"Control", 0}});
    EXPECT_EQ(lastReply()["gameIDList"].toStringList(), QStringList{"730"});
    EXPECT_EQ(testsupport::readAll(file + ".damaged"), huge);
    EXPECT_LT(QFileInfo(file).size(), 64 * 1024);
}

class AppUpdate : public ServerTest {
protected:
    void publishInstaller(const std::string &version, bool correctDigest)
    {
        // The stand-in installer records that it ran.
        const std::string body = "#!/bin/sh\necho ran > '" + tmp.filePath("installer-ran").toStdString() + "'\n"
                                 + std::string(40000, '#') + "\n";
        publish("/dl/ZENTAVO_ORVANTA_" + version + ".exe", body, correctDigest);
        setVersionDocument(R"({"software": [{"name": "Orvanta", "version": ")" + version
                           + R"(", "downloadLink": ")" + server.url("/dl/ZENTAVO_ORVANTA_" + version + ".exe") + "\"}]}");
    }
};

TEST_F(AppUpdate, VerifiedInstallerIsDownloadedWithProgressAndRun)
{
    publishInstaller("25.03.01", true);
    serve({{"Control", 7}});
    const QList<QVariantMap> all = allReplies();
    ASSERT_GE(all.size(), 3);
    EXPECT_EQ(all.first()["new_version"].toString(), "25.03.01");
    int lastProgress = 0;
    for (int i = 1; i + 1 < all.size(); ++i) {
        const int p = all[i]["progress"].toInt();
        EXPECT_GE(p, lastProgress);
        EXPECT_GE(p, 1);
        lastProgress = p;
    }
    EXPECT_EQ(lastProgress, 100);
    EXPECT_EQ(all.last()["InstallApp"].toInt(), 1);
    EXPECT_TRUE(QFile::exists(tmp.filePath("installer-ran")));
    // The installer lives in a private folder of the user, not a shared one.
    const QFileInfo folder(platform::appDataDir() + "/Updates");
    EXPECT_FALSE(folder.permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::WriteGroup));
}

// An installer that never ends (hung, or waiting on nothing) must not hold
// the worker, and with it every later request: past its bound it is ended
// with its whole group and the window is told why.
TEST_F(AppUpdate, AnInstallerThatNeverEndsIsEndedAndSaid)
{
    const QString pidFile = tmp.filePath("installer-pid");
    const QString wrappedPidFile = tmp.filePath("wrapped-pid");
    // It leaves work in a group of its own too (timeout makes one).
    const std::string body = "#!/bin/sh\necho $$ > '" + pidFile.toStdString() + "'\n"
                             "timeout 600 sh -c 'echo $$ > \"$0\"; sleep 30' '" + wrappedPidFile.toStdString() + "' &\n"
                             "while [ ! -s '" + wrappedPidFile.toStdString() + "' ]; do sleep 0.01; done\nsleep 30\n";
    publish("/dl/ZENTAVO_ORVANTA_25.03.01.exe", body, true);
    setVersionDocument(R"({"software": [{"name": "Orvanta", "version": "25.03.01", "downloadLink": ")"
                       + server.url("/dl/ZENTAVO_ORVANTA_25.03.01.exe") + "\"}]}");
    // The wrapped work must be under way before the bound passes, to be seen ended.
    std::unique_ptr<testsupport::LogCapture> log;
    const int limitSec = runUntilUnderWayWithinLimit("update.installerMaxSec", 1, [&] {
        QFile::remove(pidFile);
        QFile::remove(wrappedPidFile);
        log.reset();
        log = std::make_unique<testsupport::LogCapture>();
        serve({{"Control", 7}});
        return !testsupport::readAll(wrappedPidFile).trimmed().isEmpty();
    });
    const QString ended = QStringLiteral("the installer was still running after %1 s and was ended.").arg(limitSec);
    const QList<QVariantMap> all = allReplies();
    bool hidden = false;
    for (const QVariantMap &r : all)
        hidden = hidden || r["InstallApp"].toInt() == 1;
    EXPECT_TRUE(hidden) << "the installer was not started";
    EXPECT_EQ(lastReply()["RESULTS"].toInt(), -1);
    EXPECT_EQ(lastReply()["InstallApp"].toInt(), 0);
    EXPECT_EQ(lastReply()["updateError"].toString(), ended);
    EXPECT_TRUE(log->contains(QStringLiteral("was still running after %1 s").arg(limitSec)))
        << log->lines().join("\n").toStdString();
    // The installer and all it started, in its group or another, are gone
    // (or only zombies nobody reaped yet).
    for (const QString &file : {pidFile, wrappedPidFile}) {
        const QByteArray pid = testsupport::readAll(file).trimmed();
        ASSERT_FALSE(pid.isEmpty()) << file.toStdString();
        const QByteArray stat = testsupport::readAll("/proc/" + QString::fromLatin1(pid) + "/stat");
        EXPECT_TRUE(stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z") << file.toStdString() << " " << stat.constData();
    }
}

// An installer that runs and fails is told as a failure: logged with its
// exit code, and the window that hid itself for it comes back with the reason.
TEST_F(AppUpdate, AnInstallerThatFailsIsLoggedAndTheWindowComesBack)
{
    const std::string body = "#!/bin/sh\necho ran > '" + tmp.filePath("installer-ran").toStdString() + "'\nexit 3\n";
    publish("/dl/ZENTAVO_ORVANTA_25.03.01.exe", body, true);
    setVersionDocument(R"({"software": [{"name": "Orvanta", "version": "25.03.01", "downloadLink": ")"
                       + server.url("/dl/ZENTAVO_ORVANTA_25.03.01.exe") + "\"}]}");
    testsupport::LogCapture log;
    serve({{"Control", 7}});
    bool hidden = false;
    for (const QVariantMap &r : allReplies())
        hidden = hidden || r["InstallApp"].toInt() == 1;
    EXPECT_TRUE(hidden) << "the installer was not started";
    EXPECT_TRUE(QFile::exists(tmp.filePath("installer-ran")));
    EXPECT_EQ(lastReply()["RESULTS"].toInt(), -1);
    EXPECT_EQ(lastReply()["InstallApp"].toInt(), 0);
    EXPECT_EQ(lastReply()["updateError"].toString(), "the installer failed (exit code 3).");
    EXPECT_TRUE(log.contains("ended with exit code 3")) << log.lines().join("\n").toStdString();
}

// An installer commonly starts the program it installed (or a daemon) as
// its last step and ends: its outcome is its own exit, and what it started
// goes on; it is neither waited for to the limit nor ended there.
TEST_F(AppUpdate, AnInstallerThatStartsTheNewProgramAndEndsIsDone)
{
    platform::setSettingOverride("update.installerMaxSec", "60");
    const QString appPidFile = tmp.filePath("app-pid");
    const QString daemonPidFile = tmp.filePath("daemon-pid");
    const std::string body = "#!/bin/sh\n"
                             "sh -c 'echo $$ > \"$0\"; exec sleep 600' '" + appPidFile.toStdString() + "' &\n"
                             "setsid sh -c 'echo $$ > \"$0\"; exec sleep 600' '" + daemonPidFile.toStdString() + "' &\n"
                             "while [ ! -s '" + appPidFile.toStdString() + "' ]; do sleep 0.01; done\nexit 0\n";
    publish("/dl/ZENTAVO_ORVANTA_25.03.01.exe", body, true);
    setVersionDocument(R"({"software": [{"name": "Orvanta", "version": "25.03.01", "downloadLink": ")"
                       + server.url("/dl/ZENTAVO_ORVANTA_25.03.01.exe") + "\"}]}");
    testsupport::LogCapture log;
    serve({{"Control", 7}});
    EXPECT_EQ(lastReply()["InstallApp"].toInt(), 1);
    EXPECT_NE(lastReply()["RESULTS"].toInt(), -1) << lastReply()["updateError"].toString().toStdString();
    EXPECT_FALSE(log.contains("was still running after")) << log.lines().join("\n").toStdString();
    const QByteArray pid = testsupport::readAll(appPidFile).trimmed();
    ASSERT_FALSE(pid.isEmpty());
    const QByteArray stat = testsupport::readAll("/proc/" + QString::fromLatin1(pid) + "/stat");
    EXPECT_TRUE(!stat.isEmpty() && stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z") << "the program it started was ended";
    ::kill(pid_t(pid.toInt()), SIGKILL);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !testsupport::readAll(daemonPidFile).trimmed().isEmpty(); }));
    ::kill(pid_t(testsupport::readAll(daemonPidFile).trimmed().toInt()), SIGKILL);
}

// Each reply carries a copy of the whole reply map to the window: one per
// 8 KiB piece would pile up faster than the window takes them. One per
// percent tells the window just as much.
TEST_F(AppUpdate, ProgressIsRepliedOncePerPercent)
{
    const std::string body = "#!/bin/sh\n" + std::string(4 * 1024 * 1024, '#') + "\n";
    publish("/dl/ZENTAVO_ORVANTA_25.04.01.exe", body);
    setVersionDocument(R"({"software": [{"name": "Orvanta", "version": "25.04.01", "downloadLink": ")"
                       + server.url("/dl/ZENTAVO_ORVANTA_25.04.01.exe") + "\"}]}");
    serve({{"Control", 7}});
    QList<int> percents;
    for (const QVariantMap &r : allReplies())
        if (r.contains("progress") && r["InstallApp"].toInt() == 0 && r["downloadFile"].toInt() == 1)
            percents.append(r["progress"].toInt());
    ASSERT_FALSE(percents.isEmpty());
    EXPECT_LE(percents.size(), 100);
    for (int i = 1; i < percents.size(); ++i)
        EXPECT_GT(percents[i], percents[i - 1]) << "reply " << i;
    EXPECT_EQ(percents.last(), 100);
    EXPECT_EQ(lastReply()["InstallApp"].toInt(), 1);
}

TEST_F(AppUpdate, UnverifiedOrRefusedInstallerIsNeverRun)
{
    const struct { const char *version; bool correctDigest; bool fetched; } cases[] = {
        {"25.03.01", false, true},
        {"../25", true, false},
        {"25.03.01\\x", true, false},
    };
    for (const auto &c : cases) {
        manifest.clear();
        publishInstaller(c.version, c.correctDigest);
        replies->clear();
        serve({{"Control", 7}});
        const QVariantMap last = lastReply();
        EXPECT_EQ(last["RESULTS"].toInt(), -1) << c.version;
        EXPECT_NE(last["InstallApp"].toInt(), 1);
        EXPECT_FALSE(QFile::exists(tmp.filePath("installer-ran"))) << c.version;
        EXPECT_FALSE(QFile::exists(platform::appDataDir() + "/Updates/ZENTAVO_ORVANTA_25.03.01.exe"));
        if (!c.fetched) {
            EXPECT_EQ(server.requestCount("/dl/ZENTAVO_ORVANTA_" + std::string(c.version) + ".exe"), 0);
        }
    }
}

TEST_F(AppUpdate, OnlyTheInstallersOwnDigestCounts)
{
    // The manifest lists a headset image; the version document offers that
    // file as the installer of a new version.
    const std::string body = "#!/bin/sh\necho ran > '" + tmp.filePath("installer-ran").toStdString() + "'\n";
    publish("/fw/mp.bin", body);
    setVersionDocument(R"({"software": [{"name": "Orvanta", "version": "25.09.09", "downloadLink": ")"
                       + server.url("/fw/mp.bin") + "\"}]}");
    serve({{"Control", 7}});
    const QVariantMap last = lastReply();
    EXPECT_EQ(last["RESULTS"].toInt(), -1);
    EXPECT_NE(last["InstallApp"].toInt(), 1);
    EXPECT_TRUE(last["updateError"].toString().contains("verification")) << last["updateError"].toString().toStdString();
    EXPECT_FALSE(QFile::exists(tmp.filePath("installer-ran")));
    EXPECT_FALSE(QFile::exists(platform::appDataDir() + "/Updates/ZENTAVO_ORVANTA_25.09.09.exe"));
}

TEST_F(AppUpdate, ARetryStartsWithoutTheLastAttemptsProgress)
{
    publishInstaller("25.03.01", false);
    serve({{"Control", 7}});
    ASSERT_EQ(lastReply()["RESULTS"].toInt(), -1);
    ASSERT_EQ(allReplies()[allReplies().size() - 2]["progress"].toInt(), 100);
    manifest.clear();
    publishInstaller("25.03.01", true);
    replies->clear();
    serve({{"Control", 7}});
    const QList<QVariantMap> all = allReplies();
    ASSERT_GE(all.size(), 3);
    EXPECT_FALSE(all.first().contains("progress")) << all.first()["progress"].toInt();
    EXPECT_LT(all[1]["progress"].toInt(), 100);
    EXPECT_EQ(all.last()["InstallApp"].toInt(), 1);
}

TEST_F(AppUpdate, FailedVersionCheckIsRepliedAsAFailure)
{
    server.setRoute("/Ravik/latest__version_v2.json", {404, "<html>gone</html>"});
    serve({{"Control", 7}});
    ASSERT_EQ(replies->size(), 1);
    const QVariantMap r = lastReply();
    EXPECT_EQ(r["Control"].toInt(), 7);
    EXPECT_EQ(r["RESULTS"].toInt(), -1);
    EXPECT_EQ(r["updateCheckFailed"].toInt(), 1);
    EXPECT_EQ(r["downloadFile"].toInt(), 0);
    EXPECT_FALSE(r["updateError"].toString().isEmpty());
    EXPECT_EQ(worker->currentRequest()["Control"].toInt(), -1);
}

TEST_F(AppUpdate, SameVersionSendsNothing)
{
    setVersionDocument(R"({"software": [{"name": "O", "version": "25.02.02", "downloadLink": "https://x/a"}]})");
    serve({{"Control", 11}});  // the update compares against the version this set
    replies->clear();
    serve({{"Control", 7}});
    EXPECT_EQ(replies->size(), 0);
    EXPECT_EQ(worker->currentRequest()["Control"].toInt(), -1);
}

class MousePackage : public ServerTest {
protected:
    void setFirmware(const std::string &items)
    {
        setVersionDocument(R"({"firmware": [)" + items + "]}");
        serve({{"Control", 11}});  // fills serverVersionMap and firmwareList
        replies->clear();
    }
    std::string item(const char *name, const std::string &path)
    {
        return std::string(R"({"name": ")") + name + R"(", "version": "2.0", "downloadLink": ")" + server.url(path) + "\"}";
    }
    std::string goodPackage(const std::string &pkg, const std::string &dongleOutput)
    {
        return makeZip({{pkg + "/", "", true},
                        {pkg + "/Dongle.bat", "printf '" + dongleOutput + "'\n"},
                        {pkg + "/FW.bat", "printf 'return code: 0\\nreturn code: 0\\nCompleted.\\n'\n"}});
    }
};

TEST_F(MousePackage, DownloadsVerifiesAndUnpacksThePackage)
{
    publish("/fw/RFPKG.1.2.zip", goodPackage("RFPKG", ""));
    setFirmware(item("Mouse-RF", "/fw/RFPKG.1.2.zip"));
    serve({{"Control", 9}, {"FwSwitch", 0}});
    ASSERT_EQ(replies->size(), 1);
    const QVariantMap r = lastReply();
    EXPECT_EQ(r["download_completed"].toInt(), 1);
    EXPECT_EQ(r["FwSwitch"].toInt(), 0);
    EXPECT_EQ(r["Mouse-RF"].toString(), "2.0");
    EXPECT_TRUE(QFile::exists(worker->appDataPath + "/Mouse/RFPKG/Dongle.bat"));
    EXPECT_EQ(worker->mouse_FW_package, "RFPKG");
}

TEST_F(MousePackage, FirstFailingItemFallsThroughToTheNext)
{
    publish("/fw/NXPPKG.zip", goodPackage("NXPPKG", ""));
    setFirmware(item("Mouse-RF", "/fw/missing.zip") + "," + item("Mouse-NXP", "/fw/NXPPKG.zip"));
    serve({{"Control", 9}, {"FwSwitch", 0}});
    EXPECT_EQ(lastReply()["download_completed"].toInt(), 1);
    EXPECT_EQ(worker->mouse_FW_package, "NXPPKG");
}

TEST_F(MousePackage, HostileNamesAndArchivesAreRefused)
{
    const QString marker = tmp.filePath("escaped");
    const struct { std::string path; std::string zip; } cases[] = {
        {"/fw/%2E%2E.zip", goodPackage("..", "")},
        {"/fw/it's.zip", goodPackage("it's", "")},
        {"/fw/0123456789ABCDEF0123456789ABCDEF.zip", goodPackage("0123456789ABCDEF0123456789ABCDEF", "")},
        {"/fw/.zip", goodPackage("", "")},
        {"/fw/TRAV.zip", makeZip({{"TRAV/", "", true}, {"TRAV/../../../escaped", "x"}})},
        {"/fw/LINK.zip", makeZip({{"LINK/", "", true}, {"LINK/evil", "", false, "/etc/passwd"}})},
        {"/fw/NOFOLDER.zip", makeZip({{"other/Dongle.bat", "x"}})},
    };
    for (const auto &c : cases) {
        manifest.clear();
        publish(c.path, c.zip);
        setFirmware(item("Mouse-RF", c.path));
        serve({{"Control", 9}, {"FwSwitch", 0}});
        EXPECT_EQ(lastReply()["download_completed"].toInt(), -1) << c.path;
        EXPECT_FALSE(QFile::exists(marker)) << c.path;
    }
    EXPECT_TRUE(QDir(worker->appDataPath + "/Mouse").exists()) << "the data folder survives";
}

TEST_F(MousePackage, PackagesPastTheUnpackLimitsAreRefused)
{
    platform::setSettingOverride("unpack.maxMiB", "1");
    platform::setSettingOverride("unpack.maxEntries", "8");
    std::vector<ZipEntry> many{{"MANY/", "", true}};
    for (int i = 0; i < 10; ++i)
        many.push_back({"MANY/f" + std::to_string(i), "x"});
    std::vector<ZipEntry> fits{{"FITS/", "", true}};
    for (int i = 0; i < 6; ++i)
        fits.push_back({"FITS/f" + std::to_string(i), std::string(100 * 1024, '\0')});
    const struct { std::string path; std::string zip; int completed; } cases[] = {
        // 2 MiB of zeros in a zip of a few KiB.
        {"/fw/BOMB.zip", makeZip({{"BOMB/", "", true}, {"BOMB/zeros", std::string(2 * 1024 * 1024, '\0')}}), -1},
        {"/fw/MANY.zip", makeZip(many), -1},
        {"/fw/FITS.zip", makeZip(fits), 1},
    };
    for (const auto &c : cases) {
        manifest.clear();
        publish(c.path, c.zip);
        setFirmware(item("Mouse-RF", c.path));
        testsupport::LogCapture log;
        serve({{"Control", 9}, {"FwSwitch", 0}});
        EXPECT_EQ(lastReply()["download_completed"].toInt(), c.completed) << c.path;
        const std::string package = c.path.substr(4, c.path.size() - 8);
        EXPECT_EQ(QDir(worker->appDataPath + "/Mouse/" + QString::fromStdString(package)).exists(), c.completed == 1) << c.path;
        if (c.completed == -1) {
            EXPECT_TRUE(log.contains("limit")) << c.path;
        }
    }
}

TEST_F(MousePackage, ReceiverUpdateRunsOnlyAFreshPackageAndRecordsItsVersion)
{
    // A failed download must not flash what an earlier request left behind.
    publish("/fw/RFPKG.zip", goodPackage("RFPKG", "return code: 0\\nCompleted.\\n"));
    setFirmware(item("Mouse-Dongle", "/fw/unused.zip") + "," + item("Mouse-RF", "/fw/RFPKG.zip"));
    serve({{"Control", 9}, {"FwSwitch", 0}});
    ASSERT_EQ(lastReply()["download_completed"].toInt(), 1);
    server.setRoute("/fw/RFPKG.zip", {404, ""});
    replies->clear();
    serve({{"Control", 9}, {"FwSwitch", 2}});
    ASSERT_EQ(replies->size(), 1);
    EXPECT_EQ(lastReply()["Status"].toInt(), -1);
    EXPECT_EQ(lastReply()["FwSwitch"].toInt(), 2);
    EXPECT_FALSE(QFile::exists(worker->appDataPath + "/Mouse/dongle_fw_version.json"));

    server.setRoute("/fw/RFPKG.zip", {200, goodPackage("RFPKG", "return code: 1\\nreturn code: 0\\nCompleted.\\n")});
    manifest.clear();
    publish("/fw/RFPKG.zip", goodPackage("RFPKG", "return code: 1\\nreturn code: 0\\nCompleted.\\n"));
    replies->clear();
    serve({{"Control", 9}, {"FwSwitch", 2}});
    const QVariantMap r = lastReply();
    EXPECT_EQ(r["Status"].toInt(), 1);
    EXPECT_EQ(r["Info"].toString(), "All tasks completed.");
    EXPECT_EQ(r["download_completed"].toInt(), 1);
    QVariantMap installed;
    ASSERT_TRUE(readJsonObjectFile(worker->appDataPath + "/Mouse/dongle_fw_version.json", installed));
    EXPECT_EQ(installed["name"].toString(), "Mouse-Dongle");
    EXPECT_EQ(installed["version"].toString(), "2.0");
}

// Package tools are made on a system whose file names ignore letter case:
// a package folder or script written in another case than the link's name
// is still the package's, as long as only one entry matches.
TEST_F(MousePackage, PackageFolderAndScriptsMatchInAnyLetterCase)
{
    setVersionDocument(R"({"firmware": [{"name": "Mouse-Dongle", "version": "4.2", "downloadLink": "https://x/d"}]})");
    serve({{"Control", 11}});
    const std::string dongle = "printf 'return code: 0\\nCompleted.\\n'\n";
    const std::string mouse = "printf 'return code: 0\\nreturn code: 0\\nCompleted.\\n'\n";
    const struct { std::string path; std::string zip; int completed; int dongleStatus; int mouseStatus; } cases[] = {
        {"/fw/RFPKG.zip", makeZip({{"rfpkg/", "", true}, {"rfpkg/DONGLE.BAT", dongle}, {"rfpkg/fw.bat", mouse}}), 1, 1, 1},
        {"/fw/nxp_v2.1.zip", makeZip({{"NXP_V2/Dongle.bat", dongle}, {"NXP_V2/FW.bat", mouse}}), 1, 1, 1},
        // Two folders that differ only in case: neither is taken.
        {"/fw/TWO.zip", makeZip({{"two/Dongle.bat", dongle}, {"Two/Dongle.bat", dongle}}), -1, -1, -1},
        // Two scripts that differ only in case: neither runs.
        {"/fw/DUP.zip", makeZip({{"DUP/dongle.bat", dongle}, {"DUP/DONGLE.bat", dongle}, {"DUP/FW.bat", mouse}}), 1, -1, 1},
    };
    for (const auto &c : cases) {
        manifest.clear();
        publish(c.path, c.zip);
        const std::string name = c.path.substr(4);
        setVersionDocument(R"({"firmware": [{"name": "Mouse-Dongle", "version": "4.2", "downloadLink": "https://x/d"},)"
                           R"({"name": "Mouse-RF", "version": "2.0", "downloadLink": ")" + server.url(c.path) + "\"}]}");
        serve({{"Control", 11}});
        QFile::remove(worker->appDataPath + "/Mouse/dongle_fw_version.json");
        replies->clear();
        serve({{"Control", 9}, {"FwSwitch", 2}});
        ASSERT_GE(replies->size(), 1) << name;
        EXPECT_EQ(lastReply()["download_completed"].toInt(), c.completed) << name;
        EXPECT_EQ(lastReply()["Status"].toInt(), c.dongleStatus) << name;
        EXPECT_EQ(QFile::exists(worker->appDataPath + "/Mouse/dongle_fw_version.json"), c.dongleStatus == 1) << name;
        if (c.completed != 1)
            continue;
        replies->clear();
        serve({{"Control", 10}, {"FwSwitch", 1}});
        ASSERT_GE(replies->size(), 1) << name;
        EXPECT_EQ(lastReply()["Status"].toInt(), c.mouseStatus) << name;
    }
}

TEST_F(MousePackage, MouseUpdateWithoutAPackageFails)
{
    serve({{"Control", 10}, {"FwSwitch", 1}});
    ASSERT_EQ(replies->size(), 1);
    EXPECT_EQ(lastReply()["Control"].toInt(), 9);
    EXPECT_EQ(lastReply()["FwSwitch"].toInt(), 1);
    EXPECT_EQ(lastReply()["Status"].toInt(), -1);
    replies->clear();
    serve({{"Control", 10}, {"FwSwitch", 0}});
    EXPECT_EQ(replies->size(), 0);
}

class ToolRuns : public ServerTest {
protected:
    // Flashes of simulated receivers of this test program's own (and of the
    // sessions it starts): test programs run side by side, or a real flash
    // of this machine, hold none of them back.
    void SetUp() override
    {
        devicesBefore = qgetenv("ORVANTA_DEVICES");
        hadDevices = qEnvironmentVariableIsSet("ORVANTA_DEVICES");
        qputenv("ORVANTA_DEVICES", "simulated");
        ServerTest::SetUp();
    }
    void TearDown() override
    {
        ServerTest::TearDown();
        if (hadDevices)
            qputenv("ORVANTA_DEVICES", devicesBefore);
        else
            qunsetenv("ORVANTA_DEVICES");
    }
    QByteArray devicesBefore;
    bool hadDevices = false;
    // No such process any more, or only a zombie.
    static bool processGone(const QByteArray &pid)
    {
        const QByteArray stat = testsupport::readAll("/proc/" + QString::fromLatin1(pid) + "/stat");
        const int close = stat.lastIndexOf(')');
        return stat.isEmpty() || (close > 0 && stat.mid(close + 2, 1) == "Z");
    }
};

TEST_F(ToolRuns, HeadsetMarkersBecomeStatusReplies)
{
    const struct { const char *output; QList<int> statuses; bool versionFile; } cases[] = {
        {"OTA read device info success\\n45%%\\nOTA SUCCESS\\n", {1, 4, 5}, true},
        // Each marker of a line counts, in the order written.
        {"100%% OTA SUCCESS\\n", {4, 5}, true},
        {"OTA read device info success and Please hold the power off button\\n", {1, 3, 7}, false},
        {"Read device info FAIL\\n", {2}, false},
        // After the outcome nothing the tool writes changes it.
        {"OTA SUCCESS\\nRead device info FAIL\\n", {5}, true},
        {"Read device info FAIL\\n50%%\\nOTA SUCCESS\\n", {2}, false},
        {"OTA SUC\" ; sleep 0.2; printf \"CESS\\n", {5}, true},
        {"nothing useful\\n", {7}, false},
    };
    for (const auto &c : cases) {
        QFile::remove(worker->appDataPath + "/Headphone/fw_version.json");
        writeScript("program/setupFile/headphone/FW_Update/Ravik_FW_mptool.exe",
                    QByteArray("printf \"") + c.output + "\"\n");
        replies->clear();
        EXPECT_TRUE(worker->runCommandAndCaptureStdout("Headset-MP", "v8", "/x/fw.bin"));
        QList<int> got;
        for (const QVariantMap &r : allReplies()) {
            EXPECT_EQ(r["Control"].toInt(), 8);
            got.append(r["Status"].toInt());
        }
        EXPECT_EQ(got, c.statuses) << c.output;
        EXPECT_EQ(QFile::exists(worker->appDataPath + "/Headphone/fw_version.json"), c.versionFile) << c.output;
        if (c.versionFile) {
            QVariantMap v;
            ASSERT_TRUE(readJsonObjectFile(worker->appDataPath + "/Headphone/fw_version.json", v));
            EXPECT_EQ(v["name"].toString(), "Headset-MP");
            EXPECT_EQ(v["version"].toString(), "v8");
        }
    }
}

// Each step of a stand-in tool writes its text (without a line end unless it
// has one) and then waits until the worker has replied to it: a worker that
// holds the text back for a line end never gets the next step.
class ToolHandshake {
public:
    ToolHandshake(ORVANTA *worker, const QString &folder) : m_folder(folder)
    {
        QDir().mkpath(folder);
        m_conn = QObject::connect(worker, &ORVANTA::dataChanged, [this](const QVariantMap &r) {
            replies.append(r);
            testsupport::writeAll(m_folder + "/ack" + QString::number(replies.size()), "x");
        });
    }
    ~ToolHandshake() { QObject::disconnect(m_conn); }
    // The tool's body: step i is printed, then reply i is awaited (bounded).
    QByteArray script(const QList<QByteArray> &steps) const
    {
        QByteArray body;
        for (int i = 0; i < steps.size(); ++i) {
            const QByteArray ack = QFile::encodeName(m_folder) + "/ack" + QByteArray::number(i + 1);
            body += "printf '" + steps[i] + "'\n";
            body += "n=0; while [ ! -e '" + ack + "' ] && [ $n -lt 100 ]; do sleep 0.05; n=$((n+1)); done\n";
            body += "[ -e '" + ack + "' ] || echo " + QByteArray::number(i + 1) + " >> '" + QFile::encodeName(m_folder) + "/unanswered'\n";
        }
        return body;
    }
    QByteArray unanswered() const { return testsupport::readAll(m_folder + "/unanswered"); }
    QList<QVariantMap> replies;

private:
    QString m_folder;
    QMetaObject::Connection m_conn;
};

TEST_F(ToolRuns, HeadsetPiecesAreRepliedAsTheyArriveWithoutLineEnds)
{
    const struct { QList<QByteArray> steps; QList<int> statuses; QStringList infos; bool versionFile; } cases[] = {
        {{"OTA read device info success\\n", "100%%", "OTA SUCCESS\\n"}, {1, 4, 5},
         {"OTA read device info success", "100", "OTA SUCCESS"}, true},
        {{"10%%", "20%%", "30%%"}, {4, 4, 4, 7}, {"10", "20", "30", "Process exited with code: 0"}, false},
        {{"\\r45%%", "\\r46%%\\r", "\\nRead device info FAIL"}, {4, 4, 2}, {"45", "46", "OTA read device info fail"}, false},
    };
    int round = 0;
    for (const auto &c : cases) {
        QFile::remove(worker->appDataPath + "/Headphone/fw_version.json");
        ToolHandshake tool(worker.get(), tmp.filePath("handshake" + QString::number(++round)));
        writeScript("program/setupFile/headphone/FW_Update/Ravik_FW_mptool.exe", tool.script(c.steps));
        EXPECT_TRUE(worker->runCommandAndCaptureStdout("Headset-MP", "v8", "/x/fw.bin"));
        QList<int> statuses;
        QStringList infos;
        for (const QVariantMap &r : tool.replies) {
            statuses.append(r["Status"].toInt());
            infos.append(r["Info"].toString());
        }
        EXPECT_EQ(statuses, c.statuses) << c.steps.join("|").toStdString();
        EXPECT_EQ(infos, c.infos) << c.steps.join("|").toStdString();
        EXPECT_EQ(tool.unanswered(), QByteArray()) << "steps the worker did not answer while the tool waited";
        EXPECT_EQ(QFile::exists(worker->appDataPath + "/Headphone/fw_version.json"), c.versionFile);
    }
}

TEST_F(ToolRuns, HeadsetToolMissingGivesTheFailureReply)
{
    replies->clear();
    EXPECT_FALSE(worker->runCommandAndCaptureStdout("Headset-MP", "v8", "/x/fw.bin"));
    ASSERT_EQ(replies->size(), 1);
    EXPECT_EQ(lastReply()["Status"].toInt(), 7);
    EXPECT_EQ(lastReply()["Info"].toString(), "Failed to create process.");
}

TEST_F(ToolRuns, MouseScriptReturnCodesDecideTheOutcome)
{
    const struct { const char *output; int status; } cases[] = {
        {"return code: 0\\nreturn code: 0\\nCompleted.\\n", 1},
        {"return code: 0\\nreturn code: 0\\nreturn code: 0\\nCompleted.\\n", -1},
        {"return code: 0\\nreturn code: 0\\nreturn code: 1\\nreturn code: 0\\nCompleted.\\n", 1},
        {"return code: 0\\nreturn code: X\\nreturn code: 0\\nCompleted.\\n", -1},
        // Codes of more than one digit are read whole: 10 is no 0.
        {"return code: 0\\nreturn code: 10\\nCompleted.\\n", -1},
        {"return code: 10\\nreturn code: 0\\nreturn code: 00\\nreturn code: 0\\nCompleted.\\n", 1},
        {"return co\" ; sleep 0.2; printf \"de: 0\\nreturn code: 0\\nComp\" ; sleep 0.2; printf \"leted.\\n", 1},
        {"", -1},
    };
    const QString folder = tmp.filePath("pkg");
    QDir().mkpath(folder);
    for (const auto &c : cases) {
        testsupport::writeAll(folder + "/FW.bat", QByteArray("printf \"") + c.output + "\"\n");
        replies->clear();
        EXPECT_TRUE(worker->runCommandAndCaptureStdout_MouseFW(folder.toStdString()));
        ASSERT_GE(replies->size(), 1) << c.output;
        EXPECT_EQ(lastReply()["Status"].toInt(), c.status) << c.output;
        EXPECT_EQ(lastReply()["FwSwitch"].toInt(), 1);
    }
}

// What a firmware tool prints is echoed on the program's console: escape
// sequences and bytes that are not UTF-8 reach it escaped, never raw.
TEST_F(ToolRuns, AToolsOutputReachesTheConsoleEscaped)
{
    const QString folder = tmp.filePath("pkg");
    QDir().mkpath(folder);
    testsupport::writeAll(folder + "/FW.bat",
                          "printf '\\033]0;taken\\007\\033[2J\\302\\2332Jstep \\377\\nreturn code: 0\\nreturn code: 0\\nCompleted.\\n'\n");
    QFile console(tmp.filePath("console"));
    ASSERT_TRUE(console.open(QIODevice::ReadWrite | QIODevice::Truncate));
    std::fflush(stdout);
    const int saved = ::dup(1);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(::dup2(console.handle(), 1), 1);
    const bool ran = worker->runCommandAndCaptureStdout_MouseFW(folder.toStdString());
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    EXPECT_TRUE(ran);
    console.seek(0);
    const QByteArray shown = console.readAll();
    EXPECT_TRUE(shown.contains("[stdout] \\x1b]0;taken\\x07\\x1b[2J\\u009b2Jstep ")) << shown.toStdString();
    EXPECT_FALSE(shown.contains('\033'));
    EXPECT_FALSE(shown.contains('\007'));
    EXPECT_FALSE(shown.contains('\377'));
    EXPECT_FALSE(shown.contains("\302\233"));
}

// The run lasts as long as the tool's output is open: a script that hands
// the flashing to a process of its own and ends first is not done yet.
TEST_F(ToolRuns, WorkLeftToAChildOfTheScriptIsWaitedFor)
{
    const QString folder = tmp.filePath("pkg");
    QDir().mkpath(folder);
    const QString done = tmp.filePath("flasher-done");
    testsupport::writeAll(folder + "/FW.bat", "(sleep 0.5; echo 'return code: 0'; echo 'return code: 0'; echo 'Completed.'; touch '"
                                                 + done.toUtf8() + "') &\nexit 0\n");
    EXPECT_TRUE(worker->runCommandAndCaptureStdout_MouseFW(folder.toStdString()));
    EXPECT_TRUE(QFile::exists(done)) << "the run ended while the flasher still ran";
    ASSERT_EQ(replies->size(), 1);
    EXPECT_EQ(lastReply()["Status"].toInt(), 1);
}

TEST_F(ToolRuns, SilentToolIsEndedAndFails)
{
    const QString folder = tmp.filePath("pkg");
    QDir().mkpath(folder);
    // The script starts the real work in a child and waits for it.
    const QString childPid = tmp.filePath("child.pid");
    testsupport::writeAll(folder + "/Dongle.bat", "sleep 30 &\necho $! > '" + childPid.toUtf8() + "'\nwait\n");
    runUntilUnderWayWithinLimit("firmware.toolSilenceSec", 1, [&] {
        QFile::remove(childPid);
        EXPECT_TRUE(worker->runCommandAndCaptureStdout_MouseDongle(folder.toStdString()));
        return !testsupport::readAll(childPid).trimmed().isEmpty();
    });
    ASSERT_EQ(replies->size(), 1);
    EXPECT_EQ(lastReply()["Status"].toInt(), -1);
    EXPECT_EQ(lastReply()["FwSwitch"].toInt(), 2);
    // What the script started is ended with it (gone, or only a zombie).
    const QByteArray pid = testsupport::readAll(childPid).trimmed();
    ASSERT_FALSE(pid.isEmpty());
    EXPECT_TRUE(testsupport::waitUntil([&] { return processGone(pid); }));
}

TEST_F(ToolRuns, SilenceAfterTheOutcomeEndsTheToolQuietly)
{
    setVersionDocument(R"({"firmware": [{"name": "Mouse-Dongle", "version": "3.1", "downloadLink": "https://x/d"}]})");
    serve({{"Control", 11}});  // the record the receiver run writes down
    replies->clear();
    platform::setSettingOverride("firmware.toolSilenceSec", "1");
    const QString folder = tmp.filePath("pkg");
    QDir().mkpath(folder);
    const QString childPid = tmp.filePath("child.pid");
    testsupport::writeAll(folder + "/Dongle.bat", "echo 'return code: 0'\necho 'Completed.'\nsleep 30 &\necho $! > '"
                                                     + childPid.toUtf8() + "'\nwait\n");
    EXPECT_TRUE(worker->runCommandAndCaptureStdout_MouseDongle(folder.toStdString()));
    // One run, one outcome.
    ASSERT_EQ(replies->size(), 1);
    EXPECT_EQ(lastReply()["Status"].toInt(), 1);
    QVariantMap installed;
    ASSERT_TRUE(readJsonObjectFile(worker->appDataPath + "/Mouse/dongle_fw_version.json", installed));
    EXPECT_EQ(installed["version"].toString(), "3.1");
    // The silent tool was ended all the same.
    const QByteArray pid = testsupport::readAll(childPid).trimmed();
    ASSERT_FALSE(pid.isEmpty());
    EXPECT_TRUE(testsupport::waitUntil([&] { return processGone(pid); }));
}

TEST_F(ToolRuns, MouseCompletionWithoutALineEndCounts)
{
    const QString folder = tmp.filePath("pkg");
    ToolHandshake tool(worker.get(), folder);
    testsupport::writeAll(folder + "/FW.bat", tool.script({"return code: 0\\nreturn code: 0\\nCompleted."})
                                                 + "sleep 0.1\nprintf '\\n'\n");
    EXPECT_TRUE(worker->runCommandAndCaptureStdout_MouseFW(folder.toStdString()));
    ASSERT_EQ(tool.replies.size(), 1);
    EXPECT_EQ(tool.replies.first()["Status"].toInt(), 1);
    EXPECT_EQ(tool.unanswered(), QByteArray());
}

// A limit set to 0 or below is no limit of "at once": the flash runs as
// with the default one, and is not cut off as it starts.
TEST_F(ToolRuns, ALimitOfZeroOrLessDoesNotEndTheFlashAtOnce)
{
    const struct { const char *key; const char *value; } cases[] = {
        {"firmware.toolMaxSec", "0"},
        {"firmware.toolMaxSec", "-5"},
        {"firmware.toolSilenceSec", "0"},
        {"firmware.toolSilenceSec", "-1"},
    };
    const QString folder = tmp.filePath("pkg");
    QDir().mkpath(folder);
    testsupport::writeAll(folder + "/FW.bat", "sleep 0.3\nprintf 'return code: 0\\nreturn code: 0\\nCompleted.\\n'\n");
    for (const auto &c : cases) {
        platform::setSettingOverride(c.key, c.value);
        replies->clear();
        EXPECT_TRUE(worker->runCommandAndCaptureStdout_MouseFW(folder.toStdString()));
        platform::clearSettingOverrides();
        ASSERT_GE(replies->size(), 1) << c.key << " " << c.value;
        EXPECT_EQ(lastReply()["Status"].toInt(), 1) << c.key << " " << c.value;
    }
}

TEST_F(ToolRuns, AToolThatNeverStopsWritingIsEndedAtTheRunLimit)
{
    platform::setSettingOverride("firmware.toolMaxSec", "1");
    const QString folder = tmp.filePath("pkg");
    QDir().mkpath(folder);
    const QString finished = tmp.filePath("finished");
    testsupport::writeAll(folder + "/Dongle.bat", "i=0\nwhile [ $i -lt 300 ]; do echo tick; sleep 0.1; i=$((i+1)); done\n"
                                                     "echo done > '" + finished.toUtf8() + "'\n");
    testsupport::LogCapture log;
    EXPECT_TRUE(worker->runCommandAndCaptureStdout_MouseDongle(folder.toStdString()));
    ASSERT_EQ(replies->size(), 1);
    EXPECT_EQ(lastReply()["Status"].toInt(), -1);
    EXPECT_FALSE(QFile::exists(finished)) << "ended, not waited for";
    EXPECT_TRUE(log.contains("ran longer than"));
}

TEST_F(ToolRuns, AVeryLongSilenceLimitDoesNotEndTheTool)
{
    // Past 2^31 ms: the limit must not wrap round to a negative one.
    platform::setSettingOverride("firmware.toolSilenceSec", "3000000");
    const QString folder = tmp.filePath("pkg");
    QDir().mkpath(folder);
    testsupport::writeAll(folder + "/Dongle.bat", "sleep 0.2\necho 'return code: 0'\nsleep 0.2\necho 'Completed.'\n");
    EXPECT_TRUE(worker->runCommandAndCaptureStdout_MouseDongle(folder.toStdString()));
    ASSERT_GE(replies->size(), 1);
    EXPECT_EQ(lastReply()["Status"].toInt(), 1);
    EXPECT_EQ(lastReply()["FwSwitch"].toInt(), 2);
}

class HeadsetFirmware : public ServerTest {
protected:
    std::string item(const char *name, const std::string &path)
    {
        return std::string(R"({"name": ")") + name + R"(", "version": "9", "downloadLink": ")" + server.url(path) + "\"}";
    }
    void setFirmware(const std::string &items)
    {
        setVersionDocument(R"({"firmware": [)" + items + "]}");
        serve({{"Control", 11}});  // fills firmwareList
        replies->clear();
    }
};

TEST_F(HeadsetFirmware, DownloadsBothImagesThenInstallsTheChosenOne)
{
    publish("/fw/mp.bin", "main image");
    publish("/fw/mic.bin", "microphone image");
    setFirmware(item("Headset-Mic", "/fw/mic.bin") + "," + item("Headset-MP", "/fw/mp.bin"));
    serve({{"Control", 8}, {"runStep", 1}});
    ASSERT_EQ(replies->size(), 1);
    EXPECT_EQ(lastReply()["Control"].toInt(), 8);
    EXPECT_EQ(lastReply()["runStep"].toInt(), 1);
    EXPECT_EQ(lastReply()["Status"].toInt(), 0);
    EXPECT_EQ(worker->binFileName_headsetMP, "mp.bin");
    EXPECT_EQ(worker->binFileName_headsetMic, "mic.bin");
    EXPECT_EQ(testsupport::readAll(worker->appDataPath + "/Headphone/mic.bin"), QByteArray("microphone image"));
    EXPECT_EQ(worker->currentRequest()["Control"].toInt(), -1);

    // The stand-in tool reports the image it was given.
    writeScript("program/setupFile/headphone/FW_Update/Ravik_FW_mptool.exe",
                "echo \"$1\" > \"" + tmp.filePath("flashed").toUtf8() + "\"; printf 'OTA SUCCESS\\n'\n");
    const struct { int fwSwitch; const char *image; const char *variant; } cases[] = {
        {1, "/Headphone/mp.bin", "Headset-MP"},
        {2, "/Headphone/mic.bin", "Headset-Mic"},
        {3, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        QFile::remove(tmp.filePath("flashed"));
        replies->clear();
        serve({{"Control", 8}, {"runStep", 2}, {"FwSwitch", c.fwSwitch}});
        EXPECT_EQ(worker->currentRequest()["Control"].toInt(), -1) << c.fwSwitch;
        if (!c.image) {
            EXPECT_EQ(replies->size(), 0);
            EXPECT_FALSE(QFile::exists(tmp.filePath("flashed")));
            continue;
        }
        EXPECT_EQ(testsupport::readAll(tmp.filePath("flashed")).trimmed(), (worker->appDataPath + c.image).toUtf8());
        ASSERT_GE(replies->size(), 1);
        EXPECT_EQ(lastReply()["Status"].toInt(), 5);
        QVariantMap installed;
        ASSERT_TRUE(readJsonObjectFile(worker->appDataPath + "/Headphone/fw_version.json", installed));
        EXPECT_EQ(installed["name"].toString(), c.variant);
    }
}

TEST_F(HeadsetFirmware, UnverifiedOrRefusedImagesCountAsFailedDownloads)
{
    publish("/fw/mp.bin", "main image", false);
    setFirmware(item("Headset-MP", "/fw/mp.bin") + "," + item("Headset-Mic", "/fw/it's.bin"));
    serve({{"Control", 8}, {"runStep", 1}});
    ASSERT_EQ(replies->size(), 1);
    EXPECT_FALSE(lastReply().contains("runStep"));
    EXPECT_FALSE(QFile::exists(worker->appDataPath + "/Headphone/mp.bin"));
    EXPECT_EQ(server.requestCount("/fw/it's.bin"), 0);

    // Nothing verified to install: the tool is not run, and the reply says
    // that we refused, not that the headset failed.
    writeScript("program/setupFile/headphone/FW_Update/Ravik_FW_mptool.exe",
                "touch \"" + tmp.filePath("ran").toUtf8() + "\"\n");
    for (int variant : {1, 2}) {
        replies->clear();
        serve({{"Control", 8}, {"runStep", 2}, {"FwSwitch", variant}});
        ASSERT_EQ(replies->size(), 1) << variant;
        EXPECT_EQ(lastReply()["Status"].toInt(), 7);
        EXPECT_EQ(lastReply()["Refused"].toString(), "Not installed: the firmware could not be downloaded and verified.");
    }
    EXPECT_FALSE(QFile::exists(tmp.filePath("ran")));
    // Later replies do not carry it.
    serve({{"Control", 8}, {"runStep", 1}});
    EXPECT_FALSE(lastReply().contains("Refused"));
}

// The control centre can end during a flash (Exit once its wait has run out,
// a crash, kill -9): the tool must not be cut off, nor get what the program
// holds (a descriptor without close-on-exec, the ignored file-size signal,
// blocked signals). The worker runs in a real process of its own here, which
// ends under the running script.
TEST_F(ToolRuns, AFlashOutlivesTheProgramThatStartedIt)
{
    const struct { int signalNumber; const char *how; } cases[] = {
        {SIGKILL, "killed"},
        {SIGTERM, "ended at once"},
    };
    int round = 0;
    for (const auto &c : cases) {
        const QString base = tmp.filePath("host" + QString::number(++round));
        const QString folder = base + "/pkg";
        QDir().mkpath(folder);
        const QByteArray b = QFile::encodeName(base);
        testsupport::writeAll(folder + "/FW.bat",
                              "i=1\nwhile [ $i -le 30 ]; do\n  echo \"block $i\"\n"
                              "  [ $i -eq 2 ] && : > '" + b + "/flashing'\n"
                              "  [ -e '" + b + "/host-gone' ] || sleep 0.1\n  i=$((i+1))\ndone\n"
                              "if [ -e /proc/self/fd/517 ]; then echo inherited > '" + b + "/fd517'; fi\n"
                              "grep -E '^Sig(Ign|Blk)' /proc/self/status > '" + b + "/signals'\n"
                              "echo 'return code: 0'\necho 'return code: 0'\necho 'Completed.'\n"
                              "echo 30 > '" + b + "/flashed'\n");
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", base + "/home");
        env.insert("XDG_DATA_HOME", base + "/data");
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::ForwardedChannels);
        host.start(testsupport::binDir() + "/tool_host", {folder});
        ASSERT_TRUE(host.waitForStarted(10000));
        ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(base + "/flashing"); }, testsupport::kChildStartMs))
            << c.how;
        ::kill(static_cast<pid_t>(host.processId()), c.signalNumber);
        ASSERT_TRUE(host.waitForFinished(10000));
        EXPECT_FALSE(host.exitStatus() == QProcess::NormalExit && host.exitCode() == 0)
            << c.how << ": the run ended before the program";
        testsupport::writeAll(base + "/host-gone", "");
        // A flash cut off never writes it; one slowed by busy cores does, later.
        EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::readAll(base + "/flashed") == "30\n"; },
                                           testsupport::kChildStartMs))
            << c.how << ": the flash was cut off";
        EXPECT_FALSE(QFile::exists(base + "/fd517")) << c.how;
        // The tool's output is kept beside the program's data.
        QByteArray output;
        QDirIterator logs(base + "/data", {"FW.bat-*.log"}, QDir::Files, QDirIterator::Subdirectories);
        while (logs.hasNext())
            output += testsupport::readAll(logs.next());
        EXPECT_TRUE(testsupport::waitUntil([&] {
            QDirIterator again(base + "/data", {"FW.bat-*.log"}, QDir::Files, QDirIterator::Subdirectories);
            return again.hasNext() && testsupport::readAll(again.next()).contains("Completed.");
        })) << c.how << ": " << output.constData();
        // Neither the ignored file-size signal nor the blocked stop signal reached it.
        for (const QByteArray &line : testsupport::readAll(base + "/signals").split('\n')) {
            if (line.isEmpty())
                continue;
            bool ok = false;
            const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            ASSERT_TRUE(ok) << line.constData();
            EXPECT_EQ(mask & ((1ULL << (SIGXFSZ - 1)) | (1ULL << (SIGTERM - 1))), 0ULL) << c.how << " " << line.constData();
        }
        EXPECT_EQ(testsupport::readAll(base + "/signals").count("Sig"), 2);
    }
}

// The tool is started by the worker of this process too: the same rules.
TEST_F(ToolRuns, AToolGetsOnlyItsStreamsAndDefaultSignals)
{
    const int plain = ::open("/dev/null", O_RDONLY);
    ASSERT_EQ(::dup2(plain, 517), 517);
    ::close(plain);
    const auto old = std::signal(SIGXFSZ, SIG_IGN);
    const QString folder = tmp.filePath("pkg");
    QDir().mkpath(folder);
    const QByteArray seen = QFile::encodeName(tmp.filePath("seen"));
    testsupport::writeAll(folder + "/Dongle.bat", "if [ -e /proc/self/fd/517 ]; then echo 'fd 517 inherited' >> '" + seen + "'; fi\n"
                                                  "grep '^SigIgn' /proc/self/status >> '" + seen + "'\n"
                                                  "echo 'return code: 0'\necho 'Completed.'\n");
    EXPECT_TRUE(worker->runCommandAndCaptureStdout_MouseDongle(folder.toStdString()));
    std::signal(SIGXFSZ, old);
    ::close(517);
    EXPECT_EQ(lastReply()["Status"].toInt(), 1);
    const QByteArray lines = testsupport::readAll(tmp.filePath("seen"));
    EXPECT_FALSE(lines.contains("fd 517 inherited"));
    const int at = lines.indexOf("SigIgn:");
    ASSERT_GE(at, 0) << lines.constData();
    bool ok = false;
    const qulonglong ignored = lines.mid(at + 7).trimmed().toULongLong(&ok, 16);
    ASSERT_TRUE(ok) << lines.constData();
    EXPECT_EQ(ignored & (1ULL << (SIGXFSZ - 1)), 0ULL) << lines.constData();
}

TEST_F(ToolRuns, AMouseRunGivesOneOutcome)
{
    const struct { const char *output; int status; } cases[] = {
        {"return code: 0\\nreturn code: 0\\nCompleted.\\nreturn code: 1\\nCompleted.\\n", 1},
        {"return code: 0\\nCompleted.\\nreturn code: 0\\nCompleted.\\n", -1},
    };
    const QString folder = tmp.filePath("pkg");
    QDir().mkpath(folder);
    for (const auto &c : cases) {
        testsupport::writeAll(folder + "/FW.bat", QByteArray("printf \"") + c.output + "\"\n");
        replies->clear();
        EXPECT_TRUE(worker->runCommandAndCaptureStdout_MouseFW(folder.toStdString()));
        ASSERT_EQ(replies->size(), 1) << c.output;
        EXPECT_EQ(lastReply()["Status"].toInt(), c.status) << c.output;
    }
}

// The window hides itself on "InstallApp" 1: an installer that cannot start
// (a Windows program, a data folder mounted noexec) is said while it shows.
TEST_F(AppUpdate, AnInstallerThatCannotStartIsReportedOnTheVisibleWindow)
{
    const struct { const char *what; std::string body; } cases[] = {
        {"a Windows program", std::string("MZ\x90\x00\x03\x00\x00\x00", 8) + std::string(4000, '\0')},
        {"a script without its interpreter line", "echo ran > '" + tmp.filePath("installer-ran").toStdString() + "'\n"},
    };
    int round = 0;
    for (const auto &c : cases) {
        const std::string version = "25.05.0" + std::to_string(++round);
        manifest.clear();
        publish("/dl/ZENTAVO_ORVANTA_" + version + ".exe", c.body);
        setVersionDocument(R"({"software": [{"name": "Orvanta", "version": ")" + version + R"(", "downloadLink": ")"
                           + server.url("/dl/ZENTAVO_ORVANTA_" + version + ".exe") + "\"}]}");
        replies->clear();
        serve({{"Control", 7}});
        for (const QVariantMap &r : allReplies())
            EXPECT_NE(r["InstallApp"].toInt(), 1) << c.what << ": the window was told to hide";
        const QVariantMap last = lastReply();
        EXPECT_EQ(last["RESULTS"].toInt(), -1) << c.what;
        EXPECT_TRUE(last["updateError"].toString().contains("could not be started"))
            << c.what << ": " << last["updateError"].toString().toStdString();
        EXPECT_FALSE(QFile::exists(tmp.filePath("installer-ran"))) << c.what;
    }
}

// The output file of a run that outlived its session (as the test above
// leaves one) is told at the next start, once: marked told when the window
// confirms it showed the notice.
TEST_F(ToolRuns, ARunThatOutlivedTheLastSessionIsToldAtTheNextStart)
{
    const QString left = worker->appDataPath + "/ToolRuns/FW.bat-Ab12Cd.log";
    ASSERT_TRUE(testsupport::writeAll(left, QByteArray(5000, '.') + "\nblock 30\nreturn code: 0\nCompleted.\n"));
    testsupport::LogCapture log;
    worker->reportToolRunsLeftBehind();
    EXPECT_TRUE(log.contains("outlived the last session"));
    EXPECT_TRUE(log.contains("Completed."));
    const QVariantList told = worker->toolRunNoticeList();
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told.first().toMap().value("file").toString(), QString("FW.bat-Ab12Cd.log"));
    EXPECT_TRUE(QFile::exists(left)) << "not yet shown";
    log.clear();
    worker->reportToolRunsLeftBehind();
    EXPECT_FALSE(log.contains("outlived the last session")) << "told once in a session";
    worker->toolRunNoticesShown({"FW.bat-Ab12Cd.log"});
    worker->markToolRunsShown();
    EXPECT_FALSE(QFile::exists(left));
    EXPECT_TRUE(QFile::exists(left + ".reported"));
}

// The marks of runs told at earlier starts do not pile up: the newest few
// stay, and none older than a month.
TEST_F(ToolRuns, ReportedRunsArePrunedToTheNewestFew)
{
    const QString runs = worker->appDataPath + "/ToolRuns/";
    ASSERT_TRUE(QDir().mkpath(runs));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 30; ++i) {
        const QString path = runs + QStringLiteral("FW.bat-%1.log.reported").arg(i, 6, 10, QLatin1Char('0'));
        ASSERT_TRUE(testsupport::writeAll(path, "Completed.\n"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // 0 is the newest; from 25 on they are older than a month.
        ASSERT_TRUE(f.setFileTime(now.addSecs(-60 * i - (i >= 25 ? 40 * 86400 : 0)), QFileDevice::FileModificationTime));
    }
    const QString other = runs + "notes.txt";
    ASSERT_TRUE(testsupport::writeAll(other, "mine"));
    worker->reportToolRunsLeftBehind();
    const QStringList left = QDir(runs).entryList({"*.reported"}, QDir::Files, QDir::Name);
    ASSERT_EQ(left.size(), 20) << left.join(' ').toStdString();
    EXPECT_EQ(left.first(), QString("FW.bat-000000.log.reported"));
    EXPECT_EQ(left.last(), QString("FW.bat-000019.log.reported"));
    EXPECT_TRUE(QFile::exists(other));
}

// A run that still goes on (its tool holds the file's lock through its
// streams) is not told as ended: it is told once it has ended.
TEST_F(ToolRuns, ARunStillGoingAtTheNextStartIsToldOnceItEnded)
{
    const QString left = worker->appDataPath + "/ToolRuns/FW.bat-Ef34Gh.log";
    ASSERT_TRUE(testsupport::writeAll(left, "block 3\n"));
    const int held = ::open(QFile::encodeName(left).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    testsupport::LogCapture log;
    worker->reportToolRunsLeftBehind();
    EXPECT_TRUE(log.contains("still running"));
    EXPECT_FALSE(log.contains("outlived the last session"));
    EXPECT_TRUE(QFile::exists(left));
    ::close(held);
    log.clear();
    worker->reportToolRunsLeftBehind();
    EXPECT_TRUE(log.contains("outlived the last session"));
    worker->toolRunNoticesShown({"FW.bat-Ef34Gh.log"});
    worker->markToolRunsShown();
    EXPECT_TRUE(QFile::exists(left + ".reported"));
}

// A flash of the mouse or its receiver goes on from a session whose program
// was killed, with a tool that kept, redirected or closed its streams, or
// went on under a wrapper or in a session of its own. While it runs no second
// flash starts, from another session or from this one, nor an unpack of the
// package it reads; the window is told that a flash still runs, and the run
// is not told as ended.
TEST_F(ToolRuns, NoSecondFlashWhileOneRunsWhateverItsToolDoes)
{
    const struct { const char *how; const char *start; } cases[] = {
        {"keeps its streams", "/bin/sh ./flash.sh"},
        {"redirects its output", "exec >/dev/null 2>&1\n/bin/sh ./flash.sh"},
        {"closes its streams", "exec 0<&- 1>&- 2>&-\n/bin/sh ./flash.sh"},
        {"wraps itself in timeout", "timeout 600 /bin/sh ./flash.sh"},
        {"goes on in a session of its own", "setsid /bin/sh ./flash.sh &\nexit 0"},
    };
    const QString runs = worker->appDataPath + "/ToolRuns";
    int round = 0;
    for (const auto &c : cases) {
        QDir(runs).removeRecursively();
        const QString base = tmp.filePath("flash" + QString::number(++round));
        const QString folder = base + "/pkg";
        QDir().mkpath(folder);
        const QByteArray b = QFile::encodeName(base);
        // It also ends once the test's folder is gone: a case that failed
        // leaves no flash running into the next test or past this one.
        testsupport::writeAll(folder + "/flash.sh", "echo start >> '" + b + "/flashes'\n"
                                                    "while [ ! -e '" + b + "/release' ] && [ -d '" + b + "' ]; do echo block 2>/dev/null; sleep 0.05; done\n"
                                                    "echo end >> '" + b + "/flashes'\n");
        const QString release = base + "/release";
        const auto releaseOnAnyWayOut = qScopeGuard([&] { testsupport::writeAll(release, ""); });
        testsupport::writeAll(folder + "/FW.bat", QByteArray(c.start) + "\n");
        // Sessions of the same user with the same data folder as this one.
        const auto startSession = [&](QProcess &session) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("HOME", base + "/home");
            session.setProcessEnvironment(env);
            session.setProcessChannelMode(QProcess::ForwardedChannels);
            session.start(testsupport::binDir() + "/tool_host", {folder});
            return session.waitForStarted(10000);
        };
        QProcess first;
        ASSERT_TRUE(startSession(first)) << c.how;
        // A sanitized host on two busy cores may take long to start.
        ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::readAll(base + "/flashes") == "start\n"; },
                                           testsupport::kChildStartMs))
            << c.how;
        ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
        ASSERT_TRUE(first.waitForFinished(10000));

        QProcess second;
        ASSERT_TRUE(startSession(second)) << c.how;
        const bool secondEnded = second.waitForFinished(60000);
        EXPECT_TRUE(secondEnded) << c.how << ": the next session flashes beside the running flash";
        EXPECT_EQ(testsupport::readAll(base + "/flashes"), QByteArray("start\n")) << c.how;

        // This session: neither a flash nor the package's unpack.
        for (const QVariantMap &request : {QVariantMap{{"Control", 9}, {"FwSwitch", 2}}, QVariantMap{{"Control", 9}, {"FwSwitch", 0}},
                                           QVariantMap{{"Control", 10}, {"FwSwitch", 1}}}) {
            replies->clear();
            serve(request);
            ASSERT_EQ(replies->size(), 1) << c.how;
            EXPECT_TRUE(lastReply()["Refused"].toString().contains("still running"))
                << c.how << " " << request["Control"].toInt() << "/" << request["FwSwitch"].toInt() << ": "
                << lastReply()["Info"].toString().toStdString();
            if (request["FwSwitch"].toInt() != 0) {
                EXPECT_EQ(lastReply()["Status"].toInt(), -1) << c.how;
            }
        }
        // The run left behind is still going, not ended without its outcome.
        testsupport::LogCapture log;
        worker->reportToolRunsLeftBehind();
        EXPECT_TRUE(log.contains("still running")) << c.how;
        EXPECT_FALSE(log.contains("outlived the last session")) << c.how;

        testsupport::writeAll(release, "");
        EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::readAll(base + "/flashes").contains("end"); })) << c.how;
        if (!secondEnded) {
            second.kill();
            second.waitForFinished(10000);
        }
        EXPECT_EQ(testsupport::readAll(base + "/flashes"), QByteArray("start\nend\n")) << c.how;
        // Once it has ended, the device is free again.
        EXPECT_TRUE(testsupport::waitUntil([] { return !platform::FlashClaim::flashRunning(platform::flashDeviceName(platform::FlashDevice::Receiver)); }))
            << c.how;
    }
}

// A tool ended at its silence limit is ended with all it started, wherever
// that went: under a wrapper that makes a group of its own (timeout), in a
// session of its own, or left behind by a child that ended. The run is
// reported ended only once none of them runs.
TEST_F(ToolRuns, AToolEndedAtItsLimitEndsAllItStarted)
{
    const struct { const char *how; const char *start; } cases[] = {
        {"in its group", "/bin/sh ./work.sh"},
        {"under timeout", "timeout 600 /bin/sh ./work.sh"},
        {"in a session of its own", "setsid /bin/sh ./work.sh &\nwait"},
        {"left by a child that ended", "( /bin/sh ./work.sh & )\nsleep 600"},
    };
    int round = 0;
    for (const auto &c : cases) {
        const QString folder = tmp.filePath("limit" + QString::number(++round));
        QDir().mkpath(folder);
        const QByteArray pids = QFile::encodeName(folder + "/pids");
        // The work says it is under way once it wrote its number, then goes
        // on silently (until the test's folder is gone, should the limit
        // fail to end it).
        testsupport::writeAll(folder + "/work.sh", "echo $$ >> '" + pids + "'\necho 'under way'\n"
                                                   "while [ -d '" + QFile::encodeName(folder) + "' ]; do sleep 0.05; done\n");
        testsupport::writeAll(folder + "/Dongle.bat", QByteArray(c.start) + "\n");
        runUntilUnderWayWithinLimit("firmware.toolSilenceSec", 2, [&] {
            QFile::remove(folder + "/pids");
            EXPECT_TRUE(worker->runCommandAndCaptureStdout_MouseDongle(folder.toStdString()));
            return !testsupport::readAll(folder + "/pids").trimmed().isEmpty();
        });
        ASSERT_EQ(replies->size(), 1) << c.how;
        EXPECT_EQ(lastReply()["Status"].toInt(), -1) << c.how;
        const QByteArray pid = testsupport::readAll(folder + "/pids").trimmed();
        ASSERT_FALSE(pid.isEmpty()) << c.how;
        EXPECT_TRUE(processGone(pid)) << c.how << ": its work runs on after the run was told ended";
    }
}

// The data folder is full (here the file-size limit, which refuses writes to
// the output's copy as a full disk does): the tool writes all it has without
// being refused, is not taken for silent, its outcome counts, and the lost
// copy is logged once.
TEST_F(ToolRuns, AFullDataFolderNeitherFailsNorCutsOffTheFlash)
{
    // A tool held up by refused writes would go silent for good; one that
    // only waits for a busy processor must not be taken for that.
    platform::setSettingOverride("firmware.toolSilenceSec", "30");
    const QString folder = tmp.filePath("pkg");
    QDir().mkpath(folder);
    const QByteArray flashed = QFile::encodeName(tmp.filePath("flashed"));
    testsupport::writeAll(folder + "/Dongle.bat", "i=1\nwhile [ $i -le 30 ]; do\n"
                                                  "  head -c 8000 /dev/zero | tr '\\0' x; echo\n  echo \"block $i\"\n"
                                                  "  sleep 0.05\n  i=$((i+1))\ndone\n"
                                                  "echo $((i-1)) > '" + flashed + "'\n"
                                                  "echo 'return code: 0'\necho 'Completed.'\n");
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    testsupport::LogCapture log;
    const bool ran = worker->runCommandAndCaptureStdout_MouseDongle(folder.toStdString());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_TRUE(ran);
    EXPECT_EQ(testsupport::readAll(tmp.filePath("flashed")), QByteArray("30\n")) << "the flash was cut off";
    ASSERT_FALSE(replies->isEmpty());
    EXPECT_EQ(lastReply()["Status"].toInt(), 1) << lastReply()["Info"].toString().toStdString();
    EXPECT_EQ(log.lines().filter("could not all be stored").size(), 1) << log.lines().join('\n').toStdString();
}

// Where the output's copy cannot even be made (here a file stands where its
// folder would be), the flash still runs and its outcome still counts.
TEST_F(ToolRuns, AFlashRunsWhereItsOutputCannotBeKept)
{
    const QString runs = worker->appDataPath + "/ToolRuns";
    QDir(runs).removeRecursively();
    ASSERT_TRUE(testsupport::writeAll(runs, "not a folder"));
    const QString folder = tmp.filePath("pkg");
    QDir().mkpath(folder);
    testsupport::writeAll(folder + "/Dongle.bat", "echo 'block 1'\necho 'return code: 0'\necho 'Completed.'\n");
    testsupport::LogCapture log;
    EXPECT_TRUE(worker->runCommandAndCaptureStdout_MouseDongle(folder.toStdString()));
    QFile::remove(runs);
    ASSERT_FALSE(replies->isEmpty());
    EXPECT_EQ(lastReply()["Status"].toInt(), 1) << lastReply()["Info"].toString().toStdString();
    EXPECT_TRUE(log.contains("without a copy of its output")) << log.lines().join('\n').toStdString();
}

namespace {
// The receiver updater's set-up beside the worker: its settings, its
// package, the receiver already in its bootloader on a pseudo terminal,
// and a stand-in update tool that says it runs and flashes until let go.
struct ReceiverUpdater {
    QString folder;
    QString ports;
    QString hidScript;
    int master = -1;
    bool ready = false;

    ReceiverUpdater(const QString &base, const QString &flashes, const QString &release)
        : folder(base + "/updater"), ports(base + "/ports.txt"), hidScript(base + "/hid.script")
    {
        QDir().mkpath(folder + "/INI");
        QDir().mkpath(folder + "/FW");
        testsupport::writeAll(folder + "/INI/Default.ini", "[CIM]\nBootloaderId=VID_0B05&PID_1974&MI_00\n");
        testsupport::writeAll(folder + "/FW/RX_FW_1.2.zip", "zip");
        const QString tool = folder + "/FW/UartSecureDFU.exe";
        testsupport::writeAll(tool, "#!/bin/sh\necho updater >> '" + QFile::encodeName(flashes) + "'\nwhile [ ! -e '"
                                        + QFile::encodeName(release) + "' ] && [ -d '" + QFile::encodeName(base)
                                        + "' ]; do sleep 0.05; done\nexit 0\n");
        QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        testsupport::writeAll(hidScript, "");
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        testsupport::writeAll(ports, "USB\\VID_0B05&PID_1974&MI_00\\BTL0001 " + QByteArray(ptsname(master)) + "\n");
        ready = true;
    }
    ~ReceiverUpdater()
    {
        if (master >= 0)
            ::close(master);
    }
    // A session of the same user without a runtime folder (su, ssh, cron).
    void start(QProcess &p) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVANTA_DEVICES", "simulated");
        env.insert("ORVANTA_HID_SCRIPT", hidScript);
        env.insert("ORVANTA_PROGRAMDIR", folder);
        env.insert("ORVANTA_SERIALPORTS_FIXTURE", ports);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("XDG_RUNTIME_DIR");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(testsupport::binDir() + "/vr4172", {"/S"});
    }
    bool toolRuns() const
    {
        for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
            QFile cmdline("/proc/" + pid + "/cmdline");
            if (pid.toInt() > 0 && cmdline.open(QIODevice::ReadOnly)
                && cmdline.readAll().contains(QFile::encodeName(folder + "/FW/UartSecureDFU.exe")))
                return true;
        }
        return false;
    }
};
} // namespace

// The control centre's receiver run and the receiver updater flash the same
// receiver: whichever starts second is refused while the first flashes, and
// told that an update still runs. The updater ends with 4; the worker's
// reply says so, as the page shows it.
TEST_F(ToolRuns, TheReceiverUpdaterAndTheReceiverRunFlashOneAtATime)
{
    // The updater runs on simulated devices: the worker too, on the same set.
    platform::setSettingOverride("devices", "simulated");
    const QString base = tmp.filePath("receiver");
    const QString flashes = base + "/flashes";
    const QString release = base + "/release";
    QDir().mkpath(base + "/pkg");
    const ReceiverUpdater updater(base, flashes, release);
    ASSERT_TRUE(updater.ready);
    const auto releaseOnAnyWayOut = qScopeGuard([&] { testsupport::writeAll(release, ""); });
    testsupport::writeAll(base + "/pkg/Dongle.bat", "echo control >> '" + QFile::encodeName(flashes) + "'\n"
                                                    "while [ ! -e '" + QFile::encodeName(release) + "' ] && [ -d '"
                                                    + QFile::encodeName(base) + "' ]; do sleep 0.05; done\n"
                                                    "echo 'return code: 0'\necho 'Completed.'\n");

    // The control centre's flash first.
    bool ran = false;
    {
        std::thread run([&] { ran = worker->runCommandAndCaptureStdout_MouseDongle((base + "/pkg").toStdString()); });
        const auto joined = qScopeGuard([&] {
            testsupport::writeAll(release, "");
            run.join();
        });
        ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::readAll(flashes) == "control\n"; },
                                           testsupport::kChildStartMs));
        QProcess second;
        updater.start(second);
        const bool ended = second.waitForFinished(60000);
        const QString log = QString::fromUtf8(second.readAll());
        EXPECT_TRUE(ended) << "the updater flashes beside the control centre";
        EXPECT_EQ(second.exitCode(), 4) << log.toStdString();
        EXPECT_TRUE(log.contains("An update started earlier is still running")) << log.toStdString();
        EXPECT_EQ(testsupport::readAll(flashes), QByteArray("control\n")) << "two flashes of one receiver";
        testsupport::writeAll(release, "");
        if (!ended) {
            second.kill();
            second.waitForFinished(30000);
        }
    }
    EXPECT_TRUE(ran);
    ASSERT_FALSE(replies->isEmpty());
    EXPECT_EQ(lastReply()["Status"].toInt(), 1) << lastReply()["Info"].toString().toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !updater.toolRuns(); }));

    // The updater's flash first; the window's request is refused.
    QFile::remove(flashes);
    QFile::remove(release);
    QProcess first;
    updater.start(first);
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::readAll(flashes) == "updater\n"; },
                                       testsupport::kChildStartMs))
        << first.readAll().toStdString();
    replies->clear();
    serve({{"Control", 9}, {"FwSwitch", 2}});
    ASSERT_EQ(replies->size(), 1);
    EXPECT_EQ(lastReply()["FwSwitch"].toInt(), 2);
    EXPECT_EQ(lastReply()["Status"].toInt(), -1);
    EXPECT_TRUE(lastReply()["Refused"].toString().contains("A firmware update of this device is still running"))
        << lastReply()["Info"].toString().toStdString();
    // The runs of the package itself, straight, as well.
    replies->clear();
    EXPECT_FALSE(worker->runCommandAndCaptureStdout_MouseDongle((base + "/pkg").toStdString()));
    ASSERT_FALSE(replies->isEmpty());
    EXPECT_TRUE(lastReply()["Refused"].toString().contains("still running"));
    EXPECT_EQ(testsupport::readAll(flashes), QByteArray("updater\n")) << "two flashes of one receiver";
    first.kill();  // its flash goes on in a session of its own
    first.waitForFinished(30000);
    testsupport::writeAll(release, "");
    EXPECT_TRUE(testsupport::waitUntil([&] { return !updater.toolRuns(); }));
}

// The tool's host alone is killed in the middle of a flash by a plain
// flasher (it does not ignore SIGPIPE): the flash goes on to its last block,
// its outcome is still read and told, and the run is told ended only once
// all it started has ended.
TEST_F(ToolRuns, AFlashGoesOnToItsEndWhenItsHostAloneIsKilled)
{
    const QString base = tmp.filePath("hostkill");
    const QString folder = base + "/pkg";
    QDir().mkpath(folder);
    const QByteArray b = QFile::encodeName(base);
    testsupport::writeAll(folder + "/Dongle.bat",
                          "echo $PPID > '" + b + "/host'\n"
                          "i=1\nwhile [ $i -le 40 ]; do\n"
                          "  echo \"block $i\"\n  echo $i > '" + b + "/progress'\n"
                          "  if [ $i = 5 ]; then while [ ! -e '" + b + "/go' ] && [ -d '" + b + "' ]; do sleep 0.02; done; fi\n"
                          "  sleep 0.01\n  i=$((i+1))\ndone\n"
                          "( sleep 0.5; echo done > '" + b + "/last' ) &\n"
                          "echo 'return code: 0'\necho 'Completed.'\n");
    std::atomic<bool> finished{false};
    bool ran = false;
    std::thread run([&] {
        ran = worker->runCommandAndCaptureStdout_MouseDongle(folder.toStdString());
        finished = true;
    });
    const auto joined = qScopeGuard([&] {
        testsupport::writeAll(base + "/go", "");
        run.join();
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::readAll(base + "/progress") == "5\n"; },
                                       testsupport::kChildStartMs));
    const pid_t host = pid_t(testsupport::readAll(base + "/host").trimmed().toInt());
    ASSERT_GT(host, 1);
    ASSERT_EQ(::kill(host, SIGKILL), 0);
    testsupport::writeAll(base + "/go", "");
    EXPECT_TRUE(testsupport::waitUntil([&] { return finished.load(); }, 60000));
    EXPECT_TRUE(testsupport::readAll(base + "/last") == "done\n") << "the run was told ended before all of it had";
    EXPECT_EQ(testsupport::readAll(base + "/progress"), QByteArray("40\n")) << "the flash was cut off";
    EXPECT_TRUE(ran);
    ASSERT_FALSE(replies->isEmpty());
    EXPECT_EQ(lastReply()["Status"].toInt(), 1) << lastReply()["Info"].toString().toStdString();
    EXPECT_EQ(lastReply()["Info"].toString(), QString("All tasks completed."));
}

// The receiver run's tool goes on under a wrapper that resets its
// environment (as sudo does) and sends its output elsewhere; its host alone
// is then killed. Nothing of the run holds its mark or its output any more,
// yet the flash still runs: the run is not told ended, and the receiver
// updater started meanwhile is refused.
TEST_F(ToolRuns, AWrappedFlashWhoseHostIsKilledStillHoldsTheReceiver)
{
    platform::setSettingOverride("devices", "simulated");
    const QString base = tmp.filePath("wrapped");
    const QString flashes = base + "/flashes";
    const QString release = base + "/release";
    QDir().mkpath(base + "/pkg");
    const ReceiverUpdater updater(base, flashes, release);
    ASSERT_TRUE(updater.ready);
    const QByteArray b = QFile::encodeName(base);
    testsupport::writeAll(base + "/pkg/flash.sh", "exec >/dev/null 2>&1\necho control >> '" + b + "/flashes'\n"
                                                  "echo $PPID > '" + b + "/host'\n"
                                                  "while [ ! -e '" + b + "/release' ] && [ -d '" + b + "' ]; do sleep 0.02; done\n"
                                                  "sleep 0.3\necho done > '" + b + "/last'\n");
    testsupport::writeAll(base + "/pkg/Dongle.bat", "exec env -i PATH=\"$PATH\" /bin/sh ./flash.sh\n");
    std::atomic<bool> finished{false};
    std::thread run([&] {
        worker->runCommandAndCaptureStdout_MouseDongle((base + "/pkg").toStdString());
        finished = true;
    });
    const auto joined = qScopeGuard([&] {
        testsupport::writeAll(release, "");
        run.join();
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return !testsupport::readAll(base + "/host").trimmed().isEmpty(); },
                                       testsupport::kChildStartMs));
    const pid_t host = pid_t(testsupport::readAll(base + "/host").trimmed().toInt());
    ASSERT_GT(host, 1);
    ASSERT_EQ(::kill(host, SIGKILL), 0);

    QProcess second;
    updater.start(second);
    const bool ended = second.waitForFinished(60000);
    const QString log = QString::fromUtf8(second.readAll());
    EXPECT_TRUE(ended) << "the updater flashes beside the control centre";
    EXPECT_EQ(second.exitCode(), 4) << log.toStdString();
    EXPECT_TRUE(log.contains("An update started earlier is still running")) << log.toStdString();
    EXPECT_EQ(testsupport::readAll(flashes), QByteArray("control\n")) << "two flashes of one receiver";
    EXPECT_FALSE(finished.load()) << "the run was told ended while its flash ran";
    testsupport::writeAll(release, "");
    if (!ended) {
        second.kill();
        second.waitForFinished(30000);
    }
    EXPECT_TRUE(testsupport::waitUntil([&] { return finished.load(); }, 60000));
    EXPECT_EQ(testsupport::readAll(base + "/last"), QByteArray("done\n")) << "the run was told ended before all of it had";
    EXPECT_TRUE(testsupport::waitUntil([&] { return !updater.toolRuns(); }));
}
