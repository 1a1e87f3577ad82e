// Every command: the bytes it writes on each transport, how it reads its
// reply, and set-then-read round trips against the simulated mouse.
#include "MouseFixture.h"

#include "TestSupport.h"
#include "platform/process/ProcessRunner.h"

#include <climits>
#include <functional>

using platform::hidio::SimulatedMouse;
using testsupport::LogCapture;

namespace {

// One command under test: a name for traces, a call on the device, and the frame expected in the
// single report that call writes.
struct FrameCase {
    const char *name;
    std::function<void(DEV_MOUSE &)> run;
    std::vector<uint8_t> frame;  // frame bytes from 0; the rest is zero
};

// Sets each (index, value) pair in head and pads it with zeros first when the index lies past its
// end. For example, withData({0x40,0x15,0x12,0x00,0x64}, {{11,1}}) gives 12 bytes with zeros at
// 5..10. A later pair for the same index overwrites an earlier one.
std::vector<uint8_t> withData(std::vector<uint8_t> head, std::initializer_list<std::pair<int, uint8_t>> at)
{
    for (const auto &p : at) {
        if (int(head.size()) <= p.first)
            head.resize(size_t(p.first) + 1, 0);
        head[size_t(p.first)] = p.second;
    }
    return head;
}

const std::vector<FrameCase> &frameCases()
{
    // Only the first stage and the first colour are filled and the other rows stay zero; {0x20,
    // 0x03} is 800 read low byte first.
    static const uint8_t stages[5][4] = {{0x20, 0x03, 0x20, 0x03}, {}, {}, {}, {}};
    static const uint8_t colours[5][3] = {{255, 0, 0}, {}, {}, {}, {}};
    // In every frame, byte 0 is 0xC0 for a read and 0x40 for a write, and byte 1 is the command.
    // In most writes byte 2 counts the data bytes from byte 4: Set_Save_Profile's 0x07 covers 5A
    // A5 1 2 3 4 0. Get_MacroKeyData puts the macro number, 35, in the command byte.
    static const std::vector<FrameCase> cases = {
        {"Get_CurrentProfileButtons", [](DEV_MOUSE &d) { d.Get_CurrentProfileButtons(d.devpath); }, {0xC0, 0x02, 0, 0}},
        {"Get_..._MacroKeyInfo", [](DEV_MOUSE &d) { d.Get_CurrentProfileButtons_MacroKeyInfo(d.devpath); },
         {0xC0, 0x03, 0, 0}},
        {"Get_..._RedefineKeyInfo", [](DEV_MOUSE &d) { d.Get_CurrentProfileButtons_RedefineKeyInfo(d.devpath); },
         {0xC0, 0x04, 0, 0}},
        {"Set_CurrentProfileButtons", [](DEV_MOUSE &d) { d.Set_CurrentProfileButtons({3, 0x40, 1, 1, 6}, d.devpath); },
         {0x40, 0x1A, 0x07, 0x00, 0x03, 0x40, 0x00, 0x00, 0x01, 0x01, 0x06}},
        {"Set_SelectProfile", [](DEV_MOUSE &d) { d.Set_SelectProfile(4, d.devpath); }, {0x40, 0x03, 0x01, 0x00, 0x04}},
        {"Set_Save_Profile", [](DEV_MOUSE &d) { d.Set_Save_Profile(1, 2, 3, 4, d.devpath); },
         {0x40, 0x60, 0x07, 0x00, 0x5A, 0xA5, 1, 2, 3, 4, 0}},
        {"Save_Settings",
         [](DEV_MOUSE &d) {
             const uint8_t f[5] = {0, 0, 1, 0, 0};
             d.Save_Settings(f, d.devpath);
         },
         {0x40, 0x60, 0x07, 0x00, 0x5A, 0xA5, 0, 0, 1, 0, 0}},
        {"Save_MacroKeyData", [](DEV_MOUSE &d) { d.Save_MacroKeyData(0, 0, 0, 7, d.devpath); },
         {0x40, 0x60, 0x07, 0x00, 0x5A, 0xA5, 0, 0, 0, 7, 0}},
        {"Set_Profile_Default", [](DEV_MOUSE &d) { d.Set_Profile_Default(2, d.devpath); },
         {0x40, 0x62, 0x08, 0x02, 0x52, 0x45, 0x53, 0x45, 0x54, 0x50, 0x52, 0x46}},
        {"Get_MacroKeyData", [](DEV_MOUSE &d) { d.Get_MacroKeyData(35, d.devpath); }, {0xC0, 35, 0, 0}},
        {"Read_Mouse_Information", [](DEV_MOUSE &d) { d.Read_Mouse_Information(d.devpath); },
         {0xC0, 0x06, 0x04, 0x00, 0x06, 0x01, 0x05, 0x05}},
        {"Set_DPI_Level", [](DEV_MOUSE &d) { d.Set_DPI_Level(5, 2, d.devpath); }, {0x40, 0x06, 0x25, 0x05, 0x02}},
        {"Set_DPI_Status", [](DEV_MOUSE &d) { d.Set_DPI_Status(5, 2, 1, stages, colours, d.devpath); },
         withData({0x40, 0x06, 0x25, 0x05, 0x02, 0x01, 0x20, 0x03, 0x20, 0x03}, {{26, 0xFF}, {27, 0}, {28, 0}})},
        {"Set_Report_Rate", [](DEV_MOUSE &d) { d.Set_Report_Rate(4, 8, d.devpath); }, {0x40, 0x04, 0x02, 0x00, 4, 8}},
        {"Set_LOD_Level", [](DEV_MOUSE &d) { d.Set_LOD_Level(2, d.devpath); }, {0x40, 0x07, 0x01, 0x00, 2}},
        {"Set_Sensor_Snap", [](DEV_MOUSE &d) { d.Set_Sensor_Snap(1, d.devpath); }, {0x40, 0x05, 0x01, 0x00, 1}},
        {"Set_to_Calibration", [](DEV_MOUSE &d) { d.Set_to_Calibration(1, d.devpath); }, {0x40, 0x08, 0x01, 0x00, 1}},
        {"Read_Calibration_Status", [](DEV_MOUSE &d) { d.Read_Calibration_Status(d.devpath); }, {0xC0, 0x08, 0, 0}},
        {"Get_ARGB_Function_Mode", [](DEV_MOUSE &d) { d.Get_ARGB_Function_Mode(d.devpath); }, {0xC0, 0x15, 0, 0}},
        {"Set_ARGB_Function_1_Area",
         [](DEV_MOUSE &d) { d.Set_ARGB_Function_1_Area(2, 100, 1, 2, 3, {10, 20, 30}, d.devpath); },
         withData({0x40, 0x15, 0x12, 0x00, 0x64}, {{11, 1}, {12, 2}, {13, 3}, {14, 10}, {15, 20}, {16, 30}})},
        {"Set_ARGB_Function_All_Area",
         [](DEV_MOUSE &d) { d.Set_ARGB_Function_All_Area(50, 1, 2, 3, 4, 5, 6, d.devpath); },
         withData({0x40, 0x15, 0x13, 0x00, 50},
                  {{5, 1}, {6, 2}, {7, 3}, {8, 4}, {9, 5}, {10, 6}, {11, 1}, {12, 2}, {13, 3}, {14, 4}, {15, 5},
                   {16, 6}, {17, 1}, {18, 2}, {19, 3}, {20, 4}, {21, 5}, {22, 6}})},
        {"Set_ARGB_Direct_Color", [](DEV_MOUSE &d) { d.Set_ARGB_Direct_Color(12, 9, {7, 8, 9}, d.devpath); },
         withData({0x40, 0x1E, 0x28, 0x00, 9}, {{38, 7}, {39, 8}, {40, 9}})},
        {"Get_Firmware_Version", [](DEV_MOUSE &d) { d.Get_Firmware_Version(d.devpath); }, {0xC0, 0x81, 0, 0}},
        {"Get_MCU_UUID", [](DEV_MOUSE &d) { d.Get_MCU_UUID(d.devpath); }, {0xC0, 0x82, 0, 0}},
        {"Get_Model_Name", [](DEV_MOUSE &d) { d.Get_Model_Name(d.devpath); }, {0xC0, 0x83, 0x3C, 0}},
        {"Get_Serial_Number", [](DEV_MOUSE &d) { d.Get_Serial_Number(d.devpath); }, {0xC0, 0x84, 0x3C, 0}},
        {"Read_BTL_Percent", [](DEV_MOUSE &d) { d.Read_BTL_Percent(d.devpath); }, {0xC0, 0x0A, 0, 0}},
        {"Read_ECO_Mode", [](DEV_MOUSE &d) { d.Read_ECO_Mode(d.devpath); }, {0xC0, 0x12, 0, 0}},
        {"Read_LED_OFF_Delay_Time", [](DEV_MOUSE &d) { d.Read_LED_OFF_Delay_Time(d.devpath); }, {0xC0, 0x11, 0, 0}},
        {"Set_ECO_Mode", [](DEV_MOUSE &d) { d.Set_ECO_Mode(5, d.devpath); }, {0x40, 0x12, 0x01, 0x00, 5}},
        {"Set_LED_OFF_Delay_Time", [](DEV_MOUSE &d) { d.Set_LED_OFF_Delay_Time(10, d.devpath); },
         {0x40, 0x11, 0x01, 0x00, 10}},
        {"Set_Dongle_to_Pairing_Mode", [](DEV_MOUSE &d) { d.Set_Dongle_to_Pairing_Mode(1, d.devpath); },
         {0x40, 0x09, 0x01, 0x00, 1}},
        {"Set_Model_Name", [](DEV_MOUSE &d) { d.Set_Model_Name(d.devpath); }, {0x40, 0x83, 0x3C, 0x00}},
        {"Set_Serial_Number", [](DEV_MOUSE &d) { d.Set_Serial_Number(4, "AB12", d.devpath); },
         {0x40, 0x84, 0x04, 0x00, 'A', 'B', '1', '2'}},
    };
    return cases;
}

} // namespace

