// Finding our mice among the HID devices, the battery thresholds, and the
// gathering of a mouse's whole state with its files.
#include "MouseFixture.h"

#include "TestSupport.h"
#include "util/utility.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using platform::hidio::DeviceInfo;
using platform::hidio::SimulatedHidBackend;
using platform::hidio::SimulatedMouse;
using testsupport::LogCapture;

namespace {

// Builds the identifier string the mouse code is expected to report. Each byte of the simulated
// state's uuid becomes two upper-case hex digits, zero-padded, so byte 0x0A gives "0A" and n bytes
// give 2n characters.
QString uuidOf(const SimulatedMouse &m)
{
    QString s;
    for (uint8_t b : m.state().uuid)
        s += QStringLiteral("%1").arg(b, 2, 16, QChar('0')).toUpper();
    return s;
}

// Describes a HID entry that is not a simulated mouse. Only path, vendor, product and usage page
// are set; every other field keeps DeviceInfo's defaults. It is used to place decoys among the
// mice.
DeviceInfo other(const QByteArray &path, uint16_t vid, uint16_t pid, uint16_t page)
{
    DeviceInfo d;
    d.path = path;
    d.vendorId = vid;
    d.productId = pid;
    d.usagePage = page;
    return d;
}

} // namespace

// Mixes a foreign keyboard, a receiver with a pointer entry on page 0x0001, an unreadable
// Bluetooth mouse, a cable mouse with another vendor, a 0x5037 device, a mouse with a faulty name
// reply and an entry with a 1500-byte path. Only three are counted, and they keep the order in
// which they were added.
TEST_F(MouseFixture, EnumerationListsOurMiceOnEveryTransport)
{
    backend->addOtherDevice(other("/sim/kbd", 0x046D, 0xC31C, 0x0001));
    auto receiver = backend->addMouse("/sim/rx", 0x5036, platform::hidio::BusUsb);
    // Same vendor and product as the receiver but on usage page 0x0001. Only the receiver's FF00
    // entry is listed, as its Usage_Page shows.
    backend->addOtherDevice(other("/sim/rx-pointer", 0x2DBF, 0x5036, 0x0001));
    auto noUuid = backend->addMouse("/sim/bt", 0x5039, platform::hidio::BusBluetooth);
    noUuid->edit([](SimulatedMouse::State &s) {
        s.uuidReadable = false;
        s.colourCode = 2;
        s.modelName = "KP30W";
    });
    // The fourth argument gives this mouse vendor 0x1FC9, which is reported back as "1FC9". A
    // mouse with this vendor is still listed.
    auto cable = backend->addMouse("/sim/usb", 0x5038, platform::hidio::BusUsb, 0x1FC9);
    // Nothing is ever written to this 0x5037 device, as its empty journal shows below.
    auto updating = backend->addMouse("/sim/upd", 0x5037, platform::hidio::BusUsb);
    auto badName = backend->addMouse("/sim/badname", 0x5038, platform::hidio::BusUsb);
    SimulatedMouse::Faults bad;
    bad.badModelName = true;
    badName->setFaults(bad);
    // Ids and vendor page match, but the path is 1500 bytes long. The count of three shows it is
    // not listed.
    backend->addOtherDevice(other(QByteArray(1500, 'p'), 0x2DBF, 0x5038, 0xFF00));

    // One map holds the whole enumeration: mouseNum, one MOUSEn map per listed mouse numbered from
    // 0, the two battery thresholds, and runFunction, which is -1 here.
    const QVariantMap r = dev->get_hid_devices_info();
    ASSERT_EQ(r.value("mouseNum").toInt(), 3);
    EXPECT_EQ(r.value("runFunction").toInt(), -1);

    const QVariantMap m0 = r.value("MOUSE0").toMap();
    EXPECT_EQ(m0.value("Path").toString(), "/sim/rx");
    EXPECT_EQ(m0.value("BusTypeName").toString(), "2.4G");
    EXPECT_EQ(m0.value("BusType").toString(), "USB");
    EXPECT_EQ(m0.value("Vendor_ID").toString(), "2DBF");
    EXPECT_EQ(m0.value("Product_ID").toString(), "5036");
    EXPECT_EQ(m0.value("Usage_Page").toString(), "FF00");
    EXPECT_EQ(m0.value("Usage").toString(), "0001");
    EXPECT_EQ(m0.value("Interface").toString(), "1");
    EXPECT_EQ(m0.value("Manufacturer").toString(), "Zentavo");
    EXPECT_EQ(m0.value("name").toString(), "KP30");
    EXPECT_EQ(m0.value("mouse_color").toString(), "Black");
    // The identifier must equal the receiver's own bytes, checked through uuidOf.
    EXPECT_EQ(m0.value("current_MCU_UUID").toString(), uuidOf(*receiver));

    // The mouse whose identifier cannot be read gets none, not the previous one's.
    const QVariantMap m1 = r.value("MOUSE1").toMap();
    EXPECT_EQ(m1.value("Path").toString(), "/sim/bt");
    EXPECT_EQ(m1.value("BusTypeName").toString(), "Bluetooth");
    EXPECT_EQ(m1.value("BusType").toString(), "Bluetooth");
    EXPECT_EQ(m1.value("mouse_color").toString(), "White");
    EXPECT_EQ(m1.value("name").toString(), "KP30W");
    // The mouse before this one had an identifier, so its absence here shows an earlier value is
    // not carried into the next mouse's map.
    EXPECT_FALSE(m1.contains("current_MCU_UUID"));

    const QVariantMap m2 = r.value("MOUSE2").toMap();
    EXPECT_EQ(m2.value("Path").toString(), "/sim/usb");
    EXPECT_EQ(m2.value("Vendor_ID").toString(), "1FC9");
    EXPECT_EQ(m2.value("BusTypeName").toString(), "USB");
    EXPECT_EQ(m2.value("current_MCU_UUID").toString(), uuidOf(*cable));

    EXPECT_TRUE(updating->journal().isEmpty());
    // The journal keeps every report written to the simulated mouse. Two entries, both name
    // requests, mean no identifier read followed.
    EXPECT_EQ(badName->journal().size(), 2);  // two name tries, then passed over
    EXPECT_EQ(dev->mouseCount, 3u);
    EXPECT_EQ(dev->product_id, 0x5038);  // the last device of ours seen

    // Thresholds: created with the defaults and nothing else.
    EXPECT_EQ(r.value("BatteryLevel_First").toInt(), 20);
    EXPECT_EQ(r.value("BatteryLevel_Second").toInt(), 50);
    // The thresholds file is a JSON array. With no file beforehand, enumeration writes exactly one
    // element holding only the two threshold keys.
    const QList<QVariantMap> file = readJsonArrayFile(dataDir.path() + "/Mouse/BatteryLevelSettings.json");
    ASSERT_EQ(file.size(), 1);
    EXPECT_EQ(file.first().keys(), QStringList({"BatteryLevel_First", "BatteryLevel_Second"}));
}

