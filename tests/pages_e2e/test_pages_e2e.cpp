// The graphics-card and headset pages end to end: the real main window and
// pages, the real worker serving one turn at a time, the simulated cards
// (their register journal) and the simulated processing object (its state).
// The listener and the keyboard hook are QML stand-ins: these pages only
// hand them request maps.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <iterator>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "platform/adlx/SimulatedAdlx.h"
#include "platform/hid/SimulatedMouse.h"
#include "platform/apo/SimulatedApo.h"
#include "platform/paths/AppPaths.h"
#include "platform/process/FlashClaim.h"
#include "platform/process/FlashDevices.h"
#include "QmlWindowSupport.h"
#include "platform/settings/Settings.h"
#include "platform/sleep/Sleeper.h"
#include "worker/ORVANTA.h"

namespace {

using Bytes = std::vector<uint8_t>;

class PagesE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::clearSettingOverrides();
        platform::setSettingOverride("devices", "simulated");
        // No download server: version checks fail at once, offline.
        platform::setSettingOverride("server.baseUrl", "https://127.0.0.1:9");
        sim = std::make_shared<platform::SimulatedAdlx>();
        platform::installAdlxBackend(sim);
        platform::setSleeper(&sleeper);
        apo::sim::clearFaults();
        apo::sim::clearJournal();
        apo::sim::useInMemoryState(apo::sim::defaultState());
        hid = std::make_shared<platform::hidio::SimulatedHidBackend>();
        hid->addMouse("/sim/pages-mouse", 0x5038, platform::hidio::BusUsb);
        platform::hidio::setBackend(hid);
        QDir(platform::appDataDir() + "/Headphone").removeRecursively();
        QDir(platform::appDataDir() + "/GPU").removeRecursively();
        startWindow();
    }
    // The program's start: a new worker and window over the same files.
    void startWindow()
    {
        engine.reset();
        worker.reset();
        worker = std::make_unique<ORVANTA>();
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImportPath(QStringLiteral(PAGES_E2E_IMPORTS));
        listener = standIn();
        hook = standIn();
        engine->rootContext()->setContextProperty("orvanta_worker", worker.get());
        engine->rootContext()->setContextProperty("background_listen", listener);
        engine->rootContext()->setContextProperty("keyboardHook", hook);
        engine->load(QUrl(QStringLiteral("qrc:/main.qml")));
        ASSERT_EQ(engine->rootObjects().size(), 1);
        root = engine->rootObjects().first();
        // The window asks for the devices when it is created.
        serve();
    }
    void TearDown() override
    {
        // A worker held inside a slow card is let go before it is stopped.
        for (size_t card = 0; sim && card < sim->cards().size(); ++card)
            sim->setSlowBus(int(card), false);
        engine.reset();
        worker.reset();
        platform::installAdlxBackend(nullptr);
        platform::hidio::setBackend(nullptr);
        platform::setSleeper(nullptr);
        apo::sim::clearInMemoryState();
        apo::sim::clearFaults();
        platform::clearSettingOverrides();
    }

    QObject *standIn() { return testsupport::createThreadStandIn(engine.get()); }

    void walkEveryPage(const std::function<void(const char *)> &check);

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

    int carouselItemOfType(int deviceType)
    {
        return eval(QStringLiteral("(function(){ for (var i = 0; i < mainPathViewModel.count; ++i)"
                                   " if (mainPathViewModel.get(i).deviceType === %1) return i; return -1 })()")
                        .arg(deviceType))
            .toInt();
    }

    Bytes lastWrite(int card, int offset) const
    {
        Bytes out;
        for (const auto &w : sim->writes())
            if (w.card == card && w.offset == offset)
                out = w.data;
        return out;
    }

    // The graphics-card page of the first card in the carousel.
    void openFirstCard()
    {
        const int item = carouselItemOfType(1);
        ASSERT_GE(item, 0);
        eval(QStringLiteral("chooseDevice(%1)").arg(item));
        serve();
        ASSERT_TRUE(eval("dynamicPageGPU.item !== null").toBool());
    }

    // The graphics-card page of the card with this index, entered from the carousel.
    void openGpuCard(int gpuIndex)
    {
        const int item = eval(QStringLiteral("(function(){ for (var i = 0; i < mainPathViewModel.count; ++i) {"
                                             " var it = mainPathViewModel.get(i);"
                                             " if (it.deviceType === 1 && devices_Info[it.recordIndex][\"GPUindex\"] == %1)"
                                             " return i } return -1 })()")
                                  .arg(gpuIndex))
                             .toInt();
        ASSERT_GE(item, 0);
        eval(QStringLiteral("chooseDevice(%1)").arg(item));
        serve();
        ASSERT_TRUE(eval("dynamicPageGPU.item !== null").toBool());
        ASSERT_EQ(eval("gpuIndex").toInt(), gpuIndex);
    }
    QVariant gpuPage(const char *js) { return eval(QStringLiteral("dynamicPageGPU.item.") + QLatin1String(js)); }

    // One worker turn on a thread of its own, as in the program: its reply
    // waits in the window's queue until the window next takes its events.
    void turnOnWorkerThread()
    {
        std::thread turn([this] { worker->runTurn(); });
        turn.join();
    }
    // The window takes the replies waiting for it.
    void takeReplies()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // The stored lighting record of a card (by the index it was sent with).
    QJsonObject cardRecord(int gpuIndex) const
    {
        const QJsonArray all =
            QJsonDocument::fromJson(testsupport::readAll(platform::appDataDir() + "/GPU/userControlData.json")).array();
        for (const auto &v : all)
            if (v.toObject().value("gpuIndex").toInt() == gpuIndex)
                return v.toObject();
        return {};
    }

    // Serves the headset requests the page sends, also those a reply sends in
    // turn (a switch that flips), until none is waiting.
    void serveHeadset()
    {
        serve();
    }
    void openHeadsetPage()
    {
        const int item = carouselItemOfType(3);
        ASSERT_GE(item, 0);
        eval(QStringLiteral("chooseDevice(%1)").arg(item));
        ASSERT_TRUE(eval("dynamicPageHeadphone.item !== null").toBool());
        serveHeadset();
    }
    static constexpr const char *kMpImage = "MP image";
    static constexpr const char *kMicImage = "MIC image";
    // The download server's two headset images and their manifest, and the
    // installed update tool made of `script`, where the window looks for them.
    static void serveHeadsetFirmware(const QTemporaryDir &tmp, testsupport::LoopbackHttpServer &server,
                                     const QByteArray &script)
    {
        ASSERT_TRUE(server.start());
        const std::string mp = kMpImage, mic = kMicImage;
        server.setRoute("/fw/mp.bin", {200, mp});
        server.setRoute("/fw/mic.bin", {200, mic});
        server.setRoute("/Ravik/latest__version_v2.json",
                        {200, R"({"firmware": [{"name": "Headset-MP", "version": "8", "downloadLink": ")" + server.url("/fw/mp.bin")
                                  + R"("}, {"name": "Headset-Mic", "version": "8", "downloadLink": ")" + server.url("/fw/mic.bin")
                                  + "\"}]}",
                         true, -1, 0, "application/json"});
        const auto sha = [](const std::string &d) {
            return QCryptographicHash::hash(QByteArray::fromStdString(d), QCryptographicHash::Sha256).toHex();
        };
        testsupport::writeAll(tmp.filePath("manifest"), sha(mp) + "  mp.bin\n" + sha(mic) + "  mic.bin\n");
        platform::setSettingOverride("server.baseUrl", QString::fromStdString(server.url("")));
        platform::setSettingOverride("update.manifest", tmp.filePath("manifest"));
        platform::setSettingOverride("programDir", tmp.filePath("program"));
        const QString toolFolder = tmp.filePath("program/setupFile/headphone/FW_Update");
        ASSERT_TRUE(QDir().mkpath(toolFolder));
        const QString tool = toolFolder + "/Ravik_FW_mptool.exe";
        ASSERT_TRUE(testsupport::writeAll(tool, script));
        QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // The headset page opened, its firmware window through step 1 (both
    // images fetched), and the tool's step started.
    void startHeadsetFirmwareUpdate(const QString &wizard)
    {
        const int item = carouselItemOfType(3);
        ASSERT_GE(item, 0);
        eval(QStringLiteral("chooseDevice(%1)").arg(item));
        serve();
        serve();
        worker->receiveDataFromQML({{"Control", 11}});  // the server's lists
        serve();
        eval(wizard + ".apply()");
        EXPECT_TRUE(eval(wizard + ".windowShown").toBool());
        EXPECT_TRUE(eval(wizard + ".step1Shown").toBool());
        serve();  // run step 1: both images
        EXPECT_EQ(testsupport::readAll(platform::appDataDir() + "/Headphone/mp.bin").toStdString(), kMpImage);
        EXPECT_EQ(testsupport::readAll(platform::appDataDir() + "/Headphone/mic.bin").toStdString(), kMicImage);
        EXPECT_TRUE(eval(wizard + ".step1Shown").toBool());
        eval(wizard + ".start()");
        EXPECT_TRUE(eval(wizard + ".waitShown").toBool());
        EXPECT_FALSE(eval(wizard + ".closeShown").toBool());
    }

    QVariant page(const QString &js) { return eval("dynamicPageHeadphone.item." + js); }
    QString settingsPath() const { return platform::appDataDir() + "/Headphone/userSettingsData_Headphone.json"; }
    QJsonArray settingsRecords() const { return QJsonDocument::fromJson(testsupport::readAll(settingsPath())).array(); }
    QJsonObject recordOf(int option) const
    {
        for (const auto &r : settingsRecords()) {
            const QJsonObject o = r.toObject();
            if (!o.contains("getlastAction") && o.value("selectZyphonOption").toInt() == option)
                return o;
        }
        return {};
    }
    QJsonObject lastAction() const
    {
        for (const auto &r : settingsRecords())
            if (r.toObject().contains("getlastAction"))
                return r.toObject();
        return {};
    }

    std::shared_ptr<platform::SimulatedAdlx> sim;
    std::shared_ptr<platform::hidio::SimulatedHidBackend> hid;
    platform::RecordingSleeper sleeper;
    std::unique_ptr<ORVANTA> worker;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QObject *listener = nullptr;
    QObject *hook = nullptr;
    QObject *root = nullptr;
};

int controlOf(const std::wstring &mode, const std::wstring &control)
{
    apo::sim::State s;
    if (!apo::sim::snapshot(s))
        return -9999;
    const auto *e = s.findEndpoint(apo::sim::kHeadsetEndpointId);
    if (!e)
        return -9999;
    for (const auto &m : e->modes)
        if (m.name == mode)
            for (const auto &c : m.controls)
                if (c.name == control)
                    return c.value;
    return -9999;
}

std::wstring currentMode()
{
    apo::sim::State s;
    apo::sim::snapshot(s);
    const auto *e = s.findEndpoint(apo::sim::kHeadsetEndpointId);
    return e ? e->currentMode : L"<none>";
}

const std::wstring kMusic = L"APO4-Music APO4-Headphone";
const std::wstring kCustom = L"APO4-Custom Audio APO4-Headphone";
const std::wstring kOff = L"APO4-Off APO4-Headphone";

} // namespace

TEST_F(PagesE2E, GraphicsCardPageWritesTheCardsRegisters)
{
    // Card 0 of the simulated set speaks protocol 1: mode at 0x01, colour at 0x0E, sync at 0x12.
    ASSERT_EQ(eval("gpuNum").toInt(), 2);
    const int item = carouselItemOfType(1);
    ASSERT_GE(item, 0);
    eval(QStringLiteral("chooseDevice(%1)").arg(item));
    EXPECT_EQ(worker->lastRequestReceived().value("selectedMode").toInt(), 15);
    serve();
    ASSERT_TRUE(eval("dynamicPageGPU.item !== null").toBool());
    EXPECT_EQ(eval("dynamicPageGPU.item.currentGpuMode").toInt(), 1) << "no last action: single colour";
    EXPECT_EQ(eval("dynamicPageGPU.item.titleText.text").toString().toStdString(),
              eval("devices_Info[0][\"GPU_Name\"]").toString().mid(4).toStdString());

    sim->clearWrites();
    eval("dynamicPageGPU.item.clickEffectTile(2)");
    EXPECT_TRUE(eval("dynamicPageGPU.item.busy").toBool());
    serve();
    EXPECT_FALSE(eval("dynamicPageGPU.item.busy").toBool());
    Bytes mode = lastWrite(0, 0x01);
    ASSERT_EQ(mode.size(), 3u);
    EXPECT_EQ(mode[0], 7) << "meteor";
    EXPECT_EQ(mode[1], 255);
    EXPECT_EQ(lastWrite(0, 0x0E), Bytes({255, 0, 0}));
    EXPECT_TRUE(lastWrite(2, 0x01).empty()) << "only the card shown";

    // Each value of a slider drag is served, in order: the last one is what
    // the card ends with.
    sim->clearWrites();
    eval("dynamicPageGPU.item.brightnessSlider.value = 200");
    eval("dynamicPageGPU.item.brightnessSlider.value = 128");
    serve();
    mode = lastWrite(0, 0x01);
    ASSERT_EQ(mode.size(), 3u);
    EXPECT_EQ(mode[1], 128);
    EXPECT_EQ(sim->writes().size(), 8u) << "each request served once, in the order sent";

    eval("dynamicPageGPU.item.toggleSync()");
    serve();
    EXPECT_EQ(lastWrite(0, 0x12), Bytes({1, 1, 1}));
    EXPECT_TRUE(eval("dynamicPageGPU.item.lightingOverlay.active").toBool());
    eval("dynamicPageGPU.item.toggleSync()");
    serve();
    EXPECT_EQ(lastWrite(0, 0x12), Bytes({0, 0, 0}));
    EXPECT_FALSE(eval("dynamicPageGPU.item.lightingOverlay.active").toBool());

    eval("dynamicPageGPU.item.toggleOnOff()");
    serve();
    EXPECT_EQ(lastWrite(0, 0x01).at(0), 0) << "off";
    eval("dynamicPageGPU.item.toggleOnOff()");
    serve();
    mode = lastWrite(0, 0x01);
    EXPECT_EQ(mode.at(0), 7) << "on writes the remembered effect";
    EXPECT_EQ(mode.at(1), 128);

    // A favourite goes into the worker's file and back out by position.
    eval("dynamicPageGPU.item.addFavorite()");
    serve();
    const QString favorites = platform::appDataDir() + "/GPU/userFavoriteData.json";
    QJsonArray stored = QJsonDocument::fromJson(testsupport::readAll(favorites)).array();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.at(0).toObject().value("name").toString(), QStringLiteral("1 Meteor"));
    // Back to the carousel and in again: the favourites come back from the worker's file.
    eval("goBack()");
    serve();
    eval(QStringLiteral("chooseDevice(%1)").arg(carouselItemOfType(1)));
    serve();
    ASSERT_EQ(eval("dynamicPageGPU.item.favoriteList().length").toInt(), 1);
    EXPECT_EQ(eval("dynamicPageGPU.item.favoriteList()[0][\"name\"]").toString(), QStringLiteral("1 Meteor"));
    eval("dynamicPageGPU.item.chooseFavorite(0)");
    serve();
    eval("dynamicPageGPU.item.deleteFavorite()");
    serve();
    stored = QJsonDocument::fromJson(testsupport::readAll(favorites)).array();
    EXPECT_EQ(stored.size(), 0);
    EXPECT_EQ(gpuPage("cardRequest({})[\"gpuIndex\"]").toInt(), eval("gpuIndex").toInt());

    // A failed write reaches the page as the failure notice.
    sim->failWriteOffset(0x01, ADLX_FAIL);
    eval("dynamicPageGPU.item.clickEffectTile(3)");
    serve();
    EXPECT_TRUE(eval("dynamicPageGPU.item.failedNotice.visible").toBool());
    EXPECT_FALSE(eval("dynamicPageGPU.item.busy").toBool());
    EXPECT_EQ(sim->openSessions(), 0);
}