// Each transport gets its own path, so its mouse is separate, and the journal is cleared before
// each command so only that command's reports are counted.
TEST_F(MouseFixture, EveryCommandWritesItsFrameOnEveryTransport)
{
    for (const Transport &t : commandTransports()) {
        auto m = use(t.pid, QByteArray("/sim/") + t.name, t.bus);
        for (const FrameCase &c : frameCases()) {
            SCOPED_TRACE(std::string(t.name) + " " + c.name);
            m->clearJournal();
            c.run(*dev);
            // If a command writes no report or several, this ASSERT ends the whole test before
            // at(0) is compared against the wrong report.
            ASSERT_EQ(m->journal().size(), 1);
            EXPECT_EQ(m->journal().at(0).toHex(' '), report(t.pid, c.frame).toHex(' '));
        }
    }
}

TEST_F(MouseFixture, DirectColourAllAndMacroBlockFillTheirRanges)
{
    // The cable-less receiver product carries a report id, so mid(1) below strips it to get the
    // frame.
    auto m = use(0x5036);
    ASSERT_TRUE(dev->Set_ARGB_Direct_Color_All(80, {1, 2, 3}, dev->devpath));
    QByteArray frame = m->journal().last().mid(1);
    EXPECT_EQ(uint8_t(frame.at(4)), 80);
    // LED n takes frame bytes 3n+2 to 3n+4, so LED 1 sits at 5..7 and LED 12 at 38..40; everything
    // from byte 41 on must stay zero.
    for (int led = 1; led <= 12; ++led)
        EXPECT_EQ(frame.mid(3 * led + 2, 3), QByteArray("\x01\x02\x03", 3)) << led;
    EXPECT_EQ(frame.mid(41), QByteArray(frame.size() - 41, '\0'));

    QByteArray block(60, '\0');
    for (int i = 0; i < 60; ++i)
        block[i] = char(i + 1);
    // The report reads 0x40, then the macro number 40 (0x28) as the command, then length 60
    // (0x3C), then 2. The 60 data bytes fill report bytes 5..64, exactly the end of the 65-byte
    // report.
    ASSERT_TRUE(dev->Set_MacroKeyData(40, 60, 2, block, dev->devpath));
    const QByteArray r = m->journal().last();
    EXPECT_EQ(r.mid(1, 4), QByteArray::fromHex("40283C02"));
    EXPECT_EQ(r.mid(5, 60), block);
    EXPECT_EQ(uint8_t(r.at(64)), 60);  // the last data byte

    m->clearJournal();
    // 61 data bytes cannot fit, so the call must fail without writing anything.
    EXPECT_FALSE(dev->Set_MacroKeyData(40, 61, 0, QByteArray(61, 'x'), dev->devpath));
    EXPECT_TRUE(m->journal().isEmpty());
}

