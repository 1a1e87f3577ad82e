// Operating-mode and control operations of the headset class on the
// simulated processing object, the OEM settings writer and the equaliser tool.
#include "HeadsetTestSupport.h"

using namespace headsettest;
using apo::sim::kHeadsetEndpointId;

namespace {

// Fixture that opens the headset endpoint of the simulated processing object through COM, so each
// test starts with system and endpoint ready and every mode of that endpoint carrying one extra
// control.
class HeadsetControls : public HeadsetFixture {
protected:
    void SetUp() override
    {
        // Runs first so the simulated state exists before it is changed below.
        HeadsetFixture::SetUp();
        // A control whose name continues after "Enable" must never be taken
        // for the switch itself.
        apo::sim::update([](State &s) {
            // Every mode of the headset endpoint gains a control whose name goes on past "Enable".
            // The last-part rule must pass it over, as the "Ostrel-DE Enable" writes check, while
            // the contains rule of SetGEQControlValue writes it too.
            for (auto &m : s.findEndpoint(kHeadsetEndpointId)->modes) {
                apo::sim::Control c;
                c.name = L"SFX:Ostrel-DE Enable Extra";
                m.controls.push_back(c);
            }
        });
        // COM is set up only after the simulated state is final, and each ASSERT here stops the
        // test before a null system or endpoint can be used.
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(CoCreateInstance(CLSID_ZyphonAPOSystem, nullptr, CLSCTX_ALL, IID_IZyphonAPOSystem,
                                   reinterpret_cast<void **>(system.put())), S_OK);
        ASSERT_EQ(system->Initialize(0), S_OK);
        ComPtr<IZyphonEndpointEnumerator> endpoints;
        ASSERT_EQ(system->GetEndpointEnumerator(endpoints.put()), S_OK);
        ASSERT_EQ(endpoints->FindEndpoint(kHeadsetEndpointId, endpoint.put()), S_OK);
    }
    void TearDown() override
    {
        // Both COM pointers are released before CoUninitialize, since releasing them afterwards
        // would call into COM after it is shut down.
        endpoint.reset();
        system.reset();
        CoUninitialize();
        HeadsetFixture::TearDown();
    }
    // Sets the current mode straight in the simulated state, without the object's
    // SetCurrentOpMode, so a fault injected there does not affect it.
    void makeCurrent(const std::wstring &mode)
    {
        apo::sim::update([&](State &s) { s.findEndpoint(kHeadsetEndpointId)->currentMode = mode; });
    }

    ComPtr<IZyphonAPOSystem> system;
    ComPtr<IZyphonEndpointInfo> endpoint;
};

} // namespace

// The three matching rules: contains without regard to case (mode and
// control walks), "APO4-Headphone" in the mode name, and the part after the
// last ':' equal to the name.
TEST_F(HeadsetControls, ModeSelectionMatchesContainedTextWithoutRegardToCase)
{
    DEV_HEADPHONE dev;
    struct Case {
        std::wstring text;
        int result;
        std::wstring current;
    };
    // The cases run in order on one endpoint, and each expected mode is what stays current after
    // that call. The failing "no such mode" case keeps the mode the "External Stereo" case chose,
    // so a miss switches nothing. "External Stereo" picks the mode without "APO4-Headphone".
    const std::vector<Case> cases = {
        {L"game1", 1, hp(L"APO4-Game1")},
        {L"GAME2", 1, hp(L"APO4-Game2")},
        {L"custom", 1, hp(L"APO4-Custom Audio")},
        {L"APO4-Off", 1, hp(L"APO4-Off")},
        {L"External Stereo", 1, L"APO4-Music APO4-External Stereo"},
        {L"no such mode", -1, L"APO4-Music APO4-External Stereo"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString::fromStdWString(c.text).toStdString());
        EXPECT_EQ(dev.SetOpMode_Zyphon(endpoint.get(), c.text), c.result);
        EXPECT_EQ(currentMode(), c.current);
    }
    // A refused SetCurrentOpMode gives -1, and the object's negative result is kept for
    // lastResult.
    apo::sim::injectFault("SetCurrentOpMode", E_FAIL, 1);
    EXPECT_EQ(dev.SetOpMode_Zyphon(endpoint.get(), L"music"), -1);
    EXPECT_LT(dev.lastResult(), 0);
    // A null endpoint is refused with -1.
    EXPECT_EQ(dev.SetOpMode_Zyphon(nullptr, L"music"), -1);
}

