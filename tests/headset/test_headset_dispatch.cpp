// Headset requests end to end: request maps through the worker's headset
// section into the headset class on the simulated processing object, with the
// reply, the settings file and the object's state checked.
#include "HeadsetTestSupport.h"

#include <QSignalSpy>

#include "worker/ORVANTA.h"

using namespace headsettest;
using apo::sim::kHeadsetEndpointId;

namespace {

class NoForeground : public ForegroundSource {
public:
    bool tryTake(ForegroundAppInfo &) override { return false; }
};

QVariantMap req(std::initializer_list<std::pair<const char *, QVariant>> kv)
{
    QVariantMap m;
    for (const auto &p : kv)
        m.insert(QString::fromLatin1(p.first), p.second);
    return m;
}

const std::wstring kMusic = hp(L"APO4-Music");
const std::wstring kMovie = hp(L"APO4-Movie");
const std::wstring kCustom = hp(L"APO4-Custom Audio");
const std::wstring kCustomExt = L"APO4-Custom Audio APO4-External Stereo";
const std::wstring kOff = hp(L"APO4-Off");

class HeadsetDispatch : public HeadsetFixture {
protected:
    void SetUp() override
    {
        HeadsetFixture::SetUp();
        worker.reset(new ORVANTA);
        worker->setForegroundSource(&noForeground);
    }
    void TearDown() override
    {
        worker.reset();
        HeadsetFixture::TearDown();
    }
    // Sends one headset request through the worker and returns its reply.
    QVariantMap send(QVariantMap request)
    {
        request.insert("Control", 3);
        worker->receiveDataFromQML(request);
        QSignalSpy spy(worker.get(), &ORVANTA::dataChanged);
        worker->runTurn();
        EXPECT_EQ(spy.count(), 1);
        QMutexLocker l(&worker->requestMapLock);
        EXPECT_EQ(worker->dataFromQML.value("Control").toInt(), -1);
        EXPECT_EQ(apo::comInitCount(), 0);
        return spy.isEmpty() ? QVariantMap() : spy.last().at(0).toMap();
    }
    QVariantMap recordOf(int option) const
    {
        for (const QVariant &r : settingsRecords()) {
            const QVariantMap m = r.toMap();
            if (!m.contains("getlastAction") && m.value("selectZyphonOption").toInt() == option)
                return m;
        }
        return {};
    }
    QVariantMap lastAction() const
    {
        for (const QVariant &r : settingsRecords())
            if (r.toMap().contains("getlastAction"))
                return r.toMap();
        return {};
    }
    int peqRuns() const { return runner.calls().size(); }

    NoForeground noForeground;
    std::unique_ptr<ORVANTA> worker;
};

QByteArray customRecord(int option, const char *name, int dialog, int bass, int band3)
{
    return QStringLiteral(R"({"selectZyphonOption": %1, "ModeName": "%2", "dialogEnhance": %3, "bassControl": %4,
        "GEQ_Band0": 0, "GEQ_Band1": 0, "GEQ_Band2": 0, "GEQ_Band3": %5, "GEQ_Band4": 0,
        "GEQ_Band5": 0, "GEQ_Band6": 0, "GEQ_Band7": 0, "GEQ_Band8": 0, "GEQ_Band9": 0})")
        .arg(option).arg(name).arg(dialog).arg(bass).arg(band3).toUtf8();
}

} // namespace

