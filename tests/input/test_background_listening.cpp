// The background listener: report decoding, and the thread itself against a
// simulated mouse (battery, profile and DPI changes, a lost device, stops,
// launch actions through recording fakes).
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <gtest/gtest.h>

#include "GatheredReplies.h"
#include "TestSupport.h"
#include "input/BACKGROUND_LISTENING.h"
#include "platform/adlx/SimulatedAdlx.h"
#include "platform/hid/SimulatedMouse.h"
#include "platform/keyhook/KeyEvents.h"
#include "platform/keyinject/KeyInjector.h"
#include "platform/paths/AppPaths.h"
#include "platform/process/ProcessRunner.h"
#include "platform/urlopen/UrlOpener.h"

namespace {

using Kind = BACKGROUND_LISTENING::ReportKind;

// Builds a zeroed 64-byte report and sets each (index, value) pair in order, so a later pair for
// the same index overwrites an earlier one.
QByteArray report(std::initializer_list<std::pair<int, int>> bytes)
{
    QByteArray r(64, '\0');
    for (const auto &b : bytes)
        r[b.first] = char(b.second);
    return r;
}

// The table pins the decoding: byte 0 is 0xC0, byte 1 gives the type, and type 0x07 needs byte 2
// set to 0x09. For that type, bytes 4 to 12 are scanned and the first recognised byte decides.
// Unrecognised bytes such as 0x12 are passed over, and a byte at 13 is never seen.
TEST(ListenerDecoder, ReportTable)
{
    // launchButton is checked only for Launch cases; -1 marks rows where it is ignored.
    struct Case {
        const char *name;
        QByteArray report;
        Kind kind;
        int launchButton;
    } const cases[] = {
        {"zeros", QByteArray(64, '\0'), Kind::Nothing, -1},
        {"short garbage", QByteArray("\xC0", 1), Kind::Nothing, -1},
        {"open error", report({{0, 0xC0}, {1, 0x09}, {2, 0x01}, {4, 0xDD}}), Kind::OpenError, -1},
        {"battery", report({{0, 0xC0}, {1, 0x0A}, {2, 0x09}, {5, 77}, {6, 1}}), Kind::Battery, -1},
        {"profile change", report({{0, 0xC0}, {1, 0x07}, {2, 0x09}, {9, 0x41}}), Kind::ProfileCycle, -1},
        {"dpi change", report({{0, 0xC0}, {1, 0x07}, {2, 0x09}, {4, 0x47}}), Kind::DpiChange, -1},
        {"first event decides", report({{0, 0xC0}, {1, 0x07}, {2, 0x09}, {6, 0x47}, {9, 0x41}}), Kind::DpiChange, -1},
        {"other bytes are passed over", report({{0, 0xC0}, {1, 0x07}, {2, 0x09}, {4, 0x12}, {7, 0x41}}),
         Kind::ProfileCycle, -1},
        {"launch at position 4", report({{0, 0xC0}, {1, 0x07}, {2, 0x09}, {4, 0xB0}}), Kind::Launch, 1},
        {"launch at position 9", report({{0, 0xC0}, {1, 0x07}, {2, 0x09}, {9, 0xB0}}), Kind::Launch, 0},
        {"launch at position 10", report({{0, 0xC0}, {1, 0x07}, {2, 0x09}, {10, 0xB0}}), Kind::Launch, 6},
        {"launch at position 12", report({{0, 0xC0}, {1, 0x07}, {2, 0x09}, {12, 0xB0}}), Kind::Launch, 9},
        {"event past position 12", report({{0, 0xC0}, {1, 0x07}, {2, 0x09}, {13, 0x41}}), Kind::Nothing, -1},
        {"unknown type", report({{0, 0xC0}, {1, 0x05}, {2, 0x09}, {4, 0x41}}), Kind::Nothing, -1},
        {"wrong byte 2", report({{0, 0xC0}, {1, 0x07}, {2, 0x08}, {4, 0x41}}), Kind::Nothing, -1},
    };
    // SCOPED_TRACE adds the case name to any failure, and kinds are compared as int so a mismatch
    // prints numbers.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BACKGROUND_LISTENING::Decoded d = BACKGROUND_LISTENING::decodeReport(c.report);
        EXPECT_EQ(int(d.kind), int(c.kind));
        if (c.kind == Kind::Launch) {
            EXPECT_EQ(d.launchButton, c.launchButton);
        }
    }
    // The battery percent is passed through as 255 without clamping, and byte 6 becomes the
    // charging flag.
    const auto battery = BACKGROUND_LISTENING::decodeReport(report({{0, 0xC0}, {1, 0x0A}, {2, 0x09}, {5, 255}, {6, 1}}));
    EXPECT_EQ(battery.btlPercent, 255);
    EXPECT_EQ(battery.charging, 1);
    // data starts at byte 4, so data[0] is byte 4 (0xAA) and data[8] is byte 12 (0xB0).
    const auto note = BACKGROUND_LISTENING::decodeReport(report({{0, 0xC0}, {1, 0x07}, {2, 0x09}, {4, 0xAA}, {12, 0xB0}}));
    EXPECT_TRUE(note.notification);
    EXPECT_EQ(note.data[0], 0xAA);
    EXPECT_EQ(note.data[8], 0xB0);
}

