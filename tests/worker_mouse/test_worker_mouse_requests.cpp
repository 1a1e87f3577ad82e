// Mouse requests end to end: every function code, the frame around them, the
// retries of the setters and the refusals of out-of-range values.
#include "MouseWorkerFixture.h"
#include "../mouse/ScriptedHid.h"

#include "platform/process/ProcessRunner.h"

#include <QStandardPaths>
#include <QTemporaryDir>

#include <climits>

namespace {
// kAbsent marks a case whose last reply must carry no "runFunction" key at all. INT_MIN cannot
// clash with any function code or with the -1 the tables use.
constexpr int kAbsent = INT_MIN;
}

using MouseRequests = MouseWorkerFixture;

// Every "runFunction" once against an answering mouse whose identifier the
// worker already knows (as after a full read).
TEST_F(MouseRequests, EveryFunctionCodeSendsItsFramesAndReplies)
{
    // Each row drives one request: the extras go into request(fn, extra), results and runFunction
    // are matched against the last reply, frames and saves against frames() and saveFlags(),
    // waits100 against the sleeper, and check runs last.
    struct Case {
        int fn;
        QVariantMap extra;
        int results;
        int runFunction;   // of the last reply; kAbsent: no such key
        QString frames;    // "DIR:CMD" the mouse received
        bool setsOnly;     // frames lists the set commands only
        QString saves;     // flag bytes of the accepted saves
        int waits100;      // 100 ms waits; -1: not checked
        std::function<void()> check = nullptr;  // what the mouse holds, the files written
    };
    // Reads the simulated mouse anew at each call, so a check lambda sees the state after its
    // request was served, not the state when the table was built.
    auto state = [this] { return mouse->state(); };
    // A folder of its own: another run of this suite on the machine writes
    // and removes its own program, never this one.
    QTemporaryDir programDir;
    ASSERT_TRUE(programDir.isValid());
    // The program path lives inside the temporary folder. Case 47 passes it as "selectExePath" and
    // expects a game map file to appear afterwards.
    const QString exe = programDir.filePath("worker-mouse-test-program");
    // Writes a shell shebang so the file exists and is not empty when the worker is pointed at it.
    ASSERT_TRUE(testsupport::writeAll(exe, "#!/bin/sh\n"));
    // The lambdas capture state and exe by reference; they are only called inside the loop below,
    // while both are still alive. Note that code 1 answers with runFunction 6, code 7 with -1, and
    // codes 20, 46 and 48 with no key.
    const QList<Case> cases = {
        {1, kv({{"profileNo", 2}}), 1, 6, "40:03 40:60", true, "0100000000", -1},
        {2, kv({{"profileButtonsData0", 4}, {"profileButtonsData1", 66}}), 1, 2, "40:1A 40:60", false, "0000010000", 1,
         [&] { EXPECT_EQ(state().profiles[0].buttons[3], 66); }},
        {3, kv({{"SingleKey", 0}, {"profileButtonsData0", 5}, {"profileButtonsData1", 64}, {"profileButtonsData4", 1},
                {"profileButtonsData5", "Ctrl"}, {"profileButtonsData6", "C"}}),
         1, 3, "40:1A 40:60", false, "0000010000", 1},
        {4, {}, 1, 4, "C0:02", false, "", 0},
        {5, {}, 1, 5, "C0:03", false, "", 0},
        {6, {}, 1, 6, "", true, "", -1},
        {7, kv({{"macro_F", 1}, {"b_length", 60}, {"mkAction", "Save"}, {"macroName", "m1"},
                {"Actions", QVariantList{kv({{"key", "A"}, {"deviceText", "Keystroke"}, {"actionText", "Hold"}}),
                                         kv({{"key", "A"}, {"deviceText", "Keystroke"}, {"actionText", "Release"}})}},
                {"profileButtonsData0", 4}, {"profileButtonsData1", 1}}),
         1, -1, "40:20 40:60 40:1A 40:60", false, "0000000100 0000010000", 0},
        {8, {}, 1, 8, "40:60", false, "0100000000", 0},
        {9, kv({{"DPI_Quantity", 3}, {"DPI_Level", 2}}), 1, 9, "40:06 40:60", false, "0100000000", 2, [&] {
             // Case 9 sent quantity 3 and level 2; both are read back from the simulated mouse,
             // not from the reply.
             EXPECT_EQ(state().dpiQuantity, 3);
             EXPECT_EQ(state().dpiLevel, 2);
         }},
        {10, kv({{"DPI_Quantity", 5}, {"DPI_Level", 0}, {"Update_DPI", 1}, {"DPI1_X", 800}, {"DPI1_Y", 900},
                 {"DPI2_X", 1600}, {"DPI2_Y", 1600}, {"DPI3_X", 3200}, {"DPI3_Y", 3200}, {"DPI4_X", 6400},
                 {"DPI4_Y", 6400}, {"DPI5_X", 26000}, {"DPI5_Y", 100}}),
         1, 10, "40:06 40:06 40:60", false, "0100000000", 2, [&] {
             // Stage 1 has Y 900 against X 800, so X and Y travel separately. Stage 5 has X 26000
             // and Y 100, the two edges of the accepted range.
             EXPECT_EQ(state().stages[0].y, 900);
             EXPECT_EQ(state().stages[4].x, 26000);
             EXPECT_EQ(state().stages[4].y, 100);
         }},
        {11, {}, 1, 11, "40:05 40:60", false, "0000010000", 1},
        {12, kv({{"LOD", 2}}), 1, 12, "40:07 40:60", false, "0100000000", 1, [&] { EXPECT_EQ(state().lod, 2); }},
        {13, {}, 1, 13, "C0:06", false, "", 1},
        {14, {}, 1, 14, "40:08 40:60", false, "0100000000", 1},
        {15, {}, 1, 15, "40:08 C0:08 40:07 40:60 C0:06", false, "0100000000", 4},
        {16, kv({{"profileNo", 2}}), 1, 16, "40:62 40:03 40:60", true, "0100000000", -1,
         [&] { EXPECT_EQ(state().activeProfile, 2); }},
        {17, kv({{"usb_typeID", 4}, {"wifi_typeID", 16}}), 1, 17, "40:04 40:60", false, "0100000000", 1, [&] {
             EXPECT_EQ(state().wiredRate, 4);
             EXPECT_EQ(state().wirelessRate, 16);
         }},
        {18, kv({{"pairing", 1}}), 1, 18, "40:09 40:60", false, "0100000000", 1, [&] { EXPECT_EQ(state().pairing, 1); }},
        {19, {}, 1, 19, "C0:0A", false, "", 0},
        {20, {}, 1, kAbsent, "", false, "", 0},
        {21, {}, 1, 21, "C0:82", false, "", 0},
        {22, {}, 1, 22, "C0:83", false, "", 0},
        {23, {}, 1, 23, "40:83 40:60", false, "0100000000", 1},
        {24, {}, 1, 24, "C0:84", false, "", 0},
        {25, {}, -1, 25, "", false, "", 0},
        {26, kv({{"delay_minute", 7}}), 1, 26, "40:11 40:60", false, "0100000000", 1,
         [&] { EXPECT_EQ(state().sleepMinutes, 7); }},
        {27, {}, 1, 27, "C0:11", false, "", 0},
        {28, kv({{"parameter", 4}}), 1, 28, "40:12 40:60", false, "0100000000", 1, [&] { EXPECT_EQ(state().eco, 4); }},
        {29, {}, 1, 29, "C0:12", false, "", 0},
        {30, kv({{"LED_index", 1}, {"brightness", 80}, {"R_Color", 255}}), 1, 30, "40:1E 40:60", false, "0100000000", 1},
        {31, kv({{"LED_area", 2}, {"brightness", 6}, {"ARGB_mode", 1}, {"ARGB_function", 128}, {"ARGB_cycleTime", 2},
                 {"G_Color", 255}}),
         1, 31, "40:15 40:60", false, "0100000000", 1, [&] {
             // Only ARGB_mode carries 1 and only G_Color carries 255 in this case, so mode lands
             // at index 7 and green at 11. Brightness 6 lands at 0.
             EXPECT_EQ(state().lighting[0], 6);
             EXPECT_EQ(state().lighting[7], 1);
             EXPECT_EQ(state().lighting[11], 255);
         }},
        {32, kv({{"brightness", 5}, {"ARGB_mode", 3}, {"ARGB_function", 129}, {"ARGB_cycleTime", 4}, {"B_Color", 255}}),
         1, 32, "40:15 40:60", false, "0100000000", 1, [&] {
             // Here the mode value 3 is unique and lands at 13, with blue 255 at 18. So codes 31
             // and 32 place their fields at different offsets.
             EXPECT_EQ(state().lighting[0], 5);
             EXPECT_EQ(state().lighting[13], 3);
             EXPECT_EQ(state().lighting[18], 255);
         }},
        {33, kv({{"mouse_F", 1}, {"lighting_F", 1}}), 1, 33, "40:60 40:60", false, "0101000000 0100000000", 1},
        {34, {}, -1, 34, "C0:06", false, "", 0},
        {35, kv({{"BatteryLevel_First", 15}, {"BatteryLevel_Second", 40}}), 1, 35, "", false, "", 0, [&] {
             // Code 35 keeps the battery thresholds under the application data folder, not the
             // per-mouse folder. It sends no frame and writes no userSettingData.json.
             EXPECT_EQ(readArray(appData() + "/Mouse/BatteryLevelSettings.json").value(0).value("BatteryLevel_First"),
                       15);
         }},
        {36, kv({{"macroName", "gone"}}), 1, 36, "", false, "", 0},
        {37, kv({{"setDefault", QVariantList{2, 8}}}), 1, 37, "40:1A 40:1A 40:60", false, "0100000000", 2},
        {38, {}, 1, 38, "", false, "", 0},
        {40, kv({{"currentButton", 4}, {"launch", 2}, {"software_path", "file:///usr/bin/true"}}), 1, 40,
         "C0:02 C0:04 40:1A 40:60", false, "0000010000", 1, [&] {
             EXPECT_EQ(readArray(mouseDir() + "/profile_3/UserLaunchData.json").value(0).value("software_path"),
                       "/usr/bin/true");
         }},
        {41, kv({{"profileName", QStringList{"a", "b", "c", "d", "e"}}, {"currentProfileName", "a"}}), 1, 41, "", false,
         "", 0, [&] { EXPECT_EQ(readArray(mouseDir() + "/UserProfileName.json").size(), 1); }},
        {42, {}, 1, 42, "", true, "", -1},
        {43, {}, 1, 43, "", true, "", -1},
        {44, {}, 1, 44, "C0:12 C0:11", false, "", 1},
        {45, {}, 1, 45, "C0:81", false, "", 0},
        {46, {}, -1, kAbsent, "", false, "", 0},
        {47, kv({{"selectExePath", exe}}), 1, 47, "", false, "", 0,
         [&] { EXPECT_TRUE(QFile::exists(appData() + "/Mouse/UserGameMap.json")); }},
        {48, kv({{"controlMonitorThread", 0}}), 1, kAbsent, "", false, "", 0,
         [&] { EXPECT_EQ(testsupport::readAll(appData() + "/controlMonitorThread.txt"), "0"); }},
        {100, kv({{"brightness", 80}, {"R_Color", 1}, {"G_Color", 2}, {"B_Color", 3}}), 1, 100, "40:1E 40:60", false,
         "0100000000", 1, [&] { EXPECT_EQ(state().directBrightness, 80); }},
        {999, {}, 1, 999, "40:62 40:62 40:62 40:62 40:62", false, "", 4},
    };
    // SCOPED_TRACE tags every failure with the code. fresh() runs before each request, and the
    // identifier is then set to simUuid(), as after a full read.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fn);
        fresh();
        worker->mouseMcuUuid = simUuid();
        // serve returns every reply the worker emitted for the request. Only the last one is
        // checked here.
        const QList<QVariantMap> replies = serve(request(c.fn, c.extra));
        ASSERT_FALSE(replies.isEmpty());
        const QVariantMap last = replies.last();
        // Every case, refusals included, must end with a reply whose Control is 2.
        EXPECT_EQ(last.value("Control").toInt(), 2);
        EXPECT_EQ(last.value("RESULTS").toInt(), c.results);
        if (c.runFunction == kAbsent)
            EXPECT_FALSE(last.contains("runFunction"));
        else
            EXPECT_EQ(last.value("runFunction").toInt(), c.runFunction);
        // For rows with setsOnly true, frames(true) lists only the set commands, leaving out the
        // reads that accompany them.
        EXPECT_EQ(frames(c.setsOnly).toStdString(), c.frames.toStdString());
        EXPECT_EQ(saveFlags().toStdString(), c.saves.toStdString());
        // A waits100 of -1 skips the count for the codes whose table rows leave it unchecked.
        if (c.waits100 >= 0) {
            EXPECT_EQ(sleeper.count(100), c.waits100);
        }
        // After serving, the held request's Control must read -1, which the no-function test below
        // names as marking it done.
        EXPECT_EQ(heldRequest().value("Control").toInt(), -1);
        // Every code but these three is recorded in the mouse's settings file.
        const bool recorded = c.fn != 35 && c.fn != 41 && c.fn != 999;
        // Existence must match exactly, so codes 35, 41 and 999 must leave no settings file
        // behind, while every other code must create one.
        EXPECT_EQ(QFile::exists(mouseDir() + "/userSettingData.json"), recorded);
        if (recorded) {
            // The first object of the settings array must hold the code just served.
            EXPECT_EQ(readArray(mouseDir() + "/userSettingData.json").value(0).value("runFunction").toInt(), c.fn);
        }
        if (c.check)
            c.check();
    }
    // Removes the program explicitly; the temporary folder's own cleanup then has only the folder
    // left to remove.
    QFile::remove(exe);
}

