// The mouse page end to end: the real main window and page, the real worker
// serving one turn at a time, and a simulated wired mouse behind the HID
// seam (its state and report journal). The listener and the keyboard hook
// are QML stand-ins that record what the page hands them; a test plays the
// listener's events through them.
#include "platform/process/FlashClaim.h"
#include "platform/process/FlashDevices.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QIcon>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "MouseWindowFixture.h"
#include "QmlWindowSupport.h"
#include "TestSupport.h"
#include "platform/hid/SimulatedMouse.h"
#include "platform/settings/Settings.h"
#include "platform/sleep/Sleeper.h"
#include "platform/urlopen/UrlOpener.h"
#include "input/ForegroundMonitor.h"
#include "util/utility.h"
#include "worker/ORVANTA.h"

namespace {

const char kPath[] = "/sim/page-mouse";

class MousePageE2E : public mousewindow::MouseWindowFixture {
protected:
    void SetUp() override
    {
        startWorker(kPath);
        startEngine();
        hook = standIn();
        ASSERT_NO_FATAL_FAILURE(loadMainWindow(hook));
        serveOne();  // the device list the window asks for at start
    }

    QObject *standIn() { return testsupport::createThreadStandIn(engine.get()); }

    QVariant onPage(const QString &js) { return eval(QStringLiteral("(function(page){ return %1 })(dynamicPageMouse.item)").arg(js)); }
    // The text of the settings panel's item of that object name.
    QString text(const char *name)
    {
        return eval(QStringLiteral("(function(){ var o = null; var find = function(item) {"
                                   " if (item.objectName === '%1') return item;"
                                   " for (var i = 0; i < item.children.length; ++i) { var f = find(item.children[i]); if (f) return f }"
                                   " return null }; o = find(dynamicPageMouse.item.settingsPanel); return o ? o.text : '<none>' })()")
                        .arg(QLatin1String(name)))
            .toString();
    }
    // The carousel item of a mouse; busName picks one by its connection.
    int mouseItem(const QString &busName = QString())
    {
        return eval(QStringLiteral("(function(){ for (var i = 0; i < mainPathViewModel.count; ++i)"
                                   " if (mainPathViewModel.get(i).deviceType === 2"
                                   " && ('%1' === '' || mainPathViewModel.get(i).name3 === '%1')) return i;"
                                   " return -1 })()").arg(busName))
            .toInt();
    }
    // The page of the simulated mouse, filled by the whole-mouse read.
    void openPage(const QString &busName = QString())
    {
        const int item = mouseItem(busName);
        ASSERT_GE(item, 0);
        eval(QStringLiteral("chooseDevice(%1)").arg(item));
        ASSERT_EQ(lastRequest().value("runFunction").toInt(), 6);
        serve();
        ASSERT_EQ(onPage("page.startApp").toInt(), 1);
    }
    bool failureShown() { return onPage("page.failureNotice.visible").toBool(); }
    // Two sets in flight, the mouse refusing one of them: the worker's own
    // thread answers the first, as in the program, so its answer waits in the
    // page's queue while the page sends the second.
    void sendTwoInFlight(const std::function<void()> &first, const std::function<void()> &second, bool refuseFirst)
    {
        auto f = mouse->faults();
        f.rejectSets = refuseFirst;
        mouse->setFaults(f);
        first();
        std::thread turn([this] { worker->runTurn(); });
        turn.join();
        f.rejectSets = !refuseFirst;
        mouse->setFaults(f);
        second();
        QCoreApplication::processEvents();
        serve();
        mouse->setFaults({});
    }
    // The program's start again: a new worker and window over the same data
    // folder and the same mouse.
    void restartProgram()
    {
        engine.reset();
        worker.reset();
        worker = std::make_unique<ORVANTA>();
        worker->appDataPath = dir.path();
        worker->devMouse.appDataPath = dir.path();
        worker->setForegroundSource(&none);
        startEngine();
        hook = standIn();
        ASSERT_NO_FATAL_FAILURE(loadMainWindow(hook));
        serve();
    }
    QVariantMap lastListenerRequest()
    {
        const QVariantList l = listener->property("requests").toList();
        return l.isEmpty() ? QVariantMap() : l.last().toMap();
    }

