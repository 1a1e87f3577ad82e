// Headset requests end to end: request maps through the worker's headset
// section into the headset class on the simulated processing object, with the
// reply, the settings file and the object's state checked.
#include "HeadsetTestSupport.h"
#include "PipeRelease.h"

#include <QProcess>
#include <QSignalSpy>

#include <algorithm>

#include <sys/stat.h>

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
        if (c.option <= 7) {
            // Presets play flat; a custom mode without a record plays the
            // defaults that the reply and the file now hold for it.
            EXPECT_EQ(controlOf(c.mode, L"SFX:Ostrel-GEQ Band1 Gain"), 0);
            EXPECT_EQ(reply.value("GEQ_Band1").toInt(), 0);
            EXPECT_EQ(recordOf(c.option).value("GEQ_Band1").toInt(), 0);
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

// The custom modes share one operating mode: selecting one that was never
// saved plays what the reply shows and the file then holds, not the gains
// another custom mode left.
TEST_F(HeadsetDispatch, NeverSavedCustomModePlaysWhatItShows)
{
    writeSettings("[]");
    QVariantMap band = req({{"runFunction", 7}, {"selectZyphonOption", 6}, {"indexGEQ", 3}, {"ModeName", "Six"}});
    for (int n = 0; n < 10; ++n)
        band.insert(QStringLiteral("GEQ_Band%1").arg(n), n == 3 ? 5 : 0);
    send(band);
    band.insert("runFunction", 8);
    band.insert("dialogEnhance", 1);
    band.insert("bassControl", 1);
    send(band);
    ASSERT_EQ(recordOf(6).value("GEQ_Band3").toInt(), 50);
    ASSERT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band3 Gain"), 50);
    band.insert("runFunction", 9);
    send(band);
    ASSERT_EQ(controlOf(kCustom, L"SFX:Ostrel-DE Enable"), 1);

    const QVariantMap reply = send(req({{"runFunction", 5}, {"selectZyphonOption", 7}, {"resetGEQ", 1}}));
    EXPECT_EQ(reply.value("RESULTS").toInt(), 1);
    EXPECT_EQ(reply.value("GEQ_Band3").toInt(), 0);
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band3 Gain"), 0);
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-DE Enable"), reply.value("dialogEnhance").toInt());
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-Rumblex Enable"), reply.value("bassControl").toInt());
    EXPECT_EQ(recordOf(7).value("GEQ_Band3").toInt(), 0);
    // Back to mode 6: its stored band returns.
    EXPECT_EQ(send(req({{"runFunction", 5}, {"selectZyphonOption", 6}, {"resetGEQ", 1}})).value("GEQ_Band3").toInt(), 50);
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band3 Gain"), 50);

    // Without a settings file nothing is stored to stand in for: the mode
    // keeps what it holds and the reply reports that.
    QFile::remove(settingsPath());
    const QVariantMap first = send(req({{"runFunction", 5}, {"selectZyphonOption", 5}, {"resetGEQ", 1}}));
    EXPECT_EQ(first.value("GEQ_Band3").toInt(), 50);
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band3 Gain"), 50);
}

// A hand-edited record cannot drive the equaliser or a switch past what the
// page shows: gains stay within -10..10 dB, switches on or off.
TEST_F(HeadsetDispatch, HandEditedRecordIsAppliedWithinTheControlsRange)
{
    writeSettings("[" + customRecord(6, "Loud", 7, -3, 99999) + "]");
    QVariantMap reply = send(req({{"runFunction", 5}, {"selectZyphonOption", 6}, {"resetGEQ", 1}}));
    EXPECT_EQ(reply.value("RESULTS").toInt(), 1);
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band3 Gain"), 100);
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-DE Enable"), 1);
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-Rumblex Enable"), 0);
    writeSettings("[" + customRecord(6, "Quiet", 1, 1, -5000) + "]");
    send(req({{"runFunction", 5}, {"selectZyphonOption", 6}, {"resetGEQ", 1}}));
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band3 Gain"), -100);
    // A band request past the page's range is held at its end too.
    send(req({{"runFunction", 7}, {"selectZyphonOption", 6}, {"indexGEQ", 3}, {"GEQ_Band3", 250}}));
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band3 Gain"), 100);
    send(req({{"runFunction", 9}, {"selectZyphonOption", 6}, {"dialogEnhance", 4}, {"bassControl", 9}}));
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-DE Enable"), 1);
    EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-Rumblex Enable"), 1);
}

TEST_F(HeadsetDispatch, EffectsOnAndOff)
{
    writeSettings("[" + customRecord(5, "Mine", 0, 0, 10) + "]");
    const QByteArray before = testsupport::readAll(settingsPath());

    // On without a mode chosen: music, remembered as the last action; the
    // mode records are not touched.
    apo::sim::update([](State &s) { s.findEndpoint(kHeadsetEndpointId)->currentMode = hp(L"APO4-Off"); });
    QVariantMap reply = send(req({{"runFunction", 2}}));
    EXPECT_EQ(reply, req({{"Control", 3}, {"RESULTS", 1}, {"runFunction", 2}}));
    EXPECT_EQ(currentMode(), kMusic);
    ASSERT_EQ(settingsRecords().size(), 2);
    EXPECT_EQ(QJsonDocument(QJsonArray{settingsRecords().at(0).toJsonObject()}).toJson(QJsonDocument::Compact),
              QJsonDocument::fromJson(before).toJson(QJsonDocument::Compact));
    EXPECT_EQ(lastAction(), req({{"getlastAction", 2}, {"beforeOFF", 0}}));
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
    const std::vector<std::string> calls = apo::sim::journal();
    // The journal holds this request's calls (the mode switch), so "no write" means something.
    ASSERT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string &l) { return l.find("SetCurrentOpMode") == 0; }), 1);
    for (const auto &line : calls)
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

    // Saving with a preset selected is refused and stores nothing, neither
    // the editor's values nor a record of the preset.
    send(req({{"runFunction", 8}, {"selectZyphonOption", 3}, {"ModeName", "Ignored"}}));
    EXPECT_NE(recordOf(3).value("ModeName").toString(), "Ignored");
    EXPECT_TRUE(recordOf(3).isEmpty());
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

