// Replies laid out byte by byte from the reply tables, whole and cut, read
// through the real exchange: a cut reply decodes into nothing, never into
// the zeros after it.
#include "ScriptedHid.h"

#include "TestSupport.h"
#include "devices/mouse/DEV_MOUSE.h"
#include "platform/sleep/Sleeper.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using testsupport::LogCapture;

namespace {

const char *const kPath = "/scripted/mouse0";

class ScriptedMouse : public ::testing::Test {
protected:
    void SetUp() override
    {
        hid = std::make_shared<ScriptedHidBackend>(kPath);
        scripted::answerAsAWholeMouse(*hid);
        platform::hidio::setBackend(hid);
        platform::setSleeper(&sleeper);
        dev.appDataPath = dir.path();
        dev.product_id = 0x5038;
        ASSERT_TRUE(dev.setDevicePath(QByteArray(kPath)));
    }
    void TearDown() override
    {
        platform::hidio::setBackend(nullptr);
        platform::setSleeper(nullptr);
    }
    // The first n bytes of a table reply, as a device that stopped early sends them.
    static QByteArray cut(const char *hex, int n) { return ScriptedHidBackend::report64(hex).left(n); }

    std::shared_ptr<ScriptedHidBackend> hid;
    platform::RecordingSleeper sleeper;
    QTemporaryDir dir;
    DEV_MOUSE dev;
};

} // namespace

TEST_F(ScriptedMouse, WholeRepliesDecodeByTheTables)
{
    const QVariantMap m = dev.Get_Current_Mouse_Info(dev.devpath);
    EXPECT_EQ(m.value("qStr_MCU_UUID").toString(), "D1F91F6609AEAA98517C86E725F87748");
    EXPECT_EQ(m.value("ProfileNo").toInt(), 2);
    EXPECT_EQ(m.value("DPI_Quantity").toInt(), 5);
    EXPECT_EQ(m.value("ReportRate_RF").toInt(), 500);
    EXPECT_EQ(m.value("DPI2_X").toInt(), 800);
    EXPECT_EQ(m.value("DPI5_Y").toInt(), 6400);
    EXPECT_EQ(m.value("DPI5_LED_B").toInt(), 255);
    EXPECT_EQ(m.value("BTL_Percent").toInt(), 80);
    const QVariantMap m2 = dev.Get_Current_Mouse_Info2(dev.devpath);
    EXPECT_EQ(m2.value("NXP_FW_L").toInt(), 65);
    EXPECT_EQ(m2.value("RF_FW_L").toInt(), 45);
}