// First start: discovery without a settings file, then the page's first
// mode request (option 2), which creates the file.
TEST_F(HeadsetDispatch, FirstStartWithoutSettingsFile)
{
    QVariantMap reply = send(req({{"runFunction", 1}}));
    EXPECT_EQ(reply, req({{"Control", 3}, {"RESULTS", 1}, {"runFunction", 1}, {"headphoneNum", 1},
                          {"headphoneName", "Zentavo Selvane KD20"}, {"hasUserData", 0},
                          {"custom1_Name", "Custom"}, {"custom2_Name", "Custom"}, {"custom3_Name", "Custom"}}));
    EXPECT_FALSE(QFile::exists(settingsPath()));
    EXPECT_EQ(peqRuns(), 1);

    reply = send(req({{"runFunction", 5}, {"selectZyphonOption", 2}, {"resetGEQ", 0}}));
    EXPECT_EQ(reply.value("runFunction").toInt(), 5);
    EXPECT_EQ(reply.value("selectZyphonOption").toInt(), 2);
    EXPECT_EQ(reply.value("GEQ_Band0").toInt(), 0);
    EXPECT_EQ(currentMode(), kMusic);
    const QVariantList records = settingsRecords();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].toMap().value("selectZyphonOption").toInt(), 2);
    EXPECT_EQ(records[1].toMap(), req({{"getlastAction", 2}, {"beforeOFF", 2}}));

    // The next discovery reports what was stored.
    reply = send(req({{"runFunction", 1}}));
    EXPECT_EQ(reply.value("hasUserData").toInt(), 1);
    EXPECT_EQ(reply.value("getlastAction").toInt(), 2);
    EXPECT_EQ(reply.value("custom1_Name").toString(), "Custom");
}

