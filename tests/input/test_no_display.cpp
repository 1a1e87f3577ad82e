// Without a reachable X display (a Wayland session without X, a service
// start): the foreground monitor produces no records and says so once; the
// keyboard hook and key presses fail cleanly.
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "TestSupport.h"
#include "input/ForegroundMonitor.h"
#include "platform/keyhook/KeyEvents.h"
#include "platform/keyinject/KeyInjector.h"

namespace {

// Collects what is written to the standard error stream while it lives.
class StderrCapture {
public:
    StderrCapture()
    {
        file.open();
        std::fflush(stderr);
        saved = ::dup(2);
        ::dup2(file.handle(), 2);
    }
    ~StderrCapture() { restore(); }
    QByteArray text()
    {
        restore();
        return testsupport::readAll(file.fileName());
    }

private:
    void restore()
    {
        if (saved >= 0) {
            std::fflush(stderr);
            ::dup2(saved, 2);
            ::close(saved);
            saved = -1;
        }
    }
    QTemporaryFile file;
    int saved = -1;
};

TEST(NoDisplay, MonitorSeesNothingAndSaysSoOnce)
{
    StderrCapture capture;
    EXPECT_EQ(getForegroundAppInfo().ProcessID, 0u);
    EXPECT_EQ(getForegroundAppInfo().ProcessID, 0u);

    setForegroundSamplePeriodMs(1);
    controlMonitorThread(1);
    EXPECT_TRUE(foregroundMonitorActive());
    stopForegroundMonitor();
    setForegroundSamplePeriodMs(200);
    {
        std::lock_guard<std::mutex> l(foregroundQueueMutex);
        EXPECT_TRUE(foregroundAppQueue.empty());
    }
    const QByteArray err = capture.text();
    // Once per process: a repeated run (--gtest_repeat) has been told already.
    static int told = 0;
    told += err.count("no X display");
    EXPECT_EQ(told, 1) << err.constData();
}

TEST(NoDisplay, KeyboardFailsCleanly)
{
    auto source = platform::makeDesktopKeyEventSource();
    EXPECT_FALSE(source->open());
    platform::RawKeyEvent e;
    EXPECT_FALSE(source->next(e, 1));
    source->close();
    EXPECT_FALSE(platform::keyInjector().pressKey(0x41));
}

} // namespace
