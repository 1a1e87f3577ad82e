// Every writing request of the mouse, the graphics card, the headset and the
// settings, each with each failure (the device refuses, the device does not
// answer, the file refuses): what the reply says, what the device holds and
// what the file holds, then again after a restart. The real worker serves
// each request; the devices are the simulated ones behind the platform seams.
#include "MouseWorkerFixture.h"

#include "devices/gpu/GPU_LightingSection.h"
#include "input/ForegroundMonitor.h"
#include "platform/adlx/SimulatedAdlx.h"
#include "platform/apo/SimulatedApo.h"
#include "platform/paths/AppPaths.h"
#include "platform/process/ProcessRunner.h"

#include <QFileInfo>

#include <iostream>
#include <sstream>

namespace {

using testsupport::FileSizeLimit;

// Which device a row writes to. It decides how held() reads that device, how injectDeviceFault()
// breaks it and which request restart() uses to bring the worker up again.
enum class Kind { Mouse, Card, Headset, Settings };
// The three failures each row is tried with. Refuses and Silent are injected into the device only
// around the request; FileRefuses is made by a FileSizeLimit, or by an Unremovable guard for rows
// that remove their file.
enum class Fault { Refuses, Silent, FileRefuses };

// What a request answers when its file refuses.
enum class OnFile {
    DeviceKeeps,  // the mouse keeps it itself: done, nothing to store
    Undone,       // the device is put back: failed, nothing changed
    NotStored,    // a change that lives in the file only: failed, nothing changed
    NotKept,      // the device holds it until the next start: done, with the notice
};

// Gives SCOPED_TRACE the text for each case. The final empty string is reached only by a value
// outside the three enumerators.
const char *faultName(Fault f)
{
    switch (f) {
    case Fault::Refuses: return "device refuses";
    case Fault::Silent: return "device silent";
    case Fault::FileRefuses: return "file refuses";
    }
    return "";
}

// One writing request and what the test expects of it. file and onFile drive the file seeding and
// the expectations when the file refuses.
struct Row {
    const char *name;
    Kind kind;
    QVariantMap request;
    QString file;  // under the application-data folder ("" for none); "@" is the mouse's folder
    OnFile onFile;
    // Runs after start() and the file seeding, and before the "before" snapshots. Whatever it
    // changes is therefore part of the baseline rather than part of the change under test.
    std::function<void()> arrange = nullptr;
    bool removes = false;  // the file step removes the file rather than writing it
};

// Extends the mouse fixture with a fixed process runner, an empty foreground sampler, a simulated
// graphics card and the in-memory headset simulation.
class WorkerChanges : public MouseWorkerFixture {
protected:
    void SetUp() override
    {
        MouseWorkerFixture::SetUp();
        // Every process the worker starts reports that it started and finished with exit code 0.
        // This lets launch-type requests succeed without running anything real.
        runner.fixedResult.started = true;
        runner.fixedResult.finished = true;
        runner.fixedResult.exitCode = 0;
        platform::setProcessRunner(&runner);
        setForegroundSampler([] { return ForegroundAppInfo(); });
    }
    void TearDown() override
    {
        // The foreground monitor and sampler are stopped and dropped first. The worker is
        // destroyed next, then the card backend, process runner and headset simulation are
        // removed; the base TearDown finally drops the HID backend, sleeper and setting overrides.
        stopForegroundMonitor();
        setForegroundSampler(nullptr);
        worker.reset();
        platform::installAdlxBackend(nullptr);
        platform::setProcessRunner(nullptr);
        apo::sim::clearInMemoryState();
        apo::sim::clearFaults();
        MouseWorkerFixture::TearDown();
    }