TEST_F(MouseFixture, RangeChecksComeBeforeAnyByteIsSent)
{
    struct Case {
        uint16_t pid;
        int area;
        bool areaOk;
        int led;
        bool ledOk;
    };
    // Taken together, the cases allow areas 1..9 and LEDs 1..19 on 0x5036 and 0x5038, and up to
    // area 10 and LED 20 on 0x5039; zero and negative values are refused.
    const Case cases[] = {
        {0x5036, 0, false, 0, false}, {0x5036, 1, true, 1, true},   {0x5036, 9, true, 19, true},
        {0x5036, 10, false, 20, false}, {0x5038, 10, false, 20, false}, {0x5039, 10, true, 20, true},
        {0x5039, 11, false, 21, false}, {0x5039, -3, false, -1, false},
        // Numbers whose byte offsets would wrap round into the frame.
        {0x5038, 715827884, false, 1431655766, false}, {0x5039, INT_MAX, false, INT_MAX, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pid << " area " << c.area << " led " << c.led);
        // Each product gets its own path, so cases that share a product reuse one mouse; the
        // journal is cleared for each case.
        auto m = use(c.pid, "/sim/range" + QByteArray::number(c.pid));
        m->clearJournal();
        LogCapture log;
        // What fits in the report is sent; the mouse takes its three areas only.
        EXPECT_EQ(dev->Set_ARGB_Function_1_Area(c.area, 1, 1, 128, 1, {1, 1, 1}, dev->devpath),
                  c.areaOk && c.area <= 3);
        EXPECT_EQ(dev->Set_ARGB_Direct_Color(c.led, 1, {1, 1, 1}, dev->devpath), c.ledOk);
        // Every call that passes its range check is written, even an area from 4 to 9 that the
        // mouse then refuses, so the count follows the range checks and not the return values.
        EXPECT_EQ(m->journal().size(), int(c.areaOk) + int(c.ledOk));
        EXPECT_EQ(log.contains("LED_area out of range!"), !c.areaOk);
        EXPECT_EQ(log.contains("LED_index out of range!"), !c.ledOk);
        // On 0x5039 the report is the frame itself; LED 20 takes bytes 3*20+2 = 62 to 64, the last
        // three bytes of the report.
        if (c.ledOk && c.led == 20) {
            EXPECT_EQ(m->journal().last().mid(62, 3), QByteArray("\x01\x01\x01", 3));
        }
    }
}

