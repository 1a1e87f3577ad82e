/*
 * Checks how DEV_GPU's discovery turns the simulated runtime's card list into a result map and a
 * protocol table keyed by runtime index, and how later calls depend on that table. Each test sets
 * cards, ranges or faults on the fixture's SimulatedAdlx (sim), then creates a DEV_GPU and
 * inspects the returned QVariantMap together with the reads, writes and session counts the
 * simulation recorded. Discovery must run before lighting calls on an index can reach the bus, and
 * running it again replaces the table. One test also drives ADLXHelper and the shared
 * adlxInfoHelper directly and overlaps their sessions on purpose.
 */
#include "GpuTestSupport.h"
#include "TestSupport.h"

#include <thread>

using platform::GpuMetric;
using platform::SimGpuCard;
using platform::SimulatedAdlx;

TEST_F(SimGpuTest, DiscoveryListsOnlyKnownCardsWithALightingController)
{
    DEV_GPU gpu;
    const QVariantMap r = gpu.get_GPUDevicesInfo();

    EXPECT_EQ(r.value("selectedMode").toInt(), 11);
    EXPECT_EQ(r.value("ERROR_INFO").toString(), QString());
    EXPECT_EQ(r.value("hasAMDGPU").toInt(), 1);
    EXPECT_EQ(r.value("AMD_driverVersion").toString(), QString("24.3.1"));
    // ASSERT rather than EXPECT, so the test stops here when the count is wrong instead of reading
    // GPU0 and GPU1 maps that are not there.
    ASSERT_EQ(r.value("gpuNum").toInt(), 2);

    // Card 1 has no controller and card 3 ("73DF_C5") is not in the protocol table.
    const QVariantMap first = r.value("GPU0").toMap();
    EXPECT_EQ(first.value("GPUindex").toInt(), 0);
    EXPECT_EQ(first.value("deviceId").toString(), QString("73BF"));
    EXPECT_EQ(first.value("revisionId").toString(), QString("C1"));
    EXPECT_EQ(first.value("gpuClass").toInt(), 2);
    EXPECT_EQ(first.value("isSupportRGB").toInt(), 1);
    EXPECT_EQ(first.value("Name").toString(), QString("AMD Radeon RX 6800 XT"));
    EXPECT_EQ(first.value("VendorId").toString(), QString("1002"));
    EXPECT_EQ(first.value("TotalVRAM").toUInt(), 16384u);
    EXPECT_EQ(first.value("VRAMtype").toString(), QString("GDDR6"));
    // Each range is reported as one "low_high" string, not as two numbers.
    EXPECT_EQ(first.value("GPU_usage_range").toString(), QString("0_100"));
    EXPECT_EQ(first.value("GPU_fan_speed_range").toString(), QString("0_3300"));
    EXPECT_EQ(first.value("GPU_clock_speed_range").toString(), QString("500_2500"));
    EXPECT_EQ(first.value("GPU_VRAM_clock_speed").toString(), QString("96_2000"));
    EXPECT_EQ(first.value("GPU_hotspot_temp_range").toString(), QString("0_110"));

    const QVariantMap second = r.value("GPU1").toMap();
    // GPUindex is the card's position in the runtime list, not in the result: the second result
    // entry is runtime card 2 because card 1 was skipped.
    EXPECT_EQ(second.value("GPUindex").toInt(), 2);
    EXPECT_EQ(second.value("deviceId").toString(), QString("744C"));
    EXPECT_EQ(second.value("gpuClass").toInt(), 3);
    EXPECT_FALSE(r.contains("GPU2"));

    // Skipped cards leave gaps in the table's keys; card 0 uses protocol 1 and card 2 protocol 0.
    const std::map<int32_t, int32_t> expected{{0, 1}, {2, 0}};
    EXPECT_EQ(gpu.cardProtocols(), expected);

    // One probe read per card: line 1 address 0x44 offset 0x82, three bytes; nothing written.
    const auto reads = sim->reads();
    // Four reads match the four simulated cards, so the two cards that end up unlisted are probed
    // too.
    ASSERT_EQ(reads.size(), 4u);
    for (const auto &rd : reads) {
        EXPECT_EQ(rd.address, 0x44);
        EXPECT_EQ(rd.offset, 0x82);
        EXPECT_EQ(rd.size, 3);
    }
    EXPECT_TRUE(sim->writes().empty());
    // Listing and probing every card all happen within a single runtime session.
    EXPECT_EQ(sim->sessionsOpened(), 1);
}

