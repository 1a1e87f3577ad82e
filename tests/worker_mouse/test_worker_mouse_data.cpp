// Mouse requests and the mouse data files: the full read, the settings
// record, macros, launch actions, profile names, resets and the checks of
// the chip identifier before any per-mouse file work.
#include "MouseWorkerFixture.h"

#include "LoopbackHttpServer.h"
#include "platform/adlx/SimulatedAdlx.h"

#include <QProcess>

#include <stdexcept>

#include <sys/stat.h>


using MouseData = MouseWorkerFixture;

namespace {

QVariantList keystrokes(int n)
{
    QVariantList list;
    for (int i = 0; i < n; ++i)
        list << kv({{"key", "B"}, {"deviceText", "Keystroke"}, {"actionText", i % 2 ? "Release" : "Hold"}});
    return list;
}

QVariantMap macroRequest(int slot, const QVariantList &actions, const QString &name = "macro",
                         const QString &action = "Save")
{
    return kv({{"macro_F", slot},
               {"b_length", 60},
               {"Data_1", 0},
               {"Actions", actions},
               {"mkAction", action},
               {"macroName", name},
               {"profileButtonsData0", 4},
               {"profileButtonsData1", slot}});
}

using testsupport::FileSizeLimit;

// On each wait of waitMs, the mouse refuses sets exactly when that wait is
// the nthWait-th of that length.
void rejectSetsOnWait(ScriptedSleeper &sleeper, const std::shared_ptr<platform::hidio::SimulatedMouse> &mouse,
                      int waitMs, int nthWait)
{
    sleeper.onWait = [&mouse, waitMs, nthWait](int ms, int nth) {
        if (ms != waitMs)
            return;
        auto f = mouse->faults();
        f.rejectSets = nth == nthWait;
        mouse->setFaults(f);
    };
}

} // namespace

// ---- the full read ----------------------------------------------------------------------

TEST_F(MouseData, FullReadSendsThreeRepliesAndPreparesTheFolders)
{
    mouse->edit([](platform::hidio::SimulatedMouse::State &s) {
        s.activeProfile = 4;
        s.battery = 0xFA;
        s.charging = 1;
    });
    writeArray(mouseDir() + "/UserProfileName.json", {kv({{"profileName", QStringList{"p1", "p2"}}})});
    writeArray(mouseDir() + "/profile_4/UserLaunchData.json",
               {kv({{"currentButton", 4}, {"launch", 2}}), kv({{"currentButton", 5}, {"launch", 3}})});
    writeArray(appData() + "/Mouse/UserMacroKeyData.json", {kv({{"macroName", "m"}})});
    testsupport::writeAll(appData() + "/controlMonitorThread.txt", "1");

    const QList<QVariantMap> replies = serve(request(6));
    ASSERT_EQ(replies.size(), 3);
    EXPECT_EQ(replies[0].value("runFunction").toInt(), 46);
    // A fresh simulated mouse reports levels the program accepts.
    EXPECT_EQ(replies[0].value("NXP_FW_L").toInt(), 65);
    EXPECT_EQ(replies[0].value("RF_FW_L").toInt(), 45);
    EXPECT_EQ(replies[0].value("Mouse_FW_Update").toInt(), 0);
    EXPECT_EQ(replies[1].value("runFunction").toInt(), 299);
    EXPECT_EQ(replies[1].value("ProfileNo").toInt(), 4);
    EXPECT_EQ(replies[1].value("BTL_Percent").toInt(), 100);
    EXPECT_EQ(replies[1].value("charging_STA").toInt(), 1);
    EXPECT_EQ(replies[1].value("controlMonitorThread").toInt(), 1);
    const QVariantMap r = replies[2];
    EXPECT_EQ(r.value("runFunction").toInt(), 6);
    EXPECT_EQ(r.value("RESULTS").toInt(), 1);
    EXPECT_EQ(r.value("hasProfileName").toInt(), 1);
    EXPECT_EQ(r.value("userData").toMap().value("profileName").toStringList(), (QStringList{"p1", "p2"}));
    EXPECT_EQ(r.value("LaunchData_listSize").toInt(), 2);
    EXPECT_EQ(r.value("LaunchData2").toMap().value("currentButton").toInt(), 5);
    EXPECT_EQ(r.value("mk_ListSize").toInt(), 1);
    EXPECT_EQ(r.value("mk_AllData0").toMap().value("macroName").toString(), "m");

    EXPECT_EQ(worker->mouseMcuUuid, simUuid());
    EXPECT_EQ(worker->currentMouseProfile, 4);
    EXPECT_EQ(worker->devMouse.currentUuid, simUuid());
    EXPECT_EQ(worker->devMouse.currentProfile, 4u);
    for (int p = 1; p <= 5; ++p)
        EXPECT_TRUE(QDir(mouseDir() + QString("/profile_%1").arg(p)).exists());
    EXPECT_EQ(worker->mouseProfileFolder, mouseDir() + "/profile_4");
}

TEST_F(MouseData, FullReadOfASilentMouseStillAnswers)
{
    platform::hidio::SimulatedMouse::Faults f;
    f.silent = true;
    mouse->setFaults(f);
    const QList<QVariantMap> replies = serve(request(6));
    ASSERT_EQ(replies.size(), 3);
    EXPECT_EQ(replies[1].value("ProfileNo").toInt(), 3);
    EXPECT_EQ(replies[2].value("RESULTS").toInt(), 1);
    EXPECT_EQ(replies[2].value("mk_ListSize").toInt(), 0);
    // No identifier: no folder is made, nothing lands in the shared folder.
    EXPECT_TRUE(worker->mouseMcuUuid.isEmpty());
    EXPECT_EQ(QDir(appData() + "/Mouse").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(MouseData, FirmwareLevelsAreComparedWithTheServer)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    platform::setSettingOverride("server.baseUrl", QString::fromStdString(server.url("")));
    struct Case {
        int fn;
        uint8_t nxp, rf;
        const char *serverNxp, *serverRf;
        int update;
        bool asked;
    };
    const QList<Case> cases = {
        {45, 50, 80, "60", "40", 0, false},  // main level not above 50
        {45, 60, 40, "60", "40", 0, true},
        {45, 60, 40, "61", "40", 1, true},
        {45, 60, 40, "60", "41", 1, true},
        {6, 40, 40, "60", "41", 0, false},   // main level below 41
        {6, 60, 40, "60", "41", 1, true},
        {6, 60, 40, "60", "40", 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString("%1 %2 %3").arg(c.fn).arg(c.nxp).arg(c.rf).toStdString());
        fresh();
        const std::string doc = std::string("{\"firmware\":[{\"name\":\"Mouse-NXP\",\"version\":\"") + c.serverNxp +
                                "\"},{\"name\":\"Mouse-RF\",\"version\":\"" + c.serverRf + "\"}]}";
        testsupport::LoopbackHttpServer::Response resp;
        resp.body = doc;
        server.setRoute("/Ravik/latest__version_v2.json", resp);
        const int before = server.requestCount("/Ravik/latest__version_v2.json");
        mouse->edit([&](platform::hidio::SimulatedMouse::State &s) {
            s.nxpLevel = c.nxp;
            s.rfLevel = c.rf;
        });
        const QList<QVariantMap> replies = serve(request(c.fn));
        const QVariantMap r = replies.first();
        EXPECT_EQ(r.value("Mouse_FW_Update").toInt(), c.update);
        EXPECT_EQ(server.requestCount("/Ravik/latest__version_v2.json") - before, c.asked ? 1 : 0);
        if (c.fn == 45 || c.asked) {
            EXPECT_EQ(r.value("NXP_FW_L").toInt(), c.nxp);
            EXPECT_EQ(r.value("RF_FW_L").toInt(), c.rf);
        }
        if (c.asked) {
            EXPECT_TRUE(worker->serverVersionMap.contains("firmware"));
        }
    }
}

// ---- the settings record -------------------------------------------------------------------

TEST_F(MouseData, SettingsRecordHoldsTheUnionOfTheSavedRequests)
{
    worker->mouseMcuUuid = simUuid();
    serve(request(12, kv({{"LOD", 2}})));
    const QString file = mouseDir() + "/userSettingData.json";
    QList<QVariantMap> list = readArray(file);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0], QJsonObject::fromVariantMap(request(12, kv({{"LOD", 2}}))).toVariantMap());

    serve(request(26, kv({{"delay_minute", 5}, {"LOD", 3}})));
    list = readArray(file);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].value("LOD").toInt(), 3);
    EXPECT_EQ(list[0].value("delay_minute").toInt(), 5);
    EXPECT_EQ(list[0].value("runFunction").toInt(), 26);
    EXPECT_EQ(worker->mouseSettingsFilePath, file);

    // Codes the step skips, and a code no function serves (still recorded).
    const QByteArray before = testsupport::readAll(file);
    for (int fn : {35, 41, 0, -1}) {
        serve(request(fn, kv({{"marker", fn}})));
        EXPECT_EQ(testsupport::readAll(file), before) << fn;
    }
    const QVariantMap r = serve(request(46, kv({{"marker", 46}}))).last();
    EXPECT_EQ(r.value("RESULTS").toInt(), -1);
    EXPECT_FALSE(r.contains("runFunction"));
    EXPECT_EQ(readArray(file)[0].value("marker").toInt(), 46);
}