// The frame: device identity, no device, no function.
TEST_F(MouseRequests, EmptyPathSendsNothingAndRepliesWithoutFunction)
{
    // Function 9 with valid values is used so that only the empty path can cause the refusal.
    QVariantMap r = request(9, kv({{"DPI_Quantity", 3}, {"DPI_Level", 1}}));
    r.insert("currentHID_Path", "");
    const QList<QVariantMap> replies = serve(r);
    ASSERT_EQ(replies.size(), 1);
    // The whole map is compared: exactly RESULTS, openGUI and Control, with no runFunction key.
    EXPECT_EQ(replies[0], kv({{"RESULTS", -1}, {"openGUI", -1}, {"Control", 2}}));
    // An empty journal means no frame reached the mouse.
    EXPECT_TRUE(mouse->journal().isEmpty());
    EXPECT_EQ(heldRequest().value("Control").toInt(), -1);
}

TEST_F(MouseRequests, NoFunctionGivesNoReplyButMarksDone)
{
    worker->mouseMcuUuid = simUuid();
    // Three ways of giving no function: 0, -1 and no key at all. The invalid QVariant() takes the
    // removal branch.
    for (const QVariant &fn : {QVariant(0), QVariant(-1), QVariant()}) {
        QVariantMap r = request(0);
        if (fn.isValid())
            r.insert("runFunction", fn);
        else
            r.remove("runFunction");
        // None of the three produces a reply, yet each still leaves the held request with Control
        // -1.
        EXPECT_TRUE(serve(r).isEmpty());
        EXPECT_EQ(heldRequest().value("Control").toInt(), -1);
    }
    EXPECT_TRUE(mouse->journal().isEmpty());
    // Nothing is sent to the mouse and no settings file is written for a request without a
    // function.
    EXPECT_FALSE(QFile::exists(mouseDir() + "/userSettingData.json"));
}

