// The main window end to end with the real worker serving one turn at a time:
// the device list and its game list, the server information and the
// application update, against a loopback download server. The listener and
// the keyboard hook are QML stand-ins; no mouse is attached.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>

#include "LoopbackHttpServer.h"
#include "QmlWindowSupport.h"
#include "TestSupport.h"
#include "input/GameInfo.h"
#include "platform/adlx/SimulatedAdlx.h"
#include "platform/hid/SimulatedMouse.h"
#include "platform/paths/AppPaths.h"
#include "platform/process/ProcessRunner.h"
#include "platform/settings/Settings.h"
#include "platform/sleep/Sleeper.h"
#include "worker/ORVANTA.h"

#include <QCryptographicHash>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const char kVersionDocument[] = "/Ravik/latest__version_v2.json";

class WindowE2E : public ::testing::Test {
protected:
    // The program folder's autostart tools, which make and remove the
    // returned entry file as the real ones make and remove the entry.
    static QString useAutostartTools(const QTemporaryDir &programs)
    {
        platform::setSettingOverride("programDir", programs.path());
        const QString entry = programs.filePath("autostart-entry");
        testsupport::writeAll(programs.filePath("create_task.bat"), "#!/bin/sh\n: > '" + entry.toUtf8() + "'\n");
        testsupport::writeAll(programs.filePath("remove_task.bat"), "#!/bin/sh\nrm -f '" + entry.toUtf8() + "'\n");
        return entry;
    }

    // The window started with the autostart tools in `programs`: the entry
    // they keep, and how many devices the carousel shows.
    void startWithAutostartTools(const QTemporaryDir &programs, QString &entry, int &carousel)
    {
        ASSERT_TRUE(programs.isValid());
        entry = useAutostartTools(programs);
        worker->runStartupSteps();
        serve();
        carousel = eval("mainPathViewModel.count").toInt();
        ASSERT_GT(carousel, 0);
    }

    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        ASSERT_TRUE(server.start());
        platform::clearSettingOverrides();
        platform::setSettingOverride("devices", "simulated");
        platform::setSettingOverride("server.baseUrl", QString::fromStdString(server.url("")));
        platform::setSettingOverride("update.manifest", tmp.filePath("manifest.sha256"));
        platform::setSleeper(&sleeper);
        platform::installAdlxBackend(std::make_shared<platform::SimulatedAdlx>());
        platform::hidio::setBackend(std::make_shared<platform::hidio::SimulatedHidBackend>());
        QDir(platform::appDataDir()).removeRecursively();
        QDir().mkpath(platform::appDataDir() + "/Mouse");
        // Until a test publishes one, the server has no version document.
        server.setRoute(kVersionDocument, {404, "not found"});

        // No foreground monitor runs: its queue stays empty.
        worker = std::make_unique<ORVANTA>();
        replies = std::make_unique<QSignalSpy>(worker.get(), &ORVANTA::dataChanged);
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImportPath(QStringLiteral(WINDOW_E2E_IMPORTS));
        engine->rootContext()->setContextProperty("orvanta_worker", worker.get());
        engine->rootContext()->setContextProperty("background_listen", testsupport::createThreadStandIn(engine.get()));
        engine->rootContext()->setContextProperty("keyboardHook", testsupport::createThreadStandIn(engine.get()));
        engine->load(QUrl(QStringLiteral("qrc:/main.qml")));
        ASSERT_EQ(engine->rootObjects().size(), 1);
        root = engine->rootObjects().first();
    }
    void TearDown() override
    {
        engine.reset();
        replies.reset();
        worker.reset();
        platform::hidio::setBackend(nullptr);
        platform::installAdlxBackend(nullptr);
        platform::setSleeper(nullptr);
        platform::clearSettingOverrides();
    }

    QVariant eval(const QString &js) { return testsupport::evaluateIn(root, js); }

    // One worker turn on the oldest request still to be served; its replies
    // reach the window at once (same thread).
    void serveOne()
    {
        worker->runTurn();
        QCoreApplication::processEvents();
    }
    // Turns until the window's requests are all served, in the order sent (a
    // reply's follow-up requests too).
    void serve()
    {
        serveOne();
        for (int i = 0; i < 64; ++i) {
            if (!worker->requestPending())
                return;
            serveOne();
        }
        ADD_FAILURE() << "the window kept sending requests";
    }
    int heldControl()
    {
        return worker->lastRequestReceived().value("Control").toInt();
    }
    QList<QVariantMap> repliesWithControl(int control) const
    {
        QList<QVariantMap> out;
        for (const QList<QVariant> &args : *replies)
            if (args.at(0).toMap().value("Control").toInt() == control)
                out.append(args.at(0).toMap());
        return out;
    }
    QString infoText(const char *name)
    {
        QObject *item = root->findChild<QObject *>(QString::fromLatin1(name));
        return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(QLatin1String(name));
    }

    // A newer installer on the server, listed in the digest manifest; it
    // records that it ran.
    void publishInstaller(const std::string &version)
    {
        const std::string path = "/dl/ZENTAVO_ORVANTA_" + version + ".exe";
        const std::string body = "#!/bin/sh\necho ran > '" + tmp.filePath("installer-ran").toStdString() + "'\n"
                                 + std::string(40000, '#') + "\n";
        server.setRoute(path, {200, body});
        const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(body), QCryptographicHash::Sha256).toHex();
        testsupport::writeAll(tmp.filePath("manifest.sha256"),
                              digest + "  ZENTAVO_ORVANTA_" + QByteArray::fromStdString(version) + ".exe\n");
        server.setRoute(kVersionDocument, {200, R"({"software": [{"name": "Orvanta", "version": ")" + version
                                                    + R"(", "downloadLink": ")" + server.url(path) + "\"}]}",
                                           true, -1, 0, "application/json"});
    }

    QTemporaryDir tmp;
    testsupport::LoopbackHttpServer server;
    platform::RecordingSleeper sleeper;
    std::unique_ptr<ORVANTA> worker;
    std::unique_ptr<QSignalSpy> replies;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QObject *root = nullptr;
};