TEST_F(HeadsetControls, ControlWritesFollowTheirMatchingRule)
{
    DEV_HEADPHONE dev;
    const std::wstring customHp = hp(L"APO4-Custom Audio");
    const std::wstring customExt = L"APO4-Custom Audio APO4-External Stereo";
    const std::wstring musicHp = hp(L"APO4-Music");
    const std::wstring musicExt = L"APO4-Music APO4-External Stereo";

    // Contains, any case, in every mode whose name contains the mode text.
    EXPECT_EQ(dev.SetZyphonControlForAllOpModes_IntValue_Zyphon(endpoint.get(), L"custom", L"geq band2 gain", 30), 1);
    // Both custom modes contain "custom" and take 30; the music mode does not, so it keeps 0.
    EXPECT_EQ(controlOf(customHp, L"SFX:Ostrel-GEQ Band2 Gain"), 30);
    EXPECT_EQ(controlOf(customExt, L"SFX:Ostrel-GEQ Band2 Gain"), 30);
    EXPECT_EQ(controlOf(musicHp, L"SFX:Ostrel-GEQ Band2 Gain"), 0);
    setControl(customExt, L"SFX:Ostrel-GEQ Band2 Gain", 40);
    // The two custom modes now hold 30 and 40, and the getter keeps the value of the last matching
    // mode it visits, here the External Stereo one.
    EXPECT_EQ(dev.GetZyphonControlForAllOpModes_IntValue_Zyphon(endpoint.get(), L"custom", L"Band2"), 40);  // last read wins
    // If no mode name or no control name contains the text, the result is -1 either way.
    EXPECT_EQ(dev.SetZyphonControlForAllOpModes_IntValue_Zyphon(endpoint.get(), L"nothing", L"Band2", 1), -1);
    EXPECT_EQ(dev.GetZyphonControlForAllOpModes_IntValue_Zyphon(endpoint.get(), L"custom", L"no control"), -1);

    // Last part equal, headphone modes only.
    dev.SetZyphonControlForAllOpModes_IntValue(endpoint.get(), L"Ostrel-DE Enable", 7);
    // Only controls whose part after the last ':' equals "Ostrel-DE Enable" change, and only in
    // headphone modes. The "Extra" control and the External Stereo mode keep 0.
    EXPECT_EQ(controlOf(musicHp, L"SFX:Ostrel-DE Enable"), 7);
    EXPECT_EQ(controlOf(customHp, L"SFX:Ostrel-DE Enable"), 7);
    EXPECT_EQ(controlOf(musicHp, L"SFX:Ostrel-DE Enable Extra"), 0);
    EXPECT_EQ(controlOf(musicExt, L"SFX:Ostrel-DE Enable"), 0);
    // The 9 goes nowhere, because "DE Enable" is only the end of the last part; the control keeps
    // 7.
    dev.SetZyphonControlForAllOpModes_IntValue(endpoint.get(), L"DE Enable", 9);  // not the whole last part
    EXPECT_EQ(controlOf(musicHp, L"SFX:Ostrel-DE Enable"), 7);

    dev.SetZyphonControlForAllOpModes_StrValue(endpoint.get(), L"Ostrel-Headphone Name", QStringLiteral("Studio"));
    EXPECT_EQ(stringControlOf(musicHp, L"SFX:Ostrel-Headphone Name"), L"Studio");
    // The string writer skips integer controls, so DE Level keeps its earlier value of 5.
    dev.SetZyphonControlForAllOpModes_StrValue(endpoint.get(), L"Ostrel-DE Level", QStringLiteral("3"));  // integer control: passed over
    EXPECT_EQ(controlOf(musicHp, L"SFX:Ostrel-DE Level"), 5);
}