TEST_F(MouseRequests, DeviceIdentityComesWithTheRequestOrStays)
{
    // The ids arrive as hexadecimal strings and are parsed into numbers: "2DBF" becomes 0x2DBF,
    // and "0" becomes 0.
    QVariantMap r = request(8, kv({{"Vendor_ID", "2DBF"}, {"Product_ID", "5039"}, {"Usage_Page", "FF00"}, {"Usage", "0"}}));
    serve(r);
    EXPECT_EQ(worker->devMouse.vendor_id, 0x2DBF);
    EXPECT_EQ(worker->devMouse.product_id, 0x5039);
    EXPECT_EQ(worker->devMouse.usage_page, 0xFF00);
    EXPECT_EQ(worker->devMouse.usage, 0);

    // No "Vendor_ID": the ids stay, the path is the new one.
    r = request(8);
    // An empty Vendor_ID keeps the stored ids, so the 5036 product id is ignored. The new path
    // still replaces the old one.
    r.insert("Vendor_ID", "");
    r.insert("Product_ID", "5036");
    r.insert("currentHID_Path", "/sim/other");
    serve(r);
    EXPECT_EQ(worker->devMouse.product_id, 0x5039);
    EXPECT_STREQ(worker->devMouse.devpath, "/sim/other");

    // An id that is no hexadecimal number becomes 0: the commands refuse.
    r = request(8);
    // "zz" does not parse as hexadecimal, so the product id becomes 0 and the command sent with it
    // fails.
    r.insert("Product_ID", "zz");
    // The capture is set up before serve so that the error logged during the request is caught.
    testsupport::LogCapture log;
    const QList<QVariantMap> replies = serve(r);
    EXPECT_EQ(worker->devMouse.product_id, 0);
    EXPECT_EQ(replies.last().value("RESULTS").toInt(), -1);
    EXPECT_TRUE(log.contains("ERROR: Operation failed."));
}

