// The foreground monitor with a scripted sampler, and the X11 sample itself
// under the test X server.
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTextCodec>

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "input/ForegroundMonitor.h"
#include "platform/foreground/ForegroundWindow.h"
#include "X11TestWindows.h"

namespace {

ForegroundAppInfo rec(uint32_t pid, const char *path)
{
    ForegroundAppInfo r;
    r.ProcessID = pid;
    r.ExePath = path;
    r.ExeName = exeNameFromPath(path);
    return r;
}

// Serves a script of samples, then repeats the last one; counts the calls.
class ScriptedSampler {
public:
    explicit ScriptedSampler(std::vector<ForegroundAppInfo> s) : script(std::move(s)) {}
    ForegroundAppInfo operator()()
    {
        std::lock_guard<std::mutex> l(m);
        const size_t i = calls < script.size() ? calls : script.size() - 1;
        ++calls;
        return script[i];
    }
    size_t count()
    {
        std::lock_guard<std::mutex> l(m);
        return calls;
    }

private:
    std::mutex m;
    std::vector<ForegroundAppInfo> script;
    size_t calls = 0;
};

std::vector<ForegroundAppInfo> drainQueue()
{
    std::lock_guard<std::mutex> l(foregroundQueueMutex);
    std::vector<ForegroundAppInfo> out(foregroundAppQueue.begin(), foregroundAppQueue.end());
    foregroundAppQueue.clear();
    return out;
}

class Monitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        setForegroundSamplePeriodMs(1);
        drainQueue();
    }
    void TearDown() override
    {
        stopForegroundMonitor();
        setForegroundSampler(nullptr);
        setForegroundSamplePeriodMs(200);
        monitorThreadRunning = true;
        drainQueue();
    }
};

TEST_F(Monitor, QueuesOneRecordPerChange)
{
    auto sampler = std::make_shared<ScriptedSampler>(std::vector<ForegroundAppInfo>{
        rec(0, ""),                          // no window: never queued
        rec(100, "/usr/bin/editor"),         // first program
        rec(100, "/usr/bin/editor"),         // another window of it: nothing
        rec(101, "/usr/bin/editor"),         // restarted under a new id: one record
        rec(0, ""),                          // the desktop
        rec(200, ""),                        // a process that cannot be read: id change counts
        rec(300, "C:\\Games\\Tf\\hl2.exe"),  // a Windows program
    });
    setForegroundSampler([sampler] { return (*sampler)(); });
    controlMonitorThread(1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return sampler->count() > 10; }));
    stopForegroundMonitor();
    EXPECT_FALSE(foregroundMonitorActive());

    const std::vector<ForegroundAppInfo> got = drainQueue();
    std::vector<uint32_t> pids;
    for (const auto &r : got)
        pids.push_back(r.ProcessID);
    EXPECT_EQ(pids, (std::vector<uint32_t>{100, 101, 200, 300}));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3].ExeName, "hl2.exe");
    EXPECT_EQ(got[2].ExePath, "");
}

// Records as the sampler makes them: a Wine game (Windows image path, its
// version strings), then the desktop, whose window belongs to no process
// that can be told (id 0), then the same game again.
TEST_F(Monitor, ALookAtTheDesktopDoesNotQueueTheSameGameAgain)
{
    ForegroundAppInfo game = rec(4711, "C:\\Games\\App\\app.exe");
    game.WindowTitle = "App";
    game.CompanyName = "Maker";
    game.FileVersion = "1.0.0.1";
    ForegroundAppInfo desktop;
    desktop.WindowTitle = "Desktop";
    ForegroundAppInfo other = rec(4800, "/usr/bin/editor");
    auto sampler = std::make_shared<ScriptedSampler>(std::vector<ForegroundAppInfo>{
        game, game, desktop, desktop, game, desktop, game, other, desktop, game});
    setForegroundSampler([sampler] { return (*sampler)(); });
    controlMonitorThread(1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return sampler->count() > 12; }));
    stopForegroundMonitor();

    std::vector<std::string> names;
    for (const ForegroundAppInfo &r : drainQueue())
        names.push_back(r.ExeName);
    EXPECT_EQ(names, (std::vector<std::string>{"app.exe", "editor", "app.exe"}));
}

TEST_F(Monitor, ConsoleLinesUseTheLocaleEncoding)
{
    QTextCodec *big5 = QTextCodec::codecForName("Big5");
    ASSERT_NE(big5, nullptr);
    QTextCodec *old = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(big5);
    setForegroundSampler([] { return rec(42, "/opt/遊戲/game"); });
    testing::internal::CaptureStdout();
    controlMonitorThread(1);
    const bool queued = testsupport::waitUntil([] {
        std::lock_guard<std::mutex> l(foregroundQueueMutex);
        return !foregroundAppQueue.empty();
    });
    stopForegroundMonitor();
    const std::string out = testing::internal::GetCapturedStdout();
    QTextCodec::setCodecForLocale(old);
    ASSERT_TRUE(queued);
    for (const QString &line : {QStringLiteral("[背景偵測] 偵測到活動視窗切換！"), QStringLiteral("  - 完整路徑: /opt/遊戲/game"),
                                QStringLiteral("[Monitor] 偵測到切換視窗: game")}) {
        const QByteArray expected = big5->fromUnicode(line + QLatin1Char('\n'));
        EXPECT_NE(out.find(expected.toStdString()), std::string::npos) << line.toStdString();
    }
}