// QstringToHex accepts an optional 0x prefix and yields 0 both for non-hex text and for five
// digits. A launch path is refused (empty) for an identifier that is empty, dots, contains a
// separator or a space, and for profiles 0 and 6.
TEST(ListenerHelpers, HexAndPaths)
{
    BACKGROUND_LISTENING l;
    EXPECT_EQ(l.QstringToHex(QStringLiteral("2DBF")), 0x2DBF);
    EXPECT_EQ(l.QstringToHex(QStringLiteral("0x5038")), 0x5038);
    EXPECT_EQ(l.QstringToHex(QStringLiteral("zz")), 0);
    EXPECT_EQ(l.QstringToHex(QStringLiteral("12345")), 0);
    EXPECT_EQ(BACKGROUND_LISTENING::launchDataFilePath(QStringLiteral("A1B2-c3_d4"), 2),
              platform::appDataDir() + QStringLiteral("/Mouse/A1B2-c3_d4/profile_2/UserLaunchData.json"));
    for (const char *bad : {"", "..", "../x", "a/b", "a b", "a\\b"})
        EXPECT_TRUE(BACKGROUND_LISTENING::launchDataFilePath(QString::fromUtf8(bad), 1).isEmpty()) << bad;
    EXPECT_TRUE(BACKGROUND_LISTENING::launchDataFilePath(QStringLiteral("abc"), 0).isEmpty());
    EXPECT_TRUE(BACKGROUND_LISTENING::launchDataFilePath(QStringLiteral("abc"), 6).isEmpty());
}

// Gathers every map the listener emits through dataChanged. With a direct connection, the lambda
// runs on the emitting thread, so replies are stored without the test thread's event loop having
// to deliver them.
class Replies : public QObject {
public:
    explicit Replies(BACKGROUND_LISTENING &l)
    {
        QObject::connect(&l, &BACKGROUND_LISTENING::dataChanged, this,
                         [this](const QVariantMap &m) { gathered.add(m); }, Qt::DirectConnection);
    }
    QList<QVariantMap> all() const { return gathered.all(); }
    // Scans a copy of the replies and is true as soon as any reply's "function" value matches.
    bool has(const QString &function) const
    {
        for (const QVariantMap &m : all())
            if (m.value(QStringLiteral("function")).toString() == function)
                return true;
        return false;
    }

private:
    testsupport::GatheredReplies gathered;
};

// One stored single key: the button it is saved under, the text the key editor stored, and the key
// code expected to be pressed.
struct SingleKeyCase {
    int position;  // of the 0xB0 byte, from 4
    int button;
    const char *text;
    uint32_t vk;
};