TEST_F(HeadsetDispatch, DiscoveryReportsStoredSettings)
{
    struct Case {
        const char *name;
        QByteArray file;  // empty: no file
        QVariantMap expected;  // keys that must be there with these values
        QStringList absent;
    };
    const QList<Case> cases = {
        {"two records",
         R"([{"getlastAction": 6, "beforeOFF": 2}, )" + customRecord(6, "Studio", 1, 0, 0) + "]",
         req({{"hasUserData", 1}, {"custom1_Name", "Custom"}, {"custom2_Name", "Studio"}, {"custom3_Name", "Custom"},
              {"getlastAction", 6}, {"beforeOFF", 2}, {"ModeName", "Studio"}, {"dialogEnhance", 1},
              {"bassControl", 0}}),
         {}},
        {"empty array", "[]", req({{"hasUserData", 1}, {"getlastAction", 0}}),
         {"custom1_Name", "custom2_Name", "custom3_Name", "ModeName"}},
        {"one object instead of an array", customRecord(5, "Solo", 0, 1, 0),
         req({{"hasUserData", 1}, {"custom1_Name", "Solo"}, {"getlastAction", 0}}), {"ModeName"}},
        {"malformed", "[{\"selectZyphonOption\": 5,", req({{"hasUserData", 1}}), {"custom1_Name", "ModeName"}},
        {"last action without a record of its mode", R"([{"getlastAction": 3, "beforeOFF": 3}])",
         req({{"getlastAction", 3}, {"beforeOFF", 3}}), {"ModeName", "GEQ_Band0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(settingsPath());
        if (!c.file.isEmpty())
            writeSettings(c.file);
        const QVariantMap reply = send(req({{"runFunction", 1}}));
        EXPECT_EQ(reply.value("headphoneNum").toInt(), 1);
        for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it)
            EXPECT_EQ(reply.value(it.key()), it.value()) << it.key().toStdString();
        for (const QString &key : c.absent)
            EXPECT_FALSE(reply.contains(key)) << key.toStdString();
        // Discovery never changes the file.
        EXPECT_EQ(testsupport::readAll(settingsPath()), c.file);
    }
}

// Every option of operation 5: the mode made current and what the reply and
// the object hold afterwards.
TEST_F(HeadsetDispatch, SelectModeForEveryOption)
{
    struct Case {
        int option;
        std::wstring mode;
        QString modeName;  // after the save step (file present, no record: defaults)
    };
    const QList<Case> cases = {
        {1, hp(L"APO4-Game1"), "Gaming"}, {2, kMusic, "Music"},     {3, kMovie, "Theater"},
        {4, hp(L"APO4-Voice"), "Voice"},  {5, kCustom, "Custom"},   {6, kCustom, "Custom"},
        {7, kCustom, "Custom"},           {8, kOff, "Custom"},  // above 7: the custom defaults
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        apo::sim::useInMemoryState(apo::sim::defaultState());
        writeSettings("[]");
        setControl(c.mode, L"SFX:Ostrel-GEQ Band1 Gain", 30);
        const QVariantMap reply = send(req({{"runFunction", 5}, {"selectZyphonOption", c.option}}));
        EXPECT_EQ(currentMode(), c.mode);
        EXPECT_EQ(reply.value("RESULTS").toInt(), 1);
        EXPECT_EQ(reply.value("runFunction").toInt(), 5);
        EXPECT_EQ(reply.value("resetGEQ").toInt(), 0);
        EXPECT_EQ(reply.value("selectZyphonOption").toInt(), c.option);
        if (c.option <= 4) {
            // Presets play flat.
            EXPECT_EQ(controlOf(c.mode, L"SFX:Ostrel-GEQ Band1 Gain"), 0);
        } else if (c.option <= 7) {
            // Without a stored record the custom mode keeps its gains.
            EXPECT_EQ(controlOf(c.mode, L"SFX:Ostrel-GEQ Band1 Gain"), 30);
        }
        if (c.option == 8) {
            EXPECT_EQ(controlOf(c.mode, L"SFX:Ostrel-GEQ Band1 Gain"), 30);
        }
        EXPECT_EQ(reply.value("ModeName").toString(), c.modeName);
        EXPECT_EQ(recordOf(c.option).value("ModeName").toString(), c.modeName);
        EXPECT_EQ(lastAction(), req({{"getlastAction", c.option}, {"beforeOFF", c.option}}));
    }
}

TEST_F(HeadsetDispatch, SelectCustomModeRestoresItsStoredBandsAndSwitches)
{
    writeSettings("[" + customRecord(6, "Studio", 1, -1, -40) + R"(, {"getlastAction": 2, "beforeOFF": 2}])");
    setControl(kCustom, L"SFX:Ostrel-Rumblex Enable", 1);
    const QVariantMap reply = send(req({{"runFunction", 5}, {"selectZyphonOption", 6}, {"resetGEQ", 1}}));
    EXPECT_EQ(currentMode(), kCustom);
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band3 Gain"), -40);
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-DE Enable"), 1);
    EXPECT_EQ(controlOf(kCustomExt, L"SFX:Ostrel-DE Enable"), 1);
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-Rumblex Enable"), 0);  // a stored -1 is written as 0
    EXPECT_EQ(reply.value("GEQ_Band3").toInt(), -40);
    EXPECT_EQ(reply.value("dialogEnhance").toInt(), 1);
    EXPECT_EQ(reply.value("ModeName").toString(), "Studio");
    EXPECT_EQ(reply.value("resetGEQ").toInt(), 1);
    EXPECT_EQ(peqRuns(), 0);  // "resetGEQ" 1: no equaliser tool
    // The stored record keeps its values and moves to the end; the last action follows.
    const QVariantList records = settingsRecords();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].toMap(), req({{"getlastAction", 6}, {"beforeOFF", 6}}));
    EXPECT_EQ(records[1].toMap().value("bassControl").toInt(), -1);
    EXPECT_EQ(records[1].toMap().value("GEQ_Band3").toInt(), -40);
}