TEST_F(MouseFixture, SerialNumberInputIsSized)
{
    auto m = use(0x5038);
    LogCapture log;
    // A zero length or empty data must fail with the same log line and write nothing.
    EXPECT_FALSE(dev->Set_Serial_Number(0, "ABC", dev->devpath));
    EXPECT_FALSE(dev->Set_Serial_Number(3, QByteArray(), dev->devpath));
    EXPECT_TRUE(log.contains("[Set_Serial_Number] Data is null or length is 0!"));
    EXPECT_TRUE(m->journal().isEmpty());
    // A length beyond the data sends only the data; beyond the frame, only what fits.
    ASSERT_TRUE(dev->Set_Serial_Number(60, "XY", dev->devpath));
    // Length 60 with only "XY" sends the two bytes and zeros through report byte 64, which is 60
    // bytes from byte 5.
    EXPECT_EQ(m->journal().last().mid(5), QByteArray("XY") + QByteArray(58, '\0'));
    // The requested length 200 is kept in the length byte (report byte 3), but only the 60 bytes
    // that fit are sent.
    ASSERT_TRUE(dev->Set_Serial_Number(200, QByteArray(100, 'z'), dev->devpath));
    EXPECT_EQ(uint8_t(m->journal().last().at(3)), 200);
    EXPECT_EQ(m->journal().last().mid(5), QByteArray(60, 'z'));
}

TEST_F(MouseFixture, RepliesAreDecoded)
{
    auto m = use(0x5036);
    // Every value is set to something distinct so each decoded field can be traced to its source
    // in the state.
    m->edit([](SimulatedMouse::State &s) {
        s.profiles[0].buttons = {1, 2, 3, 4, 5, 6, 7, 0, 0x42};
        s.profiles[0].macroInfo = {9, 8, 7, 6, 5, 4, 3, 2, 1};
        for (int i = 0; i < 27; ++i)
            s.profiles[0].redefined[size_t(i)] = uint8_t(i + 100);
        for (int i = 0; i < 19; ++i)
            s.lighting[size_t(i)] = uint8_t(200 + i);
        s.calibrationStatus = 2;
        s.eco = 3;
        s.sleepMinutes = 15;
        s.serial = "AB12";
        s.battery = 64;
        s.charging = 1;
        s.nxpLevel = 0x11;
        s.rfLevel = 0x22;
    });
    ASSERT_TRUE(dev->Get_CurrentProfileButtons(dev->devpath));
    const uint32_t buttons[9] = {1, 2, 3, 4, 5, 6, 7, 0, 0x42};
    // The nine button codes fill deviceData[0..8] in order.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(dev->deviceData[i], buttons[i]);
    ASSERT_TRUE(dev->Get_CurrentProfileButtons_MacroKeyInfo(dev->devpath));
    EXPECT_EQ(dev->resultDict.value("resultList").toList().size(), 9);
    EXPECT_EQ(dev->resultDict.value("resultList").toList().first().toInt(), 9);
    ASSERT_TRUE(dev->Get_CurrentProfileButtons_RedefineKeyInfo(dev->devpath));
    // The 27 redefinition bytes land in deviceData[28..54]: 100 at 28 and 100+26 = 126 at 54.
    EXPECT_EQ(dev->deviceData[28], 100u);
    EXPECT_EQ(dev->deviceData[54], 126u);
    ASSERT_TRUE(dev->Get_ARGB_Function_Mode(dev->devpath));
    // The 19 lighting bytes land in deviceData[9..27], between the buttons and the redefinitions:
    // 200 at 9 and 218 at 27.
    EXPECT_EQ(dev->deviceData[9], 200u);
    EXPECT_EQ(dev->deviceData[27], 218u);
    EXPECT_EQ(dev->Read_Calibration_Status(dev->devpath), 2u);
    EXPECT_EQ(dev->Read_ECO_Mode(dev->devpath), 3u);
    EXPECT_EQ(dev->Read_LED_OFF_Delay_Time(dev->devpath), 15u);
    ASSERT_TRUE(dev->Get_Serial_Number(dev->devpath));
    EXPECT_EQ(dev->resultDict.value("SerialNumber").toString(), "AB12");
    // The battery read returns the raw 64-byte reply: the percentage is at byte 5 and the charging
    // flag at byte 6.
    const QByteArray battery = dev->Read_BTL_Percent(dev->devpath);
    ASSERT_EQ(battery.size(), 64);
    EXPECT_EQ(uint8_t(battery.at(5)), 64);
    EXPECT_EQ(uint8_t(battery.at(6)), 1);
    const QByteArray fw = dev->Get_Firmware_Version(dev->devpath);
    EXPECT_EQ(uint8_t(fw.at(4)), 0x11);
    EXPECT_EQ(uint8_t(fw.at(6)), 0x22);

    // A calibration byte of 0x80 and above reads as a negative status.
    m->edit([](SimulatedMouse::State &s) { s.calibrationStatus = 0xFE; });
    // The status is returned unsigned; taken as int32, 0xFE shows that the byte was sign-extended
    // to -2.
    EXPECT_EQ(int32_t(dev->Read_Calibration_Status(dev->devpath)), -2);
}

