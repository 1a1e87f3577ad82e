// The one-light lighting interface, byte for byte on a simulated device.
#include "GlimTestSupport.h"
#include "HidDescriptors.h"

#include <chrono>
#include <cstring>
#include <thread>

using namespace glimtest;

namespace {

// A single-interface lighting device: vendor 0x1234, product 0x0004, interface 0, version 0x0001.
// Its product string is what GetDeviceDescription reports.
const Dev kLight{&descriptors::lighting, 0x1234, 0x0004, 0, 1, 0x0001, "Vexa Strip"};

// Pads a report's leading bytes with zeros to the 65 bytes each recorded frame has.
std::vector<uint8_t> frame(std::vector<uint8_t> head)
{
    head.resize(65, 0x00);
    return head;
}

class Lighting : public GlimFixture {
protected:
    void start()
    {
        // The device is added unannounced and before Initialize, which must then return 0.
        light = addDevice(kLight, false);
        ASSERT_EQ(Initialize(), 0);
    }
    // The follow-up is sent from the library's timer.
    bool waitReports(int n)
    {
        // Polls for up to 5000 × 2 ms = 10 s.
        for (int i = 0; i < 5000; ++i) {
            if (GlimSimReportCount(light) >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    int light = 0;
};

TEST_F(Lighting, EveryExportAnswersNotInitialised)
{
    // The first round runs before any Initialize, the second after Initialize followed by Release.
    // Both a fresh and a released library must refuse every call.
    for (int round = 0; round < 2; ++round) {
        uint32_t n = 0;
        char name[32];
        char a[32], b[32];
        EXPECT_EQ(GetNumLights(&n), GLIM_NOT_INITIALIZED);
        EXPECT_EQ(GetLightingCapabilities(&n), GLIM_NOT_INITIALIZED);
        EXPECT_EQ(GetLightData(0, name, sizeof name, &n), GLIM_NOT_INITIALIZED);
        EXPECT_EQ(GetDeviceDescription(a, sizeof a, b, sizeof b), GLIM_NOT_INITIALIZED);
        EXPECT_EQ(SetLightColor(0, 1, 0x123456), GLIM_NOT_INITIALIZED);
        EXPECT_EQ(SetLightActionColor(0, 0, 1, 0xFF0000, 0x0000FF), GLIM_NOT_INITIALIZED);
        EXPECT_EQ(RestoreDefaultColors(), GLIM_NOT_INITIALIZED);
        if (round == 0) {
            start();
            Release();
        }
    }
    // No refused call reached the device.
    EXPECT_EQ(GlimSimReportCount(light), 0);
}

TEST_F(Lighting, OneLightWithItsNameAndMask)
{
    start();
    uint32_t n = 0, mask = 0;
    EXPECT_EQ(GetNumLights(&n), GLIM_SUCCESS);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(GetLightingCapabilities(&n), GLIM_SUCCESS);
    EXPECT_EQ(n, 7u);
    char name[12];
    // Index 1 is past the only light.
    EXPECT_EQ(GetLightData(1, name, sizeof name, &mask), GLIM_NO_SUCH_LIGHT);
    // "Vexa Light" has 10 characters, yet 11 bytes are refused and 12 accepted: room for the text
    // plus two bytes, as with the description below.
    EXPECT_EQ(GetLightData(0, name, 11, &mask), GLIM_BUFFER_TOO_SMALL);
    ASSERT_EQ(GetLightData(0, name, 12, &mask), GLIM_SUCCESS);
    EXPECT_STREQ(name, "Vexa Light");
    EXPECT_EQ(mask, 0x07FFFFFFu);
}

TEST_F(Lighting, DeviceDescriptionNeedsRoomForTheTextAndTwoBytes)
{
    start();
    char a[16], b[16];
    // "Vexa Strip" is 10 characters, so each buffer needs 12; either one short fails.
    EXPECT_EQ(GetDeviceDescription(a, 4, b, sizeof b), GLIM_BUFFER_TOO_SMALL);
    EXPECT_EQ(GetDeviceDescription(a, sizeof a, b, 11), GLIM_BUFFER_TOO_SMALL);
    ASSERT_EQ(GetDeviceDescription(a, 12, b, 12), GLIM_SUCCESS);
    EXPECT_STREQ(a, "Vexa Strip");
    EXPECT_STREQ(b, "Vexa Strip");
}

TEST_F(Lighting, StaticColourAndDefaultsByteForByte)
{
    start();
    // A count of 0 succeeds without writing.
    EXPECT_EQ(SetLightColor(0, 0, 0x123456), GLIM_SUCCESS);
    EXPECT_EQ(GlimSimReportCount(light), 0);
    EXPECT_EQ(SetLightColor(0, 1, 0x123456), GLIM_SUCCESS);
    const auto colour = frame({0x00, 0x0D, 0x5A, 0x03, 0x00, 0x12, 0x34, 0x56, 0x12, 0x34, 0x56, 0x12, 0x34, 0x56, 0xA5});
    EXPECT_EQ(report(light, 0), colour);
    // Count 2 takes the device's report count from 1 to 3, though only one light exists.
    EXPECT_EQ(SetLightColor(0, 2, 0x123456), GLIM_NO_SUCH_LIGHT);  // two writes, the last one good
    EXPECT_EQ(GlimSimReportCount(light), 3);
    EXPECT_EQ(report(light, 2), colour);
    EXPECT_EQ(RestoreDefaultColors(), GLIM_SUCCESS);
    // The fourth report, index 3, is the defaults frame.
    EXPECT_EQ(report(light, 3), frame({0x00, 0x0A, 0x5A, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xA5}));

    // A handler that returns 0 for every report makes both kinds of write fail.
    GlimSimSetHandler(light, [](void *, int, int, uint8_t *, uint32_t) { return 0; }, nullptr);
    EXPECT_EQ(SetLightColor(0, 1, 0x123456), GLIM_FAILURE);
    EXPECT_EQ(RestoreDefaultColors(), GLIM_FAILURE);
}

// A count far past the device's one light is refused without a write (it
// would hold the caller for hours); one up to the bound is written as asked.
TEST_F(Lighting, ALightCountPastTheBoundWritesNothing)
{
    start();
    const struct {
        uint32_t count;
        int writes;
    } cases[] = {{256, 256}, {257, 0}, {0xFFFFFFFFu, 0}};
    for (const auto &c : cases) {
        const int before = GlimSimReportCount(light);
        EXPECT_EQ(SetLightColor(0, c.count, 0x123456), GLIM_NO_SUCH_LIGHT) << c.count;
        EXPECT_EQ(GlimSimReportCount(light) - before, c.writes) << c.count;
    }
}

// One action request and the frames expected from it; name labels the instantiated test.
struct ActionCase {
    const char *name;
    uint32_t action, first, second;
    std::vector<std::vector<uint8_t>> frames;  // the action's, then the follow-up's
};

class LightingActions : public Lighting, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(LightingActions, ActionFrameThenFollowUp)
{
    start();
    const ActionCase &c = GetParam();
    EXPECT_EQ(SetLightActionColor(0, 0, c.action, c.first, c.second), GLIM_SUCCESS);
    // The follow-up comes later from a timer, so the test waits for the full count before
    // comparing.
    ASSERT_TRUE(waitReports(int(c.frames.size())));
    for (size_t i = 0; i < c.frames.size(); ++i)
        EXPECT_EQ(report(light, int(i)), frame(c.frames[i])) << "frame " << i;
}

// Action 4 yields three frames, the others two. Each test is named after its case's name.
INSTANTIATE_TEST_SUITE_P(
    Frames, LightingActions,
    ::testing::Values(
        ActionCase{"two_colours", 1, 0xFF0000, 0x0000FF,
                   {{0x00, 0x0A, 0x5A, 0x03, 0x02, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xA5},
                    {0x00, 0x0A, 0x5A, 0x03, 0x04, 0x03, 0x00, 0x02, 0x01, 0x00, 0x01, 0xA5}}},
        ActionCase{"action_two", 2, 0x010203, 0,
                   {{0x00, 0x07, 0x5A, 0x03, 0x01, 0x01, 0x02, 0x03, 0xA5},
                    {0x00, 0x0A, 0x5A, 0x03, 0x04, 0x01, 0x00, 0x01, 0x01, 0x00, 0x01, 0xA5}}},
        ActionCase{"static_after_action_four", 4, 0x00FF00, 0,
                   {{0x00, 0x07, 0x5A, 0x03, 0x01, 0x00, 0xFF, 0x00, 0xA5},
                    {0x00, 0x0D, 0x5A, 0x03, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0xA5},
                    {0x00, 0x0A, 0x5A, 0x03, 0x04, 0x00, 0x00, 0x01, 0x01, 0x00, 0x01, 0xA5}}},
        ActionCase{"other_action", 9, 0xABCDEF, 0,
                   {{0x00, 0x07, 0x5A, 0x03, 0x01, 0xAB, 0xCD, 0xEF, 0xA5},
                    {0x00, 0x0A, 0x5A, 0x03, 0x04, 0x00, 0x00, 0x01, 0x01, 0x00, 0x01, 0xA5}}}),
    [](const ::testing::TestParamInfo<ActionCase> &info) { return std::string(info.param.name); });

TEST_F(Lighting, QuickActionsShareOneFollowUp)
{
    start();
    // While timers are held, only the two action frames are written at once.
    GlimSimHoldTimers(1);
    EXPECT_EQ(SetLightActionColor(0, 0, 2, 0x111111, 0), GLIM_SUCCESS);
    EXPECT_EQ(SetLightActionColor(0, 0, 1, 0x222222, 0x333333), GLIM_SUCCESS);
    EXPECT_EQ(GlimSimReportCount(light), 2);
    GlimSimHoldTimers(0);
    ASSERT_TRUE(waitReports(3));
    // After GlimSimSettle the count is still 3: the two actions got one follow-up between them,
    // not one each.
    ASSERT_EQ(GlimSimSettle(), 1);
    EXPECT_EQ(GlimSimReportCount(light), 3);
    // The last action decides the mode.
    EXPECT_EQ(report(light, 2), frame({0x00, 0x0A, 0x5A, 0x03, 0x04, 0x03, 0x00, 0x02, 0x01, 0x00, 0x01, 0xA5}));
}

TEST_F(Lighting, NoDeviceMeansFailure)
{
    // Nothing was added, so Initialize finds no device. Later calls then answer GLIM_FAILURE
    // rather than GLIM_NOT_INITIALIZED.
    EXPECT_EQ(Initialize(), GLIM_NO_DEVICE);
    EXPECT_EQ(SetLightColor(0, 1, 0x123456), GLIM_FAILURE);
    EXPECT_EQ(SetLightActionColor(0, 0, 1, 1, 2), GLIM_FAILURE);
    char a[16], b[16];
    EXPECT_EQ(GetDeviceDescription(a, sizeof a, b, sizeof b), GLIM_FAILURE);
}

} // namespace