    // Fresh devices, worker and folders for one row.
    void start()
    {
        fresh();
        // The worker is told the identifier the simulated mouse reports, the same one used to
        // build the "@" folder paths.
        worker->mouseMcuUuid = simUuid();
        // A new card simulation per case, installed before the worker lists its cards. The listing
        // therefore sees this simulation and no faults left over from the previous case.
        cards = std::make_shared<platform::SimulatedAdlx>();
        platform::installAdlxBackend(cards);
        worker->devGPU.get_GPUDevicesInfo();
        apo::sim::clearFaults();
        // The headset simulation restarts from its default in-memory state with no faults.
        apo::sim::useInMemoryState(apo::sim::defaultState());
        // The headset settings file lives under the platform data folder, not the temporary one.
        // Removing its folder makes every case start with no headset file.
        QDir(platform::appDataDir() + "/Headphone").removeRecursively();
        // held() for Settings rows reads whether the monitor thread runs. Stopping it here makes
        // every case start with it off.
        stopForegroundMonitor();
    }
    // The program started again over the same files and devices.
    void restart(Kind kind)
    {
        // Only the worker is replaced. The mouse, card and headset simulations and the data folder
        // keep what the previous request left in them.
        worker.reset();
        worker = std::make_unique<ORVANTA>();
        worker->appDataPath = appData();
        worker->devMouse.appDataPath = appData();
        worker->setForegroundSource(&none);
        switch (kind) {
        case Kind::Mouse:
        case Kind::Settings:
            // Runs request 6 on the mouse and expects RESULTS 1 from its last reply.
            EXPECT_EQ(serve(request(6)).last().value("RESULTS").toInt(), 1) << "the full read of the mouse";
            break;
        case Kind::Card:
            // The start's device listing: it puts each card back to its record.
            EXPECT_FALSE(serve(kv({{"Control", 0}})).isEmpty()) << "the start's device listing";
            break;
        case Kind::Headset:
            EXPECT_EQ(headset(kv({{"runFunction", 1}})).value("RESULTS").toInt(), 1) << "the headset's discovery";
            break;
        }
    }
    // Marks the map as a headset request (Control 3). It returns the last reply, or an empty map
    // when the turn emitted nothing, so RESULTS then reads as 0.
    QVariantMap headset(QVariantMap r)
    {
        r.insert("Control", 3);
        const QList<QVariantMap> replies = serve(r);
        return replies.isEmpty() ? QVariantMap() : replies.last();
    }
    QVariantMap card(int mode, const QVariantMap &extra = QVariantMap())
    {
        // A lighting request for card 0, switched on, full brightness, speed 80 and pure red. Keys
        // in extra overwrite these; for example, card(2, {on_off: 0}) asks for mode 2 switched
        // off.
        QVariantMap m = kv({{"Control", 1}, {"selectedMode", mode}, {"on_off", 1}, {"gpuIndex", 0},
                            {"brightness_value", 255}, {"speed_value", 80}, {"r_color", 255}, {"g_color", 0},
                            {"b_color", 0}});
        for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
            m.insert(it.key(), it.value());
        return m;
    }