// Runs a listener against one simulated mouse, with a recording process runner, URL opener and key
// injector installed in place of the platform ones.
class ListenerOnMouse : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend = std::make_shared<platform::hidio::SimulatedHidBackend>();
        mouse = backend->addMouse(path, 0x5036, platform::hidio::BusUsb);
        // Lets the listener's reads wait for injected reports, which the stop-while-waiting and
        // settings-change tests depend on.
        mouse->setWaitForReports(true);
        platform::hidio::setBackend(backend);
        platform::setProcessRunner(&runner);
        platform::setUrlOpener(&urls);
        platform::setKeyInjector(&keys);
        // Control 2 asks for mouse listening. Profile 2 and UUID0001 pick the folder
        // Mouse/UUID0001/profile_2 that the launch tests write, and the path must match the
        // simulated mouse's path.
        request = {{QStringLiteral("Control"), 2},
                   {QStringLiteral("mouseProfile"), 2},
                   {QStringLiteral("vendor_id"), QStringLiteral("2DBF")},
                   {QStringLiteral("product_id"), QStringLiteral("5036")},
                   {QStringLiteral("currentHID_Path"), QString::fromUtf8(path)},
                   {QStringLiteral("qStr_MCU_UUID"), QStringLiteral("UUID0001")}};
    }
    void TearDown() override
    {
        // The thread is stopped before the backend and fakes are uninstalled, so it cannot still
        // be using them when they are reset.
        listener.stopThread();
        platform::hidio::setBackend(nullptr);
        platform::setProcessRunner(nullptr);
        platform::setUrlOpener(nullptr);
        platform::setKeyInjector(nullptr);
    }
    // Stores the cases' single keys, then presses each button in turn.
    template <size_t N>
    void runSingleKeyCases(const SingleKeyCase (&cases)[N])
    {
        // This folder matches the request's UUID and profile, so the listener reads these
        // settings.
        const QString folder = platform::appDataDir() + QStringLiteral("/Mouse/UUID0001/profile_2");
        ASSERT_TRUE(QDir().mkpath(folder));
        QJsonArray entries;
        // Every case is stored as launch type 4 (single key) under its own button.
        for (const SingleKeyCase &c : cases)
            entries.append(QJsonObject{{"currentButton", c.button}, {"launch", 4}, {"keyFunctionSingleKey", QString::fromUtf8(c.text)}});
        ASSERT_TRUE(testsupport::writeAll(folder + QStringLiteral("/UserLaunchData.json"), QJsonDocument(entries).toJson()));

        startListening();
        std::vector<uint32_t> want;
        for (const SingleKeyCase &c : cases) {
            SCOPED_TRACE(c.text);
            // A report reaches the listener only while the mouse is open, so each press waits for
            // an open handle first.
            ASSERT_TRUE(testsupport::waitUntil([&] { return mouse->openHandleCount() > 0; }));
            mouse->injectInputReport(platform::hidio::SimulatedMouse::notificationReport(c.position, 0xB0));
            want.push_back(c.vk);
            // The wait is for exactly one more press, so the presses line up with the cases in
            // order.
            ASSERT_TRUE(testsupport::waitUntil([&] { return keys.pressed().size() == want.size(); }));
        }
        EXPECT_EQ(keys.pressed(), want);
    }
    void startListening()
    {
        // The request is handed over before start, so the thread's first pass already knows the
        // mouse to open.
        listener.receiveDataFromQML(request);
        listener.start();
        ASSERT_TRUE(testsupport::waitUntil([&] { return mouse->openHandleCount() > 0; }));
    }

    const QByteArray path = "/dev/hidraw-sim-listener";
    std::shared_ptr<platform::hidio::SimulatedHidBackend> backend;
    std::shared_ptr<platform::hidio::SimulatedMouse> mouse;
    platform::RecordingProcessRunner runner;
    platform::RecordingUrlOpener urls;
    platform::RecordingKeyInjector keys;
    QVariantMap request;
    // listener is declared before replies so that replies can connect to a listener already
    // constructed.
    BACKGROUND_LISTENING listener;
    Replies replies{listener};
};

TEST_F(ListenerOnMouse, BatteryThenDpiChangeEndsTheThread)
{
    // A battery report sends a reply and leaves the thread running; the DPI change afterwards ends
    // it.
    startListening();
    mouse->injectInputReport(platform::hidio::SimulatedMouse::batteryReport(255, 1));
    ASSERT_TRUE(testsupport::waitUntil([&] { return replies.has(QStringLiteral("Update_BTL")); }));
    EXPECT_FALSE(listener.isFinished());
    const QVariantMap battery = replies.all().last();
    EXPECT_EQ(battery.value(QStringLiteral("Control")).toInt(), 2);
    EXPECT_EQ(battery.value(QStringLiteral("btl_percent")).toInt(), 255);
    EXPECT_EQ(battery.value(QStringLiteral("check_charging")).toInt(), 1);
    EXPECT_EQ(battery.value(QStringLiteral("ErrorOpenDevice")).toInt(), 0);

    // After the battery reply the mouse is reopened before the next report is injected, so this
    // waits for that.
    ASSERT_TRUE(testsupport::waitUntil([&] { return mouse->openHandleCount() > 0; }));
    mouse->injectInputReport(platform::hidio::SimulatedMouse::notificationReport(2, 0x47));
    // wait(5000) is true only if the thread ended within five seconds.
    ASSERT_TRUE(listener.wait(5000));
    const QVariantMap dpi = replies.all().last();
    EXPECT_EQ(dpi.value(QStringLiteral("function")).toString(), QStringLiteral("DPI_Change"));
    EXPECT_EQ(dpi.value(QStringLiteral("Data2")).toInt(), 0x47);
    // A DPI change replies with Delay -1, whereas a profile change replies with Delay 1.
    EXPECT_EQ(dpi.value(QStringLiteral("Delay")).toInt(), -1);
    // Keys of the earlier battery reply ride along.
    EXPECT_EQ(dpi.value(QStringLiteral("btl_percent")).toInt(), 255);
    // The thread releases the mouse when it ends.
    EXPECT_EQ(mouse->openHandleCount(), 0);
}