// The record is read once per request; what that read cannot vouch for is
// still kept aside before the request replaces the file, and the new record
// holds the request.
TEST_F(MouseData, SettingsRecordNotWholeIsKeptAsideBeforeARequestReplacesIt)
{
    worker->mouseMcuUuid = simUuid();
    const QString file = mouseDir() + "/userSettingData.json";
    struct Case {
        QByteArray content;
        bool keptAside;
    };
    const Case cases[] = {
        {"[{\"a\": 1}]", false},
        {"{\"a\": 1}", false},
        {"[\r\n{\"a\": 1}\r\n]\r\n", false},  // carriage returns between values
        {"", false},
        {"[1, {\"a\": 1}]", true},               // an entry the reader drops
        {"[{\"a\": \"x\ry\"}]", false},          // a raw carriage return in a text (taken by the parser)
        {"{\"a\": ", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content.toStdString());
        QFile::remove(file + ".damaged");
        ASSERT_TRUE(testsupport::writeAll(file, c.content));
        serve(request(12, kv({{"LOD", 2}})));
        EXPECT_EQ(QFile::exists(file + ".damaged"), c.keptAside);
        if (c.keptAside) {
            EXPECT_EQ(testsupport::readAll(file + ".damaged"), c.content);
        }
        // The request is recorded whatever the old file held.
        EXPECT_EQ(readArray(file).value(0).value("LOD").toInt(), 2);
    }
}

TEST_F(MouseData, WithoutAnIdentifierNoPerMouseFileIsTouched)
{
    // The game map is rewritten by a profile-name request with a game list: not per mouse.
    const QStringList shared = {"BatteryLevelSettings.json", "UserMacroKeyData.json"};
    for (const QString &name : shared)
        writeArray(appData() + "/Mouse/" + name, {kv({{"keep", name}})});
    writeArray(appData() + "/Mouse/userSettingData.json", {kv({{"keep", 1}})});
    for (const QString &uuid : {QString(), QString("../../x"), QString("ABC"), simUuid() + "/.."}) {
        SCOPED_TRACE(uuid.toStdString());
        worker->mouseMcuUuid = uuid;
        serve(request(12, kv({{"LOD", 2}})));
        const QVariantMap launch = serve(request(40, kv({{"currentButton", 4}, {"launch", 2},
                                                          {"software_path", "file:///usr/bin/true"}})))
                                       .last();
        EXPECT_EQ(launch.value("RESULTS").toInt(), -1);
        EXPECT_TRUE(launch.value("Refused").toString().contains("not been read"));
        // With a game list, which is not per mouse and is written.
        const QVariantMap names =
            serve(request(41, kv({{"profileName", QStringList{"a"}}, {"AppIDList", QVariantList{}}}))).last();
        EXPECT_EQ(names.value("RESULTS").toInt(), -1);
        EXPECT_EQ(names.value("runFunction").toInt(), 41);
        EXPECT_TRUE(names.value("Refused").toString().contains("not been read"));
        const QVariantMap reset = serve(request(999)).last();
        EXPECT_EQ(reset.value("RESULTS").toInt(), 1);  // the mouse was reset all the same
    }
    EXPECT_EQ(framesWithCommand(0x1A).size(), 0);  // no button got a launch action
    QStringList expected = shared;
    expected << "UserGameMap.json"
             << "userSettingData.json";
    expected.sort();
    EXPECT_EQ(QDir(appData() + "/Mouse").entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), expected);
    for (const QString &name : shared)
        EXPECT_EQ(readArray(appData() + "/Mouse/" + name).value(0).value("keep").toString(), name);
    EXPECT_EQ(readArray(appData() + "/Mouse/userSettingData.json").value(0).value("keep").toInt(), 1);
}

// ---- resets -------------------------------------------------------------------------------

