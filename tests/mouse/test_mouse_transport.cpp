// The exchange: frame position per product, the set-success rule, logging,
// and every fault of the device side.
#include "MouseFixture.h"

#include "TestSupport.h"

#include <atomic>
#include <functional>
#include <thread>

#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

using platform::hidio::SimulatedMouse;
using testsupport::LogCapture;

namespace {
// Listeners open this path after use() is called without one and expect their handle to count on
// that mouse, so it has to match the fixture's default path.
const char *const kPath = "/sim/test0";
}

// Runs one Set_ECO_Mode per command transport and compares the single written frame with report(),
// which builds the expected layout for each product id and bus.
TEST_F(MouseFixture, FramePositionFollowsTheProductId)
{
    for (const Transport &t : commandTransports()) {
        SCOPED_TRACE(t.name);
        auto m = use(t.pid, QByteArray("/sim/") + t.name, t.bus);
        // Level 5 shows up as the fifth payload byte: 0x40 0x12 0x01 0x00 0x05.
        ASSERT_TRUE(dev->Set_ECO_Mode(5, dev->devpath));
        // A set command writes exactly one frame. The reply is read, not journaled.
        ASSERT_EQ(m->journal().size(), 1);
        EXPECT_EQ(m->journal().at(0), report(t.pid, {0x40, 0x12, 0x01, 0x00, 0x05}));
        // For every product except 0x5039, the frame starts with a zero byte ahead of the payload.
        // For 0x5039 the layout is checked only through report().
        if (t.pid != 0x5039) {
            EXPECT_EQ(m->journal().at(0).at(0), '\0');
        }
        EXPECT_EQ(dev->resultDict.value("checkResult").toString(), "SUCCESS");
    }
}

// These ids get no command at all. Writers return false, string readers return empty, and nothing
// reaches the journal.
TEST_F(MouseFixture, DevicesInUpdateModeGetNoCommands)
{
    for (uint16_t pid : {uint16_t(0x5037), uint16_t(0x0021), uint16_t(0x1234)}) {
        SCOPED_TRACE(pid);
        auto m = use(pid, QByteArray("/sim/upd") + QByteArray::number(pid));
        LogCapture log;
        const uint8_t flags[5] = {1, 0, 0, 0, 0};
        EXPECT_FALSE(dev->Set_ECO_Mode(1, dev->devpath));
        EXPECT_FALSE(dev->Save_Settings(flags, dev->devpath));
        EXPECT_TRUE(dev->Read_Mouse_Information(dev->devpath).isEmpty());
        EXPECT_TRUE(dev->Get_Firmware_Version(dev->devpath).isEmpty());
        EXPECT_TRUE(dev->Get_Model_Name(dev->devpath).isEmpty());
        bool ok = true;
        // The calibration reader signals refusal with 0xFFFFFFFF and clears ok. ok starts true so
        // that the clearing is visible.
        EXPECT_EQ(dev->Read_Calibration_Status(dev->devpath, &ok), 0xFFFFFFFFu);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(m->journal().isEmpty());
        // Only Set_ECO_Mode logs the unknown id. Save_Settings refuses without that line.
        EXPECT_TRUE(log.contains("[Set_ECO_Mode] Unknown product_id ="));
        EXPECT_FALSE(log.contains("[Save_Settings] Unknown product_id ="));
    }
}

TEST_F(MouseFixture, EmptyPathOpensNothing)
{
    auto m = use(0x5038);
    LogCapture log;
    EXPECT_FALSE(dev->Set_ECO_Mode(1, ""));
    EXPECT_FALSE(dev->Set_ECO_Mode(1, nullptr));
    EXPECT_TRUE(dev->Read_BTL_Percent("").isEmpty());
    EXPECT_TRUE(dev->Get_MCU_UUID("").isEmpty());
    int n = -1;
    // Unlike the other readers, Run_Command_Line answers an empty path with 64 zero bytes rather
    // than an empty array, and it sets the byte count to 0.
    const QByteArray r = dev->Run_Command_Line(0, 0, 0, 0, "", reinterpret_cast<const uint8_t *>("\0\x40"), "x", &n);
    EXPECT_EQ(r, QByteArray(64, '\0'));
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(m->journal().isEmpty());
    EXPECT_TRUE(log.contains("[Set_ECO_Mode] devpath is empty!"));
    EXPECT_TRUE(log.contains("Error: devpath is empty!"));
    EXPECT_TRUE(log.contains("Error: devpath empty."));
}