// A lighting request the card did not take: the page goes back to what the
// card had, says so, and a restart shows that too, not the request.
TEST_F(PagesE2E, LightingTheCardDidNotTakeIsNeitherShownNorStored)
{
    const QString states = platform::appDataDir() + "/GPU/userControlData.json";
    auto storedMode = [&] {
        for (const auto &v : QJsonDocument::fromJson(testsupport::readAll(states)).array())
            if (v.toObject().value("gpuIndex").toInt() == 0)
                return v.toObject().value("selectedMode").toInt();
        return -1;
    };
    auto page = [&](const char *js) { return eval(QStringLiteral("dynamicPageGPU.item.") + QLatin1String(js)); };
    openGpuCard(0);
    // A favourite of another effect to choose below.
    page("clickEffectTile(4)");
    serve();
    page("addFavorite()");
    serve();
    ASSERT_EQ(page("favoriteList().length").toInt(), 1);
    page("clickEffectTile(2)");
    serve();
    ASSERT_FALSE(page("failedNotice.visible").toBool());
    ASSERT_EQ(storedMode(), 2);

    const struct {
        const char *what;
        const char *js;
    } rows[] = {
        {"another effect", "clickEffectTile(3)"},
        {"the lighting switched off", "toggleOnOff()"},
        {"a favourite", "chooseFavorite(0)"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        sim->failWriteOffset(0x01, ADLX_FAIL);
        page(row.js);
        serve();
        sim->failWriteOffset(0x01, ADLX_OK);
        EXPECT_TRUE(page("failedNotice.visible").toBool());
        page("failedNotice.visible = false");
        EXPECT_EQ(page("currentGpuMode").toInt(), 2);
        EXPECT_EQ(page("previewEffect").toInt(), 2);
        EXPECT_FALSE(page("cardOff").toBool());
        EXPECT_EQ(page("rememberedEffect(dynamicPageGPU.item.cardPos)[\"selectedMode\"]").toInt(), 2);
        EXPECT_EQ(storedMode(), 2);
        EXPECT_EQ(page("chosenFavorite").toInt(), -1) << "no favourite stays highlighted";
        EXPECT_FALSE(page("favoriteGrey").toBool());
        EXPECT_FALSE(page("lightingLocked").toBool());
    }
    eval("goBack()");
    serve();
    startWindow();
    openGpuCard(0);
    EXPECT_EQ(page("currentGpuMode").toInt(), 2) << "after a restart";
    EXPECT_FALSE(page("cardOff").toBool()) << "after a restart";
}

// A lighting change the card took but the file could not keep: the page
// shows what the card holds, says it is not kept for the next start, and the
// next start shows what the file kept, as it said.
TEST_F(PagesE2E, LightingTheFileCouldNotKeepIsShownAsTheCardHoldsIt)
{
    const QString states = platform::appDataDir() + "/GPU/userControlData.json";
    openGpuCard(0);
    gpuPage("clickEffectTile(2)");  // Meteor, kept
    serve();
    ASSERT_FALSE(gpuPage("failedNotice.visible").toBool());
    const QByteArray kept = testsupport::readAll(states);
    const Bytes meteor = sim->registerValue(0, 0x01);
    ASSERT_EQ(meteor.size(), 3u);

    const struct {
        const char *what;
        const char *js;
        int effect;
        bool off;
    } rows[] = {
        {"another effect", "clickEffectTile(4)", 4, false},
        {"the lighting switched off", "toggleOnOff()", 4, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        {
            testsupport::FileSizeLimit limit(0);
            gpuPage(row.js);
            serve();
        }
        EXPECT_TRUE(gpuPage("failedNotice.visible").toBool());
        EXPECT_TRUE(gpuPage("failedNotice.message").toString().contains("not kept for the next start"))
            << gpuPage("failedNotice.message").toString().toStdString();
        gpuPage("failedNotice.visible = false");
        const Bytes held = sim->registerValue(0, 0x01);
        ASSERT_EQ(held.size(), 3u);
        if (row.off)
            EXPECT_EQ(held[0], 0) << "the card is dark";
        else
            EXPECT_NE(held[0], meteor[0]) << "the card took the new effect";
        EXPECT_EQ(gpuPage("cardOff").toBool(), row.off) << "the page shows what the card holds";
        EXPECT_EQ(gpuPage("currentGpuMode").toInt(), row.effect);
        EXPECT_EQ(testsupport::readAll(states), kept) << "the file keeps the last kept lighting";
    }
    // Pressing the switch again asks for "on", not for the "off" the card has.
    sim->clearWrites();
    gpuPage("toggleOnOff()");
    EXPECT_EQ(worker->lastRequestReceived().value("on_off").toInt(), 1);
    serve();
    EXPECT_NE(sim->registerValue(0, 0x01).at(0), 0);

    eval("goBack()");
    serve();
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(openGpuCard(0));
    EXPECT_EQ(gpuPage("currentGpuMode").toInt(), 4) << "the last change that was kept";
    EXPECT_FALSE(gpuPage("cardOff").toBool());
}

// A lighting the file could not keep, then a restart: the page shows what
// the file kept, and the card must hold the same, not what it was told last.
TEST_F(PagesE2E, LightingNotKeptIsNotLeftOnTheCardAfterARestart)
{
    openGpuCard(0);
    gpuPage("clickEffectTile(2)");  // Meteor, kept
    serve();
    ASSERT_FALSE(gpuPage("failedNotice.visible").toBool());
    const Bytes meteor = sim->registerValue(0, 0x01);
    {
        testsupport::FileSizeLimit limit(0);
        gpuPage("clickEffectTile(4)");
        serve();
    }
    ASSERT_TRUE(gpuPage("failedNotice.visible").toBool());
    ASSERT_NE(sim->registerValue(0, 0x01), meteor);

    eval("goBack()");
    serve();
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(openGpuCard(0));
    EXPECT_EQ(gpuPage("currentGpuMode").toInt(), 2) << "the page shows what was kept";
    EXPECT_EQ(sim->registerValue(0, 0x01), meteor) << "and the card holds it";
}

// A card's stored lighting follows the card, not its place in the list: the
// cards listed the other way round at the next start (another slot, another
// driver) each still show their own state, and Sync never lights the card
// the user left off.
TEST_F(PagesE2E, CardStateFollowsTheCardWhenTheCardsAreListedInAnotherOrder)
{
    ASSERT_NO_FATAL_FAILURE(openGpuCard(2));  // "744C"
    gpuPage("toggleOnOff()");
    serve();
    ASSERT_TRUE(gpuPage("cardOff").toBool());
    gpuPage("chooseCard(0)");  // "73BF"
    gpuPage("clickEffectTile(3)");
    serve();
    eval("goBack()");
    serve();

    auto cards = platform::SimulatedAdlx::fixtureCards();
    std::swap(cards[0], cards[2]);
    sim = std::make_shared<platform::SimulatedAdlx>(cards);
    platform::installAdlxBackend(sim);
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(openGpuCard(0));  // "744C", now listed first
    EXPECT_TRUE(gpuPage("cardOff").toBool()) << "the card left off is shown off";
    sim->clearWrites();
    gpuPage("toggleSync()");
    serve();
    EXPECT_NE(lastWrite(0, 0x04), Bytes({1, 1, 1})) << "Sync lit the card left off";
    gpuPage("chooseCard(1)");  // "73BF", now listed third
    ASSERT_EQ(eval("gpuIndex").toInt(), 2);
    EXPECT_FALSE(gpuPage("cardOff").toBool());
    EXPECT_EQ(gpuPage("currentGpuMode").toInt(), 3);
}

// A card that is not listed at the next start lends its lighting to no other
// card: the card shown has none stored, so it shows the default.
TEST_F(PagesE2E, LightingOfACardNoLongerListedIsNotShownOnAnother)
{
    ASSERT_NO_FATAL_FAILURE(openGpuCard(2));  // "744C"
    gpuPage("clickEffectTile(4)");
    serve();
    eval("goBack()");
    serve();

    auto cards = platform::SimulatedAdlx::fixtureCards();
    cards.erase(cards.begin() + 2);
    sim = std::make_shared<platform::SimulatedAdlx>(cards);
    platform::installAdlxBackend(sim);
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(openGpuCard(0));  // "73BF", never changed
    EXPECT_EQ(gpuPage("currentGpuMode").toInt(), 1);
    EXPECT_FALSE(gpuPage("cardOff").toBool());
}

// A file written before the cards had keys is read by position once, and
// its records are named after the cards at those places from then on.
TEST_F(PagesE2E, PositionKeyedLightingFileIsReadAndNamedAfterItsCards)
{
    const QString states = platform::appDataDir() + "/GPU/userControlData.json";
    QDir().mkpath(platform::appDataDir() + "/GPU");
    ASSERT_TRUE(testsupport::writeAll(states,
        R"([{"selectedMode":3,"gpuIndex":0,"on_off":1,"brightness_value":255,"speed_value":80,"r_color":0,"g_color":0,"b_color":255},)"
        R"({"selectedMode":1,"gpuIndex":2,"on_off":0,"brightness_value":255,"speed_value":80,"r_color":255,"g_color":0,"b_color":0}])"));
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(openGpuCard(2));
    EXPECT_TRUE(gpuPage("cardOff").toBool());
    const QJsonArray named = QJsonDocument::fromJson(testsupport::readAll(states)).array();
    ASSERT_EQ(named.size(), 2);
    EXPECT_FALSE(named.at(0).toObject().value("gpuKey").toString().isEmpty());
    EXPECT_FALSE(named.at(1).toObject().value("gpuKey").toString().isEmpty());
    eval("goBack()");
    serve();

    auto cards = platform::SimulatedAdlx::fixtureCards();
    std::swap(cards[0], cards[2]);
    sim = std::make_shared<platform::SimulatedAdlx>(cards);
    platform::installAdlxBackend(sim);
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(openGpuCard(0));
    EXPECT_TRUE(gpuPage("cardOff").toBool()) << "the off card, now listed first";
    gpuPage("chooseCard(1)");
    ASSERT_EQ(eval("gpuIndex").toInt(), 2);
    EXPECT_FALSE(gpuPage("cardOff").toBool());
    EXPECT_EQ(gpuPage("currentGpuMode").toInt(), 3);
}

TEST_F(PagesE2E, HeadsetPageDrivesTheProcessingObject)
{
    ASSERT_EQ(eval("headphoneNum").toInt(), 1);
    const int item = carouselItemOfType(3);
    ASSERT_GE(item, 0);
    eval(QStringLiteral("chooseDevice(%1)").arg(item));
    ASSERT_TRUE(eval("dynamicPageHeadphone.item !== null").toBool());
    serveOne();  // opening request; without a settings file the page picks Music itself
    EXPECT_EQ(worker->lastRequestReceived().value("runFunction").toInt(), 5);
    serve();
    EXPECT_EQ(currentMode(), kMusic);
    EXPECT_EQ(eval("dynamicPageHeadphone.item.chosenTile").toInt(), 2);

    eval("dynamicPageHeadphone.item.clickTile(5)");
    EXPECT_TRUE(eval("dynamicPageHeadphone.item.busy").toBool());
    serve();
    EXPECT_FALSE(eval("dynamicPageHeadphone.item.busy").toBool());
    EXPECT_EQ(currentMode(), kCustom);
    EXPECT_TRUE(eval("dynamicPageHeadphone.item.editorShown").toBool());
    // The mode's switches come from the reply; a switch that flips sends its request.

    eval("dynamicPageHeadphone.item.bandReleased(3, -3.6)");
    serve();
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band3 Gain"), -40);

    if (!eval("dynamicPageHeadphone.item.dialogSwitch.checked").toBool()) {
        eval("dynamicPageHeadphone.item.dialogSwitch.checked = true");
        serve();
    }
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-DE Enable"), 1);
    eval("dynamicPageHeadphone.item.dialogSwitch.checked = false");
    serve();
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-DE Enable"), 0);
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band3 Gain"), -40) << "the bands shown ride along";

    eval("dynamicPageHeadphone.item.nameField.text = \"Night\"");
    eval("dynamicPageHeadphone.item.enableSave()");
    eval("dynamicPageHeadphone.item.save()");
    serve();
    const QJsonArray records = QJsonDocument::fromJson(
        testsupport::readAll(platform::appDataDir() + "/Headphone/userSettingsData_Headphone.json")).array();
    bool found = false;
    for (const auto &r : records) {
        const QJsonObject o = r.toObject();
        if (o.value("ModeName").toString() == QStringLiteral("Night")) {
            found = true;
            EXPECT_EQ(o.value("GEQ_Band3").toInt(), -40) << "Save carries the bands shown";
            EXPECT_EQ(o.value("dialogEnhance").toInt(), -1);
        }
    }
    EXPECT_TRUE(found) << "the custom mode was saved";
    EXPECT_EQ(eval("dynamicPageHeadphone.item.customNames[0]").toString().toStdString(), "Night");

    eval("dynamicPageHeadphone.item.setSwitch(false)");
    serve();
    EXPECT_EQ(currentMode(), kOff);
    eval("dynamicPageHeadphone.item.setSwitch(true)");
    serve();
    EXPECT_EQ(currentMode(), kCustom) << "back to the mode chosen before off";
    // Selecting the mode again brings back what was saved, on the object and on the page.
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band3 Gain"), -40);
    EXPECT_EQ(eval("dynamicPageHeadphone.item.bands[3]").toInt(), -4);
}

TEST_F(PagesE2E, HeadsetFirmwareStartWithNothingVerifiedSaysWhyNotThatTheHeadsetIsOff)
{
    // No download manifest is configured here, so nothing can be verified:
    // the worker refuses the install itself and the window must say that.
    const int item = carouselItemOfType(3);
    ASSERT_GE(item, 0);
    eval(QStringLiteral("chooseDevice(%1)").arg(item));
    serve();
    serve();
    const QString wizard = QStringLiteral("dynamicPageHeadphone.item.firmwareWindow");
    eval(wizard + ".apply()");
    serve();  // run step 1: downloads
    eval(wizard + ".start()");
    serve();  // run step 2: install
    EXPECT_TRUE(eval(wizard + ".failShown").toBool());
    EXPECT_TRUE(eval(wizard + ".closeShown").toBool());
    QObject *title = root->findChild<QObject *>("failTitle");
    QObject *reason = root->findChild<QObject *>("failReason");
    ASSERT_TRUE(title && reason);
    EXPECT_EQ(title->property("text").toString().toStdString(), "Firmware update refused");
    EXPECT_EQ(reason->property("text").toString().toStdString(),
              "Not installed: no download manifest is configured to verify the firmware.");
}

// The whole update as the user goes through it: the images come from the
// download server and are verified, the installed tool's markers move the
// real window from step to step, and the installed variant is written down.
TEST_F(PagesE2E, HeadsetFirmwareUpdateRunsFromApplyToDone)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    testsupport::LoopbackHttpServer server;
    const QString argFile = tmp.filePath("tool-argument");
    const QByteArray script = QByteArray("#!/bin/sh\nprintf '%s' \"$1\" > '" + argFile.toUtf8()
                                    + "'\necho 'OTA read device info success'\necho 'Please hold the power off button'\n"
                                      "printf '45%%'\nsleep 0.1\nprintf '\\r100%%\\n'\necho 'OTA SUCCESS'\n");
    ASSERT_NO_FATAL_FAILURE(serveHeadsetFirmware(tmp, server, script));
    const QString wizard = QStringLiteral("dynamicPageHeadphone.item.firmwareWindow");
    ASSERT_NO_FATAL_FAILURE(startHeadsetFirmwareUpdate(wizard));
    serve();  // run step 2: the tool
    EXPECT_EQ(testsupport::readAll(argFile), (platform::appDataDir() + "/Headphone/mp.bin").toUtf8());
    EXPECT_FALSE(eval(wizard + ".waitShown").toBool());
    EXPECT_FALSE(eval(wizard + ".failShown").toBool());
    EXPECT_TRUE(eval(wizard + ".step3Shown").toBool());
    EXPECT_EQ(eval(wizard + ".progress").toInt(), 100);
    EXPECT_TRUE(eval(wizard + ".doneShown").toBool());
    QJsonObject installed = QJsonDocument::fromJson(testsupport::readAll(platform::appDataDir() + "/Headphone/fw_version.json")).object();
    EXPECT_EQ(installed["name"].toString().toStdString(), "Headset-MP");
    EXPECT_EQ(installed["version"].toString().toStdString(), "v8");
    eval(wizard + ".done()");
    EXPECT_FALSE(eval(wizard + ".windowShown").toBool());
    EXPECT_EQ(eval(wizard + ".progress").toInt(), 0);
}

// The headset tool writes its percentages faster than the window takes them:
// only the latest matters, so they are merged on their way and nothing else
// is lost (the outcome still follows them).
TEST_F(PagesE2E, HeadsetToolPercentagesFasterThanTheWindowTakesThemPileNothingUp)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    testsupport::LoopbackHttpServer server;
    const QString argFile = tmp.filePath("tool-argument");
    // 200,000 percentages as fast as the tool can write them, then its outcome.
    const QByteArray script = QByteArray("#!/bin/sh\nprintf '%s' \"$1\" > '" + argFile.toUtf8()
                                    + "'\necho 'OTA read device info success'\necho 'Please hold the power off button'\n"
                                      "i=0; while [ $i -lt 200000 ]; do i=$((i+1)); echo \"$((i % 100))%\"; done\n"
                                      "echo '100%'\necho 'OTA SUCCESS'\n");
    ASSERT_NO_FATAL_FAILURE(serveHeadsetFirmware(tmp, server, script));
    const QString wizard = QStringLiteral("dynamicPageHeadphone.item.firmwareWindow");
    ASSERT_NO_FATAL_FAILURE(startHeadsetFirmwareUpdate(wizard));
    // Step 2 on the worker's own thread, as in the program; the window takes
    // the replies on this one.
    int progressReplies = 0;
    QList<int> statuses;
    QObject::connect(worker.get(), &ORVANTA::dataChanged, root, [&](const QVariantMap &r) {
        if (r.value("Control").toInt() != 8)
            return;
        statuses << r.value("Status").toInt();
        if (r.value("Status").toInt() == 4)
            ++progressReplies;
    });
    worker->start();
    ASSERT_TRUE(testsupport::waitUntil([&] {
        QCoreApplication::processEvents();
        return statuses.contains(5);
    }, 120000));
    worker->stopThread();
    ASSERT_TRUE(worker->wait(30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(statuses.last(), 5) << "the outcome comes after every percentage";
    EXPECT_GE(progressReplies, 1);
    // Merged while one is on its way: far fewer than the tool wrote.
    EXPECT_LT(progressReplies, 200000 / 4) << progressReplies;
    EXPECT_EQ(testsupport::readAll(argFile), (platform::appDataDir() + "/Headphone/mp.bin").toUtf8());
    EXPECT_FALSE(eval(wizard + ".waitShown").toBool());
    EXPECT_FALSE(eval(wizard + ".failShown").toBool());
    EXPECT_TRUE(eval(wizard + ".step3Shown").toBool());
    EXPECT_EQ(eval(wizard + ".progress").toInt(), 100);
    EXPECT_TRUE(eval(wizard + ".doneShown").toBool());
    QJsonObject installed = QJsonDocument::fromJson(testsupport::readAll(platform::appDataDir() + "/Headphone/fw_version.json")).object();
    EXPECT_EQ(installed["name"].toString().toStdString(), "Headset-MP");
}

// The firmware window's requests, each sent twice or beside another before
// the worker answers any (they wait in its queue): served once each and in
// order, and the window ends on what the worker did for the run it shows.
TEST_F(PagesE2E, HeadsetFirmwareWindowClicksBeforeTheWorkerAnswersEndOnWhatHolds)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    testsupport::LoopbackHttpServer server;
    // Each run adds the image it was given to "runs".
    const QString runs = tmp.filePath("runs");
    const QByteArray script = QByteArray("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + runs.toUtf8()
                                    + "'\necho 'OTA read device info success'\necho 'Please hold the power off button'\n"
                                      "printf '100%%\\n'\necho 'OTA SUCCESS'\n");
    ASSERT_NO_FATAL_FAILURE(serveHeadsetFirmware(tmp, server, script));

    openHeadsetPage();
    worker->receiveDataFromQML({{"Control", 11}});  // the server's lists
    serve();
    const QString headphone = platform::appDataDir() + "/Headphone/";

    struct Row {
        const char *name;
        std::vector<const char *> clicks;  // all sent before the worker serves any
        const char *installed;             // the image the runs were given, in order ("" none)
        bool done;                         // the window ends on "done"
        bool holdClaim;                    // another session flashes the headset during the first click
    };
    const std::vector<Row> rows = {
        {"Apply twice, then Start", {"w.apply()", "w.apply()", "w.start()"}, "mp.bin", true, false},
        {"Start twice", {"w.apply()", "w.start()", "w.start()"}, "mp.bin", true, false},
        {"the other variant chosen between Apply and Start", {"w.apply()", "p.chooseVariant(2)", "w.start()"}, "mic.bin", true, false},
        {"Apply refused while another flashes, closed, Apply again",
         {"w.apply()", "w.closeWindow()", "w.apply()"}, "", false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(runs);
        page("firmwareWindow.closeWindow()");
        page("chooseVariant(1)");
        std::unique_ptr<platform::FlashClaim> other;
        if (row.holdClaim) {
            other = std::make_unique<platform::FlashClaim>(platform::flashDeviceName(platform::FlashDevice::Headset));
            ASSERT_TRUE(other->claimed());
        }
        for (const char *click : row.clicks)
            eval(QStringLiteral("(function(p, w) { %1 })(dynamicPageHeadphone.item, dynamicPageHeadphone.item.firmwareWindow)")
                     .arg(QLatin1String(click)));
        // The other session ends its flash once the first request was served.
        serveOne();
        other.reset();
        serve();
        const QString wizard = QStringLiteral("firmwareWindow.");
        QStringList given;
        for (const QByteArray &line : testsupport::readAll(runs).split('\n'))
            if (!line.isEmpty())
                given << QFileInfo(QString::fromUtf8(line)).fileName();
        EXPECT_EQ(given.join(' ').toStdString(), row.installed) << "each install served once";
        EXPECT_TRUE(page(wizard + "windowShown").toBool());
        EXPECT_FALSE(page(wizard + "failShown").toBool()) << page(wizard + "refusal").toString().toStdString();
        EXPECT_FALSE(page(wizard + "timeoutShown").toBool());
        EXPECT_FALSE(page(wizard + "waitShown").toBool());
        EXPECT_EQ(page(wizard + "doneShown").toBool(), row.done);
        if (row.done) {
            EXPECT_EQ(page(wizard + "progress").toInt(), 100);
            const QJsonObject fw = QJsonDocument::fromJson(testsupport::readAll(headphone + "fw_version.json")).object();
            EXPECT_EQ(fw["name"].toString().toStdString(), std::string(row.installed) == "mic.bin" ? "Headset-Mic" : "Headset-MP");
            page(wizard + "done()");
        } else {
            EXPECT_TRUE(page(wizard + "step1Shown").toBool()) << "the run shown waits for its Start";
        }
    }
}

void setControl(const std::wstring &mode, const std::wstring &control, int value)
{
    apo::sim::update([&](apo::sim::State &s) {
        for (auto &m : s.findEndpoint(apo::sim::kHeadsetEndpointId)->modes)
            if (m.name == mode)
                for (auto &c : m.controls)
                    if (c.name == control)
                        c.value = value;
    });
}

// A restored custom mode shows its stored switches; a Save that touches
// neither keeps them as stored, and the object keeps them off.
TEST_F(PagesE2E, HeadsetRestoredCustomModeKeepsItsStoredSwitches)
{
    ASSERT_TRUE(testsupport::writeAll(settingsPath(), R"([{"getlastAction": 6, "beforeOFF": 6},
        {"selectZyphonOption": 6, "ModeName": "Quiet", "dialogEnhance": -1, "bassControl": -1,
         "GEQ_Band0": 0, "GEQ_Band1": 0, "GEQ_Band2": 20, "GEQ_Band3": 0, "GEQ_Band4": 0,
         "GEQ_Band5": 0, "GEQ_Band6": 0, "GEQ_Band7": 0, "GEQ_Band8": 0, "GEQ_Band9": 0}])"));
    setControl(kCustom, L"SFX:Ostrel-DE Enable", 0);
    setControl(kCustom, L"SFX:Ostrel-Rumblex Enable", 0);
    openHeadsetPage();
    ASSERT_EQ(page("select_zyphon_option").toInt(), 6);
    EXPECT_EQ(page("nameField.text").toString().toStdString(), "Quiet");
    EXPECT_FALSE(page("dialogSwitch.checked").toBool());
    EXPECT_FALSE(page("bassSwitch.checked").toBool());

    page("bandReleased(4, 3)");
    serveHeadset();
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band4 Gain"), 30);
    page("save()");
    serveHeadset();
    const QJsonObject saved = recordOf(6);
    EXPECT_EQ(saved.value("ModeName").toString().toStdString(), "Quiet");
    EXPECT_EQ(saved.value("dialogEnhance").toInt(), -1);
    EXPECT_EQ(saved.value("bassControl").toInt(), -1);
    EXPECT_EQ(saved.value("GEQ_Band2").toInt(), 20);
    EXPECT_EQ(saved.value("GEQ_Band4").toInt(), 30);
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-DE Enable"), 0);

    // Selecting the tile again plays what was stored.
    page("clickTile(5)");
    serveHeadset();
    page("clickTile(6)");
    serveHeadset();
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-DE Enable"), 0);
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-Rumblex Enable"), 0);
    EXPECT_FALSE(page("dialogSwitch.checked").toBool());
}

// Off and on again with custom mode 2 selected brings back its own name; a
// Save then renames nothing.
TEST_F(PagesE2E, HeadsetOffAndOnKeepsTheCustomModesName)
{
    openHeadsetPage();
    auto saveAs = [&](int option, const char *name) {
        page(QStringLiteral("clickTile(%1)").arg(option));
        serveHeadset();
        page(QStringLiteral("nameField.text = \"%1\"").arg(name));
        page("enableSave()");
        page("save()");
        serveHeadset();
    };
    saveAs(5, "Alpha");
    saveAs(6, "Beta");
    page("setSwitch(false)");
    serveHeadset();
    EXPECT_EQ(currentMode(), kOff);
    page("setSwitch(true)");
    serveHeadset();
    EXPECT_EQ(currentMode(), kCustom);
    EXPECT_EQ(page("select_zyphon_option").toInt(), 6);
    EXPECT_EQ(page("nameField.text").toString().toStdString(), "Beta");
    page("enableSave()");
    page("save()");
    serveHeadset();
    EXPECT_EQ(recordOf(5).value("ModeName").toString().toStdString(), "Alpha");
    EXPECT_EQ(recordOf(6).value("ModeName").toString().toStdString(), "Beta");
    EXPECT_EQ(page("customNames.join(\",\")").toString().toStdString(), "Alpha,Beta,Custom");
}

// A custom mode never saved: the page's flat bands are what plays, not the
// previous custom mode's gains left in the shared operating mode.
TEST_F(PagesE2E, HeadsetNeverSavedCustomModePlaysWhatThePageShows)
{
    openHeadsetPage();  // creates the settings file (Music)
    page("clickTile(6)");
    serveHeadset();
    page("bandReleased(3, 5)");
    serveHeadset();
    page("save()");
    serveHeadset();
    ASSERT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band3 Gain"), 50);
    page("clickTile(7)");
    serveHeadset();
    EXPECT_EQ(page("select_zyphon_option").toInt(), 7);
    EXPECT_EQ(page("bands[3]").toInt(), 0);
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band3 Gain"), 0);
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band" + std::to_wstring(n) + L" Gain"),
                  page(QStringLiteral("bands[%1]").arg(n)).toInt() * 10) << n;
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-DE Enable"), page("dialogSwitch.checked").toBool() ? 1 : 0);
}

// Another process holding the processing object's state lock (a stopped
// apo-sim, a stuck writer) makes a headset request fail after a short wait
// with the notice, not hold the worker, whose turn serves the mice and the
// graphics cards too, for as long as the lock is held.
TEST_F(PagesE2E, HeadsetRequestFailsSoonWhileAnotherProcessHoldsTheStateLock)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string state = QFile::encodeName(folder.filePath("apo-state.txt")).toStdString();
    std::string error;
    ASSERT_TRUE(apo::sim::saveStateFile(state, apo::sim::defaultState(), error)) << error;
    apo::sim::clearInMemoryState();
    platform::setSettingOverride("apo.stateFile", QString::fromStdString(state));
    startWindow();
    openHeadsetPage();
    ASSERT_EQ(page("chosenTile").toInt(), 2);

    // -o: the lock stays with flock itself, which the test ends.
    QProcess holder;
    holder.start(QStringLiteral("/usr/bin/flock"),
                 {QStringLiteral("-o"), QString::fromStdString(state + ".lock"), QStringLiteral("/bin/sleep"),
                  QStringLiteral("60")});
    ASSERT_TRUE(holder.waitForStarted());
    const QString lockFile = QString::fromStdString(state + ".lock");
    ASSERT_TRUE(testsupport::waitUntil([&] {
        QFile f(lockFile);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const bool busy = ::flock(f.handle(), LOCK_EX | LOCK_NB) != 0;
        return busy;
    }));

    page("clickTile(3)");
    serveHeadset();
    EXPECT_TRUE(page("failedNotice.visible").toBool());
    // The user is told why, not that the headset failed.
    EXPECT_TRUE(page("failedNotice.message").toString().contains("audio settings are busy"))
        << page("failedNotice.message").toString().toStdString();
    EXPECT_FALSE(page("busy").toBool());
    EXPECT_EQ(page("chosenTile").toInt(), 2);
    EXPECT_EQ(currentMode(), kMusic);
    eval("dynamicPageHeadphone.item.failedNotice.visible = false");

    // Let go: the same click goes through.
    holder.kill();
    holder.waitForFinished();
    page("clickTile(3)");
    serveHeadset();
    EXPECT_FALSE(page("failedNotice.visible").toBool());
    EXPECT_EQ(page("chosenTile").toInt(), 3);
    engine.reset();
    worker.reset();
    apo::sim::setStateFilePath("");
}