TEST_F(MouseData, ResetAllClearsOnlyThisMousesFolder)
{
    worker->mouseMcuUuid = simUuid();
    writeArray(mouseDir() + "/userSettingData.json", {kv({{"LOD", 2}})});
    writeArray(mouseDir() + "/profile_2/UserLaunchData.json", {kv({{"currentButton", 4}})});
    const QString other = appData() + "/Mouse/0123456789ABCDEF0123456789ABCDEF";
    writeArray(other + "/userSettingData.json", {kv({{"LOD", 1}})});
    writeArray(appData() + "/Mouse/UserMacroKeyData.json", {kv({{"macroName", "m"}})});

    const QList<QVariantMap> replies = serve(request(999));
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].value("RESULTS").toInt(), 1);
    EXPECT_EQ(replies[0].value("runFunction").toInt(), 999);
    QStringList order;
    for (const QByteArray &f : framesWithCommand(0x62))
        order << QString::number(uint8_t(f.at(3)));
    EXPECT_EQ(order.join(','), "1,2,4,5,3");
    EXPECT_EQ(QDir(mouseDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    EXPECT_TRUE(QFile::exists(other + "/userSettingData.json"));
    EXPECT_TRUE(QFile::exists(appData() + "/Mouse/UserMacroKeyData.json"));
    EXPECT_FALSE(QFile::exists(mouseDir() + "/userSettingData.json"));  // no persist step for 999
}

// A reset that the mouse did not carry out for every profile (one refused,
// or the mouse gone) fails and keeps what the kept profiles still rely on:
// their launch actions and the profile names.
TEST_F(MouseData, ResetAllThatFailsKeepsTheStoredDataOfTheMouse)
{
    for (const char *fault : {"fourth profile refused", "mouse unplugged"}) {
        SCOPED_TRACE(fault);
        fresh();
        worker->mouseMcuUuid = simUuid();
        writeArray(mouseDir() + "/userSettingData.json", {kv({{"LOD", 2}})});
        writeArray(mouseDir() + "/UserProfileName.json", {kv({{"profileName", QStringList{"Mine"}}})});
        writeArray(mouseDir() + "/profile_5/UserLaunchData.json", {kv({{"currentButton", 4}})});
        if (QByteArray(fault) == "mouse unplugged") {
            mouse->unplug();
        } else {
            rejectSetsOnWait(sleeper, mouse, 100, 3);
        }
        testsupport::LogCapture log;
        const QVariantMap r = serve(request(999)).last();
        EXPECT_EQ(r.value("RESULTS").toInt(), -1);
        EXPECT_TRUE(QFile::exists(mouseDir() + "/userSettingData.json"));
        EXPECT_TRUE(QFile::exists(mouseDir() + "/UserProfileName.json"));
        EXPECT_TRUE(QFile::exists(mouseDir() + "/profile_5/UserLaunchData.json"));
        EXPECT_TRUE(log.contains("Stored data of the mouse kept"));
    }
}

// A reset of a profile that is not active, as the page sends it: the
// worker, the mouse and the reply all end on the same profile, and what
// follows (a launch assignment) lands in that profile on both sides.
TEST_F(MouseData, ProfileResetKeepsTheWorkerOnTheMousesProfile)
{
    serve(request(6));
    serve(request(1, kv({{"profileNo", 2}})));
    ASSERT_EQ(mouse->state().activeProfile, 2);
    writeArray(mouseDir() + "/profile_4/UserLaunchData.json", {kv({{"currentButton", 5}, {"launch", 3}})});
    mouse->edit([](platform::hidio::SimulatedMouse::State &s) { s.profiles[3].buttons[0] = 7; });

    const QVariantMap r = serve(request(16, kv({{"profileNo", 4}}))).last();
    EXPECT_EQ(r.value("RESULTS").toInt(), 1);
    EXPECT_EQ(r.value("runFunction").toInt(), 16);
    EXPECT_EQ(r.value("ProfileNo").toInt(), mouse->state().activeProfile);
    EXPECT_EQ(worker->currentMouseProfile, r.value("ProfileNo").toInt());
    EXPECT_EQ(worker->devMouse.currentProfile, uint32_t(mouse->state().activeProfile));
    EXPECT_EQ(mouse->state().activeProfile, 4);
    EXPECT_EQ(r.value("LaunchData_listSize").toInt(), 1);
    EXPECT_NE(mouse->state().profiles[3].buttons[0], 7);  // reset on the mouse

    EXPECT_EQ(serve(request(40, kv({{"currentButton", 4}, {"launch", 2}, {"software_path", "file:///usr/bin/true"}})))
                  .last()
                  .value("RESULTS")
                  .toInt(),
              1);
    EXPECT_EQ(readArray(mouseDir() + "/profile_4/UserLaunchData.json").size(), 2);
    EXPECT_FALSE(QFile::exists(mouseDir() + "/profile_2/UserLaunchData.json"));
    EXPECT_EQ(mouse->state().profiles[3].buttons[3], 0);     // disabled where the mouse is
    EXPECT_EQ(mouse->state().profiles[1].buttons[3], 0xFF);  // profile 2 untouched
}

// A selection the mouse refuses leaves the worker on the profile the mouse
// reports, not the one asked for.
TEST_F(MouseData, RefusedSelectionKeepsTheMousesProfile)
{
    serve(request(6));
    ASSERT_EQ(worker->currentMouseProfile, 1);
    for (int code : {1, 16}) {
        SCOPED_TRACE(code);
        auto f = mouse->faults();
        f.rejectSets = true;
        mouse->setFaults(f);
        const QVariantMap r = serve(request(code, kv({{"profileNo", 3}}))).last();
        mouse->setFaults({});
        EXPECT_EQ(r.value("RESULTS").toInt(), -1);
        EXPECT_EQ(r.value("ProfileNo").toInt(), 1);
        EXPECT_EQ(worker->currentMouseProfile, 1);
    }
}

// A mouse that does not answer the performance read, or answers with a cut
// block that still holds the profile byte, leaves the worker and the page on
// the profile they knew, not on a guessed one.
TEST_F(MouseData, UnreadProfileStaysTheKnownOne)
{
    const struct {
        const char *name;
        bool silent;
        int shortReply;
    } cases[] = {{"silent", true, 0}, {"cut after the profile byte", false, 9}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        mouse->edit([](platform::hidio::SimulatedMouse::State &s) { s.activeProfile = 2; });
        serve(request(6));
        ASSERT_EQ(worker->currentMouseProfile, 2);
        mouse->edit([](platform::hidio::SimulatedMouse::State &s) { s.activeProfile = 4; });
        auto f = mouse->faults();
        f.silent = c.silent;
        f.shortReply = c.shortReply;
        mouse->setFaults(f);
        for (int code : {13, 6}) {
            SCOPED_TRACE(code);
            const QList<QVariantMap> replies = serve(request(code));
            for (const QVariantMap &r : replies) {
                if (r.contains("ProfileNo")) {
                    EXPECT_EQ(r.value("ProfileNo").toInt(), 2) << r.value("runFunction").toInt();
                }
            }
            EXPECT_EQ(worker->currentMouseProfile, 2);
        }
        EXPECT_EQ(serve(request(13)).last().value("RESULTS").toInt(), -1);
    }
}

// A whole, valid performance block (C0 06 30) whose profile byte names no
// profile: the worker stays on the profile it knew, every state map says that
// one, and a launch action goes where the listener reads it.
TEST_F(MouseData, ProfileByteOutsideOneToFiveIsNotAdopted)
{
    for (int reported : {0, 6, 7, 255}) {
        SCOPED_TRACE(reported);
        fresh();
        mouse->edit([](platform::hidio::SimulatedMouse::State &s) { s.activeProfile = 2; });
        serve(request(6));
        ASSERT_EQ(worker->currentMouseProfile, 2);
        mouse->edit([&](platform::hidio::SimulatedMouse::State &s) { s.activeProfile = uint8_t(reported); });
        for (int code : {6, 13, 1}) {
            SCOPED_TRACE(code);
            for (const QVariantMap &r : serve(request(code, kv({{"profileNo", 4}})))) {
                if (r.contains("ProfileNo")) {
                    EXPECT_EQ(r.value("ProfileNo").toInt(), code == 1 ? 4 : 2) << r.value("runFunction").toInt();
                }
            }
            EXPECT_EQ(worker->currentMouseProfile, code == 1 ? 4 : 2);
            // The selection was acknowledged: the mouse is on 4 now.
            if (code == 1)
                mouse->edit([&](platform::hidio::SimulatedMouse::State &s) { s.activeProfile = uint8_t(reported); });
        }
        const QVariantMap launch = serve(request(40, kv({{"currentButton", 4}, {"launch", 3},
                                                         {"webside_path", "https://example.org"}}))).last();
        EXPECT_EQ(launch.value("RESULTS").toInt(), 1);
        EXPECT_EQ(readArray(mouseDir() + "/profile_4/UserLaunchData.json").size(), 1);
        EXPECT_FALSE(QFile::exists(mouseDir() + QStringLiteral("/profile_%1/UserLaunchData.json").arg(reported)));
    }
}

// The colour that lit is kept in the mouse's folder when the light goes off,
// for "ON" after the next start; a kept file that is no colour (out of
// range, black, damaged, a pipe at the name) gives none, without waiting.
TEST_F(MouseData, KeptLitColourIsOfferedOnlyWhenItIsOne)
{
    const auto lighting = [](int r, int g, int b) {
        return request(32, kv({{"brightness", 8}, {"ARGB_mode", 1}, {"ARGB_function", 128}, {"ARGB_cycleTime", 4},
                               {"mouse_F", 1}, {"lighting_F", 0}, {"button_F", 0}, {"macro_F", 0},
                               {"R_Color", r}, {"G_Color", g}, {"B_Color", b}}));
    };
    const auto restart = [&] {
        worker = std::make_unique<ORVANTA>();
        worker->appDataPath = appData();
        worker->devMouse.appDataPath = appData();
        worker->setForegroundSource(&none);
    };
    serve(request(6));
    ASSERT_EQ(serve(lighting(10, 20, 30)).last().value("RESULTS").toInt(), 1);
    ASSERT_EQ(serve(lighting(0, 0, 0)).last().value("RESULTS").toInt(), 1);
    const QString kept = mouseDir() + "/LastLitColour.json";
    ASSERT_EQ(readArray(kept).size(), 1);

    const struct {
        const char *name;
        QByteArray content;  // empty: the kept file, or a pipe
        int r, g, b;         // -1: none offered
    } cases[] = {
        {"as the worker kept it", QByteArray(), 10, 20, 30},
        {"out of range", R"([{"R": 300, "G": 0, "B": 0}])", -1, -1, -1},
        {"black", R"([{"R": 0, "G": 0, "B": 0}])", -1, -1, -1},
        {"damaged", "[{\"R\": 1,", -1, -1, -1},
        {"pipe", "fifo", -1, -1, -1},
    };
    const QByteArray first = testsupport::readAll(kept);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(kept);
        if (c.content == "fifo")
            ASSERT_EQ(::mkfifo(QFile::encodeName(kept).constData(), 0600), 0);
        else
            ASSERT_TRUE(testsupport::writeAll(kept, c.content.isEmpty() ? first : c.content));
        restart();
        for (int code : {6, 43}) {
            const QVariantMap r = serve(request(code)).last();
            ASSERT_EQ(r.value("Get_ARGB_DATA4").toInt() + r.value("Get_ARGB_DATA5").toInt()
                          + r.value("Get_ARGB_DATA6").toInt(), 0) << code;
            EXPECT_EQ(r.contains("LastLit_R"), c.r >= 0) << code;
            if (c.r >= 0) {
                EXPECT_EQ(r.value("LastLit_R").toInt(), c.r);
                EXPECT_EQ(r.value("LastLit_G").toInt(), c.g);
                EXPECT_EQ(r.value("LastLit_B").toInt(), c.b);
            }
        }
    }
    QFile::remove(kept);
}