TEST_F(MouseRequests, OverlongDevicePathIsRefusedNotCut)
{
    QVariantMap r = request(8);
    // 1500 characters are more than devpath holds. The worker refuses the path rather than
    // truncating it: devpath stays empty and the reply carries no runFunction.
    r.insert("currentHID_Path", QString(1500, QLatin1Char('p')));
    const QList<QVariantMap> replies = serve(r);
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].value("RESULTS").toInt(), -1);
    EXPECT_FALSE(replies[0].contains("runFunction"));
    EXPECT_STREQ(worker->devMouse.devpath, "");
}

TEST_F(MouseRequests, SilentMouseFailsSettersAndReadsStillReply)
{
    platform::hidio::SimulatedMouse::Faults f;
    // With silent set, the simulated mouse gives no answer to anything sent.
    f.silent = true;
    mouse->setFaults(f);
    // Each of these codes must still reply once, with its own runFunction and RESULTS -1. The
    // extras carry keys for both 9 and 12, so one map serves every code.
    for (int fn : {2, 8, 9, 12, 24}) {
        SCOPED_TRACE(fn);
        const QList<QVariantMap> replies = serve(request(fn, kv({{"DPI_Quantity", 3}, {"LOD", 2}})));
        ASSERT_FALSE(replies.isEmpty());
        EXPECT_EQ(replies.last().value("RESULTS").toInt(), -1);
        EXPECT_EQ(replies.last().value("runFunction").toInt(), fn);
    }
}

// ---- retries -------------------------------------------------------------------------

TEST_F(MouseRequests, SaveIsTriedOnceMoreAfter100ms)
{
    struct Case {
        const char *name;
        bool secondSaveAnswers;
        int results;
    };
    // Both cases send the LOD setter (12) and differ only in whether the repeated save is
    // answered.
    for (const Case &c : {Case{"retry then success", true, 1}, Case{"retry then failure", false, -1}}) {
        SCOPED_TRACE(c.name);
        fresh();
        // The command goes through; the save is refused from the first wait on.
        sleeper.onWait = [&](int ms, int nth) {
            if (ms != 100)
                return;
            auto f = mouse->faults();
            // The first 100 ms wait comes after the command was accepted. Refusing sets from then
            // on makes the first save fail.
            if (nth == 1)
                f.rejectSets = true;
            // On the second wait, just before the repeated save, the refusal is lifted only in the
            // success case.
            if (nth == 2 && c.secondSaveAnswers)
                f.rejectSets = false;
            mouse->setFaults(f);
        };
        const QList<QVariantMap> replies = serve(request(12, kv({{"LOD", 2}})));
        // The command goes once and the save twice; no third save follows a second failure.
        EXPECT_EQ(frames().toStdString(), "40:07 40:60 40:60");
        EXPECT_EQ(sleeper.waits(), (QList<int>{100, 100}));
        EXPECT_EQ(replies.last().value("RESULTS").toInt(), c.results);
        // LOD 2 holds even when both saves fail, because the command itself was accepted before
        // the refusals began.
        EXPECT_EQ(mouse->state().lod, 2);
    }
}

TEST_F(MouseRequests, CommandFailureIsNotRescuedBySave)
{
    // Only the command is refused: its failure is not retried, the save is
    // still sent, and the answer is failure.
    sleeper.onWait = [&](int ms, int nth) {
        if (ms == 100 && nth == 1) {
            auto f = mouse->faults();
            f.rejectSets = false;
            mouse->setFaults(f);
        }
    };
    auto f = mouse->faults();
    f.rejectSets = true;
    mouse->setFaults(f);
    const QList<QVariantMap> replies = serve(request(26, kv({{"delay_minute", 7}})));
    // One command and one save: the refused command is not repeated.
    EXPECT_EQ(frames().toStdString(), "40:11 40:60");
    // The accepted save does not turn the refused command into success.
    EXPECT_EQ(replies.last().value("RESULTS").toInt(), -1);
}

TEST_F(MouseRequests, DpiStageSelectionRetriesTheCommandOnce)
{
    struct Case {
        const char *name;
        bool secondAnswers;
        int results;
        const char *frames;
    };
    // In the failure case the save is also refused and sent twice. In the success case the
    // repeated command passes and a single save follows.
    for (const Case &c : {Case{"retry then success", true, 1, "40:06 40:06 40:60"},
                          Case{"retry then failure", false, -1, "40:06 40:06 40:60 40:60"}}) {
        SCOPED_TRACE(c.name);
        fresh();
        auto f = mouse->faults();
        f.rejectSets = true;
        mouse->setFaults(f);
        sleeper.onWait = [&](int ms, int nth) {
            // Lifting the refusal at the second 100 ms wait lets the repeated command pass, so
            // that wait comes before the repeat.
            if (ms == 100 && nth == 2 && c.secondAnswers) {
                auto g = mouse->faults();
                g.rejectSets = false;
                mouse->setFaults(g);
            }
        };
        const QList<QVariantMap> replies = serve(request(9, kv({{"DPI_Quantity", 4}, {"DPI_Level", 2}})));
        EXPECT_EQ(frames().toStdString(), c.frames);
        EXPECT_EQ(replies.last().value("RESULTS").toInt(), c.results);
        // Success or failure, the reply names code 9.
        EXPECT_EQ(replies.last().value("runFunction").toInt(), 9);
    }
}