    // What a device holds, as text to compare.
    std::string held(Kind kind) const
    {
        // Builds one string per device so that a single EXPECT_EQ compares every field the page
        // can show.
        std::ostringstream out;
        switch (kind) {
        case Kind::Mouse: {
            const auto s = mouse->state();
            // Each profile's buttons and redefined entries, comma-separated, with '|' closing each
            // profile.
            for (const auto &p : s.profiles) {
                for (int b : p.buttons) out << b << ',';
                for (int b : p.redefined) out << b << ',';
                out << '|';
            }
            // The mouse-wide settings as integers separated by spaces, followed by every DPI stage
            // as x/y and the lighting bytes.
            out << int(s.activeProfile) << ' ' << int(s.dpiQuantity) << ' ' << int(s.dpiLevel) << ' '
                << int(s.wiredRate) << ' ' << int(s.wirelessRate) << ' ' << int(s.lod) << ' ' << int(s.eco) << ' '
                << int(s.sleepMinutes) << ' ' << int(s.pairing) << ' ' << int(s.directBrightness) << ' ';
            for (const auto &st : s.stages) out << st.x << '/' << st.y << ',';
            for (int b : s.lighting) out << b << ',';
            break;
        }
        case Kind::Card:
            // What the page shows of a card: its effect (or off) and its sync
            // (never written reads as off).
            for (int reg : {0x01, 0x12}) {
                // Registers 0x01 and 0x12 of card 0, byte by byte.
                std::vector<uint8_t> v = cards->registerValue(0, reg);
                if (v.empty() && reg == 0x12)
                    v = {0, 0, 0};
                for (int b : v) out << b << ',';
            }
            break;
        case Kind::Headset: {
            apo::sim::State s;
            apo::sim::snapshot(s);
            const auto *e = s.findEndpoint(apo::sim::kHeadsetEndpointId);
            if (!e)
                return "<none>";
            // The current mode, then every control of each mode whose name contains "Custom",
            // written as name=value.
            out << QString::fromStdWString(e->currentMode).toStdString() << ';';
            for (const auto &m : e->modes)
                if (m.name.find(L"Custom") != std::wstring::npos)
                    for (const auto &c : m.controls)
                        out << QString::fromStdWString(c.name).toStdString() << '=' << c.value << ',';
            break;
        }
        case Kind::Settings:
            // Rows that change only files leave no device state, so only the monitor thread's
            // running flag is compared, for example "monitor 0".
            out << "monitor " << monitorThreadRunning.load();
            break;
        }
        return out.str();
    }
    void injectDeviceFault(Kind kind, Fault f)
    {
        switch (kind) {
        case Kind::Mouse:
        case Kind::Settings: {
            auto faults = mouse->faults();
            // Both mouse flags are set on every call, so only the requested fault is active.
            // Settings rows use the mouse too because they share its paths.
            faults.rejectSets = f == Fault::Refuses;
            faults.silent = f == Fault::Silent;
            mouse->setFaults(faults);
            break;
        }
        case Kind::Card:
            // A refusing card fails writes to both registers held() reads; a silent card fails
            // initialization instead.
            if (f == Fault::Refuses) {
                for (int reg : {0x01, 0x12})
                    cards->failWriteOffset(reg, ADLX_FAIL);
            } else {
                cards->failInitialize(ADLX_FAIL);
            }
            break;
        case Kind::Headset:
            if (f == Fault::Refuses) {
                apo::sim::injectFault("SetCurrentOpMode", E_FAIL);
                apo::sim::injectFault("SetValue", E_FAIL);
            } else {
                // A silent headset is made by emptying the USB instance ids the simulation lists.
                apo::sim::update([](apo::sim::State &s) { s.usbInstanceIds.clear(); });
            }
            break;
        }
    }
    void clearDeviceFaults(Kind kind)
    {
        // Mouse faults are cleared whatever the kind. This runs right after the request, so the
        // snapshot and restart that follow talk to a working device.
        mouse->setFaults({});
        if (kind == Kind::Card) {
            for (int reg : {0x01, 0x12})
                cards->failWriteOffset(reg, ADLX_OK);
            cards->failInitialize(ADLX_OK);
        }
        apo::sim::clearFaults();
        // Only the USB instance ids are taken back from the default state. The rest of the headset
        // state stays as the request left it, for the comparisons that follow.
        apo::sim::update([](apo::sim::State &s) {
            const auto d = apo::sim::defaultState();
            s.usbInstanceIds = d.usbInstanceIds;
        });
    }

    platform::RecordingProcessRunner runner;
    // Replaced by start() for every case.
    std::shared_ptr<platform::SimulatedAdlx> cards;
};

} // namespace