    QObject *hook = nullptr;
};

TEST_F(MousePageE2E, WholeMouseReadFillsThePageAndFeedsTheListener)
{
    mouse->edit([](platform::hidio::SimulatedMouse::State &s) {
        s.dpiQuantity = 4;
        s.dpiLevel = 2;
        s.stages[2].x = 3200;
        s.stages[2].y = 3200;
        s.wiredRate = 4;
        s.lod = 3;
    });
    openPage();
    EXPECT_EQ(onPage("page.performancePanel.stageCombo.currentText").toString(), "4");
    EXPECT_EQ(onPage("page.performancePanel.dpiRGB_Setting_index").toInt(), 3);
    EXPECT_EQ(eval("dpi_X_Bar").toInt(), 3200);
    EXPECT_EQ(eval("reportRate_wired").toInt(), 2000);
    EXPECT_TRUE(onPage("page.performancePanel.lod2mm").toBool());
    EXPECT_FALSE(eval("maskMainGUI.visible").toBool());
    EXPECT_FALSE(failureShown());
    EXPECT_EQ(onPage("page.modeText").toString(), "USB - 2000 Hz");
    EXPECT_EQ(onPage("page.mouseConnectType").toInt(), 2);

    const QVariantMap bg = lastListenerRequest();
    EXPECT_EQ(bg.value("Control").toInt(), 2);
    EXPECT_EQ(bg.value("currentHID_Path").toString(), QString::fromLatin1(kPath));
    EXPECT_FALSE(bg.value("qStr_MCU_UUID").toString().isEmpty());
    EXPECT_EQ(bg.value("vendor_id").toString().toUpper(), "2DBF");
    EXPECT_EQ(bg.value("product_id").toString().toUpper(), "5038");
    EXPECT_EQ(bg.value("mouseProfile").toInt(), int(mouse->state().activeProfile));
    EXPECT_GE(listener->property("startCount").toInt(), 1);
}

// The information drawer and the Power Setting tab show what the mouse
// holds, from the whole-mouse read on (before the tab was ever opened).
TEST_F(MousePageE2E, InformationDrawerShowsThePowerSettingsTheMouseHolds)
{
    mouse->edit([](platform::hidio::SimulatedMouse::State &s) { s.sleepMinutes = 5; s.eco = 3; });
    openPage();
    eval("dynamicPageMouse.item.clickShowInfo = true");  // the drawer's button
    ASSERT_EQ(lastRequest().value("runFunction").toInt(), 44);
    serve();
    const QString find = QStringLiteral("(function f(item, name) { if (item.objectName === name) return item;"
                                        " for (var i = 0; i < item.children.length; ++i) { var c = f(item.children[i], name);"
                                        " if (c) return c } return null })(dynamicPageMouse.item, '%1')");
    EXPECT_EQ(eval(find.arg("drawerSleep") + ".text").toString(), QStringLiteral("5 min"));
    EXPECT_EQ(eval(find.arg("drawerEco") + ".text").toString(), QStringLiteral("30 %"));
    // The Power Setting tab says the same.
    eval("dynamicPageMouse.item.selectTab(2)");
    serve();
    EXPECT_EQ(eval(find.arg("sleepCombo") + ".currentText").toString(), QStringLiteral("05"));
    EXPECT_EQ(eval(find.arg("ecoCombo") + ".currentText").toString(), QStringLiteral("30"));
}

TEST_F(MousePageE2E, PerformanceChangesReachTheMouse)
{
    openPage();
    eval("dynamicPageMouse.item.selectTab(2)");
    EXPECT_EQ(lastRequest().value("runFunction").toInt(), 44);
    mouse->edit([](platform::hidio::SimulatedMouse::State &s) { s.sleepMinutes = 6; s.eco = 5; });
    serve();
    EXPECT_EQ(onPage("page.performancePanel.sleepCombo.currentText").toString(), "06");

    // The X slider let go at 1,600 on the selected stage, Y following X.
    const int level = mouse->state().dpiLevel;
    eval("dynamicPageMouse.item.performancePanel.applyXSlider(1610)");
    EXPECT_TRUE(eval("maskMainGUI.visible").toBool());
    serve();
    EXPECT_EQ(mouse->state().stages[size_t(level)].x, 1500);
    EXPECT_EQ(mouse->state().stages[size_t(level)].y, 1500);
    EXPECT_FALSE(eval("maskMainGUI.visible").toBool());
    EXPECT_FALSE(failureShown());

    // Lift-off 2 mm, then the polling rate from its sub-tab.
    eval("dynamicPageMouse.item.performancePanel.chooseLod(3)");
    serve();
    EXPECT_EQ(mouse->state().lod, 3);
    eval("dynamicPageMouse.item.performancePanel.selectSubTab(2)");
    eval("dynamicPageMouse.item.performancePanel.chooseUsbRate(4000)");
    serve();
    EXPECT_EQ(mouse->state().wiredRate, 2);
    EXPECT_FALSE(failureShown());
    // A sleep delay chosen on the Power Setting sub-tab.
    eval("dynamicPageMouse.item.performancePanel.selectSubTab(3)");
    eval("dynamicPageMouse.item.performancePanel.chooseSleep(1)");
    serve();
    EXPECT_EQ(mouse->state().sleepMinutes, 2);
}

// A mouse that reports stages outside the sensor's range: a click on a stage
// sends them back, the worker refuses them before the mouse sees anything,
// and the page says why.
TEST_F(MousePageE2E, OutOfRangeStagesOfAFullReplyNeverReachTheMouse)
{
    mouse->edit([](platform::hidio::SimulatedMouse::State &s) {
        s.stages[1].x = 0;
        s.stages[1].y = 0;
        s.stages[4].x = 65535;
    });
    openPage();
    mouse->clearJournal();
    eval("dynamicPageMouse.item.performancePanel.selectStage(1)");
    ASSERT_EQ(lastRequest().value("runFunction").toInt(), 10);
    EXPECT_EQ(lastRequest().value("DPI2_X").toInt(), 0);
    serve();
    for (const QByteArray &r : mouse->journal())
        EXPECT_FALSE(uint8_t(r.at(1)) == 0x40 && uint8_t(r.at(2)) == 0x06) << r.toHex().constData();
    EXPECT_EQ(mouse->state().stages[1].x, 0);
    EXPECT_EQ(mouse->state().stages[4].x, 65535);
    EXPECT_TRUE(failureShown());
    EXPECT_TRUE(onPage("page.failureNotice.reason").toString().contains("between 100 and 26000"));
    EXPECT_FALSE(eval("maskMainGUI.visible").toBool());
}

// "Reset" on a profile that is not the active one: afterwards the mouse,
// the worker, the page and the listener's request name the same profile.
TEST_F(MousePageE2E, ResetOfAnotherProfileKeepsEveryoneOnTheMousesProfile)
{
    openPage();
    eval("dynamicPageMouse.item.profilePanelLoader.item.selectProfile(2)");
    ASSERT_EQ(lastRequest().value("runFunction").toInt(), 1);
    serve();
    ASSERT_EQ(mouse->state().activeProfile, 2);
    eval("dynamicPageMouse.item.profilePanelLoader.item.resetProfile(4)");
    ASSERT_EQ(lastRequest().value("runFunction").toInt(), 16);
    serve();
    EXPECT_FALSE(failureShown());
    const int active = mouse->state().activeProfile;
    EXPECT_EQ(active, 4);
    EXPECT_EQ(worker->currentMouseProfile, active);
    EXPECT_EQ(onPage("page.profilePanelLoader.item.profileNo").toInt(), active);
    EXPECT_EQ(eval("profile_No").toInt(), active);
    EXPECT_EQ(lastListenerRequest().value("mouseProfile").toInt(), active);
}

// A profile selection or reset the mouse refused or never answered: the
// menu, the window, the worker and the listener stay on the profile the
// mouse is on, and the page says the change failed.
TEST_F(MousePageE2E, ProfileTheMouseDidNotSwitchToIsNotShown)
{
    ASSERT_NO_FATAL_FAILURE(openPage());
    eval("dynamicPageMouse.item.profilePanelLoader.item.selectProfile(2)");
    serve();
    ASSERT_EQ(mouse->state().activeProfile, 2);
    ASSERT_FALSE(failureShown());
    const QString shown = QStringLiteral(
        "[page.profilePanelLoader.item.profileNo, page.profilePanelLoader.item.currentProfileText, page.profileName].join()");
    const std::string confirmed = onPage(shown).toString().toStdString();
    const struct {
        const char *name;
        const char *change;
        int request;
    } changes[] = {{"select", "selectProfile(4)", 1}, {"reset", "resetProfile(4)", 16}};
    for (const auto &c : changes) {
        SCOPED_TRACE(c.name);
        for (const auto &f : mousewindow::kMouseFaults) {
            SCOPED_TRACE(f.name);
            // A silent mouse may have switched all the same.
            mouse->edit([](platform::hidio::SimulatedMouse::State &st) { st.activeProfile = 2; });
            failSets(f);
            eval(QStringLiteral("dynamicPageMouse.item.profilePanelLoader.item.%1").arg(QLatin1String(c.change)));
            ASSERT_EQ(lastRequest().value("runFunction").toInt(), c.request);
            serve();
            mouse->setFaults({});
            EXPECT_TRUE(failureShown());
            EXPECT_FALSE(eval("maskMainGUI.visible").toBool());
            EXPECT_EQ(onPage(shown).toString().toStdString(), confirmed);
            EXPECT_EQ(eval("profile_No").toInt(), 2);
            EXPECT_EQ(worker->currentMouseProfile, 2);
            EXPECT_EQ(lastListenerRequest().value("mouseProfile").toInt(), 2);
            if (f.reject) {
                EXPECT_EQ(mouse->state().activeProfile, 2);
            }
            onPage("page.failureNotice.visible = false");
        }
    }
    eval("dynamicPageMouse.item.profilePanelLoader.item.selectProfile(4)");
    serve();
    EXPECT_FALSE(failureShown());
    EXPECT_EQ(mouse->state().activeProfile, 4);
    EXPECT_EQ(onPage("page.profilePanelLoader.item.profileNo").toInt(), 4);
    EXPECT_EQ(eval("profile_No").toInt(), 4);
    EXPECT_EQ(lastListenerRequest().value("mouseProfile").toInt(), 4);
}

TEST_F(MousePageE2E, LightingRoundTripsThroughTheMouse)
{
    openPage();
    eval("dynamicPageMouse.item.selectTab(3)");
    EXPECT_EQ(lastRequest().value("runFunction").toInt(), 43);
    serve();
    // Ripple in green: sent, stored on the mouse, read back the same.
    eval("(function(p){ p.hexField.text = '00FF00'; p.hexEdited('00FF00'); p.hexAccepted(); p.chooseEffect(4) })"
         "(dynamicPageMouse.item.lightingPanel)");
    EXPECT_EQ(lastRequest().value("runFunction").toInt(), 32);
    EXPECT_EQ(lastRequest().value("ARGB_function").toInt(), 129);
    serve();
    EXPECT_FALSE(failureShown());
    eval("dynamicPageMouse.item.lightingPanel.effectMode_mouse = 1");
    eval("dynamicPageMouse.item.selectTab(3)");
    serve();
    EXPECT_EQ(onPage("page.lightingPanel.effectMode_mouse").toInt(), 4);
    EXPECT_EQ(onPage("page.lightingPanel.hex_color").toString(), "#00FF00");

    // Off: the mouse reads back black and the page shows the lighting off.
    eval("dynamicPageMouse.item.lightingPanel.toggleLighting()");
    serve();
    eval("dynamicPageMouse.item.selectTab(3)");
    serve();
    EXPECT_EQ(onPage("page.rgbStateText").toString(), "OFF");
    EXPECT_EQ(onPage("page.lightingPanel.rgbIsOFF").toInt(), 1);
}

// Two lighting sets in flight (the second sent before the page saw the first
// answered): whichever of them the mouse refused, the page ends on the effect
// the mouse took last, and reads it back the same.
TEST_F(MousePageE2E, TwoLightingSetsInFlightEndOnWhatTheMouseTook)
{
    openPage();
    eval("dynamicPageMouse.item.selectTab(3)");
    serve();
    const struct {
        const char *name;
        bool refuseFirst;
        int shown;
    } cases[] = {{"first refused", true, 5}, {"second refused", false, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        eval("dynamicPageMouse.item.lightingPanel.chooseEffect(2)");
        serve();
        ASSERT_FALSE(failureShown());
        sendTwoInFlight([this] { eval("dynamicPageMouse.item.lightingPanel.chooseEffect(4)"); },
                        [this] { eval("dynamicPageMouse.item.lightingPanel.chooseEffect(5)"); }, c.refuseFirst);
        EXPECT_TRUE(failureShown());
        EXPECT_EQ(onPage("page.lightingPanel.effectMode_mouse").toInt(), c.shown);
        onPage("page.failureNotice.visible = false");
        eval("dynamicPageMouse.item.lightingPanel.effectMode_mouse = 1");
        eval("dynamicPageMouse.item.selectTab(3)");
        serve();
        EXPECT_EQ(onPage("page.lightingPanel.effectMode_mouse").toInt(), c.shown) << "read back from the mouse";
    }
}

// The same for a setting of the performance panel: two sleep delays in flight.
TEST_F(MousePageE2E, TwoSettingsInFlightEndOnWhatTheMouseTook)
{
    ASSERT_NO_FATAL_FAILURE(openPage());
    onPage("page.performancePanel.selectSubTab(3)");
    const struct {
        const char *name;
        bool refuseFirst;
        int minutes;  // what the mouse holds and the page shows at the end
    } cases[] = {{"first refused", true, 7}, {"second refused", false, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        onPage("page.performancePanel.chooseSleep(1)");
        serve();
        ASSERT_FALSE(failureShown());
        sendTwoInFlight([this] { onPage("page.performancePanel.chooseSleep(4)"); },
                        [this] { onPage("page.performancePanel.chooseSleep(6)"); }, c.refuseFirst);
        EXPECT_TRUE(failureShown());
        EXPECT_EQ(mouse->state().sleepMinutes, c.minutes);
        EXPECT_EQ(onPage("[page.sleepMinutes, page.performancePanel.sleepCombo.currentIndex].join()").toString(),
                  QStringLiteral("%1,%2").arg(c.minutes).arg(c.minutes - 1));
        onPage("page.failureNotice.visible = false");
    }
}

// Off, read back as black (a tab change: 43; a restart: 6), then "ON": the
// mouse lights again with the effect and the colour it last lit with, never
// in black, and not as Single Color when another effect lit (the mouse keeps
// an off as black Single Color).
TEST_F(MousePageE2E, LightingSwitchedOnAfterItWasReadBackOffRelightsTheLastColour)
{
    const struct {
        const char *name;
        bool restart;
        int effect;
        const char *hex;
        int r, g, b;
    } cases[] = {{"tab change", false, 2, "00FF00", 0, 255, 0}, {"restart", true, 5, "3366CC", 0x33, 0x66, 0xCC},
                 {"single colour", false, 1, "FF8800", 0xFF, 0x88, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(openPage());
        eval("dynamicPageMouse.item.selectTab(3)");
        serve();
        eval(QStringLiteral("dynamicPageMouse.item.lightingPanel.chooseEffect(%1)").arg(c.effect));
        serve();
        eval(QStringLiteral("(function(p){ p.hexField.text = '%1'; p.hexEdited('%1'); p.hexAccepted() })"
                            "(dynamicPageMouse.item.lightingPanel)")
                 .arg(QLatin1String(c.hex)));
        serve();
        eval("dynamicPageMouse.item.lightingPanel.toggleLighting()");
        ASSERT_EQ(lastRequest().value("R_Color").toInt() + lastRequest().value("G_Color").toInt()
                      + lastRequest().value("B_Color").toInt(), 0);
        serve();
        if (c.restart) {
            ASSERT_NO_FATAL_FAILURE(restartProgram());
            ASSERT_NO_FATAL_FAILURE(openPage());
        }
        eval("dynamicPageMouse.item.selectTab(3)");
        ASSERT_EQ(lastRequest().value("runFunction").toInt(), 43);
        serve();
        ASSERT_EQ(onPage("page.rgbStateText").toString(), "OFF");

        eval("dynamicPageMouse.item.lightingPanel.toggleLighting()");
        EXPECT_EQ(onPage("page.rgbStateText").toString(), "ON");
        const QVariantMap on = lastRequest();
        ASSERT_EQ(on.value("runFunction").toInt(), 32);
        EXPECT_EQ(on.value("ARGB_mode").toInt(), c.effect);
        EXPECT_EQ(on.value("R_Color").toInt(), c.r);
        EXPECT_EQ(on.value("G_Color").toInt(), c.g);
        EXPECT_EQ(on.value("B_Color").toInt(), c.b);
        serve();
        EXPECT_FALSE(failureShown());
        // The mouse itself reads back lit, in that colour.
        eval("dynamicPageMouse.item.selectTab(3)");
        serve();
        EXPECT_EQ(onPage("page.rgbStateText").toString(), "ON");
        EXPECT_EQ(onPage("page.lightingPanel.hex_color").toString(), QStringLiteral("#") + QLatin1String(c.hex));
        EXPECT_EQ(onPage("page.lightingPanel.effectMode_mouse").toInt(), c.effect);
    }
}

// A valid performance block whose profile byte names no profile (0, 7): the
// worker, the page and the listener stay on the profile they knew.
TEST_F(MousePageE2E, ProfileByteOutsideOneToFiveIsNotTaken)
{
    mouse->edit([](platform::hidio::SimulatedMouse::State &s) { s.activeProfile = 2; });
    ASSERT_NO_FATAL_FAILURE(openPage());
    ASSERT_EQ(worker->currentMouseProfile, 2);
    for (int reported : {0, 7}) {
        SCOPED_TRACE(reported);
        mouse->edit([&](platform::hidio::SimulatedMouse::State &s) { s.activeProfile = uint8_t(reported); });
        eval("sendMouseRequest(6)");
        serve();
        EXPECT_EQ(worker->currentMouseProfile, 2);
        EXPECT_EQ(eval("profile_No").toInt(), 2);
        EXPECT_EQ(lastListenerRequest().value("mouseProfile").toInt(), 2);
    }
}

// The lift-off boxes show what the mouse holds: changing tabs and sub-tabs
// leaves "Calibration" ticked while the mouse holds LOD 1.
TEST_F(MousePageE2E, TabChangesKeepTheLiftOffTheMouseHolds)
{
    mouse->edit([](platform::hidio::SimulatedMouse::State &s) { s.lod = 1; });
    ASSERT_NO_FATAL_FAILURE(openPage());
    ASSERT_TRUE(onPage("page.performancePanel.lodCalibration").toBool());
    const struct {
        const char *step;
        bool request;
    } steps[] = {{"page.performancePanel.selectSubTab(2)", false}, {"page.performancePanel.selectSubTab(1)", false},
                 {"page.selectTab(3)", true}, {"page.selectTab(2)", true}, {"page.performancePanel.selectSubTab(1)", false}};
    for (const auto &st : steps) {
        SCOPED_TRACE(st.step);
        onPage(QLatin1String(st.step));
        if (st.request)
            serve();
        EXPECT_TRUE(onPage("page.performancePanel.lodCalibration").toBool());
        EXPECT_FALSE(onPage("page.performancePanel.lod1mm").toBool());
        EXPECT_FALSE(onPage("page.performancePanel.lod2mm").toBool());
    }
    EXPECT_EQ(mouse->state().lod, 1);
}

// A setting the mouse refuses or never answers: the notice, and the page back
// on what was last confirmed (lift-off, polling rate, sleep delay, eco
// level); one the mouse takes stays shown.
TEST_F(MousePageE2E, RefusedSettingShowsWhatWasLastConfirmed)
{
    mouse->edit([](platform::hidio::SimulatedMouse::State &s) { s.lod = 2; });
    ASSERT_NO_FATAL_FAILURE(openPage());
    ASSERT_TRUE(onPage("page.performancePanel.lod1mm").toBool());
    const struct {
        const char *name;
        int subTab;
        const char *change;
        const char *shown;  // what the page shows of the setting
    } settings[] = {
        {"lift-off", 1, "page.performancePanel.chooseLod(3)",
         "[page.performancePanel.lodCalibration, page.performancePanel.lod1mm, page.performancePanel.lod2mm].join()"},
        {"polling rate", 2, "page.performancePanel.chooseUsbRate(4000)",
         "[page.performancePanel.usbRate, page.performancePanel.usbSlider.value, page.modeText].join()"},
        {"sleep delay", 3, "page.performancePanel.chooseSleep(5)", "[page.sleepMinutes, page.performancePanel.sleepCombo.currentIndex].join()"},
        {"eco level", 3, "page.performancePanel.chooseEco(5)", "[page.ecoPercent, page.performancePanel.ecoCombo.currentIndex].join()"},
    };
    for (const auto &st : settings) {
        SCOPED_TRACE(st.name);
        onPage(QStringLiteral("page.performancePanel.selectSubTab(%1)").arg(st.subTab));
        const QString confirmed = onPage(QLatin1String(st.shown)).toString();
        for (const auto &c : mousewindow::kMouseFaults) {
            SCOPED_TRACE(c.name);
            const auto before = mouse->state();
            failSets(c);
            onPage(QLatin1String(st.change));
            ASSERT_NE(onPage(QLatin1String(st.shown)).toString(), confirmed);
            serve();
            mouse->setFaults({});
            EXPECT_TRUE(failureShown());
            EXPECT_EQ(onPage(QLatin1String(st.shown)).toString(), confirmed);
            // A silent mouse may have taken it: still only a confirmed change is shown.
            if (c.reject) {
                EXPECT_EQ(mouse->state().lod, before.lod);
                EXPECT_EQ(mouse->state().wiredRate, before.wiredRate);
                EXPECT_EQ(mouse->state().sleepMinutes, before.sleepMinutes);
            }
            onPage("page.failureNotice.visible = false");
        }
        onPage(QLatin1String(st.change));
        const QString chosen = onPage(QLatin1String(st.shown)).toString();
        serve();
        EXPECT_FALSE(failureShown());
        EXPECT_EQ(onPage(QLatin1String(st.shown)).toString(), chosen);
    }
    EXPECT_EQ(mouse->state().lod, 3);
    EXPECT_EQ(mouse->state().wiredRate, 2);
    EXPECT_EQ(mouse->state().sleepMinutes, 6);
}

// A calibration start the mouse refused or never answered: the window does
// not count down a calibration that is not running; it offers Start again
// and the page says the start failed.
TEST_F(MousePageE2E, CalibrationTheMouseDidNotStartIsNotCountedDown)
{
    mouse->edit([](platform::hidio::SimulatedMouse::State &s) { s.lod = 2; });
    ASSERT_NO_FATAL_FAILURE(openPage());
    eval("dynamicPageMouse.item.selectTab(2)");
    serve();
    onPage("page.performancePanel.selectSubTab(1)");
    const QString window = QStringLiteral(
        "(function(w){ return [w.visible, w.state_, w.primaryText, w.timer.running].join() })"
        "(dynamicPageMouse.item.performancePanel.calibrationWindow)");
    for (const auto &f : mousewindow::kMouseFaults) {
        SCOPED_TRACE(f.name);
        onPage("page.performancePanel.chooseLod(1)");
        ASSERT_EQ(eval(window).toString().toStdString(), "true,0,Start,false");
        failSets(f);
        onPage("page.performancePanel.calibrationWindow.start()");
        ASSERT_EQ(lastRequest().value("runFunction").toInt(), 14);
        serve();
        mouse->setFaults({});
        EXPECT_TRUE(failureShown());
        EXPECT_EQ(eval(window).toString().toStdString(), "true,0,Start,false");
        EXPECT_FALSE(onPage("page.performancePanel.lodCalibration").toBool());
        onPage("page.failureNotice.visible = false");
        onPage("page.performancePanel.cancelCalibration()");
    }
    // Started for real, it runs.
    onPage("page.performancePanel.chooseLod(1)");
    onPage("page.performancePanel.calibrationWindow.start()");
    serve();
    EXPECT_FALSE(failureShown());
    EXPECT_EQ(eval(window).toString().toStdString(), "true,1,Done,true");
}

TEST_F(MousePageE2E, MouseThatDoesNotAnswerShowsTheFailureNotice)
{
    openPage();
    auto f = mouse->faults();
    f.silent = true;
    mouse->setFaults(f);
    eval("dynamicPageMouse.item.performancePanel.chooseLod(3)");
    serve();
    EXPECT_TRUE(failureShown());
    EXPECT_FALSE(eval("maskMainGUI.visible").toBool());
    // A failure of the mouse itself keeps the usual words.
    auto *notice = eval("dynamicPageMouse.item.failureNotice").value<QObject *>();
    ASSERT_TRUE(notice);
    QObject *line = notice->findChild<QObject *>("failedNoticeMessage");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->property("text").toString().toStdString(), "Please Try Again");
    // The whole-mouse read failing shows no notice of its own.
    eval("dynamicPageMouse.item.failureNotice.visible = false");
    eval("sendMouseRequest(6)");
    serve();
    EXPECT_FALSE(failureShown());
}

// Stage values and the stage count change on the page before the mouse
// answers; when the mouse does not take them the page shows again what the
// mouse holds, with the notice.
TEST_F(MousePageE2E, StagesTheMouseDidNotTakeArePutBack)
{
    openPage();
    const auto before = mouse->state();
    const int level = before.dpiLevel;
    ASSERT_NE(before.stages[size_t(level)].x, 1500);
    ASSERT_NE(before.dpiQuantity, 2);
    auto f = mouse->faults();
    f.failWrite = true;
    mouse->setFaults(f);
    const char *changes[] = {"applyXSlider(1610)", "chooseStageCount('2')", "setXyMode(true); panel.applyYSlider(3010)"};
    for (const char *change : changes) {
        SCOPED_TRACE(change);
        eval("dynamicPageMouse.item.failureNotice.visible = false");
        eval(QStringLiteral("(function(panel){ panel.%1 })(dynamicPageMouse.item.performancePanel)").arg(change));
        serve();
        EXPECT_TRUE(failureShown());
        for (int n = 0; n < 5; ++n) {
            EXPECT_EQ(onPage(QStringLiteral("page.performancePanel.stages[%1].x").arg(n)).toInt(), before.stages[size_t(n)].x);
            EXPECT_EQ(onPage(QStringLiteral("page.performancePanel.stages[%1].y").arg(n)).toInt(), before.stages[size_t(n)].y);
        }
        EXPECT_EQ(onPage("page.performancePanel.xSlider.value").toInt(), before.stages[size_t(level)].x);
        EXPECT_EQ(eval("dpi_Quantity").toInt(), before.dpiQuantity);
        EXPECT_EQ(onPage("page.performancePanel.dpiRGB_Setting_index").toInt(), level + 1);
        EXPECT_FALSE(eval("maskMainGUI.visible").toBool());
    }
    for (size_t n = 0; n < 5; ++n)
        EXPECT_EQ(mouse->state().stages[n].x, before.stages[n].x);
    EXPECT_EQ(mouse->state().dpiQuantity, before.dpiQuantity);
}

TEST_F(MousePageE2E, SystemSettingsWithoutAKnownProgramSaysSoNotAMouseError)
{
    openPage();
    const QByteArray oldPath = qgetenv("PATH");
    QTemporaryDir bin;
    const struct { bool programPresent; bool notice; const char *line; } cases[] = {
        {false, true, "No mouse settings program of this desktop was found."},
        {true, false, nullptr},
    };
    for (const auto &c : cases) {
        if (c.programPresent) {
            testsupport::writeAll(bin.filePath("gnome-control-center"), "#!/bin/sh\nexit 0\n");
            QFile::setPermissions(bin.filePath("gnome-control-center"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        qputenv("PATH", bin.path().toUtf8());
        eval("dynamicPageMouse.item.failureNotice.visible = false");
        eval("dynamicPageMouse.item.sendMouse(39)");
        serve();
        qputenv("PATH", oldPath);
        EXPECT_EQ(failureShown(), c.notice) << c.programPresent;
        if (c.line) {
            EXPECT_EQ(onPage("page.failureNotice.reason").toString().toStdString(), c.line);
        }
    }
}

TEST_F(MousePageE2E, SettingsReadTheVersionsAndResetAllRestoresTheMouse)
{
    openPage();
    EXPECT_EQ(eval("fw_NXPVersion").toString().isEmpty(), false);
    mouse->edit([](platform::hidio::SimulatedMouse::State &s) { s.dpiQuantity = 3; });
    eval("dynamicPageMouse.item.showSettings(true)");
    eval("dynamicPageMouse.item.settingsPanel.confirmReset()");
    EXPECT_EQ(lastRequest().value("runFunction").toInt(), 999);
    serve();
    // The reply asks for the whole mouse again.
    EXPECT_EQ(lastRequest().value("runFunction").toInt(), 6);
    serve();
    EXPECT_FALSE(failureShown());
    EXPECT_FALSE(onPage("page.settingsShown").toBool());
    EXPECT_FALSE(eval("maskMainGUI.visible").toBool());
}

TEST_F(MousePageE2E, WithoutTheServerThereIsNoFirmwareVerdictAndAFailedDownloadSaysSo)
{
    ASSERT_EQ(lastRequest().value("Control").toInt(), 11);
    serve();  // the server information: the server cannot be reached
    ASSERT_TRUE(eval("versionCheckFailed").toBool());
    openPage();
    eval("dynamicPageMouse.item.showSettings(true)");
    EXPECT_EQ(text("mouseFwStatus"), "Could not check for updates");
    EXPECT_EQ(text("dongleFwStatus"), "Could not check for updates");

    // A firmware download that cannot be made says so and gives the button back.
    eval("dynamicPageMouse.item.settingsPanel.mouseUpdateClicked()");
    ASSERT_EQ(lastRequest().value("Control").toInt(), 9);
    serve();
    EXPECT_EQ(text("mouseFwStatus"), "Download failed, please retry");
    EXPECT_FALSE(onPage("page.settingsPanel.mouseButtonBusy").toBool());
    EXPECT_EQ(onPage("page.settingsPanel.mouseButtonText").toString(), "Update");
    EXPECT_TRUE(onPage("page.settingsPanel.mouseButtonUsable").toBool());
    EXPECT_FALSE(onPage("page.mouseFWUpdating").toBool());
}

// While a flash of the mouse or its receiver still runs (here held by
// another claim of the device, as another session's run holds it), neither
// update starts, and the page says that a flash still runs instead of
// blaming the device.
TEST_F(MousePageE2E, AFlashStillRunningIsSaidOnThePageNotAsADeviceFailure)
{
    ASSERT_EQ(lastRequest().value("Control").toInt(), 11);
    serve();
    openPage();
    eval("dynamicPageMouse.item.showSettings(true)");
    platform::FlashClaim running(platform::flashDeviceName(platform::FlashDevice::Receiver));
    ASSERT_TRUE(running.claimed());
    eval("dynamicPageMouse.item.settingsPanel.dongleUpdateClicked()");
    ASSERT_EQ(lastRequest().value("Control").toInt(), 9);
    ASSERT_EQ(lastRequest().value("FwSwitch").toInt(), 2);
    serve();
    EXPECT_TRUE(text("dongleFwStatus").contains("still running")) << text("dongleFwStatus").toStdString();
    EXPECT_FALSE(onPage("page.mouseFWUpdating").toBool());

    eval("dynamicPageMouse.item.settingsPanel.mouseUpdateClicked()");
    ASSERT_EQ(lastRequest().value("Control").toInt(), 9);
    ASSERT_EQ(lastRequest().value("FwSwitch").toInt(), 0);
    serve();
    EXPECT_TRUE(text("mouseFwStatus").contains("still running")) << text("mouseFwStatus").toStdString();
    EXPECT_TRUE(onPage("page.settingsPanel.mouseButtonUsable").toBool()) << "a retry is possible";
}

// After a failed check the Update buttons stay grey, and a click on one
// says why instead of doing nothing.
TEST_F(MousePageE2E, GreyUpdateButtonsAfterAFailedCheckSayWhy)
{
    ASSERT_EQ(lastRequest().value("Control").toInt(), 11);
    serve();  // the server information: the server cannot be reached
    ASSERT_TRUE(eval("versionCheckFailed").toBool());
    openPage();
    eval("dynamicPageMouse.item.showSettings(true)");
    auto *window = qobject_cast<QQuickWindow *>(root);
    ASSERT_TRUE(window);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    for (const char *name : {"mouseFwButton", "dongleFwButton"}) {
        SCOPED_TRACE(name);
        eval("dynamicPageMouse.item.failureNotice.visible = false");
        const QVariantList at = eval(QStringLiteral(
            "(function(){ var find = function(item) { if (item.objectName === '%1') return item;"
            " for (var i = 0; i < item.children.length; ++i) { var f = find(item.children[i]); if (f) return f }"
            " return null }; var b = find(dynamicPageMouse.item.settingsPanel);"
            " var p = b.mapToItem(null, b.width / 2, b.height / 2); return [p.x, p.y, b.usable] })()")
                                           .arg(QLatin1String(name)))
                                    .toList();
        ASSERT_EQ(at.size(), 3);
        EXPECT_FALSE(at[2].toBool()) << "grey";
        const int before = int(lastRequest().value("Control").toInt());
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(at[0].toInt(), at[1].toInt()));
        QCoreApplication::processEvents();
        EXPECT_TRUE(failureShown());
        EXPECT_TRUE(onPage("page.failureNotice.reason").toString().contains("No update information"))
            << onPage("page.failureNotice.reason").toString().toStdString();
        EXPECT_EQ(lastRequest().value("Control").toInt(), before) << "nothing is sent";
    }
}

TEST_F(MousePageE2E, LostMouseEmptiesTheCarouselAndIsLookedForAgain)
{
    openPage();
    mouse->unplug();
    const QVariantMap lost{{"Control", 2}, {"function", QString()}, {"ErrorOpenDevice", 1}};
    QMetaObject::invokeMethod(listener, "emitReply", Q_ARG(QVariant, QVariant(lost)));
    QCoreApplication::processEvents();
    EXPECT_EQ(lastRequest().value("Control").toInt(), 0);
    EXPECT_EQ(eval("mainPathViewModel.count").toInt(), 0);
    EXPECT_FALSE(eval("connectError").toBool());
    serve();
    EXPECT_EQ(eval("mouseNum").toInt(), 0);
    EXPECT_LT(mouseItem(), 0);
    EXPECT_TRUE(eval("dynamicPageMouse.item === null").toBool());

    mouse->plugIn();
    eval("refresh()");
    serve();
    EXPECT_GE(mouseItem(), 0);
    openPage();
}

TEST_F(MousePageE2E, EachConnectionShowsItsOwnPollingRate)
{
    // A mouse over the receiver besides the wired one: 500 Hz on 2.4G.
    auto rf = backend->addMouse("/sim/page-rf-mouse", 0x5036, platform::hidio::BusUsb);
    rf->edit([](platform::hidio::SimulatedMouse::State &s) { s.wirelessRate = 16; s.wiredRate = 8; });
    eval("refresh()");
    serve();
    openPage("2.4G");
    EXPECT_EQ(onPage("page.modeText").toString(), "2.4G - 500 Hz");
    eval("dynamicPageMouse.item.selectTab(2)");
    serve();
    eval("dynamicPageMouse.item.performancePanel.selectSubTab(2)");
    eval("dynamicPageMouse.item.performancePanel.chooseUsbRate(4000)");
    serve();
    EXPECT_EQ(rf->state().wiredRate, 2) << "the cable rate reached the mouse";
    EXPECT_EQ(onPage("page.modeText").toString(), "2.4G - 500 Hz") << "the drawer keeps the 2.4G rate";
    eval("dynamicPageMouse.item.performancePanel.chooseRfRate(1000)");
    serve();
    EXPECT_EQ(rf->state().wirelessRate, 8);
    EXPECT_EQ(onPage("page.modeText").toString(), "2.4G - 1000 Hz");

    // The wired mouse shows its cable rate whichever slider moved.
    eval("goBack()");
    serve();
    openPage("USB");
    eval("dynamicPageMouse.item.selectTab(2)");
    serve();
    eval("dynamicPageMouse.item.performancePanel.selectSubTab(2)");
    eval("dynamicPageMouse.item.performancePanel.chooseUsbRate(2000)");
    serve();
    eval("dynamicPageMouse.item.performancePanel.chooseRfRate(250)");
    serve();
    EXPECT_EQ(onPage("page.modeText").toString(), "USB - 2000 Hz");
}

TEST_F(MousePageE2E, UpperBatteryHandleGivesWayAboveTheLowerOne)
{
    openPage();
    eval("dynamicPageMouse.item.selectTab(2)");
    serve();
    eval("dynamicPageMouse.item.performancePanel.selectSubTab(3)");
    const QString file = dir.path() + "/Mouse/BatteryLevelSettings.json";
    auto stored = [&file]() {
        const QJsonObject o = QJsonDocument::fromJson(testsupport::readAll(file)).array().at(0).toObject();
        return std::make_pair(o.value("BatteryLevel_First").toInt(), o.value("BatteryLevel_Second").toInt());
    };
    eval("dynamicPageMouse.item.performancePanel.moveBatteryHandle(false, 40)");
    serve();
    ASSERT_EQ(stored(), std::make_pair(40, 50));
    // [moved value, thresholds after] for the upper handle from 40 / 50.
    const struct { int value; int first; int second; } rows[] = {{40, 40, 50}, {30, 40, 50}, {70, 40, 70}, {20, 40, 50}};
    for (const auto &row : rows) {
        eval(QStringLiteral("dynamicPageMouse.item.performancePanel.moveBatteryHandle(true, %1)").arg(row.value));
        serve();
        EXPECT_EQ(stored(), std::make_pair(row.first, row.second)) << row.value;
        EXPECT_EQ(onPage("page.performancePanel.batterySlider.first.value").toInt(), row.first) << row.value;
        EXPECT_EQ(onPage("page.performancePanel.batterySlider.second.value").toInt(), row.second) << row.value;
        eval("dynamicPageMouse.item.performancePanel.moveBatteryHandle(true, 50)");
        serve();
    }
    // The thresholds come back with the device list.
    eval("goBack()");
    serve();
    EXPECT_EQ(eval("dev_Info_Mouse['BatteryLevel_First']").toInt(), 40);
    EXPECT_EQ(eval("dev_Info_Mouse['BatteryLevel_Second']").toInt(), 50);
}

// Thresholds that could not be written (a full disk) are not shown as kept:
// the page says why.
TEST_F(MousePageE2E, BatteryThresholdsThatCouldNotBeSavedShowTheFailureNotice)
{
    openPage();
    eval("dynamicPageMouse.item.selectTab(2)");
    serve();
    eval("dynamicPageMouse.item.performancePanel.selectSubTab(3)");
    ASSERT_FALSE(failureShown());
    const QString file = dir.path() + "/Mouse/BatteryLevelSettings.json";
    const QByteArray before = testsupport::readAll(file);
    const int first = onPage("page.performancePanel.batterySlider.first.value").toInt();
    const int second = onPage("page.performancePanel.batterySlider.second.value").toInt();
    ASSERT_NE(first, 40);
    {
        testsupport::FileSizeLimit limit(0);
        eval("dynamicPageMouse.item.performancePanel.moveBatteryHandle(false, 40)");
        ASSERT_EQ(lastRequest().value("runFunction").toInt(), 35);
        serve();
    }
    EXPECT_TRUE(failureShown());
    EXPECT_TRUE(onPage("page.failureNotice.reason").toString().contains("could not be saved"))
        << onPage("page.failureNotice.reason").toString().toStdString();
    EXPECT_EQ(testsupport::readAll(file), before);
    // Not stored, not shown: the thresholds that are kept are shown again.
    EXPECT_EQ(onPage("page.performancePanel.batterySlider.first.value").toInt(), first);
    EXPECT_EQ(onPage("page.performancePanel.batterySlider.second.value").toInt(), second);
    EXPECT_EQ(eval("batteryLevel_First").toInt(), first);
    EXPECT_EQ(eval("batteryLevel_Second").toInt(), second);
}

TEST_F(MousePageE2E, LaunchAddressThatNoButtonOpensIsRefusedWhereItIsTyped)
{
    openPage();
    eval("dynamicPageMouse.item.selectTab(1)");
    const QString panel = QStringLiteral("dynamicPageMouse.item.buttonPanelLoader.item");
    ASSERT_TRUE(eval(panel + " !== null").toBool());
    auto launchFiles = [this]() {
        int n = 0;
        for (QDirIterator it(dir.path(), {"UserLaunchData.json"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++n;
        return n;
    };
    const QVariantMap before = lastRequest();
    for (const char *address : {"file:///etc/passwd", "javascript:alert(1)", "/etc/passwd", "smb://host/share"}) {
        eval(panel + ".selectButton(4)");
        eval(panel + ".chooseMoreFunction(2)");
        eval(QStringLiteral("%1.websiteField.text = '%2'").arg(panel, QString::fromLatin1(address)));
        eval(panel + ".saveLaunchEditor()");
        EXPECT_EQ(lastRequest(), before) << address << ": nothing is sent";
        EXPECT_TRUE(eval(panel + ".websiteRefused").toBool()) << address;
        QObject *notice = root->findChild<QObject *>("websiteRefusedText");
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->property("visible").toBool()) << address;
        EXPECT_EQ(eval(panel + ".launchMode").toInt(), 3) << "the editor stays open to correct it";
        EXPECT_FALSE(eval("maskMainGUI.visible").toBool());
        eval(panel + ".cancelLaunchEditor()");
    }
    serve();
    EXPECT_EQ(launchFiles(), 0);

    // A web address is saved and the notice is gone.
    eval(panel + ".selectButton(4)");
    eval(panel + ".chooseMoreFunction(2)");
    eval(panel + ".websiteField.text = 'example.org/help'");
    eval(panel + ".saveLaunchEditor()");
    EXPECT_EQ(lastRequest().value("runFunction").toInt(), 40);
    EXPECT_EQ(lastRequest().value("webside_path").toString(), "example.org/help");
    EXPECT_FALSE(eval(panel + ".websiteRefused").toBool());
    serve();
    EXPECT_EQ(launchFiles(), 1);
}

// A launch action the mouse refused or never answered: the stored launch
// actions are the ones before it (the listener runs what is stored), the
// button keeps its label, and the page says the change failed.
TEST_F(MousePageE2E, LaunchActionTheMouseDidNotTakeIsNotStored)
{
    openPage();
    eval("dynamicPageMouse.item.selectTab(1)");
    const QString panel = QStringLiteral("dynamicPageMouse.item.buttonPanelLoader.item");
    auto assign = [&](const char *address) {
        eval(panel + ".selectButton(4)");
        eval(panel + ".chooseMoreFunction(2)");
        eval(QStringLiteral("%1.websiteField.text = '%2'").arg(panel, QString::fromLatin1(address)));
        eval(panel + ".saveLaunchEditor()");
        ASSERT_EQ(lastRequest().value("runFunction").toInt(), 40);
        serve();
    };
    ASSERT_NO_FATAL_FAILURE(assign("example.org/first"));
    ASSERT_FALSE(failureShown());
    QString launchFile;
    for (QDirIterator it(dir.path(), {"UserLaunchData.json"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        launchFile = it.next();
    ASSERT_FALSE(launchFile.isEmpty());
    const QByteArray stored = testsupport::readAll(launchFile);
    ASSERT_TRUE(stored.contains("example.org/first"));
    const std::string label = eval(panel + ".labelOf(4)").toString().toStdString();
    for (const auto &f : mousewindow::kMouseFaults) {
        SCOPED_TRACE(f.name);
        failSets(f);
        ASSERT_NO_FATAL_FAILURE(assign("example.org/second"));
        mouse->setFaults({});
        EXPECT_TRUE(failureShown());
        EXPECT_EQ(testsupport::readAll(launchFile).toStdString(), stored.toStdString());
        EXPECT_EQ(eval(panel + ".labelOf(4)").toString().toStdString(), label);
        onPage("page.failureNotice.visible = false");
    }
    ASSERT_NO_FATAL_FAILURE(assign("example.org/second"));
    EXPECT_FALSE(failureShown());
    EXPECT_TRUE(testsupport::readAll(launchFile).contains("example.org/second"));
    EXPECT_FALSE(testsupport::readAll(launchFile).contains("example.org/first"));
}

// A launch action is the button handed over on the mouse plus the action in
// the file: when the file refuses, the mouse's button is put back, or the
// button would do nothing at all. The button starts as a plain button here.
TEST_F(MousePageE2E, LaunchActionTheFileCouldNotKeepLeavesTheButtonAsItWas)
{
    openPage();
    eval("dynamicPageMouse.item.selectTab(1)");
    const QString panel = QStringLiteral("dynamicPageMouse.item.buttonPanelLoader.item");
    auto held = [&] {
        const auto s = mouse->state();
        const auto &p = s.profiles[size_t(s.activeProfile - 1)];
        return std::vector<int>{p.buttons[3], p.redefined[9], p.redefined[10], p.redefined[11]};
    };
    auto launchFileHolds = [&](const char *text) {
        for (QDirIterator it(dir.path(), {"UserLaunchData.json"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            if (testsupport::readAll(it.next()).contains(text))
                return true;
        return false;
    };
    const std::vector<int> before = held();
    ASSERT_NE(before[0], 0);  // not yet handed to a launch action
    const std::string label = eval(panel + ".labelOf(4)").toString().toStdString();
    {
        testsupport::FileSizeLimit limit(0);
        eval(panel + ".selectButton(4)");
        eval(panel + ".chooseMoreFunction(2)");
        eval(panel + ".websiteField.text = 'example.org/never'");
        eval(panel + ".saveLaunchEditor()");
        ASSERT_EQ(lastRequest().value("runFunction").toInt(), 40);
        serve();
    }
    EXPECT_TRUE(failureShown());
    EXPECT_TRUE(onPage("page.failureNotice.reason").toString().contains("could not be saved"))
        << onPage("page.failureNotice.reason").toString().toStdString();
    EXPECT_EQ(held(), before);
    EXPECT_FALSE(launchFileHolds("example.org/never"));
    EXPECT_EQ(eval(panel + ".labelOf(4)").toString().toStdString(), label);
    // The page read afresh (as after a restart) shows what the mouse holds.
    onPage("page.failureNotice.visible = false");
    ASSERT_NO_FATAL_FAILURE(openPage());
    eval("dynamicPageMouse.item.selectTab(1)");
    EXPECT_EQ(eval(panel + ".labelOf(4)").toString().toStdString(), label);
}

TEST(LaunchAddressRule, PageAcceptsOnlyWhatTheButtonOpens)
{
    // The page's rule and the opener that a button press calls agree: what
    // the page lets through is opened; what it refuses the opener refuses.
    QQmlEngine engine;
    QQmlComponent rule(&engine);
    rule.setData("import QtQml 2.15\nimport \"qrc:/js/mouseEditLogic.js\" as EL\n"
                 "QtObject { function ok(s) { return EL.isOpenableWebAddress(s) } }",
                 QUrl("qrc:/launch-rule.qml"));
    std::unique_ptr<QObject> object(rule.create());
    ASSERT_TRUE(object) << rule.errorString().toStdString();
    platform::RecordingUrlOpener opener;
    platform::setUrlOpener(&opener);
    const struct { const char *address; bool accepted; } rows[] = {
        {"https://example.org/help", true}, {"http://example.org", true}, {"HTTPS://Example.org:8443/a?b#c", true},
        {"example.org", true}, {"example.org:8080/x", true}, {"localhost", true}, {"http://[::1]:8080/", true},
        {"http://user@example.org/", true},
        {"file:///etc/passwd", false}, {"javascript:alert(1)", false}, {"mailto:a@example.org", false},
        {"/etc/passwd", false}, {"C:\\Windows\\notepad.exe", false}, {"smb://host/share", false},
        {"https://", false}, {"http:example.org", false}, {"", false}, {"   ", false}, {"example .org", false},
        {"ftp://example.org/f", false}, {"data:text/html,x", false},
        // A port out of range is refused by both, not opened as another address.
        {"http://example.org:99999/", false}, {"example.org:65536", false}, {"https://example.org:0/", false},
        {"example.org:65535/x", true}, {"http://example.org:1/", true}, {"http://[::1]:99999/", false},
        {"http://example.org:8080:90/", false}, {"example.org:/x", false}, {"http://user:pw@example.org:443/", true},
        {"example.org:00443", true}, {"http://example.org:4294967376/", false},
    };
    for (const auto &row : rows) {
        QVariant accepted;
        QMetaObject::invokeMethod(object.get(), "ok", Q_RETURN_ARG(QVariant, accepted), Q_ARG(QVariant, row.address));
        EXPECT_EQ(accepted.toBool(), row.accepted) << row.address;
        const int openedBefore = opener.opened().size();
        openUrlInBrowser(QString::fromLatin1(row.address));
        const bool opened = opener.opened().size() > openedBefore;
        if (row.accepted) {
            ASSERT_TRUE(opened) << row.address << ": the page lets it through, so a button must open it";
            // The address typed, not a guess made of it.
            EXPECT_EQ(opener.opened().last().host(), QUrl(QString::fromLatin1(row.address).contains("://")
                                                               ? QString::fromLatin1(row.address)
                                                               : "http://" + QString::fromLatin1(row.address)).host())
                << row.address;
        } else {
            EXPECT_FALSE(opened) << row.address << ": the page refuses it, so the opener does too";
        }
    }
    platform::setUrlOpener(nullptr);
}

// Two programs of the same name in different folders, added through the
// page: the worker keeps both, and the link list shows both.
TEST_F(MousePageE2E, ProgramsOfTheSameNameAreBothListedForLinking)
{
    ASSERT_NO_FATAL_FAILURE(openPage());
    QStringList files;
    for (const char *folder : {"/apps/a", "/apps/b"}) {
        ASSERT_TRUE(QDir().mkpath(dir.path() + folder));
        files << dir.path() + folder + "/launcher";
        ASSERT_TRUE(testsupport::writeAll(files.last(), "#!/bin/sh\n"));
    }
    const QString pp = "page.profilePanelLoader.item";
    onPage(pp + ".openEditPanel(0, false)");
    onPage(pp + ".expandList()");
    QStringList ids;
    for (const QString &file : files) {
        onPage(pp + ".addProgram('" + QUrl::fromLocalFile(file).toString() + "')");
        ASSERT_EQ(lastRequest().value("runFunction").toInt(), 47);
        serve();
        ids << onPage(pp + ".allAppsRawData[" + pp + ".allAppsRawData.length - 1].AppID").toString();
    }
    ASSERT_NE(ids.at(0), ids.at(1));
    const QStringList shown =
        onPage("(function(p){ return p.shownRows.map(function(i) { return p.allAppsRawData[i].AppID }) })(" + pp + ")")
            .toStringList();
    EXPECT_TRUE(shown.contains(ids.at(0)));
    EXPECT_TRUE(shown.contains(ids.at(1)));
    onPage(pp + ".cancelEditPanel()");
}

// Profile names that could not be stored are not shown as kept: the page
// says why and shows the names it had.
TEST_F(MousePageE2E, ProfileNamesThatCouldNotBeSavedAreRestored)
{
    ASSERT_NO_FATAL_FAILURE(openPage());
    const QString pp = "page.profilePanelLoader.item";
    const QString before = onPage(pp + ".profile_name_list.join('|')").toString();
    onPage(pp + ".openEditPanel(3, false)");
    onPage(pp + ".nameField.text = 'Racing'");
    onPage(pp + ".renameByEnter()");
    ASSERT_EQ(lastRequest().value("runFunction").toInt(), 41);
    {
        testsupport::FileSizeLimit limit(0);
        serve();
    }
    EXPECT_TRUE(failureShown());
    EXPECT_EQ(onPage(pp + ".profile_name_list.join('|')").toString(), before);
    EXPECT_FALSE(onPage(pp + ".savedNoticeShown").toBool());
    onPage("page.failureNotice.visible = false");

    onPage(pp + ".openEditPanel(3, false)");
    onPage(pp + ".nameField.text = 'Racing'");
    onPage(pp + ".renameByEnter()");
    serve();
    EXPECT_FALSE(failureShown());
    EXPECT_TRUE(onPage(pp + ".profile_name_list.join('|')").toString().endsWith("|Racing"));
}

// Reset All whose stored names could not be removed: the mouse is reset,
// and the page shows the names the folder still holds, which the page's read
// after the reset and the next start show as well, with the notice why.
TEST_F(MousePageE2E, ResetAllWhoseDataCouldNotBeRemovedSaysItIsNotKept)
{
    ASSERT_NO_FATAL_FAILURE(openPage());
    const QString pp = "page.profilePanelLoader.item";
    onPage(pp + ".openEditPanel(3, false)");
    onPage(pp + ".nameField.text = 'Racing'");
    onPage(pp + ".renameByEnter()");
    serve();
    const QString names = dir.path() + "/Mouse/" + worker->mouseMcuUuid + "/UserProfileName.json";
    ASSERT_TRUE(testsupport::readAll(names).contains("Racing"));
    const std::string kept = "Profile 2|Profile 3|Profile 4|Racing";
    mouse->clearJournal();
    {
        testsupport::Unremovable keep(names);
        if (!keep.ok())
            GTEST_SKIP() << "no way to keep a file from being removed here";
        eval("dynamicPageMouse.item.showSettings(true)");
        eval("dynamicPageMouse.item.settingsPanel.confirmReset()");
        ASSERT_EQ(lastRequest().value("runFunction").toInt(), 999);
        serveOne();  // the reset
        EXPECT_EQ(mouse->journal().size() >= 5, true) << "the mouse was reset";
        EXPECT_TRUE(failureShown());
        const QString reason = onPage("page.failureNotice.reason").toString();
        EXPECT_TRUE(reason.contains("not kept for the next start") && reason.contains("could not be removed"))
            << reason.toStdString();
        EXPECT_EQ(onPage(pp + ".profile_name_list.join('|')").toString().toStdString(), kept);
        serve();  // the page's read after the reset
        EXPECT_EQ(onPage(pp + ".profile_name_list.join('|')").toString().toStdString(), kept) << "after the read";
    }
    EXPECT_TRUE(testsupport::readAll(names).contains("Racing"));
    ASSERT_NO_FATAL_FAILURE(restartProgram());
    ASSERT_NO_FATAL_FAILURE(openPage());
    EXPECT_EQ(onPage(pp + ".profile_name_list.join('|')").toString().toStdString(), kept) << "after a restart";
}

// The switch for linked programs whose file could not be written: the
// switch, the monitor and the file agree on what the file still says.
TEST_F(MousePageE2E, LinkedProgramSwitchThatCouldNotBeKeptGoesBack)
{
    setForegroundSampler([] { return ForegroundAppInfo(); });
    ASSERT_NO_FATAL_FAILURE(openPage());
    const QString pp = "page.profilePanelLoader.item";
    const QString flag = dir.path() + "/controlMonitorThread.txt";
    ASSERT_FALSE(onPage(pp + ".monitorOn").toBool());
    const QByteArray before = testsupport::readAll(flag);
    {
        testsupport::FileSizeLimit limit(0);
        onPage(pp + ".setAppSpecific(true)");
        ASSERT_EQ(lastRequest().value("runFunction").toInt(), 48);
        serve();
    }
    EXPECT_TRUE(failureShown());
    EXPECT_FALSE(onPage(pp + ".monitorOn").toBool());
    EXPECT_FALSE(monitorThreadRunning.load()) << "the monitor runs while the file says off";
    EXPECT_EQ(testsupport::readAll(flag), before);
    onPage("page.failureNotice.visible = false");

    onPage(pp + ".setAppSpecific(true)");
    serve();
    ASSERT_FALSE(failureShown());
    ASSERT_TRUE(onPage(pp + ".monitorOn").toBool());
    {
        testsupport::FileSizeLimit limit(0);
        onPage(pp + ".setAppSpecific(false)");
        serve();
    }
    EXPECT_TRUE(failureShown());
    EXPECT_TRUE(onPage(pp + ".monitorOn").toBool());
    EXPECT_TRUE(monitorThreadRunning.load());
    EXPECT_EQ(testsupport::readAll(flag), "1");
    stopForegroundMonitor();
    setForegroundSampler(nullptr);
}

// Reset All that the mouse refused or never answered keeps the profile
// names it keeps stored: the menu still shows them.
TEST_F(MousePageE2E, ResetAllTheMouseDidNotTakeKeepsTheProfileNames)
{
    ASSERT_NO_FATAL_FAILURE(openPage());
    const QString pp = "page.profilePanelLoader.item";
    onPage(pp + ".openEditPanel(3, false)");
    onPage(pp + ".nameField.text = 'Racing'");
    onPage(pp + ".renameByEnter()");
    serve();
    const std::string named = onPage(pp + ".profile_name_list.join('|')").toString().toStdString();
    ASSERT_EQ(named, "Profile 2|Profile 3|Profile 4|Racing");
    for (const auto &f : mousewindow::kMouseFaults) {
        SCOPED_TRACE(f.name);
        failSets(f);
        eval("dynamicPageMouse.item.showSettings(true)");
        eval("dynamicPageMouse.item.settingsPanel.confirmReset()");
        ASSERT_EQ(lastRequest().value("runFunction").toInt(), 999);
        serveOne();  // the reset alone, the mouse still failing
        mouse->setFaults({});
        EXPECT_TRUE(failureShown());
        EXPECT_EQ(onPage(pp + ".profile_name_list.join('|')").toString().toStdString(), named);
        if (lastRequest().value("runFunction").toInt() == 6) {
            serve();
            EXPECT_EQ(onPage(pp + ".profile_name_list.join('|')").toString().toStdString(), named);
        }
        onPage("page.failureNotice.visible = false");
    }
    eval("dynamicPageMouse.item.showSettings(true)");
    eval("dynamicPageMouse.item.settingsPanel.confirmReset()");
    serve();
    EXPECT_FALSE(failureShown());
    EXPECT_EQ(onPage(pp + ".profile_name_list.join('|')").toString().toStdString(), "Profile 2|Profile 3|Profile 4|Profile 5");
}

// A program that is no longer there when the worker looks (removed after it
// was chosen): nothing is added or stored, and the page says it failed.
TEST_F(MousePageE2E, AProgramThatIsNotThereIsNotAdded)
{
    ASSERT_NO_FATAL_FAILURE(openPage());
    const QString pp = "page.profilePanelLoader.item";
    onPage(pp + ".openEditPanel(0, false)");
    onPage(pp + ".expandList()");
    const int rowsBefore = onPage(pp + ".allAppsRawData.length").toInt();
    const QString gameMap = dir.path() + "/Mouse/UserGameMap.json";
    const QByteArray mapBefore = testsupport::readAll(gameMap);
    for (int i = 0; i < 2; ++i) {
        onPage(pp + ".addProgram('" + QUrl::fromLocalFile(dir.path() + "/gone/tool").toString() + "')");
        ASSERT_EQ(lastRequest().value("runFunction").toInt(), 47);
        serve();
        SCOPED_TRACE(i);
        EXPECT_EQ(onPage(pp + ".allAppsRawData.length").toInt(), rowsBefore);
        EXPECT_TRUE(failureShown());
        // Never "already added": nothing was.
        EXPECT_FALSE(onPage(pp + ".addedDialog.visible").toBool());
        onPage("page.failureNotice.visible = false");
    }
    EXPECT_EQ(testsupport::readAll(gameMap), mapBefore);
    onPage(pp + ".cancelEditPanel()");
}

// "Add other applications manually" opens the real file dialog where
// programs live, not in the working folder; after a program was picked, in
// that program's folder. The dialog's own folder is read back from it.
TEST_F(MousePageE2E, AddProgramDialogOpensWhereProgramsLiveThenWhereTheLastOneWas)
{
    ASSERT_NO_FATAL_FAILURE(openPage());
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/apps"));
    const QString program = dir.path() + "/apps/tool";
    ASSERT_TRUE(testsupport::writeAll(program, "#!/bin/sh\n"));
    const QString pp = "page.profilePanelLoader.item";
    onPage(pp + ".openEditPanel(0, false)");
    onPage(pp + ".expandList()");
    QObject *loader = root->findChild<QObject *>(QStringLiteral("addDialogLoader"));
    ASSERT_NE(loader, nullptr);
    const auto openDialog = [&] {
        loader->setProperty("active", true);
        return loader->property("item").value<QObject *>();
    };
    const auto widgetDialog = [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(w))
                if (d->isVisible())
                    return d;
        return static_cast<QFileDialog *>(nullptr);
    };
    QObject *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("folder").toUrl().toString().toStdString(), "file:///usr/bin");
    QFileDialog *shown = widgetDialog();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->directory().absolutePath().toStdString(), "/usr/bin");

    shown->setDirectory(dir.path() + "/apps");
    shown->selectFile(program);
    QMetaObject::invokeMethod(shown, "accept");
    ASSERT_TRUE(testsupport::waitUntil([&] { return !loader->property("active").toBool(); }));
    ASSERT_EQ(lastRequest().value("runFunction").toInt(), 47);
    serve();

    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("folder").toUrl().toString().toStdString(),
              QUrl::fromLocalFile(dir.path() + "/apps").toString().toStdString());
    QMetaObject::invokeMethod(dialog, "reject");
    EXPECT_FALSE(loader->property("active").toBool());
    onPage(pp + ".cancelEditPanel()");
}

// A program's name is outside text: markup in it is shown as it is, not
// drawn (a name that asks for a huge font stays one plain line).
TEST_F(MousePageE2E, ProgramNamesAreShownAsText)
{
    ASSERT_NO_FATAL_FAILURE(openPage());
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/apps"));
    const QString name = QStringLiteral("<font size=7>BIG <b>Bold");
    const QString program = dir.path() + "/apps/" + name;
    ASSERT_TRUE(testsupport::writeAll(program, "#!/bin/sh\n"));
    const QString pp = "page.profilePanelLoader.item";
    onPage(pp + ".openEditPanel(0, false)");
    onPage(pp + ".expandList()");
    onPage(pp + ".addProgram('" + QUrl::fromLocalFile(program).toString(QUrl::FullyEncoded) + "')");
    ASSERT_EQ(lastRequest().value("runFunction").toInt(), 47);
    serve();
    QQuickItem *shown = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        QCoreApplication::processEvents();
        // Every item drawn in the window, popups included.
        auto *window = qobject_cast<QQuickWindow *>(root);
        if (!window)
            return false;
        QQuickItem *top = window->contentItem();
        while (top->parentItem())
            top = top->parentItem();
        QList<QQuickItem *> items{top};
        while (!items.isEmpty() && !shown) {
            QQuickItem *item = items.takeFirst();
            if (item->inherits("QQuickText") && item->property("text").toString() == name && item->isVisible())
                shown = item;
            items += item->childItems();
        }
        return shown != nullptr;
    }));
    EXPECT_EQ(shown->property("textFormat").toInt(), 0);  // Text.PlainText
    EXPECT_EQ(shown->property("lineCount").toInt(), 1);
    EXPECT_LT(shown->property("contentHeight").toReal(), 30.0);
    onPage(pp + ".cancelEditPanel()");
}

}  // namespace

// A whole read whose performance block comes back cut: the page has no
// stages of this mouse, and none of the controls that write all five
// stages may put the page's own table over the mouse's. The page says so
// and reads the stages again; once they came, changes go through.
TEST_F(MousePageE2E, StagesTheMouseDidNotGiveAreNeverWrittenOverItsOwn)
{
    mouse->edit([](platform::hidio::SimulatedMouse::State &s) {
        for (auto &st : s.stages) {
            st.x = 1200;
            st.y = 1200;
        }
    });
    auto cut = mouse->faults();
    cut.shortReply = 20;  // the 49-byte block arrives as its first 20 bytes
    mouse->setFaults(cut);
    openPage();
    eval("dynamicPageMouse.item.selectTab(2)");
    serve();
    // The controls that send all five stages, on the panel p.
    const char *const writers[] = {
        "p.selectStage(2)",
        "p.applyXSlider(2000)",
        "p.setXyMode(false)",
        "p.openColorChooser(1); p.commitStageColour(0, 0, 255, false)",
    };
    for (const char *w : writers) {
        SCOPED_TRACE(w);
        eval("dynamicPageMouse.item.failureNotice.visible = false");
        mouse->clearJournal();
        eval(QStringLiteral("(function(p){ %1 })(dynamicPageMouse.item.performancePanel)").arg(QLatin1String(w)));
        EXPECT_EQ(lastRequest().value("runFunction").toInt(), 13);
        EXPECT_TRUE(failureShown());
        EXPECT_TRUE(onPage("page.failureNotice.reason").toString().contains("could not be read from the mouse"));
        serve();
        for (const QByteArray &r : mouse->journal())
            EXPECT_FALSE(uint8_t(r.at(1)) == 0x40 && uint8_t(r.at(2)) == 0x06) << r.toHex().constData();
        for (const auto &st : mouse->state().stages)
            EXPECT_EQ(st.x, 1200);
        EXPECT_FALSE(eval("maskMainGUI.visible").toBool());
    }

    // The mouse answers whole again: the read shows its stages, and a change
    // is written.
    mouse->setFaults({});
    eval("dynamicPageMouse.item.performancePanel.selectStage(2)");
    ASSERT_EQ(lastRequest().value("runFunction").toInt(), 13);
    serve();
    EXPECT_EQ(onPage("page.performancePanel.stages[4].x").toInt(), 1200);
    eval("dynamicPageMouse.item.failureNotice.visible = false");
    eval("dynamicPageMouse.item.performancePanel.applyXSlider(2000)");
    ASSERT_EQ(lastRequest().value("runFunction").toInt(), 10);
    serve();
    EXPECT_FALSE(failureShown());
    EXPECT_EQ(mouse->state().stages[1].x, 2000);
    EXPECT_EQ(mouse->state().stages[4].x, 1200);
}

// The listener's battery events come whenever the mouse sends one, also
// while a change of the page still waits for the worker: the change must
// reach the mouse and its reply must take the busy mask down.
TEST_F(MousePageE2E, BatteryEventWhileAChangeWaitsDoesNotSwallowIt)
{
    openPage();
    eval("dynamicPageMouse.item.selectTab(2)");
    serve();
    const QVariantMap battery{{"Control", 2}, {"function", "Update_BTL"}, {"btl_percent", 55}, {"check_charging", 0}};
    const struct {
        const char *change;
        std::function<bool(const platform::hidio::SimulatedMouse::State &)> reached;
    } changes[] = {
        {"p.chooseLod(3)", [](const platform::hidio::SimulatedMouse::State &s) { return s.lod == 3; }},
        {"p.applyXSlider(2000)", [](const platform::hidio::SimulatedMouse::State &s) {
             return s.stages[size_t(s.dpiLevel)].x == 2000;
         }},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.change);
        eval(QStringLiteral("(function(p){ %1 })(dynamicPageMouse.item.performancePanel)").arg(QLatin1String(c.change)));
        QMetaObject::invokeMethod(listener, "emitReply", Q_ARG(QVariant, QVariant(battery)));
        QCoreApplication::processEvents();
        EXPECT_EQ(eval("btl_Percent").toInt(), 55);
        serve();
        EXPECT_TRUE(c.reached(mouse->state()));
        EXPECT_FALSE(eval("maskMainGUI.visible").toBool());
        EXPECT_FALSE(failureShown());
    }
}

// A mouse whose lights are on and whose lighting block comes back cut: the
// page knows nothing of its lighting, which is not "off" (shown off, the
// on switch would have sent black). Opening COLOR says the read failed.
TEST_F(MousePageE2E, LightingThatCouldNotBeReadIsNotShownOff)
{
    mouse->edit([](platform::hidio::SimulatedMouse::State &s) {
        s.lighting = {6, 1, 128, 2, 10, 200, 30, 1, 128, 2, 10, 200, 30, 1, 128, 2, 10, 200, 30};
    });
    auto cut = mouse->faults();
    cut.shortReply = 20;  // the 23 bytes of the lighting reply arrive as 20
    mouse->setFaults(cut);
    openPage();
    EXPECT_NE(onPage("page.rgbStateText").toString(), "OFF");
    EXPECT_EQ(onPage("page.lightingPanel.rgbIsOFF").toInt(), 0);
    EXPECT_FALSE(failureShown()) << "the whole read shows no notice of its own";
    eval("dynamicPageMouse.item.selectTab(3)");
    serve();
    EXPECT_NE(onPage("page.rgbStateText").toString(), "OFF");
    EXPECT_EQ(onPage("page.lightingPanel.onoffControl").toInt(), 1);
    EXPECT_TRUE(failureShown());
    EXPECT_EQ(onPage("page.failureNotice.reason").toString(), "The lighting could not be read from the mouse.");
    // The brightness alone is no choice of effect and colour: nothing is
    // written over the mouse's.
    mouse->clearJournal();
    eval("dynamicPageMouse.item.failureNotice.visible = false");
    eval("dynamicPageMouse.item.lightingPanel.brightnessSlider.value = 3");
    eval("dynamicPageMouse.item.lightingPanel.slidersMoved()");
    EXPECT_NE(lastRequest().value("runFunction").toInt(), 32);
    serve();
    EXPECT_EQ(mouse->state().lighting[1], 1);
    EXPECT_EQ(mouse->state().lighting[5], 200);
    EXPECT_TRUE(failureShown());

    // Read whole again, the panel shows the mouse's lighting.
    mouse->setFaults({});
    eval("dynamicPageMouse.item.failureNotice.visible = false");
    eval("dynamicPageMouse.item.selectTab(3)");
    serve();
    EXPECT_FALSE(failureShown());
    EXPECT_EQ(onPage("page.lightingPanel.hexField.text").toString(), "0AC81E");
    EXPECT_EQ(onPage("page.rgbStateText").toString(), "ON");
    eval("dynamicPageMouse.item.lightingPanel.brightnessSlider.value = 3");
    eval("dynamicPageMouse.item.lightingPanel.slidersMoved()");
    ASSERT_EQ(lastRequest().value("runFunction").toInt(), 32);
    serve();
    EXPECT_EQ(mouse->state().lighting[0], 3);
    EXPECT_EQ(mouse->state().lighting[5], 200);
    EXPECT_FALSE(failureShown());
}

// Before a reply brought the mouse's lighting, no control of the COLOR panel
// writes the page's own brightness, speed, effect or colour over the mouse's:
// the page says the lighting could not be read and shows what it showed.
TEST_F(MousePageE2E, LightingControlsBeforeTheLightingWasReadChangeNothing)
{
    mouse->edit([](platform::hidio::SimulatedMouse::State &s) {
        s.lighting = {6, 2, 128, 3, 10, 200, 30, 2, 128, 3, 10, 200, 30, 2, 128, 3, 10, 200, 30};
    });
    auto cut = mouse->faults();
    cut.shortReply = 20;  // the lighting reply arrives cut
    mouse->setFaults(cut);
    ASSERT_NO_FATAL_FAILURE(openPage());
    eval("dynamicPageMouse.item.selectTab(3)");
    serve();
    mouse->setFaults({});
    ASSERT_FALSE(onPage("page.lightingPanel.lightingKnown").toBool());
    const QString shown = QStringLiteral(
        "(function(p){ return [p.effectMode_mouse, p.hex_color, p.hexField.text, p.brightnessSlider.value,"
        " p.speedSlider.value, p.onoffControl, p.page.rgbStateText].join() })(dynamicPageMouse.item.lightingPanel)");
    const std::string before = eval(shown).toString().toStdString();
    const auto lighting = mouse->state().lighting;
    const struct {
        const char *name;
        const char *change;
    } changes[] = {
        {"effect", "p.chooseEffect(4)"},
        {"typed colour", "p.hexField.text = '3366CC'; p.hexEdited('3366CC'); p.hexAccepted()"},
        {"picked colour", "p.pickerMoved(255, 0, 0); p.pickerReleased(255, 0, 0)"},
        {"off", "p.toggleLighting()"},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.name);
        onPage("page.failureNotice.visible = false");
        eval(QStringLiteral("(function(p){ %1 })(dynamicPageMouse.item.lightingPanel)").arg(QLatin1String(c.change)));
        EXPECT_NE(lastRequest().value("runFunction").toInt(), 32);
        serve();
        EXPECT_EQ(mouse->state().lighting, lighting);
        EXPECT_TRUE(failureShown());
        EXPECT_EQ(onPage("page.failureNotice.reason").toString().toStdString(),
                  "The lighting could not be read from the mouse; nothing was changed.");
        EXPECT_EQ(eval(shown).toString().toStdString(), before);
    }
    // Read whole, the effect tile writes the mouse's brightness and colour with it.
    onPage("page.failureNotice.visible = false");
    eval("dynamicPageMouse.item.selectTab(3)");
    serve();
    eval("dynamicPageMouse.item.lightingPanel.chooseEffect(4)");
    ASSERT_EQ(lastRequest().value("runFunction").toInt(), 32);
    serve();
    EXPECT_FALSE(failureShown());
    EXPECT_EQ(mouse->state().lighting[0], 6);
    EXPECT_EQ(mouse->state().lighting[1], 4);
    EXPECT_EQ(mouse->state().lighting[5], 200);
}

// The sleep delay and eco level read from a mouse that no longer answers:
// the Power Setting tab and the drawer keep what the mouse last said
// instead of showing "02" and "30" as if it had said so, and the page says
// the read failed.
TEST_F(MousePageE2E, PowerSettingsThatCouldNotBeReadAreNotShownAsValues)
{
    mouse->edit([](platform::hidio::SimulatedMouse::State &s) { s.sleepMinutes = 5; s.eco = 6; });
    openPage();
    eval("dynamicPageMouse.item.selectTab(2)");
    serve();
    ASSERT_EQ(onPage("page.performancePanel.sleepCombo.currentText").toString(), "05");
    ASSERT_EQ(onPage("page.performancePanel.ecoCombo.currentText").toString(), "60");
    ASSERT_FALSE(failureShown());

    auto silent = mouse->faults();
    silent.silent = true;
    mouse->setFaults(silent);
    eval("dynamicPageMouse.item.selectTab(1)");
    serve();
    eval("dynamicPageMouse.item.failureNotice.visible = false");
    eval("dynamicPageMouse.item.selectTab(2)");
    ASSERT_EQ(lastRequest().value("runFunction").toInt(), 44);
    serve();
    EXPECT_EQ(onPage("page.performancePanel.sleepCombo.currentText").toString(), "05");
    EXPECT_EQ(onPage("page.performancePanel.ecoCombo.currentText").toString(), "60");
    EXPECT_EQ(onPage("page.sleepMinutes").toInt(), 5);
    EXPECT_EQ(onPage("page.ecoPercent").toInt(), 60);
    EXPECT_TRUE(failureShown());
    EXPECT_FALSE(eval("maskMainGUI.visible").toBool());
}

// A lighting change the mouse refused or never answered: the COLOR panel
// shows again the effect, colour, brightness, speed and on/off the mouse
// last confirmed, and the page says the change failed.
TEST_F(MousePageE2E, LightingTheMouseDidNotTakeIsPutBack)
{
    mouse->edit([](platform::hidio::SimulatedMouse::State &s) {
        s.lighting = {6, 2, 128, 3, 10, 200, 30, 2, 128, 3, 10, 200, 30, 2, 128, 3, 10, 200, 30};
    });
    ASSERT_NO_FATAL_FAILURE(openPage());
    eval("dynamicPageMouse.item.selectTab(3)");
    serve();
    const QString shown = QStringLiteral(
        "(function(p){ return [p.effectMode_mouse, p.hex_color, p.hexField.text, p.brightnessSlider.value,"
        " p.speedSlider.value, p.onoffControl, p.rgbIsOFF, p.page.rgbStateText, p.colourCover.covered,"
        " p.preview.running ? [p.preview.effect, p.preview.colour].join() : 'stopped'].join() })"
        "(dynamicPageMouse.item.lightingPanel)");
    ASSERT_EQ(eval(shown).toString().toStdString(), "2,#0AC81E,0AC81E,6,3,1,0,ON,false,2,#0ac81e");
    const struct {
        const char *name;
        const char *change;
    } changes[] = {
        {"effect", "p.chooseEffect(8)"},
        {"typed colour", "p.hexField.text = '3366CC'; p.hexEdited('3366CC'); p.hexAccepted()"},
        {"picked colour", "p.pickerMoved(255, 0, 0); p.pickerReleased(255, 0, 0)"},
        {"brightness", "p.brightnessSlider.value = 2; p.slidersMoved()"},
        {"speed", "p.speedSlider.value = 1; p.slidersMoved()"},
        {"off", "p.toggleLighting()"},
        {"on", "p.toggleLighting()"},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.name);
        const QString change = QStringLiteral("(function(p){ %1 })(dynamicPageMouse.item.lightingPanel)").arg(QLatin1String(c.change));
        const std::string confirmed = eval(shown).toString().toStdString();
        for (const auto &f : mousewindow::kMouseFaults) {
            SCOPED_TRACE(f.name);
            const auto before = mouse->state().lighting;
            failSets(f);
            eval(change);
            ASSERT_EQ(lastRequest().value("runFunction").toInt(), 32);
            ASSERT_NE(eval(shown).toString().toStdString(), confirmed);
            serve();
            mouse->setFaults({});
            EXPECT_TRUE(failureShown());
            EXPECT_EQ(eval(shown).toString().toStdString(), confirmed);
            if (f.reject) {
                EXPECT_EQ(mouse->state().lighting, before);
            }
            onPage("page.failureNotice.visible = false");
        }
        eval(change);
        const std::string chosen = eval(shown).toString().toStdString();
        serve();
        EXPECT_FALSE(failureShown());
        EXPECT_EQ(eval(shown).toString().toStdString(), chosen);
        // What the page shows is what the mouse reads back (switched off,
        // it reads back black).
        eval("dynamicPageMouse.item.selectTab(3)");
        serve();
        if (onPage("page.rgbStateText").toString() == "ON") {
            EXPECT_EQ(eval(shown).toString().toStdString(), chosen);
        }
    }
}

// The lighting switched off, then Enter in the colour field that still had
// the focus: the lights stay off, as the page shows them.
TEST_F(MousePageE2E, ColourTypedWhileTheLightingIsOffKeepsItOff)
{
    openPage();
    eval("dynamicPageMouse.item.selectTab(3)");
    serve();
    ASSERT_EQ(onPage("page.rgbStateText").toString(), "ON");
    eval("dynamicPageMouse.item.lightingPanel.hexField.forceActiveFocus()");
    eval("dynamicPageMouse.item.lightingPanel.hexEdited('00FF00')");
    eval("dynamicPageMouse.item.lightingPanel.toggleLighting()");
    serve();
    ASSERT_EQ(onPage("page.rgbStateText").toString(), "OFF");
    const auto lighting = mouse->state().lighting;
    ASSERT_EQ(lighting[4] | lighting[5] | lighting[6], 0);
    eval("dynamicPageMouse.item.lightingPanel.hexField.text = '00FF00'");
    eval("dynamicPageMouse.item.lightingPanel.hexAccepted()");
    serve();
    EXPECT_EQ(mouse->state().lighting, lighting) << "the lights came on";
    EXPECT_EQ(onPage("page.rgbStateText").toString(), "OFF");
}

// Both polling rates travel in one request: after a whole read that brought
// neither, moving one slider must not write the page's value of the other
// over the mouse's.
TEST_F(MousePageE2E, PollingRatesTheMouseDidNotGiveAreNeverWrittenOverItsOwn)
{
    mouse->edit([](platform::hidio::SimulatedMouse::State &s) { s.wiredRate = 1; s.wirelessRate = 32; });
    auto cut = mouse->faults();
    cut.shortReply = 20;
    mouse->setFaults(cut);
    openPage();
    eval("dynamicPageMouse.item.selectTab(2)");
    serve();
    eval("dynamicPageMouse.item.performancePanel.selectSubTab(2)");
    mouse->clearJournal();
    const int shownRf = eval("dynamicPageMouse.item.performancePanel.rfRate").toInt();
    const int shownDrawer = eval("reportRate_RF").toInt();
    ASSERT_NE(shownRf, 500);
    eval("dynamicPageMouse.item.performancePanel.chooseRfRate(500)");
    EXPECT_NE(lastRequest().value("runFunction").toInt(), 17);
    serve();
    EXPECT_EQ(mouse->state().wiredRate, 1);
    EXPECT_EQ(mouse->state().wirelessRate, 32);
    EXPECT_TRUE(failureShown());
    EXPECT_TRUE(onPage("page.failureNotice.reason").toString().contains("polling rates could not be read"));
    // Refused, the page goes on showing the rate it had, not the one refused.
    EXPECT_EQ(eval("dynamicPageMouse.item.performancePanel.rfRate").toInt(), shownRf);
    EXPECT_EQ(eval("reportRate_RF").toInt(), shownDrawer);

    // Read whole, the other rate goes back as the mouse has it.
    mouse->setFaults({});
    eval("goBack()");
    serve();
    openPage();
    eval("dynamicPageMouse.item.selectTab(2)");
    serve();
    eval("dynamicPageMouse.item.performancePanel.selectSubTab(2)");
    eval("dynamicPageMouse.item.performancePanel.chooseRfRate(500)");
    ASSERT_EQ(lastRequest().value("runFunction").toInt(), 17);
    serve();
    EXPECT_EQ(mouse->state().wiredRate, 1);
    EXPECT_EQ(mouse->state().wirelessRate, 16);
}


// Closed to the tray with the mouse page open, the mouse's own DPI or
// profile button makes the window read the mouse again; a second start of
// the program must still bring the window back afterwards.
TEST_F(MousePageE2E, MouseButtonPressedWhileInTheTrayStillLetsASecondStartShowTheWindow)
{
    auto *window = qobject_cast<QQuickWindow *>(root);
    ASSERT_TRUE(window);
    const char *const events[] = {"DPI_Change", "Profile_Cycle"};
    for (const char *event : events) {
        SCOPED_TRACE(event);
        ASSERT_TRUE(testsupport::writeAll(dir.filePath("orvanta.txt"), "0"));
        window->show();
        openPage();
        // What closing the window does, less starting the worker's thread
        // (the test serves its turns).
        eval("(function(){ dev_Type_Close = dev_Type; dev_Type = -1; "
             " sendToWorker({ 'Control': 5 }); root.hide() })()");
        ASSERT_FALSE(window->isVisible());
        serve();  // the show-window watch, nothing asked yet

        mouse->edit([](platform::hidio::SimulatedMouse::State &s) { s.dpiLevel = (s.dpiLevel + 1) % s.dpiQuantity; });
        const QVariantMap pressed{{"Control", 2}, {"function", event}};
        QMetaObject::invokeMethod(listener, "emitReply", Q_ARG(QVariant, QVariant(pressed)));
        QCoreApplication::processEvents();
        serve();  // the read the button asked for
        EXPECT_EQ(eval("dpi_Level").toInt(), int(mouse->state().dpiLevel));

        // A second start asks for the window through the flag file.
        ASSERT_TRUE(testsupport::writeAll(dir.filePath("orvanta.txt"), "1"));
        // The armed watch may have looked already: it sees the change when
        // its folder's event has arrived.
        EXPECT_TRUE(testsupport::waitUntil([&] {
            serveOne();
            return window->isVisible();
        }, 10000)) << "the second start found no show-window watch";
        EXPECT_TRUE(onPage("page !== null").toBool());
        eval("goBack()");
        serve();
    }
}

// The app-specific switch fails (its setting cannot be stored: a full disk):
// the notice that says so leaves the switch in sight and in reach, so a
// second click on it toggles it again without closing the notice first.
TEST_F(MousePageE2E, TheNoticeOfAFailedSwitchLeavesTheSwitchInReach)
{
    openPage();
    eval("dynamicPageMouse.item.showSettings(true)");
    auto *window = qobject_cast<QQuickWindow *>(root);
    ASSERT_TRUE(window);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto *toggle = root->findChild<QQuickItem *>(QStringLiteral("appSpecificSwitch"));
    ASSERT_TRUE(toggle);
    auto centreOf = [](QQuickItem *item) {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    };
    {
        testsupport::FileSizeLimit limit(0);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(toggle));
        QCoreApplication::processEvents();
        ASSERT_EQ(lastRequest().value("runFunction").toInt(), 48);
        serve();
    }
    ASSERT_TRUE(failureShown());
    EXPECT_TRUE(onPage("page.settingsShown").toBool()) << "the settings with the switch stay open";

    auto *notice = qobject_cast<QQuickItem *>(onPage("page.failureNotice").value<QObject *>());
    ASSERT_TRUE(notice);
    const QRectF noticePlace = notice->mapRectToScene(QRectF(0, 0, notice->width(), notice->height()));
    const QRectF switchPlace = toggle->mapRectToScene(QRectF(0, 0, toggle->width(), toggle->height()));
    EXPECT_FALSE(noticePlace.intersects(switchPlace));
    // In reach: the next click lands on the switch, not on the notice.
    ASSERT_EQ(lastRequest().value("Control").toInt(), -1) << "the failed request was answered";
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(toggle));
    QCoreApplication::processEvents();
    EXPECT_EQ(lastRequest().value("Control").toInt(), 2) << "the click reached the switch";
    EXPECT_EQ(lastRequest().value("runFunction").toInt(), 48);
    EXPECT_TRUE(failureShown()) << "the notice stays until it is closed";
}