// hidraw lists a node once per top-level collection, under the same path:
// a mouse whose vendor interface has two such collections is one mouse, and
// it is asked for its name once.
TEST_F(MouseFixture, EnumerationListsANodeWithTwoVendorCollectionsOnce)
{
    // The second entry copies the receiver's info and changes only the usage, so both share path
    // and vendor page. Only the first, with usage 0001, appears in the result.
    auto receiver = backend->addMouse("/sim/rx", 0x5036, platform::hidio::BusUsb);
    DeviceInfo second = receiver->info();
    second.usage = 0x0002;
    backend->addOtherDevice(second);
    auto cable = backend->addMouse("/sim/usb", 0x5038, platform::hidio::BusUsb);

    const QVariantMap r = dev->get_hid_devices_info();
    ASSERT_EQ(r.value("mouseNum").toInt(), 2);
    EXPECT_EQ(r.value("MOUSE0").toMap().value("Path").toString(), "/sim/rx");
    EXPECT_EQ(r.value("MOUSE0").toMap().value("Usage").toString(), "0001");
    EXPECT_EQ(r.value("MOUSE1").toMap().value("Path").toString(), "/sim/usb");
    // Counts name requests among the reports written to the receiver by matching bytes 1 and 2
    // against 0xC0 and 0x83. Two entries on one node must still lead to one request.
    int nameReads = 0;
    for (const QByteArray &w : receiver->journal())
        nameReads += uint8_t(w.at(1)) == 0xC0 && uint8_t(w.at(2)) == 0x83;
    EXPECT_EQ(nameReads, 1);
    EXPECT_EQ(dev->product_id, 0x5038);
}