TEST_F(ListenerOnMouse, ProfileChangeEndsTheThread)
{
    // Relative position 5 is byte 9, where 0x41 decodes as a profile change.
    startListening();
    mouse->injectInputReport(platform::hidio::SimulatedMouse::notificationReport(5, 0x41));
    ASSERT_TRUE(listener.wait(5000));
    ASSERT_FALSE(replies.all().isEmpty());
    const QVariantMap r = replies.all().last();
    EXPECT_EQ(r.value(QStringLiteral("function")).toString(), QStringLiteral("Profile_Cycle"));
    EXPECT_EQ(r.value(QStringLiteral("Delay")).toInt(), 1);
}

TEST_F(ListenerOnMouse, LostDeviceIsReportedOnce)
{
    // An unplugged mouse yields exactly one reply, with ErrorOpenDevice 1 and the mouse Control
    // value, and the thread ends.
    startListening();
    mouse->unplug();
    ASSERT_TRUE(listener.wait(5000));
    ASSERT_EQ(replies.all().size(), 1);
    EXPECT_EQ(replies.all().first().value(QStringLiteral("ErrorOpenDevice")).toInt(), 1);
    EXPECT_EQ(replies.all().first().value(QStringLiteral("Control")).toInt(), 2);
}

TEST_F(ListenerOnMouse, OpenErrorReportEndsTheThread)
{
    startListening();
    // These are the same bytes as the decoder table's "open error" case.
    QByteArray r(64, '\0');
    r[0] = char(0xC0);
    r[1] = 0x09;
    r[2] = 0x01;
    r[4] = char(0xDD);
    mouse->injectInputReport(r);
    ASSERT_TRUE(listener.wait(5000));
    ASSERT_FALSE(replies.all().isEmpty());
    EXPECT_EQ(replies.all().last().value(QStringLiteral("ErrorOpenDevice")).toInt(), 1);
}

TEST_F(ListenerOnMouse, StopWhileWaitingForAReport)
{
    startListening();
    // stopThread returns only once the thread has finished, with no reply sent and the mouse
    // closed.
    listener.stopThread();
    EXPECT_TRUE(listener.isFinished());
    EXPECT_TRUE(replies.all().isEmpty());
    EXPECT_EQ(mouse->openHandleCount(), 0);
}

TEST_F(ListenerOnMouse, IdleAndEmptyPathKeepTheThreadAlive)
{
    // Control -1 starts the thread with nothing to do; it keeps running.
    request.insert(QStringLiteral("Control"), -1);
    listener.receiveDataFromQML(request);
    listener.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return listener.isRunning(); }));
    // A mouse request without a path: nothing is opened, nothing replied.
    request.insert(QStringLiteral("Control"), 2);
    request.insert(QStringLiteral("currentHID_Path"), QString());
    listener.receiveDataFromQML(request);
    // The capture starts after the request is handed over, so the wait depends on the message
    // being logged after this point.
    testsupport::LogCapture log;
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains(QStringLiteral("devpath is null / empty")); }));
    EXPECT_FALSE(listener.isFinished());
    EXPECT_EQ(mouse->openHandleCount(), 0);
    listener.stopThread();
    EXPECT_TRUE(listener.isFinished());
    EXPECT_TRUE(replies.all().isEmpty());
}