// Unplugged headset, missing object or an unknown code: nothing was done, so
// the reply is the frame's with "RESULTS" -1 and the request's "runFunction",
// and the file's last action stays what it was.
TEST_F(HeadsetDispatch, FrameWithoutHeadsetOrOperation)
{
    testsupport::writeAll(headphoneDir + "/fw_version.json", R"({"name": "Headset-Mic", "version": "1.2"})");
    writeSettings(R"([{"getlastAction": 2, "beforeOFF": 2}])");
    struct Case {
        const char *name;
        std::function<void()> prepare;
        QVariantMap request;
    };
    const QList<Case> cases = {
        {"unplugged, select mode", [] { HeadsetFixture::unplug(); }, req({{"runFunction", 5}, {"selectZyphonOption", 3}})},
        {"unplugged, discovery", [] { HeadsetFixture::unplug(); }, req({{"runFunction", 1}})},
        {"object missing", [] { apo::sim::injectFault("Create", REGDB_E_CLASSNOTREG); },
         req({{"runFunction", 3}, {"selectZyphonOption", 4}})},
        {"object not initialised", [] { apo::sim::injectFault("Initialize", E_FAIL); },
         req({{"runFunction", 2}, {"selectZyphonOption", 4}})},
        {"no endpoint enumerator", [] { apo::sim::injectFault("GetEndpointEnumerator", E_FAIL); },
         req({{"runFunction", 8}, {"selectZyphonOption", 5}})},
        {"COM unavailable", [] { apo::setCoInitializeFailure(E_FAIL); },
         req({{"runFunction", 9}, {"selectZyphonOption", 1}})},
        {"unknown code", [] {}, req({{"runFunction", 6}})},
        {"code 0", [] {}, req({{"runFunction", 0}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        apo::sim::useInMemoryState(apo::sim::defaultState());
        apo::sim::clearFaults();
        c.prepare();
        testsupport::LogCapture log;
        EXPECT_EQ(send(c.request), req({{"Control", 3}, {"RESULTS", -1}, {"HeadphoneFW", "Headset-Mic"},
                                        {"runFunction", c.request.value("runFunction")}}));
        apo::setCoInitializeFailure(S_OK);
        EXPECT_EQ(lastAction(), req({{"getlastAction", 2}, {"beforeOFF", 2}}));
        EXPECT_EQ(peqRuns(), 0);
    }
}

// A request that reaches the object but does not do what it asks answers
// "RESULTS" -1 and leaves the recorded last action alone.
TEST_F(HeadsetDispatch, FailedOperationsAnswerFailure)
{
    struct Case {
        const char *name;
        std::function<void()> prepare;
        QVariantMap request;
    };
    const QList<Case> cases = {
        {"mode switch refused", [] { apo::sim::injectFault("SetCurrentOpMode", E_FAIL); },
         req({{"runFunction", 5}, {"selectZyphonOption", 3}, {"resetGEQ", 1}})},
        {"custom mode switch refused", [] { apo::sim::injectFault("SetCurrentOpMode", E_FAIL); },
         req({{"runFunction", 5}, {"selectZyphonOption", 6}, {"resetGEQ", 1}})},
        {"no option", [] {}, req({{"runFunction", 5}, {"selectZyphonOption", 0}, {"resetGEQ", 1}})},
        {"off refused", [] { apo::sim::injectFault("SetCurrentOpMode", E_FAIL); },
         req({{"runFunction", 3}, {"beforeOFF", 2}})},
        {"on refused", [] { apo::sim::injectFault("SetCurrentOpMode", E_FAIL); }, req({{"runFunction", 2}})},
        {"on without the headset as playback device",
         [] { apo::sim::update([](State &s) { s.defaultRenderId.clear(); }); }, req({{"runFunction", 2}})},
        {"band write refused", [] { apo::sim::injectFault("SetValue", E_FAIL); },
         req({{"runFunction", 7}, {"selectZyphonOption", 5}, {"indexGEQ", 2}, {"GEQ_Band2", 3}})},
        {"band out of range", [] {}, req({{"runFunction", 7}, {"selectZyphonOption", 5}, {"indexGEQ", 12}})},
        {"switch write refused", [] { apo::sim::injectFault("SetValue", E_FAIL); },
         req({{"runFunction", 9}, {"selectZyphonOption", 5}, {"dialogEnhance", 1}, {"bassControl", 1}})},
        {"reset refused", [] {
             apo::sim::update([](State &s) { s.findEndpoint(kHeadsetEndpointId)->currentMode = hp(L"APO4-Music"); });
             setControl(hp(L"APO4-Music"), L"SFX:Ostrel-GEQ Band4 Gain", 20);
             apo::sim::injectFault("SetValue", E_FAIL);
         },
         req({{"runFunction", 10}, {"selectZyphonOption", 2}})},
        {"save of a preset", [] {}, req({{"runFunction", 8}, {"selectZyphonOption", 3}})},
        {"headset endpoint gone", [] {
             apo::sim::update([](State &s) { s.findEndpoint(kHeadsetEndpointId)->friendlyName = L"Other"; });
         },
         req({{"runFunction", 5}, {"selectZyphonOption", 3}, {"resetGEQ", 1}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        apo::sim::useInMemoryState(apo::sim::defaultState());
        apo::sim::clearFaults();
        writeSettings(R"([{"getlastAction": 2, "beforeOFF": 2}])");
        c.prepare();
        testsupport::LogCapture log;
        const QVariantMap reply = send(c.request);
        apo::sim::clearFaults();
        EXPECT_EQ(reply.value("RESULTS").toInt(), -1);
        EXPECT_EQ(reply.value("runFunction"), c.request.value("runFunction"));
        EXPECT_EQ(lastAction(), req({{"getlastAction", 2}, {"beforeOFF", 2}}));
    }
    // The same requests succeed on a working object.
    apo::sim::useInMemoryState(apo::sim::defaultState());
    EXPECT_EQ(send(req({{"runFunction", 5}, {"selectZyphonOption", 3}, {"resetGEQ", 1}})).value("RESULTS").toInt(), 1);
    EXPECT_EQ(send(req({{"runFunction", 10}, {"selectZyphonOption", 3}})).value("RESULTS").toInt(), 1);
    EXPECT_EQ(send(req({{"runFunction", 3}, {"beforeOFF", 3}})).value("RESULTS").toInt(), 1);
    EXPECT_EQ(lastAction(), req({{"getlastAction", 8}, {"beforeOFF", 3}}));
    EXPECT_EQ(send(req({{"runFunction", 2}})).value("RESULTS").toInt(), 1);
    EXPECT_EQ(lastAction(), req({{"getlastAction", 2}, {"beforeOFF", 0}})) << "on without an option plays Music";
}

TEST_F(HeadsetDispatch, UnreadableSettingsFileIsKeptAside)
{
    writeSettings("{ not json");
    send(req({{"runFunction", 5}, {"selectZyphonOption", 2}, {"resetGEQ", 1}}));
    EXPECT_EQ(testsupport::readAll(settingsPath() + ".damaged"), QByteArray("{ not json"));
    EXPECT_EQ(recordOf(2).value("ModeName").toString(), "Music");
    EXPECT_EQ(lastAction().value("getlastAction").toInt(), 2);
}

// A named pipe at the settings file's name (nobody writes to it): the request
// is answered at once, as for an unreadable file, instead of holding the
// worker for ever; the pipe held no entries, so the new file takes its place.
TEST_F(HeadsetDispatch, PipeAtTheSettingsFileDoesNotHoldTheWorker)
{
    ASSERT_TRUE(QDir().mkpath(headphoneDir));
    ASSERT_EQ(::mkfifo(QFile::encodeName(settingsPath()).constData(), 0600), 0);
    testsupport::LogCapture log;
    QVariantMap reply;
    worker->receiveDataFromQML(req({{"Control", 3}, {"runFunction", 5}, {"selectZyphonOption", 2}, {"resetGEQ", 1}}));
    QSignalSpy spy(worker.get(), &ORVANTA::dataChanged);
    EXPECT_TRUE(testsupport::returnsWithoutAWriter(settingsPath(), [&] { worker->runTurn(); }))
        << "the request waited on the pipe";
    ASSERT_EQ(spy.count(), 1);
    reply = spy.last().at(0).toMap();
    EXPECT_EQ(reply.value("RESULTS").toInt(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("is not a regular file")));
    EXPECT_TRUE(QFileInfo(settingsPath()).isFile());
    EXPECT_EQ(recordOf(2).value("ModeName").toString(), "Music");
    EXPECT_FALSE(QFileInfo::exists(settingsPath() + ".damaged"));
}

// A valid settings file far past any real size is not read (neither memory
// nor time without bound) but treated as unreadable: kept aside whole, and a
// new file written.
TEST_F(HeadsetDispatch, HugeSettingsFileIsKeptAsideUnread)
{
    QByteArray huge = "[" + customRecord(5, "Mine", 1, 2, 3);
    huge += QByteArray(17 * 1024 * 1024, ' ');
    huge += "]";
    writeSettings(huge);
    testsupport::LogCapture log;
    EXPECT_EQ(send(req({{"runFunction", 5}, {"selectZyphonOption", 2}, {"resetGEQ", 1}})).value("RESULTS").toInt(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("larger than")));
    EXPECT_EQ(testsupport::readAll(settingsPath() + ".damaged"), huge);
    EXPECT_LT(QFileInfo(settingsPath()).size(), 64 * 1024);
    EXPECT_EQ(recordOf(2).value("ModeName").toString(), "Music");
}

// The control centre and another process (apo-sim, as the service would be)
// share one state file: a mode chosen here is seen there, and changes made
// there are seen by the next request here.
TEST_F(HeadsetDispatch, StateFileIsSharedWithTheOtherClient)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/apo-state.txt";
    auto tool = [&](const QStringList &args, QByteArray *out = nullptr) {
        QProcess p;
        p.start(testsupport::binDir() + "/apo-sim", QStringList{"--state", path} + args);
        EXPECT_TRUE(p.waitForFinished(10000));
        if (out)
            *out = p.readAllStandardOutput();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    ASSERT_EQ(tool({"init"}), 0);
    apo::sim::clearInMemoryState();
    platform::setSettingOverride("apo.stateFile", path);
    worker.reset(new ORVANTA);  // picks the state file up from the setting
    worker->setForegroundSource(&noForeground);
    writeSettings("[" + customRecord(6, "Studio", 1, 0, 50) + "]");

    send(req({{"runFunction", 5}, {"selectZyphonOption", 3}, {"resetGEQ", 1}}));
    QByteArray shown;
    ASSERT_EQ(tool({"show"}, &shown), 0);
    EXPECT_TRUE(shown.contains("current: APO4-Movie APO4-Headphone")) << shown.toStdString();

    // The stored custom mode is what the other process sees played.
    send(req({{"runFunction", 5}, {"selectZyphonOption", 6}, {"resetGEQ", 1}}));
    QByteArray band;
    ASSERT_EQ(tool({"get", "headset", "Custom Audio APO4-Headphone", "SFX:Ostrel-GEQ Band3 Gain"}, &band), 0);
    EXPECT_EQ(band.trimmed(), QByteArray("50"));

    // The other process moves a band of the current mode and takes the
    // default role from the headset; this process sees both.
    ASSERT_EQ(tool({"set", "headset", "Custom Audio APO4-Headphone", "SFX:Ostrel-GEQ Band1 Gain", "-30"}), 0);
    EXPECT_EQ(send(req({{"runFunction", 10}, {"selectZyphonOption", 6}})).value("RESULTS").toInt(), 1);
    ASSERT_EQ(tool({"get", "headset", "Custom Audio APO4-Headphone", "SFX:Ostrel-GEQ Band1 Gain"}, &band), 0);
    EXPECT_EQ(band.trimmed(), QByteArray("0")) << "the reset found the other process's band";
    ASSERT_EQ(tool({"default", "speakers"}), 0);
    EXPECT_EQ(send(req({{"runFunction", 1}})).value("headphoneNum").toInt(), 0);
    ASSERT_EQ(tool({"unplug"}), 0);
    EXPECT_EQ(send(req({{"runFunction", 5}, {"selectZyphonOption", 2}, {"resetGEQ", 1}})).value("RESULTS").toInt(), -1);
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
    send(req({{"runFunction", 1}, {"selectZyphonOption", 3}}));
    EXPECT_EQ(lastAction().value("getlastAction").toInt(), 5);
    send(req({{"runFunction", 2}}));  // on without an option: Music is the last action
    int lastActionRecords = 0;
    for (const QVariant &r : settingsRecords())
        lastActionRecords += r.toMap().contains("getlastAction") ? 1 : 0;
    EXPECT_EQ(lastActionRecords, 1);
    EXPECT_EQ(lastAction().value("getlastAction").toInt(), 2);
    EXPECT_EQ(recordOf(5).value("ModeName").toString(), "Mine");
    EXPECT_EQ(recordOf(3).value("ModeName").toString(), "Theater");
}

// Another client (apo-sim, as the service would) switches the headset to the
// movie mode while the page edits a custom mode: the page's reset flattens the
// custom mode it shows and leaves the movie mode's gains alone.
TEST_F(HeadsetDispatch, EqualiserResetActsOnTheEditedCustomModeAfterAnotherClientSwitched)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/apo-state.txt";
    auto tool = [&](const QStringList &args) {
        QProcess p;
        p.start(testsupport::binDir() + "/apo-sim", QStringList{"--state", path} + args);
        EXPECT_TRUE(p.waitForFinished(10000));
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    ASSERT_EQ(tool({"init"}), 0);
    apo::sim::clearInMemoryState();
    platform::setSettingOverride("apo.stateFile", path);
    worker.reset(new ORVANTA);
    worker->setForegroundSource(&noForeground);

    send(req({{"runFunction", 5}, {"selectZyphonOption", 6}, {"resetGEQ", 1}}));
    send(req({{"runFunction", 7}, {"selectZyphonOption", 6}, {"indexGEQ", 3}, {"GEQ_Band3", 5}, {"ModeName", "Mine"}}));
    ASSERT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band3 Gain"), 50);
    ASSERT_EQ(tool({"set", "headset", "Movie APO4-Headphone", "SFX:Ostrel-GEQ Band2 Gain", "40"}), 0);
    ASSERT_EQ(tool({"mode", "headset", "Movie APO4-Headphone"}), 0);
    ASSERT_EQ(currentMode(), kMovie);

    const QVariantMap reply = send(req({{"runFunction", 10}, {"selectZyphonOption", 6}}));
    EXPECT_EQ(reply.value("RESULTS").toInt(), 1);
    EXPECT_EQ(currentMode(), kCustom);
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band" + std::to_wstring(n) + L" Gain"), 0) << n;
    EXPECT_EQ(controlOf(kMovie, L"SFX:Ostrel-GEQ Band2 Gain"), 40) << "another mode's gain is not the page's to reset";

    // The custom mode cannot be made current: the reset says it failed and touches nothing.
    ASSERT_EQ(tool({"mode", "headset", "Movie APO4-Headphone"}), 0);
    apo::sim::injectFault("SetCurrentOpMode", E_FAIL);
    EXPECT_EQ(send(req({{"runFunction", 10}, {"selectZyphonOption", 6}})).value("RESULTS").toInt(), -1);
    apo::sim::clearFaults();
    EXPECT_EQ(controlOf(kMovie, L"SFX:Ostrel-GEQ Band2 Gain"), 40);
    apo::sim::setStateFilePath(std::string());
}

// Band values at and past the page's -10..10 dB, as the worker may be handed
// them: a moved band and a saved custom mode both hold them within the range,
// never a number wrapped past an int's range.
TEST_F(HeadsetDispatch, BandsPastTheirLimitsStayWithinTheRangeWhenMovedOrSaved)
{
    struct Case {
        const char *name;
        QVariant dB;
        int tenths;
    };
    const Case cases[] = {
        {"top", 10, 100},
        {"bottom", -10, -100},
        {"just past the top", 10.5, 100},
        {"rounded", -3.6, -40},
        {"past int range up", 1e10, 100},
        {"past int range down", -1e10, -100},
        {"wraps when scaled", 214748365, 100},
        {"not a number", QStringLiteral("loud"), 0},
        {"nan", qQNaN(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap reply = send(req({{"runFunction", 7}, {"selectZyphonOption", 5}, {"indexGEQ", 3},
                                      {"GEQ_Band3", c.dB}, {"ModeName", "Edge"}}));
        EXPECT_EQ(reply.value("RESULTS").toInt(), 1);
        EXPECT_EQ(controlOf(kCustom, L"SFX:Ostrel-GEQ Band3 Gain"), c.tenths);
        reply = send(req({{"runFunction", 8}, {"selectZyphonOption", 5}, {"GEQ_Band3", c.dB}, {"ModeName", "Edge"}}));
        EXPECT_EQ(reply.value("RESULTS").toInt(), 1);
        EXPECT_EQ(reply.value("GEQ_Band3").toInt(), c.tenths);
        EXPECT_EQ(recordOf(5).value("GEQ_Band3").toInt(), c.tenths);
    }
}