TEST_F(Monitor, NeverTwoProducers)
{
    std::atomic<int> concurrent{0}, maxConcurrent{0}, calls{0};
    setForegroundSampler([&] {
        const int now = ++concurrent;
        int seen = maxConcurrent.load();
        while (now > seen && !maxConcurrent.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --concurrent;
        return rec(uint32_t(1 + (++calls % 3)), "/bin/x");
    });
    // Started twice, and switched off and on again quickly, many times.
    for (int i = 0; i < 50; ++i) {
        controlMonitorThread(1);
        controlMonitorThread(1);
        controlMonitorThread(0);
        controlMonitorThread(1);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return calls.load() > 20; }));
    EXPECT_TRUE(foregroundMonitorActive());
    stopForegroundMonitor();
    EXPECT_FALSE(foregroundMonitorActive());
    EXPECT_EQ(maxConcurrent.load(), 1);
    const int after = calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls.load(), after);  // joined: nothing samples any more
}

TEST_F(Monitor, OtherControlValuesDoNothing)
{
    setForegroundSampler([] { return rec(1, "/bin/x"); });
    controlMonitorThread(7);
    controlMonitorThread(-1);
    EXPECT_FALSE(foregroundMonitorActive());
    // Switched off, the loop ends by itself at its next check.
    controlMonitorThread(1);
    ASSERT_TRUE(foregroundMonitorActive());
    controlMonitorThread(0);
    EXPECT_TRUE(testsupport::waitUntil([] { return !foregroundMonitorActive(); }));
}

