/*
 * Checks the exact I2C writes that each DEV_GPU lighting call puts on the simulated bus, for both
 * register layouts. effectCases builds a table of calls, each with the expected offset and three
 * data bytes for every write, and whether the writes share one session with 50 ms pauses or each
 * open their own. Other tests cover command_offset's register map, partial write failures,
 * refusals when no card, runtime or list is available, and the protocol lookup for unlisted
 * indexes. Lighting calls need discovery first, because the protocol table chooses the layout.
 */
#include "GpuTestSupport.h"

#include <functional>
#include <string>

namespace {
// One expected write: the register offset and the bytes sent to it.
struct Write {
    int offset;
    Bytes data;
};

// Card 0 of the simulated set speaks protocol 1, card 2 protocol 0.
constexpr int kType1Card = 0;
constexpr int kType0Card = 2;

using Op = std::function<int(DEV_GPU &, int card)>;

struct EffectCase {
    const char *name;
    int card;
    Op op;
    std::vector<Write> writes;
    bool oneSession;  // all writes in one session, 50 ms apart
};

std::vector<EffectCase> effectCases()
{
    // Brightness 200, speed 30, colour 10 20 30 unless stated.
    auto eff = [](int (DEV_GPU::*fn)(int, int, int, int, int, int)) {
        // eff binds the default arguments, so each table row needs only a member pointer.
        return [fn](DEV_GPU &g, int card) { return (g.*fn)(card, 200, 30, 10, 20, 30); };
    };
    // Every effect first writes three zero bytes to the lead register 0x04.
    const Bytes lead{0, 0, 0};
    const Bytes colour{10, 20, 30};
    std::vector<EffectCase> cases;
    struct Four {
        const char *name;
        int (DEV_GPU::*fn)(int, int, int, int, int, int);
        // code is the mode byte written to 0x01; speedByte is what speed 30 should become, 50 for
        // breathing and 70 for the others.
        uint8_t code;
        uint8_t speedByte;
    };
    const Four four[] = {
        {"singleColor", &DEV_GPU::click_singleColor, 1, 70}, {"meteor", &DEV_GPU::click_meteor, 7, 70},
        {"breathing", &DEV_GPU::click_breathing, 2, 50},     {"ripple", &DEV_GPU::click_ripple, 8, 70},
        {"blink", &DEV_GPU::click_blink, 4, 70},             {"colorShift", &DEV_GPU::click_colorShift, 6, 70},
        {"sevenColors", &DEV_GPU::click_sevenColors, 9, 70},
    };
    // The two protocols differ only in the colour registers: 0x0E/0x0F for protocol 1 and
    // 0x30/0x31 for protocol 0.
    for (const Four &f : four) {
        cases.push_back({f.name, kType1Card, eff(f.fn),
                         {{0x04, lead}, {0x01, {f.code, 200, f.speedByte}}, {0x0E, colour}, {0x0F, colour}}, true});
        cases.push_back({f.name, kType0Card, eff(f.fn),
                         {{0x04, lead}, {0x01, {f.code, 200, f.speedByte}}, {0x30, colour}, {0x31, colour}}, true});
    }
    const Op off = [](DEV_GPU &g, int card) { return g.click_turnOnOff(card, 200, 30, 10, 20, 30, 0); };
    cases.push_back({"off", kType1Card, off, {{0x04, lead}, {0x01, {0, 200, 70}}, {0x0E, colour}, {0x0F, colour}}, true});
    cases.push_back({"off", kType0Card, off, {{0x04, lead}, {0x01, {0, 200, 70}}, {0x30, colour}, {0x31, colour}}, true});
    // Double blink also writes the fixed bytes 0x00 0x32 0x96 to 0x02 and opens one session per
    // write, giving five sessions with no pauses.
    const Op dbl = eff(&DEV_GPU::click_doubleBlink);
    cases.push_back({"doubleBlink", kType1Card, dbl,
                     {{0x04, lead}, {0x01, {5, 200, 105}}, {0x02, {0x00, 0x32, 0x96}}, {0x0E, colour}, {0x0F, colour}},
                     false});
    cases.push_back({"doubleBlink", kType0Card, dbl,
                     {{0x04, lead}, {0x01, {5, 200, 105}}, {0x02, {0x00, 0x32, 0x96}}, {0x30, colour}, {0x31, colour}},
                     false});
    const Op syncOn = [](DEV_GPU &g, int card) { return g.sync_MotherBoard_State_On(card); };
    const Op syncOff = [](DEV_GPU &g, int card) { return g.sync_MotherBoard_State_Off(card); };
    // Motherboard sync writes a single register, holding 1 1 1 for on or 0 0 0 for off; it is 0x12
    // on protocol 1 but the lead register 0x04 on protocol 0.
    cases.push_back({"syncOn", kType1Card, syncOn, {{0x12, {1, 1, 1}}}, false});
    cases.push_back({"syncOn", kType0Card, syncOn, {{0x04, {1, 1, 1}}}, false});
    cases.push_back({"syncOff", kType1Card, syncOff, {{0x12, {0, 0, 0}}}, false});
    cases.push_back({"syncOff", kType0Card, syncOff, {{0x04, {0, 0, 0}}}, false});
    // Values from worked examples of the lighting protocol.
    cases.push_back({"singleColor 255/80 red", kType1Card,
                     [](DEV_GPU &g, int card) { return g.click_singleColor(card, 255, 80, 255, 0, 0); },
                     {{0x04, lead}, {0x01, {1, 0xFF, 0x14}}, {0x0E, {0xFF, 0, 0}}, {0x0F, {0xFF, 0, 0}}}, true});
    // Compared with the speed-30 rows, speed 80 gives 0x14 instead of 70 in the row above and 0
    // instead of 50 for breathing: a higher speed means a lower speed byte.
    cases.push_back({"breathing speed 80", kType0Card,
                     [](DEV_GPU &g, int card) { return g.click_breathing(card, 128, 80, 1, 2, 3); },
                     {{0x04, lead}, {0x01, {2, 128, 0}}, {0x30, {1, 2, 3}}, {0x31, {1, 2, 3}}}, true});
    // Double blink at speed 0 expects 0x87, where speed 30 gave 105.
    cases.push_back({"doubleBlink speed 0", kType0Card,
                     [](DEV_GPU &g, int card) { return g.click_doubleBlink(card, 64, 0, 1, 2, 3); },
                     {{0x04, lead}, {0x01, {5, 64, 0x87}}, {0x02, {0x00, 0x32, 0x96}}, {0x30, {1, 2, 3}}, {0x31, {1, 2, 3}}},
                     false});
    cases.push_back({"off speed 80", kType0Card,
                     [](DEV_GPU &g, int card) { return g.click_turnOnOff(card, 99, 80, 0, 0, 0, 0); },
                     {{0x04, lead}, {0x01, {0, 99, 0x14}}, {0x30, {0, 0, 0}}, {0x31, {0, 0, 0}}}, true});
    // Out-of-range values from stored files are clamped; colours keep their low byte.
    cases.push_back({"clamped", kType1Card,
                     [](DEV_GPU &g, int card) { return g.click_blink(card, 300, 95, 256 + 7, -1, 0); },
                     {{0x04, lead}, {0x01, {4, 255, 20}}, {0x0E, {7, 0xFF, 0}}, {0x0F, {7, 0xFF, 0}}}, true});
    // In the row above, brightness 300 becomes 255 and speed 95 gives 20, the same byte as speed
    // 80. Here brightness -4 becomes 0 and speed -9 gives 80, the opposite end from the 0 that
    // speed 80 gives breathing.
    cases.push_back({"clamped low", kType1Card,
                     [](DEV_GPU &g, int card) { return g.click_breathing(card, -4, -9, 1, 1, 1); },
                     {{0x04, lead}, {0x01, {2, 0, 80}}, {0x0E, {1, 1, 1}}, {0x0F, {1, 1, 1}}}, true});
    return cases;
}
} // namespace