// ---- values of the request ---------------------------------------------------------------

TEST_F(MouseRequests, OutOfRangeValuesFailBeforeAnythingIsSent)
{
    struct Case {
        int fn;
        QVariantMap extra;
        int runFunction;
    };
    // Each case breaks one bound: profile 0 or 6, a button byte outside 0..255, no stages, a level
    // past the stage count, DPI 70000, an LED channel of 300, LOD 300, a sleep of 0 or 255
    // minutes, a color of 256, macro slot 0 or 41, a default value of 300, button 999, and monitor
    // flag 2.
    const QList<Case> cases = {
        {1, kv({{"profileNo", 0}}), 6},
        {1, kv({{"profileNo", 6}}), 6},
        {16, kv({{"profileNo", 0}}), 16},
        {16, kv({{"profileNo", 6}}), 16},
        {2, kv({{"profileButtonsData0", 256}}), 2},
        {2, kv({{"profileButtonsData1", -1}}), 2},
        {9, kv({{"DPI_Quantity", 0}, {"DPI_Level", 0}}), 9},
        {9, kv({{"DPI_Quantity", 3}, {"DPI_Level", 5}}), 9},
        {10, kv({{"DPI_Quantity", 5}, {"DPI1_X", 70000}}), 10},
        {10, kv({{"DPI_Quantity", 5}, {"DPI3_LED_G", 300}}), 10},
        {12, kv({{"LOD", 300}}), 12},
        {26, kv({{"delay_minute", 0}}), 26},
        {26, kv({{"delay_minute", 255}}), 26},
        {30, kv({{"R_Color", 256}}), 30},
        {7, kv({{"macro_F", 0}}), -1},
        {7, kv({{"macro_F", 41}}), -1},
        {37, kv({{"setDefault", QVariantList{2, 300}}}), 37},
        {40, kv({{"currentButton", 999}}), 40},
        {48, kv({{"controlMonitorThread", 2}}), kAbsent},
    };
    for (const Case &c : cases) {
        // Labels each failure with the code and the compact JSON of its extras, since several
        // codes appear twice.
        SCOPED_TRACE(QString("%1 %2").arg(c.fn).arg(QString::fromUtf8(QJsonDocument::fromVariant(c.extra).toJson(
                                                          QJsonDocument::Compact)))
                         .toStdString());
        fresh();
        worker->mouseMcuUuid = simUuid();
        // Captured so that a refused profile selection can be shown to leave the worker's profile
        // untouched.
        const int profileBefore = worker->currentMouseProfile;
        const QList<QVariantMap> replies = serve(request(c.fn, c.extra));
        ASSERT_FALSE(replies.isEmpty());
        EXPECT_EQ(replies.last().value("RESULTS").toInt(), -1);
        if (c.runFunction == kAbsent)
            EXPECT_FALSE(replies.last().contains("runFunction"));
        else
            EXPECT_EQ(replies.last().value("runFunction").toInt(), c.runFunction);
        // Refusals happen before any frame is sent.
        EXPECT_EQ(frames().toStdString(), "");
        // The worker's own refusal, said as such rather than "try again".
        EXPECT_FALSE(replies.last().value("Refused").toString().isEmpty());
        // A refusal leaves no partial effect behind: the profile is unchanged and no launch file
        // is written for code 40.
        EXPECT_EQ(worker->currentMouseProfile, profileBefore);
        EXPECT_FALSE(QFile::exists(mouseDir() + "/profile_3/UserLaunchData.json"));
    }
}

TEST_F(MouseRequests, DpiTableTravelsLowByteFirst)
{
    // Stage k gets X 800k and Y 800k+1, so a swap of X and Y would be caught. Its LED channels get
    // k, 10+k and 20+k.
    QVariantMap extra = kv({{"DPI_Quantity", 5}, {"DPI_Level", 2}, {"Update_DPI", 1}});
    for (int k = 1; k <= 5; ++k) {
        extra.insert(QString("DPI%1_X").arg(k), 800 * k);
        extra.insert(QString("DPI%1_Y").arg(k), 800 * k + 1);
        extra.insert(QString("DPI%1_LED_R").arg(k), k);
        extra.insert(QString("DPI%1_LED_G").arg(k), 10 + k);
        extra.insert(QString("DPI%1_LED_B").arg(k), 20 + k);
    }
    const QList<QVariantMap> replies = serve(request(10, extra));
    EXPECT_EQ(replies.last().value("RESULTS").toInt(), 1);
    // Code 10 sends "40:06 40:06 40:60", so frameAt(1) is the second 40:06, the one carrying the
    // table.
    const QByteArray table = frameAt(1);
    EXPECT_EQ(uint8_t(table.at(3)), 5);  // stage count
    EXPECT_EQ(uint8_t(table.at(4)), 2);  // stage index
    EXPECT_EQ(uint8_t(table.at(5)), 1);  // update flag
    // Stage 1 X is 800, which is 0x0320. It travels low byte 0x20 first, then high byte 0x03.
    EXPECT_EQ(uint8_t(table.at(6)), 0x20);
    EXPECT_EQ(uint8_t(table.at(7)), 0x03);
    const auto st = mouse->state();
    for (int k = 0; k < 5; ++k) {
        // Index k here is stage k+1, so X is 800(k+1) and green is 10+(k+1), which is 11+k.
        EXPECT_EQ(st.stages[size_t(k)].x, 800 * (k + 1));
        EXPECT_EQ(st.stages[size_t(k)].y, 800 * (k + 1) + 1);
        EXPECT_EQ(st.stages[size_t(k)].g, 11 + k);
    }
    EXPECT_EQ(st.dpiLevel, 2);
}

