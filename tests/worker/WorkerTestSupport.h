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
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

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
// Counts the sleeps, so a test can tell that none were taken.
class QuickSleeper : public platform::Sleeper {
public:
    void sleepMs(int ms) override
    {
        ++m_count;
        QThread::msleep(static_cast<unsigned long>(qMin(ms, 2)));
    }
    int count() const { return m_count.load(); }

private:
    std::atomic<int> m_count{0};
};

// Stands in for the sections that other components own: each records the
// request it served, replies under its code and marks the request done, as
// every section does. Codes 4, 5, 6, 12 and 13 stay the worker's own.
class RecordingWorker : public ORVANTA {
public:
    struct Served {
        int code;
        QVariantMap request;
    };
    QList<Served> served;

    void sectionEnumeration() override { record(0, 0); }
    void sectionGpuLighting() override { record(1, 1); }
    void sectionMouse() override { record(2, 2); }
    void sectionHeadset() override { record(3, 3); }
    void sectionAppUpdate() override { record(7, 7); }
    void sectionHeadsetFirmware() override { record(8, 8); }
    void sectionMouseFirmware(int code) override { record(code, 9); }
    void sectionServerInformation() override { record(11, 11); }

private:
    void record(int code, int replyCode)
    {
        served.append({code, currentRequest()});
        sendInfoDictToQML.insert("RESULTS", 1);
        sendReply(replyCode);
        markRequestDone();
    }
};

class WorkerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::clearSettingOverrides();
        // Never reach real hardware from these tests.
        platform::setSettingOverride("devices", "simulated");
        // No login scripts unless a test puts some there.
        platform::setSettingOverride("programDir", emptyProgramDir.path());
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
    QTemporaryDir emptyProgramDir;
};