TEST_F(MouseFixture, SetThenReadBack)
{
    // Every round trip is repeated on each transport, each with its own mouse and a fresh state.
    for (const Transport &t : commandTransports()) {
        SCOPED_TRACE(t.name);
        auto m = use(t.pid, QByteArray("/sim/rt") + t.name, t.bus);
        const uint16_t xs[5] = {800, 1600, 3200, 12000, 26000};
        const uint16_t ys[5] = {800, 1200, 3200, 12000, 25000};
        const uint8_t colours[5][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {1, 2, 3}, {4, 5, 6}};
        // Sets four stages, level 3 and a third argument of 1, with the x and y tables below.
        ASSERT_TRUE(dev->Set_DPI_Status(4, 3, 1, xs, ys, colours, dev->devpath));
        ASSERT_TRUE(dev->Set_Report_Rate(2, 16, dev->devpath));
        ASSERT_TRUE(dev->Set_LOD_Level(2, dev->devpath));
        ASSERT_TRUE(dev->Set_Sensor_Snap(1, dev->devpath));
        ASSERT_TRUE(dev->Set_SelectProfile(4, dev->devpath));
        const QByteArray block = dev->Read_Mouse_Information(dev->devpath);
        ASSERT_EQ(block.size(), 64);
        EXPECT_EQ(uint8_t(block.at(6)), 4);
        EXPECT_EQ(uint8_t(block.at(8)), 4);
        // Bytes 9 and 10 echo the two report rates (2 and 16), byte 12 the lift-off level 2, and
        // byte 13 the DPI level 3 from Set_DPI_Status.
        EXPECT_EQ(uint8_t(block.at(9)), 2);
        EXPECT_EQ(uint8_t(block.at(10)), 16);
        EXPECT_EQ(uint8_t(block.at(11)), 1);
        EXPECT_EQ(uint8_t(block.at(12)), 2);
        EXPECT_EQ(uint8_t(block.at(13)), 3);
        // Stages start at byte 14, seven bytes each (x and y low byte first, then three colour
        // bytes), so stage 4's x is at 42..43. 26000 is 0x6590.
        EXPECT_EQ(uint8_t(block.at(14 + 7 * 4)) | (uint8_t(block.at(15 + 7 * 4)) << 8), 26000);
        EXPECT_EQ(uint8_t(block.at(16 + 7 * 4)) | (uint8_t(block.at(17 + 7 * 4)) << 8), 25000);

        // Setting only the level changes dpiLevel and leaves the stage table as it was.
        ASSERT_TRUE(dev->Set_DPI_Level(4, 0, dev->devpath));
        EXPECT_EQ(m->state().dpiLevel, 0);
        EXPECT_EQ(m->state().stages[3].x, 12000);  // the table stays

        ASSERT_TRUE(dev->Set_ECO_Mode(2, dev->devpath));
        EXPECT_EQ(dev->Read_ECO_Mode(dev->devpath), 2u);
        ASSERT_TRUE(dev->Set_LED_OFF_Delay_Time(6, dev->devpath));
        EXPECT_EQ(dev->Read_LED_OFF_Delay_Time(dev->devpath), 6u);
        ASSERT_TRUE(dev->Set_Serial_Number(6, "QZ-789", dev->devpath));
        ASSERT_TRUE(dev->Get_Serial_Number(dev->devpath));
        EXPECT_EQ(dev->resultDict.value("SerialNumber").toString(), "QZ-789");

        // The all-area call writes the same six bytes to each of the three areas; the one-area
        // call then replaces brightness with 6 and rewrites area 3.
        ASSERT_TRUE(dev->Set_ARGB_Function_All_Area(7, 4, 129, 3, 7, 8, 9, dev->devpath));
        ASSERT_TRUE(dev->Set_ARGB_Function_1_Area(3, 6, 1, 128, 1, {0xAA, 0xBB, 0xCC}, dev->devpath));
        ASSERT_TRUE(dev->Get_ARGB_Function_Mode(dev->devpath));
        EXPECT_EQ(dev->deviceData[9], 6u);
        EXPECT_EQ(dev->deviceData[9 + 1], 4u);
        // Area n occupies lighting bytes 1+6(n-1) to 6n, so area 3 spans 13..18: its first byte is
        // the 1 just set and its last is 0xCC.
        EXPECT_EQ(dev->deviceData[9 + 13], 1u);
        EXPECT_EQ(dev->deviceData[9 + 18], 0xCCu);

        ASSERT_TRUE(dev->Set_CurrentProfileButtons({2, 0x40, 1, 2, 4}, dev->devpath));
        ASSERT_TRUE(dev->Get_CurrentProfileButtons(dev->devpath));
        // Button 2's code is at deviceData[1]; the buttons are counted from 1.
        EXPECT_EQ(dev->deviceData[1], 0x40u);
        ASSERT_TRUE(dev->Get_CurrentProfileButtons_RedefineKeyInfo(dev->devpath));
        // Button p's three key bytes are at deviceData[28+3(p-1)], so button 2 takes 31..33.
        EXPECT_EQ(dev->deviceData[28 + 3], 1u);
        EXPECT_EQ(dev->deviceData[28 + 4], 2u);
        EXPECT_EQ(dev->deviceData[28 + 5], 4u);
        ASSERT_TRUE(dev->Set_Profile_Default(4, dev->devpath));
        ASSERT_TRUE(dev->Get_CurrentProfileButtons(dev->devpath));
        // After the profile reset, button 2's code reads 0xFF.
        EXPECT_EQ(dev->deviceData[1], 0xFFu);

        ASSERT_TRUE(dev->Set_MacroKeyData(33, 60, 0, "macro-bytes", dev->devpath));
        const QByteArray macro = dev->Get_MacroKeyData(33, dev->devpath);
        // The macro's data comes back from byte 4 of the reply.
        EXPECT_EQ(macro.mid(4, 11), QByteArray("macro-bytes"));

        const uint8_t flags[5] = {1, 0, 0, 0, 0};
        ASSERT_TRUE(dev->Save_Settings(flags, dev->devpath));
        ASSERT_TRUE(dev->Set_Save_Profile(0, 1, 0, 0, dev->devpath));
        ASSERT_TRUE(dev->Save_MacroKeyData(0, 0, 1, 5, dev->devpath));
        // Each of the three saves must be acknowledged and counted by the mouse.
        EXPECT_EQ(dev->MouseInfoDict.value("CheckResults").toInt(), 1);
        EXPECT_EQ(m->state().saves, 3);

        ASSERT_TRUE(dev->Set_to_Calibration(1, dev->devpath));
        // Each calibration code that was set reads back as the status.
        EXPECT_EQ(dev->Read_Calibration_Status(dev->devpath), 1u);
        ASSERT_TRUE(dev->Set_to_Calibration(0, dev->devpath));
        EXPECT_EQ(dev->Read_Calibration_Status(dev->devpath), 0u);
        ASSERT_TRUE(dev->Set_Dongle_to_Pairing_Mode(1, dev->devpath));
        EXPECT_EQ(m->state().pairing, 1);
    }
}