TEST_F(MouseRequests, KeyCombinationSendsTheUsagesOfBothKeys)
{
    struct Case {
        QVariant second;
        uint8_t byte6;
    };
    // The name of the second key lands at byte 10: "C", "Insert" and "PageDown" give 6, 73 and 78,
    // their USB HID keyboard usage numbers, and -1 gives 0.
    for (const Case &c : {Case{"C", 6}, Case{-1, 0}, Case{"Insert", 73}, Case{"PageDown", 78}}) {
        fresh();
        serve(request(3, kv({{"SingleKey", 0}, {"profileButtonsData0", 5}, {"profileButtonsData1", 64},
                             {"profileButtonsData4", 1}, {"profileButtonsData5", "Ctrl"},
                             {"profileButtonsData6", c.second}})));
        // In the first frame, button 5 sits at byte 4 and function 64 at byte 5.
        // profileButtonsData4 (1) sits at byte 8 and "Ctrl" (1) at byte 9.
        const QByteArray f = frameAt(0);
        EXPECT_EQ(uint8_t(f.at(4)), 5);
        EXPECT_EQ(uint8_t(f.at(5)), 64);
        EXPECT_EQ(uint8_t(f.at(8)), 1);
        EXPECT_EQ(uint8_t(f.at(9)), 1);  // "Ctrl"
        EXPECT_EQ(uint8_t(f.at(10)), c.byte6);
    }
    // A name the mouse has no key for, or none: refused, nothing sent, and
    // the page is told why (not a modifier alone on the button).
    for (const QVariant &second : {QVariant("NoSuchKey"), QVariant("")}) {
        // Each refused name needs its own fresh mouse, so the journal can show that nothing was
        // sent.
        fresh();
        const QList<QVariantMap> r = serve(request(3, kv({{"SingleKey", 0}, {"profileButtonsData0", 5},
                                                           {"profileButtonsData1", 64}, {"profileButtonsData4", 1},
                                                           {"profileButtonsData5", "Ctrl"},
                                                           {"profileButtonsData6", second}})));
        // The key name is printed on failure, since the empty string otherwise shows nothing.
        EXPECT_TRUE(mouse->journal().isEmpty()) << second.toString().toStdString();
        EXPECT_EQ(r.last().value("RESULTS").toInt(), -1);
        EXPECT_FALSE(r.last().value("Refused").toString().isEmpty());
    }
    fresh();
    // SingleKey 1 without further data sends nothing and gets a reply without runFunction.
    const QList<QVariantMap> replies = serve(request(3, kv({{"SingleKey", 1}})));
    EXPECT_TRUE(mouse->journal().isEmpty());
    EXPECT_FALSE(replies.last().contains("runFunction"));
}

TEST_F(MouseRequests, PerformanceReadDecodesTheStages)
{
    // The state is set directly on the simulated mouse, so code 13 has to decode it from the
    // mouse's reply.
    mouse->edit([](platform::hidio::SimulatedMouse::State &s) {
        s.activeProfile = 4;
        s.dpiLevel = 3;
        s.lod = 2;
        s.stages[0].x = 800;
        s.stages[4].b = 77;
    });
    const QVariantMap r = serve(request(13)).last();
    EXPECT_EQ(r.value("ProfileNo").toInt(), 4);
    EXPECT_EQ(r.value("DPI_Level").toInt(), 3);
    EXPECT_EQ(r.value("LOD").toInt(), 2);
    EXPECT_EQ(r.value("DPI1_X").toUInt(), 800u);
    EXPECT_EQ(r.value("DPI5_LED_B").toUInt(), 77u);
    // The quantity was not touched by the edit above; the reply still reports 5 stages.
    EXPECT_EQ(r.value("DPI_Quantity").toInt(), 5);
}

TEST_F(MouseRequests, CalibrationStillRunningSetsNoLiftOff)
{
    // The mouse reports "running" although it was told to stop.
    sleeper.onWait = [&](int ms, int nth) {
        // At the first 100 ms wait the mouse is made to report calibration as still running,
        // before the worker reads the status.
        if (ms == 100 && nth == 1)
            mouse->edit([](platform::hidio::SimulatedMouse::State &s) { s.calibrationStatus = 1; });
    };
    const QVariantMap r = serve(request(15)).last();
    // After the status read (C0:08) no LOD set and no save follow, unlike the table's "40:08 C0:08
    // 40:07 40:60 C0:06".
    EXPECT_EQ(frames().toStdString(), "40:08 C0:08 C0:06");
    EXPECT_EQ(r.value("RESULTS").toInt(), -1);
    // The raw status 1 is reported alongside the failure.
    EXPECT_EQ(r.value("Calib_status").toUInt(), 1u);
}

TEST_F(MouseRequests, EcoAndSleepReadTogether)
{
    // Both values are set directly, so one code-44 request must return both.
    mouse->edit([](platform::hidio::SimulatedMouse::State &s) {
        s.eco = 3;
        s.sleepMinutes = 9;
    });
    const QVariantMap r = serve(request(44)).last();
    EXPECT_EQ(r.value("Read_ECO").toUInt(), 3u);
    EXPECT_EQ(r.value("Read_Sleep").toUInt(), 9u);
}

