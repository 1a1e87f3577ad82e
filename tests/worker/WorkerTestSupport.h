#pragma once
// Shared pieces of the worker tests: a fresh application-data folder per
// test, a feedable foreground source and a sleeper that keeps real-thread
// tests quick.
#include <QDir>
#include <QFile>
#include <QList>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/paths/AppPaths.h"
#include "platform/settings/Settings.h"
#include "platform/sleep/Sleeper.h"
#include "worker/ORVANTA.h"

using testsupport::writeAll;

class FakeForegroundSource : public ForegroundSource {
public:
    void push(const std::string &exePath, const std::string &title = "window")
    {
        ForegroundAppInfo r;
        r.ProcessID = 4242;
        r.ExePath = exePath;
        r.ExeName = exeNameFromPath(exePath);
        r.WindowTitle = title;
        QMutexLocker l(&m_lock);
        m_records.append(r);
    }
    bool tryTake(ForegroundAppInfo &out) override
    {
        QMutexLocker l(&m_lock);
        if (m_records.isEmpty())
            return false;
        out = m_records.takeFirst();
        return true;
    }

private:
    QMutex m_lock;
    QList<ForegroundAppInfo> m_records;
};

// Sleeps at most 2 ms: the loop keeps its order of steps without the 100 ms.
class QuickSleeper : public platform::Sleeper {
public:
    void sleepMs(int ms) override { QThread::msleep(static_cast<unsigned long>(qMin(ms, 2))); }
};

class WorkerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::clearSettingOverrides();
        // Never reach real hardware from these tests.
        platform::setSettingOverride("devices", "simulated");
        appData = platform::appDataDir();
        for (const char *name : {"orvanta.txt", "startApp.txt", "FSA.txt", "controlMonitorThread.txt", "version.txt"})
            QFile::remove(appData + "/" + name);
        platform::setSleeper(&sleeper);
    }
    void TearDown() override
    {
        platform::setSleeper(nullptr);
        platform::clearSettingOverrides();
    }
    QString file(const QString &name) const { return appData + "/" + name; }
    static QVariantMap lastReply(const QSignalSpy &spy) { return spy.last().at(0).toMap(); }
    static QVariantMap heldRequest(ORVANTA &w)
    {
        QMutexLocker l(&w.requestMapLock);
        return w.dataFromQML;
    }

    QString appData;
    QuickSleeper sleeper;
};