// Each reader given its reply cut short: the reader sees the true length,
// and nothing of the missing part is decoded.
TEST_F(ScriptedMouse, CutRepliesDecodeIntoNothing)
{
    struct Case {
        const char *name;
        uint8_t cmd;
        QByteArray reply;
        std::function<void(DEV_MOUSE &, LogCapture &)> check;
    };
    const std::vector<Case> cases = {
        {"identifier of 12 bytes", 0x82, cut(scripted::wholeUuid(), 12),
         [](DEV_MOUSE &d, LogCapture &) {
             EXPECT_EQ(d.Get_MCU_UUID(d.devpath).size(), 12);
             const QVariantMap m = d.Get_Current_Mouse_Info(d.devpath);
             EXPECT_EQ(m.value("qStr_MCU_UUID").toString(), QString());
             EXPECT_EQ(m.value("DPI2_X").toInt(), 800);  // the other reads are whole
         }},
        {"performance block of 20 bytes", 0x06, cut(scripted::wholeBlock(), 20),
         [](DEV_MOUSE &d, LogCapture &log) {
             EXPECT_EQ(d.Read_Mouse_Information(d.devpath).size(), 20);
             const QVariantMap m = d.Get_Current_Mouse_Info(d.devpath);
             for (const char *key : {"DPI_Quantity", "ProfileNo", "DPI1_X", "DPI2_X", "DPI5_Y", "LOD"})
                 EXPECT_FALSE(m.contains(key)) << key;
             EXPECT_TRUE(log.contains("no whole performance block"));
             EXPECT_EQ(m.value("qStr_MCU_UUID").toString(), "D1F91F6609AEAA98517C86E725F87748");
         }},
        {"performance block of 48 bytes", 0x06, cut(scripted::wholeBlock(), 48),
         [](DEV_MOUSE &d, LogCapture &) {
             const QVariantMap m = d.Get_Current_Mouse_Info(d.devpath);
             EXPECT_FALSE(m.contains("DPI5_LED_B"));
             EXPECT_FALSE(m.contains("DPI1_X"));
         }},
        {"firmware reply of 5 bytes", 0x81, cut("C0810400 41002D00", 5),
         [](DEV_MOUSE &d, LogCapture &log) {
             EXPECT_EQ(d.Get_Firmware_Version(d.devpath).size(), 5);
             const QVariantMap m = d.Get_Current_Mouse_Info2(d.devpath);
             EXPECT_FALSE(m.contains("NXP_FW_L"));
             EXPECT_FALSE(m.contains("RF_FW_L"));
             EXPECT_TRUE(log.contains("[Get_Current_Mouse_Info2] Get_Firmware_Version returned too short!"));
         }},
        {"battery reply of 6 bytes", 0x0A, cut("C00A0900 00 50 00", 6),
         [](DEV_MOUSE &d, LogCapture &) {
             EXPECT_TRUE(d.Read_BTL_Percent(d.devpath).isEmpty());
             EXPECT_FALSE(d.Get_Current_Mouse_Info(d.devpath).contains("charging_STA"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::answerAsAWholeMouse(*hid);
        hid->answer(0xC0, c.cmd, c.reply);
        LogCapture log;
        c.check(dev, log);
    }
}

// Notifications and battery reports that come before the reply are skipped
// without using up the tries for the reply.
TEST_F(ScriptedMouse, SkippedReportsDoNotUseUpTheTries)
{
    const QByteArray notification = ScriptedHidBackend::report64("C0070900 000000410000000000");
    const QByteArray battery = ScriptedHidBackend::report64("C00A0900 00 32 01");
    const QByteArray ack = cut("40120100 00AC", 6);
    hid->answerOnce(0x40, 0x12, {notification, battery, notification, ack});
    EXPECT_TRUE(dev.Set_ECO_Mode(5, dev.devpath));
    EXPECT_EQ(dev.resultDict.value("checkResult").toString(), "SUCCESS");

    // Three times with nothing after the reports: the three tries still run.
    hid->answerOnce(0x40, 0x12, {notification, notification, notification});
    LogCapture log;
    EXPECT_FALSE(dev.Set_ECO_Mode(5, dev.devpath));
    EXPECT_EQ(log.count("HID waiting"), 3);

    // A device that only streams reports is given up on after a bounded number.
    QList<QByteArray> stream;
    for (int i = 0; i < 500; ++i)
        stream << notification;
    stream << ack;
    hid->answerOnce(0x40, 0x12, stream);
    EXPECT_FALSE(dev.Set_ECO_Mode(5, dev.devpath));
}

// The enumeration lists a mouse only from a whole model-name reply, and
// names its chip only from a whole identifier reply.
TEST_F(ScriptedMouse, EnumerationTakesOnlyWholeReplies)
{
    QVariantMap r = dev.get_hid_devices_info();
    ASSERT_EQ(r.value("mouseNum").toInt(), 1);
    QVariantMap m = r.value("MOUSE0").toMap();
    EXPECT_TRUE(m.value("name").toString().contains("KP30")) << m.value("name").toString().toStdString();
    EXPECT_EQ(m.value("current_MCU_UUID").toString(), "D1F91F6609AEAA98517C86E725F87748");

    hid->answer(0xC0, 0x82, cut(scripted::wholeUuid(), 12));
    dev.resultDict.clear();
    r = dev.get_hid_devices_info();
    ASSERT_EQ(r.value("mouseNum").toInt(), 1);
    EXPECT_FALSE(r.value("MOUSE0").toMap().contains("current_MCU_UUID"));

    // A model-name reply that stops after the colour byte is no mouse.
    hid->answer(0xC0, 0x83, cut("C0833C00 01 4B503330", 5));
    dev.resultDict.clear();
    r = dev.get_hid_devices_info();
    EXPECT_EQ(r.value("mouseNum").toInt(), 0);
}

// The identifier read of a whole-state reading: a reply that came short is
// asked for again (up to ten times a try), an identifier read that got no
// answer at all is not: it has already waited out its three reads, and ten
// of them per try made a mouse that stopped answering hold the page busy for
// ten seconds longer.
TEST_F(ScriptedMouse, IdentifierReadsAreRepeatedOnlyForShortReplies)
{
    const struct {
        const char *name;
        QList<QByteArray> reply;
        int reads;
    } cases[] = {
        {"no answer", {}, 3},
        {"12 bytes", {cut(scripted::wholeUuid(), 12)}, 30},
        {"whole but not an identifier", {ScriptedHidBackend::report64("C0820F00 D1F91F6609AEAA98517C86E725F87748")}, 3},
        {"whole", {ScriptedHidBackend::report64(scripted::wholeUuid())}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        hid->answer(0xC0, 0x82, c.reply);
        const int before = hid->countOf(0xC0, 0x82);
        const QVariantMap m = dev.Get_Current_Mouse_Info(dev.devpath);
        EXPECT_EQ(hid->countOf(0xC0, 0x82) - before, c.reads);
        EXPECT_EQ(m.value("qStr_MCU_UUID").toString().isEmpty(), c.reads != 1);
    }
}