// The set-success rule: byte 1 echoes the command and byte 5 is 0xAC; the
// save and macro-data commands judge byte 5 alone.
TEST_F(MouseFixture, SetSuccessRule)
{
    // wrongEcho makes the mouse answer with a different command byte, and reject makes it refuse
    // the set. Exactly one of the two is on in each case.
    struct Case {
        const char *name;
        bool wrongEcho;
        bool reject;
        std::function<bool(DEV_MOUSE &)> run;
        bool expected;
    };
    const uint8_t flags[5] = {0, 0, 1, 0, 0};
    // Set_Save_Profile and Set_CurrentProfileButtons fail on a wrong echo, so they follow the full
    // rule. Save_Settings, Save_MacroKeyData and Set_MacroKeyData pass a wrong echo and fail only
    // on refusal.
    const std::vector<Case> cases = {
        {"eco ok", false, false, [](DEV_MOUSE &d) { return d.Set_ECO_Mode(3, d.devpath); }, true},
        {"eco refused", false, true, [](DEV_MOUSE &d) { return d.Set_ECO_Mode(3, d.devpath); }, false},
        {"eco wrong echo", true, false, [](DEV_MOUSE &d) { return d.Set_ECO_Mode(3, d.devpath); }, false},
        {"save profile refused", false, true,
         [](DEV_MOUSE &d) { return d.Set_Save_Profile(1, 0, 0, 0, d.devpath); }, false},
        {"save profile wrong echo", true, false,
         [](DEV_MOUSE &d) { return d.Set_Save_Profile(1, 0, 0, 0, d.devpath); }, false},
        {"save settings wrong echo", true, false, [&](DEV_MOUSE &d) { return d.Save_Settings(flags, d.devpath); },
         true},
        {"save settings refused", false, true, [&](DEV_MOUSE &d) { return d.Save_Settings(flags, d.devpath); },
         false},
        {"save macro wrong echo", true, false,
         [](DEV_MOUSE &d) { return d.Save_MacroKeyData(0, 0, 0, 1, d.devpath); }, true},
        {"macro block wrong echo", true, false,
         [](DEV_MOUSE &d) { return d.Set_MacroKeyData(32, 60, 0, QByteArray(60, 'x'), d.devpath); }, true},
        {"macro block refused", false, true,
         [](DEV_MOUSE &d) { return d.Set_MacroKeyData(32, 60, 0, QByteArray(60, 'x'), d.devpath); }, false},
        {"buttons wrong echo", true, false,
         [](DEV_MOUSE &d) { return d.Set_CurrentProfileButtons({3, 0x40, 1, 1, 6}, d.devpath); }, false},
    };
    // One mouse serves every case. The faults are replaced before each run, so no case inherits
    // another's faults.
    auto m = use(0x5036);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A default-constructed Faults clears the previous case's flags before the two used here
        // are set.
        SimulatedMouse::Faults f;
        f.wrongEcho = c.wrongEcho;
        f.rejectSets = c.reject;
        m->setFaults(f);
        LogCapture log;
        EXPECT_EQ(c.run(*dev), c.expected);
    }
}