TEST_F(HeadsetDispatch, EffectsOnAndOff)
{
    writeSettings("[" + customRecord(5, "Mine", 0, 0, 10) + "]");
    const QByteArray before = testsupport::readAll(settingsPath());

    // On without a mode chosen: music, and the file is not touched.
    apo::sim::update([](State &s) { s.findEndpoint(kHeadsetEndpointId)->currentMode = hp(L"APO4-Off"); });
    QVariantMap reply = send(req({{"runFunction", 2}}));
    EXPECT_EQ(reply, req({{"Control", 3}, {"RESULTS", 1}, {"runFunction", 2}}));
    EXPECT_EQ(currentMode(), kMusic);
    EXPECT_EQ(testsupport::readAll(settingsPath()), before);
    EXPECT_EQ(peqRuns(), 1);

    // Off: "APO4-Off", last action 8 with the option in use before.
    reply = send(req({{"runFunction", 3}, {"beforeOFF", 5}, {"selectZyphonOption", 5}}));
    EXPECT_EQ(reply.value("runFunction").toInt(), 3);
    EXPECT_EQ(currentMode(), kOff);
    EXPECT_EQ(lastAction(), req({{"getlastAction", 8}, {"beforeOFF", 5}}));
    EXPECT_EQ(recordOf(5).value("GEQ_Band3").toInt(), 10);
    EXPECT_EQ(peqRuns(), 2);

    // Without a default playback device operations 2 and 3 switch nothing.
    apo::sim::update([](State &s) { s.defaultRenderId.clear(); });
    send(req({{"runFunction", 2}}));
    EXPECT_EQ(currentMode(), kOff);
}

TEST_F(HeadsetDispatch, OneBandOfACustomMode)
{
    writeSettings("[]");
    QVariantMap request = req({{"runFunction", 7}, {"selectZyphonOption", 5}, {"indexGEQ", 2}, {"ModeName", "Mine"}});
    for (int n = 0; n < 10; ++n)
        request.insert(QStringLiteral("GEQ_Band%1").arg(n), n == 2 ? 3.4 : 0.0);
    QVariantMap reply = send(request);
    EXPECT_EQ(currentMode(), kCustom);
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band2 Gain"), 30);
    EXPECT_EQ(controlOf(kCustomExt, L"SFX:Ostrel-GEQ Band2 Gain"), 30);
    EXPECT_EQ(controlOf(kMusic, L"SFX:Ostrel-GEQ Band2 Gain"), 0);
    EXPECT_EQ(reply.value("runFunction").toInt(), 7);
    EXPECT_EQ(reply.value("indexGEQ").toInt(), 2);

    // A preset: its mode, its label, flat bands, nothing written.
    apo::sim::clearJournal();
    reply = send(req({{"runFunction", 7}, {"selectZyphonOption", 3}, {"indexGEQ", 2}, {"GEQ_Band2", 5}}));
    EXPECT_EQ(currentMode(), kMovie);
    for (const auto &line : apo::sim::journal())
        EXPECT_EQ(line.find("SetValue"), std::string::npos) << line;

    // Without the OEM file the band goes into the custom modes only.
    QTemporaryDir program;
    platform::setSettingOverride("programDir", program.path());
    worker.reset(new ORVANTA);
    worker->setForegroundSource(&noForeground);
    send(req({{"runFunction", 7}, {"selectZyphonOption", 6}, {"indexGEQ", 4}, {"GEQ_Band4", -2}}));
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band4 Gain"), -20);
    EXPECT_EQ(controlOf(kMusic, L"SFX:Ostrel-GEQ Band4 Gain"), 0);
    EXPECT_EQ(controlOf(kMovie, L"SFX:Ostrel-GEQ Band4 Gain"), 0);
}

TEST_F(HeadsetDispatch, SaveCustomMode)
{
    QVariantMap request = req({{"runFunction", 8}, {"selectZyphonOption", 6}, {"ModeName", "Studio"},
                               {"dialogEnhance", 1}, {"bassControl", -1}, {"beforeOFF", 2}});
    for (int n = 0; n < 10; ++n)
        request.insert(QStringLiteral("GEQ_Band%1").arg(n), n - 5);
    QVariantMap reply = send(request);
    EXPECT_EQ(reply.value("runFunction").toInt(), 8);
    EXPECT_EQ(reply.value("GEQ_Band0").toInt(), -50);
    QVariantList records = settingsRecords();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].toMap().value("ModeName").toString(), "Studio");
    EXPECT_EQ(records[0].toMap().value("GEQ_Band9").toInt(), 40);
    EXPECT_EQ(records[0].toMap().value("runFunction").toInt(), 8);
    EXPECT_EQ(records[1].toMap(), req({{"getlastAction", 6}, {"beforeOFF", 2}}));

    // A second save keeps one record for the mode, now the last one.
    send(req({{"runFunction", 8}, {"selectZyphonOption", 5}, {"ModeName", "First"}}));
    request.insert("ModeName", "Studio 2");
    send(request);
    records = settingsRecords();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[2].toMap().value("ModeName").toString(), "Studio 2");
    EXPECT_EQ(recordOf(5).value("ModeName").toString(), "First");

    // Saving with a preset selected stores nothing of the editor's values.
    send(req({{"runFunction", 8}, {"selectZyphonOption", 3}, {"ModeName", "Ignored"}}));
    EXPECT_EQ(recordOf(3).value("ModeName").toString(), "Theater");
}