TEST_F(ListenerOnMouse, LaunchActions)
{
    const QString folder = platform::appDataDir() + QStringLiteral("/Mouse/UUID0001/profile_2");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Types used: 2 runs a program, 3 opens a web page, 4 presses a single key. Button 1 has two
    // entries, and only its program runs, so the first entry for a button is the one acted on.
    const QJsonArray entries{
        QJsonObject{{"currentButton", 1}, {"launch", 2}, {"software_path", "/opt/My Tools/tool"}},
        QJsonObject{{"currentButton", 1}, {"launch", 3}, {"webside_path", "https://second.example"}},
        QJsonObject{{"currentButton", 2}, {"launch", 3}, {"webside_path", "https://example.com/page"}},
        QJsonObject{{"launch", 4}, {"keyFunctionSingleKey", "a"}},  // no button: 0
        QJsonObject{{"currentButton", 6}, {"launch", 3}, {"webside_path", "file:///etc/passwd"}},
        QJsonObject{{"currentButton", 7}, {"launch", 9}},
    };
    ASSERT_TRUE(testsupport::writeAll(folder + QStringLiteral("/UserLaunchData.json"), QJsonDocument(entries).toJson()));

    startListening();
    using SM = platform::hidio::SimulatedMouse;
    testsupport::LogCapture log;
    // Reports reach the listener only while it has the mouse open.
    auto inject = [&](const QByteArray &r) {
        ASSERT_TRUE(testsupport::waitUntil([&] { return mouse->openHandleCount() > 0; }));
        mouse->injectInputReport(r);
    };
    // notificationReport's position counts from byte 4.
    inject(SM::notificationReport(0, 0xB0));  // position 4: button 1
    ASSERT_TRUE(testsupport::waitUntil([&] { return runner.calls().size() == 1; }));
    inject(SM::notificationReport(1, 0xB0));  // button 2
    ASSERT_TRUE(testsupport::waitUntil([&] { return urls.opened().size() == 1; }));
    inject(SM::notificationReport(5, 0xB0));  // position 9: button 0
    ASSERT_TRUE(testsupport::waitUntil([&] { return keys.pressed().size() == 1; }));
    inject(SM::notificationReport(6, 0xB0));  // button 6: not a web address
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains(QStringLiteral("Invalid URL provided")); }));
    inject(SM::notificationReport(7, 0xB0));  // button 7: unknown launch type
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains(QStringLiteral("Unknown launch type:")); }));

    // A program path with a space is passed whole as the program, with no arguments, and is
    // started detached.
    const auto call = runner.calls().first();
    EXPECT_TRUE(call.detached);
    EXPECT_EQ(call.request.program, QStringLiteral("/opt/My Tools/tool"));
    EXPECT_TRUE(call.request.arguments.isEmpty());
    // Only the https page for button 2 is opened: the second entry for button 1 and the file URL
    // for button 6 open nothing.
    EXPECT_EQ(urls.opened(), QList<QUrl>{QUrl(QStringLiteral("https://example.com/page"))});
    EXPECT_EQ(keys.pressed(), std::vector<uint32_t>{0x41});
    EXPECT_EQ(runner.calls().size(), 1);
    // Launch notifications send no reply of their own.
    EXPECT_TRUE(replies.all().isEmpty());
    // Unlike DPI and profile changes, launch notifications leave the thread running.
    EXPECT_FALSE(listener.isFinished());
}

// Single keys as the key editor stores them: a key it names with a word is
// pressed as that key, not as the word's first letter.
TEST_F(ListenerOnMouse, SingleKeysNamedByAWordPressThatKey)
{
    // Relative position 5 (byte 9) decodes as button 0, so the positions skip 5, and button 8 is
    // not used.
    const SingleKeyCase cases[] = {
        {0, 1, "F5", 0x74}, {1, 2, "Enter", 0x0D}, {2, 3, "F11", 0x7A}, {3, 4, "Tab", 0x09},
        {4, 5, "x", 0x58},  {6, 6, "LWin", 0x5B},  {7, 7, "F", 0x46},   {8, 9, "<>", 0xE2},
    };
    runSingleKeyCases(cases);
}

// A key named by the character it types, and AltGr, are pressed by their
// own codes: "{" is not F12's code 0x7B, Turkish "\u0131" is not "I".
TEST_F(ListenerOnMouse, SingleKeysNamedByTheirCharacterPressThatKey)
{
    // Character keys are expected as platform::kCharacterCode plus the character's Unicode value;
    // AltGr has a code of its own.
    const SingleKeyCase cases[] = {
        {0, 1, "AltGr", platform::kAltGrCode},
        {1, 2, "{", platform::kCharacterCode + '{'},
        {2, 3, "\u0131", platform::kCharacterCode + 0x131},
        {3, 4, "\u00f6", platform::kCharacterCode + 0xf6},
    };
    runSingleKeyCases(cases);
}