TEST_F(SimGpuTest, DiscoveryFailuresAreReportedInTheResult)
{
    // Each case injects one runtime fault and names the ERROR_INFO text discovery must report for
    // it.
    struct Case {
        const char *what;
        std::function<void(SimulatedAdlx &)> fault;
        const char *error;
    };
    const Case cases[] = {
        {"no runtime", [](SimulatedAdlx &s) { s.failInitialize(ADLX_ADL_INIT_ERROR); }, "ADLX initialization failed"},
        {"no list", [](SimulatedAdlx &s) { s.failGetGPUs(ADLX_FAIL); }, "Failed to get the GPU list"},
        {"empty list", [](SimulatedAdlx &s) { s.setCards({}); }, "Failed to get the GPU list"},
        {"runtime throws", [](SimulatedAdlx &s) { s.throwOnGPUs(true); }, "exception error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new simulation is installed for every case, so one case's fault does not carry into
        // the next.
        sim = std::make_shared<SimulatedAdlx>();
        platform::installAdlxBackend(sim);
        c.fault(*sim);
        testsupport::LogCapture log;
        DEV_GPU gpu;
        const QVariantMap r = gpu.get_GPUDevicesInfo();
        EXPECT_EQ(r.value("ERROR_INFO").toString(), QString(c.error));
        EXPECT_EQ(r.value("hasAMDGPU").toInt(), 0);
        EXPECT_EQ(r.value("gpuNum").toInt(), 0);
        EXPECT_TRUE(gpu.cardProtocols().empty());
        // Each failure path must still close the session it opened.
        EXPECT_EQ(sim->openSessions(), 0);
    }
}

TEST_F(SimGpuTest, DeviceCodesDecideListingAndClass)
{
    struct Case {
        const char *dev;
        const char *rev;
        bool listed;
        int gpuClass;
        int protocol;
    };
    // 73BF_C1 is listed in other tests, yet 73BF with D6 or with lowercase c1 is not, so the match
    // depends on the exact revision text, letter case included. 744C_CE and 74DF_C5 share class 3
    // but differ in protocol, so the class does not decide the protocol.
    const Case cases[] = {
        {"731F", "C4", true, 0, 1}, {"73FF", "C1", true, 1, 1}, {"73A5", "C0", true, 2, 1},
        {"744C", "CE", true, 3, 0}, {"74DF", "C5", true, 3, 1}, {"746F", "F0", true, 4, 0},
        {"7550", "C2", true, 4, 0}, {"73DF", "C5", false, 0, 0}, {"73BF", "D6", false, 0, 0},
        {"73BF", "c1", false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.dev) + "_" + c.rev);
        // Each case starts from fixture card 0 and changes only the two codes, so its other fields
        // stay those of a card that is listed.
        SimGpuCard card = SimulatedAdlx::fixtureCards()[0];
        card.deviceId = c.dev;
        card.revisionId = c.rev;
        sim->setCards({card});
        DEV_GPU gpu;
        const QVariantMap r = gpu.get_GPUDevicesInfo();
        ASSERT_EQ(r.value("gpuNum").toInt(), c.listed ? 1 : 0);
        if (c.listed) {
            EXPECT_EQ(r.value("GPU0").toMap().value("gpuClass").toInt(), c.gpuClass);
            EXPECT_EQ(gpu.lookupProtocolType(0), c.protocol);
        }
        // The protocol table keeps 23 entries whichever cards are found; discovery does not change
        // it.
        EXPECT_EQ(gpu.protocolTable().size(), 23u);
    }
}