TEST_F(SimGpuTest, EveryEffectWritesItsRegistersByteForByte)
{
    for (const EffectCase &c : effectCases()) {
        SCOPED_TRACE(std::string(c.name) + " on card " + std::to_string(c.card));
        DEV_GPU gpu;
        // Each case uses a fresh DEV_GPU that is discovered first, because lighting calls on an
        // unlisted index fail.
        discover(gpu);
        // The count is taken after discovery, so only the sessions the effect itself opens are
        // compared.
        const int before = sim->sessionsOpened();
        EXPECT_EQ(c.op(gpu, c.card), 1);

        const auto writes = sim->writes();
        ASSERT_EQ(writes.size(), c.writes.size());
        for (size_t k = 0; k < writes.size(); ++k) {
            EXPECT_EQ(writes[k].card, c.card);
            EXPECT_EQ(writes[k].line, 1);
            EXPECT_EQ(writes[k].speed, 100);
            EXPECT_EQ(writes[k].address, 0x44);
            EXPECT_EQ(writes[k].offset, c.writes[k].offset) << "write " << k;
            EXPECT_EQ(writes[k].data, c.writes[k].data) << "write " << k;
        }
        if (c.oneSession) {
            EXPECT_EQ(sim->sessionsOpened(), before + 1);
            for (const auto &w : writes)
                EXPECT_EQ(w.session, writes.front().session);
            // sleeper records the pauses that were requested: one 50 ms wait per write.
            EXPECT_EQ(sleeper.waits(), QList<int>({50, 50, 50, 50}));
        } else {
            // One session per write, no pauses.
            EXPECT_EQ(sim->sessionsOpened(), before + int(c.writes.size()));
            for (size_t k = 1; k < writes.size(); ++k)
                EXPECT_NE(writes[k].session, writes[k - 1].session);
            EXPECT_TRUE(sleeper.waits().isEmpty());
        }
        EXPECT_EQ(sim->openSessions(), 0);
    }
}