// The colour that lit belongs to the mouse, not to the device node: another
// mouse plugged in where the first one was (hidraw numbers are reused) reads
// back off without the first one's colour, and its off keeps none of it.
TEST_F(MouseData, LitColourStaysWithItsMouseNotItsNode)
{
    const auto lighting = [](int r, int g, int b) {
        return request(32, kv({{"brightness", 8}, {"ARGB_mode", 1}, {"ARGB_function", 128}, {"ARGB_cycleTime", 4},
                               {"mouse_F", 1}, {"lighting_F", 0}, {"button_F", 0}, {"macro_F", 0},
                               {"R_Color", r}, {"G_Color", g}, {"B_Color", b}}));
    };
    serve(request(6));
    ASSERT_EQ(serve(lighting(10, 20, 30)).last().value("RESULTS").toInt(), 1);
    ASSERT_EQ(serve(lighting(0, 0, 0)).last().value("RESULTS").toInt(), 1);
    ASSERT_EQ(readArray(mouseDir() + "/LastLitColour.json").size(), 1);

    // Same node, another mouse (its lighting off too).
    mouse->edit([](platform::hidio::SimulatedMouse::State &s) { s.uuid.fill(0x5A); });
    const QString other = appData() + "/Mouse/" + QStringLiteral("5A").repeated(16);
    for (int code : {6, 43, 42}) {
        SCOPED_TRACE(code);
        const QVariantMap r = serve(request(code)).last();
        ASSERT_TRUE(r.contains("Get_ARGB_DATA0"));
        EXPECT_FALSE(r.contains("LastLit_R")) << "the other mouse's colour offered";
    }
    ASSERT_EQ(worker->mouseMcuUuid, other.section('/', -1));
    ASSERT_EQ(serve(lighting(0, 0, 0)).last().value("RESULTS").toInt(), 1);
    EXPECT_FALSE(QFile::exists(other + "/LastLitColour.json"));

    // The first mouse back on its node still has its own.
    mouse->edit([](platform::hidio::SimulatedMouse::State &s) {
        const QByteArray h = QCryptographicHash::hash(kPath, QCryptographicHash::Md5);
        for (int i = 0; i < 16; ++i)
            s.uuid[size_t(i)] = uint8_t(h.at(i));
    });
    const QVariantMap back = serve(request(6)).last();
    EXPECT_EQ(back.value("LastLit_R").toInt(), 10);
    EXPECT_EQ(back.value("LastLit_G").toInt(), 20);
    EXPECT_EQ(back.value("LastLit_B").toInt(), 30);
}

// ---- macros --------------------------------------------------------------------------------

TEST_F(MouseData, MacroPacketsFollowTheNumberOfActions)
{
    struct Case {
        int actions;
        int packets;
    };
    for (const Case &c : {Case{0, 1}, Case{9, 1}, Case{10, 2}, Case{100, 12}, Case{153, 17}, Case{154, 18},
                          Case{179, 18}}) {
        SCOPED_TRACE(c.actions);
        fresh();
        const QList<QVariantMap> replies = serve(request(7, macroRequest(40, keystrokes(c.actions))));
        const QList<QByteArray> packets = framesWithCommand(71);
        ASSERT_EQ(packets.size(), c.packets);
        for (int j = 0; j < packets.size(); ++j) {
            EXPECT_EQ(uint8_t(packets[j].at(3)), j);    // serial number
            EXPECT_EQ(uint8_t(packets[j].at(2)), 60);   // length byte
        }
        EXPECT_EQ(uint8_t(packets[0].at(4)), c.actions);
        EXPECT_EQ(uint8_t(packets[0].at(6)) | (uint8_t(packets[0].at(7)) << 8), 6 * c.actions);
        ASSERT_EQ(replies.size(), 2);
        EXPECT_EQ(replies[0].value("runFunction").toInt(), 7);
        EXPECT_EQ(replies[1].value("runFunction").toInt(), -1);
        EXPECT_EQ(replies[0].value("RESULTS").toInt(), 1);
        EXPECT_EQ(replies[1].value("RESULTS").toInt(), 1);
    }
}

TEST_F(MouseData, MacroLongerThanThePacketsIsRefused)
{
    for (int n : {180, 250}) {
        fresh();
        testsupport::LogCapture log;
        const QList<QVariantMap> replies = serve(request(7, macroRequest(1, keystrokes(n))));
        EXPECT_EQ(frames().toStdString(), "");
        ASSERT_EQ(replies.size(), 2);
        EXPECT_EQ(replies[0].value("RESULTS").toInt(), -1);
        EXPECT_EQ(replies[1].value("RESULTS").toInt(), -1);
        EXPECT_FALSE(QFile::exists(appData() + "/Mouse/UserMacroKeyData.json"));
        EXPECT_TRUE(log.contains("Macro refused"));
        EXPECT_TRUE(replies[1].value("Refused").toString().contains("at most 179 actions"));
        // What is stored (nothing), so that the page keeps no row for it.
        EXPECT_EQ(replies[0].value("mk_ListSize"), QVariant(0));
    }
}

TEST_F(MouseData, MacroActionsAreEncodedInSixBytes)
{
    const QVariantList actions = {
        kv({{"key", "C"}, {"deviceText", "Keystroke"}, {"actionText", "Hold"}}),
        kv({{"key", "C"}, {"deviceText", "Keystroke"}, {"actionText", "Release"}}),
        kv({{"key", "x"}, {"deviceText", "Consumer"}, {"actionText", "Hold"}}),
        kv({{"key", "L"}, {"deviceText", "Mouse Clicks"}, {"actionText", "Hold"}}),
    };
    QVariantMap extra = macroRequest(2, actions);
    extra.insert("Data_1", 9);
    serve(request(7, extra));
    const QByteArray p = framesWithCommand(33).value(0);
    ASSERT_EQ(p.size(), 64);
    const QByteArray data = p.mid(4, 60);
    EXPECT_EQ(data.left(6).toHex().toStdString(), "040918000000");
    EXPECT_EQ(data.mid(6, 6).toHex().toStdString(), "010006006400");
    EXPECT_EQ(data.mid(12, 6).toHex().toStdString(), "010000006400");
    EXPECT_EQ(data.mid(18, 6).toHex().toStdString(), "020000000000");
    EXPECT_EQ(data.mid(24, 6).toHex().toStdString(), "000000000000");
}

// A real X server of the test's own, DISPLAY pointing at it while it lives,
// its layout set with setxkbmap.
class LayoutServer {
public:
    LayoutServer()
    {
        // Without a client of its own the server would start anew, with the
        // default layout, each time setxkbmap leaves.
        m_display = testsupport::startPrivateXvfb(
            m_xvfb, {QStringLiteral("-noreset"), QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("640x480x24")});
        m_before = qgetenv("DISPLAY");
        if (!m_display.isEmpty())
            qputenv("DISPLAY", m_display);
    }
    ~LayoutServer()
    {
        qputenv("DISPLAY", m_before);
        m_xvfb.terminate();
        m_xvfb.waitForFinished();
    }
    bool started() const { return !m_display.isEmpty(); }
    // Sets the layout and waits until the server's keymap has (or has not)
    // the key symbol: a server may keep its old keymap when the compiled one
    // it shares with other servers was being written.
    bool set(const char *layout, const char *symbol, bool has)
    {
        return testsupport::waitUntil([&] {
            return QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("-display"),
                                                                   QString::fromLatin1(m_display), QString::fromLatin1(layout)})
                       == 0
                   && keymapHas(symbol) == has;
        }, 60000);
    }

private:
    bool keymapHas(const char *symbol)
    {
        QProcess dump;
        dump.start(QStringLiteral("xkbcomp"), {QStringLiteral("-xkb"), QString::fromLatin1(m_display), QStringLiteral("-")});
        dump.waitForFinished(60000);
        return dump.readAllStandardOutput().contains(QByteArray(" ") + symbol + ",");
    }

    QProcess m_xvfb;
    QByteArray m_display;
    QByteArray m_before;
};