TEST_F(WorkerChanges, EveryWritingRequestAgreesWithItsDeviceAndFileAfterEachFailure)
{
    // A small file stands in as the program that the "added program" row adds.
    QTemporaryDir programs;
    ASSERT_TRUE(programs.isValid());
    const QString exe = programs.path() + "/tool.bin";
    ASSERT_TRUE(testsupport::writeAll(exe, "x"));
    // A one-object JSON array seeded into each row's file. Any rewrite or removal then shows up in
    // the byte comparison.
    const QByteArray kept = "[\n    {\n        \"kept\": 1\n    }\n]\n";
    // A marker, not a path. It is mapped to the headset settings file under the platform data
    // folder when the case's path is resolved.
    const QString headsetFile = "<headset>";
    // Builds an arrange step that first selects option 2 and then, if different, the wanted
    // option. For example, headsetAt(5) selects 2 and then 5.
    auto headsetAt = [this](int option) {
        return [this, option] {
            headset(kv({{"runFunction", 5}, {"selectZyphonOption", 2}}));
            if (option != 2)
                headset(kv({{"runFunction", 5}, {"selectZyphonOption", option}}));
        };
    };
    // Ten equaliser bands GEQ_Band0 to GEQ_Band9, all 0 except band 3. For example, bandsOf(6)
    // sets GEQ_Band3 to 6.
    auto bandsOf = [](int band3) {
        QVariantMap m;
        for (int n = 0; n < 10; ++n)
            m.insert(QStringLiteral("GEQ_Band%1").arg(n), n == 3 ? band3 : 0);
        return m;
    };
    // Merges b into a copy of a; keys in b win.
    auto with = [](QVariantMap a, const QVariantMap &b) {
        for (auto it = b.constBegin(); it != b.constEnd(); ++it)
            a.insert(it.key(), it.value());
        return a;
    };
    // Card mode 3, which the rows below rely on as the starting effect whose record a restart
    // restores.
    const auto breathing = [this] { serve(card(3)); };
    const QList<Row> rows = {
        // The mouse's own settings: the mouse keeps them, the page reads them back from it.
        {"select profile", Kind::Mouse, request(1, kv({{"profileNo", 2}})), "", OnFile::DeviceKeeps},
        {"assign button", Kind::Mouse, request(2, kv({{"profileButtonsData0", 4}, {"profileButtonsData1", 66}})), "",
         OnFile::DeviceKeeps},
        {"key combination", Kind::Mouse,
         request(3, kv({{"SingleKey", 0}, {"profileButtonsData0", 5}, {"profileButtonsData1", 64},
                        {"profileButtonsData4", 1}, {"profileButtonsData5", "Ctrl"}, {"profileButtonsData6", "C"}})),
         "", OnFile::DeviceKeeps},
        {"DPI stage", Kind::Mouse, request(9, kv({{"DPI_Quantity", 3}, {"DPI_Level", 2}})), "", OnFile::DeviceKeeps},
        {"DPI table", Kind::Mouse,
         request(10, kv({{"DPI_Quantity", 5}, {"DPI_Level", 0}, {"Update_DPI", 1}, {"DPI1_X", 900}, {"DPI1_Y", 900},
                         {"DPI2_X", 1600}, {"DPI2_Y", 1600}, {"DPI3_X", 3200}, {"DPI3_Y", 3200}, {"DPI4_X", 6400},
                         {"DPI4_Y", 6400}, {"DPI5_X", 26000}, {"DPI5_Y", 100}})),
         "", OnFile::DeviceKeeps},
        {"lift-off distance", Kind::Mouse, request(12, kv({{"LOD", 2}})), "", OnFile::DeviceKeeps},
        {"profile reset", Kind::Mouse, request(16, kv({{"profileNo", 2}})), "", OnFile::DeviceKeeps},
        {"report rates", Kind::Mouse, request(17, kv({{"usb_typeID", 4}, {"wifi_typeID", 16}})), "",
         OnFile::DeviceKeeps},
        {"sleep delay", Kind::Mouse, request(26, kv({{"delay_minute", 7}})), "", OnFile::DeviceKeeps},
        {"power saving", Kind::Mouse, request(28, kv({{"parameter", 4}})), "", OnFile::DeviceKeeps},
        {"lighting area", Kind::Mouse,
         request(31, kv({{"LED_area", 2}, {"brightness", 6}, {"ARGB_mode", 1}, {"ARGB_function", 128},
                         {"ARGB_cycleTime", 2}, {"G_Color", 255}})),
         "", OnFile::DeviceKeeps},
        {"lighting", Kind::Mouse,
         request(32, kv({{"brightness", 5}, {"ARGB_mode", 3}, {"ARGB_function", 129}, {"ARGB_cycleTime", 4},
                         {"B_Color", 255}})),
         "", OnFile::DeviceKeeps},
        {"button defaults", Kind::Mouse, request(37, kv({{"setDefault", QVariantList{2}}})), "", OnFile::DeviceKeeps,
         [this] {
             // Sets buttons[1] of the active profile (numbered from 1, hence the -1) to 1. The
             // default request for button 2 then has a changed value to put back.
             mouse->edit([](auto &s) { s.profiles[size_t(s.activeProfile - 1)].buttons[1] = 1; });
         }},
        {"direct colour", Kind::Mouse, request(100, kv({{"brightness", 80}, {"R_Color", 1}, {"G_Color", 2}, {"B_Color", 3}})),
         "", OnFile::DeviceKeeps},
        // The mouse and a file of ours.
        {"launch action", Kind::Mouse,
         request(40, kv({{"currentButton", 4}, {"launch", 3}, {"webside_path", "https://example.org"}})),
         "/Mouse/@/profile_1/UserLaunchData.json", OnFile::Undone},
        {"reset all", Kind::Mouse, request(999), "/Mouse/@/UserProfileName.json", OnFile::NotKept,
         [this] {
             // Assigns a button first, so the reset has a change on the mouse to undo.
             serve(request(2, kv({{"profileButtonsData0", 4}, {"profileButtonsData1", 66}})));
         },
         true},
        // Our files only.
        {"battery thresholds", Kind::Settings, request(35, kv({{"BatteryLevel_First", 15}, {"BatteryLevel_Second", 40}})),
         "/Mouse/BatteryLevelSettings.json", OnFile::NotStored},
        {"macro deletion", Kind::Settings, request(36, kv({{"macroName", "m1"}})), "/Mouse/UserMacroKeyData.json",
         OnFile::NotStored},
        {"profile names", Kind::Settings,
         request(41, kv({{"profileName", QStringList{"A", "B", "C", "D", "E"}}, {"currentProfileName", "A"}})),
         "/Mouse/@/UserProfileName.json", OnFile::NotStored},
        {"game list", Kind::Settings,
         request(41, kv({{"profileName", QStringList{"A"}}, {"AppIDList", QStringList{"app1"}},
                         {"app1", QVariantList{"app1", "One", "/games/one", "", "", 2, true, false}}})),
         "/Mouse/UserGameMap.json", OnFile::NotStored},
        {"added program", Kind::Settings, request(47, kv({{"selectExePath", exe}})), "/Mouse/UserGameMap.json",
         OnFile::NotStored},
        {"linked-program switch", Kind::Settings, request(48, kv({{"controlMonitorThread", 1}})),
         "/controlMonitorThread.txt", OnFile::Undone},
        // The graphics card and its file.
        // Each from a kept Breathing, so the card's record is what a restart puts back.
        {"card effect", Kind::Card, card(4), "/GPU/userControlData.json", OnFile::NotKept, breathing},
        {"card off", Kind::Card, card(2, kv({{"on_off", 0}})), "/GPU/userControlData.json", OnFile::NotKept,
         breathing},
        {"card off while synced", Kind::Card, card(3, kv({{"on_off", 0}, {"SyncMotherboard", 0}})),
         "/GPU/userControlData.json", OnFile::NotKept,
         [&] {
             // Breathing, then card(9), so this case starts with the card synced.
             breathing();
             serve(card(9));
         }},
        {"card sync on", Kind::Card, card(9), "/GPU/userControlData.json", OnFile::NotKept, breathing},
        {"card sync off", Kind::Card, card(10), "/GPU/userControlData.json", OnFile::NotKept,
         [&] {
             // Same start as above, so turning sync off has a synced card to act on.
             breathing();
             serve(card(9));
         }},
        {"favourite added", Kind::Settings, card(13, kv({{"name", "2 Meteor"}, {"mode", 2}})),
         "/GPU/userFavoriteData.json", OnFile::NotStored},
        {"favourite deleted", Kind::Settings, card(14, kv({{"favoriteName", "1 Meteor"}})),
         "/GPU/userFavoriteData.json", OnFile::NotStored},
        // The headset and its settings file.
        {"headset effects off", Kind::Headset, kv({{"runFunction", 3}, {"selectZyphonOption", 2}}), headsetFile,
         OnFile::NotKept, headsetAt(2)},
        {"headset effects on", Kind::Headset, kv({{"runFunction", 2}}), headsetFile, OnFile::NotKept,
         [&] {
             // Option 2 and then effects off (runFunction 3), so turning effects on changes the
             // headset.
             headsetAt(2)();
             headset(kv({{"runFunction", 3}, {"selectZyphonOption", 2}}));
         }},
        {"headset mode", Kind::Headset, kv({{"runFunction", 5}, {"selectZyphonOption", 4}}), headsetFile,
         OnFile::NotKept, headsetAt(2)},
        {"headset band", Kind::Headset,
         with(kv({{"runFunction", 7}, {"selectZyphonOption", 5}, {"indexGEQ", 3}, {"ModeName", "Custom"}}), bandsOf(6)),
         headsetFile, OnFile::NotKept, headsetAt(5)},
        {"headset dialog and bass", Kind::Headset,
         with(kv({{"runFunction", 9}, {"selectZyphonOption", 5}, {"dialogEnhance", 1}, {"bassControl", 1},
                  {"ModeName", "Custom"}}),
              bandsOf(0)),
         headsetFile, OnFile::NotKept, headsetAt(5)},
        {"headset equaliser reset", Kind::Headset, kv({{"runFunction", 10}, {"selectZyphonOption", 5}}), headsetFile,
         OnFile::NotKept,
         [&] {
             // Option 5 with band 3 raised to 6, so the equaliser reset has a non-zero band to
             // clear.
             headsetAt(5)();
             headset(with(kv({{"runFunction", 7}, {"selectZyphonOption", 5}, {"indexGEQ", 3}, {"ModeName", "Custom"}}),
                          bandsOf(6)));
         }},
        {"headset custom mode saved", Kind::Settings,
         with(kv({{"Control", 3}, {"runFunction", 8}, {"selectZyphonOption", 6}, {"ModeName", "Studio"},
                  {"dialogEnhance", 1}, {"bassControl", -1}}),
              bandsOf(4)),
         headsetFile, OnFile::NotStored, headsetAt(2)},
    };
    // Every row is tried with each fault, each time from fresh devices, worker and folders via
    // start().
    for (const Row &row : rows) {
        for (Fault fault : {Fault::Refuses, Fault::Silent, Fault::FileRefuses}) {
            // Requests that change our files only have no device to fail.
            if (row.kind == Kind::Settings && fault != Fault::FileRefuses)
                continue;
            // Failures name the row and the fault, for example "card effect, file refuses".
            SCOPED_TRACE(std::string(row.name) + ", " + faultName(fault));
            start();
            QString file;
            // The path is resolved per case. For example, "/Mouse/@/UserProfileName.json" becomes
            // the temporary folder + "/Mouse/<simUuid>/UserProfileName.json".
            if (row.file == headsetFile)
                file = platform::appDataDir() + "/Headphone/userSettingsData_Headphone.json";
            else if (!row.file.isEmpty())
                file = appData() + QString(row.file).replace("@", simUuid());
            // The headset file is not seeded, so it exists only if the arrange step writes it.
            // Rows that delete something get a file holding their target: macro "m1", favourite "1
            // Meteor", or monitor flag "0".
            if (!file.isEmpty() && row.file != headsetFile) {
                QDir().mkpath(QFileInfo(file).absolutePath());
                QByteArray content = kept;
                if (row.file.contains("Macro"))
                    content = "[\n    {\n        \"macroName\": \"m1\"\n    }\n]\n";
                else if (row.file.contains("Favorite"))
                    content = "[\n    {\n        \"name\": \"1 Meteor\"\n    }\n]\n";
                else if (row.file.contains("controlMonitorThread"))
                    content = "0";
                ASSERT_TRUE(testsupport::writeAll(file, content));
            }
            // Runs after seeding, so anything the arrange step writes lands on top of the seeded
            // file.
            if (row.arrange)
                row.arrange();
            // Taken after the arrange step: these are the states the reply's outcome is judged
            // against.
            const std::string deviceBefore = held(row.kind);
            const QByteArray fileBefore = file.isEmpty() ? QByteArray() : testsupport::readAll(file);

            QVariantMap request = row.request;
            // Headset rows are routed by Control 3. Their request maps carry only runFunction and
            // its arguments.
            if (row.kind == Kind::Headset)
                request.insert("Control", 3);
            QVariantMap reply;
            // Rows whose file step removes the file are refused by keeping the file from removal
            // for this scope. A size limit would not stop a removal.
            if (fault == Fault::FileRefuses && row.removes) {
                testsupport::Unremovable keep(file);
                if (!keep.ok()) {
                    // Root without the immutable flag (a container without the
                    // capability): this case cannot be made here.
                    std::cout << "[ NOTE ] " << row.name << ": no way to keep a file from being removed here\n";
                    // The case is dropped whole, restart checks included.
                    continue;
                }
                reply = serve(request).last();
            } else if (fault == Fault::FileRefuses) {
                // The limit lasts only for this branch, so it is gone before the checks and the
                // restart.
                FileSizeLimit limit(0);
                reply = serve(request).last();
            } else {
                // The fault exists only for the request itself; it is cleared before the device is
                // read back.
                injectDeviceFault(row.kind, fault);
                reply = serve(request).last();
                clearDeviceFaults(row.kind);
            }
            // Empty when the reply carries no Refused text.
            const QString why = reply.value("Refused").toString();
            const std::string deviceAfter = held(row.kind);
            const QByteArray fileAfter = file.isEmpty() ? QByteArray() : testsupport::readAll(file);

            // A refused change leaves both the device and the file exactly as they were.
            if (fault == Fault::Refuses) {
                EXPECT_EQ(reply.value("RESULTS").toInt(), -1);
                EXPECT_EQ(deviceAfter, deviceBefore) << "the device holds what it refused";
                EXPECT_EQ(fileAfter, fileBefore) << "the file holds what the device refused";
            } else if (fault == Fault::Silent) {
                // What a device that did not answer holds is not known: the
                // reply says it failed and the file keeps what it had; the
                // page reads the device again.
                EXPECT_EQ(reply.value("RESULTS").toInt(), -1);
                EXPECT_EQ(fileAfter, fileBefore) << "the file holds what the device did not confirm";
            } else {
                // With the file refusing, the expected reply depends on where the change lives.
                switch (row.onFile) {
                case OnFile::DeviceKeeps:
                    EXPECT_EQ(reply.value("RESULTS").toInt(), 1);
                    // A change the mouse keeps itself needs no file, so there is no "not kept"
                    // notice.
                    EXPECT_FALSE(reply.contains("NotKept"));
                    break;
                case OnFile::Undone:
                case OnFile::NotStored:
                    EXPECT_EQ(reply.value("RESULTS").toInt(), -1);
                    EXPECT_FALSE(reply.contains("NotKept"));
                    EXPECT_FALSE(why.isEmpty()) << "the page hears why";
                    EXPECT_EQ(deviceAfter, deviceBefore) << "the device is as before";
                    EXPECT_EQ(fileAfter, fileBefore);
                    break;
                // Reported as done, but with NotKept set to 1 and a reason saying it is not kept
                // for the next start. The device has changed while the file has not.
                case OnFile::NotKept:
                    EXPECT_EQ(reply.value("RESULTS").toInt(), 1);
                    EXPECT_EQ(reply.value("NotKept").toInt(), 1);
                    EXPECT_TRUE(why.contains("not kept for the next start")) << why.toStdString();
                    EXPECT_NE(deviceAfter, deviceBefore) << "the device holds the change";
                    EXPECT_EQ(fileAfter, fileBefore);
                    break;
                }
            }
            // A restart changes no file. A card is put back to what its file
            // keeps, so one told "not kept" holds what it held before; every
            // other device is left as it is.
            restart(row.kind);
            // For example, in "card effect" with the file refusing, the card moved from Breathing
            // to mode 4 while its file still records Breathing. After the restart's device listing
            // it reads deviceBefore again.
            const bool putBack = row.kind == Kind::Card && fault == Fault::FileRefuses && row.onFile == OnFile::NotKept;
            EXPECT_EQ(held(row.kind), putBack ? deviceBefore : deviceAfter) << "after a restart";
            // A file must read the same after the restart as it did right after the request.
            if (!file.isEmpty()) {
                EXPECT_EQ(testsupport::readAll(file), fileAfter) << "after a restart";
            }
        }
    }
}