TEST_F(SimGpuTest, CommandOffsetSetsTheRegisterMap)
{
    DEV_GPU gpu;
    // command_offset sets the register map for a protocol type directly, without any card or
    // discovery.
    gpu.command_offset(1);
    EXPECT_EQ(gpu.registerColor1(), 0x0E);
    EXPECT_EQ(gpu.registerColor2(), 0x0F);
    gpu.command_offset(7);  // unknown types leave the map alone
    EXPECT_EQ(gpu.registerColor1(), 0x0E);
    gpu.command_offset(0);
    EXPECT_EQ(gpu.registerLead(), 0x04);
    EXPECT_EQ(gpu.registerMode(), 0x01);
    EXPECT_EQ(gpu.registerColor1(), 0x30);
    EXPECT_EQ(gpu.registerColor2(), 0x31);
}

TEST_F(SimGpuTest, AFailedWriteStillSendsTheRestAndFails)
{
    DEV_GPU gpu;
    discover(gpu);
    sim->failWriteNumber(1, ADLX_FAIL);
    EXPECT_EQ(gpu.click_singleColor(0, 255, 80, 255, 0, 0), -1);
    EXPECT_EQ(sim->writes().size(), 4u);
    // The registers that took their write hold the new bytes.
    EXPECT_EQ(sim->registerValue(0, 0x0F), Bytes({0xFF, 0, 0}));

    sim->clearWrites();
    sim->failWriteOffset(0x02, ADLX_FAIL);
    // A failure at 0x02 makes the double blink return -1 while its other four writes still go out.
    EXPECT_EQ(gpu.click_doubleBlink(0, 255, 0, 1, 2, 3), -1);
    EXPECT_EQ(sim->writes().size(), 5u);
    // Setting ADLX_OK clears the injected fault for later calls.
    sim->failWriteOffset(0x02, ADLX_OK);

    sim->clearWrites();
    sim->failWriteOffset(0x12, ADLX_FAIL);
    EXPECT_EQ(gpu.sync_MotherBoard_State_On(0), -1);
}

TEST_F(SimGpuTest, NothingIsWrittenWithoutRuntimeListOrListedCard)
{
    DEV_GPU gpu;
    // Before any discovery no card is known.
    EXPECT_EQ(gpu.click_singleColor(0, 255, 80, 255, 0, 0), -1);
    EXPECT_EQ(gpu.sync_MotherBoard_State_On(0), -1);
    EXPECT_EQ(sim->sessionsOpened(), 0);

    discover(gpu);
    // Card 1 has no controller and card 3 no protocol: never listed.
    EXPECT_EQ(gpu.click_blink(1, 255, 80, 255, 0, 0), -1);
    EXPECT_EQ(gpu.click_blink(3, 255, 80, 255, 0, 0), -1);
    // A negative index is refused in the same way as an unlisted one.
    EXPECT_EQ(gpu.click_blink(-1, 255, 80, 255, 0, 0), -1);
    EXPECT_TRUE(sim->writes().empty());

    // Only 0 (off) is served by click_turnOnOff.
    EXPECT_EQ(gpu.click_turnOnOff(0, 255, 80, 255, 0, 0, 1), -1);
    EXPECT_EQ(gpu.click_turnOnOff(0, 255, 80, 255, 0, 0, 2), -1);
    EXPECT_TRUE(sim->writes().empty());

    // With the runtime unable to initialize, effects and sync both fail before writing anything.
    sim->failInitialize(ADLX_ADL_INIT_ERROR);
    EXPECT_EQ(gpu.click_ripple(0, 255, 80, 255, 0, 0), -1);
    EXPECT_EQ(gpu.click_doubleBlink(0, 255, 80, 255, 0, 0), -1);
    EXPECT_EQ(gpu.sync_MotherBoard_State_Off(0), -1);
    sim->failInitialize(ADLX_OK);

    sim->failGetGPUs(ADLX_FAIL);
    EXPECT_EQ(gpu.click_ripple(0, 255, 80, 255, 0, 0), -1);
    EXPECT_EQ(gpu.sync_MotherBoard_State_Off(0), -1);
    sim->failGetGPUs(ADLX_OK);
    EXPECT_TRUE(sim->writes().empty());
}

TEST_F(SimGpuTest, LookupOfAnUnlistedIndexIsProtocolZero)
{
    DEV_GPU gpu;
    // Before discovery, and for card 1, which is never listed, the lookup returns 0, the same as a
    // listed protocol-0 card, so a 0 alone does not show that a card is listed.
    EXPECT_EQ(gpu.lookupProtocolType(5), 0);
    discover(gpu);
    EXPECT_EQ(gpu.lookupProtocolType(0), 1);
    EXPECT_EQ(gpu.lookupProtocolType(2), 0);
    EXPECT_EQ(gpu.lookupProtocolType(1), 0);
}