TEST_F(HeadsetControls, CurrentModeReadsAndWrites)
{
    DEV_HEADPHONE dev;
    const std::wstring voice = hp(L"APO4-Voice");
    // All reads and writes below act on the current mode only, so Voice is made current first.
    makeCurrent(voice);
    setControl(voice, L"SFX:Ostrel-GEQ Band1 Gain", -30);
    EXPECT_EQ(dev.GetGEQControlValue(endpoint.get(), L"Band1"), -30);
    // Current-mode reads match by containment without regard to case, so the lower-case text finds
    // the enable control. A text contained in no control gives -1.
    EXPECT_EQ(dev.GetGEQControlValue(endpoint.get(), L"ostrel-geq enable"), 1);
    EXPECT_EQ(dev.GetGEQControlValue(endpoint.get(), L"Band42"), -1);

    dev.SetGEQControlValue(endpoint.get(), L"Band1", 20);
    EXPECT_EQ(controlOf(voice, L"SFX:Ostrel-GEQ Band1 Gain"), 20);
    // The music mode keeps 0, since only the current mode is written.
    EXPECT_EQ(controlOf(hp(L"APO4-Music"), L"SFX:Ostrel-GEQ Band1 Gain"), 0);
    // Every control containing the text is written, with no early end.
    dev.SetGEQControlValue(endpoint.get(), L"DE Enable", 1);
    EXPECT_EQ(controlOf(voice, L"SFX:Ostrel-DE Enable Extra"), 1);

    // Exact names only.
    EXPECT_EQ(dev.GetDialogEnhancementAndBassControlValue(endpoint.get(), L"SFX:Ostrel-DE Enable"), 1);
    EXPECT_EQ(dev.GetDialogEnhancementAndBassControlValue(endpoint.get(), L"Ostrel-DE Enable"), -1);
    dev.SetDialogEnhancementAndBassControls(endpoint.get(), L"SFX:Ostrel-Rumblex Enable", 1);
    EXPECT_EQ(controlOf(voice, L"SFX:Ostrel-Rumblex Enable"), 1);

    // Status follows processing being switched off and back on; a null endpoint reads as off.
    EXPECT_TRUE(dev.CheckZyphonStatus(endpoint.get()));
    dev.ToggleZyphonProcessing(endpoint.get(), false);
    EXPECT_FALSE(dev.CheckZyphonStatus(endpoint.get()));
    dev.Start_ToggleZyphonProcessing(endpoint.get());
    EXPECT_TRUE(dev.CheckZyphonStatus(endpoint.get()));
    EXPECT_FALSE(dev.CheckZyphonStatus(nullptr));

    // SetOpMode: both texts case-sensitive, headphone modes only.
    dev.SetOpMode(endpoint.get(), L"APO4-Movie", true);
    EXPECT_EQ(currentMode(), hp(L"APO4-Movie"));
    // The lower-case text matches no mode, so Movie stays current.
    dev.SetOpMode(endpoint.get(), L"apo4-music", false);
    EXPECT_EQ(currentMode(), hp(L"APO4-Movie"));

    // Restoring defaults brings back the mode's own values.
    setControl(hp(L"APO4-Movie"), L"SFX:Ostrel-GEQ Band3 Gain", 50);
    // The movie mode's band 3 goes from 50 back to 0, the mode's own value.
    dev.Restore_Default_Factory_Settings(endpoint.get(), L"movie");
    EXPECT_EQ(controlOf(hp(L"APO4-Movie"), L"SFX:Ostrel-GEQ Band3 Gain"), 0);

    // With the mode unreachable every getter fails and no setter crashes.
    apo::sim::injectFault("GetCurrentOpMode", E_FAIL);
    EXPECT_EQ(dev.GetGEQControlValue(endpoint.get(), L"Band1"), -1);
    EXPECT_EQ(dev.GetDialogEnhancementAndBassControlValue(endpoint.get(), L"SFX:Ostrel-DE Enable"), -1);
    dev.SetGEQControlValue(endpoint.get(), L"Band1", 0);
    dev.Get_GEQ_DE_Bass_Info(endpoint.get());
    EXPECT_FALSE(dev.CheckZyphonStatus(endpoint.get()));
}

TEST_F(HeadsetControls, OemSettingsWriteSeventyControlsIntoHeadphoneModes)
{
    DEV_HEADPHONE dev;
    // The journal is cleared so the write count below covers only this call.
    apo::sim::clearJournal();
    dev.Zyphon_Operating_Mode_Settings(endpoint.get(), QVariantMap(), 0);
    // Empty map: "" into the string controls and 0 into the integer ones.
    EXPECT_EQ(stringControlOf(hp(L"APO4-Music"), L"SFX:Ostrel-Stereo Mode"), L"");
    EXPECT_EQ(controlOf(hp(L"APO4-Game1"), L"SFX:Ostrel-Rumblex Enable"), 0);
    EXPECT_EQ(controlOf(hp(L"APO4-Music"), L"SFX:Ostrel-DE Level"), 0);
    // A mode without "APO4-Headphone" is left alone and keeps its 5.
    EXPECT_EQ(controlOf(L"APO4-Music APO4-External Stereo", L"SFX:Ostrel-DE Level"), 5);
    int writes = 0;
    // rfind at position 0 tests for a prefix, so each journal line starting with a value write
    // counts once: 70 controls in each of the 9 headphone modes give 630.
    for (const auto &line : apo::sim::journal())
        if (line.rfind("SetValue ", 0) == 0 || line.rfind("SetStringValue ", 0) == 0)
            ++writes;
    EXPECT_EQ(writes, 70 * 9);

    // The integer DE Level is found under its full "SFX:" key, and the string Stereo Mode under
    // its key without "SFX:".
    dev.Zyphon_Operating_Mode_Settings(endpoint.get(),
                                       {{"SFX:Ostrel-DE Level", "12"}, {"Ostrel-Stereo Mode", "Wide"}}, 0);
    EXPECT_EQ(controlOf(hp(L"APO4-Voice"), L"SFX:Ostrel-DE Level"), 12);
    EXPECT_EQ(stringControlOf(hp(L"APO4-Voice"), L"SFX:Ostrel-Stereo Mode"), L"Wide");
    // With DE Level keyed without "SFX:", the writer finds no value for it and writes 0, the same
    // as for an empty map.
    dev.Zyphon_Operating_Mode_Settings(endpoint.get(), {{"Ostrel-DE Level", "12"}}, 0);
    EXPECT_EQ(controlOf(hp(L"APO4-Voice"), L"SFX:Ostrel-DE Level"), 0);
}