// A stored text that is not the name of one key (a combination, a word)
// presses nothing and says so; before, its first character's code was
// pressed ("Ctrl+Up" pressed Ctrl's "C").
TEST_F(ListenerOnMouse, LaunchKeysThatNameNoKeyAreRefused)
{
    // Each text is stored under button 1 and pressed once; every press must add exactly one
    // refusal to the log.
    const char *const texts[] = {"Ctrl+Up", "abc", "f1x", "Win+E", "Shift+\u00f6"};
    const QString folder = platform::appDataDir() + QStringLiteral("/Mouse/UUID0001/profile_2");
    ASSERT_TRUE(QDir().mkpath(folder));
    startListening();
    testsupport::LogCapture log;
    // Counting the refusals, instead of testing that the message appears at all, makes each press
    // show up in the log as a refusal of its own.
    int refused = 0;
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        const QJsonArray entries{QJsonObject{{"currentButton", 1}, {"launch", 4}, {"keyFunctionSingleKey", text}}};
        ASSERT_TRUE(
            testsupport::writeAll(folder + QStringLiteral("/UserLaunchData.json"), QJsonDocument(entries).toJson()));
        ASSERT_TRUE(testsupport::waitUntil([&] { return mouse->openHandleCount() > 0; }));
        mouse->injectInputReport(platform::hidio::SimulatedMouse::notificationReport(0, 0xB0));
        ++refused;
        ASSERT_TRUE(testsupport::waitUntil([&] {
            return log.count(QStringLiteral("refused: the stored text is not the name of one key")) == refused;
        }));
    }
    // None of the texts may lead to any key press.
    EXPECT_TRUE(keys.pressed().empty());
}

// A program chosen as an application entry (the launch dialog offers them)
// starts the entry's command, without a shell; entries that cannot be
// started that way start nothing.
TEST_F(ListenerOnMouse, ApplicationEntriesStartTheirCommand)
{
    // For each desktop entry: the program and arguments expected, and the working directory, which
    // is empty when the entry has no Path line.
    struct Case {
        const char *name;
        const char *entry;
        const char *program;  // null: nothing starts
        QStringList arguments;
        const char *folder;
    } const cases[] = {
        {"plain", "[Desktop Entry]\nType=Application\nName=Tool\nExec=/opt/tool --start\n", "/opt/tool",
         {"--start"}, ""},
        {"quoted, with placeholders and a percent",
         "[Desktop Entry]\nType=Application\nExec=\"/opt/My Tools/tool\" --level=50%% %U \"a \\\"b\\\"\" %f\nPath=/opt\n",
         "/opt/My Tools/tool", {"--level=50%", "a \"b\""}, "/opt"},
        {"other groups are not read", "[Desktop Action x]\nExec=/bin/false\n[Desktop Entry]\nType=Application\nExec=/opt/a\n",
         "/opt/a", {}, ""},
        {"a terminal program", "[Desktop Entry]\nType=Application\nTerminal=true\nExec=/opt/a\n", nullptr, {}, ""},
        {"a link", "[Desktop Entry]\nType=Link\nURL=https://example.com\n", nullptr, {}, ""},
        {"an open quote", "[Desktop Entry]\nType=Application\nExec=\"/opt/a\n", nullptr, {}, ""},
        {"no Exec", "[Desktop Entry]\nType=Application\n", nullptr, {}, ""},
    };
    // The entry file and the settings file are rewritten for every case, before the button is
    // pressed.
    const QString folder = platform::appDataDir() + QStringLiteral("/Mouse/UUID0001/profile_2");
    ASSERT_TRUE(QDir().mkpath(folder));
    startListening();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString entry = folder + QStringLiteral("/tool.desktop");
        ASSERT_TRUE(testsupport::writeAll(entry, QByteArray(c.entry)));
        const QJsonArray entries{QJsonObject{{"currentButton", 1}, {"launch", 2}, {"software_path", entry}}};
        ASSERT_TRUE(testsupport::writeAll(folder + QStringLiteral("/UserLaunchData.json"), QJsonDocument(entries).toJson()));
        // The runner is cleared and a new log capture started for each case, so neither an earlier
        // call nor an earlier message can satisfy this case's checks.
        runner.clear();
        testsupport::LogCapture log;
        ASSERT_TRUE(testsupport::waitUntil([&] { return mouse->openHandleCount() > 0; }));
        mouse->injectInputReport(platform::hidio::SimulatedMouse::notificationReport(0, 0xB0));
        // Either message ends the wait, so refused entries finish as well as started ones.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            return log.contains(QStringLiteral("Program executed successfully!"))
                   || log.contains(QStringLiteral("Failed to execute program."));
        }));
        if (!c.program) {
            EXPECT_TRUE(runner.calls().isEmpty());
            continue;
        }
        ASSERT_EQ(runner.calls().size(), 1);
        const auto call = runner.calls().first();
        EXPECT_TRUE(call.detached);
        EXPECT_EQ(call.request.program, QString::fromUtf8(c.program));
        EXPECT_EQ(call.request.arguments, c.arguments);
        EXPECT_EQ(call.request.workingDirectory, QString::fromUtf8(c.folder));
    }
}