TEST_F(MouseRequests, SystemMouseSettingsAnswerWhetherAProgramStarted)
{
    platform::RecordingProcessRunner runner;
    // Installing the recording runner means no real process starts. It is cleared right after
    // serve so it does not outlive this test's runner object.
    platform::setProcessRunner(&runner);
    const QVariantMap r = serve(request(39)).last();
    platform::setProcessRunner(nullptr);
    // The test does not fix whether a program starts; it ties RESULTS to whether the runner
    // recorded any call.
    const bool started = !runner.calls().isEmpty();
    EXPECT_EQ(r.value("RESULTS").toInt(), started ? 1 : -1);
    EXPECT_EQ(r.value("runFunction").toInt(), 39);
}

TEST_F(MouseRequests, ProfileSelectionRepliesTheMouseState)
{
    // With the identifier cleared, the worker must learn it from the mouse during the request.
    worker->mouseMcuUuid.clear();
    const QList<QVariantMap> replies = serve(request(1, kv({{"profileNo", 2}})));
    ASSERT_EQ(replies.size(), 1);
    const QVariantMap r = replies[0];
    EXPECT_EQ(r.value("RESULTS").toInt(), 1);
    // A profile selection (code 1) answers as code 6, and in a single reply.
    EXPECT_EQ(r.value("runFunction").toInt(), 6);
    EXPECT_FALSE(r.contains("openGUI"));
    // The identifier read from the mouse is returned, and it is also kept by the worker.
    EXPECT_EQ(r.value("qStr_MCU_UUID").toString(), simUuid());
    EXPECT_EQ(r.value("hasProfileName").toInt(), 0);
    EXPECT_EQ(worker->currentMouseProfile, 2);
    EXPECT_EQ(worker->mouseMcuUuid, simUuid());
    EXPECT_EQ(mouse->state().activeProfile, 2);
    // The profile folder is created under the mouse's folder, and the worker points at it.
    EXPECT_TRUE(QDir(mouseDir() + "/profile_2").exists());
    EXPECT_EQ(worker->mouseProfileFolder, mouseDir() + "/profile_2");
}

// ---- the profile switch of a linked program --------------------------------------------------

namespace {

// Hands out one foreground record and then nothing: tryTake clears exePath after filling out, so
// every later call returns false.
class OneForegroundRecord : public ForegroundSource {
public:
    std::string exePath;
    bool tryTake(ForegroundAppInfo &out) override
    {
        if (exePath.empty())
            return false;
        out.ProcessID = 4242;
        out.ExePath = exePath;
        // ExeName is derived from the path rather than given separately.
        out.ExeName = exeNameFromPath(exePath);
        exePath.clear();
        return true;
    }
};

} // namespace

// In the tray the worker holds the graphics-card page's request (with the
// show-window watch armed); a linked game in the foreground still switches
// the mouse: the one last used, or the first listed when none was used yet.
TEST_F(MouseRequests, LinkedGameSwitchesTheMouseWhateverPageRequestIsHeld)
{
    for (const bool usedBefore : {true, false}) {
        SCOPED_TRACE(usedBefore ? "mouse used before" : "mouse only listed");
        fresh();
        // usedBefore serves a mouse request first. Otherwise only a Control 0 request is sent, in
        // which the mouse is only listed.
        if (usedBefore)
            serve(request(6));
        else
            serve(kv({{"Control", 0}}));
        // Both paths must leave the mouse on profile 1 before the game is linked.
        ASSERT_EQ(mouse->state().activeProfile, 1);
        GameInfo g;
        g.AppID = "10";
        g.InstallDir = "/games/alpha/bin/alpha.x86_64";  // an added program
        g.GameProfile = 4;
        // The game entry links this install path to mouse profile 4. The worker's profile is set
        // to 1 so that a switch can be seen.
        worker->gameMap.insert(g.AppID, g);
        worker->currentMouseProfile = 1;
        OneForegroundRecord game;
        game.exePath = "/games/alpha/bin/alpha.x86_64";
        // The next check of the foreground finds the game exactly once.
        worker->setForegroundSource(&game);

        // A graphics-card request with Control 5, not a mouse request; the switch must happen
        // while it is served.
        const QVariantMap trayRequest = kv({{"Control", 5}, {"on_off", 1}, {"gpuIndex", 0}, {"selectedMode", 1}});
        const QList<QVariantMap> replies = serve(trayRequest);
        // Points the worker back at the fixture's empty source before game goes out of scope at
        // the end of the iteration.
        worker->setForegroundSource(&none);
        ASSERT_EQ(replies.size(), 1);
        EXPECT_EQ(replies[0].value("Control").toInt(), 2);
        // The switch is answered like a profile read, as code 6.
        EXPECT_EQ(replies[0].value("runFunction").toInt(), 6);
        EXPECT_EQ(replies[0].value("RESULTS").toInt(), 1);
        EXPECT_EQ(mouse->state().activeProfile, 4);
        EXPECT_EQ(worker->currentMouseProfile, 4);
        // The held request stays the page's own, unchanged by the mouse switch.
        EXPECT_EQ(heldRequest(), trayRequest);  // the page's request, as it was sent
    }
}

// ---- DPI range, cut replies and calibration ------------------------------------------------