TEST_F(HeadsetControls, EqualiserToolRunsWithABoundedWait)
{
    DEV_HEADPHONE dev;
    // One successful run of the tool gives 1, with the tool's path, no arguments and the default
    // time bound.
    EXPECT_EQ(dev.SetPEQParameter(), 1);
    ASSERT_EQ(runner.calls().size(), 1);
    const auto request = runner.calls().first().request;
    EXPECT_TRUE(request.program.endsWith("/initialPEQ/initialPEQ.exe"));
    EXPECT_TRUE(request.arguments.isEmpty());
    EXPECT_EQ(request.timeoutMs, DEV_HEADPHONE::kPeqTimeoutMs);

    // The setting overrides the bound, and a run that did not finish within it gives -1.
    platform::setSettingOverride("headset.peqTimeoutMs", "500");
    runner.fixedResult.finished = false;  // killed after the bound
    runner.fixedResult.errorText = "timed out";
    EXPECT_EQ(dev.SetPEQParameter(), -1);
    EXPECT_EQ(runner.calls().last().request.timeoutMs, 500);
    // 0 or less would end the tool as it starts: the default bound instead.
    for (const char *limit : {"0", "-3"}) {
        platform::setSettingOverride("headset.peqTimeoutMs", limit);
        dev.SetPEQParameter();
        EXPECT_EQ(runner.calls().last().request.timeoutMs, DEV_HEADPHONE::kPeqTimeoutMs) << limit;
    }

    testsupport::LogCapture log;
    // A default ProcessResult with errorNumber 1 is a run that never started: it gives -1 and the
    // log names run_Software.
    runner.fixedResult = platform::ProcessResult();  // not started: tool missing
    runner.fixedResult.errorNumber = 1;
    EXPECT_EQ(dev.SetPEQParameter(), -1);
    EXPECT_TRUE(log.contains("Failed to run the program via run_Software."));
}

TEST_F(HeadsetControls, OemFileIsReadBesideTheProgram)
{
    // The file shipped with the build has nine modes.
    DEV_HEADPHONE shipped;
    // The nine maps are in file order: map 1 holds the music mode and map 7 the custom mode.
    // Factory defaults for option 3 name Theater with dialog enhance on.
    ASSERT_EQ(shipped.oemModeList().size(), 9);
    EXPECT_EQ(shipped.oemModeMap(7).value("APO4-Operating Mode").toString(), "APO4-Custom Audio");
    EXPECT_EQ(shipped.oemModeMap(1).value("APO4-Operating Mode").toString(), "APO4-Music");
    EXPECT_EQ(shipped.factoryDefaults(3).value("ModeName").toString(), "Theater");
    EXPECT_EQ(shipped.factoryDefaults(3).value("dialogEnhance").toInt(), 1);

    QTemporaryDir program;
    platform::setSettingOverride("programDir", program.path());
    // Three operating_mode elements: one with control "a", one empty, and one with DE Enable set.
    // Each object below is made after its setting and file are in place.
    testsupport::writeAll(program.path() + "/zyphon_apo4_sonvexv2_oem_config_2DBF0001.xml",
                          "<c><operating_mode><control name=\"a\">1</control></operating_mode>"
                          "<operating_mode/><operating_mode><control name=\"SFX:Ostrel-DE Enable\">1</control>"
                          "</operating_mode></c>");
    DEV_HEADPHONE three;
    EXPECT_EQ(three.oemModeList().size(), 3);
    // Control values come back as text, so "a" reads as "1".
    EXPECT_EQ(three.oemModeMap(0).value("a").toString(), "1");
    // An index past the list, such as 3 or 7, gives an empty map.
    EXPECT_TRUE(three.oemModeMap(3).isEmpty());
    EXPECT_TRUE(three.oemModeMap(7).isEmpty());
    // Dialog enhance for option 3 comes from the third element, the only one with DE Enable set.
    EXPECT_EQ(three.factoryDefaults(3).value("dialogEnhance").toInt(), 1);  // map 2

    // A folder that does not exist gives no modes, yet factory defaults still answer, here option
    // 5 as "Custom" with flat bands.
    platform::setSettingOverride("programDir", program.path() + "/none");
    DEV_HEADPHONE none;
    EXPECT_TRUE(none.oemModeList().isEmpty());
    EXPECT_EQ(none.factoryDefaults(5).value("ModeName").toString(), "Custom");
    EXPECT_EQ(none.factoryDefaults(5).value("GEQ_Band0").toInt(), 0);
}