// With the headset unplugged, or the object refusing a mode, a request says
// it failed: the notice shows, the page keeps the tile and the switch it had,
// and the file keeps the last action.
TEST_F(PagesE2E, HeadsetFailedRequestsShowTheNoticeAndKeepTheTile)
{
    openHeadsetPage();
    ASSERT_EQ(page("chosenTile").toInt(), 2);
    ASSERT_FALSE(page("failedNotice.visible").toBool());

    apo::sim::update([](apo::sim::State &s) { s.usbInstanceIds.clear(); });
    page("clickTile(3)");
    serveHeadset();
    EXPECT_TRUE(page("failedNotice.visible").toBool());
    EXPECT_EQ(page("failedNotice.message").toString(), QString("Please Try Again"));
    EXPECT_FALSE(page("busy").toBool());
    EXPECT_EQ(page("chosenTile").toInt(), 2);
    EXPECT_EQ(page("select_zyphon_option").toInt(), 2);
    EXPECT_EQ(lastAction().value("getlastAction").toInt(), 2);
    EXPECT_EQ(currentMode(), kMusic);
    eval("dynamicPageHeadphone.item.failedNotice.visible = false");

    page("setSwitch(false)");
    serveHeadset();
    EXPECT_TRUE(page("failedNotice.visible").toBool());
    EXPECT_TRUE(page("switchOn").toBool());
    EXPECT_FALSE(page("tilesCovered").toBool());
    EXPECT_EQ(lastAction().value("getlastAction").toInt(), 2);
    eval("dynamicPageHeadphone.item.failedNotice.visible = false");

    // Plugged in again, the object refuses the mode switch once.
    apo::sim::update([](apo::sim::State &s) { s.usbInstanceIds.push_back(apo::sim::kHeadsetUsbInstanceId); });
    apo::sim::injectFault("SetCurrentOpMode", E_FAIL, 1);
    page("clickTile(4)");
    serveHeadset();
    EXPECT_TRUE(page("failedNotice.visible").toBool());
    EXPECT_EQ(page("chosenTile").toInt(), 2);
    eval("dynamicPageHeadphone.item.failedNotice.visible = false");

    // And then works: the notice stays away.
    page("clickTile(4)");
    serveHeadset();
    EXPECT_FALSE(page("failedNotice.visible").toBool());
    EXPECT_EQ(page("chosenTile").toInt(), 4);
    EXPECT_EQ(lastAction().value("getlastAction").toInt(), 4);

    // A band the object refuses: the slider goes back to what plays.
    page("clickTile(5)");
    serveHeadset();
    const int before = controlOf(kCustom, L"SFX:Ostrel-GEQ Band3 Gain");
    apo::sim::injectFault("SetValue", E_FAIL);
    page("bandReleased(3, 6)");
    serveHeadset();
    apo::sim::clearFaults();
    EXPECT_TRUE(page("failedNotice.visible").toBool());
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band3 Gain"), before);
    EXPECT_EQ(page("bands[3]").toInt() * 10, before);
}