TEST_F(ListenerOnMouse, LaunchWithoutSettingsOrWithABadIdentifier)
{
    // An identifier with ../ yields no settings path, so a press finds no settings and runs
    // nothing.
    request.insert(QStringLiteral("qStr_MCU_UUID"), QStringLiteral("../../escape"));
    startListening();
    testsupport::LogCapture log;
    mouse->injectInputReport(platform::hidio::SimulatedMouse::notificationReport(0, 0xB0));
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains(QStringLiteral("User settings not found.")); }));
    EXPECT_TRUE(runner.calls().isEmpty());
}

// The page hands the listener its latest settings while the listener waits
// for a report (a profile picked on the page, another mouse chosen, the
// monitor opened), twice before anything arrives: the listener acts on the
// latest, not on what it held when its read began.
TEST_F(ListenerOnMouse, SettingsChangedTwiceWhileWaitingForAReportTakeTheLatest)
{
    // A second mouse on the same backend lets a row switch the listener from one mouse to the
    // other.
    const QByteArray pathB = "/dev/hidraw-sim-listener-b";
    auto mouseB = backend->addMouse(pathB, 0x5036, platform::hidio::BusUsb);
    mouseB->setWaitForReports(true);
    // Button 1 opens a page of its own in each mouse's profiles.
    for (const char *uuid : {"UUID0001", "UUID0002"})
        for (int profile = 1; profile <= 3; ++profile) {
            const QString folder = platform::appDataDir() + QStringLiteral("/Mouse/%1/profile_%2").arg(QLatin1String(uuid)).arg(profile);
            ASSERT_TRUE(QDir().mkpath(folder));
            const QJsonArray entries{QJsonObject{{"currentButton", 1}, {"launch", 3},
                                                 {"webside_path", QStringLiteral("https://%1.example/p%2").arg(QLatin1String(uuid)).arg(profile)}}};
            ASSERT_TRUE(testsupport::writeAll(folder + QStringLiteral("/UserLaunchData.json"), QJsonDocument(entries).toJson()));
        }
    // The simulated graphics driver serves the row that asks for readings with Control 1.
    platform::installAdlxBackend(std::make_shared<platform::SimulatedAdlx>());

    using Change = std::vector<std::pair<const char *, QVariant>>;
    struct Row {
        const char *name;
        std::vector<Change> changes;  // each handed over before a report arrives
        const char *pressedOn;        // the mouse whose button 1 is then pressed; null: none
        const char *opened;           // the page that button opens; or the reply awaited
    };
    const QString b = QString::fromUtf8(pathB);
    const QString a = QString::fromUtf8(path);
    const std::vector<Row> rows = {
        {"the profile picked twice", {{{"mouseProfile", 3}}, {{"mouseProfile", 1}}}, "a", "https://UUID0001.example/p1"},
        {"another mouse, then its profile",
         {{{"currentHID_Path", b}, {"qStr_MCU_UUID", "UUID0002"}}, {{"currentHID_Path", b}, {"qStr_MCU_UUID", "UUID0002"}, {"mouseProfile", 3}}},
         "b", "https://UUID0002.example/p3"},
        {"another mouse and back with another profile",
         {{{"currentHID_Path", b}, {"qStr_MCU_UUID", "UUID0002"}}, {{"currentHID_Path", a}, {"qStr_MCU_UUID", "UUID0001"}, {"mouseProfile", 1}}},
         "a", "https://UUID0001.example/p1"},
        {"the readings, then another card", {{{"Control", 1}, {"CurrentGPUIndex", 0}}, {{"Control", 1}, {"CurrentGPUIndex", 1}}}, nullptr, "readings"},
    };
    // The counts taken before each row mean only that row's opens and replies are checked; the
    // thread is started and stopped for every row.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const int opened = urls.opened().size();
        const int replied = replies.all().size();
        startListening();
        // latest starts from the fixture's request, and each change is merged on top of the one
        // before it, so the second handover carries both.
        QVariantMap latest = request;
        for (const Change &c : row.changes) {
            for (const auto &kv : c)
                latest.insert(QLatin1String(kv.first), kv.second);
            listener.receiveDataFromQML(latest);
        }
        if (row.pressedOn) {
            auto &m = std::string(row.pressedOn) == "a" ? mouse : mouseB;
            auto &other = std::string(row.pressedOn) == "a" ? mouseB : mouse;
            // Only the mouse named last may be open; the other must be closed.
            ASSERT_TRUE(testsupport::waitUntil([&] { return m->openHandleCount() > 0 && other->openHandleCount() == 0; }, 5000))
                << "the listener reads the mouse the page asked for last";
            m->injectInputReport(platform::hidio::SimulatedMouse::notificationReport(0, 0xB0));
            ASSERT_TRUE(testsupport::waitUntil([&] { return urls.opened().size() > opened; }, 5000));
            EXPECT_EQ(urls.opened().mid(opened), QList<QUrl>{QUrl(QLatin1String(row.opened))});
        } else {
            // With Control 1 the listener replies with readings and leaves the mouse closed.
            ASSERT_TRUE(testsupport::waitUntil([&] { return replies.all().size() > replied; }, 5000)) << "no readings";
            EXPECT_EQ(replies.all().last().value(QStringLiteral("Control")).toInt(), 1);
            EXPECT_EQ(mouse->openHandleCount(), 0);
        }
        listener.stopThread();
        ASSERT_TRUE(listener.isFinished());
    }
    // The driver backend is uninstalled so that later tests do not see it.
    platform::installAdlxBackend(nullptr);
}