TEST_F(SimGpuTest, RangesFallBackWhenUnsupportedAndNeverCarryOverFromAnotherCard)
{
    // Card 0's fan range is marked unsupported while card 2's power range fails outright; the two
    // outcomes are handled differently.
    sim->setRange(0, GpuMetric::FanSpeed, 0, 0, ADLX_NOT_SUPPORTED);
    sim->setRange(2, GpuMetric::TotalBoardPower, 0, 0, ADLX_FAIL);
    testsupport::LogCapture log;
    DEV_GPU gpu;
    const QVariantMap r = gpu.get_GPUDevicesInfo();
    EXPECT_EQ(r.value("GPU0").toMap().value("GPU_fan_speed_range").toString(), QString("0_2500"));
    EXPECT_TRUE(log.contains("Don't support GPU fan speed range"));
    // Card 0's power range is present; this is the value card 2 must not inherit.
    EXPECT_EQ(r.value("GPU0").toMap().value("GPU_power_range").toString(), QString("0_300"));
    // A failed query leaves the key out rather than showing the first card's range.
    EXPECT_FALSE(r.value("GPU1").toMap().contains("GPU_power_range"));
    // Card 2's other ranges are unaffected by its power-range failure.
    EXPECT_EQ(r.value("GPU1").toMap().value("GPU_fan_speed_range").toString(), QString("0_3300"));
}

TEST_F(SimGpuTest, RediscoveryRebuildsTheCardTable)
{
    DEV_GPU gpu;
    gpu.get_GPUDevicesInfo();
    // After the first discovery, runtime card 2 is listed with protocol 0.
    ASSERT_EQ(gpu.lookupProtocolType(2), 0);
    ASSERT_EQ(gpu.cardProtocols().count(2), 1u);

    // The second listed card goes away.
    std::vector<SimGpuCard> cards = SimulatedAdlx::fixtureCards();
    // Keeping the first two fixture cards leaves card 0 (listed) and card 1 (no controller), so
    // runtime card 2 no longer exists.
    cards.resize(2);
    sim->setCards(cards);
    const QVariantMap r = gpu.get_GPUDevicesInfo();
    EXPECT_EQ(r.value("gpuNum").toInt(), 1);
    EXPECT_TRUE(r.contains("GPU1"));  // stale key beyond the count stays
    // The protocol entry for card 2 is erased, not left behind.
    EXPECT_EQ(gpu.cardProtocols().count(2), 0u);

    sim->clearWrites();
    const int opened = sim->sessionsOpened();
    // Lighting and sync for the vanished card fail without opening a session or writing anything.
    EXPECT_EQ(gpu.click_singleColor(2, 255, 80, 255, 0, 0), -1);
    EXPECT_EQ(gpu.sync_MotherBoard_State_On(2), -1);
    EXPECT_TRUE(sim->writes().empty());
    EXPECT_EQ(sim->sessionsOpened(), opened);
}

TEST_F(SimGpuTest, DestroyAfterDiscoveryIsHarmlessAndDriverInfoIsRead)
{
    DEV_GPU gpu;
    gpu.get_GPUDevicesInfo();
    // Destroy_ADLX may be called repeatedly after discovery; no session is left open.
    gpu.Destroy_ADLX();
    gpu.Destroy_ADLX();
    EXPECT_EQ(sim->openSessions(), 0);

    ADLXHelper helper;
    ASSERT_EQ(helper.Initialize(), ADLX_OK);
    // A second Initialize on the same helper reports it is already initialized instead of opening
    // another session.
    EXPECT_EQ(helper.Initialize(), ADLX_ALREADY_INITIALIZED);
    IADLXGPUListPtr list;
    ASSERT_EQ(helper.GetSystemServices()->GetGPUs(list), ADLX_OK);
    IADLXGPUPtr card;
    ASSERT_EQ(list->At(0, card), ADLX_OK);
    // get_AMDDriverInfo runs inside the caller's info session.
    adlxInfoHelper.Initialize();
    const QVariantMap info = gpu.get_AMDDriverInfo(card);
    adlxInfoHelper.Terminate();
    EXPECT_EQ(info.value("version").toString(), QString("24.3.1"));
    EXPECT_EQ(info.value("SoftwareEdition").toString(), QString("Adrenalin Edition"));
    EXPECT_EQ(info.value("ReleaseDate").toString(), QString("3-12-2024"));
    EXPECT_EQ(info.value("DriverVersion").toString(), QString("31.0.24027.1012"));
    EXPECT_EQ(info.value("AMDWindowsDriverVersion").toString(), QString("24.10.27"));
    card.reset();
    list.reset();
    EXPECT_EQ(helper.Terminate(), ADLX_OK);
    // Terminate returns ADLX_OK even when called a second time.
    EXPECT_EQ(helper.Terminate(), ADLX_OK);
    // The two sessions above overlapped on purpose; the simulation noticed.
    EXPECT_EQ(sim->overlapCount(), 1);
    // sim is swapped for a fresh simulation after the overlap has been checked.
    sim = std::make_shared<SimulatedAdlx>();
}