TEST_F(MouseFixture, KeyTablesAndConversions)
{
    // The ASCII table's 95 entries match printable codes 32..126, so "127" has no character and
    // returns an empty string.
    EXPECT_EQ(dev->keyUsageTable.size(), 96);
    EXPECT_EQ(dev->asciiTable.size(), 95);
    // Names are matched case-sensitively: "ctrl" and the empty name both give 0.
    const std::pair<const char *, int> usages[] = {{"Alt", 226}, {"Ctrl", 1}, {"Shift", 2}, {"Win", 8},
                                                   {"ctrl", 0},  {"", 0},     {"E", 8},     {"+", 87},
                                                   // every other name the keyboard hook gives
                                                   {"Insert", 73}, {"Home", 74}, {"PageUp", 75}, {"Delete", 76},
                                                   {"End", 77}, {"PageDown", 78}, {"\\", 49}, {"`", 53},
                                                   {"PrintScreen", 70}, {"ScrollLock", 71}, {"Pause", 72},
                                                   {"NumLock", 83}, {"Clear", 93}, {"<>", 100}, {"Menu", 101},
                                                   {"LWin", 227}, {"RWin", 231}, {"AltGr", 230}};
    for (const auto &u : usages)
        EXPECT_EQ(dev->getKeyboardUsageID(u.first), u.second) << u.first;
    EXPECT_EQ(dev->getKeyboard_ASCII("34"), "\"");
    EXPECT_EQ(dev->getKeyboard_ASCII("92"), "\\");
    EXPECT_EQ(dev->getKeyboard_ASCII("127"), "");
    EXPECT_EQ(dev->getKeyboard_ASCII("65"), "A");
    // hexToQString pads to four upper-case digits, while intToLast4HexDigitsString keeps only the
    // last four, in lower case (0x12ABCD gives "abcd").
    EXPECT_EQ(DEV_MOUSE::hexToQString(0x5038), "5038");
    EXPECT_EQ(DEV_MOUSE::hexToQString(0x0001), "0001");
    EXPECT_EQ(DEV_MOUSE::hexToQString(0xFF00), "FF00");
    EXPECT_STREQ(DEV_MOUSE::intToLast4HexDigitsString(0x12ABCD).get(), "abcd");
    EXPECT_STREQ(DEV_MOUSE::intToLast4HexDigitsString(5).get(), "0005");
    EXPECT_EQ(DEV_MOUSE::QstringToHex("2DBF"), 0x2DBF);
    EXPECT_EQ(DEV_MOUSE::QstringToHex("ff00"), 0xFF00);
    // Text that is not hex, or a value beyond four digits such as "10000", gives 0.
    EXPECT_EQ(DEV_MOUSE::QstringToHex("xyz"), 0);
    EXPECT_EQ(DEV_MOUSE::QstringToHex("10000"), 0);
}