// A macro recorded on a layout with a key that US has not ("\u0131" on
// Turkish, "\u00f6" on Hungarian, "\u00df" on German) goes to the mouse as
// the usage of that key while the layout is in use; saved again under US it
// is refused with its reason: nothing goes to the mouse, whose slot keeps
// the macro it held, and the file keeps the stored one. A real X server of
// the test's own, its layout set with setxkbmap.
TEST_F(MouseData, MacroWithAKeyTheLayoutHasNotIsRefusedAndNothingIsWritten)
{
    LayoutServer x;
    ASSERT_TRUE(x.started());
    const auto setLayout = [&](const char *layout, const char *symbol, bool has) { return x.set(layout, symbol, has); };
    struct Case {
        const char *layout;
        const char *key;
        const char *symbol;  // its key symbol
        uint8_t usage;       // of the key that types it there: the US "i", "0", "-"
    } const cases[] = {
        {"tr", "\u0131", "idotless", 0x0C}, {"hu", "\u00f6", "odiaeresis", 0x27}, {"de", "\u00df", "ssharp", 0x2D}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layout);
        const QString key = QString::fromUtf8(c.key);
        const QVariantList actions = {
            kv({{"key", "B"}, {"deviceText", "Keystroke"}, {"actionText", "Hold"}}),
            kv({{"key", "B"}, {"deviceText", "Keystroke"}, {"actionText", "Release"}}),
            kv({{"key", key}, {"deviceText", "Keystroke"}, {"actionText", "Hold"}}),
            kv({{"key", key}, {"deviceText", "Keystroke"}, {"actionText", "Release"}}),
        };
        fresh();
        ASSERT_TRUE(setLayout(c.layout, c.symbol, true));
        const QList<QVariantMap> written = serve(request(7, macroRequest(3, actions, "m")));
        ASSERT_EQ(written.size(), 2);
        EXPECT_EQ(written[1].value("RESULTS").toInt(), 1);
        const QByteArray packet = framesWithCommand(34).value(0);
        ASSERT_EQ(packet.size(), 64);
        EXPECT_EQ(packet.mid(4 + 18, 6).toHex().toStdString(),
                  QByteArray::fromHex("0100").append(char(c.usage)).append(QByteArray::fromHex("006400")).toHex().toStdString());
        const auto heldBefore = mouse->state().macros;
        const QByteArray fileBefore = testsupport::readAll(appData() + "/Mouse/UserMacroKeyData.json");

        ASSERT_TRUE(setLayout("us", c.symbol, false));
        mouse->clearJournal();
        testsupport::LogCapture log;
        QList<QVariant> changed = actions;
        changed.append(kv({{"key", "C"}, {"deviceText", "Keystroke"}, {"actionText", "Hold"}}));
        const QList<QVariantMap> replies = serve(request(7, macroRequest(3, changed, "m")));
        EXPECT_EQ(frames(true).toStdString(), "");
        ASSERT_EQ(replies.size(), 2);
        EXPECT_EQ(replies[0].value("RESULTS").toInt(), -1);
        EXPECT_EQ(replies[1].value("RESULTS").toInt(), -1);
        EXPECT_EQ(replies[1].value("Refused").toString().toStdString(),
                  QStringLiteral("The mouse has no key \"%1\": the macro was not written.").arg(key).toStdString());
        EXPECT_TRUE(log.contains("Macro refused"));
        EXPECT_EQ(mouse->state().macros, heldBefore);
        EXPECT_EQ(testsupport::readAll(appData() + "/Mouse/UserMacroKeyData.json"), fileBefore);
        // The page lists what is stored: the macro as it was.
        EXPECT_EQ(replies[0].value("mk_ListSize").toInt(), 1);
    }
}

// Keys beside the US block: the Brazilian "/" and the Japanese backslash
// right of the slash key (HID 0x87) go to a button as that key, not as the US
// "/" (which types ";" on Brazilian keyboards) or the US backslash, and read
// back by their names; so does the Japanese backslash left of Backspace
// (0x89). Under US, "/" is the US key.
TEST_F(MouseData, KeysBesideTheUsBlockGoToAButtonAndReadBackByTheirNames)
{
    LayoutServer x;
    ASSERT_TRUE(x.started());
    struct Case {
        const char *layout;
        const char *symbol;   // a key symbol the layout has, or has not
        bool has;
        const char *key;
        uint8_t usage;        // sent for the key
        uint8_t alsoReadAs;   // another usage that reads back as the key; 0: none
    } const cases[] = {{"br", "ccedilla", true, "/", 0x87, 0},
                       {"jp", "Zenkaku_Hankaku", true, "\\", 0x87, 0x89},
                       {"us", "Zenkaku_Hankaku", false, "/", 0x38, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layout);
        ASSERT_TRUE(x.set(c.layout, c.symbol, c.has));
        fresh();
        const QList<QVariantMap> r = serve(request(3, kv({{"SingleKey", 0}, {"profileButtonsData0", 5},
                                                           {"profileButtonsData1", 64}, {"profileButtonsData4", 1},
                                                           {"profileButtonsData5", "Ctrl"},
                                                           {"profileButtonsData6", QString::fromUtf8(c.key)}})));
        EXPECT_EQ(r.last().value("RESULTS").toInt(), 1);
        EXPECT_EQ(uint8_t(frameAt(0).at(10)), c.usage);
        for (const uint8_t usage : {c.usage, c.alsoReadAs}) {
            if (usage == 0)
                continue;
            mouse->edit([usage](platform::hidio::SimulatedMouse::State &s) {
                s.profiles[size_t(s.activeProfile - 1)].redefined[14] = usage;
            });
            QString readBack;
            for (const QVariantMap &m : serve(request(6)))
                if (m.contains("ReDefinedKEY_DATA14"))
                    readBack = m.value("ReDefinedKEY_DATA14").toString();
            EXPECT_EQ(readBack.toStdString(), c.key) << "usage " << int(usage);
        }
    }
}

TEST_F(MouseData, MacroFileKeepsOneEntryPerName)
{
    serve(request(7, macroRequest(1, keystrokes(2), "a")));
    serve(request(7, macroRequest(2, keystrokes(2), "b")));
    const QList<QVariantMap> replies = serve(request(7, macroRequest(3, keystrokes(4), "a")));
    const QList<QVariantMap> list = readArray(appData() + "/Mouse/UserMacroKeyData.json");
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].value("macroName").toString(), "b");
    EXPECT_EQ(list[1].value("macroName").toString(), "a");
    EXPECT_EQ(list[1].value("macro_F").toInt(), 3);
    EXPECT_EQ(replies[0].value("mk_ListSize").toInt(), 2);
    EXPECT_EQ(replies[0].value("mk_AllData1").toMap().value("macroName").toString(), "a");

    // "Apply" stores nothing but still reports the stored macros.
    const QList<QVariantMap> applied = serve(request(7, macroRequest(4, keystrokes(2), "c", "Apply")));
    EXPECT_EQ(readArray(appData() + "/Mouse/UserMacroKeyData.json").size(), 2);
    EXPECT_EQ(applied[0].value("mk_ListSize").toInt(), 2);
    EXPECT_EQ(applied[0].value("RESULTS").toInt(), 1);
}

// A stored file that no longer parses is kept aside, not overwritten with
// only the new entry: the user's other macros, launch actions, thresholds and
// names survive.
TEST_F(MouseData, UnreadableMouseDataFilesAreKeptAside)
{
    const struct {
        const char *name;
        QString file;
        QVariantMap request;
        bool adds;  // adds an entry to the file, or replaces it whole
    } cases[] = {
        {"macro file", appData() + "/Mouse/UserMacroKeyData.json", request(7, macroRequest(1, keystrokes(2), "new")),
         true},
        {"launch file", mouseDir() + "/profile_3/UserLaunchData.json",
         request(40, kv({{"currentButton", 4}, {"launch", 3}, {"webside_path", "https://example.org"}})), true},
        {"battery thresholds", appData() + "/Mouse/BatteryLevelSettings.json",
         request(35, kv({{"BatteryLevel_First", 15}, {"BatteryLevel_Second", 40}})), false},
        {"profile names", mouseDir() + "/UserProfileName.json",
         request(41, kv({{"profileName", QStringList{"A", "B", "C", "D", "E"}}, {"currentProfileName", "A"}})), false},
    };
    for (const auto &c : cases) {
        for (const QByteArray &old : {QByteArray("[{\"macroName\": \"torn"), QByteArray("[{\"kept\": 1}]")}) {
            SCOPED_TRACE(std::string(c.name) + " holding " + old.toStdString());
            worker->mouseMcuUuid = simUuid();
            QDir().mkpath(QFileInfo(c.file).absolutePath());
            QFile::remove(c.file + ".damaged");
            ASSERT_TRUE(testsupport::writeAll(c.file, old));
            serve(c.request);
            const bool torn = old.contains("torn");
            EXPECT_EQ(QFile::exists(c.file + ".damaged"), torn);
            if (torn) {
                EXPECT_EQ(testsupport::readAll(c.file + ".damaged"), old);
            }
            EXPECT_EQ(readArray(c.file).size(), c.adds && !torn ? 2 : 1);
        }
    }
}

TEST_F(MouseData, FailedMacroSaveGivesTheButtonItsDefault)
{
    // The packet is taken; from the first 200 ms wait on, sets are refused
    // until the button assignment's wait.
    rejectSetsOnWait(sleeper, mouse, 200, 2);
    const QList<QVariantMap> replies = serve(request(7, macroRequest(5, keystrokes(2), "m")));
    EXPECT_EQ(replies.last().value("RESULTS").toInt(), -1);
    EXPECT_FALSE(QFile::exists(appData() + "/Mouse/UserMacroKeyData.json"));
    const QList<QByteArray> buttons = framesWithCommand(0x1A);
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(uint8_t(buttons[0].at(5)), 255);
}