TEST_F(HeadsetDispatch, DialogBassAndEqualiserResetKeepStoredValues)
{
    writeSettings("[" + customRecord(6, "Studio", 1, 1, 20) + "]");
    apo::sim::update([](State &s) { s.findEndpoint(kHeadsetEndpointId)->currentMode = hp(L"APO4-Custom Audio"); });

    QVariantMap reply = send(req({{"runFunction", 9}, {"selectZyphonOption", 6}, {"dialogEnhance", -1}, {"bassControl", 1}}));
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-DE Enable"), 0);  // -1 is written as 0
    EXPECT_EQ(controlOf(kCustomExt, L"SFX:Ostrel-DE Enable"), 0);
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-Rumblex Enable"), 1);
    EXPECT_EQ(reply.value("runFunction").toInt(), 9);
    EXPECT_EQ(reply.value("dialogEnhance").toInt(), 1);  // the stored value, not the edit
    EXPECT_EQ(recordOf(6).value("dialogEnhance").toInt(), 1);

    setControl(kCustom, L"SFX:Ostrel-GEQ Band3 Gain", 20);
    setControl(kCustom, L"SFX:Ostrel-GEQ Band7 Gain", -30);
    reply = send(req({{"runFunction", 10}, {"selectZyphonOption", 6}}));
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band" + std::to_wstring(n) + L" Gain"), 0) << n;
    EXPECT_EQ(reply.value("runFunction").toInt(), 10);
    EXPECT_EQ(reply.value("GEQ_Band3").toInt(), 20);  // stored until the user saves
    EXPECT_EQ(recordOf(6).value("GEQ_Band3").toInt(), 20);
    EXPECT_EQ(lastAction(), req({{"getlastAction", 6}, {"beforeOFF", 0}}));

    // Operation 9 with "off" selected stores a record for 8 with custom defaults.
    send(req({{"runFunction", 9}, {"selectZyphonOption", 8}, {"dialogEnhance", 1}, {"bassControl", 1}}));
    EXPECT_EQ(recordOf(8).value("ModeName").toString(), "Custom");
    EXPECT_EQ(lastAction().value("getlastAction").toInt(), 8);
}