// A mode the headset switched to but whose settings it then refused: the
// request failed, so the headset goes back to the mode the page keeps
// showing, and nothing of it is stored.
TEST_F(PagesE2E, HeadsetModeRefusedHalfwayIsPutBackOnTheHeadset)
{
    openHeadsetPage();
    ASSERT_EQ(page("chosenTile").toInt(), 2);
    ASSERT_EQ(currentMode(), kMusic);
    const QByteArray kept = testsupport::readAll(settingsPath());

    const struct {
        const char *what;
        const char *js;
    } rows[] = {
        {"a preset tile", "clickTile(4)"},
        {"a custom tile", "clickTile(6)"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // The mode switch goes through; every control write after it is refused.
        apo::sim::injectFault("SetValue", E_FAIL);
        page(row.js);
        serveHeadset();
        apo::sim::clearFaults();
        EXPECT_TRUE(page("failedNotice.visible").toBool());
        eval("dynamicPageHeadphone.item.failedNotice.visible = false");
        EXPECT_EQ(page("chosenTile").toInt(), 2) << "the page keeps Music";
        EXPECT_EQ(currentMode(), kMusic) << "and so does the headset";
        EXPECT_EQ(testsupport::readAll(settingsPath()), kept);
    }
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(openHeadsetPage());
    EXPECT_EQ(page("chosenTile").toInt(), 2) << "after a restart";
    EXPECT_EQ(currentMode(), kMusic) << "after a restart";

    // One write of the dialog and bass request taken, the next one refused.
    page("clickTile(5)");
    serveHeadset();
    ASSERT_FALSE(page("failedNotice.visible").toBool());
    const QByteArray customKept = testsupport::readAll(settingsPath());
    const bool dialogOn = page("dialogSwitch.checked").toBool();
    const int dialogHeld = controlOf(kCustom, L"SFX:Ostrel-DE Enable");
    apo::sim::injectFault("SetValue", E_FAIL, 1, 1);
    page(dialogOn ? "dialogSwitch.checked = false" : "dialogSwitch.checked = true");
    serveHeadset();
    apo::sim::clearFaults();
    EXPECT_TRUE(page("failedNotice.visible").toBool());
    EXPECT_EQ(page("dialogSwitch.checked").toBool(), dialogOn) << "the page keeps the switch";
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-DE Enable"), dialogHeld) << "and so does the headset";
    EXPECT_EQ(testsupport::readAll(settingsPath()), customKept);
}

// The settings file removed while the page is open (a cleanup, another
// session): switching the effects off is still stored, so the next start
// keeps them off instead of playing Music.
TEST_F(PagesE2E, HeadsetOffIsStoredWhenTheSettingsFileWasRemoved)
{
    openHeadsetPage();
    ASSERT_TRUE(page("switchOn").toBool());
    ASSERT_TRUE(QFile::remove(settingsPath()));
    page("setSwitch(false)");
    serveHeadset();
    EXPECT_FALSE(page("failedNotice.visible").toBool());
    ASSERT_EQ(currentMode(), kOff);
    EXPECT_EQ(lastAction().value("getlastAction").toInt(), 8);

    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(openHeadsetPage());
    EXPECT_FALSE(page("switchOn").toBool()) << "after a restart";
    EXPECT_EQ(currentMode(), kOff) << "after a restart";
}

// Headset changes the settings file could not keep: the headset plays them,
// the page shows them with the notice that the next start will not, and the
// file keeps what it had; a restart then shows (and plays) what was kept.
TEST_F(PagesE2E, HeadsetChangesTheFileCouldNotKeepAreShownWithTheNotice)
{
    openHeadsetPage();
    ASSERT_EQ(page("chosenTile").toInt(), 2);
    const QByteArray kept = testsupport::readAll(settingsPath());
    ASSERT_FALSE(kept.isEmpty());
    auto notKeptShown = [&] {
        const bool shown = page("failedNotice.visible").toBool()
            && page("failedNotice.message").toString().contains("not kept for the next start");
        eval("dynamicPageHeadphone.item.failedNotice.visible = false");
        return shown;
    };
    {
        testsupport::FileSizeLimit limit(0);
        page("clickTile(4)");  // Voice
        serveHeadset();
    }
    EXPECT_TRUE(notKeptShown());
    EXPECT_EQ(page("chosenTile").toInt(), 4);
    EXPECT_EQ(currentMode(), L"APO4-Voice APO4-Headphone");
    EXPECT_EQ(testsupport::readAll(settingsPath()), kept);

    {
        testsupport::FileSizeLimit limit(0);
        page("setSwitch(false)");
        serveHeadset();
    }
    EXPECT_TRUE(notKeptShown());
    EXPECT_FALSE(page("switchOn").toBool());
    EXPECT_EQ(currentMode(), kOff);
    EXPECT_EQ(testsupport::readAll(settingsPath()), kept);
    page("setSwitch(true)");
    serveHeadset();
    ASSERT_FALSE(page("failedNotice.visible").toBool());

    // The dialog switch of a custom mode (request 9).
    page("clickTile(5)");
    serveHeadset();
    ASSERT_FALSE(page("failedNotice.visible").toBool());
    const QByteArray customKept = testsupport::readAll(settingsPath());
    const bool dialogOn = page("dialogSwitch.checked").toBool();
    {
        testsupport::FileSizeLimit limit(0);
        page(dialogOn ? "dialogSwitch.checked = false" : "dialogSwitch.checked = true");
        serveHeadset();
    }
    EXPECT_TRUE(notKeptShown());
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-DE Enable"), dialogOn ? 0 : 1);
    EXPECT_EQ(page("dialogSwitch.checked").toBool(), !dialogOn);
    EXPECT_EQ(testsupport::readAll(settingsPath()), customKept);
}

// A Save that cannot be stored says so: the failure notice instead of
// "Changes saved", the tile keeps its name and Save stays offered.
TEST_F(PagesE2E, HeadsetSaveThatCannotBeStoredSaysSo)
{
    openHeadsetPage();
    page("clickTile(5)");
    serveHeadset();
    // The settings folder becomes a plain file: nothing can be written there.
    const QString folder = platform::appDataDir() + "/Headphone";
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(testsupport::writeAll(folder, "not a folder"));
    page("nameField.text = \"Night\"");
    page("enableSave()");
    page("save()");
    serveHeadset();
    EXPECT_TRUE(page("failedNotice.visible").toBool());
    EXPECT_FALSE(page("savedNotice.visible").toBool());
    EXPECT_EQ(page("customNames[0]").toString().toStdString(), "Custom");
    EXPECT_TRUE(page("saveBtnEnable").toBool());
    QFile::remove(folder);
}

void typeInto(QWindow *window, const char *text)
{
    for (const char *c = text; *c; ++c)
        QTest::keyClick(window, *c);
}

// A greyed colour control sends nothing, also from the keyboard: focus left
// in the HEX field before Sync or Rainbow greyed it, then typing and Return.
TEST_F(PagesE2E, GreyedHexFieldSendsNothingFromTheKeyboard)
{
    const int item = carouselItemOfType(1);
    ASSERT_GE(item, 0);
    eval(QStringLiteral("chooseDevice(%1)").arg(item));
    serve();
    ASSERT_TRUE(eval("dynamicPageGPU.item !== null").toBool());
    auto *window = qobject_cast<QQuickWindow *>(root);
    ASSERT_TRUE(window);
    window->show();
    window->requestActivate();
    QCoreApplication::processEvents();

    struct Case {
        const char *name;
        const char *grey;    // what greys the colour controls
        const char *ungrey;  // and undoes it
    };
    const Case cases[] = {
        {"sync on", "dynamicPageGPU.item.toggleSync()", "dynamicPageGPU.item.toggleSync()"},
        {"rainbow", "dynamicPageGPU.item.clickEffectTile(8)", "dynamicPageGPU.item.clickEffectTile(1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        eval("dynamicPageGPU.item.hexField.forceActiveFocus()");
        ASSERT_TRUE(eval("dynamicPageGPU.item.hexField.activeFocus").toBool());
        eval(c.grey);
        serve();
        const QByteArray lastState = testsupport::readAll(platform::appDataDir() + "/GPU/userControlData.json");
        sim->clearWrites();
        eval("dynamicPageGPU.item.hexField.selectAll()");
        typeInto(window, "0000FF");
        QTest::keyClick(window, Qt::Key_Return);
        QCoreApplication::processEvents();
        serve();
        EXPECT_TRUE(sim->writes().empty()) << sim->writes().size() << " register writes";
        EXPECT_EQ(testsupport::readAll(platform::appDataDir() + "/GPU/userControlData.json"), lastState);
        EXPECT_NE(eval("dynamicPageGPU.item.hexField.text").toString(), QStringLiteral("0000FF"));
        eval(c.ungrey);
        serve();
    }
    // Unlocked, the same keys do set the colour.
    eval("dynamicPageGPU.item.hexField.forceActiveFocus()");
    eval("dynamicPageGPU.item.hexField.selectAll()");
    sim->clearWrites();
    typeInto(window, "0000FF");
    QTest::keyClick(window, Qt::Key_Return);
    serve();
    EXPECT_EQ(lastWrite(0, 0x0E), Bytes({0, 0, 255}));
}

// The favourite tiles show what the favourites file holds: a write that
// failed changes neither, and a delete removes the favourite the user chose.
TEST_F(PagesE2E, FavouriteTilesAreWhatTheFileHolds)
{
    const QString favorites = platform::appDataDir() + "/GPU/userFavoriteData.json";
    auto names = [&] {
        QStringList out;
        for (const auto &v : QJsonDocument::fromJson(testsupport::readAll(favorites)).array())
            out << v.toObject().value("name").toString();
        return out.join('|');
    };
    auto shown = [&] {
        return eval("dynamicPageGPU.item.favoriteList().map(function(f) { return f.name }).join('|')").toString();
    };
    auto openCard = [&] {
        eval(QStringLiteral("chooseDevice(%1)").arg(carouselItemOfType(1)));
        serve();
        ASSERT_TRUE(eval("dynamicPageGPU.item !== null").toBool());
    };
    openCard();
    eval("dynamicPageGPU.item.clickEffectTile(2)");
    serve();
    eval("dynamicPageGPU.item.addFavorite()");
    serve();
    ASSERT_EQ(names(), "1 Meteor");
    EXPECT_EQ(shown(), "1 Meteor");
    eval("dynamicPageGPU.item.clickEffectTile(3)");
    serve();
    eval("dynamicPageGPU.item.addFavorite()");
    serve();
    ASSERT_EQ(names(), "1 Meteor|2 Breathing");
    const QByteArray stored = testsupport::readAll(favorites);

    // An add that could not be stored: the notice, and no third tile.
    {
        testsupport::FileSizeLimit limit(0);
        eval("dynamicPageGPU.item.addFavorite()");
        serve();
    }
    EXPECT_TRUE(eval("dynamicPageGPU.item.failedNotice.visible").toBool());
    EXPECT_TRUE(eval("dynamicPageGPU.item.failedNotice.message").toString().contains("could not be saved"));
    EXPECT_EQ(shown(), "1 Meteor|2 Breathing");
    EXPECT_EQ(testsupport::readAll(favorites), stored);
    eval("dynamicPageGPU.item.failedNotice.visible = false");

    // A delete that could not be stored keeps the tile, chosen.
    eval("dynamicPageGPU.item.chooseFavorite(0)");
    serve();
    {
        testsupport::FileSizeLimit limit(0);
        eval("dynamicPageGPU.item.deleteFavorite()");
        serve();
    }
    EXPECT_TRUE(eval("dynamicPageGPU.item.failedNotice.visible").toBool());
    EXPECT_EQ(shown(), "1 Meteor|2 Breathing");
    EXPECT_EQ(testsupport::readAll(favorites), stored);
    EXPECT_EQ(eval("dynamicPageGPU.item.chosenFavorite").toInt(), 0);
    eval("dynamicPageGPU.item.failedNotice.visible = false");
    // The user deletes the second tile: the file loses that one.
    eval("dynamicPageGPU.item.chooseFavorite(1)");
    serve();
    eval("dynamicPageGPU.item.deleteFavorite()");
    serve();
    EXPECT_FALSE(eval("dynamicPageGPU.item.failedNotice.visible").toBool());
    EXPECT_EQ(names(), "1 Meteor");
    EXPECT_EQ(shown(), "1 Meteor");

    // Nine stored (by hand): seven are shown, no eighth can be added, and a
    // delete takes exactly the tile chosen.
    QJsonArray nine;
    for (int i = 1; i <= 9; ++i)
        nine.append(QJsonObject{{"name", QStringLiteral("%1 Meteor").arg(i)}, {"mode", 2}});
    testsupport::writeAll(favorites, QJsonDocument(nine).toJson());
    eval("goBack()");
    serve();
    openCard();
    ASSERT_EQ(eval("dynamicPageGPU.item.favoriteList().length").toInt(), 7);
    QVariantMap add;
    add["Control"] = 1;
    add["selectedMode"] = 13;
    add["name"] = "8 Meteor";
    add["on_off"] = 1;
    worker->receiveDataFromQML(add);  // as an older page would send it
    serve();
    EXPECT_EQ(QJsonDocument::fromJson(testsupport::readAll(favorites)).array().size(), 9);
    eval("dynamicPageGPU.item.failedNotice.visible = false");
    eval("dynamicPageGPU.item.chooseFavorite(6)");
    serve();
    eval("dynamicPageGPU.item.deleteFavorite()");
    serve();
    EXPECT_EQ(names(), "1 Meteor|2 Meteor|3 Meteor|4 Meteor|5 Meteor|6 Meteor|8 Meteor|9 Meteor");
    EXPECT_EQ(shown(), "1 Meteor|2 Meteor|3 Meteor|4 Meteor|5 Meteor|6 Meteor|8 Meteor");

    // The file changed behind the page: the favourite shown at that place
    // is no longer there, and nothing is deleted.
    eval("dynamicPageGPU.item.chooseFavorite(0)");
    serve();
    QJsonArray changed = QJsonDocument::fromJson(testsupport::readAll(favorites)).array();
    changed.removeAt(0);
    testsupport::writeAll(favorites, QJsonDocument(changed).toJson());
    const QByteArray before = testsupport::readAll(favorites);
    eval("dynamicPageGPU.item.deleteFavorite()");
    serve();
    EXPECT_TRUE(eval("dynamicPageGPU.item.failedNotice.visible").toBool());
    EXPECT_EQ(testsupport::readAll(favorites), before);
    EXPECT_EQ(shown(), "2 Meteor|3 Meteor|4 Meteor|5 Meteor|6 Meteor|8 Meteor|9 Meteor");
}

// A card's name comes from the driver: the page's title shows it as it is,
// markup and all, on one line.
TEST_F(PagesE2E, GraphicsCardTitleShowsTheCardsNameAsText)
{
    auto cards = platform::SimulatedAdlx::fixtureCards();
    cards[0].name = "AMD Radeon<br>RX <b>6800</b> &amp;<img src=\"file:///nonexistent/x.png\">";
    sim = std::make_shared<platform::SimulatedAdlx>(cards);
    platform::installAdlxBackend(sim);
    startWindow();
    openGpuCard(0);
    std::function<QQuickItem *(QQuickItem *)> title = [&](QQuickItem *at) -> QQuickItem * {
        if (!at || at->objectName() == QLatin1String("gpuTitle"))
            return at;
        for (QQuickItem *child : at->childItems())
            if (QQuickItem *found = title(child))
                return found;
        return nullptr;
    };
    auto *window = qobject_cast<QQuickWindow *>(root);
    ASSERT_TRUE(window);
    QQuickItem *shown = title(window->contentItem());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->property("text").toString().toStdString(),
              "Radeon<br>RX <b>6800</b> &amp;<img src=\"file:///nonexistent/x.png\">");
    EXPECT_EQ(shown->property("lineCount").toInt(), 1);
    EXPECT_EQ(shown->property("textFormat").toInt(), 0) << "Text.PlainText";
}

// A card's name of any length keeps to one line left of the support button.
TEST_F(PagesE2E, GraphicsCardLongTitleIsElidedBeforeTheSupportButton)
{
    auto cards = platform::SimulatedAdlx::fixtureCards();
    cards[0].name = "AMD Radeon " + std::string(400, 'W') + " end";
    sim = std::make_shared<platform::SimulatedAdlx>(cards);
    platform::installAdlxBackend(sim);
    startWindow();
    openGpuCard(0);
    auto page = [&](const char *js) { return eval(QStringLiteral("dynamicPageGPU.item.") + QLatin1String(js)); };
    EXPECT_TRUE(page("titleText.text.endsWith(\" end\")").toBool()) << "the whole name is kept";
    EXPECT_TRUE(page("titleText.truncated").toBool());
    EXPECT_EQ(page("titleText.lineCount").toInt(), 1);
    const double width = page("titleText.width").toDouble();
    EXPECT_GT(page("titleText.contentWidth").toDouble(), 0);
    EXPECT_LE(page("titleText.contentWidth").toDouble(), width + 1);
    const double right =
        eval(QStringLiteral("dynamicPageGPU.item.titleText.mapToItem(dynamicPageGPU.item, %1, 0).x").arg(width))
            .toDouble();
    const double support = page("supportButton.mapToItem(dynamicPageGPU.item, 0, 0).x").toDouble();
    EXPECT_LE(right, support);
}

// A favourite's icon is its effect's, whatever address the file holds: a
// path there (a pipe would hold the window) or a web address is never loaded.
TEST_F(PagesE2E, FavouriteIconsComeFromTheirEffectNotFromTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = dir.filePath("outside.png");
    testsupport::writeAll(picture, testsupport::readAll(":/rgb_icon/03_Favorite/fav mode icon_meteor.png"));
    const QString favorites = platform::appDataDir() + "/GPU/userFavoriteData.json";
    QDir().mkpath(platform::appDataDir() + "/GPU");
    const struct {
        const char *name;
        QJsonValue mode;
        QString iconSource;
        const char *shown;
    } rows[] = {
        {"1 Meteor", 2, QUrl::fromLocalFile(picture).toString(), "qrc:/rgb_icon/03_Favorite/fav mode icon_meteor.png"},
        {"2 Breathing", 3, "https://127.0.0.1:9/tracker.png", "qrc:/rgb_icon/03_Favorite/fav mode icon_breath.png"},
        {"3 Odd", "x", picture, "qrc:/rgb_icon/03_Favorite/fav mode icon_single color.png"},
        {"4 Far", 99, "", "qrc:/rgb_icon/03_Favorite/fav mode icon_rainbow.png"},
    };
    QJsonArray stored;
    for (const auto &r : rows)
        stored.append(QJsonObject{{"name", r.name}, {"mode", r.mode}, {"iconSource", r.iconSource}});
    testsupport::writeAll(favorites, QJsonDocument(stored).toJson());
    eval(QStringLiteral("chooseDevice(%1)").arg(carouselItemOfType(1)));
    serve();
    ASSERT_TRUE(eval("dynamicPageGPU.item !== null").toBool());
    ASSERT_EQ(eval("dynamicPageGPU.item.favoriteList().length").toInt(), 4);
    // Repeater items are children of the scene, not of QObjects: walk the items.
    std::function<QQuickItem *(QQuickItem *, const QString &)> item = [&](QQuickItem *at,
                                                                        const QString &name) -> QQuickItem * {
        if (!at || at->objectName() == name)
            return at;
        for (QQuickItem *child : at->childItems())
            if (QQuickItem *found = item(child, name))
                return found;
        return nullptr;
    };
    auto *window = qobject_cast<QQuickWindow *>(root);
    ASSERT_TRUE(window);
    for (int i = 0; i < 4; ++i) {
        QQuickItem *icon = item(item(window->contentItem(), QStringLiteral("favoriteTile%1").arg(i)),
                                QStringLiteral("favoriteIcon"));
        ASSERT_NE(icon, nullptr) << i;
        EXPECT_EQ(icon->property("source").toUrl().toString().toStdString(), rows[i].shown) << rows[i].name;
    }
}

// Sync pressed while the card's lighting is off writes nothing of Sync: the
// page says so and shows Sync off, now and after a restart.
TEST_F(PagesE2E, SyncPressedWhileTheCardIsOffIsNotShownOrStoredAsOn)
{
    auto openCard = [&] {
        eval(QStringLiteral("chooseDevice(%1)").arg(carouselItemOfType(1)));
        serve();
        ASSERT_TRUE(eval("dynamicPageGPU.item !== null").toBool());
    };
    openCard();
    eval("dynamicPageGPU.item.toggleOnOff()");
    serve();
    ASSERT_TRUE(eval("dynamicPageGPU.item.cardOff").toBool());
    sim->clearWrites();
    eval("dynamicPageGPU.item.toggleSync()");
    serve();
    EXPECT_TRUE(lastWrite(0, 0x12).empty()) << "the sync register is not written";
    EXPECT_FALSE(eval("dynamicPageGPU.item.syncOn").toBool());
    EXPECT_TRUE(eval("dynamicPageGPU.item.failedNotice.visible").toBool());
    const QJsonObject state = QJsonDocument::fromJson(testsupport::readAll(
        platform::appDataDir() + "/GPU/userControlData.json")).array().at(0).toObject();
    EXPECT_NE(state.value("SyncMotherboard").toInt(), 1);

    startWindow();
    openCard();
    EXPECT_FALSE(eval("dynamicPageGPU.item.syncOn").toBool());
}

// Sync on and off again leaves the card with its effect, and a restart shows
// that effect (the stored last state keeps it), ready for the next Sync off.
TEST_F(PagesE2E, SyncOffKeepsTheCardsEffectAcrossARestart)
{
    openFirstCard();
    eval("dynamicPageGPU.item.clickEffectTile(3)");  // Breathing
    serve();
    ASSERT_EQ(lastWrite(0, 0x01).at(0), 2) << "breathing";
    eval("dynamicPageGPU.item.toggleSync()");
    serve();
    ASSERT_EQ(lastWrite(0, 0x12), Bytes({1, 1, 1}));

    // Restart with Sync on: the page shows Sync and the effect under it.
    startWindow();
    openFirstCard();
    EXPECT_TRUE(eval("dynamicPageGPU.item.syncOn").toBool());
    EXPECT_EQ(eval("dynamicPageGPU.item.currentGpuMode").toInt(), 3);

    eval("dynamicPageGPU.item.toggleSync()");
    serve();
    ASSERT_EQ(lastWrite(0, 0x12), Bytes({0, 0, 0}));
    EXPECT_FALSE(eval("dynamicPageGPU.item.syncOn").toBool());
    EXPECT_EQ(eval("dynamicPageGPU.item.currentGpuMode").toInt(), 3);
    EXPECT_EQ(lastWrite(0, 0x01).at(0), 2) << "the card's effect is untouched";

    startWindow();
    openFirstCard();
    EXPECT_FALSE(eval("dynamicPageGPU.item.syncOn").toBool());
    EXPECT_EQ(eval("dynamicPageGPU.item.currentGpuMode").toInt(), 3) << "Breathing, not Single Color";
    EXPECT_EQ(eval("rgbModeName[dynamicPageGPU.item.currentGpuMode - 1]").toString(), QStringLiteral("Breathing"));
    // Switching the card off and on brings back the same effect.
    eval("dynamicPageGPU.item.toggleOnOff()");
    serve();
    eval("dynamicPageGPU.item.toggleOnOff()");
    serve();
    EXPECT_EQ(lastWrite(0, 0x01).at(0), 2);
}

// A card switched off keeps the effect and colour that lit it: after a
// restart, ON brings back both, not Single Color or the page's default red.
TEST_F(PagesE2E, CardSwitchedOnAfterARestartRelightsItsLastEffectAndColour)
{
    openFirstCard();
    eval("dynamicPageGPU.item.clickEffectTile(3)");  // Breathing
    serve();
    eval("dynamicPageGPU.item.hexAccepted(\"00C040\")");
    serve();
    ASSERT_EQ(lastWrite(0, 0x01).at(0), 2) << "breathing";
    ASSERT_EQ(lastWrite(0, 0x0E), Bytes({0x00, 0xC0, 0x40}));
    eval("dynamicPageGPU.item.toggleOnOff()");
    serve();
    ASSERT_EQ(lastWrite(0, 0x01).at(0), 0) << "off";

    startWindow();
    openFirstCard();
    ASSERT_TRUE(eval("dynamicPageGPU.item.cardOff").toBool());
    sim->clearWrites();
    eval("dynamicPageGPU.item.toggleOnOff()");
    serve();
    EXPECT_EQ(lastWrite(0, 0x01).at(0), 2) << "Breathing, not Single Color";
    EXPECT_EQ(lastWrite(0, 0x0E), Bytes({0x00, 0xC0, 0x40})) << "its colour, not the default";
    EXPECT_EQ(eval("dynamicPageGPU.item.currentGpuMode").toInt(), 3);
    EXPECT_EQ(eval("dynamicPageGPU.item.hexField.text").toString().toUpper(), QStringLiteral("00C040"));
}

// Each card keeps its own on/off and sync: leaving the page and coming back,
// the card selector and a restart never hand one card's state to another,
// so a switch on the card shown acts on that card's state only.
TEST_F(PagesE2E, OnOffAndSyncStayWithTheirCard)
{
    ASSERT_EQ(eval("gpuNum").toInt(), 2);
    auto openCard = [&](int gpuIndex) { openGpuCard(gpuIndex); };
    auto page = [&](const char *js) { return gpuPage(js); };
    const Bytes syncOn{1, 1, 1};
    // Card 0 (sync at 0x12) lit in Breathing, card 2 (sync at 0x04) off.
    ASSERT_NO_FATAL_FAILURE(openCard(0));
    page("clickEffectTile(3)");
    serve();
    ASSERT_EQ(lastWrite(0, 0x01).at(0), 2);
    page("chooseCard(1)");
    ASSERT_EQ(eval("gpuIndex").toInt(), 2);
    page("toggleOnOff()");
    serve();
    ASSERT_TRUE(page("cardOff").toBool());

    // Back to the carousel and into card 2 again: shown off, and Sync does
    // not light it.
    eval("goBack()");
    serve();
    ASSERT_NO_FATAL_FAILURE(openCard(2));
    EXPECT_TRUE(page("cardOff").toBool());
    EXPECT_EQ(gpuPage("cardRequest({})[\"on_off\"]").toInt(), 0);
    sim->clearWrites();
    page("toggleSync()");
    serve();
    EXPECT_NE(lastWrite(2, 0x04), syncOn) << "the card left off was lit by Sync";
    page("toggleSync()");
    serve();

    // Sync on card 0 is card 0's: card 2 shows none.
    page("chooseCard(0)");
    ASSERT_FALSE(page("cardOff").toBool());
    page("toggleSync()");
    serve();
    ASSERT_EQ(lastWrite(0, 0x12), syncOn);
    page("chooseCard(1)");
    EXPECT_FALSE(page("syncOn").toBool()) << "card 0's sync shown on card 2";
    page("chooseCard(0)");
    EXPECT_TRUE(page("syncOn").toBool());
    page("toggleSync()");
    serve();
    ASSERT_EQ(lastWrite(0, 0x12), Bytes({0, 0, 0}));

    // The last action is card 2's off. After a restart card 0 is shown lit
    // and card 2 off; Sync on card 0 syncs card 0 and switches nothing off.
    page("chooseCard(1)");
    page("toggleOnOff()");
    serve();
    page("toggleOnOff()");
    serve();
    ASSERT_TRUE(page("cardOff").toBool());
    startWindow();
    ASSERT_NO_FATAL_FAILURE(openCard(0));
    EXPECT_FALSE(page("cardOff").toBool()) << "card 2's off shown on card 0";
    EXPECT_EQ(gpuPage("cardRequest({})[\"on_off\"]").toInt(), 1);
    sim->clearWrites();
    page("toggleSync()");
    serve();
    EXPECT_EQ(lastWrite(0, 0x12), syncOn);
    EXPECT_TRUE(lastWrite(0, 0x01).empty()) << "Sync on card 0 wrote its mode (switched it off)";
    page("chooseCard(1)");
    EXPECT_TRUE(page("cardOff").toBool()) << "card 2's off was lost";
    EXPECT_EQ(gpuPage("cardRequest({})[\"on_off\"]").toInt(), 0);

    // That sync is card 0's last action, not card 2's stored record.
    startWindow();
    ASSERT_NO_FATAL_FAILURE(openCard(0));
    EXPECT_TRUE(page("syncOn").toBool());
    EXPECT_FALSE(page("cardOff").toBool());
    page("chooseCard(1)");
    EXPECT_FALSE(page("syncOn").toBool()) << "card 0's sync shown on card 2";
}

// A card left off stays off across a restart although another card was
// changed after it: it is shown off, Sync on it lights nothing, and "on"
// brings back its own effect.
TEST_F(PagesE2E, CardLeftOffStaysOffWhenAnotherCardChangedAfterIt)
{
    ASSERT_EQ(eval("gpuNum").toInt(), 2);
    ASSERT_NO_FATAL_FAILURE(openGpuCard(2));
    gpuPage("clickEffectTile(4)");  // Ripple
    serve();
    gpuPage("toggleOnOff()");
    serve();
    ASSERT_TRUE(gpuPage("cardOff").toBool());
    // Card 0 changed last: its request is the last one stored.
    gpuPage("chooseCard(0)");
    ASSERT_EQ(eval("gpuIndex").toInt(), 0);
    gpuPage("clickEffectTile(3)");  // Breathing
    serve();

    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(openGpuCard(2));
    EXPECT_TRUE(gpuPage("cardOff").toBool()) << "card 2's off was lost";
    EXPECT_EQ(gpuPage("cardRequest({})[\"on_off\"]").toInt(), 0);
    gpuPage("chooseCard(0)");
    EXPECT_FALSE(gpuPage("cardOff").toBool());
    EXPECT_EQ(gpuPage("currentGpuMode").toInt(), 3);

    gpuPage("chooseCard(1)");
    sim->clearWrites();
    gpuPage("toggleSync()");
    serve();
    EXPECT_NE(lastWrite(2, 0x04), Bytes({1, 1, 1})) << "the card left off was lit by Sync";
    gpuPage("toggleSync()");
    serve();
    gpuPage("toggleOnOff()");
    EXPECT_EQ(worker->lastRequestReceived().value("selectedMode").toInt(), 4) << "card 2 back on in its own effect";
}

// Each card shows its own effect and colour, in the card selector, on page
// entry and after a restart whichever card was changed last, so a slider moved
// on one card never sends it another card's lighting.
TEST_F(PagesE2E, EachCardShowsItsOwnLighting)
{
    ASSERT_EQ(eval("gpuNum").toInt(), 2);
    ASSERT_NO_FATAL_FAILURE(openGpuCard(0));
    gpuPage("clickEffectTile(3)");  // Breathing, red
    serve();
    gpuPage("chooseCard(1)");
    gpuPage("clickEffectTile(4)");  // Ripple
    serve();
    gpuPage("takePickedColor(2 / 3, 1, 1)");  // blue, card 2's request is the last one
    serve();
    ASSERT_EQ(eval("b_colorGPU").toInt(), 255);

    const auto expectCard0 = [&](const char *when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(gpuPage("currentGpuMode").toInt(), 3);
        EXPECT_EQ(eval("r_colorGPU").toInt(), 255);
        EXPECT_EQ(eval("b_colorGPU").toInt(), 0);
        sim->clearWrites();
        gpuPage("sliderChanged()");
        serve();
        EXPECT_EQ(lastWrite(0, 0x01).at(0), 2) << "card 0 keeps Breathing";
        EXPECT_EQ(lastWrite(0, 0x0E), Bytes({0xFF, 0, 0})) << "card 0 keeps red";
        EXPECT_TRUE(lastWrite(2, 0x01).empty());
    };
    gpuPage("chooseCard(0)");
    expectCard0("card selector");
    // Card 2's page entered again shows card 2's, not the lighting stored at start.
    eval("goBack()");
    serve();
    ASSERT_NO_FATAL_FAILURE(openGpuCard(2));
    EXPECT_EQ(gpuPage("currentGpuMode").toInt(), 4);
    EXPECT_EQ(eval("b_colorGPU").toInt(), 255);
    EXPECT_EQ(eval("r_colorGPU").toInt(), 0);

    // Card 0's slider request above is the last one now: card 2 changed last again.
    gpuPage("takePickedColor(2 / 3, 1, 1)");
    serve();
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(openGpuCard(0));
    expectCard0("restart");
}

// Two slider moves on card 0, its first answer in, card 2 chosen, then card
// 0's second answer: card 2 shows its own effect, and its next slider move
// writes card 2's effect, not card 0's.
TEST_F(PagesE2E, ALateAnswerForOneCardIsNeitherShownNorWrittenOnAnother)
{
    ASSERT_NO_FATAL_FAILURE(openGpuCard(0));
    gpuPage("chooseCard(1)");
    gpuPage("clickEffectTile(3)");  // card 2 Breathing
    serve();
    gpuPage("chooseCard(0)");
    gpuPage("clickEffectTile(4)");  // card 0 Ripple
    serve();
    ASSERT_EQ(lastWrite(0, 0x01).at(0), 8);

    gpuPage("brightnessSlider.value = 200");
    turnOnWorkerThread();
    gpuPage("brightnessSlider.value = 150");
    takeReplies();  // the first answer
    EXPECT_TRUE(gpuPage("busy").toBool()) << "the mask stays while a request is out";
    gpuPage("chooseCard(1)");
    ASSERT_EQ(eval("gpuIndex").toInt(), 2);
    turnOnWorkerThread();
    takeReplies();  // card 0's second answer, late
    EXPECT_FALSE(gpuPage("busy").toBool());
    EXPECT_EQ(gpuPage("currentGpuMode").toInt(), 3) << "card 2 shows its own Breathing";
    EXPECT_EQ(lastWrite(0, 0x01), Bytes({8, 150, 20})) << "card 0 took both";

    sim->clearWrites();
    gpuPage("brightnessSlider.value = 100");
    serve();
    ASSERT_FALSE(lastWrite(2, 0x01).empty());
    EXPECT_EQ(lastWrite(2, 0x01).at(0), 2) << "card 2 keeps Breathing";
    EXPECT_TRUE(lastWrite(0, 0x01).empty());
    gpuPage("chooseCard(0)");
    EXPECT_EQ(gpuPage("currentGpuMode").toInt(), 4);
    EXPECT_EQ(gpuPage("brightnessSlider.value").toInt(), 150);
}

// A slider dragged while its first request is out: two requests in flight,
// one refused by the card. The page, the look "on" brings back, the card and
// the file end on what the card took last, also after a restart.
TEST_F(PagesE2E, TwoSliderRequestsInFlightEndOnWhatTheCardHolds)
{
    const struct {
        const char *name;
        bool refuseFirst;
        int held;
    } cases[] = {{"second refused", false, 200}, {"first refused", true, 60}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startWindow());
        ASSERT_NO_FATAL_FAILURE(openGpuCard(0));
        gpuPage("clickEffectTile(2)");
        serve();
        gpuPage("brightnessSlider.value = 255");
        serve();
        ASSERT_EQ(lastWrite(0, 0x01).at(1), 255);

        sim->failWriteOffset(0x01, c.refuseFirst ? ADLX_FAIL : ADLX_OK);
        gpuPage("brightnessSlider.value = 200");
        turnOnWorkerThread();
        sim->failWriteOffset(0x01, c.refuseFirst ? ADLX_OK : ADLX_FAIL);
        gpuPage("brightnessSlider.value = 60");
        takeReplies();
        turnOnWorkerThread();
        sim->failWriteOffset(0x01, ADLX_OK);
        takeReplies();

        EXPECT_TRUE(gpuPage("failedNotice.visible").toBool());
        EXPECT_EQ(sim->registerValue(0, 0x01).at(1), c.held);
        EXPECT_EQ(cardRecord(0).value("brightness_value").toInt(), c.held);
        EXPECT_EQ(gpuPage("brightnessSlider.value").toInt(), c.held) << "the slider";
        EXPECT_EQ(gpuPage("rememberedEffect(0)[\"brightness_value\"]").toInt(), c.held) << "the remembered look";
        EXPECT_EQ(gpuPage("currentGpuMode").toInt(), 2);
        EXPECT_FALSE(gpuPage("busy").toBool());

        eval("goBack()");
        serve();
        ASSERT_NO_FATAL_FAILURE(startWindow());
        ASSERT_NO_FATAL_FAILURE(openGpuCard(0));
        EXPECT_EQ(gpuPage("brightnessSlider.value").toInt(), c.held) << "after a restart";
        EXPECT_EQ(sim->registerValue(0, 0x01).at(1), c.held) << "after a restart";
        QDir(platform::appDataDir() + "/GPU").removeRecursively();
    }
}