TEST_F(MouseData, AssigningAHeldMacroOnlySetsTheButton)
{
    struct Case {
        const char *name;
        QList<int> savedSlots;  // in the macro file; empty list: no file
        bool fileThere;
        const char *frames;
        int results;
    } const cases[] = {
        {"slot saved", {3, 12}, true, "40:1A 40:60", 1},
        {"another slot saved", {11}, true, "", -1},
        {"no macro file", {}, false, "", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.fileThere) {
            QList<QVariantMap> list;
            for (int slot : c.savedSlots)
                list << macroRequest(slot, keystrokes(2), QStringLiteral("Macro %1").arg(slot));
            writeArray(appData() + "/Mouse/UserMacroKeyData.json", list);
        }
        const uint8_t before = mouse->state().profiles[0].buttons[3];
        testsupport::LogCapture log;
        const QList<QVariantMap> replies =
            serve(request(7, kv({{"selectMacrokey", 1}, {"profileButtonsData0", 4}, {"profileButtonsData1", 12}})));
        EXPECT_EQ(frames().toStdString(), c.frames);
        EXPECT_EQ(replies.last().value("RESULTS").toInt(), c.results);
        EXPECT_EQ(mouse->state().profiles[0].buttons[3], c.results == 1 ? 12 : before);
        if (c.results == -1) {
            // The page rebuilds its list from what is stored.
            EXPECT_TRUE(log.contains("holds no saved macro"));
            EXPECT_EQ(replies.last().value("mk_ListSize").toInt(), c.savedSlots.size());
        }
    }
}

TEST_F(MouseData, MacroDeletionReportsByName)
{
    struct Case {
        const char *name;
        bool fileThere;
        int results;
        int left;
    };
    // No name is refused; a macro the file does not hold (or no file) is
    // gone already, which is what the page asked for.
    for (const Case &c : {Case{"", true, -1, 3}, Case{"x", false, 1, -1}, Case{"zz", true, 1, 3},
                          Case{"a", true, 1, 2}}) {
        SCOPED_TRACE(c.name);
        fresh();
        const QString file = appData() + "/Mouse/UserMacroKeyData.json";
        if (c.fileThere)
            writeArray(file, {kv({{"macroName", "a"}, {"n", 1}}), kv({{"macroName", "b"}}),
                              kv({{"macroName", "a"}, {"n", 2}})});
        const QVariantMap r = serve(request(36, kv({{"macroName", c.name}}))).last();
        EXPECT_EQ(r.value("RESULTS").toInt(), c.results);
        EXPECT_EQ(r.value("runFunction").toInt(), 36);
        if (c.left >= 0) {
            EXPECT_EQ(readArray(file).size(), c.left);
        }
        if (QString(c.name) == "a") {
            EXPECT_EQ(readArray(file).last().value("n").toInt(), 2);  // only the first went
        }
    }
}

TEST_F(MouseData, ButtonDefaultsAfterADeletedMacro)
{
    serve(request(37, kv({{"setDefault", QVariantList{2, 8}}})));
    const QList<QByteArray> buttons = framesWithCommand(0x1A);
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0].mid(4, 2).toHex().toStdString(), "02ff");
    EXPECT_EQ(buttons[1].mid(4, 2).toHex().toStdString(), "0942");

    fresh();
    const QVariantMap r = serve(request(37, kv({{"setDefault", 5}}))).last();
    EXPECT_EQ(frames().toStdString(), "40:60");
    EXPECT_EQ(r.value("RESULTS").toInt(), 1);
}

// Button defaults the mouse refused (a button it does not have) while it took
// the save are not reported done: the reply names the buttons it took.
TEST_F(MouseData, ButtonDefaultsTheMouseRefusedAreNotReportedDone)
{
    const QVariantMap r = serve(request(37, kv({{"setDefault", QVariantList{2, 0}}}))).last();
    EXPECT_EQ(frames().toStdString(), "40:1A 40:1A 40:60");
    EXPECT_EQ(r.value("RESULTS").toInt(), -1);
    EXPECT_EQ(r.value("setDefaultTaken").toList(), QVariantList{2});
    const auto held = mouse->state();
    EXPECT_EQ(held.profiles[size_t(held.activeProfile - 1)].buttons[1], 255);
}

// ---- launch actions, profile names, linked programs -------------------------------------------

TEST_F(MouseData, LaunchAssignmentStoresTheLocalPathPerButton)
{
    worker->mouseMcuUuid = simUuid();
    worker->currentMouseProfile = 2;
    const QString file = mouseDir() + "/profile_2/UserLaunchData.json";
    serve(request(40, kv({{"currentButton", 4}, {"launch", 2}, {"software_path", "file:///opt/first%20app/run"}})));
    serve(request(40, kv({{"currentButton", 5}, {"launch", 3}, {"webside_path", "https://example.org"}})));
    const QVariantMap r = serve(request(40, kv({{"currentButton", 4}, {"launch", 2},
                                                 {"software_path", "file:///opt/second app/run"}})))
                              .last();
    EXPECT_EQ(r.value("RESULTS").toInt(), 1);
    const QList<QVariantMap> list = readArray(file);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].value("currentButton").toInt(), 5);
    EXPECT_EQ(list[1].value("software_path").toString(), "/opt/second app/run");
    EXPECT_EQ(readArray(mouseDir() + "/userSettingData.json")[0].value("software_path").toString(),
              "/opt/second app/run");
    EXPECT_EQ(heldRequest().value("software_path").toString(), "/opt/second app/run");
    EXPECT_EQ(uint8_t(framesWithCommand(0x1A).last().at(4)), 4);
    EXPECT_EQ(uint8_t(framesWithCommand(0x1A).last().at(5)), 0);
}

// The name given to a launch comes back with the next full read, as the
// page labels the button with it.
TEST_F(MouseData, LaunchNameComesBackWithTheNextFullRead)
{
    EXPECT_FALSE(serve(request(6)).last().contains("DisableButton_3"));
    const QVariantMap assigned = serve(request(40, kv({{"currentButton", 3},
                                                       {"launch", 3},
                                                       {"webside_path", "https://example.org"},
                                                       {"launchName", "MySite"}})))
                                     .last();
    ASSERT_EQ(assigned.value("RESULTS").toInt(), 1);
    const QVariantMap reread = serve(request(6)).last();
    EXPECT_EQ(reread.value("DisableButton_3").toString(), "MySite");
    EXPECT_EQ(reread.value("Disable_Button").toString(), "MySite");  // a website names the button
    EXPECT_EQ(reread.value("CurrentProfileButtons_DATA2").toInt(), 0);
}

TEST_F(MouseData, LaunchAssignmentWhoseButtonWriteFailsFails)
{
    worker->mouseMcuUuid = simUuid();
    auto f = mouse->faults();
    f.rejectSets = true;
    mouse->setFaults(f);
    sleeper.onWait = [&](int ms, int) {
        if (ms == 100) {
            auto g = mouse->faults();
            g.rejectSets = false;
            mouse->setFaults(g);
        }
    };
    const QVariantMap r =
        serve(request(40, kv({{"currentButton", 6}, {"launch", 4}, {"keyFunctionSingleKey", "F5"}}))).last();
    EXPECT_EQ(r.value("RESULTS").toInt(), -1);
    // The button kept its function: no launch action is stored for it.
    EXPECT_EQ(readArray(mouseDir() + "/profile_3/UserLaunchData.json").size(), 0);
}

TEST_F(MouseData, ProfileNamesAndGameListAreStored)
{
    worker->mouseMcuUuid = simUuid();
    writeArray(mouseDir() + "/UserProfileName.json", {kv({{"profileName", QStringList{"old"}}}), kv({{"x", 1}})});
    const QStringList names = {"Work", "Game", "Three", "Four", "Five"};
    const QVariantMap r = serve(request(41, kv({{"profileName", names},
                                                 {"currentProfileName", "Game"},
                                                 {"AppIDList", QStringList{"app1"}},
                                                 {"app1", QVariantList{"app1", "Game One", "/games/one", "", "", 2,
                                                                       true, false}}})))
                              .last();
    EXPECT_EQ(r.value("RESULTS").toInt(), 1);
    EXPECT_EQ(r.value("CheckBoxChanged").toInt(), 0);
    EXPECT_EQ(r.value("currentProfileName").toString(), "Game");
    EXPECT_EQ(r.value("controlMonitorThread").toInt(), 0);
    const QList<QVariantMap> stored = readArray(mouseDir() + "/UserProfileName.json");
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].keys(), QStringList{"profileName"});
    EXPECT_EQ(stored[0].value("profileName").toStringList(), names);
    EXPECT_TRUE(worker->gameMap.contains("app1"));
    EXPECT_EQ(worker->gameMap.value("app1").GameProfile, 2);
    EXPECT_TRUE(QFile::exists(appData() + "/Mouse/UserGameMap.json"));
    EXPECT_FALSE(QFile::exists(mouseDir() + "/userSettingData.json"));

    // The full read hands the names back to the page.
    const QVariantMap full = serve(request(6)).last();
    EXPECT_EQ(full.value("userData").toMap().value("profileName").toStringList(), names);
}

