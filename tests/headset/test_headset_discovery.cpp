// Discovery of the headset (device enumeration) on the simulated object.
#include "HeadsetTestSupport.h"

using namespace headsettest;
using apo::sim::kHeadsetEndpointId;
using apo::sim::kSpeakerEndpointId;

using HeadsetDiscovery = HeadsetFixture;

TEST_F(HeadsetDiscovery, CountsTheHeadsetEndpointsThatAreTheDefaultDevice)
{
    struct Case {
        const char *name;
        std::function<void(State &)> change;
        int expected;
    };
    // Each case changes a fresh default state, where the headset is plugged in, named, carrying
    // the object and set as the default playback device. Any one failed condition gives a count of
    // 0.
    const std::vector<Case> cases = {
        {"plugged in and default", [](State &) {}, 1},
        {"unplugged", [](State &s) { s.usbInstanceIds.clear(); }, 0},
        {"other USB device only", [](State &s) { s.usbInstanceIds = {L"USB\\VID_2DBF&PID_0002\\1"}; }, 0},
        {"lower-case USB ids do not match", [](State &s) { s.usbInstanceIds = {L"USB\\vid_2dbf&pid_0001\\1"}; }, 0},
        {"speakers are the default device", [](State &s) { s.defaultRenderId = kSpeakerEndpointId; }, 0},
        {"no default device", [](State &s) { s.defaultRenderId.clear(); }, 0},
        {"default id too short to hold a GUID",
         [](State &s) {
             // This id is too short for a GUID, so the endpoint is not counted even though it is
             // the default.
             s.endpoints[0].id = L"{0.0.0.00000000}.{8A2F}";
             s.defaultRenderId = s.endpoints[0].id;
         },
         0},
        {"name without the headset", [](State &s) { s.endpoints[0].friendlyName = L"Headphones (USB Audio)"; }, 0},
        {"headset endpoint without the object",
         [](State &s) { s.endpoints[0].hasApo = false; }, 0},
        {"two endpoints with the GUID and the name",
         [](State &s) {
             // A copy of the headset endpoint under another id is counted too, giving 2, although
             // only the first one is the default.
             auto second = s.endpoints[0];
             second.id = L"{0.0.0.00000000}.{99999999-5B3D-4E7A-9C21-3F4D5E6A7B80}";
             s.endpoints.push_back(second);
         },
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from defaultState with a new object, so no change carries into the
        // next case.
        State s = apo::sim::defaultState();
        c.change(s);
        apo::sim::useInMemoryState(s);
        DEV_HEADPHONE dev;
        const QVariantMap info = dev.get_Headphone_Devices();
        EXPECT_EQ(info.value("headphoneNum").toInt(), c.expected);
        EXPECT_EQ(dev.endpointCount(), c.expected);
        // Discovery undoes its own CoInitialize, whether or not it found the headset.
        EXPECT_EQ(apo::comInitCount(), 0);
    }
}

TEST_F(HeadsetDiscovery, ReportsTheStoredSettingsOfTheLastMode)
{
    DEV_HEADPHONE dev;
    QVariantMap info = dev.get_Headphone_Devices();
    EXPECT_EQ(info.value("headphoneName").toString(), "Zentavo Selvane KD20");
    // Without a settings file, the reply has no user data and none of the stored mode keys.
    EXPECT_EQ(info.value("runFunction").toInt(), 1);
    EXPECT_EQ(info.value("hasUserData").toInt(), 0);
    EXPECT_FALSE(info.contains("beforeOFF"));
    EXPECT_FALSE(info.contains("ModeName"));

    // The last-action record points at option 6, so the reply takes its keys from the option-6
    // record; a band that record lacks reads 0.
    writeSettings(R"([{"getlastAction": 6, "beforeOFF": 2, "selectZyphonOption": null},
                      {"selectZyphonOption": 6, "ModeName": "Studio", "dialogEnhance": 1, "bassControl": 0,
                       "GEQ_Band0": 30, "GEQ_Band9": -70}])");
    info = dev.get_Headphone_Devices();
    EXPECT_EQ(info.value("hasUserData").toInt(), 1);
    EXPECT_EQ(info.value("beforeOFF").toInt(), 2);
    EXPECT_EQ(info.value("ModeName").toString(), "Studio");
    EXPECT_EQ(info.value("dialogEnhance").toInt(), 1);
    EXPECT_EQ(info.value("GEQ_Band0").toInt(), 30);
    EXPECT_EQ(info.value("GEQ_Band5").toInt(), 0);
    EXPECT_EQ(info.value("GEQ_Band9").toInt(), -70);
    // The class leaves getlastAction and the custom names out of its reply.
    for (const char *key : {"getlastAction", "custom1_Name", "custom2_Name", "custom3_Name"})
        EXPECT_FALSE(info.contains(key)) << key;

    // Unplugged: 0, and what the earlier call found stays in the map.
    unplug();
    info = dev.get_Headphone_Devices();
    EXPECT_EQ(info.value("headphoneNum").toInt(), 0);
    EXPECT_EQ(info.value("ModeName").toString(), "Studio");
}

TEST_F(HeadsetDiscovery, FailuresOfTheObjectLeaveNoHeadset)
{
    struct Case {
        const char *fault;
        const char *log;
    };
    // One object call fails in each case. Only the first three failures are checked in the log,
    // and COM is still uninitialised each time.
    const std::vector<Case> cases = {
        {"Create", "Failed to create ZyphonAPOSystem instance."},
        {"Initialize", "Initialization of ZyphonAPOSystem failed."},
        {"GetEndpointEnumerator", "Failed to enumerate Zyphon endpoints."},
        {"GetDefaultAudioEndpoint", nullptr},
        {"GetRegistryPath", nullptr},
        {"GetFriendlyName", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        apo::sim::clearFaults();
        apo::sim::injectFault(c.fault, E_FAIL);
        testsupport::LogCapture log;
        DEV_HEADPHONE dev;
        EXPECT_EQ(dev.get_Headphone_Devices().value("headphoneNum").toInt(), 0);
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log));
        }
        EXPECT_EQ(apo::comInitCount(), 0);
    }
    // With no in-memory state and a state file that does not exist, discovery finds no headset.
    apo::sim::clearFaults();
    apo::sim::clearInMemoryState();
    apo::sim::setStateFilePath((headphoneDir + "/no-state-here").toStdString());
    DEV_HEADPHONE absent;
    EXPECT_EQ(absent.get_Headphone_Devices().value("headphoneNum").toInt(), 0);
    // Clears the path set above so that later tests do not read it.
    apo::sim::setStateFilePath(std::string());
}