// Only card 2 has a stored lighting: card 0 shows the default look however
// its page is reached (the carousel, the selector, the carousel again), and
// its slider sends that look, never card 2's.
TEST_F(PagesE2E, ACardWithNoStoredLightingShowsTheDefaultWhicheverWayItIsReached)
{
    ASSERT_NO_FATAL_FAILURE(openGpuCard(2));
    gpuPage("clickEffectTile(4)");  // Ripple
    serve();
    gpuPage("hexAccepted(\"00FF00\")");
    serve();
    eval("goBack()");
    serve();
    ASSERT_NO_FATAL_FAILURE(startWindow());

    const auto expectDefault = [&](const char *how) {
        SCOPED_TRACE(how);
        EXPECT_EQ(gpuPage("currentGpuMode").toInt(), 1);
        EXPECT_EQ(eval("[r_colorGPU, g_colorGPU, b_colorGPU].join()").toString(), QStringLiteral("255,0,0"));
        EXPECT_EQ(gpuPage("brightnessSlider.value").toInt(), 255);
    };
    ASSERT_NO_FATAL_FAILURE(openGpuCard(0));
    expectDefault("from the carousel");
    gpuPage("chooseCard(1)");
    EXPECT_EQ(gpuPage("currentGpuMode").toInt(), 4);
    EXPECT_EQ(eval("[r_colorGPU, g_colorGPU, b_colorGPU].join()").toString(), QStringLiteral("0,255,0"));
    gpuPage("chooseCard(0)");
    expectDefault("from the selector");
    eval("goBack()");
    serve();
    ASSERT_NO_FATAL_FAILURE(openGpuCard(0));
    expectDefault("from the carousel again");

    sim->clearWrites();
    gpuPage("brightnessSlider.value = 128");
    serve();
    EXPECT_EQ(lastWrite(0, 0x01), Bytes({1, 128, 20})) << "single colour";
    EXPECT_EQ(lastWrite(0, 0x0E), Bytes({255, 0, 0})) << "red";
}

// Sync off, then a tile before the worker took the sync-off: both are served
// in order, and the page, the card's registers and the file agree that sync
// is off, also after a restart.
TEST_F(PagesE2E, SyncOffFollowedAtOnceByATileEndsSynced)
{
    ASSERT_NO_FATAL_FAILURE(openGpuCard(0));
    gpuPage("clickEffectTile(3)");
    serve();
    gpuPage("toggleSync()");
    serve();
    ASSERT_EQ(sim->registerValue(0, 0x12), Bytes({1, 1, 1}));

    gpuPage("toggleSync()");
    EXPECT_TRUE(gpuPage("busy").toBool()) << "sync off is masked as every lighting request";
    gpuPage("clickEffectTile(2)");
    turnOnWorkerThread();
    turnOnWorkerThread();
    takeReplies();
    EXPECT_FALSE(gpuPage("busy").toBool());
    EXPECT_FALSE(gpuPage("failedNotice.visible").toBool());
    EXPECT_FALSE(gpuPage("syncOn").toBool());
    EXPECT_EQ(gpuPage("currentGpuMode").toInt(), 2);
    EXPECT_EQ(sim->registerValue(0, 0x12), Bytes({0, 0, 0})) << "the card is no longer synced";
    EXPECT_EQ(sim->registerValue(0, 0x01).at(0), 7) << "meteor";
    EXPECT_EQ(cardRecord(0).value("SyncMotherboard").toInt(), 0);
    EXPECT_EQ(cardRecord(0).value("selectedMode").toInt(), 2);

    eval("goBack()");
    serve();
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(openGpuCard(0));
    EXPECT_FALSE(gpuPage("syncOn").toBool());
    EXPECT_EQ(gpuPage("currentGpuMode").toInt(), 2);
    EXPECT_EQ(sim->registerValue(0, 0x12), Bytes({0, 0, 0}));
}

// The lighting switched off while Sync is on ends sync on the card too (on
// card 0 the off write does not reach the sync register): page, file and
// card say off and unsynced, now and after a restart; on again relights the
// card's effect, unsynced.
TEST_F(PagesE2E, LightingOffWhileSyncedLeavesTheCardUnsynced)
{
    ASSERT_NO_FATAL_FAILURE(openGpuCard(0));
    gpuPage("clickEffectTile(3)");
    serve();
    gpuPage("toggleSync()");
    serve();
    ASSERT_EQ(sim->registerValue(0, 0x12), Bytes({1, 1, 1}));
    gpuPage("toggleOnOff()");
    serve();
    EXPECT_TRUE(gpuPage("cardOff").toBool());
    EXPECT_FALSE(gpuPage("syncOn").toBool());
    EXPECT_EQ(sim->registerValue(0, 0x01).at(0), 0);
    EXPECT_EQ(sim->registerValue(0, 0x12), Bytes({0, 0, 0})) << "the card still follows the board";
    EXPECT_EQ(cardRecord(0).value("on_off").toInt(), 0);
    EXPECT_EQ(cardRecord(0).value("SyncMotherboard").toInt(), 0);

    eval("goBack()");
    serve();
    ASSERT_NO_FATAL_FAILURE(startWindow());
    ASSERT_NO_FATAL_FAILURE(openGpuCard(0));
    EXPECT_TRUE(gpuPage("cardOff").toBool());
    EXPECT_FALSE(gpuPage("syncOn").toBool());
    EXPECT_EQ(sim->registerValue(0, 0x12), Bytes({0, 0, 0})) << "after a restart";
    gpuPage("toggleOnOff()");
    serve();
    EXPECT_EQ(sim->registerValue(0, 0x01).at(0), 2) << "breathing again";
    EXPECT_EQ(sim->registerValue(0, 0x12), Bytes({0, 0, 0}));
    EXPECT_FALSE(gpuPage("syncOn").toBool());
}