// The card's readings as the simulated driver gives them, whole numbers as
// text, for the card the request names.
TEST(ListenerReadings, GraphicsCardTurnReplies)
{
    // Card 1 gets every metric as supported, with a value. The expected texts show the fractions
    // being dropped rather than rounded: 37.6 gives "37" and 74.9 gives "74".
    std::vector<platform::SimGpuCard> cards = platform::SimulatedAdlx::fixtureCards();
    ASSERT_GE(cards.size(), 2u);
    const double values[platform::kGpuMetricCount] = {37.6, 180.0, 1450.0, 2048.0, 2300.0, 1000.0, 61.2, 74.9};
    for (int i = 0; i < platform::kGpuMetricCount; ++i) {
        cards[1].readings[size_t(i)].supported = true;
        cards[1].readings[size_t(i)].value = values[i];
    }
    platform::installAdlxBackend(std::make_shared<platform::SimulatedAdlx>(cards));

    BACKGROUND_LISTENING listener;
    Replies replies(listener);
    // CurrentGPUIndex 1 selects the second card, the one given values here.
    listener.receiveDataFromQML({{QStringLiteral("Control"), 1}, {QStringLiteral("CurrentGPUIndex"), 1}});
    listener.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !replies.all().isEmpty(); }));
    // The thread is ended before the driver backend is removed, so it does not query a backend
    // that is gone.
    listener.stopTerminate();
    platform::installAdlxBackend(nullptr);
    EXPECT_TRUE(listener.isFinished());
    const QVariantMap r = replies.all().first();
    EXPECT_EQ(r.value(QStringLiteral("Control")).toInt(), 1);
    EXPECT_EQ(r.value(QStringLiteral("hasData")).toInt(), 1);
    const char *const keys[platform::kGpuMetricCount] = {"GPU_Usage", "GPU_TotalBoardPower", "GPU_FanSpeed",
                                                        "GPU_VRAMUsage", "GPU_ClockSpeed", "GPU_VRAMClockSpeed",
                                                        "GPU_Temperature", "GPU_HotspotTemperature"};
    const char *const texts[platform::kGpuMetricCount] = {"37", "180", "1450", "2048", "2300", "1000", "61", "74"};
    for (int i = 0; i < platform::kGpuMetricCount; ++i)
        EXPECT_EQ(r.value(QLatin1String(keys[i])).toString(), QLatin1String(texts[i])) << keys[i];
}

} // namespace