GameInfo game(const char *id, const char *name, int profile)
{
    GameInfo g;
    g.AppID = QString::fromLatin1(id);
    g.GameName = QString::fromLatin1(name);
    g.InstallDir = QStringLiteral("/games/") + g.GameName;
    g.GameProfile = profile;
    g.Checked = profile > 0;
    g.OpacityVisible = true;
    return g;
}

} // namespace

TEST_F(WindowE2E, StoredGamesAndLinksReachTheProfilePanelsList)
{
    serve();  // the device list the window asks for at start
    QMap<QString, GameInfo> stored;
    stored.insert("730", game("730", "CS", 2));
    stored.insert("ext-1", game("ext-1", "MyTool", 0));
    ASSERT_TRUE(saveGameMapToJson(platform::appDataDir() + "/Mouse/UserGameMap.json", stored));

    replies->clear();
    eval("refresh()");
    ASSERT_EQ(heldControl(), 0);
    serve();
    const QList<QVariantMap> lists = repliesWithControl(0);
    ASSERT_EQ(lists.size(), 1);
    // The shape the QML tests' fake worker builds as well.
    EXPECT_EQ(lists.first().value("gameIDList").userType(), int(QMetaType::QStringList));

    ASSERT_EQ(eval("gameMatrix.length").toInt(), 2);
    EXPECT_EQ(eval("gameMatrix[0].AppID").toString(), "730");
    EXPECT_EQ(eval("gameMatrix[0].GameName").toString(), "CS");
    EXPECT_TRUE(eval("gameMatrix[0].Checked").toBool()) << "linked to profile 2";
    EXPECT_EQ(eval("gameMatrix[1].GameName").toString(), "MyTool");
    EXPECT_FALSE(eval("gameMatrix[1].Checked").toBool());
}

TEST_F(WindowE2E, UpdateProgressAfterAFailedRequestIsNoFailure)
{
    serve();
    eval("visible = true");
    publishInstaller("25.03.01");
    // A graphics-card request that fails ...
    eval("sendToWorker({ 'Control': 1, 'selectedMode': 16, 'on_off': 1 })");
    serve();
    ASSERT_EQ(repliesWithControl(1).size(), 1);
    ASSERT_EQ(repliesWithControl(1).first().value("RESULTS").toInt(), -1);
    // ... then the server information, which offers the update ...
    eval("sendToWorker({ \"Control\": 11 })");
    serve();
    ASSERT_TRUE(eval("updateAvailable").toBool());
    ASSERT_EQ(heldControl(), 5) << "the show-window watch is armed";
    // ... and the user's Update click (the button goes inactive, then asks).
    eval("(function(){ updateButton.enabled = false; infoPage.updateClicked() })()");
    ASSERT_EQ(heldControl(), 7);
    serve();

    const QList<QVariantMap> progress = repliesWithControl(7);
    ASSERT_GE(progress.size(), 3);
    for (const QVariantMap &r : progress)
        EXPECT_FALSE(r.contains("RESULTS")) << "progress " << r.value("progress").toInt();
    EXPECT_EQ(progress.last().value("InstallApp").toInt(), 1);
    EXPECT_TRUE(QFile::exists(tmp.filePath("installer-ran")));
    // The window followed the download and handed over to the installer.
    EXPECT_EQ(eval("updatePanel.progress").toInt(), 100);
    EXPECT_EQ(eval("appNewVersion").toString(), "25.03.01");
    EXPECT_FALSE(eval("visible").toBool()) << "hidden while the installer runs";
    EXPECT_FALSE(eval("updateButton.enabled").toBool()) << "no second download can be queued";
}

TEST_F(WindowE2E, OfflineTheInformationPageSaysTheCheckFailed)
{
    serveOne();  // the device list; the window then asks for the server information
    ASSERT_EQ(heldControl(), 11);
    replies->clear();
    serve();
    ASSERT_EQ(repliesWithControl(11).size(), 1);
    EXPECT_TRUE(eval("versionCheckFailed").toBool());
    EXPECT_FALSE(eval("updateAvailable").toBool());
    EXPECT_EQ(infoText("versionLine"), "Orvanta version 25.02.02");
    EXPECT_TRUE(infoText("statusLine").startsWith("Could not check for updates")) << infoText("statusLine").toStdString();
    // Offline the server gave no release notes address: the line points to
    // no link, and the link is not shown.
    EXPECT_EQ(eval("dynamicHomePageReleaseNote_Link").toString(), "");
    EXPECT_FALSE(infoText("statusLine").contains("See")) << infoText("statusLine").toStdString();
    eval("infoPage.visible = true");
    QObject *notes = root->findChild<QObject *>(QStringLiteral("releaseNotesLink"));
    ASSERT_NE(notes, nullptr);
    EXPECT_TRUE(root->findChild<QObject *>(QStringLiteral("statusLine"))->property("visible").toBool());
    EXPECT_FALSE(notes->property("visible").toBool());
    EXPECT_EQ(heldControl(), 5) << "the show-window watch is armed after the reply, as after a check";

    // Once the server answers, the page says so.
    server.setRoute(kVersionDocument, {200, R"({"software": [{"name": "O", "version": "25.02.02", "downloadLink": "https://x/a"}]})",
                                       true, -1, 0, "application/json"});
    eval("sendToWorker({ \"Control\": 11 })");
    serve();
    EXPECT_FALSE(eval("versionCheckFailed").toBool());
    EXPECT_TRUE(infoText("statusLine").startsWith("You’re up to date!")) << infoText("statusLine").toStdString();
}

TEST_F(WindowE2E, BeforeTheFirstCheckThereIsNoVerdict)
{
    // Shown, the window builds its pages once the intro is on screen, before
    // any reply.
    qobject_cast<QWindow *>(root)->show();
    EXPECT_TRUE(testsupport::waitUntil([&] {
        QCoreApplication::processEvents();
        return eval("viewsBuilt").toBool();
    }, 5000));
    EXPECT_TRUE(infoText("statusLine").startsWith("Checking for updates")) << infoText("statusLine").toStdString();
    serveOne();  // the device list; the window then asks for the server information
    ASSERT_EQ(heldControl(), 11);
    serve();
    EXPECT_TRUE(infoText("statusLine").startsWith("Could not check for updates")) << infoText("statusLine").toStdString();
}