// A game-list change the file refused is not kept in the worker's memory
// either: a later save that works does not store the link the user was told
// had failed.
TEST_F(MouseData, RefusedGameListChangeIsNotSavedByALaterRequest)
{
    worker->mouseMcuUuid = simUuid();
    const QString gameMap = appData() + "/Mouse/UserGameMap.json";
    QDir().mkpath(appData() + "/Mouse");
    ASSERT_TRUE(testsupport::writeAll(gameMap, "{}"));
    const QVariantMap link = kv({{"profileName", QStringList{"A", "B", "C", "D", "E"}}, {"currentProfileName", "A"},
                                 {"AppIDList", QStringList{"app1"}},
                                 {"app1", QVariantList{"app1", "One", "/games/one", "", "", 2, true, false}}});
    QVariantMap r;
    {
        FileSizeLimit limit(0);
        r = serve(request(41, link)).last();
    }
    EXPECT_EQ(r.value("RESULTS").toInt(), -1);
    EXPECT_EQ(testsupport::readAll(gameMap), "{}");
    EXPECT_FALSE(worker->gameMap.contains("app1"));
    // A plain rename once the folder takes writes again.
    r = serve(request(41, kv({{"profileName", QStringList{"A", "B", "C", "D", "E"}}, {"currentProfileName", "A"}})))
            .last();
    EXPECT_EQ(r.value("RESULTS").toInt(), 1);
    EXPECT_FALSE(testsupport::readAll(gameMap).contains("app1"));
}

TEST_F(MouseData, AddingAProgramOnlyOnce)
{
    const QString exe = appData() + "/tool.bin";
    testsupport::writeAll(exe, "x");
    const QVariantMap first = serve(request(47, kv({{"selectExePath", exe}}))).last();
    EXPECT_EQ(first.value("newApp").toInt(), 1);
    EXPECT_EQ(first.value("AppInfo_ExePath").toString(), exe);
    const QString id = first.value("AppInfo_appID").toString();
    EXPECT_FALSE(id.isEmpty());
    EXPECT_EQ(worker->gameMap.value(id).InstallDir, exe);
    const QString mapFile = appData() + "/Mouse/UserGameMap.json";
    const QByteArray written = testsupport::readAll(mapFile);
    EXPECT_FALSE(written.isEmpty());
    QFile::remove(mapFile);
    const QVariantMap second = serve(request(47, kv({{"selectExePath", exe}}))).last();
    EXPECT_EQ(second.value("newApp").toInt(), 0);
    EXPECT_FALSE(QFile::exists(mapFile));
}

// A chosen file that is gone by the time the request is served, or a folder,
// names no program: nothing is added under an empty identifier (which would
// then pass every later program off as known).
TEST_F(MouseData, AddingSomethingThatIsNoProgramFileIsRefused)
{
    const QString exe = appData() + "/tool.bin";
    testsupport::writeAll(exe, "x");
    const QString mapFile = appData() + "/Mouse/UserGameMap.json";
    for (const QString &path : {appData() + "/gone.bin", appData() + "/Mouse", QString()}) {
        SCOPED_TRACE(path.toStdString());
        const QVariantMap r = serve(request(47, kv({{"selectExePath", path}}))).last();
        EXPECT_EQ(r.value("RESULTS").toInt(), -1);
        EXPECT_EQ(r.value("newApp").toInt(), 0);
        EXPECT_FALSE(r.value("Refused").toString().isEmpty());
        EXPECT_TRUE(worker->gameMap.isEmpty());
        EXPECT_FALSE(QFile::exists(mapFile));
    }
    const QVariantMap added = serve(request(47, kv({{"selectExePath", exe}}))).last();
    EXPECT_EQ(added.value("RESULTS").toInt(), 1);
    EXPECT_EQ(added.value("newApp").toInt(), 1);
}

// A program that could never switch the profile when it runs is refused
// when the user links it, and the page is told why: a launcher script that
// replaces itself with its program, a sandboxed Flatpak entry, an entry
// whose program is nowhere.
TEST_F(MouseData, ALinkThatCanNeverMatchIsRefusedWithItsReason)
{
    const QString mapFile = appData() + "/Mouse/UserGameMap.json";
    const QString script = appData() + "/run.sh";
    testsupport::writeAll(script, "#!/bin/sh\ncd /opt/game\nexec ./game \"$@\"\n");
    const QString flatpak = appData() + "/org.example.Game.desktop";
    testsupport::writeAll(flatpak, "[Desktop Entry]\nType=Application\nExec=flatpak run org.example.Game\n");
    const QString nowhere = appData() + "/nowhere.desktop";
    testsupport::writeAll(nowhere, "[Desktop Entry]\nType=Application\nExec=no-such-program-here --go\n");
    const std::pair<QString, const char *> cases[] = {
        {script, "replaces itself with another program"}, {flatpak, "sandboxed"}, {nowhere, "not found"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first.toStdString());
        const QVariantMap r = serve(request(47, kv({{"selectExePath", c.first}}))).last();
        EXPECT_EQ(r.value("RESULTS").toInt(), -1);
        EXPECT_EQ(r.value("newApp").toInt(), 0);
        EXPECT_TRUE(r.value("Refused").toString().contains(QLatin1String(c.second))) << r.value("Refused").toString().toStdString();
        EXPECT_TRUE(worker->gameMap.isEmpty());
        EXPECT_FALSE(QFile::exists(mapFile));
    }
    // A script that only redirects its output with exec still links.
    testsupport::writeAll(script, "#!/bin/sh\nexec >/dev/null 2>&1\n/opt/game/game\n");
    EXPECT_EQ(serve(request(47, kv({{"selectExePath", script}}))).last().value("newApp").toInt(), 1);
}

TEST_F(MouseData, LinkedProgramSwitchIsKeptForTheNextStart)
{
    const QVariantMap r = serve(request(48, kv({{"controlMonitorThread", 0}}))).last();
    EXPECT_EQ(r.value("RESULTS").toInt(), 1);
    EXPECT_FALSE(r.contains("runFunction"));
    EXPECT_EQ(testsupport::readAll(appData() + "/controlMonitorThread.txt"), "0");
}

TEST_F(MouseData, BatteryThresholdsReplaceTheFile)
{
    const QString file = appData() + "/Mouse/BatteryLevelSettings.json";
    writeArray(file, {kv({{"BatteryLevel_First", 1}}), kv({{"BatteryLevel_First", 2}})});
    const QVariantMap r =
        serve(request(35, kv({{"BatteryLevel_First", 15}, {"BatteryLevel_Second", 40}}))).last();
    EXPECT_EQ(r.value("RESULTS").toInt(), 1);
    // Stored or not, the page settles the move by this answer.
    EXPECT_EQ(r.value("runFunction").toInt(), 35);
    const QList<QVariantMap> list = readArray(file);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].value("BatteryLevel_First").toInt(), 15);
    EXPECT_EQ(list[0].value("BatteryLevel_Second").toInt(), 40);
    EXPECT_EQ(list[0].value("runFunction").toInt(), 35);
}

TEST_F(MouseData, ResetAllWithABadIdentifierResetsTheMouseButKeepsTheFiles)
{
    const QString other = appData() + "/Mouse/0123456789ABCDEF0123456789ABCDEF";
    writeArray(other + "/userSettingData.json", {kv({{"LOD", 1}})});
    writeArray(appData() + "/Mouse/UserMacroKeyData.json", {kv({{"macroName", "m"}})});
    for (const QString &uuid : {QString(), QString("0123456789ABCDEF0123456789ABCDE"), QString("../Mouse")}) {
        SCOPED_TRACE(uuid.toStdString());
        mouse->clearJournal();
        worker->mouseMcuUuid = uuid;
        testsupport::LogCapture log;
        const QVariantMap r = serve(request(999)).last();
        EXPECT_EQ(r.value("RESULTS").toInt(), 1);
        EXPECT_EQ(framesWithCommand(0x62).size(), 5);
        EXPECT_TRUE(log.contains("no well-formed chip identifier"));
        EXPECT_TRUE(QFile::exists(other + "/userSettingData.json"));
        EXPECT_TRUE(QFile::exists(appData() + "/Mouse/UserMacroKeyData.json"));
    }
}

// A failure thrown inside a function: no reply, the request is done, and
// the settings record is not touched by it.
TEST_F(MouseData, ExceptionInsideAFunctionEndsTheRequestQuietly)
{
    worker->mouseMcuUuid = simUuid();
    sleeper.onWait = [](int ms, int) {
        if (ms == 100)
            throw std::runtime_error("wait failed");
    };
    testsupport::LogCapture log;
    const QList<QVariantMap> replies = serve(request(12, kv({{"LOD", 2}})));
    EXPECT_TRUE(replies.isEmpty());
    EXPECT_EQ(heldRequest().value("Control").toInt(), -1);
    EXPECT_FALSE(QFile::exists(mouseDir() + "/userSettingData.json"));
    EXPECT_TRUE(log.contains("Caught exception: "));
    sleeper.onWait = nullptr;
    // The next request is served as usual.
    EXPECT_EQ(serve(request(12, kv({{"LOD", 3}}))).last().value("RESULTS").toInt(), 1);
}