namespace {

// The register code of each effect tile (1 to 8).
int effectCode(int effect)
{
    static const int codes[] = {1, 7, 2, 8, 5, 4, 6, 9};
    return effect >= 1 && effect <= 8 ? codes[effect - 1] : -1;
}

} // namespace

// Every control of the card page that sends a request (effect tiles, colour
// area, hex field, Default, both sliders, on/off, sync, the favourites, the
// card selector and the carousel), clicked twice and beside another control
// (a card switch too) before the worker answered, as a user meets it: the
// worker on its own thread, inside a slow card whose bus answers only when
// the row lets it. Some rows let an answer through between clicks, or have
// the card refuse one, so a reply reaches the page after the user changed
// something else or chose the other card. Once the replies are in, the page,
// both cards' registers and their stored records agree, and again after a
// restart. Each row starts on the window the last row's restart left, so one
// start serves two rows.
TEST_F(PagesE2E, EveryCardControlClickedTwiceBeforeTheAnswersEndsWhereCardAndFileAgree)
{
    struct Row {
        std::string name;
        std::vector<std::string> steps;  // page calls, "answer", "answers", "refuse <register>", "expect <js>"
        const char *notice = nullptr;    // the notice the row ends with ("" any), if any
        const char *setup = nullptr;     // served before the row, the card answering at once
    };
    std::vector<Row> rows;
    {
        // A slider that is greyed takes no drag: it is moved only when enabled.
        const struct {
            const char *control;
            const char *first;
            const char *second;
            const char *setup;
            const char *refused = nullptr;  // the notice the second click earns, if any
        } controls[] = {
            {"effect tile", "p.clickEffectTile(5)", "p.clickEffectTile(5)", nullptr},
            {"brightness slider", "p.brightnessSlider.enabled && (p.brightnessSlider.value = 150)",
             "p.brightnessSlider.enabled && (p.brightnessSlider.value = 100)", nullptr},
            {"speed slider", "p.speedSlider.enabled && (p.speedSlider.value = 40)",
             "p.speedSlider.enabled && (p.speedSlider.value = 20)", nullptr},
            {"colour area", "p.takePickedColor(1 / 3, 1, 1)", "p.takePickedColor(2 / 3, 1, 1)", nullptr},
            {"hex field", "p.hexAccepted(\"3366CC\")", "p.hexAccepted(\"3366CC\")", nullptr},
            {"default button", "p.clickDefault()", "p.clickDefault()", nullptr},
            {"on/off switch", "p.toggleOnOff()", "p.toggleOnOff()", nullptr},
            {"sync switch", "p.toggleSync()", "p.toggleSync()", nullptr},
            {"favourite tile", "p.chooseFavorite(0)", "p.chooseFavorite(0)", nullptr},
            {"add favourite", "p.addFavorite()", "p.addFavorite()", nullptr},
            // The second delete names a favourite the first removed: nothing else is deleted.
            {"delete favourite", "p.deleteFavorite()", "p.deleteFavorite()", "p.chooseFavorite(0)",
             "is no longer stored there: nothing was deleted."},
        };
        // Another control, or another card chosen while the answers are on their way.
        const char *beside[] = {"p.clickEffectTile(2)", "p.toggleSync()", "p.toggleOnOff()",
                                "p.brightnessSlider.enabled && (p.brightnessSlider.value = 77)", "p.chooseCard(1)"};
        for (size_t r = 0; r < std::size(controls); ++r) {
            const auto &c = controls[r];
            for (const char *other : {beside[r % 4], beside[4]})
                rows.push_back({std::string(c.control) + ", twice, then " + other, {c.first, c.second, other},
                                c.refused, c.setup});
        }
    }
    const char *refusedAnswer = "";
    const std::vector<Row> replyRows = {
        {"two slider moves, the first answered, then a tile",
         {"p.brightnessSlider.value = 150", "p.brightnessSlider.value = 100", "answer",
          "expect p.busy", "expect p.currentGpuMode === 3 && p.brightnessSlider.value === 100",
          "p.clickEffectTile(2)", "answer", "expect p.busy"}},
        {"two slider moves, the card refuses the first",
         {"p.brightnessSlider.value = 200", "p.brightnessSlider.value = 60", "refuse 1", "answer",
          "expect p.busy && p.brightnessSlider.value === 60", "answer",
          "expect p.brightnessSlider.value === 60 && p.rememberedEffect(0)['brightness_value'] === 60"},
         refusedAnswer},
        {"two slider moves, the card refuses the second",
         {"p.brightnessSlider.value = 200", "p.brightnessSlider.value = 60", "answer", "refuse 1", "answer",
          "expect p.brightnessSlider.value === 200 && p.rememberedEffect(0)['brightness_value'] === 200"},
         refusedAnswer},
        {"two slider moves on card 0, the first answered, card 2 chosen before the second",
         {"p.brightnessSlider.value = 200", "p.brightnessSlider.value = 150", "answer", "p.chooseCard(1)",
          "answer", "expect p.currentGpuMode === 6", "p.brightnessSlider.value = 90",
          "p.chooseCard(0)", "expect p.currentGpuMode === 3 && p.brightnessSlider.value === 150"}},
        {"a slider move on card 0 refused while card 2 is shown",
         {"p.brightnessSlider.value = 200", "p.brightnessSlider.value = 210", "p.chooseCard(1)", "refuse 1", "answer",
          "expect p.currentGpuMode === 6", "answer", "p.chooseCard(0)", "expect p.brightnessSlider.value === 210"},
         refusedAnswer},
        {"card 0 answered while card 2 is shown, then card 2's own move refused",
         {"p.brightnessSlider.value = 200", "p.chooseCard(1)", "p.brightnessSlider.value = 50",
          "p.brightnessSlider.value = 40", "answer", "refuse 1", "answer", "refuse 1", "answer",
          "expect p.currentGpuMode === 6 && p.brightnessSlider.value !== 40"},
         refusedAnswer},
        // Drags on the window itself: each drag sends several values
        // before the first answer.
        {"the brightness slider dragged, then the speed slider dragged",
         {"drag brightnessSlider 0.9 0.3", "expect p.requestsOut.length >= 2", "drag speedSlider 0.5 0.8", "answer",
          "expect p.busy", "p.clickEffectTile(6)"}},
        {"the brightness slider dragged, its first value refused, then the other card",
         {"drag brightnessSlider 0.2 0.7", "expect p.requestsOut.length >= 2", "refuse 1", "answer", "p.chooseCard(1)",
          "drag brightnessSlider 0.6 0.1"},
         refusedAnswer},
        {"sync on, then the other card chosen and given an effect twice",
         {"p.toggleSync()", "p.chooseCard(1)", "p.clickEffectTile(5)", "p.clickEffectTile(5)", "p.chooseCard(0)"}},
        {"sync on refused, then a tile",
         {"p.toggleSync()", "refuse 18", "answer", "expect !p.syncOn", "p.clickEffectTile(7)"}, refusedAnswer},
        {"off refused beside on",
         {"p.toggleOnOff()", "p.toggleOnOff()", "p.clickEffectTile(4)", "refuse 1", "answer"}, refusedAnswer},
        {"a favourite refused, then chosen again beside the other card",
         {"p.chooseFavorite(0)", "p.chooseFavorite(0)", "refuse 1", "answer", "p.chooseCard(1)", "p.clickEffectTile(8)"},
         refusedAnswer},
        {"the card selector twice beside a tile on each card",
         {"p.clickEffectTile(8)", "p.chooseCard(1)", "p.clickEffectTile(7)", "p.chooseCard(0)", "p.chooseCard(1)",
          "p.brightnessSlider.value = 120", "answer", "p.chooseCard(0)", "p.speedSlider.value = 10"}},
        {"Default beside the hex field, an answer between",
         {"p.hexAccepted(\"00FF00\")", "p.clickDefault()", "answer", "p.hexAccepted(\"0000FF\")",
          "p.hexAccepted(\"0000FF\")"}},
        {"favourites added twice, one chosen and deleted twice",
         {"p.addFavorite()", "p.addFavorite()", "answers", "p.chooseFavorite(2)", "p.deleteFavorite()",
          "p.deleteFavorite()"},
         "is no longer stored there: nothing was deleted."},
        // Back to the carousel with a request out, the other card entered
        // and changed twice before its answers, then back again.
        {"the other card entered from the carousel",
         {"p.brightnessSlider.value = 150", "goBack()", "answers", "enter(2)", "p.clickEffectTile(4)",
          "p.clickEffectTile(4)", "p.brightnessSlider.value = 70", "answer", "goBack()", "answers", "enter(0)",
          "p.toggleSync()", "p.toggleSync()", "p.chooseCard(1)"}},
    };
    rows.insert(rows.end(), replyRows.begin(), replyRows.end());

    // What the page shows of each card (chosen in the selector) against what
    // the card and its record hold: card 0 keeps sync at 0x12 and its colour
    // at 0x0E, card 2 keeps sync at 0x04 (which every effect clears) and its
    // colour at 0x30. A record holds the card's own keys only.
    const struct {
        int pos, index, syncReg, colourReg;
    } cardsShown[] = {{0, 0, 0x12, 0x0E}, {1, 2, 0x04, 0x30}};
    const QStringList recordKeys = {"Control", "selectedMode", "gpuIndex", "gpuKey", "on_off", "SyncMotherboard",
                                    "brightness_value", "speed_value", "r_color", "g_color", "b_color",
                                    "requestId", "RESULTS", "NotKept", "Refused"};
    const auto agree = [&](const std::string &when, const char *notice) {
        SCOPED_TRACE(when);
        EXPECT_FALSE(gpuPage("busy").toBool());
        EXPECT_EQ(gpuPage("failedNotice.visible").toBool(), notice != nullptr)
            << gpuPage("failedNotice.message").toString().toStdString();
        if (notice) {
            EXPECT_TRUE(gpuPage("failedNotice.message").toString().contains(QLatin1String(notice)))
                << gpuPage("failedNotice.message").toString().toStdString();
        }
        const QJsonArray stored = QJsonDocument::fromJson(
            testsupport::readAll(platform::appDataDir() + "/GPU/userFavoriteData.json")).array();
        EXPECT_EQ(gpuPage("favoriteList().length").toInt(), stored.size()) << "the favourites";
        // The card shown first, as it is; then the other through the selector.
        const int shown = gpuPage("cardPos").toInt();
        for (int k = 0; k < 2; ++k) {
            const auto &card = cardsShown[k == 0 ? shown : 1 - shown];
            SCOPED_TRACE("card " + std::to_string(card.index));
            if (card.pos != gpuPage("cardPos").toInt())
                gpuPage(QStringLiteral("chooseCard(%1)").arg(card.pos).toLatin1().constData());
            const bool off = gpuPage("cardOff").toBool();
            const bool synced = gpuPage("syncOn").toBool();
            const int effect = gpuPage("currentGpuMode").toInt();
            const int brightness = gpuPage("brightnessSlider.value").toInt();
            const Bytes mode = sim->registerValue(card.index, 0x01);
            Bytes sync = sim->registerValue(card.index, card.syncReg);
            if (sync.empty())
                sync = {0, 0, 0};
            ASSERT_EQ(mode.size(), 3u);
            EXPECT_EQ(sync.at(0), synced ? 1 : 0) << "sync on the card";
            const QJsonObject record = cardRecord(card.index);
            for (const QString &key : record.keys())
                EXPECT_TRUE(recordKeys.contains(key)) << "the record keeps " << key.toStdString();
            EXPECT_EQ(record.value("SyncMotherboard").toInt(), synced ? 1 : 0) << "sync in the file";
            EXPECT_EQ(record.value("on_off").toInt(1), off ? 0 : 1) << "on/off in the file";
            if (off) {
                EXPECT_EQ(mode.at(0), 0) << "the card is dark";
                continue;
            }
            EXPECT_EQ(int(mode.at(0)), effectCode(effect)) << "the card's effect";
            EXPECT_EQ(int(mode.at(1)), brightness) << "the card's brightness";
            EXPECT_EQ(sim->registerValue(card.index, card.colourReg),
                      Bytes({uint8_t(eval("r_colorGPU").toInt()), uint8_t(eval("g_colorGPU").toInt()),
                             uint8_t(eval("b_colorGPU").toInt())}))
                << "the card's colour";
            EXPECT_EQ(record.value("selectedMode").toInt(), effect) << "the effect in the file";
            EXPECT_EQ(record.value("brightness_value").toInt(), brightness) << "the brightness in the file";
        }
    };

    // As a user clicks: the page's own handlers (p the page), the window's
    // Back, and enter(i) for the card with index i in the carousel.
    const auto click = [&](const std::string &js) {
        return eval(QStringLiteral("(function(p, enter) { return %1 })(dynamicPageGPU.item, function(g) {"
                                   " for (var i = 0; i < mainPathViewModel.count; ++i) {"
                                   "  var it = mainPathViewModel.get(i);"
                                   "  if (it.deviceType === 1 && devices_Info[it.recordIndex]['GPUindex'] == g)"
                                   "   { chooseDevice(i); return true } } return false })")
                        .arg(QString::fromStdString(js)));
    };
    // Both cards lit, unsynced, card 2 in Blink and card 0 (shown) in
    // Breathing, one favourite, none chosen: served at once.
    const auto startingState = [&] {
        for (int pos : {1, 0}) {
            gpuPage(QStringLiteral("chooseCard(%1)").arg(pos).toLatin1().constData());
            if (gpuPage("syncOn").toBool())
                gpuPage("toggleSync()");
            serve();
            if (gpuPage("cardOff").toBool())
                gpuPage("toggleOnOff()");
            serve();
            gpuPage(pos == 1 ? "clickEffectTile(6)" : "clickEffectTile(3)");
            serve();
        }
        while (gpuPage("favoriteList().length").toInt() > 1) {
            gpuPage("chosenFavorite = 0");
            gpuPage("deleteFavorite()");
            serve();
        }
        if (gpuPage("favoriteList().length").toInt() == 0) {
            gpuPage("addFavorite()");
            serve();
        }
        gpuPage("clearFavoriteSelection()");
        gpuPage("failedNotice.visible = false");
    };

    ASSERT_NO_FATAL_FAILURE(openGpuCard(0));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        startingState();
        if (row.setup) {
            click(row.setup);
            serve();
        }
        // The worker on its own thread; both cards answer only when let.
        sim->setSlowBus(0, true);
        sim->setSlowBus(2, true);
        worker->start();
        int passed = sim->sessionsOpened();
        const auto idle = [&] { return !worker->requestPending() && worker->waitingForArrival(); };
        // The card answers the request it holds (its registers refuse
        // writes to `refused`, if set): the worker goes on to the next one,
        // held again at the card, or waits for one; the window takes the replies.
        const auto answer = [&](int refused) {
            int held = 0;
            ASSERT_TRUE(testsupport::waitUntil([&] { held = sim->heldSession(); return held > passed || idle(); }));
            if (held > passed) {
                if (refused >= 0)
                    sim->failWriteOffset(refused, ADLX_FAIL);
                sim->releaseHeldSession();
                passed = held;
                ASSERT_TRUE(testsupport::waitUntil([&] { return sim->heldSession() > passed || idle(); }));
                if (refused >= 0)
                    sim->failWriteOffset(refused, ADLX_OK);
            }
            takeReplies();
        };
        int refuse = -1;
        for (const std::string &step : row.steps) {
            if (step == "answer") {
                answer(refuse);
                refuse = -1;
            } else if (step == "answers") {
                for (int i = 0; i < 16 && !(idle() && sim->heldSession() == 0); ++i)
                    answer(-1);
                takeReplies();
            } else if (step.rfind("refuse ", 0) == 0) {
                refuse = std::stoi(step.substr(7));
            } else if (step.rfind("drag ", 0) == 0) {
                // "drag <slider> <from> <to>": the user's own drag on the
                // window, between two places of the track (0 to 1): a value
                // on the press, more on the way, the mask up meanwhile.
                std::istringstream in(step.substr(5));
                std::string name;
                double from = 0, to = 0;
                in >> name >> from >> to;
                auto *window = qobject_cast<QQuickWindow *>(root);
                ASSERT_TRUE(window);
                if (!window->isExposed()) {
                    window->show();
                    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
                }
                auto *slider = root->findChild<QQuickItem *>(QString::fromStdString(name));
                ASSERT_TRUE(slider);
                const auto at = [&](double f) {
                    return slider->mapToScene(QPointF(slider->property("leftPadding").toReal()
                                                          + f * slider->property("availableWidth").toReal(),
                                                      slider->height() / 2))
                        .toPoint();
                };
                QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at(from));
                QTest::mouseMove(window, at((from + to) / 2));
                QTest::mouseMove(window, at(to));
                QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at(to));
            } else if (step.rfind("expect ", 0) == 0) {
                EXPECT_TRUE(click(step.substr(7)).toBool()) << step;
            } else {
                click(step);
            }
        }
        // The cards answer at once now; until the window has taken every
        // reply and the worker waits for more.
        sim->setSlowBus(0, false);
        sim->setSlowBus(2, false);
        ASSERT_TRUE(testsupport::waitUntilSettled([&] { return idle() && !gpuPage("busy").toBool(); }));
        agree("after the replies", row.notice);
        worker->stopThread();
        ASSERT_TRUE(worker->wait(30000));

        ASSERT_NO_FATAL_FAILURE(startWindow());
        ASSERT_NO_FATAL_FAILURE(openGpuCard(0));
        agree("after a restart", nullptr);
    }
}