TEST_F(MouseFixture, ConventionSlotsAndDefaults)
{
    EXPECT_EQ(dev->vendor_id, 0x2DBF);
    EXPECT_EQ(dev->product_id, 0x5038);
    EXPECT_EQ(dev->usage_page, 0xFF00);
    EXPECT_EQ(dev->usage, 0);
    // These are the values of a device object before any use() call.
    EXPECT_EQ(dev->currentProfile, 3u);
    int emitted = 0;
    QObject::connect(dev.get(), &DEV_MOUSE::dataChanged, [&](QVariantMap) { ++emitted; });
    QVariantMap m{{"a", 1}};
    dev->setData(m);
    // The second setData with an equal map must not emit dataChanged again, so the count stays 1.
    dev->setData(m);
    EXPECT_EQ(emitted, 1);
    dev->stopThread();
    EXPECT_TRUE(dev->stopFlag);

    LogCapture log;
    // Only the program name in the log is checked here.
    dev->runExeProgram();
    EXPECT_TRUE(log.contains("MouseStatesWindows.exe"));
}

TEST_F(MouseFixture, DesktopMouseSettingsAreOpenedWithoutAShell)
{
    platform::RecordingProcessRunner runner;
    platform::setProcessRunner(&runner);
    LogCapture log;
    // The outcome depends on the machine: either one run through the recording runner or none at
    // all, and each branch checks its own result.
    const bool opened = dev->Open_Windows_System_Setting();
    if (opened) {
        ASSERT_EQ(runner.calls().size(), 1);
        EXPECT_TRUE(runner.calls().first().detached);
        // A program name without spaces shows the program was passed alone, not as a command line
        // for a shell.
        EXPECT_FALSE(runner.calls().first().request.program.contains(' '));
    } else {
        EXPECT_TRUE(runner.calls().isEmpty());
        EXPECT_TRUE(log.contains("No mouse settings program"));
    }
    // The global runner is put back so later tests do not see the recording one.
    platform::setProcessRunner(nullptr);
}