TEST_F(MouseData, SettersLogTheirBannerAndOutcome)
{
    testsupport::LogCapture log;
    serve(request(12, kv({{"LOD", 2}})));
    EXPECT_TRUE(log.contains(
        "======================================== Set_LOD_Level ============================================"));
    EXPECT_TRUE(log.contains("SUCCESS: Operation was successful!"));
    log.clear();
    serve(request(26, kv({{"delay_minute", 0}})));
    EXPECT_TRUE(log.contains(
        "======================================== Set_LED_OFF_Delay_Time ==================================="));
    EXPECT_TRUE(log.contains("ERROR: Operation failed."));
}

// The diagnostic read of one input report.
TEST_F(MouseData, OnlyReadOutputReadsOneReportOrSaysWhyNot)
{
    const struct {
        const char *path;
        int streamReports;
        bool failRead;
        const char *logLine;
        bool hasData;
    } cases[] = {
        {"", 0, false, "OnlyReadOutput(): devpath is null / empty", false},
        {"/sim/not-there", 0, false, "OnlyReadOutput(): hid_open_path() failed", false},
        {kPath, 0, false, "OnlyReadOutput(): No data (device idle)", false},
        {kPath, 1, false, "OnlyReadOutput(): Read", true},
        {kPath, 0, true, "OnlyReadOutput(): hid_read() failed", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.logLine);
        platform::hidio::SimulatedMouse::Faults f;
        f.streamReports = c.streamReports;
        f.failRead = c.failRead;
        mouse->setFaults(f);
        testsupport::LogCapture log;
        const QByteArray r = worker->OnlyReadOutput(QString::fromLatin1(c.path));
        EXPECT_EQ(r.size(), 64);
        EXPECT_TRUE(log.contains(c.logLine));
        EXPECT_EQ(r != QByteArray(64, '\0'), c.hasData);
        if (c.hasData) {
            EXPECT_EQ(uint8_t(r.at(0)), 0xC0);
        }
    }
}

TEST_F(MouseData, AFailedWriteKeepsTheStoredThresholdsAndProfileNames)
{
    worker->mouseMcuUuid = simUuid();
    const QString thresholds = appData() + "/Mouse/BatteryLevelSettings.json";
    const QString names = mouseDir() + "/UserProfileName.json";
    writeArray(thresholds, {kv({{"BatteryLevel_First", 7}})});
    writeArray(names, {kv({{"profileName", QStringList{"Mine"}}})});
    const QByteArray oldThresholds = testsupport::readAll(thresholds);
    const QByteArray oldNames = testsupport::readAll(names);
    {
        FileSizeLimit limit(2);
        serve(request(35, kv({{"BatteryLevel_First", 15}, {"BatteryLevel_Second", 40}})));
        serve(request(41, kv({{"profileName", QStringList{"A", "B", "C", "D", "E"}}, {"currentProfileName", "A"}})));
    }
    EXPECT_EQ(testsupport::readAll(thresholds), oldThresholds);
    EXPECT_EQ(testsupport::readAll(names), oldNames);
}

// What lives only in a file is not reported as kept when the file could not
// be written (a full disk, a size limit): the page hears the failure and why,
// and the old file stays. A change a device took and cannot give back (the
// card's registers) is answered as applied now but not kept. One row per
// worker function that writes a file.
TEST_F(MouseData, SettingsThatCouldNotBeWrittenAreReportedAsFailed)
{
    // Outside the data folder, which each case makes afresh.
    QTemporaryDir programs;
    ASSERT_TRUE(programs.isValid());
    const QString exe = programs.path() + "/tool.bin";
    ASSERT_TRUE(testsupport::writeAll(exe, "x"));
    const QByteArray kept = "[\n    {\n        \"kept\": 1\n    }\n]\n";
    const QVariantMap gpuKeys = kv({{"Control", 1}, {"on_off", 1}, {"gpuIndex", 0}, {"brightness_value", 255},
                                    {"speed_value", 80}, {"r_color", 255}, {"g_color", 0}, {"b_color", 0}});
    const auto gpu = [&](int mode, const QVariantMap &extra = QVariantMap()) {
        QVariantMap m = gpuKeys;
        m.insert("selectedMode", mode);
        for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
            m.insert(it.key(), it.value());
        return m;
    };
    const char *gpuState = "/GPU/userControlData.json";
    const struct {
        const char *name;
        QVariantMap request;
        const char *file;  // under the application-data folder
        QByteArray content;
        bool notKept = false;  // the device holds it until the next start
    } cases[] = {
        {"battery thresholds", request(35, kv({{"BatteryLevel_First", 15}, {"BatteryLevel_Second", 40}})),
         "/Mouse/BatteryLevelSettings.json", kept},
        {"launch action", request(40, kv({{"currentButton", 4}, {"launch", 3}, {"webside_path", "https://example.org"}})),
         "/Mouse/@/profile_3/UserLaunchData.json", kept},
        {"profile names",
         request(41, kv({{"profileName", QStringList{"A", "B", "C", "D", "E"}}, {"currentProfileName", "A"}})),
         "/Mouse/@/UserProfileName.json", kept},
        {"game list", request(41, kv({{"profileName", QStringList{"A"}}, {"AppIDList", QStringList{"app1"}},
                                      {"app1", QVariantList{"app1", "One", "/games/one", "", "", 2, true, false}}})),
         "/Mouse/UserGameMap.json", kept},
        {"added program", request(47, kv({{"selectExePath", exe}})), "/Mouse/UserGameMap.json", kept},
        {"linked-program switch", request(48, kv({{"controlMonitorThread", 0}})), "/controlMonitorThread.txt", kept},
        {"macro", request(7, macroRequest(1, keystrokes(2), "m")), "/Mouse/UserMacroKeyData.json", kept},
        {"macro deletion", request(36, kv({{"macroName", "m1"}})), "/Mouse/UserMacroKeyData.json",
         "[\n    {\n        \"macroName\": \"m1\"\n    }\n]\n"},
        {"card effect", gpu(2), gpuState, kept, true},
        {"card off", gpu(1, kv({{"on_off", 0}})), gpuState, kept, true},
        {"card sync on", gpu(9), gpuState, kept, true},
        {"card sync off", gpu(10), gpuState, kept, true},
        {"favourite added", gpu(13, kv({{"name", "2 Meteor"}, {"mode", 2}})), "/GPU/userFavoriteData.json",
         "[\n    {\n        \"name\": \"1 Meteor\"\n    }\n]\n"},
        {"favourite deleted", gpu(14, kv({{"favoriteName", "1 Meteor"}})), "/GPU/userFavoriteData.json",
         "[\n    {\n        \"name\": \"1 Meteor\"\n    }\n]\n"},
    };
    auto cards = std::make_shared<platform::SimulatedAdlx>();
    platform::installAdlxBackend(cards);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        worker->mouseMcuUuid = simUuid();
        worker->devGPU.get_GPUDevicesInfo();
        const QString file = appData() + QString::fromLatin1(c.file).replace("@", simUuid());
        QDir().mkpath(QFileInfo(file).absolutePath());
        ASSERT_TRUE(testsupport::writeAll(file, c.content));
        QVariantMap r;
        {
            FileSizeLimit limit(0);
            r = serve(c.request).last();
        }
        if (c.notKept) {
            EXPECT_EQ(r.value("RESULTS").toInt(), 1);
            EXPECT_EQ(r.value("NotKept").toInt(), 1);
            EXPECT_TRUE(r.value("Refused").toString().contains("not kept for the next start"))
                << r.value("Refused").toString().toStdString();
        } else {
            EXPECT_EQ(r.value("RESULTS").toInt(), -1);
            EXPECT_FALSE(r.contains("NotKept"));
            EXPECT_TRUE(r.value("Refused").toString().contains("could not be"))
                << r.value("Refused").toString().toStdString();
        }
        EXPECT_EQ(testsupport::readAll(file), c.content);
        // Once the folder takes writes again, the same request succeeds.
        const QVariantMap again = serve(c.request).last();
        EXPECT_EQ(again.value("RESULTS").toInt(), 1) << again.value("Refused").toString().toStdString();
        if (c.request.value("runFunction").toInt() == 47) {
            EXPECT_EQ(again.value("newApp").toInt(), 1);
        }
    }
    worker.reset();
    platform::installAdlxBackend(nullptr);
}