// More slider moves than the worker's queue holds, before it answers any:
// those it refused say so at once, the rest are served in order, and the
// page ends on what the card and the file hold, without the mask.
TEST_F(PagesE2E, SliderMovesPastTheWorkersQueueEndOnWhatTheCardHolds)
{
    ASSERT_NO_FATAL_FAILURE(openGpuCard(0));
    gpuPage("clickEffectTile(2)");
    serve();
    for (int value = 100; value <= 100 + ORVANTA::kRequestQueueBound + 6; ++value)
        eval(QStringLiteral("dynamicPageGPU.item.brightnessSlider.value = %1").arg(value));
    takeReplies();  // the refusals, told at once
    EXPECT_TRUE(gpuPage("failedNotice.visible").toBool());
    EXPECT_TRUE(gpuPage("failedNotice.message").toString().contains("too many changes"))
        << gpuPage("failedNotice.message").toString().toStdString();
    EXPECT_TRUE(gpuPage("busy").toBool()) << "the requests taken are still out";
    for (int i = 0; i < 2 * ORVANTA::kRequestQueueBound && worker->requestPending(); ++i)
        turnOnWorkerThread();
    takeReplies();
    serve();
    EXPECT_FALSE(gpuPage("busy").toBool());
    const int held = sim->registerValue(0, 0x01).at(1);
    EXPECT_LT(held, 100 + ORVANTA::kRequestQueueBound + 6) << "the last moves were refused";
    EXPECT_EQ(gpuPage("brightnessSlider.value").toInt(), held) << "the page shows what the card holds";
    EXPECT_EQ(cardRecord(0).value("brightness_value").toInt(), held);
    EXPECT_EQ(gpuPage("rememberedEffect(0)[\"brightness_value\"]").toInt(), held);
}

// Every control and text the user can see lies inside the window (or is
// parked wholly beside it, as a closed drawer), on every page, from the minimum size up, at 16:9 and 16:10 (and wider). What a
// scrolling or clipping view hides is judged by that view's own place.
const char kOutside[] = R"JS((function(win) {
    var out = []
    var W = win.width, H = win.height
    function rectOf(it) { var p = it.mapToItem(null, 0, 0); return { x: p.x, y: p.y, w: it.width, h: it.height } }
    function inside(r) { return r.x >= -1 && r.y >= -1 && r.x + r.w <= W + 1 && r.y + r.h <= H + 1 }
    // Parked wholly off the window (a closed drawer): not cut, just away.
    function parked(r) { return r.x >= W || r.y >= H || r.x + r.w <= 0 || r.y + r.h <= 0 }
    function shown(it) { return it.visible && it.opacity > 0.01 && it.width > 0 && it.height > 0 }
    function walk(it, clipper) {
        if (!it.visible || it.opacity <= 0.01)
            return
        var isControl = (it.text !== undefined && it.font !== undefined && String(it.text).trim() !== "")
                        || String(it).indexOf("QQuickMouseArea") === 0
        if (isControl && shown(it)) {
            var target = clipper ? clipper : it
            var r = rectOf(target)
            if (!inside(r) && !parked(r))
                out.push((it.objectName || String(it.text || it).substring(0, 30)) + " at "
                         + Math.round(r.x) + "," + Math.round(r.y) + " " + Math.round(r.w) + "x" + Math.round(r.h))
        }
        var c = it.clip && shown(it) ? it : clipper
        for (var i = 0; i < it.children.length; ++i)
            walk(it.children[i], c)
    }
    walk(win.contentItem.parent, null)
    return out.join("\n")
}))JS";

// Walks the window through every page and view, calling check on each.
void PagesE2E::walkEveryPage(const std::function<void(const char *)> &check)
{
    check("the carousel");
    eval("infoPage.visible = true");
    check("the information page");
    eval("infoPage.visible = false");

    eval(QStringLiteral("chooseDevice(%1)").arg(carouselItemOfType(1)));
    serve();
    check("the graphics-card page");
    eval("dynamicPageGPU.item.hardwareMonitor.open()");
    check("the hardware monitor");
    eval("dynamicPageGPU.item.hardwareMonitor.close()");
    eval("goBack()");
    serve();

    eval(QStringLiteral("chooseDevice(%1)").arg(carouselItemOfType(3)));
    serve();
    serve();
    check("the headset page");
    eval("dynamicPageHeadphone.item.clickTile(5)");
    serve();
    ASSERT_TRUE(eval("dynamicPageHeadphone.item.editorShown").toBool());
    check("the headset editor");
    eval("goBack()");
    serve();

    const int mouse = carouselItemOfType(2);
    ASSERT_GE(mouse, 0);
    eval(QStringLiteral("chooseDevice(%1)").arg(mouse));
    serve();
    for (int tab = 1; tab <= 3; ++tab) {
        eval(QStringLiteral("dynamicPageMouse.item.selectTab(%1)").arg(tab));
        serve();
        check(("mouse tab " + std::to_string(tab)).c_str());
    }
    eval("dynamicPageMouse.item.showSettings(true)");
    check("the mouse settings");
}

TEST_F(PagesE2E, EveryPageFitsEveryWindowSize)
{
    auto *window = qobject_cast<QQuickWindow *>(root);
    ASSERT_TRUE(window);
    window->show();
    // The minimum, then 16:10 and 16:9 steps up, and one wider than 16:9.
    const QSize sizes[] = {{1365, 768}, {1440, 900}, {1920, 1080}, {1920, 1200}, {2560, 1600}, {2560, 1080}};
    walkEveryPage([&](const char *what) {
        for (const QSize &size : sizes) {
            window->resize(size);
            QString outside;
            // Moving parts (a drawer sliding away) settle first.
            testsupport::waitUntil([&] {
                QCoreApplication::processEvents();
                outside = eval(QStringLiteral("(%1)(contentItem.Window.window)").arg(QLatin1String(kOutside))).toString();
                return outside.isEmpty();
            }, 5000);
            EXPECT_TRUE(outside.isEmpty()) << what << " at " << size.width() << "x" << size.height() << ":\n"
                                           << outside.toStdString();
        }
    });
}

namespace {

// What the window shows of one item: its place in its parent, its size and,
// for a text, its font size (pixels, or points when it has no pixel size).
struct Placed {
    QRectF rect;
    qreal font = -1;
};
using Placement = std::map<QQuickItem *, Placed>;

void collectShown(QQuickItem *item, Placement &out)
{
    if (!item->isVisible() || item->opacity() <= 0.01)
        return;
    // A loader whose page was unloaded keeps its last size and shows nothing.
    if (item->inherits("QQuickLoader") && !item->property("item").value<QObject *>())
        return;
    Placed p;
    p.rect = QRectF(item->x(), item->y(), item->width(), item->height());
    const QVariant text = item->property("text");
    const QVariant font = item->property("font");
    const bool drawsText = item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
    if (drawsText && text.userType() == QMetaType::QString && !text.toString().trimmed().isEmpty() && font.canConvert<QFont>()) {
        const QFont f = font.value<QFont>();
        p.font = f.pixelSize() > 0 ? f.pixelSize() : f.pointSizeF();
    }
    out[item] = p;
    for (QQuickItem *child : item->childItems())
        collectShown(child, out);
}

bool samePlacement(const Placement &a, const Placement &b)
{
    if (a.size() != b.size())
        return false;
    for (const auto &[item, p] : a) {
        const auto it = b.find(item);
        if (it == b.end() || it->second.rect != p.rect || it->second.font != p.font)
            return false;
    }
    return true;
}

QString describe(QQuickItem *item)
{
    QStringList path;
    for (QQuickItem *i = item; i && path.size() < 5; i = i->parentItem())
        path.prepend(i->objectName().isEmpty() ? QString::fromLatin1(i->metaObject()->className()).section('_', 0, 0)
                                               : i->objectName());
    const QVariant text = item->property("text");
    if (text.userType() == QMetaType::QString && !text.toString().isEmpty())
        path.last() += " \"" + text.toString().left(30) + "\"";
    return path.join('/');
}

// Whether a length grew by the window's ratio: fonts are whole pixels and
// texts are hinted, so a few per cent and a pixel or two are let pass.
bool scaled(qreal small, qreal big, qreal ratio)
{
    const qreal want = small * ratio;
    return std::abs(big - want) <= 2.0 + 0.08 * want;
}

} // namespace

namespace {

// The places of what takes clicks or keys in the window: mouse areas, controls
// and text inputs, each in window coordinates, with its description.
void collectControls(QQuickItem *item, QQuickItem *skip, QList<QPair<QRectF, QQuickItem *>> &out)
{
    if (item == skip || !item->isVisible() || item->opacity() <= 0.01 || !item->isEnabled())
        return;
    const bool takesInput = item->inherits("QQuickMouseArea") || item->inherits("QQuickControl")
                            || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
    if (takesInput && item->width() > 0 && item->height() > 0)
        out.append({item->mapRectToScene(QRectF(0, 0, item->width(), item->height())), item});
    for (QQuickItem *child : item->childItems())
        collectControls(child, skip, out);
}

} // namespace

// A failure notice stays until it is closed, so it must not hide what it is
// about or what the user needs next: on every page and view it covers no
// control of the page (a cover that swallows the whole page's clicks aside),
// the card page with all the favourites it can show, and the longest reason
// the worker gives is read whole inside it.
TEST_F(PagesE2E, AFailureNoticeCoversNoControl)
{
    // Seven favourites, as many as the card page shows: they reach to the
    // page's corner.
    QJsonArray favourites;
    for (int i = 0; i < 7; ++i)
        favourites.append(QJsonObject{{"mode", 1 + i % 8}, {"name", QStringLiteral("%1 Fav").arg(i + 1)},
                                      {"brightness", 255}, {"speed", 80}, {"r_color", 255}, {"g_color", 0},
                                      {"b_color", 0}, {"hexColor", "#FF0000"}, {"gpuIndex", 0}, {"on_off", 1}});
    QDir().mkpath(platform::appDataDir() + "/GPU");
    ASSERT_TRUE(testsupport::writeAll(platform::appDataDir() + "/GPU/userFavoriteData.json",
                                      QJsonDocument(favourites).toJson()));
    ASSERT_NO_FATAL_FAILURE(startWindow());
    const QString longest = QStringLiteral("The button's launch action could not be saved, and the mouse did not take "
                                           "the button back: it does nothing until it is set again.");

    auto *window = qobject_cast<QQuickWindow *>(root);
    ASSERT_TRUE(window);
    window->show();
    for (const QSize &size : {QSize(1440, 810), QSize(1280, 720), QSize(1365, 768), QSize(2560, 1440)}) {
        // A size below the window's minimum gives the minimum.
        const int width = std::max(size.width(), window->minimumWidth());
        window->resize(width, std::max(size.height(), window->minimumHeight()));
        walkEveryPage([&](const char *what) {
            // The page on show (an unloaded one may linger until deleted).
            const char *name = nullptr;
            QObject *shownPage = nullptr;
            for (const auto &[loader, notice] : {std::pair{"dynamicPageGPU", "gpuFailedNotice"}, std::pair{"dynamicPageMouse", "failureNotice"},
                                                 std::pair{"dynamicPageHeadphone", "failedNotifyWindows"}}) {
                if (eval(QStringLiteral("%1.visible && %1.item !== null").arg(QLatin1String(loader))).toBool()) {
                    shownPage = eval(QStringLiteral("%1.item").arg(QLatin1String(loader))).value<QObject *>();
                    name = notice;
                }
            }
            if (!shownPage)
                return;
            if (QLatin1String(name) == QLatin1String("gpuFailedNotice")) {
                EXPECT_EQ(eval("dynamicPageGPU.item.favoriteList().length").toInt(), 7) << what;
            }
            auto *notice = shownPage->findChild<QQuickItem *>(QString::fromLatin1(name));
            ASSERT_TRUE(notice) << name;
            notice->setProperty(notice->property("reason").isValid() ? "reason" : "message", longest);
            notice->setVisible(true);
            testsupport::waitUntil([&] {
                QCoreApplication::processEvents();
                return window->width() == width;
            }, 5000);
            window->grabWindow();
            const QRectF place = notice->mapRectToScene(QRectF(0, 0, notice->width(), notice->height()));
            const qreal page = qreal(window->width()) * window->height();
            QList<QPair<QRectF, QQuickItem *>> controls;
            collectControls(window->contentItem(), notice, controls);
            QStringList covered;
            for (const auto &[rect, item] : controls) {
                if (rect.width() * rect.height() > page / 4 || !rect.intersects(place))
                    continue;
                // An item above the notice is not hidden by it.
                bool ancestor = false;
                for (QQuickItem *p = notice->parentItem(); p; p = p->parentItem())
                    ancestor = ancestor || p == item;
                if (!ancestor)
                    covered << describe(item);
            }
            // The reason is read whole: nothing elided, all of it inside the
            // notice, and the notice inside the window.
            auto *message = notice->findChild<QQuickItem *>(QStringLiteral("failedNoticeMessage"));
            EXPECT_TRUE(message) << what;
            if (message) {
                EXPECT_EQ(message->property("text").toString(), longest) << what;
                EXPECT_FALSE(message->property("truncated").toBool()) << what << " at " << size.width() << "x"
                                                                      << size.height();
                const QRectF text = message->mapRectToScene(
                    QRectF(0, 0, message->width(), std::max(message->height(), message->property("contentHeight").toReal())));
                EXPECT_TRUE(place.adjusted(-1, -1, 1, 1).contains(text))
                    << what << " at " << size.width() << "x" << size.height() << ": the reason runs out of the notice";
                EXPECT_TRUE(QRectF(0, 0, window->width(), window->height()).adjusted(-1, -1, 1, 1).contains(place))
                    << what << ": the notice leaves the window";
            }
            notice->setVisible(false);
            EXPECT_TRUE(covered.isEmpty()) << what << " at " << size.width() << "x" << size.height()
                                           << ": the notice covers\n" << covered.join('\n').toStdString();
        });
        window->resize(QSize(1440, 810));
        eval("goBack()");
        serve();
    }
}

// Every control, text and place scales with the window as the rest does: a
// window 16:9 at 2560x1440 shows every visible item at 2560/1440 times its
// size at 1440x810 (texts by their font size), none left at a fixed size.
TEST_F(PagesE2E, EveryPageScalesWithTheWindow)
{
    auto *window = qobject_cast<QQuickWindow *>(root);
    ASSERT_TRUE(window);
    window->show();
    const QSize small(1440, 810), big(2560, 1440);
    const qreal ratio = qreal(big.height()) / small.height();
    auto placementAt = [&](const QSize &size) {
        window->resize(size);
        // The window takes its size and lays its rows out on its next frame.
        testsupport::waitUntil([&] {
            QCoreApplication::processEvents();
            return window->width() == size.width() && window->height() == size.height();
        }, 5000);
        // Moving parts (a switch's knob, a drawer) settle: two frames alike.
        Placement out, last;
        testsupport::waitUntil([&] {
            QCoreApplication::processEvents();
            window->grabWindow();
            last = std::move(out);
            out.clear();
            collectShown(window->contentItem(), out);
            return samePlacement(out, last);
        }, 5000);
        return out;
    };
    walkEveryPage([&](const char *what) {
        const Placement before = placementAt(small);
        const Placement after = placementAt(big);
        QStringList faults;
        for (const auto &[item, was] : before) {
            const auto it = after.find(item);
            if (it == after.end())
                continue;
            const Placed &now = it->second;
            QStringList wrong;
            if (was.rect.width() >= 4 && !scaled(was.rect.width(), now.rect.width(), ratio))
                wrong << QStringLiteral("width %1 -> %2").arg(was.rect.width()).arg(now.rect.width());
            if (was.rect.height() >= 4 && !scaled(was.rect.height(), now.rect.height(), ratio))
                wrong << QStringLiteral("height %1 -> %2").arg(was.rect.height()).arg(now.rect.height());
            if (!scaled(was.rect.x(), now.rect.x(), ratio))
                wrong << QStringLiteral("x %1 -> %2").arg(was.rect.x()).arg(now.rect.x());
            if (!scaled(was.rect.y(), now.rect.y(), ratio))
                wrong << QStringLiteral("y %1 -> %2").arg(was.rect.y()).arg(now.rect.y());
            if (was.font > 0 && !scaled(was.font, now.font, ratio))
                wrong << QStringLiteral("font %1 -> %2").arg(was.font).arg(now.font);
            if (!wrong.isEmpty())
                faults << describe(item) + ": " + wrong.join(", ");
        }
        EXPECT_TRUE(faults.isEmpty()) << what << ", " << faults.size() << " items that do not scale:\n"
                                      << faults.join('\n').toStdString();
    });
    window->resize(small);
}

// Stored "off" with no mode before it (a hand-edited or replaced file): the
// page opens off; turning the effects on plays Music, and the next start
// comes back on with Music instead of switching the effects off again.
TEST_F(PagesE2E, HeadsetEffectsTurnedOnWithoutAModeStayOnAfterARestart)
{
    ASSERT_TRUE(testsupport::writeAll(settingsPath(), R"([{"getlastAction": 8, "beforeOFF": 0}])"));
    openHeadsetPage();
    ASSERT_FALSE(page("switchOn").toBool());
    ASSERT_EQ(currentMode(), kOff);
    page("setSwitch(true)");
    serveHeadset();
    ASSERT_EQ(currentMode(), kMusic);
    ASSERT_FALSE(page("failedNotice.visible").toBool());

    startWindow();
    openHeadsetPage();
    EXPECT_TRUE(page("switchOn").toBool());
    EXPECT_FALSE(page("tilesCovered").toBool());
    EXPECT_EQ(page("chosenTile").toInt(), 2);
    EXPECT_EQ(currentMode(), kMusic);
    EXPECT_EQ(lastAction().value("getlastAction").toInt(), 2);
}