// Stages outside the sensor's range (as a full reply may hold them) are
// refused by the worker, with the reason for the page; the edges pass.
TEST_F(MouseRequests, DpiStagesOutsideTheSensorRangeAreNeverSent)
{
    // All five stages start at 800, then stage 2 X and Y and stage 5 X are overridden per case.
    auto stages = [](int dpi2x, int dpi2y, int dpi5x) {
        QVariantMap m = kv({{"DPI_Quantity", 5}, {"DPI_Level", 0}, {"Update_DPI", 1}});
        for (int k = 1; k <= 5; ++k) {
            m.insert(QString("DPI%1_X").arg(k), 800);
            m.insert(QString("DPI%1_Y").arg(k), 800);
        }
        m.insert("DPI2_X", dpi2x);
        m.insert("DPI2_Y", dpi2y);
        m.insert("DPI5_X", dpi5x);
        return m;
    };
    struct Case {
        QVariantMap extra;
        bool sent;
    };
    // The refused cases each break 100..26000 once: 0 and 65535, 99, 26001, and a Y of 0. The last
    // case sits exactly on both edges.
    const QList<Case> cases = {
        {stages(0, 0, 65535), false}, {stages(99, 800, 800), false}, {stages(800, 800, 26001), false},
        {stages(800, 0, 800), false}, {stages(100, 100, 26000), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QJsonDocument::fromVariant(c.extra).toJson(QJsonDocument::Compact).toStdString());
        fresh();
        const QVariantMap r = serve(request(10, c.extra)).last();
        EXPECT_EQ(r.value("RESULTS").toInt(), c.sent ? 1 : -1);
        EXPECT_EQ(frames().toStdString(), c.sent ? "40:06 40:06 40:60" : "");
        // The refusal text names the range, and it appears only when nothing was sent.
        EXPECT_EQ(r.value("Refused").toString().contains("between 100 and 26000"), !c.sent);
        // stages[1] is DPI2: it becomes 100 only when sent and is expected at 800 when refused.
        EXPECT_EQ(mouse->state().stages[1].x, c.sent ? 100 : 800);
    }
}

// Cut replies laid out byte by byte: the worker fails the read that needs
// them, shows nothing decoded from the missing part and files nothing under
// a cut identifier.
TEST_F(MouseRequests, CutRepliesFailTheReadsThatNeedThem)
{
    // A scripted backend at kPath answers in place of the simulated mouse for this test.
    auto hid = std::make_shared<ScriptedHidBackend>(kPath);
    platform::hidio::setBackend(hid);

    // Each block first sets up full answers, then overrides one command with a reply cut short.
    scripted::answerAsAWholeMouse(*hid);
    // The performance reply is cut to its first 20 bytes of the 64-byte report.
    hid->answer(0xC0, 0x06, ScriptedHidBackend::report64(scripted::wholeBlock()).left(20));
    QVariantMap r = serve(request(13)).last();
    EXPECT_EQ(r.value("RESULTS").toInt(), -1);
    EXPECT_EQ(r.value("runFunction").toInt(), 13);
    // None of the keys decoded from the cut part may appear in the reply.
    for (const char *key : {"DPI_Quantity", "DPI1_X", "DPI2_X", "DPI5_Y", "LOD", "DPI_Level"})
        EXPECT_FALSE(r.contains(key)) << key;

    scripted::answerAsAWholeMouse(*hid);
    // The C0:81 reply keeps only 5 bytes, so no firmware field is reported.
    hid->answer(0xC0, 0x81, ScriptedHidBackend::report64("C0810400 41002D00").left(5));
    r = serve(request(45)).last();
    EXPECT_EQ(r.value("RESULTS").toInt(), -1);
    EXPECT_FALSE(r.contains("RF_FW_L"));

    scripted::answerAsAWholeMouse(*hid);
    // The identifier reply is cut to 12 bytes, so the read still answers as 6 but with an empty
    // identifier.
    hid->answer(0xC0, 0x82, ScriptedHidBackend::report64(scripted::wholeUuid()).left(12));
    r = serve(request(6)).last();
    EXPECT_EQ(r.value("runFunction").toInt(), 6);
    EXPECT_EQ(r.value("qStr_MCU_UUID").toString(), QString());
    EXPECT_EQ(worker->mouseMcuUuid, QString());
    // A cut identifier creates no folder under Mouse.
    EXPECT_EQ(QDir(appData() + "/Mouse").entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());

    // The whole identifier names the folder.
    scripted::answerAsAWholeMouse(*hid);
    r = serve(request(6)).last();
    // With the whole reply, the identifier is reported in full and names the only folder.
    EXPECT_EQ(r.value("qStr_MCU_UUID").toString(), "D1F91F6609AEAA98517C86E725F87748");
    EXPECT_EQ(QDir(appData() + "/Mouse").entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{"D1F91F6609AEAA98517C86E725F87748"});
}

// A calibration the mouse ends with a timeout: status 2, no lift-off set.
TEST_F(MouseRequests, FailedCalibrationIsReportedAsSuch)
{
    auto f = mouse->faults();
    // The mouse is set to end any calibration with a failure.
    f.failCalibration = true;
    mouse->setFaults(f);
    mouse->edit([](platform::hidio::SimulatedMouse::State &s) { s.lod = 2; });
    // Starting calibration (code 14) is accepted and leaves the status at 1, running.
    EXPECT_EQ(serve(request(14)).last().value("RESULTS").toInt(), 1);
    EXPECT_EQ(mouse->state().calibrationStatus, 1);
    // The journal is cleared so that frames() shows only what code 15 sends.
    mouse->clearJournal();
    const QVariantMap r = serve(request(15)).last();
    // Status 2 is passed through and the request fails.
    EXPECT_EQ(r.value("Calib_status").toUInt(), 2u);
    EXPECT_EQ(r.value("RESULTS").toInt(), -1);
    EXPECT_EQ(frames().toStdString(), "40:08 C0:08 C0:06");
    // No LOD set was sent, so the value from before stays at 2.
    EXPECT_EQ(mouse->state().lod, 2);
}