TEST(ForegroundProcess, WindowsImageFromWineCommandLines)
{
    struct Case {
        std::string args;
        std::string image;
    } const cases[] = {
        {std::string("C:\\Games\\Tf\\hl2.exe\0-game\0tf", 25), "C:\\Games\\Tf\\hl2.exe"},
        {std::string("start.exe\0/exec\0Z:\\home\\u\\Game\\GAME.EXE", 40), "Z:\\home\\u\\Game\\GAME.EXE"},
        {std::string("/home/u/.steam/steam/steamapps/common/Game/game.exe", 51), "/home/u/.steam/steam/steamapps/common/Game/game.exe"},
        {std::string("wineserver\0-p", 13), ""},
        {std::string(), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(platform::windowsImageFromCommandLine(c.args), c.image);
}

TEST(ForegroundProcess, WindowsImagesMapToTheWinePrefix)
{
    struct Case {
        const char *path;
        const char *prefix;
        const char *local;
    } const cases[] = {
        {"C:\\Games\\Tf\\hl2.exe", "/home/u/.wine", "/home/u/.wine/dosdevices/c:/Games/Tf/hl2.exe"},
        {"Z:\\home\\u\\game.exe", "/pfx", "/pfx/dosdevices/z:/home/u/game.exe"},
        {"C:\\Games\\..\\..\\etc\\x.exe", "/pfx", ""},
        {"C:\\x.exe", "", ""},
        {"relative\\x.exe", "/pfx", ""},
        {"", "/pfx", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(platform::localPathForWindowsImage(c.path, c.prefix), c.local) << c.path;
}

TEST(ForegroundProcess, OwnProcessImage)
{
    const platform::ProcessImageInfo self = platform::processImage(uint32_t(QCoreApplication::applicationPid()));
    EXPECT_EQ(QString::fromStdString(self.imagePath), QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    EXPECT_EQ(self.elevated, geteuid() == 0);
    EXPECT_EQ(self.localPath, self.imagePath);
    EXPECT_TRUE(platform::processImage(0).imagePath.empty());
    // Not a Windows program: no version strings.
    EXPECT_TRUE(platform::versionString(self.imagePath, "CompanyName").empty());
}

TEST(ForegroundWindow, ActiveWindowOfThisProcess)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !x11test::displayReachable())
        GTEST_SKIP() << "no X display";
    const std::string title = "前景視窗測試 — 遊戲";
    const unsigned long w = x11test::makeActiveWindow(title);
    ASSERT_NE(w, 0ul);
    const ForegroundAppInfo info = getForegroundAppInfo();

    // The running monitor queues the same record.
    drainQueue();
    setForegroundSamplePeriodMs(1);
    controlMonitorThread(1);
    const bool queued = testsupport::waitUntil([] {
        std::lock_guard<std::mutex> l(foregroundQueueMutex);
        return !foregroundAppQueue.empty();
    });
    stopForegroundMonitor();
    setForegroundSamplePeriodMs(200);
    monitorThreadRunning = true;
    const std::vector<ForegroundAppInfo> records = drainQueue();
    x11test::destroyWindow(w);
    ASSERT_TRUE(queued);
    EXPECT_EQ(records.front().ProcessID, info.ProcessID);
    EXPECT_EQ(records.front().ExePath, info.ExePath);

    EXPECT_EQ(info.ProcessID, uint32_t(QCoreApplication::applicationPid()));
    EXPECT_EQ(info.WindowTitle, title);
    EXPECT_EQ(QString::fromStdString(info.ExePath), QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    EXPECT_EQ(info.ExeName, exeNameFromPath(info.ExePath));
    EXPECT_FALSE(info.ExeName.empty());
}

// A window whose _NET_WM_PID names another process, as a program in a
// sandbox of its own gives its pid there: the record names the process that
// made the window.
TEST(ForegroundWindow, TheWindowsOwnerCountsNotThePidItClaims)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !x11test::displayReachable())
        GTEST_SKIP() << "no X display";
    QProcess other;
    other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(other.waitForStarted());
    const unsigned long w = x11test::makeActiveWindow("sandboxed");
    ASSERT_NE(w, 0ul);
    x11test::claimPid(w, long(other.processId()));
    const ForegroundAppInfo info = getForegroundAppInfo();
    x11test::destroyWindow(w);
    other.kill();
    other.waitForFinished();
    EXPECT_EQ(info.ProcessID, uint32_t(QCoreApplication::applicationPid()));
    EXPECT_EQ(QString::fromStdString(info.ExePath), QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
}

// An X server of its own on which the sampler connects first; gone when
// killed. DISPLAY names it from then on.
bool startOwnXServer(QProcess &xvfb)
{
    const QByteArray name = testsupport::startPrivateXvfb(xvfb);
    if (name.isEmpty())
        return false;
    qputenv("DISPLAY", name);
    return true;
}

// The X server the monitor samples goes away (a restart, a logout): the
// program goes on, and the next sample connects to the display DISPLAY then
// names. Run in a process of its own, whose first connection is that server.
TEST(ForegroundWindowDeathTest, ALostXServerIsSampledAgainOnTheNextDisplay)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !x11test::displayReachable())
        GTEST_SKIP() << "no X display";
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const QByteArray suiteDisplay = qgetenv("DISPLAY");
    EXPECT_EXIT(
        {
            QProcess xvfb;
            if (!startOwnXServer(xvfb))
                std::_Exit(2);
            getForegroundAppInfo();  // connects to the server of its own
            xvfb.kill();
            xvfb.waitForFinished();
            // Its number is free again and another test's server may take it:
            // the sample must find no server to connect anew to.
            qunsetenv("DISPLAY");
            if (getForegroundAppInfo().ProcessID != 0)
                std::_Exit(3);
            qputenv("DISPLAY", suiteDisplay);
            const unsigned long w = x11test::makeActiveWindow("after the restart");
            const bool sampled = testsupport::waitUntil(
                [] { return getForegroundAppInfo().ProcessID == uint32_t(::getpid()); }, 10000);
            x11test::destroyWindow(w);
            std::_Exit(sampled ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

// The same through the real sampler under the test X server: this process's
// window, then a desktop window that names no process, then this process's
// window again: one record.
TEST(ForegroundWindow, ADesktopWindowBetweenTwoLooksAtAProgramQueuesNothingNew)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !x11test::displayReachable())
        GTEST_SKIP() << "no X display";
    drainQueue();
    std::atomic<int> samples{0};
    setForegroundSampler([&] {
        ForegroundAppInfo r = getForegroundAppInfo();
        ++samples;
        return r;
    });
    setForegroundSamplePeriodMs(1);
    const auto sampledTwiceMore = [&] {
        const int from = samples.load();
        return testsupport::waitUntil([&] { return samples.load() >= from + 2; });
    };
    const unsigned long program = x11test::makeActiveWindow("program");
    const unsigned long desktop = x11test::makeActiveWindow("Desktop", false);
    x11test::activateWindow(program);
    controlMonitorThread(1);
    EXPECT_TRUE(sampledTwiceMore());
    x11test::activateWindow(desktop);
    EXPECT_TRUE(sampledTwiceMore());
    const ForegroundAppInfo seenDesktop = getForegroundAppInfo();
    x11test::activateWindow(program);
    EXPECT_TRUE(sampledTwiceMore());
    stopForegroundMonitor();
    setForegroundSampler(nullptr);
    setForegroundSamplePeriodMs(200);
    monitorThreadRunning = true;
    x11test::destroyWindow(desktop);
    x11test::destroyWindow(program);

    EXPECT_EQ(seenDesktop.ProcessID, 0u);
    EXPECT_EQ(seenDesktop.WindowTitle, "Desktop");
    const std::vector<ForegroundAppInfo> records = drainQueue();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ProcessID, uint32_t(QCoreApplication::applicationPid()));
}

} // namespace