// Each case runs enumeration with no mice over a prepared thresholds file. It checks which
// thresholds are reported and that the file is never rewritten.
TEST_F(MouseFixture, EnumerationWithoutDevicesAndWithThresholdFiles)
{
    struct Case {
        const char *name;
        QByteArray json;
        int first;  // -1: no key
        int second;
    };
    // Elements are tried in order, and the first usable one is taken. In the first case a First of
    // 0 is refused, so 15 and 40 come from the second element. In the other cases nothing usable
    // is found, and then no thresholds are reported at all, not even the defaults.
    const Case cases[] = {
        {"first usable element",
         R"([{"BatteryLevel_First": 0, "BatteryLevel_Second": 30}, {"BatteryLevel_First": 15, "BatteryLevel_Second": 40}])",
         15, 40},
        {"second threshold too low", R"([{"BatteryLevel_First": 5, "BatteryLevel_Second": 10}])", -1, -1},
        {"malformed", "[{", -1, -1},
        {"empty array", "[]", -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh DEV_MOUSE per case, so nothing read in one case is held over into the next.
        DEV_MOUSE d;
        d.appDataPath = dataDir.path();
        ASSERT_TRUE(testsupport::writeAll(dataDir.path() + "/Mouse/BatteryLevelSettings.json", c.json));
        const QVariantMap r = d.get_hid_devices_info();
        EXPECT_EQ(r.value("mouseNum").toInt(), 0);
        EXPECT_EQ(r.value("runFunction").toInt(), -1);
        EXPECT_EQ(r.contains("BatteryLevel_First"), c.first >= 0);
        if (c.first >= 0) {
            EXPECT_EQ(r.value("BatteryLevel_First").toInt(), c.first);
            EXPECT_EQ(r.value("BatteryLevel_Second").toInt(), c.second);
        }
        // The file is left byte for byte as written, even when it is malformed or an empty array.
        EXPECT_EQ(testsupport::readAll(dataDir.path() + "/Mouse/BatteryLevelSettings.json"), c.json);
    }
}

// With init failing, the result still carries runFunction -1 and a mouseNum that converts to int.
// Its value is not asserted.
TEST_F(MouseFixture, EnumerationSurvivesAFailingBackendInit)
{
    backend->setInitFails(true);
    backend->addMouse("/sim/rx", 0x5036, platform::hidio::BusUsb);
    const QVariantMap r = dev->get_hid_devices_info();
    EXPECT_EQ(r.value("runFunction").toInt(), -1);
    EXPECT_TRUE(r.value("mouseNum").canConvert<int>());
}

// Reads the default simulated state through Get_Current_Mouse_Info. The map is tagged runFunction
// 6 and carries ids, path, firmware word, performance block, battery, name, colour, identifier,
// buttons, redefined keys, lighting and the macro list.
TEST_F(MouseFixture, WholeStateOfAFreshMouse)
{
    auto m = use(0x5036);
    const QVariantMap s = dev->Get_Current_Mouse_Info(dev->devpath);
    EXPECT_EQ(s.value("runFunction").toInt(), 6);
    EXPECT_EQ(s.value("vendor_id").toInt(), 0x2DBF);
    EXPECT_EQ(s.value("product_id").toInt(), 0x5036);
    EXPECT_EQ(s.value("devpath").toString(), "/sim/test0");
    EXPECT_EQ(s.value("BusTypeName").toString(), "2.4G");
    EXPECT_EQ(s.value("FW_VER").toInt(), 0x0102);
    EXPECT_EQ(s.value("DPI_Quantity").toInt(), 5);
    EXPECT_EQ(s.value("ProfileNo").toInt(), 1);
    EXPECT_EQ(s.value("ReportRate_wired").toInt(), 1000);
    EXPECT_EQ(s.value("ReportRate_RF").toInt(), 1000);
    EXPECT_EQ(s.value("DPI1_X").toInt(), 400);
    EXPECT_EQ(s.value("DPI5_Y").toInt(), 6400);
    EXPECT_EQ(s.value("DPI1_LED_R").toInt(), 255);
    EXPECT_EQ(s.value("BTL_Percent").toInt(), 80);
    EXPECT_EQ(s.value("charging_STA").toInt(), 0);
    EXPECT_EQ(s.value("name").toString(), "Selvane KP30 Wireless Gaming Mouse");
    EXPECT_EQ(s.value("mouse_color").toString(), "Black");
    EXPECT_EQ(s.value("qStr_MCU_UUID").toString(), uuidOf(*m));
    EXPECT_EQ(s.value("CurrentProfileButtons_DATA8").toInt(), 0x42);
    // No button in the default profile is zero, so no Disable_Button key is made.
    EXPECT_FALSE(s.contains("Disable_Button"));
    EXPECT_EQ(s.value("ReDefinedKEY_DATA0").toInt(), 0);
    EXPECT_EQ(s.value("Get_ARGB_DATA0").toInt(), 8);
    // The fresh data directory holds no macro file, so the list size is 0 and no mk_AllData
    // entries appear.
    EXPECT_EQ(s.value("mk_ListSize").toInt(), 0);
    EXPECT_FALSE(s.contains("mk_AllData0"));
    // The profile byte read from the mouse, 1, becomes the current profile.
    EXPECT_EQ(dev->currentProfile, 1u);
    // Ten fixed pauses when every first reading is valid.
    EXPECT_EQ(sleeper.waits().count(100), 10);
}

TEST_F(MouseFixture, WholeStateOfAConfiguredMouseWithItsFiles)
{
    auto m = use(0x5038);
    // profiles[1] is profile 2, the active one. Rate codes 4 and 8 read back as 2000 and 1000, and
    // the first stage's x of 800 shows up as DPI1_X.
    m->edit([](SimulatedMouse::State &s) {
        s.activeProfile = 2;
        s.wiredRate = 4;
        s.wirelessRate = 8;
        // Indices 4 and 7 are zero, so buttons 5 and 8 are disabled. Button 5 has a launch entry
        // and gets "Browser". Button 8 has none, so no DisableButton_8 is made. The entry for
        // button 1 is not used, since that button is not disabled.
        s.profiles[1].buttons = {1, 2, 3, 4, 0, 6, 7, 0, 0x42};
        s.profiles[1].redefined[0] = 1;  // keyboard: Win + C
        s.profiles[1].redefined[1] = 8;
        s.profiles[1].redefined[2] = 6;
        s.profiles[1].redefined[3] = 1;  // keyboard with codes 51 and 0
        s.profiles[1].redefined[4] = 51;
        s.profiles[1].redefined[6] = 0;  // mouse: stays numeric
        s.profiles[1].redefined[7] = 8;
        s.colourCode = 2;
        s.stages[0].x = 800;
    });
    const QString uuid = uuidOf(*m);
    // The per-mouse folder is named by the identifier read from the mouse, and launch data sits
    // under profile_2 to match the active profile.
    const QString folder = dataDir.path() + "/Mouse/" + uuid;
    QList<QVariantMap> launches;
    launches.append({{"currentButton", 5}, {"launchName", "Browser"}, {"launch", 3}});
    launches.append({{"currentButton", 1}, {"launchName", "Unused"}, {"launch", 1}});
    ASSERT_TRUE(writeJsonArrayFile(launches, folder + "/profile_2/UserLaunchData.json"));
    QList<QVariantMap> macros;
    macros.append({{"name", "M1"}, {"keys", QVariantList{1, 2}}});
    macros.append({{"name", "M2"}});
    // The macro file lies directly under Mouse, not in the per-mouse folder. Its two elements give
    // mk_ListSize 2, and mk_AllData0 is the first element.
    ASSERT_TRUE(writeJsonArrayFile(macros, dataDir.path() + "/Mouse/UserMacroKeyData.json"));
    // A stale identifier. The read must use the one the mouse reports, and must make no folder
    // under this name.
    dev->currentUuid = "SOME-OTHER-MOUSE";

    const QVariantMap s = dev->Get_Current_Mouse_Info(dev->devpath);
    EXPECT_EQ(s.value("ProfileNo").toInt(), 2);
    EXPECT_EQ(dev->currentProfile, 2u);
    EXPECT_EQ(s.value("ReportRate_wired").toInt(), 2000);
    EXPECT_EQ(s.value("ReportRate_RF").toInt(), 1000);
    EXPECT_EQ(s.value("DPI1_X").toInt(), 800);
    EXPECT_EQ(s.value("mouse_color").toString(), "White");
    EXPECT_EQ(s.value("Disable_Button").toString(), "Browser");
    EXPECT_EQ(s.value("DisableButton_5").toString(), "Browser");
    EXPECT_FALSE(s.contains("DisableButton_8"));
    EXPECT_EQ(s.value("ReDefinedKEY_DATA1").toString(), "Win");
    EXPECT_EQ(s.value("ReDefinedKEY_DATA2").toString(), "C");
    // Redefined bytes 3 to 5 are 1, 51 and 0. Byte 4, 51, appears as ":", while byte 5, 0, stays
    // the number 0.
    EXPECT_EQ(s.value("ReDefinedKEY_DATA4").toString(), ":");
    EXPECT_EQ(s.value("ReDefinedKEY_DATA5").toInt(), 0);
    EXPECT_EQ(s.value("ReDefinedKEY_DATA7").toInt(), 8);
    EXPECT_EQ(s.value("mk_ListSize").toInt(), 2);
    EXPECT_EQ(s.value("mk_AllData0").toMap().value("name").toString(), "M1");
    // After the read, profileFile points at the launch file of the active profile.
    EXPECT_EQ(dev->profileFile, folder + "/profile_2/UserLaunchData.json");
    EXPECT_FALSE(QFileInfo::exists(dataDir.path() + "/Mouse/SOME-OTHER-MOUSE"));
}

// A silent mouse decodes none of the keys and reports an empty identifier. It leaves
// currentProfile at 4 and creates nothing under the Mouse directory.
TEST_F(MouseFixture, StateOfASilentOrConfusedMouseDecodesNothing)
{
    auto m = use(0x5036);
    SimulatedMouse::Faults f;
    f.silent = true;
    m->setFaults(f);
    dev->currentProfile = 4;
    QVariantMap s = dev->Get_Current_Mouse_Info(dev->devpath);
    for (const char *key : {"FW_VER", "ProfileNo", "DPI1_X", "BTL_Percent", "mouse_color", "CurrentProfileButtons_DATA0",
                            "Disable_Button", "ReDefinedKEY_DATA0", "Get_ARGB_DATA0"})
        EXPECT_FALSE(s.contains(key)) << key;
    EXPECT_EQ(s.value("qStr_MCU_UUID").toString(), "");
    EXPECT_EQ(dev->currentProfile, 4u);
    const QDir mouseDir(dataDir.path() + "/Mouse");
    EXPECT_EQ(mouseDir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

    // A mouse that answers all but its identifier, with a disabled button:
    // the launch data has no folder to come from, and none is made.
    m->setFaults({});
    // Zeroing buttons[2] disables button 3 of profile 1. Without an identifier there is no folder
    // to look up launch names, so Disable_Button holds the number 3.
    m->edit([](SimulatedMouse::State &s) {
        s.uuidReadable = false;
        s.profiles[0].buttons[2] = 0;
    });
    s = dev->Get_Current_Mouse_Info(dev->devpath);
    EXPECT_EQ(s.value("Disable_Button").toInt(), 3);
    EXPECT_EQ(s.value("qStr_MCU_UUID").toString(), "");
    EXPECT_EQ(mouseDir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    m->edit([](SimulatedMouse::State &s) { s.uuidReadable = true; });
    // Put back to 4 so the next part can show that a profile byte of 9 leaves it unchanged.
    dev->currentProfile = 4;

    // A block marked 0xFA on both reads still decodes, but a profile byte
    // outside 1..5 does not become the current profile.
    m->setFaults({});
    m->edit([](SimulatedMouse::State &s) {
        s.firmwareWord = 0xFA00;
        s.activeProfile = 9;
    });
    // The journal is cleared, so its first two entries are the first two reports of this reading.
    // Both carry command 0x06.
    m->clearJournal();
    s = dev->Get_Current_Mouse_Info(dev->devpath);
    EXPECT_EQ(s.value("ProfileNo").toInt(), 9);
    EXPECT_EQ(dev->currentProfile, 4u);
    EXPECT_EQ(uint8_t(m->journal().at(0).at(2)), 0x06);
    EXPECT_EQ(uint8_t(m->journal().at(1).at(2)), 0x06);  // read again at once
}

// Get_Current_Mouse_Info2 is tagged runFunction 42 and carries firmware levels, eco, sleep and
// lighting. An empty path gives an empty map. Get_CurrentMouse_ARGB_Info is tagged 43.
TEST_F(MouseFixture, SecondAndLightingStateMaps)
{
    auto m = use(0x5039, "/sim/bt", platform::hidio::BusBluetooth);
    QVariantMap s = dev->Get_Current_Mouse_Info2(dev->devpath);
    EXPECT_EQ(s.value("runFunction").toInt(), 42);
    EXPECT_EQ(s.value("BusTypeName").toString(), "Bluetooth");
    // A fresh simulated mouse reports firmware levels a shipped one reports.
    EXPECT_EQ(s.value("NXP_FW_L").toInt(), 65);
    EXPECT_EQ(s.value("RF_FW_L").toInt(), 45);
    EXPECT_EQ(s.value("Read_ECO").toInt(), 0);
    EXPECT_EQ(s.value("Read_Sleep").toInt(), 5);
    EXPECT_EQ(s.value("Get_ARGB_DATA18").toInt(), 255);
    EXPECT_TRUE(dev->Get_Current_Mouse_Info2("").isEmpty());

    s = dev->Get_CurrentMouse_ARGB_Info(dev->devpath);
    EXPECT_EQ(s.value("runFunction").toInt(), 43);
    EXPECT_EQ(s.value("Get_ARGB_DATA0").toInt(), 8);
    EXPECT_EQ(s.value("qStr_MCU_UUID").toString(), "");

    SimulatedMouse::Faults f;
    f.silent = true;
    m->setFaults(f);
    // When silent, the map keeps its runFunction tag but holds none of the decoded keys.
    s = dev->Get_Current_Mouse_Info2(dev->devpath);
    EXPECT_EQ(s.value("runFunction").toInt(), 42);
    for (const char *key : {"NXP_FW_L", "Read_ECO", "Read_Sleep", "Get_ARGB_DATA0"})
        EXPECT_FALSE(s.contains(key)) << key;

    // BusTypeName follows the product_id held in DEV_MOUSE, not the device. 0x0021 gives "Update
    // Mouse FW", and an id it does not know, 0x7777, gives "Unknown".
    dev->product_id = 0x0021;
    s = dev->Get_Current_Mouse_Info2(dev->devpath);
    EXPECT_EQ(s.value("BusTypeName").toString(), "Update Mouse FW");
    dev->product_id = 0x7777;
    EXPECT_EQ(dev->Get_Current_Mouse_Info2(dev->devpath).value("BusTypeName").toString(), "Unknown");
}

TEST(MouseSimulatedMode, DefaultSetShowsAReceiverAndAWiredMouse)
{
    // The default set holds a receiver mouse and a wired white one. The inner block ends DEV_MOUSE
    // and its temporary directory before the global backend and sleeper are cleared.
    auto b = SimulatedHidBackend::makeDefault();
    platform::hidio::setBackend(b);
    platform::RecordingSleeper sleeper;
    platform::setSleeper(&sleeper);
    {
        DEV_MOUSE d;
        QTemporaryDir dir;
        d.appDataPath = dir.path();
        const QVariantMap r = d.get_hid_devices_info();
        EXPECT_EQ(r.value("mouseNum").toInt(), 2);
        EXPECT_EQ(r.value("MOUSE0").toMap().value("BusTypeName").toString(), "2.4G");
        EXPECT_EQ(r.value("MOUSE1").toMap().value("BusTypeName").toString(), "USB");
        EXPECT_EQ(r.value("MOUSE1").toMap().value("mouse_color").toString(), "White");
    }
    platform::setSleeper(nullptr);
    platform::hidio::setBackend(nullptr);
}

// ---- the simulated set's memory across restarts ---------------------------------------------

namespace {

// Reads the wired mouse of a simulated set through the real mouse code.
QVariantMap readWiredMouse(const std::shared_ptr<SimulatedHidBackend> &set)
{
    // Sets the global backend and leaves it set, so callers must clear it. Each call uses its own
    // data directory and a DEV_MOUSE for 0x5038 at /sim/hidraw3.
    platform::hidio::setBackend(set);
    DEV_MOUSE d;
    QTemporaryDir data;
    d.appDataPath = data.path();
    d.product_id = 0x5038;
    EXPECT_TRUE(d.setDevicePath("/sim/hidraw3"));
    return d.Get_Current_Mouse_Info(d.devpath);
}

} // namespace

TEST(MouseSimulatedMode, SettingsSurviveANewSetOnTheSameStateFile)
{
    platform::RecordingSleeper sleeper;
    platform::setSleeper(&sleeper);
    QTemporaryDir dir;
    const QString file = dir.path() + "/mice.json";
    {
        auto first = SimulatedHidBackend::makeDefault(file);
        platform::hidio::setBackend(first);
        DEV_MOUSE d;
        d.appDataPath = dir.path();
        d.product_id = 0x5038;
        ASSERT_TRUE(d.setDevicePath("/sim/hidraw3"));
        // The third stage, 12345, differs from the default 1600, so reading it back proves it came
        // from the file.
        const uint16_t x[5] = {400, 800, 12345, 3200, 6400}, y[5] = {400, 800, 12345, 3200, 6400};
        const uint8_t colours[5][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}};
        ASSERT_TRUE(d.Set_DPI_Status(5, 2, 1, x, y, colours, d.devpath));
        ASSERT_TRUE(d.Set_SelectProfile(3, d.devpath));
        ASSERT_TRUE(d.Set_LED_OFF_Delay_Time(8, d.devpath));
        platform::hidio::setBackend(nullptr);
    }
    // The file exists once the block ends, so settings reach it without any explicit save.
    ASSERT_TRUE(QFile::exists(file));

    // The next start of the program builds a new set on the same file.
    const QVariantMap again = readWiredMouse(SimulatedHidBackend::makeDefault(file));
    EXPECT_EQ(again.value("DPI3_X").toInt(), 12345);
    EXPECT_EQ(again.value("DPI3_Y").toInt(), 12345);
    EXPECT_EQ(again.value("DPI_Level").toInt(), 2);
    EXPECT_EQ(again.value("DPI3_LED_B").toInt(), 9);
    EXPECT_EQ(again.value("ProfileNo").toInt(), 3);
    // The delay set earlier, 8, is checked on the state of a set newly built from the file.
    EXPECT_EQ(SimulatedHidBackend::makeDefault(file)->mouse("/sim/hidraw3")->state().sleepMinutes, 8);
    // The receiver's mouse was not touched and keeps its defaults.
    EXPECT_EQ(SimulatedHidBackend::makeDefault(file)->mouse("/sim/hidraw2")->state().stages[2].x, 1600);

    // Without a state file a set starts fresh: what the tests build.
    EXPECT_EQ(readWiredMouse(SimulatedHidBackend::makeDefault()).value("DPI3_X").toInt(), 1600);
    platform::hidio::setBackend(nullptr);
    platform::setSleeper(nullptr);
}

// Damage to the whole file gives the "is damaged" line and defaults everywhere. A damaged field in
// one mouse is dropped and the rest kept. In the third case, profile 9 and the short stage list
// are dropped while dpiLevel 3 stays. In the fourth, profile 4 stays while dpiLevel "x" is
// dropped.
TEST(MouseSimulatedMode, DamagedStateFileGivesFreshMiceAndALogLine)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/mice.json";
    const struct {
        const char *content;
        const char *logged;
        int stage3, profile, level;
    } cases[] = {
        {"{ not json", "is damaged - the mice start fresh", 1600, 1, 1},
        {"[1, 2]", "is damaged - the mice start fresh", 1600, 1, 1},
        // A bad value is ignored, the good ones are kept.
        {R"({"mice":{"/sim/hidraw3":{"activeProfile":9,"dpiLevel":3,"stages":[[1,1,0,0,0]]}}})",
         "ignored damaged values", 1600, 1, 3},
        {R"({"mice":{"/sim/hidraw3":{"activeProfile":4,"dpiLevel":"x"}}})", "ignored damaged values", 1600, 4, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        ASSERT_TRUE(testsupport::writeAll(file, c.content));
        LogCapture log;
        auto set = SimulatedHidBackend::makeDefault(file);
        EXPECT_TRUE(log.contains(c.logged));
        const SimulatedMouse::State s = set->mouse("/sim/hidraw3")->state();
        EXPECT_EQ(s.stages[2].x, c.stage3);
        EXPECT_EQ(s.activeProfile, c.profile);
        EXPECT_EQ(s.dpiLevel, c.level);
        // The next accepted set writes a whole, readable file again.
        set->mouse("/sim/hidraw3")->answer(QByteArray::fromHex("40110100") + QByteArray(1, char(7)));
        EXPECT_EQ(SimulatedHidBackend::makeDefault(file)->mouse("/sim/hidraw3")->state().sleepMinutes, 7);
    }
}