TEST_F(SimGpuTest, CheckHardwareDevicesPublishesTheCount)
{
    DEV_GPU gpu;
    QVariantMap seen;
    QObject::connect(&gpu, &DEV_GPU::dataChanged, [&](QVariantMap d) { seen = d; });
    gpu.check_HardwareDevices();
    // check_HardwareDevices counts all four simulated cards, unlike discovery's two listed ones,
    // and puts the same count into both the dataChanged signal and getData.
    EXPECT_EQ(seen.value("gpuNum").toInt(), 4);
    EXPECT_EQ(gpu.getData().value("gpuNum").toInt(), 4);
}

// A card with a slow bus holds the first transfer of each session until the
// test lets that session through; the rest of the session follows it, the
// next session waits again, and a card made fast lets everything through.
// Another card never waits. Registers take only what passed the bus.
TEST_F(SimGpuTest, ASlowBusAnswersEachSessionOnlyWhenItIsLetThrough)
{
    sim->setSlowBus(0, true);
    // writeSession bypasses DEV_GPU: it opens a raw simulation session, writes registers 0x01 and
    // 0x0E of one card, and closes the session.
    const auto writeSession = [&](int card, uint8_t value) {
        IADLXSystemPtr system;
        ASSERT_EQ(sim->openSession(system), ADLX_OK);
        IADLXGPUListPtr list;
        IADLXGPUPtr gpu;
        IADLXI2CPtr i2c;
        ASSERT_EQ(system->GetGPUs(list), ADLX_OK);
        ASSERT_EQ(list->At(unsigned(card), gpu), ADLX_OK);
        ASSERT_EQ(system->GetI2C(gpu, i2c), ADLX_OK);
        const unsigned char data[3] = {value, value, value};
        EXPECT_EQ(i2c->Write(1, 100, 0x44, 0x01, 3, data), ADLX_OK);
        EXPECT_EQ(i2c->Write(1, 100, 0x44, 0x0E, 3, data), ADLX_OK);
        sim->closeSession();
    };
    writeSession(2, 9);
    EXPECT_EQ(sim->registerValue(2, 0x01), Bytes({9, 9, 9})) << "a fast card answers at once";

    // The worker blocks inside its first session on card 0 until the main thread lets that session
    // through.
    std::thread worker([&] {
        writeSession(0, 1);
        writeSession(0, 2);
    });
    // A positive id is required before going on; a held session's writes have not yet reached the
    // registers.
    const int first = sim->waitForHeldSession(0, 10000);
    ASSERT_GT(first, 0);
    EXPECT_TRUE(sim->registerValue(0, 0x01).empty()) << "written before the bus answered";
    sim->releaseHeldSession();
    // Passing the first id waits for the worker's second session to be held, by which time all of
    // the first session's writes have landed.
    const int second = sim->waitForHeldSession(first, 10000);
    EXPECT_GT(second, first);
    EXPECT_EQ(sim->registerValue(0, 0x01), Bytes({1, 1, 1}));
    EXPECT_EQ(sim->registerValue(0, 0x0E), Bytes({1, 1, 1})) << "the rest of the session went with it";
    // Making the card fast lets the held second session through without a release, so the join can
    // finish.
    sim->setSlowBus(0, false);
    worker.join();
    EXPECT_EQ(sim->registerValue(0, 0x01), Bytes({2, 2, 2}));
    EXPECT_EQ(sim->heldSession(), 0);
}