// The request is logged as one line of 65 hex bytes, each followed by a space. The reply is logged
// as four lines of 16 bytes.
TEST_F(MouseFixture, RequestAndReplyAreLogged)
{
    use(0x5036);
    LogCapture log;
    ASSERT_TRUE(dev->Set_ECO_Mode(5, dev->devpath));
    // A leading 00 report byte and the five payload bytes, then the loop pads with "00 " for
    // indexes 6 through 64: 6 + 59 = 65 bytes.
    QString request = "00 40 12 01 00 05 ";
    for (int i = 6; i < 65; ++i)
        request += "00 ";
    EXPECT_TRUE(log.lines().contains(request)) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.contains("=============== return: "));
    // The echoed command bytes 40 12 01 00, then 00, then AC at index 5, the success marker.
    EXPECT_TRUE(log.contains("40 12 01 00 00 AC 00 00 00 00 00 00 00 00 00 00"));
    EXPECT_TRUE(log.contains("[Set_ECO_Mode] Check results: SUCCESS"));
    // The other three reply lines, 16 bytes each.
    EXPECT_EQ(log.lines().count("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), 3);
}

// A mouse that never answers fails every kind of command. Each reader leaves its output at its
// failure value instead of decoding zeros.
TEST_F(MouseFixture, SilentDeviceFailsEveryCommandWithoutDecodedZeros)
{
    auto m = use(0x5038);
    SimulatedMouse::Faults f;
    f.silent = true;
    m->setFaults(f);
    LogCapture log;
    EXPECT_FALSE(dev->Set_LOD_Level(2, dev->devpath));
    // Three waits of 10 each before giving up. This bound is also what makes lateReads = 3 fail in
    // the faults test below.
    EXPECT_EQ(log.count("HID waiting"), 3);
    EXPECT_EQ(sleeper.waits(), QList<int>({10, 10, 10}));
    EXPECT_TRUE(log.contains("[Set_LOD_Level] Check results: ERROR"));
    EXPECT_EQ(dev->resultDict.value("checkResult").toString(), "ERROR");

    bool ok = true;
    // Numeric readers return 0 with ok cleared, except the calibration status, which returns
    // 0xFFFFFFFF.
    EXPECT_EQ(dev->Read_ECO_Mode(dev->devpath, &ok), 0u);
    EXPECT_FALSE(ok);
    EXPECT_EQ(dev->Read_LED_OFF_Delay_Time(dev->devpath, &ok), 0u);
    EXPECT_FALSE(ok);
    EXPECT_EQ(dev->Read_Calibration_Status(dev->devpath, &ok), 0xFFFFFFFFu);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(dev->Read_Mouse_Information(dev->devpath).isEmpty());
    EXPECT_TRUE(dev->Read_BTL_Percent(dev->devpath).isEmpty());
    EXPECT_TRUE(dev->Get_Firmware_Version(dev->devpath).isEmpty());
    EXPECT_TRUE(dev->Get_MCU_UUID(dev->devpath).isEmpty());
    EXPECT_TRUE(dev->Get_Model_Name(dev->devpath).isEmpty());
    EXPECT_TRUE(dev->Get_MacroKeyData(33, dev->devpath).isEmpty());
    EXPECT_FALSE(dev->Get_Serial_Number(dev->devpath));
    // 77 is a sentinel: a failed read must not overwrite deviceData.
    dev->deviceData[0] = 77;
    EXPECT_FALSE(dev->Get_CurrentProfileButtons(dev->devpath));
    EXPECT_EQ(dev->deviceData[0], 77u);  // nothing decoded from silence
    EXPECT_FALSE(dev->Get_ARGB_Function_Mode(dev->devpath));
    EXPECT_FALSE(dev->Get_CurrentProfileButtons_RedefineKeyInfo(dev->devpath));
}

// Each fault: the command fails (or, for reports that merely get in the way,
// still finds its real reply), never decoding something else.
TEST_F(MouseFixture, FaultsOfTheExchange)
{
    // arrange can change the mouse itself (unplug) or the faults. logLine must appear in the
    // captured log.
    struct Case {
        const char *name;
        std::function<void(SimulatedMouse &, SimulatedMouse::Faults &)> arrange;
        bool expectedOk;
        const char *logLine;
    };
    // The three "not the reply" cases that still succeed show that a foreign report inside the
    // exchange is skipped and reading goes on to the real reply. A wrong echo has no real reply
    // behind it, so it fails.
    const std::vector<Case> cases = {
        {"short reply", [](SimulatedMouse &, SimulatedMouse::Faults &f) { f.shortReply = 20; }, false,
         "[Get_ARGB_Function_Mode] Returned data size too small:"},
        {"wrong echo", [](SimulatedMouse &, SimulatedMouse::Faults &f) { f.wrongEcho = true; }, false,
         "not the reply"},
        {"notification inside the exchange",
         [](SimulatedMouse &, SimulatedMouse::Faults &f) { f.beforeReply = SimulatedMouse::notificationReport(2, 0x41); },
         true, "not the reply"},
        {"battery report inside the exchange",
         [](SimulatedMouse &, SimulatedMouse::Faults &f) { f.beforeReply = SimulatedMouse::batteryReport(50, 1); },
         true, "not the reply"},
        {"only a notification comes",
         [](SimulatedMouse &, SimulatedMouse::Faults &f) {
             // Silent plus a notification: the notification is rejected and nothing else comes, so
             // the size logged is 0.
             f.silent = true;
             f.beforeReply = SimulatedMouse::notificationReport(2, 0x41);
         },
         false, "[Get_ARGB_Function_Mode] Returned data size too small: 0"},
        {"notification before the exchange",
         [](SimulatedMouse &, SimulatedMouse::Faults &f) { f.onOpen = SimulatedMouse::notificationReport(0, 0x47); },
         true, "[Get_ARGB_Function_Mode] Success"},
        {"answer after one wait", [](SimulatedMouse &, SimulatedMouse::Faults &f) { f.lateReads = 1; }, true,
         "HID waiting"},
        {"answer too late", [](SimulatedMouse &, SimulatedMouse::Faults &f) { f.lateReads = 3; }, false,
         "HID waiting"},
        {"open fails", [](SimulatedMouse &, SimulatedMouse::Faults &f) { f.failOpen = true; }, false,
         "Error: could not open device"},
        {"write fails", [](SimulatedMouse &, SimulatedMouse::Faults &f) { f.failWrite = true; }, false,
         "hid_write failed"},
        {"read fails", [](SimulatedMouse &, SimulatedMouse::Faults &f) { f.failRead = true; }, false,
         "hid_read error"},
        {"unplugged", [](SimulatedMouse &m, SimulatedMouse::Faults &) { m.unplug(); }, false,
         "Error: could not open device"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh backend per case keeps an unplugged mouse or queued reports from the previous
        // case out of this one.
        backend = std::make_shared<platform::hidio::SimulatedHidBackend>();
        platform::hidio::setBackend(backend);
        auto m = use(0x5036, kPath);
        m->edit([](SimulatedMouse::State &s) { s.lighting[0] = 42; });
        // A held handle (as the listener's) keeps the injected report alive
        // until the command opens its own.
        auto listener = platform::hidio::open(kPath);
        SimulatedMouse::Faults f;
        c.arrange(*m, f);
        m->setFaults(f);
        LogCapture log;
        // Every slot is set to 7, so a failed command must leave deviceData[9] at 7.
        for (uint32_t &v : dev->deviceData)
            v = 7;
        EXPECT_EQ(dev->Get_ARGB_Function_Mode(dev->devpath), c.expectedOk);
        EXPECT_TRUE(log.contains(c.logLine)) << log.lines().join('\n').toStdString();
        EXPECT_EQ(dev->deviceData[9], c.expectedOk ? 42u : 7u);
        // The listener is dropped before the recovery check so it holds no handle during that
        // read.
        listener.reset();

        // The mouse healthy again: a stale reply must not be taken as the
        // next command's answer.
        m->plugIn();
        m->setFaults({});
        bool ok = false;
        // The fresh state's eco is 0. Expecting 0 with ok set shows the healthy exchange decoded
        // its own reply, not a leftover from the faulty one.
        EXPECT_EQ(dev->Read_ECO_Mode(dev->devpath, &ok), 0u);
        EXPECT_TRUE(ok);
    }
}

TEST_F(MouseFixture, StreamingDeviceCannotHoldTheLockForever)
{
    auto m = use(0x5038);
    SimulatedMouse::Faults f;
    // The counter goes down as reports are read. Less than 200 consumed proves the pre-write drain
    // stops on its own and the command still succeeds.
    f.streamReports = 100000;
    m->setFaults(f);
    LogCapture log;
    EXPECT_TRUE(dev->Set_ECO_Mode(3, dev->devpath));
    EXPECT_TRUE(log.contains("gave up draining"));
    EXPECT_GT(m->faults().streamReports, 100000 - 200);
}

// Input reports are broadcast to every open handle, not only to the one that sent the command.
TEST_F(MouseFixture, InputReportsReachEveryOpenHandle)
{
    auto m = use(0x5038);
    auto listener = platform::hidio::open(kPath);
    ASSERT_TRUE(listener);
    // The command has not opened its own handle yet, so only the listener counts.
    EXPECT_EQ(m->openHandleCount(), 1);
    ASSERT_TRUE(dev->Set_ECO_Mode(3, dev->devpath));
    uint8_t buf[64];
    // The reply to the command was broadcast to the listener's handle too.
    ASSERT_EQ(listener->read(buf, sizeof buf, 100), 64);
    // Byte 1 holds the command byte of the ECO set, proving this is a copy of that reply.
    EXPECT_EQ(buf[1], 0x12);
    EXPECT_EQ(listener->read(buf, sizeof buf, 100), 0);  // empty: answers at once
    m->injectInputReport(SimulatedMouse::notificationReport(0, 0x47));
    ASSERT_EQ(listener->read(buf, sizeof buf, 100), 64);
    EXPECT_EQ(buf[4], 0x47);
    m->unplug();
    // After an unplug, a read on a surviving handle returns -1 instead of 0.
    EXPECT_EQ(listener->read(buf, sizeof buf, 100), -1);
    listener.reset();
    EXPECT_EQ(m->openHandleCount(), 0);
}

// byteAtIndex accepts 0 to 63 on a 64-byte reply. Outside that range, both above and below, it
// returns 255 and logs the index.
TEST_F(MouseFixture, ByteAtIndexAndPathField)
{
    LogCapture log;
    const QByteArray reply(64, '\x05');
    EXPECT_EQ(DEV_MOUSE::byteAtIndex(reply, 63), 5u);
    EXPECT_EQ(DEV_MOUSE::byteAtIndex(reply, 64), 255u);
    EXPECT_EQ(DEV_MOUSE::byteAtIndex(reply, -1), 255u);
    EXPECT_TRUE(log.contains("Index out of range: 64"));

    // 1023 characters fit. 1024 is refused and also clears the stored path to empty rather than
    // keeping the old one.
    EXPECT_TRUE(dev->setDevicePath(QByteArray(1023, 'a')));
    EXPECT_EQ(strlen(dev->devpath), 1023u);
    EXPECT_FALSE(dev->setDevicePath(QByteArray(1024, 'a')));
    EXPECT_EQ(dev->devpath[0], '\0');
    EXPECT_FALSE(dev->setDevicePath(static_cast<const char *>(nullptr)));
}

// Empty path and failed open give an empty array. An open device with nothing queued gives 64 zero
// bytes, and nothing is written.
TEST_F(MouseFixture, OnlyReadOutputReadsWithoutWriting)
{
    auto m = use(0x5038);
    EXPECT_TRUE(dev->OnlyReadOutput("").isEmpty());
    const QByteArray empty = dev->OnlyReadOutput(dev->devpath);
    EXPECT_EQ(empty, QByteArray(64, '\0'));
    EXPECT_TRUE(m->journal().isEmpty());
    SimulatedMouse::Faults f;
    f.failOpen = true;
    m->setFaults(f);
    EXPECT_TRUE(dev->OnlyReadOutput(dev->devpath).isEmpty());
}

TEST_F(MouseFixture, AnOverlongPathIsRefusedNotCut)
{
    // A mouse whose path is exactly what a cut at the path field would leave.
    const QByteArray fieldFull(DEV_MOUSE::kDevPathSize, 'p');
    // No use() call here, so the mouse is added directly and product_id is set by hand.
    auto m = backend->addMouse(fieldFull, 0x5038, platform::hidio::BusUsb);
    dev->product_id = 0x5038;
    SimulatedMouse::Faults f;
    // If the overlong path were truncated to the field size, it would open this mouse, and byte 5
    // of the result would carry the 55 from this battery report.
    f.onOpen = SimulatedMouse::batteryReport(55, 0);
    m->setFaults(f);
    const QByteArray overlong = fieldFull + "-another-device";
    const uint8_t request[DEV_MOUSE::kReportSize] = {0x00, 0xC0, 0x0A};
    struct Case {
        const char *name;
        std::function<QByteArray()> call;
    };
    const Case cases[] = {
        {"exchange", [&] { return dev->Run_Command_Line(0, 0, 0, 0, overlong.constData(), request, "t"); }},
        {"read only", [&] { return dev->OnlyReadOutput(overlong.constData()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray r = c.call();
        EXPECT_NE(DEV_MOUSE::byteAtIndex(r, 5), 55u);
        // An empty journal shows that no write reached the truncated-path mouse either.
        EXPECT_TRUE(m->journal().isEmpty());
    }
}

TEST_F(MouseFixture, PendingReportIsDrainedBeforeTheWrite)
{
    // The mouse is on Bluetooth, and a notification is already queued when the command opens its
    // handle.
    auto m = use(0x5039, "/sim/bt", platform::hidio::BusBluetooth);
    SimulatedMouse::Faults f;
    f.onOpen = SimulatedMouse::notificationReport(1, 0x41);
    m->setFaults(f);
    LogCapture log;
    bool ok = false;
    m->edit([](SimulatedMouse::State &s) { s.eco = 9; });
    EXPECT_EQ(dev->Read_ECO_Mode(dev->devpath, &ok), 9u);
    EXPECT_TRUE(ok);
    // The queued report is drained before the write, so the reply loop never sees it and logs
    // nothing about it.
    EXPECT_FALSE(log.contains("not the reply"));
}

namespace {
// Notes whether the process-wide HID lock is held whenever a device is opened.
class LockProbeBackend : public platform::hidio::SimulatedHidBackend {
public:
    // The probe runs on another thread because the calling thread may itself hold the lock, and a
    // try_lock there would not reveal that. The mutex is released at once so the probe never
    // blocks the command.
    std::unique_ptr<platform::hidio::Handle> open(const QByteArray &path) override
    {
        bool free = false;
        std::thread probe([&free] {
            free = DEV_MOUSE::hidMutex.try_lock();
            if (free)
                DEV_MOUSE::hidMutex.unlock();
        });
        probe.join();
        opensWhileLocked += free ? 0 : 1;
        ++opens;
        return SimulatedHidBackend::open(path);
    }
    int opens = 0;
    int opensWhileLocked = 0;
};
} // namespace

// Each of three commands opens the device once, and all three opens happen with hidMutex held.
TEST_F(MouseFixture, EveryExchangeHoldsTheHidLock)
{
    auto probe = std::make_shared<LockProbeBackend>();
    backend = probe;
    platform::hidio::setBackend(probe);
    use(0x5036);
    const uint8_t flags[5] = {1, 0, 0, 0, 0};
    EXPECT_TRUE(dev->Set_LOD_Level(1, dev->devpath));
    EXPECT_TRUE(dev->Save_Settings(flags, dev->devpath));
    EXPECT_FALSE(dev->Read_Mouse_Information(dev->devpath).isEmpty());
    EXPECT_EQ(probe->opens, 3);
    EXPECT_EQ(probe->opensWhileLocked, 3);
    // A reader that opens on its own (as the listener does) is not serialised here.
    auto h = platform::hidio::open(dev->devpath);
    EXPECT_EQ(probe->opensWhileLocked, 3);
}

// A listener holds its own handle on another thread while commands run; a
// notification that comes inside each exchange reaches the listener and is
// never taken for the command's reply.
TEST_F(MouseFixture, ExchangesRunBesideAListenerOnAnotherThread)
{
    auto m = use(0x5038);
    std::atomic<bool> stop{false};
    std::atomic<int> notifications{0};
    std::thread listener([&] {
        auto h = platform::hidio::open("/sim/test0");
        uint8_t buf[64];
        while (!stop.load()) {
            // A timeout of 1 keeps the loop checking stop often.
            const int n = h->read(buf, sizeof buf, 1);
            // Counts only reports whose bytes 1 and 2 match the injected notification. Command
            // replies carry other bytes there.
            if (n > 2 && buf[1] == 0x07 && buf[2] == 0x09)
                ++notifications;
        }
    });
    // Waits until the listener holds its handle, so the first notification has somewhere to go.
    ASSERT_TRUE(testsupport::waitUntil([&] { return m->openHandleCount() == 1; }));
    SimulatedMouse::Faults f;
    f.beforeReply = SimulatedMouse::notificationReport(3, 0x41);
    m->setFaults(f);
    int ok = 0;
    for (int i = 0; i < 50; ++i) {
        bool readOk = false;
        // A distinct eco per round makes any stale or misread reply show up as a wrong value.
        m->edit([i](SimulatedMouse::State &s) { s.eco = uint8_t(i); });
        ok += dev->Read_ECO_Mode(dev->devpath, &readOk) == uint32_t(i) && readOk;
    }
    // All 50 notifications injected inside the exchanges reached the listener, while all 50 reads
    // still got their own replies.
    EXPECT_TRUE(testsupport::waitUntil([&] { return notifications.load() == 50; })) << notifications.load();
    stop = true;
    listener.join();
    EXPECT_EQ(ok, 50);
    EXPECT_EQ(notifications.load(), 50);
}

// The list is the machine's hidraw nodes as the kernel shows them (none on a
// machine without HID devices); a node that is not there opens nothing.
TEST(MouseHidapiBackend, ListsAndRefusesMissingDevicesQuietly)
{
    auto real = platform::hidio::makeHidapiBackend();
    EXPECT_FALSE(real->isSimulated());
    EXPECT_TRUE(real->init());
    // A second init also reports success.
    EXPECT_TRUE(real->init());  // once; later calls are cheap
    QStringList kernel = QDir("/sys/class/hidraw").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QStringList listed;
    for (const auto &d : real->enumerate()) {
        EXPECT_TRUE(d.path.startsWith("/dev/hidraw")) << d.path.constData();
        // mid(5) strips "/dev/", leaving names like those listed in /sys/class/hidraw. Duplicates
        // are removed because one node may be enumerated more than once.
        listed << QString::fromUtf8(d.path.mid(5));
    }
    listed.removeDuplicates();
    listed.sort();
    kernel.sort();
    EXPECT_EQ(listed, kernel);
    QString missing = "/dev/hidraw9000";
    // Appends zeros until the path names no existing file, so the open below is guaranteed to
    // target a missing node.
    while (QFile::exists(missing))
        missing += "0";
    EXPECT_EQ(real->open(QFile::encodeName(missing)), nullptr);
    EXPECT_EQ(real->open("/dev/no-such-hidraw"), nullptr);
    EXPECT_EQ(real->open(QByteArray()), nullptr);
}

// The backend must refuse a plain file, the bare "/dev/hidraw" prefix, and a ".." path that leads
// from a hidraw node back to that file.
TEST(MouseHidapiBackend, OpensNothingButHidrawNodes)
{
    auto real = platform::hidio::makeHidapiBackend();
    ASSERT_TRUE(real->init());
    QTemporaryDir dir;
    const QString file = dir.path() + "/not-a-device";
    ASSERT_TRUE(testsupport::writeAll(file, "keep"));
    // inotify reports any IN_OPEN on the file. With IN_NONBLOCK, a read finding no event returns
    // below zero.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(file).constData(), IN_OPEN), 0);
    for (const QByteArray &path : {QFile::encodeName(file), QByteArray("/dev/hidraw"),
                                   QByteArray("/dev/hidraw0/../..") + QFile::encodeName(file)}) {
        EXPECT_EQ(real->open(path), nullptr) << path.constData();
    }
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the file was opened";
    ::close(watch);
    // The file's contents are unchanged after the refused opens.
    EXPECT_EQ(testsupport::readAll(file), QByteArray("keep"));
}