// The link list shows each program's picture: the icon saved from the
// desktop's theme when it has one for the program's type, else a generic
// program picture, never an empty square.
TEST_F(MousePageE2E, LinkListShowsEachProgramsPictureOrAGenericOne)
{
    const QString theme = dir.path() + "/themes/fixture";
    ASSERT_TRUE(QDir().mkpath(theme + "/64x64/mimetypes"));
    ASSERT_TRUE(testsupport::writeAll(theme + "/index.theme",
                                      "[Icon Theme]\nName=fixture\nDirectories=64x64/mimetypes\n\n"
                                      "[64x64/mimetypes]\nSize=64\nContext=MimeTypes\nType=Fixed\n"));
    QImage red(64, 64, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    ASSERT_TRUE(red.save(theme + "/64x64/mimetypes/application-x-shellscript.png"));
    const QStringList oldPaths = QIcon::themeSearchPaths();
    const QString oldTheme = QIcon::themeName();
    QIcon::setThemeSearchPaths({dir.path() + "/themes"});
    QIcon::setThemeName(QStringLiteral("fixture"));

    auto *window = qobject_cast<QQuickWindow *>(root);
    ASSERT_TRUE(window);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_NO_FATAL_FAILURE(openPage());
    const QString pp = "page.profilePanelLoader.item";
    onPage(pp + ".openEditPanel(0, false)");
    onPage(pp + ".expandList()");
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/apps"));
    const QString script = dir.path() + "/apps/ThemedTool.sh", data = dir.path() + "/apps/PlainTool.zzqx";
    ASSERT_TRUE(testsupport::writeAll(script, "#!/bin/sh\n"));
    ASSERT_TRUE(testsupport::writeAll(data, QByteArray(64, '\x01')));
    for (const QString &file : {script, data}) {
        onPage(pp + ".addProgram('" + QUrl::fromLocalFile(file).toString() + "')");
        ASSERT_EQ(lastRequest().value("runFunction").toInt(), 47);
        serve();
    }
    QIcon::setThemeName(oldTheme);
    QIcon::setThemeSearchPaths(oldPaths);

    // Each row's picture: [name, source, loaded].
    auto pictures = [&] {
        // The edit panel is a popup: its rows hang in the window's overlay.
        return eval("(function(){ var out = {}; var find = function(item) {"
                    " if (item.objectName === 'programPicture') out[String(item.parent.entry['GameName'])] ="
                    " [String(item.source), item.status === Image.Ready, item.paintedWidth > 0];"
                    " for (var i = 0; i < item.children.length; ++i) find(item.children[i]) };"
                    " find(contentItem.parent); return out })()")
            .toMap();
    };
    QVariantMap shown;
    testsupport::waitUntil([&] {
        QCoreApplication::processEvents();
        shown = pictures();
        if (shown.size() < 2)
            return false;
        for (const QVariant &v : shown)
            if (!v.toList().value(1).toBool())
                return false;
        return true;
    }, 10000);
    ASSERT_TRUE(shown.contains("ThemedTool")) << QStringList(shown.keys()).join(',').toStdString();
    ASSERT_TRUE(shown.contains("PlainTool"));
    const QVariantList themed = shown.value("ThemedTool").toList(), plain = shown.value("PlainTool").toList();
    EXPECT_TRUE(themed.value(0).toString().startsWith("image://programicon/")) << themed.value(0).toString().toStdString();
    EXPECT_EQ(plain.value(0).toString(), "qrc:/icon/mouse/icon_program_generic.svg");
    for (const QVariantList &p : {themed, plain}) {
        EXPECT_TRUE(p.value(1).toBool()) << p.value(0).toString().toStdString() << " did not load";
        EXPECT_TRUE(p.value(2).toBool()) << p.value(0).toString().toStdString() << " shows nothing";
    }
    onPage(pp + ".cancelEditPanel()");
}

// The worker on its own thread, as in the program. A link the worker refused
// (the data folder took no writes) is not stored later by a plain rename,
// and a rename whose names cannot be saved says that, not that the links
// failed: the rename carries nothing of the request before it.
TEST_F(MousePageE2E, ARefusedLinkIsNotStoredByALaterRenameAndARenameSaysWhatFailed)
{
    ASSERT_NO_FATAL_FAILURE(openPage());
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/apps/game"));
    const QString program = dir.path() + "/apps/game/game.bin";
    ASSERT_TRUE(testsupport::writeAll(program, "#!/bin/sh\n"));
    const QString pp = "page.profilePanelLoader.item";
    onPage(pp + ".openEditPanel(1, false)");
    onPage(pp + ".expandList()");
    onPage(pp + ".addProgram('" + QUrl::fromLocalFile(program).toString() + "')");
    serve();
    const QString gameMap = dir.path() + "/Mouse/UserGameMap.json";
    const QByteArray unlinked = testsupport::readAll(gameMap);
    ASSERT_TRUE(unlinked.contains("game.bin"));

    worker->start();
    auto settle = [&] {
        return testsupport::waitUntilSettled([&] { return !worker->requestPending() && worker->waitingForArrival(); });
    };
    onPage(pp + ".checkRow(" + pp + ".allAppsRawData.length - 1)");
    {
        testsupport::FileSizeLimit limit(0);
        onPage(pp + ".saveEditPanel()");
        ASSERT_TRUE(settle());
    }
    EXPECT_TRUE(failureShown());
    EXPECT_EQ(testsupport::readAll(gameMap), unlinked) << "the link was refused";
    onPage("page.failureNotice.visible = false");

    // Writes work again: a plain rename.
    onPage(pp + ".openEditPanel(2, false)");
    onPage(pp + ".nameField.text = 'Racing'");
    onPage(pp + ".renameByEnter()");
    ASSERT_TRUE(settle());
    EXPECT_FALSE(failureShown());
    EXPECT_TRUE(onPage(pp + ".profile_name_list.join('|')").toString().contains("Racing"));
    EXPECT_EQ(testsupport::readAll(gameMap), unlinked) << "the refused link was stored by the rename";

    // A rename whose names cannot be written is told as such.
    onPage(pp + ".openEditPanel(3, false)");
    onPage(pp + ".nameField.text = 'Drift'");
    {
        testsupport::FileSizeLimit limit(0);
        onPage(pp + ".renameByEnter()");
        ASSERT_TRUE(settle());
    }
    EXPECT_TRUE(failureShown());
    const QString reason = onPage("page.failureNotice.reason").toString();
    EXPECT_TRUE(reason.contains("The profile names could not be saved")) << reason.toStdString();
    EXPECT_FALSE(reason.contains("linked programs")) << reason.toStdString();
    EXPECT_FALSE(onPage(pp + ".profile_name_list.join('|')").toString().contains("Drift"));
    worker->stopThread();
    ASSERT_TRUE(worker->wait(30000));
}

// The worker on its own thread, as in the program, and a slow mouse: it holds
// the first request's write until every click of a row has landed. Each
// control clicked twice and beside another before the first answer; the
// mouse or the data folder refuses from a given click on. After the replies
// the page, the mouse and the files agree with the last click (or with what
// was refused, with the notice), a mask is lifted only by the answer it
// waits for, and after one restart for all rows they still agree.
TEST_F(MousePageE2E, ControlsClickedBeforeTheWorkerAnswersEndOnWhatTheMouseHolds)
{
    enum Refuser { Nobody, Mouse, Folder };
    using State = platform::hidio::SimulatedMouse::State;
    const QString pp = "page.profilePanelLoader.item";
    auto namesFile = [&] { return dir.path() + "/Mouse/" + worker->mouseMcuUuid + "/UserProfileName.json"; };
    auto shownNames = [&] { return onPage(pp + ".profile_name_list.join('|')").toString(); };
    auto shownStage = [&](const char *axis) {
        return onPage(QStringLiteral("page.performancePanel.stages[page.performancePanel.dpiRGB_Setting_index - 1].%1")
                          .arg(QLatin1String(axis))).toInt();
    };
    auto storedBattery = [&] {
        const QJsonArray a = QJsonDocument::fromJson(testsupport::readAll(dir.path() + "/Mouse/BatteryLevelSettings.json")).array();
        return a.at(0).toObject().value("BatteryLevel_First").toVariant().toInt();
    };
    auto linkOf = [&](const char *where) {
        return eval(QStringLiteral("(function(){ var m = gameMatrix; for (var i = 0; i < m.length; ++i)"
                                   " if (String(m[i].InstallDir).indexOf('%1') >= 0) return Number(m[i].ProfileNum);"
                                   " return -1 })()").arg(QLatin1String(where))).toInt();
    };
    auto mouseStage = [&] { const State s = mouse->state(); return int(s.stages[s.dpiLevel].x); };
    struct Row {
        const char *name;
        int tab, subTab;                   // where the clicks are made
        std::vector<const char *> clicks;  // scripts on the page
        Refuser refuser;
        int refusedFrom, refusedUntil;     // the clicks refused (until 0: all after)
        bool masked;                       // every click shows the mask
        std::vector<const char *> touches; // what the row changes
        std::function<void(bool restarted)> check;
        // What the page shows of the row's controls: the same again after
        // the page read the mouse afresh.
        const char *shown = "''";
        // Run before the clicks, the worker idle (a mouse in the state the
        // control is offered for).
        std::function<void()> arrange = nullptr;
    };
    State before;
    // The desktop's mouse settings program: counts its starts.
    QTemporaryDir settingsBin;
    const QString starts = settingsBin.filePath("starts");
    const QByteArray oldPath = qgetenv("PATH");
    // The search path back even when a row stops the test.
    const std::unique_ptr<const QByteArray, void (*)(const QByteArray *)> pathBack(
        &oldPath, [](const QByteArray *p) { qputenv("PATH", *p); });
    auto startsSeen = [&] { return testsupport::readAll(starts).count('\n'); };
    // A calibration started and stopped beside the lift-off (first the
    // given choice, then 1 with the start), refused by the mouse from the
    // start on or not: the lift-off it ends on, and what the window says.
    auto calibrationRow = [&](const char *name, const char *firstChoice, Refuser refuser, int endLod,
                              const char *status, const char *why) -> Row {
        return {name, 2, 1,
                {firstChoice, "page.performancePanel.chooseLod(1); page.performancePanel.calibrationWindow.start()",
                 "page.performancePanel.calibrationWindow.finish()"},
                refuser, refuser == Nobody ? 0 : 1, 0, false, {"lod"},
                [&, endLod, status, why](bool restarted) {
                    EXPECT_EQ(mouse->state().lod, endLod);
                    EXPECT_EQ(onPage("page.performancePanel.shownLod()").toInt(), endLod);
                    if (!restarted) {
                        EXPECT_EQ(onPage("page.performancePanel.calibrationWindow.statusText").toString().toStdString(),
                                  status) << why;
                    }
                },
                "page.performancePanel.shownLod()"};
    };
    const std::vector<Row> rows = {
        {"DPI stage count twice beside a stage", 2, 1,
         {"page.performancePanel.chooseStageCount('3')", "page.performancePanel.chooseStageCount('4')",
          "page.performancePanel.selectStage(2)"},
         Nobody, 0, 0, true, {"stages"},
         [&](bool) {
             EXPECT_EQ(mouse->state().dpiQuantity, 4);
             EXPECT_EQ(mouse->state().dpiLevel, 1);
             EXPECT_EQ(eval("dpi_Quantity").toInt(), 4);
             EXPECT_EQ(onPage("page.performancePanel.dpiRGB_Setting_index").toInt(), 2);
         }},
        {"a stage's DPI twice beside the lift-off, the second refused", 2, 1,
         {"page.performancePanel.applyXSlider(2010)", "page.performancePanel.applyXSlider(3010)",
          "page.performancePanel.chooseLod(before.lod === 3 ? 2 : 3)"},
         Mouse, 1, 0, false, {"stages", "lod"},
         [&](bool) {
             EXPECT_EQ(mouseStage(), 2000);
             EXPECT_EQ(shownStage("x"), mouseStage()) << "the page shows what the mouse holds";
             EXPECT_EQ(onPage("page.performancePanel.xSlider.value").toInt(), mouseStage());
             EXPECT_EQ(mouse->state().lod, before.lod);
             EXPECT_EQ(onPage("page.performancePanel.shownLod()").toInt(), mouse->state().lod);
         }},
        {"X-Y DPI on and off beside a stage, the second refused", 2, 1,
         {"page.performancePanel.setXyMode(true); page.performancePanel.applyYSlider(3010)",
          "page.performancePanel.setXyMode(false)", "page.performancePanel.selectStage(3)"},
         Mouse, 1, 0, false, {"stages"},
         [&](bool) {
             const State st = mouse->state();
             EXPECT_EQ(st.dpiLevel, before.dpiLevel);
             EXPECT_EQ(st.stages[before.dpiLevel].y, 3000);
             EXPECT_EQ(st.stages[before.dpiLevel].x, before.stages[before.dpiLevel].x);
             EXPECT_EQ(onPage("page.performancePanel.dpiRGB_Setting_index").toInt(), st.dpiLevel + 1);
             EXPECT_EQ(shownStage("x"), int(st.stages[st.dpiLevel].x));
             EXPECT_EQ(shownStage("y"), int(st.stages[st.dpiLevel].y));
         },
         "[page.performancePanel.stages[page.performancePanel.dpiRGB_Setting_index - 1].x,"
         " page.performancePanel.stages[page.performancePanel.dpiRGB_Setting_index - 1].y,"
         " page.performancePanel.dpiRGB_Setting_index].join()"},
        {"a stage's colour twice beside another stage, the second refused", 2, 1,
         {"page.performancePanel.openColorChooser(2); page.performancePanel.commitStageColour(0, 255, 0, false)",
          "page.performancePanel.openColorChooser(2); page.performancePanel.commitStageColour(0, 0, 255, false)",
          "page.performancePanel.selectStage(1)"},
         Mouse, 1, 0, true, {"stages"},
         [&](bool) {
             const State st = mouse->state();
             EXPECT_EQ(int(st.stages[1].g), 255);
             EXPECT_EQ(int(st.stages[1].b), 0);
             EXPECT_EQ(onPage("[page.performancePanel.stages[1].r, page.performancePanel.stages[1].g,"
                              " page.performancePanel.stages[1].b].join()").toString().toStdString(), "0,255,0");
             EXPECT_EQ(onPage("page.performancePanel.dpiRGB_Setting_index").toInt(), st.dpiLevel + 1);
         },
         "[page.performancePanel.stages[1].r, page.performancePanel.stages[1].g, page.performancePanel.stages[1].b,"
         " page.performancePanel.dpiRGB_Setting_index, dpi_Quantity].join()"},
        {"the polling rate twice beside the sleep delay", 2, 2,
         {"page.performancePanel.chooseUsbRate(2000)", "page.performancePanel.chooseUsbRate(4000)",
          "page.performancePanel.selectSubTab(3); page.performancePanel.chooseSleep(6)"},
         Nobody, 0, 0, false, {"rate", "sleep"},
         [&](bool restarted) {
             EXPECT_EQ(mouse->state().wiredRate, 2);
             EXPECT_EQ(mouse->state().sleepMinutes, 7);
             EXPECT_EQ(onPage("page.performancePanel.usbRate").toInt(), 4000);
             EXPECT_EQ(onPage("page.sleepMinutes").toInt(), 7);
             if (!restarted) {
                 EXPECT_EQ(onPage("page.performancePanel.sleepCombo.currentIndex").toInt(), 6);
             }
         }},
        {"the eco mode twice beside the sleep delay, all refused", 2, 3,
         {"page.performancePanel.chooseEco(1)", "page.performancePanel.chooseEco(2)",
          "page.performancePanel.chooseSleep(2)"},
         Mouse, 0, 0, false, {"eco", "sleep"},
         [&](bool) {
             EXPECT_EQ(mouse->state().eco, before.eco);
             EXPECT_EQ(mouse->state().sleepMinutes, before.sleepMinutes);
             EXPECT_EQ(onPage("page.sleepMinutes").toInt(), before.sleepMinutes);
             EXPECT_EQ(onPage("page.performancePanel.ecoCombo.currentIndex + 2").toInt(), mouse->state().eco);
         }},
        {"the battery warning twice beside the eco mode, the first not stored", 2, 3,
         {"page.performancePanel.chooseEco(5)", "page.performancePanel.moveBatteryHandle(false, 20)",
          "page.performancePanel.moveBatteryHandle(false, 40)"},
         Folder, 1, 2, false, {"battery", "eco"},
         [&](bool) {
             EXPECT_EQ(storedBattery(), 40);
             EXPECT_EQ(eval("batteryLevel_First").toInt(), 40);
             EXPECT_EQ(onPage("page.performancePanel.batterySlider.first.value").toInt(), 40);
             EXPECT_EQ(mouse->state().eco, 7);
         }},
        {"the battery warning twice beside the eco mode, the second not stored", 2, 3,
         {"page.performancePanel.chooseEco(3)", "page.performancePanel.moveBatteryHandle(false, 30)",
          "page.performancePanel.moveBatteryHandle(false, 40)"},
         Folder, 2, 0, false, {"battery", "eco"},
         [&](bool) {
             EXPECT_EQ(storedBattery(), 30);
             EXPECT_EQ(eval("batteryLevel_First").toInt(), 30);
             EXPECT_EQ(onPage("page.performancePanel.batterySlider.first.value").toInt(), 30);
             EXPECT_EQ(mouse->state().eco, 5);
             EXPECT_EQ(onPage("page.performancePanel.ecoCombo.currentIndex + 2").toInt(), mouse->state().eco);
         }},
        {"an effect twice beside the brightness, the second refused", 3, 0,
         {"page.lightingPanel.chooseEffect(4)", "page.lightingPanel.chooseEffect(5)",
          "page.lightingPanel.brightnessSlider.value = 60; page.lightingPanel.slidersMoved()"},
         Mouse, 1, 0, false, {"effect"},
         [&](bool) { EXPECT_EQ(onPage("page.lightingPanel.effectMode_mouse").toInt(), 4); }},
        {"a colour twice beside the lighting switch", 3, 0,
         {"page.lightingPanel.pickerReleased(0, 255, 0)", "page.lightingPanel.pickerReleased(0, 0, 255)",
          "page.lightingPanel.toggleLighting()"},
         Nobody, 0, 0, false, {"effect"},
         [&](bool) {
             EXPECT_EQ(onPage("page.lightingPanel.onoffControl").toInt(), 0);
             EXPECT_EQ(onPage("page.rgbStateText").toString(), "OFF");
         }},
        {"a profile twice, the second refused", 1, 0,
         {"page.profilePanelLoader.item.selectProfile(3)", "page.profilePanelLoader.item.selectProfile(4)"},
         Mouse, 1, 0, true, {"profile"},
         [&](bool) {
             EXPECT_EQ(mouse->state().activeProfile, 3);
             EXPECT_EQ(eval("profile_No").toInt(), 3);
             EXPECT_EQ(onPage("page.profilePanelLoader.item.profileNo").toInt(), 3);
         }},
        {"a program linked twice beside a switch, the second not stored", 1, 0,
         {"pp.selectProfile(2)",
          "pp.openEditPanel(1, false); pp.expandList(); pp.checkRow(programRow('/apps/a/')); pp.saveEditPanel()",
          "pp.openEditPanel(2, false); pp.expandList(); pp.checkRow(programRow('/apps/b/')); pp.saveEditPanel()"},
         Folder, 2, 0, false, {"links"},
         [&](bool) {
             EXPECT_EQ(linkOf("/apps/a/"), 3);
             EXPECT_EQ(linkOf("/apps/b/"), 0);
             const QJsonArray stored = QJsonDocument::fromJson(testsupport::readAll(dir.path() + "/Mouse/UserGameMap.json")).array();
             for (const QJsonValue &v : stored) {
                 const QString where = v.toObject().value("InstallDir").toString();
                 const int linked = v.toObject().value("ProfileNum").toVariant().toInt();
                 if (where.contains("/apps/a/")) {
                     EXPECT_EQ(linked, 3) << "stored";
                 }
                 if (where.contains("/apps/b/")) {
                     EXPECT_EQ(linked, 0) << "stored";
                 }
             }
         }},
        {"a profile reset twice beside a switch, the second refused", 1, 0,
         {"page.profilePanelLoader.item.selectProfile(4)", "page.profilePanelLoader.item.resetProfile(4)",
          "page.profilePanelLoader.item.resetProfile(4)"},
         Mouse, 2, 0, true, {"profile"},
         [&](bool) {
             EXPECT_EQ(mouse->state().activeProfile, 4);
             EXPECT_EQ(eval("profile_No").toInt(), 4);
             EXPECT_EQ(onPage("page.profilePanelLoader.item.profileNo").toInt(), 4);
         },
         "[page.profilePanelLoader.item.profileNo, page.profilePanelLoader.item.currentProfileText, profile_No].join()"},
        {"a rename twice beside a profile, the second not stored", 1, 0,
         {"page.profilePanelLoader.item.selectProfile(2)",
          "page.profilePanelLoader.item.openEditPanel(1, false); page.profilePanelLoader.item.nameField.text = 'Alpha';"
          " page.profilePanelLoader.item.renameByEnter()",
          "page.profilePanelLoader.item.openEditPanel(1, false); page.profilePanelLoader.item.nameField.text = 'Beta';"
          " page.profilePanelLoader.item.renameByEnter()"},
         Folder, 2, 0, false, {"names", "profile"},
         [&](bool) {
             EXPECT_TRUE(testsupport::readAll(namesFile()).contains("Alpha"));
             EXPECT_EQ(shownNames().toStdString(), "Profile 2|Alpha|Profile 4|Profile 5");
             EXPECT_EQ(mouse->state().activeProfile, 2);
             EXPECT_EQ(eval("profile_No").toInt(), 2);
         }},
        {"a rename twice beside a profile, the first not stored", 1, 0,
         {"page.profilePanelLoader.item.selectProfile(1)",
          "page.profilePanelLoader.item.openEditPanel(2, false); page.profilePanelLoader.item.nameField.text = 'Gamma';"
          " page.profilePanelLoader.item.renameByEnter()",
          "page.profilePanelLoader.item.openEditPanel(2, false); page.profilePanelLoader.item.nameField.text = 'Delta';"
          " page.profilePanelLoader.item.renameByEnter()"},
         Folder, 1, 2, false, {"names", "profile"},
         [&](bool) {
             const QByteArray stored = testsupport::readAll(namesFile());
             EXPECT_TRUE(stored.contains("Delta") && stored.contains("Alpha") && !stored.contains("Gamma"))
                 << stored.toStdString();
             EXPECT_EQ(shownNames().toStdString(), "Profile 2|Alpha|Delta|Profile 5");
             EXPECT_EQ(mouse->state().activeProfile, 1);
             EXPECT_EQ(eval("profile_No").toInt(), 1);
         }},
        {"a button's function twice beside another button, the second refused", 1, 0,
         {"bp.selectButton(3); bp.chooseMoreFunction(4)", "bp.selectButton(3); bp.chooseMoreFunction(5)",
          "bp.selectButton(4); bp.chooseMoreFunction(0)"},
         Mouse, 1, 2, true, {"buttons"},
         [&](bool) {
             const State st = mouse->state();
             const auto &buttons = st.profiles[size_t(st.activeProfile - 1)].buttons;
             EXPECT_EQ(buttons[2], 0) << "button 3 disabled";
             EXPECT_EQ(buttons[3], 66) << "button 4 cycles the stages";
             EXPECT_EQ(onPage("page.buttonPanelLoader.item.labelOf(3)").toString().toStdString(), "Disable");
             EXPECT_EQ(onPage("page.buttonPanelLoader.item.labelOf(4)").toString().toStdString(), "DPI Cycle");
         },
         "[page.buttonPanelLoader.item.labelOf(3), page.buttonPanelLoader.item.labelOf(4),"
         " page.buttonPanelLoader.item.hasLeftButtonList].join()"},
        {"the brightness twice beside the speed, the second refused", 3, 0,
         {"page.lightingPanel.toggleLighting()",
          "page.lightingPanel.brightnessSlider.value = 40; page.lightingPanel.slidersMoved()",
          "page.lightingPanel.brightnessSlider.value = 80; page.lightingPanel.slidersMoved()",
          "page.lightingPanel.speedSlider.value = 2; page.lightingPanel.slidersMoved()"},
         Mouse, 2, 3, false, {"effect"},
         [&](bool) { EXPECT_EQ(onPage("page.lightingPanel.onoffControl").toInt(), 1); },
         "[page.lightingPanel.effectMode_mouse, Math.round(page.lightingPanel.brightnessSlider.value),"
         " Math.round(page.lightingPanel.speedSlider.value), page.lightingPanel.onoffControl].join()"},
        {"the linked programs switch twice beside a profile, the second not stored", 1, 0,
         {"page.profilePanelLoader.item.selectProfile(3)", "page.profilePanelLoader.item.setAppSpecific(true)",
          "page.profilePanelLoader.item.setAppSpecific(false)"},
         Folder, 2, 0, false, {"profile", "monitor"},
         [&](bool) {
             EXPECT_TRUE(onPage("page.profilePanelLoader.item.monitorOn").toBool());
             EXPECT_EQ(testsupport::readAll(dir.path() + "/controlMonitorThread.txt"), "1");
             EXPECT_EQ(mouse->state().activeProfile, 3);
         }},
        // It opens a program, nothing of the mouse: the sleep delay first
        // holds the worker.
        {"Window System Setting twice beside the sleep delay", 2, 3,
         {"page.performancePanel.chooseSleep(3)", "page.sendMouse(39)", "page.sendMouse(39)"},
         Nobody, 0, 0, false, {"sleep"},
         [&](bool restarted) {
             EXPECT_EQ(mouse->state().sleepMinutes, 4);
             EXPECT_EQ(onPage("page.sleepMinutes").toInt(), 4);
             if (!restarted) {
                 EXPECT_TRUE(testsupport::waitUntil([&] { return startsSeen() >= 2; }));
                 EXPECT_EQ(startsSeen(), 2) << "each click opened it once";
             }
         },
         "page.sleepMinutes",
         [&] {
             const QString program = settingsBin.filePath("gnome-control-center");
             ASSERT_TRUE(testsupport::writeAll(program, "#!/bin/sh\necho started >> '" + starts.toUtf8() + "'\n"));
             QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
             qputenv("PATH", settingsBin.path().toUtf8() + ":" + oldPath);
         }},
        {"Reset All twice beside the sleep delay", 2, 3,
         {"page.performancePanel.chooseSleep(2)", "page.showSettings(true); page.settingsPanel.confirmReset()",
          "page.showSettings(true); page.settingsPanel.confirmReset()"},
         Nobody, 0, 0, true, {"names", "sleep", "buttons", "profile"},
         [&](bool) {
             EXPECT_FALSE(QFile::exists(namesFile()));
             EXPECT_EQ(shownNames().toStdString(), "Profile 2|Profile 3|Profile 4|Profile 5");
             EXPECT_EQ(mouse->state().sleepMinutes, 3);
             EXPECT_EQ(onPage("page.sleepMinutes").toInt(), 3);
         },
         "[page.profilePanelLoader.item.profile_name_list.join('|'), page.sleepMinutes].join()"},
        // The calibration window covers the panel until it is closed: the
        // lift-off before it, and its Start and Done.
        calibrationRow("a calibration started and stopped beside the lift-off", "page.performancePanel.chooseLod(2)",
                       Nobody, 1, "Calibration succeed", ""),
        calibrationRow("a calibration started and stopped beside the lift-off, the calibration refused",
                       "page.performancePanel.chooseLod(3)", Mouse, 3, "Calibration has failed",
                       "the mouse took neither the start nor the stop"),
        // The firmware levels read wrong: the mouse Update button offers
        // "Retry", which reads them again.
        {"the firmware check twice beside the settings' Back", 2, 3,
         {"page.showSettings(true); page.settingsPanel.mouseUpdateClicked()",
          "page.settingsPanel.mouseUpdateClicked()", "page.backWithin()"},
         Nobody, 0, 0, false, {"firmware"},
         [&](bool) {
             EXPECT_EQ(eval("fw_NXPVersion").toString().toStdString(), "065");
             EXPECT_EQ(eval("fw_RFVersion").toString().toStdString(), "045");
             EXPECT_EQ(onPage("page.firmwareError").toInt(), 0);
             EXPECT_EQ(onPage("page.settingsPanel.mouseButtonText").toString().toStdString(), "Update");
             EXPECT_FALSE(onPage("page.settingsShown").toBool());
         },
         "[fw_NXPVersion, fw_RFVersion, page.firmwareError, page.settingsPanel.mouseButtonText].join()",
         [&] {
             mouse->edit([](State &s) { s.nxpLevel = 0; });
             eval(QStringLiteral("chooseDevice(%1)").arg(mouseItem()));
             ASSERT_TRUE(testsupport::waitUntilSettled([&] { return !worker->requestPending() && worker->waitingForArrival(); }));
             onPage("page.selectTab(2); page.performancePanel.selectSubTab(3)");
             ASSERT_TRUE(testsupport::waitUntilSettled([&] { return !worker->requestPending() && worker->waitingForArrival(); }));
             ASSERT_EQ(onPage("page.settingsPanel.mouseButtonText").toString().toStdString(), "Retry");
             mouse->edit([](State &s) { s.nxpLevel = 65; });
         }},
        {"a program added twice beside a profile, the second not stored", 1, 0,
         {"pp.selectProfile(2)",
          "pp.openEditPanel(0, false); pp.expandList(); pp.addProgram(programUrl('c'))",
          "pp.openEditPanel(0, false); pp.expandList(); pp.addProgram(programUrl('d'))"},
         Folder, 2, 0, false, {"programs"},
         [&](bool) {
             EXPECT_EQ(onPage(pp + ".allAppsRawData.map(function(a) { return String(a.InstallDir) })"
                                   ".filter(function(d) { return d.indexOf('/apps/c/') >= 0 || d.indexOf('/apps/d/') >= 0 })"
                                   ".map(function(d) { return d.replace(/.*\\/apps\\//, '') }).join()")
                          .toString().toStdString(), "c/c.bin");
             const QByteArray stored = testsupport::readAll(dir.path() + "/Mouse/UserGameMap.json");
             EXPECT_TRUE(stored.contains("/apps/c/")) << stored.toStdString();
             EXPECT_FALSE(stored.contains("/apps/d/")) << stored.toStdString();
             EXPECT_EQ(mouse->state().activeProfile, 2);
         },
         "''",
         [&] {
             for (const char *name : {"c", "d"}) {
                 const QString folder = dir.path() + "/apps/" + name;
                 ASSERT_TRUE(QDir().mkpath(folder));
                 ASSERT_TRUE(testsupport::writeAll(folder + "/" + name + ".bin", "#!/bin/sh\n"));
             }
         }},
        {"a website launch twice beside another button, the second refused", 1, 0,
         {"bp.selectButton(4); bp.chooseMoreFunction(2); bp.websiteField.text = 'example.org/first';"
          " bp.launchNameField.text = 'First'; bp.saveLaunchEditor()",
          "bp.selectButton(4); bp.chooseMoreFunction(2); bp.websiteField.text = 'example.org/second';"
          " bp.launchNameField.text = 'Second'; bp.saveLaunchEditor()",
          "bp.selectButton(5); bp.chooseMoreFunction(0)"},
         Mouse, 1, 2, true, {"launch"},
         [&](bool) {
             EXPECT_EQ(onPage("page.buttonPanelLoader.item.labelOf(4)").toString().toStdString(), "First");
             EXPECT_EQ(onPage("page.buttonPanelLoader.item.labelOf(5)").toString().toStdString(), "DPI Cycle");
             QByteArray stored;
             for (QDirIterator it(dir.path(), {"UserLaunchData.json"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
                 stored += testsupport::readAll(it.next());
             EXPECT_TRUE(stored.contains("example.org/first")) << stored.toStdString();
             EXPECT_FALSE(stored.contains("example.org/second")) << stored.toStdString();
         },
         "[page.buttonPanelLoader.item.labelOf(4), page.buttonPanelLoader.item.labelOf(5)].join()"},
        // A second Update while the first one's download runs sends nothing:
        // the page keeps it out until the answer.
        {"the mouse firmware Update twice beside a tab", 2, 3,
         {"page.selectTab(2)", "page.showSettings(true); page.settingsPanel.mouseUpdateClicked()",
          "page.settingsPanel.mouseUpdateClicked()"},
         Nobody, 0, 0, false, {"download"},
         [&](bool restarted) {
             if (restarted)
                 return;
             EXPECT_FALSE(onPage("page.mouseFWUpdating").toBool());
             EXPECT_EQ(onPage("page.settingsPanel.mouseStatusText").toString().toStdString(), "Download failed, please retry");
             EXPECT_TRUE(onPage("page.settingsShown").toBool()) << "the tab's answer leaves the settings the user opened";
         }},
    };

    // The replies the page takes, each with the mask as it leaves it.
    QObject *log = qvariant_cast<QObject *>(eval(
        "(function(){ var o = Qt.createQmlObject('import QtQml 2.15; QtObject { property var log: [] }', root);"
        " root.updateMousePageChanged.connect(function() {"
        "  o.log = o.log.concat([[Number(currentMouseInfo.requestId), maskMainGUI.visible]]) }); return o })()"));
    ASSERT_NE(log, nullptr);
    std::atomic<int> refuseAfter{-1}, refuseUntil{-1};
    std::unique_ptr<testsupport::FileSizeLimit> noWrites;
    std::mutex refusing;
    Refuser refuser = Nobody;
    // On the worker's thread, once the answer before the first refused click is out.
    auto refuse = [&](bool on) {
        std::lock_guard<std::mutex> l(refusing);
        if (refuser == Mouse)
            failSets({"refused", false, on});
        else if (on && !noWrites)
            noWrites = std::make_unique<testsupport::FileSizeLimit>(0);
        else
            noWrites.reset();
    };
    QObject::connect(worker.get(), &ORVANTA::dataChanged, worker.get(), [&](const QVariantMap &r) {
        const int id = r.value("requestId").toInt();
        if (id > 0 && id == refuseAfter.load())
            refuse(true);
        if (id > 0 && id == refuseUntil.load())
            refuse(false);
    }, Qt::DirectConnection);
    auto settle = [&] {
        return testsupport::waitUntilSettled([&] { return !worker->requestPending() && worker->waitingForArrival(); });
    };
    setForegroundSampler([] { return ForegroundAppInfo(); });
    mouse->edit([](State &s) { s.eco = 4; });
    ASSERT_NO_FATAL_FAILURE(openPage());
    // Two programs to link.
    for (const char *name : {"a", "b"}) {
        const QString folder = dir.path() + "/apps/" + name;
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(testsupport::writeAll(folder + "/" + name + ".bin", "#!/bin/sh\n"));
        onPage(pp + ".openEditPanel(0, false)");
        onPage(pp + ".expandList()");
        onPage(pp + ".addProgram('" + QUrl::fromLocalFile(folder + "/" + name + ".bin").toString() + "')");
        serve();
    }
    worker->start();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        onPage(QStringLiteral("page.selectTab(%1)").arg(row.tab));
        if (row.subTab > 0)
            onPage(QStringLiteral("page.performancePanel.selectSubTab(%1)").arg(row.subTab));
        ASSERT_TRUE(settle());
        if (row.arrange) {
            ASSERT_NO_FATAL_FAILURE(row.arrange());
        }
        onPage("page.failureNotice.visible = false");
        before = mouse->state();
        log->setProperty("log", QVariantList());
        refuser = row.refuser;
        if (row.refuser != Nobody && row.refusedFrom == 0)
            refuse(true);
        mouse->hold();
        std::vector<int> ids;
        for (size_t c = 0; c < row.clicks.size(); ++c) {
            const int sent = eval("requestSerial").toInt();
            onPage(QStringLiteral("(function(before, bp, pp){ var programRow = function(where) {"
                                  " for (var i = 0; i < pp.allAppsRawData.length; ++i)"
                                  "  if (String(pp.allAppsRawData[i].InstallDir).indexOf(where) >= 0) return i;"
                                  " return -1 }; var programUrl = function(name) {"
                                  " var a = String(pp.allAppsRawData[programRow('/apps/a/')].InstallDir);"
                                  " return 'file://' + a.replace(/\\/apps\\/a\\/a\\.bin$/, '/apps/' + name + '/' + name + '.bin') };"
                                  " %1 })({ lod: %2 }, page.buttonPanelLoader.item, page.profilePanelLoader.item)")
                       .arg(QLatin1String(row.clicks[c]))
                       .arg(before.lod));
            ids.push_back(eval("requestSerial").toInt() > sent ? eval("requestSerial").toInt() : -1);
            if (c == 0) {
                ASSERT_TRUE(mouse->waitUntilAWriteWaits(30000)) << "the first click reached the mouse";
            }
        }
        if (row.refuser != Nobody && row.refusedFrom > 0)
            refuseAfter = ids[size_t(row.refusedFrom - 1)];
        if (row.refuser != Nobody && row.refusedUntil > 0)
            refuseUntil = ids[size_t(row.refusedUntil - 1)];
        mouse->letGo();
        ASSERT_TRUE(settle());
        refuseAfter = -1;
        refuseUntil = -1;
        refuse(false);
        EXPECT_EQ(failureShown(), row.refuser != Nobody);
        row.check(false);
        EXPECT_FALSE(eval("maskMainGUI.visible").toBool()) << "the mask stays after the last answer";
        // The page reads the mouse afresh: it showed what the mouse holds.
        const std::string shown = onPage(QString::fromLatin1(row.shown)).toString().toStdString();
        eval(QStringLiteral("chooseDevice(%1)").arg(mouseItem()));
        ASSERT_TRUE(settle());
        onPage(QStringLiteral("page.selectTab(%1)").arg(row.tab));
        ASSERT_TRUE(settle());
        EXPECT_EQ(onPage(QString::fromLatin1(row.shown)).toString().toStdString(), shown) << "read afresh";
        if (row.masked) {
            // A mask waits for the answer to the last click that showed it.
            const int last = ids.back();
            for (const QVariant &entry : log->property("log").toList()) {
                const QVariantList e = entry.toList();
                if (e.value(0).toInt() < last && std::find(ids.begin(), ids.end(), e.value(0).toInt()) != ids.end()) {
                    EXPECT_TRUE(e.value(1).toBool()) << "the answer to request " << e.value(0).toInt()
                                                     << " lifted the mask another request showed";
                }
            }
        }
    }
    worker->stopThread();
    ASSERT_TRUE(worker->wait(30000));

    // One restart for every row: each row whose changes no later row touches.
    ASSERT_NO_FATAL_FAILURE(restartProgram());
    ASSERT_NO_FATAL_FAILURE(openPage());
    for (int tab : {2, 3, 1}) {
        eval(QStringLiteral("dynamicPageMouse.item.selectTab(%1)").arg(tab));
        serve();
    }
    onPage("page.performancePanel.selectSubTab(3)");
    for (size_t i = 0; i < rows.size(); ++i) {
        bool touchedLater = false;
        for (size_t j = i + 1; j < rows.size(); ++j)
            for (const char *a : rows[i].touches)
                for (const char *b : rows[j].touches)
                    touchedLater = touchedLater || QByteArray(a) == b;
        if (touchedLater)
            continue;
        SCOPED_TRACE(std::string(rows[i].name) + ", after a restart");
        rows[i].check(true);
    }
    stopForegroundMonitor();
    setForegroundSampler(nullptr);
}