// The simulated mouse refuses (0xFA) what the tables do not allow and keeps
// nothing of it; what it acknowledges it keeps.
TEST_F(MouseFixture, SimulatedMouseRefusesWhatAMouseRefuses)
{
    // A frame in hex, whether the mouse should acknowledge it, and for an accepted frame a check
    // of the state it leaves.
    struct Case {
        const char *name;
        const char *frame;  // frame bytes, zeros after them
        bool taken;
        std::function<bool(const SimulatedMouse::State &)> kept;  // for a taken frame
    };
    using S = SimulatedMouse::State;
    // Stage values are read low byte first: "64006400" is x and y of 100, and "90659065" is 26000.
    const std::vector<Case> cases = {
        {"wired rate code 3", "40040200 0308", false, nullptr},
        {"wireless rate code 1", "40040200 0801", false, nullptr},
        {"rates 2 and 16", "40040200 0210", true, [](const S &s) { return s.wiredRate == 2 && s.wirelessRate == 16; }},
        {"DPI 0", "40062505 0001 00000000 20032003 20032003 20032003 20032003", false, nullptr},
        {"DPI 65535", "40062505 0001 FFFFFFFF 20032003 20032003 20032003 20032003", false, nullptr},
        {"DPI 100 and 26000", "40062505 0401 64006400 90659065 20032003 20032003 20032003", true,
         [](const S &s) { return s.stages[0].x == 100 && s.stages[1].y == 26000 && s.dpiLevel == 4; }},
        {"DPI level 4 with 2 stages", "40062502 04", false, nullptr},
        {"DPI level 1 with 2 stages", "40062502 01", true,
         [](const S &s) { return s.dpiQuantity == 2 && s.dpiLevel == 1; }},
        {"lift-off 0", "40070100 00", false, nullptr},
        {"lift-off 200", "40070100 C8", false, nullptr},
        {"lift-off 3", "40070100 03", true, [](const S &s) { return s.lod == 3; }},
        {"snap 2", "40050100 02", false, nullptr},
        {"calibration code 5", "40080100 05", false, nullptr},
        {"sleep 0", "40110100 00", false, nullptr},
        {"sleep 8", "40110100 08", true, [](const S &s) { return s.sleepMinutes == 8; }},
        {"eco 255", "40120100 FF", false, nullptr},
        {"eco 8", "40120100 08", true, [](const S &s) { return s.eco == 8; }},
        {"button code 0x50", "401A0700 0450", false, nullptr},
        {"button position 0", "401A0700 0042", false, nullptr},
        {"key type 3", "401A0700 0440 0000 030106", false, nullptr},
        {"button DPI cycle", "401A0700 0442", true, [](const S &s) { return s.profiles[0].buttons[3] == 0x42; }},
        {"brightness 200", "40151300 C8 0180040000FF 0180040000FF 0180040000FF", false, nullptr},
        {"effect 9", "40151300 08 0980040000FF 0180040000FF 0180040000FF", false, nullptr},
        {"function 5", "40151300 08 0105040000FF 0180040000FF 0180040000FF", false, nullptr},
        {"speed 0", "40151300 08 0180000000FF 0180040000FF 0180040000FF", false, nullptr},
        {"all areas", "40151300 08 0181040000FF 0280030000FE 0380020000FD", true,
         [](const S &s) { return s.lighting[0] == 8 && s.lighting[7] == 2 && s.lighting[18] == 0xFD; }},
        {"one area all zeros", "40151200 08", false, nullptr},
        {"one area, area 2", "40151200 08 000000000000 0481020A0B0C", true,
         [](const S &s) { return s.lighting[7] == 4 && s.lighting[12] == 0x0C && s.lighting[1] == 1; }},
        {"two areas in a one-area frame", "40151200 08 0180040000FF 0180040000FF", false, nullptr},
        {"profile 6", "40030100 06", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new mouse for each case, driven through answer() directly with no device object, so no
        // earlier case can change the state being compared.
        auto m = std::make_shared<SimulatedMouse>("/sim/refuse", 0x5038, platform::hidio::BusUsb);
        const S before = m->state();
        const QByteArray reply = m->answer(QByteArray::fromHex(c.frame));
        ASSERT_GE(reply.size(), 6);
        // The reply must echo the frame's command byte.
        EXPECT_EQ(uint8_t(reply.at(1)), uint8_t(QByteArray::fromHex(c.frame).at(1)));
        // Reply byte 5 is 0xAC for an accepted frame and 0xFA for a refused one.
        EXPECT_EQ(uint8_t(reply.at(5)), c.taken ? 0xAC : 0xFA);
        const S after = m->state();
        if (c.taken) {
            EXPECT_TRUE(c.kept(after));
        } else {
            // For a refused frame, each of these fields must match its value before the frame.
            EXPECT_EQ(after.wiredRate, before.wiredRate);
            EXPECT_EQ(after.wirelessRate, before.wirelessRate);
            EXPECT_EQ(after.dpiQuantity, before.dpiQuantity);
            EXPECT_EQ(after.dpiLevel, before.dpiLevel);
            EXPECT_EQ(after.stages[0].x, before.stages[0].x);
            EXPECT_EQ(after.lod, before.lod);
            EXPECT_EQ(after.sleepMinutes, before.sleepMinutes);
            EXPECT_EQ(after.eco, before.eco);
            EXPECT_EQ(after.lighting, before.lighting);
            EXPECT_EQ(after.profiles[0].buttons, before.profiles[0].buttons);
            EXPECT_EQ(after.activeProfile, before.activeProfile);
        }
    }
}

// Told to fail, a calibration that is stopped reads back 2 (timed out).
TEST_F(MouseFixture, SimulatedCalibrationCanFail)
{
    // With failCalibration set, starting a calibration still reads back 1; the fault only shows
    // once the calibration is stopped.
    auto m = use(0x5038);
    SimulatedMouse::Faults f;
    f.failCalibration = true;
    m->setFaults(f);
    ASSERT_TRUE(dev->Set_to_Calibration(1, dev->devpath));
    EXPECT_EQ(dev->Read_Calibration_Status(dev->devpath), 1u);
    ASSERT_TRUE(dev->Set_to_Calibration(0, dev->devpath));
    EXPECT_EQ(dev->Read_Calibration_Status(dev->devpath), 2u);
}