// Unplugged headset, missing object or other codes: the frame's reply only;
// the last action is still recorded.
TEST_F(HeadsetDispatch, FrameWithoutHeadsetOrOperation)
{
    testsupport::writeAll(headphoneDir + "/fw_version.json", R"({"name": "Headset-Mic", "version": "1.2"})");
    writeSettings(R"([{"getlastAction": 2, "beforeOFF": 2}])");
    struct Case {
        const char *name;
        std::function<void()> prepare;
        QVariantMap request;
        QVariantMap reply;
        int lastAction;
    };
    const QVariantMap frame = req({{"Control", 3}, {"RESULTS", 1}, {"HeadphoneFW", "Headset-Mic"}});
    const QList<Case> cases = {
        {"unplugged, select mode", [] { HeadsetFixture::unplug(); },
         req({{"runFunction", 5}, {"selectZyphonOption", 3}}), frame, 3},
        {"unplugged, discovery", [] { HeadsetFixture::unplug(); }, req({{"runFunction", 1}}), frame, 3},
        {"object missing", [] { apo::sim::injectFault("Create", REGDB_E_CLASSNOTREG); },
         req({{"runFunction", 3}, {"selectZyphonOption", 4}}), frame, 4},
        {"COM unavailable", [] { apo::setCoInitializeFailure(E_FAIL); },
         req({{"runFunction", 9}, {"selectZyphonOption", 1}}), frame, 1},
        {"unknown code", [] {}, req({{"runFunction", 6}}), frame, 1},
        {"code 0", [] {}, req({{"runFunction", 0}}), frame, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        apo::sim::useInMemoryState(apo::sim::defaultState());
        apo::sim::clearFaults();
        c.prepare();
        testsupport::LogCapture log;
        EXPECT_EQ(send(c.request), c.reply);
        apo::setCoInitializeFailure(S_OK);
        EXPECT_EQ(lastAction().value("getlastAction").toInt(), c.lastAction);
        EXPECT_EQ(peqRuns(), 0);
    }
}

TEST_F(HeadsetDispatch, UnreadableSettingsFileIsKeptAside)
{
    writeSettings("{ not json");
    send(req({{"runFunction", 5}, {"selectZyphonOption", 2}, {"resetGEQ", 1}}));
    EXPECT_EQ(testsupport::readAll(settingsPath() + ".damaged"), QByteArray("{ not json"));
    EXPECT_EQ(recordOf(2).value("ModeName").toString(), "Music");
    EXPECT_EQ(lastAction().value("getlastAction").toInt(), 2);
}

// The control centre and the service are two clients of one state: a mode
// chosen here is seen in the state file, and a change made there is seen by
// the next request.
TEST_F(HeadsetDispatch, StateFileIsSharedWithTheOtherClient)
{
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/apo-state.txt").toStdString();
    std::string error;
    ASSERT_TRUE(apo::sim::saveStateFile(path, apo::sim::defaultState(), error)) << error;
    apo::sim::clearInMemoryState();
    platform::setSettingOverride("apo.stateFile", QString::fromStdString(path));
    worker.reset(new ORVANTA);  // picks the state file up from the setting
    worker->setForegroundSource(&noForeground);

    send(req({{"runFunction", 5}, {"selectZyphonOption", 3}, {"resetGEQ", 1}}));
    State seen;
    ASSERT_TRUE(apo::sim::loadStateFile(path, seen, error)) << error;
    EXPECT_EQ(seen.findEndpoint(kHeadsetEndpointId)->currentMode, kMovie);

    // The other client unplugs the headset's endpoint from the default role.
    seen.defaultRenderId = apo::sim::kSpeakerEndpointId;
    ASSERT_TRUE(apo::sim::saveStateFile(path, seen, error)) << error;
    EXPECT_EQ(send(req({{"runFunction", 1}})).value("headphoneNum").toInt(), 0);
    apo::sim::setStateFilePath(std::string());
}

// The file never loses its last-action record and never gains a second one:
// not through a request without an option, nor through a discovery reply
// (which carries "getlastAction") stored as a mode record.
TEST_F(HeadsetDispatch, SettingsFileKeepsOneLastActionRecord)
{
    writeSettings(R"([{"getlastAction": 5, "beforeOFF": 5, "selectZyphonOption": null}, )"
                  + customRecord(5, "Mine", 1, 0, 10) + "]");
    send(req({{"runFunction", 5}, {"resetGEQ", 1}}));  // no option
    send(req({{"runFunction", 2}}));
    send(req({{"runFunction", 1}, {"selectZyphonOption", 3}}));
    int lastActionRecords = 0;
    for (const QVariant &r : settingsRecords())
        lastActionRecords += r.toMap().contains("getlastAction") ? 1 : 0;
    EXPECT_EQ(lastActionRecords, 1);
    EXPECT_EQ(lastAction().value("getlastAction").toInt(), 5);
    EXPECT_EQ(recordOf(5).value("ModeName").toString(), "Mine");
    EXPECT_EQ(recordOf(3).value("ModeName").toString(), "Theater");
}