TEST_F(WindowE2E, UpdateClickWhileTheServerIsGoneSaysSoAndTheButtonRecovers)
{
    serveOne();  // the device list
    publishInstaller("25.03.01");
    serve();  // the server information offers the update
    ASSERT_TRUE(eval("updateButton.active").toBool());
    server.setRoute(kVersionDocument, {404, "not found"});
    eval("(function(){ updateButton.enabled = false; infoPage.updateClicked() })()");
    ASSERT_EQ(heldControl(), 7);
    serve();
    ASSERT_EQ(repliesWithControl(7).size(), 1);
    EXPECT_TRUE(infoText("statusLine").startsWith("Update failed: the update server cannot be reached"))
        << infoText("statusLine").toStdString();
    EXPECT_TRUE(eval("versionCheckFailed").toBool());
    EXPECT_FALSE(eval("updatePanel.visible").toBool());
    EXPECT_TRUE(eval("updateButton.enabled").toBool());

    // The server is back: a good check offers the update, and the button works.
    publishInstaller("25.03.01");
    eval("sendToWorker({ \"Control\": 11 })");
    serve();
    EXPECT_TRUE(eval("updateButton.active").toBool());
    EXPECT_TRUE(infoText("statusLine").startsWith("Software update available")) << infoText("statusLine").toStdString();
}

TEST_F(WindowE2E, AFailedUpdateSaysWhyAndThePageNeverContradictsThePanel)
{
    serveOne();  // the device list
    publishInstaller("25.03.01");
    testsupport::writeAll(tmp.filePath("manifest.sha256"), "");  // nothing to verify it against
    serve();
    ASSERT_TRUE(eval("updateAvailable").toBool());
    // While the panel shows the download, the page behind says so too.
    QStringList statusDuringDownload;
    QObject::connect(worker.get(), &ORVANTA::dataChanged, root, [&](const QVariantMap &r) {
        if (r.value("Control").toInt() == 7 && r.value("downloadFile").toInt() == 1)
            statusDuringDownload.append(infoText("statusLine"));
    });
    eval("(function(){ updateButton.enabled = false; infoPage.updateClicked() })()");
    EXPECT_FALSE(infoText("statusLine").startsWith("You’re up to date")) << infoText("statusLine").toStdString();
    serve();
    ASSERT_FALSE(statusDuringDownload.isEmpty());
    for (const QString &line : statusDuringDownload)
        EXPECT_FALSE(line.startsWith("You’re up to date")) << line.toStdString();
    EXPECT_FALSE(QFile::exists(tmp.filePath("installer-ran")));
    EXPECT_FALSE(eval("updatePanel.visible").toBool());
    const QString status = infoText("statusLine");
    EXPECT_TRUE(status.startsWith("Update failed: ")) << status.toStdString();
    EXPECT_TRUE(status.contains("verif")) << status.toStdString();
    EXPECT_TRUE(eval("linkNotice.visible").toBool());
    EXPECT_TRUE(eval("updateButton.active").toBool()) << "offered again for a retry";
}

TEST_F(WindowE2E, ARetriedUpdateShowsItsOwnProgress)
{
    serve();
    publishInstaller("25.03.01");
    const QByteArray goodManifest = testsupport::readAll(tmp.filePath("manifest.sha256"));
    testsupport::writeAll(tmp.filePath("manifest.sha256"), QByteArray(64, '0') + "  ZENTAVO_ORVANTA_25.03.01.exe\n");
    serve();
    eval("(function(){ updateButton.enabled = false; infoPage.updateClicked() })()");
    serve();
    ASSERT_TRUE(infoText("statusLine").startsWith("Update failed")) << infoText("statusLine").toStdString();

    testsupport::writeAll(tmp.filePath("manifest.sha256"), goodManifest);
    QList<int> shown;
    QObject::connect(worker.get(), &ORVANTA::dataChanged, root, [&](const QVariantMap &r) {
        if (r.value("Control").toInt() == 7 && r.value("InstallApp").toInt() == 0)
            shown.append(eval("updatePanel.progress").toInt());
    });
    eval("(function(){ updateButton.enabled = false; infoPage.updateClicked() })()");
    serve();
    ASSERT_GE(shown.size(), 3);
    EXPECT_LT(shown[1], 100) << "the bar starts from this download, not the last one";
    EXPECT_EQ(shown.last(), 100);
    EXPECT_TRUE(QFile::exists(tmp.filePath("installer-ran")));
}

// The check box "Display window when app starts." shows what FSA.txt holds,
// whatever reply came before, and only the start-up reply shows the window.
// The first start makes no autostart entry, so the switch does not say the
// program starts at login; a failed attempt to make one leaves it off too.
TEST_F(WindowE2E, AutoLaunchSwitchIsOffUntilAnAutostartEntryExists)
{
    QTemporaryDir programs;
    ASSERT_TRUE(programs.isValid());
    platform::setSettingOverride("programDir", programs.path());
    worker->runStartupSteps();
    serve();  // the first enumeration
    EXPECT_FALSE(eval("autoLaunchSwitch.checked").toBool());
    EXPECT_EQ(testsupport::readAll(platform::appDataDir() + "/startApp.txt"), QByteArray("0"));
    if (heldControl() == 11)
        serve();

    // No script to make the entry: the switch goes back off, and says why.
    eval("autoLaunchSwitch.toggle(); autoLaunchSwitch.toggled()");
    ASSERT_EQ(heldControl(), 12);
    serve();
    EXPECT_FALSE(eval("autoLaunchSwitch.checked").toBool());
    EXPECT_TRUE(eval("linkNotice.visible").toBool());
    EXPECT_EQ(eval("linkNotice.text").toString().toStdString(),
              "Start with login could not be turned on: the autostart entry could not be made.");
    eval("linkNotice.visible = false");
    // A script that makes it: on, with no notice (the last one is not told again).
    testsupport::writeAll(programs.filePath("create_task.bat"), "#!/bin/sh\nexit 0\n");
    eval("autoLaunchSwitch.toggle(); autoLaunchSwitch.toggled()");
    ASSERT_EQ(heldControl(), 12);
    serve();
    EXPECT_TRUE(eval("autoLaunchSwitch.checked").toBool());
    EXPECT_FALSE(eval("linkNotice.visible").toBool());
    // No script to remove it: the switch stays on, and says why.
    eval("autoLaunchSwitch.toggle(); autoLaunchSwitch.toggled()");
    ASSERT_EQ(heldControl(), 13);
    serve();
    EXPECT_TRUE(eval("autoLaunchSwitch.checked").toBool());
    EXPECT_TRUE(eval("linkNotice.visible").toBool());
    EXPECT_EQ(eval("linkNotice.text").toString().toStdString(),
              "Start with login could not be turned off: the autostart entry could not be removed.");
}