// Custom names are shown as the user typed them, also after a restart that
// reads them back from the settings file: markup in a name is text.
TEST_F(PagesE2E, HeadsetCustomNameWithMarkupIsShownAsTyped)
{
    openHeadsetPage();
    page("clickTile(5)");
    serveHeadset();
    const QString typed = QStringLiteral("a<br>b<i>c");
    page(QStringLiteral("nameField.text = \"%1\"").arg(typed));
    page("enableSave()");
    page("save()");
    serveHeadset();
    ASSERT_EQ(recordOf(5).value("ModeName").toString(), typed);
    // Repeater items are children of the scene, not of QObjects: walk the items.
    std::function<QQuickItem *(QQuickItem *, const char *)> item = [&](QQuickItem *at, const char *name) -> QQuickItem * {
        if (!at)
            return nullptr;
        if (at->objectName() == QLatin1String(name))
            return at;
        for (QQuickItem *child : at->childItems())
            if (QQuickItem *found = item(child, name))
                return found;
        return nullptr;
    };
    auto tileText = [&]() -> QObject * {
        auto *window = qobject_cast<QQuickWindow *>(root);
        return window ? item(item(window->contentItem(), "modeTile5"), "tileName") : nullptr;
    };
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "saved" : "after a restart");
        QObject *text = tileText();
        ASSERT_TRUE(text);
        EXPECT_EQ(text->property("text").toString(), typed);
        EXPECT_EQ(text->property("lineCount").toInt(), 1);
        EXPECT_EQ(page("customNames[0]").toString(), typed);
        startWindow();
        openHeadsetPage();
    }
}

// The page opens on the stored mode, and the headset plays what it shows:
// not a band edited and never saved before the restart, nor a mode another
// client chose while the window was closed.
TEST_F(PagesE2E, HeadsetReopenedPagePlaysTheStoredModeItShows)
{
    openHeadsetPage();
    page("clickTile(6)");
    serveHeadset();
    page("bandReleased(2, 4)");
    serveHeadset();
    page("save()");
    serveHeadset();
    page("bandReleased(3, 5)");  // not saved
    serveHeadset();
    ASSERT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band3 Gain"), 50);

    struct Case {
        const char *name;
        std::function<void()> meanwhile;
    };
    const Case cases[] = {
        {"unsaved band", [] {}},
        {"another client's mode", [] {
             apo::sim::update([](apo::sim::State &s) {
                 s.findEndpoint(apo::sim::kHeadsetEndpointId)->currentMode = L"APO4-Movie APO4-Headphone";
             });
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.meanwhile();
        startWindow();
        openHeadsetPage();
        EXPECT_EQ(page("select_zyphon_option").toInt(), 6);
        EXPECT_FALSE(page("busy").toBool());
        EXPECT_EQ(currentMode(), kCustom);
        for (int n = 0; n < 10; ++n)
            EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band" + std::to_wstring(n) + L" Gain"),
                      page(QStringLiteral("bands[%1]").arg(n)).toInt() * 10) << n;
        EXPECT_EQ(page("bands[2]").toInt(), 4);
        EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-DE Enable"), page("dialogSwitch.checked").toBool() ? 1 : 0);
    }
    EXPECT_EQ(lastAction().value("getlastAction").toInt(), 6);
}

// The page's Back out of a custom mode's editor: the tile and the editor
// agree (no custom tile filled as open with its editor closed), while the
// tile still shows the mode the headset plays; a click on it opens its
// editor again.
TEST_F(PagesE2E, HeadsetBackFromTheEditorLeavesTheTileAndTheEditorAgreeing)
{
    auto *window = qobject_cast<QQuickWindow *>(root);
    ASSERT_TRUE(window);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_NO_FATAL_FAILURE(openHeadsetPage());
    // Tiles are made by a repeater: found through the items, not the objects.
    auto itemNamed = [&](const char *name) {
        return qobject_cast<QQuickItem *>(
            eval(QStringLiteral("(function(){ var find = function(item) { if (item.objectName === '%1') return item;"
                                " for (var i = 0; i < item.children.length; ++i) { var f = find(item.children[i]); if (f) return f }"
                                " return null }; return find(dynamicPageHeadphone.item) })()")
                     .arg(QLatin1String(name)))
                .value<QObject *>());
    };
    auto *tile = itemNamed("modeTile5");
    auto *back = itemNamed("headphoneBackButton");
    ASSERT_TRUE(tile && back);
    auto click = [&](QQuickItem *item) {
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        QCoreApplication::processEvents();
    };
    auto playsCustom1 = [] {
        apo::sim::State s;
        if (!apo::sim::snapshot(s))
            return false;
        const auto *e = s.findEndpoint(apo::sim::kHeadsetEndpointId);
        return e && e->currentMode.find(L"Custom") != std::wstring::npos;
    };

    click(tile);
    serveHeadset();
    ASSERT_TRUE(page("editorShown").toBool());
    EXPECT_TRUE(tile->property("chosen").toBool());
    ASSERT_TRUE(playsCustom1());

    click(back);
    EXPECT_FALSE(page("editorShown").toBool());
    EXPECT_FALSE(tile->property("chosen").toBool()) << "filled as open while its editor is closed";
    EXPECT_TRUE(tile->property("playing").toBool()) << "the mode the headset plays";
    EXPECT_TRUE(playsCustom1());

    click(tile);
    serveHeadset();
    EXPECT_TRUE(page("editorShown").toBool());
    EXPECT_TRUE(tile->property("chosen").toBool());
}

// Keys go only to what is shown: a text field hidden with its page or
// editor while it had the keyboard no longer takes the typing, and its
// Return sends nothing to a device the user has left.
TEST_F(PagesE2E, AFieldHiddenWithItsPageNoLongerTakesTheKeys)
{
    auto *window = qobject_cast<QQuickWindow *>(root);
    ASSERT_TRUE(window);
    window->show();
    window->requestActivate();
    QCoreApplication::processEvents();
    auto focusShown = [&] {
        QQuickItem *f = window->activeFocusItem();
        return f == nullptr || f->isVisible();
    };

    {
        SCOPED_TRACE("graphics card HEX field, Back to the carousel");
        eval(QStringLiteral("chooseDevice(%1)").arg(carouselItemOfType(1)));
        serve();
        ASSERT_TRUE(eval("dynamicPageGPU.item !== null").toBool());
        eval("dynamicPageGPU.item.hexField.forceActiveFocus()");
        eval("dynamicPageGPU.item.hexField.selectAll()");
        ASSERT_TRUE(eval("dynamicPageGPU.item.hexField.activeFocus").toBool());
        eval("goBack()");
        serve();
        EXPECT_TRUE(focusShown());
        sim->clearWrites();
        typeInto(window, "0000FF");
        QTest::keyClick(window, Qt::Key_Return);
        serve();
        EXPECT_TRUE(sim->writes().empty()) << sim->writes().size() << " register writes from the carousel";
        EXPECT_EQ(eval("dynamicPageGPU.item.hexField.text").toString().toStdString(), "FF0000");
    }

    struct Case {
        const char *name;
        const char *leave;
    };
    const Case cases[] = {
        {"headset name field, the editor's Back", "dynamicPageHeadphone.item.clickBack()"},
        {"headset name field, Back to the carousel", "goBack()"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        eval(QStringLiteral("chooseDevice(%1)").arg(carouselItemOfType(3)));
        serveHeadset();
        ASSERT_TRUE(eval("dynamicPageHeadphone.item !== null").toBool());
        page("clickTile(5)");
        serveHeadset();
        ASSERT_TRUE(page("editorShown").toBool());
        page("nameField.forceActiveFocus()");
        ASSERT_TRUE(page("nameField.activeFocus").toBool());
        const QString before = page("nameField.text").toString();
        ASSERT_TRUE(page("nameField.visible").toBool());
        eval(c.leave);
        serveHeadset();
        EXPECT_TRUE(focusShown());
        typeInto(window, "xyz");
        QTest::keyClick(window, Qt::Key_Return);
        serveHeadset();
        EXPECT_EQ(page("nameField.text").toString().toStdString(), before.toStdString());
        eval("goBack()");
        serve();
    }
}

// ---- the headset page against the worker on its own thread ----------------------------------

namespace {
// Mode names the processing object plays for the page's tiles.
std::wstring modeOfTile(int tile)
{
    switch (tile) {
    case 1: return L"APO4-Game1 APO4-Headphone";
    case 2: return kMusic;
    case 3: return L"APO4-Movie APO4-Headphone";
    case 4: return L"APO4-Voice APO4-Headphone";
    default: return kCustom;
    }
}
} // namespace

// The user clicks faster than the worker answers: it is inside the equaliser
// tool (a stand-in held until the test lets it end, as a slow real one can
// take seconds) when the next clicks arrive. Every control of the headset page that sends a request,
// clicked twice and beside another before the first answer: each request is
// served once, in the order sent, and page, processing object and settings
// file agree afterwards and after a restart.
TEST_F(PagesE2E, HeadsetClicksWhileTheWorkerIsInTheEqualiserToolAreEachServedInOrder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    platform::setSettingOverride("programDir", tmp.filePath("program"));
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("program/initialPEQ")));
    const QString tool = tmp.filePath("program/initialPEQ/initialPEQ.exe");
    // The run that finds "hold" waits until the test opens and closes "gate";
    // every other run ends at once.
    const QString hold = tmp.filePath("program/initialPEQ/hold");
    const QByteArray gate = QFile::encodeName(tmp.filePath("program/initialPEQ/gate"));
    ASSERT_EQ(::mkfifo(gate.constData(), 0600), 0);
    ASSERT_TRUE(testsupport::writeAll(
        tool, "#!/bin/sh\nd=$(dirname \"$0\")\nif rm \"$d/hold\" 2>/dev/null; then cat \"$d/gate\" >/dev/null; fi\n"));
    QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Lets the held run end, once it waits (a writer opens only with a reader there).
    auto release = [&] {
        int fd = -1;
        const bool opened = testsupport::waitUntil([&] {
            fd = ::open(gate.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0;
        });
        if (fd >= 0)
            ::close(fd);
        return opened;
    };

    struct Row {
        const char *name;
        std::vector<const char *> clicks;  // page calls, all made while the worker is in the tool
    };
    const std::vector<Row> rows = {
        // Effects on again, a rename and its Save, then the dialog switch.
        {"save after a rename, then the dialog switch",
         {"p.setSwitch(true)", "p.nameField.text = 'Night'", "p.enableSave()", "p.save()",
          "p.dialogSwitch.checked = !p.dialogSwitch.checked"}},
        {"effects on, then the dialog switch twice",
         {"p.setSwitch(true)", "p.dialogSwitch.checked = !p.dialogSwitch.checked",
          "p.dialogSwitch.checked = !p.dialogSwitch.checked"}},
        {"the dialog switch, then Save",
         {"p.setSwitch(true)", "p.dialogSwitch.checked = !p.dialogSwitch.checked", "p.nameField.text = 'Late'", "p.enableSave()",
          "p.save()"}},
        {"a tile twice beside another", {"p.setSwitch(true)", "p.clickTile(6)", "p.clickTile(6)", "p.clickTile(2)"}},
        {"the bass switch twice beside a band",
         {"p.setSwitch(true)", "p.bassSwitch.checked = !p.bassSwitch.checked", "p.bandReleased(4, 6)",
          "p.bassSwitch.checked = !p.bassSwitch.checked"}},
        {"a band twice beside the reset", {"p.setSwitch(true)", "p.bandReleased(2, -5)", "p.bandReleased(2, 7)", "p.resetEqualizer()"}},
        {"reset twice beside Save",
         {"p.setSwitch(true)", "p.resetEqualizer()", "p.resetEqualizer()", "p.nameField.text = 'Flat'", "p.enableSave()", "p.save()"}},
        {"effects off twice beside effects on",
         {"p.setSwitch(true)", "p.setSwitch(false)", "p.setSwitch(false)", "p.setSwitch(true)"}},
        {"effects off and on beside the dialog switch",
         {"p.setSwitch(true)", "p.setSwitch(false)", "p.setSwitch(true)", "p.dialogSwitch.checked = !p.dialogSwitch.checked"}},
        {"two renames, each saved",
         {"p.setSwitch(true)", "p.nameField.text = 'One'", "p.enableSave()", "p.save()", "p.nameField.text = 'Two'",
          "p.enableSave()", "p.save()"}},
        {"custom tile 7 twice beside a preset", {"p.setSwitch(true)", "p.clickTile(7)", "p.clickTile(7)", "p.clickTile(1)"}},
        {"presets twice beside a custom tile", {"p.setSwitch(true)", "p.clickTile(3)", "p.clickTile(4)", "p.clickTile(4)", "p.clickTile(5)"}},
        {"every other tile twice", {"p.setSwitch(true)", "p.clickTile(1)", "p.clickTile(1)", "p.clickTile(2)", "p.clickTile(2)",
                                    "p.clickTile(3)", "p.clickTile(3)", "p.clickTile(5)", "p.clickTile(5)"}},
        {"a band, another custom tile, a band there",
         {"p.setSwitch(true)", "p.bandReleased(0, 9)", "p.clickTile(6)", "p.bandReleased(9, -3)"}},
        {"the dialog and bass switches, each twice",
         {"p.setSwitch(true)", "p.dialogSwitch.checked = !p.dialogSwitch.checked", "p.bassSwitch.checked = !p.bassSwitch.checked",
          "p.dialogSwitch.checked = !p.dialogSwitch.checked", "p.bassSwitch.checked = !p.bassSwitch.checked"}},
        {"a rename saved on tile 6, then tile 5",
         {"p.setSwitch(true)", "p.clickTile(6)", "p.nameField.text = 'Six'", "p.enableSave()", "p.save()", "p.clickTile(5)"}},
        {"effects on twice beside a preset", {"p.setSwitch(true)", "p.setSwitch(true)", "p.clickTile(2)"}},
        {"reset beside a preset and back", {"p.setSwitch(true)", "p.resetEqualizer()", "p.clickTile(1)", "p.clickTile(5)"}},
        {"a band and Save beside effects off",
         {"p.setSwitch(true)", "p.bandReleased(5, 4)", "p.nameField.text = 'Off'", "p.enableSave()", "p.save()", "p.setSwitch(false)"}},
    };

    // Until the window has taken every reply and the worker waits for more.
    auto settle = [&] {
        return testsupport::waitUntilSettled(
            [&] { return !worker->requestPending() && worker->waitingForArrival() && !page("busy").toBool(); }, 60000);
    };
    struct Shown {
        bool on;
        int tile;
        bool dialog;
        bool bass;
        QString name;  // the three custom tiles' names
    };
    auto shown = [&] {
        return Shown{page("switchOn").toBool(), page("select_zyphon_option").toInt(),
                     page("dialogSwitch.checked").toBool(), page("bassSwitch.checked").toBool(),
                     page("customNames.join('|')").toString()};
    };
    auto storedNames = [&] {
        QStringList names;
        for (int tile = 5; tile <= 7; ++tile) {
            const QJsonObject r = recordOf(tile);
            names << (r.isEmpty() ? QStringLiteral("Custom") : r.value("ModeName").toString());
        }
        return names.join('|');
    };
    // Page, processing object and file tell the same.
    auto agree = [&](const Shown &s, const char *when) {
        SCOPED_TRACE(when);
        EXPECT_FALSE(page("failedNotice.visible").toBool()) << page("failedNotice.message").toString().toStdString();
        if (!s.on) {
            EXPECT_EQ(currentMode(), kOff);
            EXPECT_EQ(lastAction().value("getlastAction").toInt(), 8);
            return;
        }
        EXPECT_EQ(currentMode(), modeOfTile(s.tile));
        EXPECT_EQ(lastAction().value("getlastAction").toInt(), s.tile);
        if (s.tile >= 5) {
            EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-DE Enable"), s.dialog ? 1 : 0);
            EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-Rumblex Enable"), s.bass ? 1 : 0);
            for (int n = 0; n < 10; ++n)
                EXPECT_EQ(controlOf(kCustom, QStringLiteral("SFX:Ostrel-GEQ Band%1 Gain").arg(n).toStdWString()),
                          page(QStringLiteral("bands[%1]").arg(n)).toInt() * 10)
                    << "band " << n;
        }
    };

    // Each row starts in the window the last one restarted into, over what
    // it stored: one program start per row.
    openHeadsetPage();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (!page("switchOn").toBool()) {
            page("setSwitch(true)");
            serveHeadset();
        }
        page("clickTile(5)");
        serveHeadset();
        ASSERT_EQ(currentMode(), kCustom);
        ASSERT_TRUE(page("switchOn").toBool());
        worker->start();
        // Effects off: the worker runs the tool, held until all clicks are made.
        ASSERT_TRUE(testsupport::writeAll(hold, ""));
        page("setSwitch(false)");
        ASSERT_TRUE(testsupport::waitUntil([&] { return worker->requestPending() && !worker->waitingForArrival(); }));
        bool saved = false;
        // The notice fades after two seconds: watched as it is shown, not
        // looked at later, which on a slow machine may be after its fade.
        auto *notice = qobject_cast<QQuickItem *>(qvariant_cast<QObject *>(page("savedNotice")));
        ASSERT_NE(notice, nullptr);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !notice->isVisible(); })) << "an earlier notice never faded";
        bool noticeShown = false;
        struct Watch {
            QMetaObject::Connection connection;
            ~Watch() { QObject::disconnect(connection); }
        } noticeWatch{QObject::connect(notice, &QQuickItem::visibleChanged, [&] { noticeShown = noticeShown || notice->isVisible(); })};
        for (const char *click : row.clicks) {
            eval(QStringLiteral("(function(p) { %1 })(dynamicPageHeadphone.item)").arg(QLatin1String(click)));
            saved = saved || std::string(click) == "p.save()";
        }
        ASSERT_TRUE(release()) << "the worker never ran the held tool";
        ASSERT_TRUE(settle());
        const Shown before = shown();
        agree(before, "after the replies");
        if (saved) {
            EXPECT_TRUE(noticeShown) << "no \"Changes saved\" was shown";
            EXPECT_EQ(storedNames().toStdString(), before.name.toStdString()) << "the Saves are stored";
        }
        worker->stopThread();
        ASSERT_TRUE(worker->wait(30000));

        // The next start shows and plays what was stored.
        startWindow();
        openHeadsetPage();
        const Shown after = shown();
        EXPECT_EQ(after.on, before.on);
        EXPECT_EQ(after.tile, before.tile);
        EXPECT_EQ(after.name.toStdString(), before.name.toStdString());
        if (before.tile >= 5 && before.on) {
            // A switch changed after the last Save is an edit never saved:
            // the start brings the stored one back, on the page and the headset.
            const QJsonObject stored = recordOf(before.tile);
            EXPECT_EQ(after.dialog, stored.value("dialogEnhance").toInt() == 1);
            EXPECT_EQ(after.bass, stored.value("bassControl").toInt() == 1);
        }
        agree(after, "after a restart");
    }
}