// The main views' and main window's requests, each sent twice or beside
// another before the worker answers any (they wait in its queue): each is
// served once, in order, and the window ends on what holds: the autostart
// entry and its file for the switch, one carousel of the devices present.
TEST_F(WindowE2E, MainViewRequestsSentTwiceBeforeTheWorkerAnswersEndOnWhatHolds)
{
    QTemporaryDir programs;
    QString entry;
    int carousel = 0;
    ASSERT_NO_FATAL_FAILURE(startWithAutostartTools(programs, entry, carousel));

    struct Row {
        const char *name;
        std::vector<const char *> clicks;  // all sent before the worker serves any
        bool loginStart;                   // what the switch, the entry and the file end on
    };
    const char *toggle = "autoLaunchSwitch.toggle(); autoLaunchSwitch.toggled()";
    const std::vector<Row> rows = {
        {"start with login on, then off", {toggle, toggle}, false},
        {"on, off and on again", {toggle, toggle, toggle}, true},
        {"off beside a listing, then on", {toggle, "sendToWorker({ 'Control': 0 })", toggle}, true},
        {"the listing twice beside the server information",
         {"sendToWorker({ 'Control': 0 })", "sendToWorker({ 'Control': 11 })", "sendToWorker({ 'Control': 0 })"}, true},
        {"the server information twice beside a switch click",
         {"sendToWorker({ 'Control': 11 })", toggle, "sendToWorker({ 'Control': 11 })"}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        eval("linkNotice.visible = false");
        const int before = replies->size();
        const int firstId = eval("requestSerial").toInt() + 1;
        for (const char *click : row.clicks)
            eval(QString::fromLatin1(click));
        serve();
        // Each click's request answered once, all in the order sent (the
        // follow-ups their replies send too; a watch stays held, unanswered).
        std::vector<int> answered;
        for (int i = before; i < replies->size(); ++i)
            answered.push_back(replies->at(i).at(0).toMap().value("requestId").toInt());
        EXPECT_TRUE(std::is_sorted(answered.begin(), answered.end()) && std::adjacent_find(answered.begin(), answered.end()) == answered.end())
            << testing::PrintToString(answered);
        for (int id = firstId; id < firstId + int(row.clicks.size()); ++id)
            EXPECT_EQ(std::count(answered.begin(), answered.end(), id), 1) << "request " << id;
        EXPECT_EQ(eval("autoLaunchSwitch.checked").toBool(), row.loginStart);
        EXPECT_EQ(QFile::exists(entry), row.loginStart);
        EXPECT_EQ(testsupport::readAll(platform::appDataDir() + "/startApp.txt"), QByteArray(row.loginStart ? "1" : "0"));
        EXPECT_FALSE(eval("linkNotice.visible").toBool()) << eval("linkNotice.text").toString().toStdString();
        EXPECT_EQ(eval("mainPathViewModel.count").toInt(), carousel);
        EXPECT_FALSE(eval("maskMainGUI.visible").toBool());
    }
}

// The device requests fill the worker's queue (the user kept a control
// moving while the worker was busy), then the window asks for its own: a
// listing (Back, or the refresh) twice, the server information twice and the
// login switch clicked off and on. They wait beside the device requests and
// are each answered in turn; the window ends on the devices present and the
// entry's state. Past the room the window's own requests have, a switch
// click is refused: said, and the switch keeps what the entry holds.
TEST_F(WindowE2E, TheWindowsOwnRequestsAreNotCrowdedOutByDeviceRequestsAndARefusalIsNoAnswer)
{
    QTemporaryDir programs;
    QString entry;
    int carousel = 0;
    ASSERT_NO_FATAL_FAILURE(startWithAutostartTools(programs, entry, carousel));
    const char *toggle = "autoLaunchSwitch.toggle(); autoLaunchSwitch.toggled()";
    eval(toggle);
    serve();
    ASSERT_TRUE(eval("autoLaunchSwitch.checked").toBool());
    ASSERT_TRUE(QFile::exists(entry));
    auto floodDevices = [&] {
        // One served now, the queue full behind it.
        for (int i = 0; i <= ORVANTA::kRequestQueueBound; ++i)
            eval("sendToWorker({ 'Control': 1, 'selectedMode': 15, 'gpuIndex': 0 })");
        ASSERT_EQ(worker->requestsWaiting(), ORVANTA::kRequestQueueBound);
    };
    auto serveAll = [&] {
        for (int i = 0; i < 4 * ORVANTA::kRequestQueueBound && worker->requestPending(); ++i)
            serveOne();
        ASSERT_FALSE(worker->requestPending());
    };

    ASSERT_NO_FATAL_FAILURE(floodDevices());
    const int before = replies->size();
    for (const char *click : {"refresh()", "sendToWorker({ 'Control': 11 })", toggle, toggle, "refresh()",
                              "sendToWorker({ 'Control': 11 })"})
        eval(QString::fromLatin1(click));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(eval("noDeviceView.visible").toBool()) << "a refused listing lists no devices";
    EXPECT_FALSE(eval("linkNotice.visible").toBool()) << eval("linkNotice.text").toString().toStdString();
    ASSERT_NO_FATAL_FAILURE(serveAll());
    int listings = 0;
    for (int i = before; i < replies->size(); ++i) {
        const QVariantMap r = replies->at(i).at(0).toMap();
        listings += r.value("Control").toInt() == 0 && r.contains("gpuNum") ? 1 : 0;
    }
    EXPECT_EQ(listings, 2) << "each listing behind the queue was answered";
    EXPECT_EQ(eval("mainPathViewModel.count").toInt(), carousel);
    EXPECT_FALSE(eval("noDeviceView.visible").toBool());
    EXPECT_TRUE(eval("autoLaunchSwitch.checked").toBool()) << "the last click, on, holds";
    EXPECT_TRUE(QFile::exists(entry));
    EXPECT_EQ(testsupport::readAll(platform::appDataDir() + "/startApp.txt"), QByteArray("1"));
    EXPECT_FALSE(eval("maskMainGUI.visible").toBool());
    EXPECT_EQ(eval("dynamicLoader.source").toString(), QString()) << "the busy sign is taken down";

    // The window's own room full too: the next click is refused.
    ASSERT_NO_FATAL_FAILURE(floodDevices());
    for (int i = 0; i < ORVANTA::kWindowRequestRoom; ++i)
        eval("sendToWorker({ 'Control': 11 })");
    eval(toggle);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(eval("autoLaunchSwitch.checked").toBool()) << "a refusal is no answer about the entry";
    EXPECT_TRUE(eval("linkNotice.visible").toBool());
    EXPECT_TRUE(eval("linkNotice.text").toString().contains("too many changes"))
        << eval("linkNotice.text").toString().toStdString();
    eval("refresh()");
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(eval("noDeviceView.visible").toBool()) << "a refused listing lists no devices";
    EXPECT_EQ(eval("dynamicLoader.source").toString(), QString()) << "the user may ask again";
    eval("(function(){ updateButton.enabled = false; infoPage.updateClicked() })()");
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(infoText("statusLine").contains("too many changes")) << infoText("statusLine").toStdString();
    EXPECT_TRUE(eval("updateButton.enabled").toBool()) << "the update is offered again";
    ASSERT_NO_FATAL_FAILURE(serveAll());
    EXPECT_TRUE(eval("autoLaunchSwitch.checked").toBool());
    EXPECT_TRUE(QFile::exists(entry));
    eval("refresh()");
    serve();
    EXPECT_EQ(eval("mainPathViewModel.count").toInt(), carousel);
}

// A display-at-start choice that could not be stored is undone and said.
TEST_F(WindowE2E, DisplayAtStartThatCouldNotBeSavedIsUndone)
{
    worker->runStartupSteps();
    serve();
    ASSERT_FALSE(eval("displayAtStartCheck.checked").toBool());
    {
        testsupport::FileSizeLimit limit(0);
        eval("displayAtStartCheck.toggle(); displayAtStartCheck.toggled()");
    }
    EXPECT_FALSE(eval("displayAtStartCheck.checked").toBool());
    EXPECT_TRUE(eval("linkNotice.visible").toBool());
    EXPECT_TRUE(eval("linkNotice.text").toString().contains("could not be saved"));
    EXPECT_NE(testsupport::readAll(platform::appDataDir() + "/FSA.txt"), QByteArray("1"));
}

TEST_F(WindowE2E, DisplayAtStartShowsTheStoredFlagAndOnlyTheStartupReplyShowsTheWindow)
{
    const QString fsa = platform::appDataDir() + "/FSA.txt";
    testsupport::writeAll(fsa, "1");
    worker->runStartupSteps();
    serve();  // the first enumeration
    auto *window = qobject_cast<QQuickWindow *>(root);
    ASSERT_TRUE(window);
    EXPECT_TRUE(eval("displayAtStartCheck.checked").toBool());
    EXPECT_TRUE(window->isVisible()) << "the start-up reply shows the window";
    if (heldControl() == 11)
        serve();  // the server information the window asks for next

    // The user clears the box with the keyboard.
    auto toggleByKey = [&] {
        eval("displayAtStartCheck.forceActiveFocus()");
        QTest::keyClick(window, Qt::Key_Space);
        QCoreApplication::processEvents();
    };
    toggleByKey();
    ASSERT_FALSE(eval("displayAtStartCheck.checked").toBool());
    ASSERT_EQ(testsupport::readAll(fsa), QByteArray("0"));

    window->hide();
    eval("refresh()");
    serve();
    EXPECT_FALSE(eval("displayAtStartCheck.checked").toBool()) << "a refresh keeps what the file holds";
    EXPECT_FALSE(window->isVisible()) << "only the start-up reply shows the window";
    window->show();

    toggleByKey();
    ASSERT_TRUE(eval("displayAtStartCheck.checked").toBool());
    ASSERT_EQ(testsupport::readAll(fsa), QByteArray("1"));

    // A graphics-card page visit (its replies replace the reply map) and
    // its lighting toggles, then back to the carousel.
    const int gpuItem = eval("(function(){ for (var i = 0; i < mainPathViewModel.count; ++i)"
                             " if (mainPathViewModel.get(i).deviceType === 1) return i; return -1 })()").toInt();
    ASSERT_GE(gpuItem, 0);
    eval(QStringLiteral("chooseDevice(%1)").arg(gpuItem));
    serve();
    ASSERT_TRUE(eval("dynamicPageGPU.item !== null").toBool());
    eval("dynamicPageGPU.item.toggleSync()");
    serve();
    eval("dynamicPageGPU.item.toggleSync()");
    serve();
    eval("goBack()");
    serve();
    EXPECT_TRUE(eval("displayAtStartCheck.checked").toBool()) << "FSA.txt still holds 1";
    window->hide();
    eval("refresh()");
    serve();
    EXPECT_TRUE(eval("displayAtStartCheck.checked").toBool());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(testsupport::readAll(fsa), QByteArray("1"));
}

// A notification of the mouse's profile button that the listener sent just
// before Back stopped it arrives after the carousel asked for the device list.
TEST_F(WindowE2E, AMouseNotificationAfterBackLeavesTheCarouselItsDeviceList)
{
    QObject *listener = engine->rootContext()->contextProperty("background_listen").value<QObject *>();
    ASSERT_NE(listener, nullptr);
    platform::hidio::setBackend(platform::hidio::SimulatedHidBackend::makeDefault());
    serve();  // the device list
    ASSERT_GT(eval("mouseNum").toInt(), 0) << "the simulated mice are listed";
    int mouseItem = -1;
    for (int i = 0; i < eval("mainPathViewModel.count").toInt(); ++i)
        if (eval(QStringLiteral("mainPathViewModel.get(%1).deviceType").arg(i)).toInt() == 2)
            mouseItem = i;
    ASSERT_GE(mouseItem, 0);
    // The listener's notification, laid out as it builds it.
    QVariantMap notification{{"Control", 2}, {"ErrorOpenDevice", 0}, {"Delay", 1}, {"function", "Profile_Cycle"}};
    for (int i = 0; i < 9; ++i)
        notification.insert(QStringLiteral("Data%1").arg(i), i == 0 ? 0x47 : 0);

    // On the mouse page the notification has the mouse read again.
    eval(QStringLiteral("chooseDevice(%1)").arg(mouseItem));
    serve();
    QMetaObject::invokeMethod(listener, "emitReply", Q_ARG(QVariant, notification));
    EXPECT_EQ(heldControl(), 2);
    {
        EXPECT_EQ(worker->lastRequestReceived().value("runFunction").toInt(), 6);
    }
    serve();

    eval("goBack()");
    ASSERT_EQ(heldControl(), 0);
    QMetaObject::invokeMethod(listener, "emitReply", Q_ARG(QVariant, notification));
    EXPECT_EQ(heldControl(), 0) << "the device list request stays the one the worker serves";
    serve();
    EXPECT_GT(eval("mainPathViewModel.count").toInt(), 0);
    EXPECT_FALSE(eval("maskMainGUI.visible").toBool()) << "nothing is left waiting behind the busy mask";
    EXPECT_EQ(eval("dynamicLoader.source").toString().toStdString(), "");
    EXPECT_EQ(eval("dev_Type").toInt(), -1);
}

// Back while the worker still serves a mouse request (a profile choice, the
// reset of every profile): its reply comes after the carousel asked for the
// device list, and the follow-up the mouse page would want must not take the
// list's place.
TEST_F(WindowE2E, AMouseReplyAfterBackLeavesTheCarouselItsDeviceList)
{
    platform::hidio::setBackend(platform::hidio::SimulatedHidBackend::makeDefault());
    serve();  // the device list
    int mouseItem = -1;
    for (int i = 0; i < eval("mainPathViewModel.count").toInt(); ++i)
        if (eval(QStringLiteral("mainPathViewModel.get(%1).deviceType").arg(i)).toInt() == 2)
            mouseItem = i;
    ASSERT_GE(mouseItem, 0);

    for (int runFunction : {1, 999}) {
        SCOPED_TRACE(runFunction);
        eval(QStringLiteral("chooseDevice(%1)").arg(mouseItem));
        serve();
        replies->clear();
        eval(QStringLiteral("sendMouseRequest(%1)").arg(runFunction));
        serve();  // on the page its follow-up goes out at once
        ASSERT_FALSE(repliesWithControl(2).isEmpty());
        const QVariantMap late = repliesWithControl(2).first();

        eval("goBack()");
        ASSERT_EQ(heldControl(), 0);
        emit worker->dataChanged(late);  // the reply as it arrives after Back
        EXPECT_EQ(heldControl(), 0) << "the device list request stays the one the worker serves";
        serve();
        EXPECT_GT(eval("mainPathViewModel.count").toInt(), 0);
        EXPECT_FALSE(eval("maskMainGUI.visible").toBool());
        EXPECT_EQ(eval("dynamicLoader.source").toString().toStdString(), "");
        EXPECT_EQ(eval("dev_Type").toInt(), -1);
        serve();  // the server information the list asks for
    }
}

// The version check of the server can take seconds; a mouse chosen meanwhile
// asks for its read, and the check's reply (which arms the show-window
// watch) must not take that read's place.
TEST_F(WindowE2E, AServerReplyAfterAMouseIsChosenLeavesTheMouseItsRead)
{
    platform::hidio::setBackend(platform::hidio::SimulatedHidBackend::makeDefault());
    server.setRoute(kVersionDocument, {200, R"({"software": [{"name": "O", "version": "25.02.02", "downloadLink": "https://x/a"}]})",
                                       true, -1, 0, "application/json"});
    serveOne();  // the device list; the window then asks for the server information
    ASSERT_EQ(heldControl(), 11);
    replies->clear();
    serve();
    ASSERT_EQ(repliesWithControl(11).size(), 1);
    const QVariantMap late = repliesWithControl(11).first();
    ASSERT_EQ(heldControl(), 5) << "on the carousel the reply arms the watch";

    int mouseItem = -1;
    for (int i = 0; i < eval("mainPathViewModel.count").toInt(); ++i)
        if (eval(QStringLiteral("mainPathViewModel.get(%1).deviceType").arg(i)).toInt() == 2)
            mouseItem = i;
    ASSERT_GE(mouseItem, 0);
    eval(QStringLiteral("chooseDevice(%1)").arg(mouseItem));
    ASSERT_EQ(heldControl(), 2);
    emit worker->dataChanged(late);  // the check ends after the click
    EXPECT_EQ(heldControl(), 2) << "the mouse read stays the one the worker serves";
    replies->clear();
    serve();
    ASSERT_FALSE(repliesWithControl(2).isEmpty());
    EXPECT_EQ(repliesWithControl(2).last().value("runFunction").toInt(), 6) << "the whole mouse was read";
    EXPECT_GT(eval("updateMousePage").toInt(), 0) << "the page took the read";
    EXPECT_FALSE(eval("maskMainGUI.visible").toBool());
}

// The window's links reach the desktop's opener through the one spawner, as
// every other child does; one it cannot hand over is said, not lost.
TEST_F(WindowE2E, LinksGoToTheDesktopThroughTheOneSpawner)
{
    serve();
    platform::RecordingProcessRunner runner;
    platform::setProcessRunner(&runner);
    struct Restore {
        ~Restore() { platform::setProcessRunner(nullptr); }
    } restore;
    const struct {
        const char *link;
        bool handedOver;
    } rows[] = {
        {"https://a.example/faq?x=1", true},
        {"http://a.example/faq", false},
        {"file:///etc/passwd", false},
        {"https://", false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.link);
        runner.clear();
        eval("linkNotice.visible = false");
        eval(QStringLiteral("openLink(\"%1\")").arg(QLatin1String(r.link)));
        const auto calls = runner.calls();
        if (r.handedOver) {
            ASSERT_EQ(calls.size(), 1);
            EXPECT_TRUE(calls.first().detached);
            EXPECT_EQ(calls.first().request.program, QStringLiteral("xdg-open"));
            EXPECT_EQ(calls.first().request.arguments, QStringList{QString::fromLatin1(r.link)});
            EXPECT_FALSE(eval("linkNotice.visible").toBool());
        } else {
            EXPECT_TRUE(calls.isEmpty());
            EXPECT_TRUE(eval("linkNotice.visible").toBool());
        }
    }
    // No opener could be started: the user is told.
    runner.clear();
    runner.detachedResult = false;
    eval("linkNotice.visible = false");
    eval("openLink(\"https://a.example/notes\")");
    EXPECT_EQ(runner.calls().size(), 1);
    EXPECT_TRUE(eval("linkNotice.visible").toBool());
    EXPECT_EQ(eval("linkNotice.text").toString(), QStringLiteral("The link could not be opened."));
}

// A firmware run that outlived the session that started it is told in the
// window, once: one that ended before this start with the first listing, one
// still going at the start as soon as it ends (its tool's last close of the
// output wakes the worker). The outcome comes from the tool's own output; the
// notice is plain text.
TEST_F(WindowE2E, AFirmwareRunThatOutlivedItsSessionIsToldInTheWindowOnce)
{
    const QString runs = platform::appDataDir() + "/ToolRuns";
    ASSERT_TRUE(QDir().mkpath(runs));
    ASSERT_TRUE(testsupport::writeAll(runs + "/Ravik_FW_mptool.exe-Ab12Cd.log",
                                      "OTA read device info success\n55%\n100%\nOTA SUCCESS\n"));
    const QString going = runs + "/FW.bat-Ef34Gh.log";
    ASSERT_TRUE(testsupport::writeAll(going, "block 3\n"));
    // The tool's streams hold the lock while it runs; it appends through them.
    const int held = ::open(QFile::encodeName(going).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    eval("visible = true");
    worker->reportToolRunsLeftBehind();
    serve();  // the first listing
    EXPECT_TRUE(eval("toolRunNotice.visible").toBool());
    EXPECT_EQ(eval("toolRunNotice.message").toString(),
              QString("The headset firmware update started in an earlier session has finished successfully."));
    eval("toolRunNotice.visible = false");
    if (heldControl() == 11)
        serve();

    // Still going: nothing is told, however often the list is shown.
    eval("refresh()");
    serve();
    EXPECT_FALSE(eval("toolRunNotice.visible").toBool());
    if (heldControl() == 11)
        serve();

    // It ends with a markup-like last line and no outcome: told without
    // waiting for a listing.
    const QByteArray last = "<b>power lost</b>\n";
    ASSERT_EQ(::write(held, last.constData(), size_t(last.size())), ssize_t(last.size()));
    ::close(held);
    ASSERT_TRUE(testsupport::waitUntil([&] { return worker->toolRunEndSeen.load(); }));
    serve();
    EXPECT_TRUE(eval("toolRunNotice.visible").toBool());
    EXPECT_EQ(eval("toolRunNotice.message").toString(),
              QString("The mouse firmware update started in an earlier session has ended without telling its "
                      "outcome. Its last output: <b>power lost</b>"));
    QObject *notice = root->findChild<QObject *>("toolRunNotice");
    ASSERT_TRUE(notice);
    QObject *text = notice->findChild<QObject *>("failedNoticeMessage");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->property("textFormat").toInt(), 0);  // Text.PlainText
    eval("toolRunNotice.visible = false");
    if (heldControl() == 11)
        serve();

    // Once: neither a later listing nor a later start tells them again.
    eval("refresh()");
    serve();
    EXPECT_FALSE(eval("toolRunNotice.visible").toBool());
    worker->reportToolRunsLeftBehind();
    eval("refresh()");
    serve();
    EXPECT_FALSE(eval("toolRunNotice.visible").toBool());
    EXPECT_TRUE(QFile::exists(going + ".reported"));
}

// A run is marked told only once its notice stood in the shown window: a
// window still hidden (started to the tray) or a start killed before it
// showed the notice leaves the run to be told at the next start. Several
// runs come one at a time, each confirmed when it is up; the window can
// mark no run the worker did not tell.
TEST_F(WindowE2E, AFirmwareRunIsMarkedToldOnlyOnceTheWindowShowedItsNotice)
{
    const QString runs = platform::appDataDir() + "/ToolRuns";
    ASSERT_TRUE(QDir().mkpath(runs));
    const QString headset = runs + "/Ravik_FW_mptool.exe-Ab12Cd.log";
    const QString mouse = runs + "/FW.bat-Ij56Kl.log";
    ASSERT_TRUE(testsupport::writeAll(headset, "OTA read device info success\n100%\nOTA SUCCESS\n"));
    ASSERT_TRUE(testsupport::writeAll(mouse, "return code: 0\nreturn code: 0\nCompleted.\n"));
    const QString going = runs + "/Dongle.bat-Mn78Op.log";
    ASSERT_TRUE(testsupport::writeAll(going, "block 1\n"));
    const int held = ::open(QFile::encodeName(going).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // Hidden, as at a start to the tray: the notice waits in the window.
    ASSERT_FALSE(eval("visible").toBool());
    worker->reportToolRunsLeftBehind();
    serve();
    ASSERT_TRUE(eval("toolRunNotice.visible").toBool());
    while (heldControl() == 11)
        serve();
    EXPECT_TRUE(QFile::exists(headset));
    EXPECT_TRUE(QFile::exists(mouse));
    EXPECT_FALSE(QFile::exists(headset + ".reported"));
    // The window names a run the worker did not tell: nothing is marked.
    worker->toolRunNoticesShown({QFileInfo(going).fileName(), "../orvanta.txt"});
    serve();
    EXPECT_TRUE(QFile::exists(going));
    EXPECT_FALSE(QFile::exists(going + ".reported"));

    // Minimised, it is not seen either.
    eval("showMinimized()");
    serve();
    EXPECT_TRUE(QFile::exists(headset));
    EXPECT_FALSE(QFile::exists(headset + ".reported"));
    // Shown: the notice up is confirmed, the other still waits its turn.
    eval("showNormal()");
    serve();
    EXPECT_TRUE(QFile::exists(headset + ".reported"));
    EXPECT_FALSE(QFile::exists(headset));
    EXPECT_TRUE(QFile::exists(mouse));
    EXPECT_EQ(eval("toolRunNotice.message").toString(),
              QString("The headset firmware update started in an earlier session has finished successfully."));
    eval("toolRunNotice.visible = false");
    EXPECT_TRUE(eval("toolRunNotice.visible").toBool());
    EXPECT_TRUE(eval("toolRunNotice.message").toString().startsWith("The mouse firmware update"))
        << eval("toolRunNotice.message").toString().toStdString();
    serve();
    EXPECT_TRUE(QFile::exists(mouse + ".reported"));
    EXPECT_FALSE(QFile::exists(mouse));
    EXPECT_TRUE(QFile::exists(going));
    ::close(held);
}

// The window closed to the tray during the start, before the worker served
// its first listing: the close's show-window watch does not replace the
// listing. The devices are listed while hidden, the window stays in the tray
// (the display-at-start flag does not bring it back), the watch is armed by
// the listing's own chain, and a second start brings the window back with
// its devices. The worker runs on its own thread here, as in the program.
TEST_F(WindowE2E, AWindowClosedToTheTrayBeforeItsFirstListingComesBackWithItsDevices)
{
    const QString flag = platform::appDataDir() + "/orvanta.txt";
    ASSERT_TRUE(testsupport::writeAll(platform::appDataDir() + "/FSA.txt", "1"));  // display at start
    eval("visible = true");
    ASSERT_EQ(heldControl(), 0) << "the start's listing";
    // The close starts the worker's loop.
    eval("closeToTray()");
    ASSERT_FALSE(eval("visible").toBool());
    EXPECT_TRUE(testsupport::waitUntil([&] {
        QCoreApplication::processEvents();
        return eval("mainPathViewModel.count").toInt() > 0 && heldControl() == 5;
    }, 120000)) << "listed " << eval("mainPathViewModel.count").toInt() << ", request " << heldControl();
    EXPECT_FALSE(eval("visible").toBool()) << "the display-at-start flag brought a closed window back";
    EXPECT_TRUE(eval("infoPage.displayAtStartCheck.checked").toBool());

    // A second start asks for the window.
    ASSERT_TRUE(testsupport::writeAll(flag, "1"));
    EXPECT_TRUE(testsupport::waitUntil([&] {
        QCoreApplication::processEvents();
        return eval("visible").toBool();
    }, 120000));
    EXPECT_GT(eval("mainPathViewModel.count").toInt(), 0);
    EXPECT_TRUE(eval("carouselArea.visible").toBool());
    worker->stopThread();
    ASSERT_TRUE(worker->wait(120000));
}

// The download server lies about the installer: a length it does not send,
// a body that drips past the download's bound, one past the size limit, an
// error page in markup with control characters. Each update fails and says
// why on the page, as text; the installer never runs, nothing is left in
// place of it, and the update is offered again.
TEST_F(WindowE2E, AnInstallerDownloadTheServerLiesAboutFailsAndSaysWhy)
{
    platform::setSettingOverride("net.maxDownloadSec", "1");
    platform::setSettingOverride("net.maxDownloadMiB", "1");
    platform::setSettingOverride("net.lowSpeedTimeSec", "1");
    struct Case {
        const char *what;
        testsupport::LoopbackHttpServer::Response response;
        const char *said;
    };
    testsupport::LoopbackHttpServer::Response drip{200, std::string(20000, '#')};
    drip.trickleMs = 20;
    const Case cases[] = {
        {"a length it does not send", {200, std::string(40000, '#'), true, 1000}, "Update failed: the download did not complete"},
        {"a body that drips", drip, "took longer than 1 s"},
        {"a body past the size limit", {200, std::string(1024 * 1024 + 1, '#'), false}, "larger than the limit"},
        {"an error page in markup", {500, "<html><b>boom</b>\x01\x1b[31m</html>", true, -1, 0, "text/html"}, "Update failed: "},
    };
    serve();
    for (const Case &c : cases) {
        publishInstaller("25.03.01");
        server.setRoute("/dl/ZENTAVO_ORVANTA_25.03.01.exe", c.response);
        eval("sendToWorker({ \"Control\": 11 })");
        serve();
        ASSERT_TRUE(eval("updateButton.active").toBool()) << c.what;
        eval("(function(){ updateButton.enabled = false; infoPage.updateClicked() })()");
        ASSERT_EQ(heldControl(), 7) << c.what;
        serve();
        const QString status = infoText("statusLine");
        EXPECT_TRUE(status.contains(QLatin1String(c.said))) << c.what << ": " << status.toStdString();
        EXPECT_FALSE(status.contains("<b>")) << c.what;
        EXPECT_FALSE(eval("updatePanel.visible").toBool()) << c.what;
        EXPECT_TRUE(eval("updateButton.enabled").toBool()) << c.what;
        EXPECT_TRUE(eval("updateButton.active").toBool()) << c.what << ": offered again";
        EXPECT_FALSE(QFile::exists(tmp.filePath("installer-ran"))) << c.what;
        EXPECT_FALSE(QFile::exists(platform::appDataDir() + "/Updates/ZENTAVO_ORVANTA_25.03.01.exe")) << c.what;
        if (heldControl() == 11)
            serve();
    }
}
