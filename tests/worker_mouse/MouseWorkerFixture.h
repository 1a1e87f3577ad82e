#pragma once
// The worker serving mouse requests end to end: a request map goes in with
// receiveDataFromQML, one turn runs, the replies come out of dataChanged.
// Behind the HID seam sits a simulated wired mouse; the protocol waits go to
// a recording sleeper; the data files live in a folder of the test's own.
#include "TestSupport.h"
#include "platform/hid/SimulatedMouse.h"
#include "platform/settings/Settings.h"
#include "platform/sleep/Sleeper.h"
#include "worker/ORVANTA.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

// Records every wait and lets a test act on the n-th wait of a length
// (counted from 1), for faults that must come and go inside one request.
class ScriptedSleeper : public platform::RecordingSleeper {
public:
    std::function<void(int ms, int nth)> onWait;
    void sleepMs(int ms) override
    {
        platform::RecordingSleeper::sleepMs(ms);
        const int nth = ++m_counts[ms];
        if (onWait)
            onWait(ms, nth);
    }
    int count(int ms) const { return m_counts.value(ms); }
    void reset()
    {
        clear();
        m_counts.clear();
        onWait = nullptr;
    }

private:
    QMap<int, int> m_counts;
};

class NoForeground : public ForegroundSource {
public:
    bool tryTake(ForegroundAppInfo &) override { return false; }
};

inline QVariantMap kv(std::initializer_list<std::pair<const char *, QVariant>> items)
{
    QVariantMap m;
    for (const auto &p : items)
        m.insert(QString::fromLatin1(p.first), p.second);
    return m;
}

class MouseWorkerFixture : public ::testing::Test {
protected:
    static constexpr const char *kPath = "/sim/worker-mouse";

    void SetUp() override
    {
        platform::clearSettingOverrides();
        platform::setSettingOverride("devices", "simulated");
        // Nothing in these tests may reach a real server.
        platform::setSettingOverride("server.baseUrl", "http://127.0.0.1:9");
        platform::setSleeper(&sleeper);
        fresh();
    }
    void TearDown() override
    {
        worker.reset();
        platform::hidio::setBackend(nullptr);
        platform::setSleeper(nullptr);
        platform::clearSettingOverrides();
    }

    // A new worker, mouse and data folder (table tests call it per case).
    void fresh(uint16_t pid = 0x5038)
    {
        worker.reset();
        backend = std::make_shared<platform::hidio::SimulatedHidBackend>();
        mouse = backend->addMouse(kPath, pid, pid == 0x5039 ? platform::hidio::BusBluetooth : platform::hidio::BusUsb);
        platform::hidio::setBackend(backend);
        dir = std::make_unique<QTemporaryDir>();
        worker = std::make_unique<ORVANTA>();
        worker->appDataPath = dir->path();
        worker->devMouse.appDataPath = dir->path();
        worker->setForegroundSource(&none);
        QDir().mkpath(dir->path() + "/Mouse");
        sleeper.reset();
    }

    // The identifier the simulated mouse reports.
    static QString simUuid()
    {
        return QString::fromLatin1(QCryptographicHash::hash(kPath, QCryptographicHash::Md5).toHex().toUpper());
    }
    QString appData() const { return dir->path(); }
    QString mouseDir() const { return appData() + "/Mouse/" + simUuid(); }

    static QVariantMap request(int runFunction, const QVariantMap &extra = QVariantMap())
    {
        QVariantMap m = kv({{"Control", 2},
                            {"runFunction", runFunction},
                            {"currentHID_Path", kPath},
                            {"Vendor_ID", "2DBF"},
                            {"Product_ID", "5038"},
                            {"Usage_Page", "FF00"},
                            {"Usage", "0"}});
        for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
            m.insert(it.key(), it.value());
        return m;
    }

    // One turn; every reply it emitted, in order.
    QList<QVariantMap> serve(const QVariantMap &req)
    {
        worker->receiveDataFromQML(req);
        QSignalSpy spy(worker.get(), &ORVANTA::dataChanged);
        worker->runTurn();
        QList<QVariantMap> out;
        for (const QList<QVariant> &args : spy)
            out.append(args.at(0).toMap());
        return out;
    }
    QVariantMap heldRequest() const
    {
        QMutexLocker l(&worker->requestMapLock);
        return worker->dataFromQML;
    }

    // "DIR:CMD" of every report the mouse received, e.g. "40:07 40:60".
    QString frames(bool setsOnly = false) const
    {
        QStringList out;
        const int off = mouse->productId() == 0x5039 ? 0 : 1;
        for (const QByteArray &r : mouse->journal()) {
            const uint8_t dir = uint8_t(r.at(off)), cmd = uint8_t(r.at(off + 1));
            if (setsOnly && dir != 0x40)
                continue;
            out << QStringLiteral("%1:%2").arg(dir, 2, 16, QChar('0')).arg(cmd, 2, 16, QChar('0')).toUpper();
        }
        return out.join(' ');
    }
    // The frame (without the report id) of the n-th report the mouse received.
    QByteArray frameAt(int n) const
    {
        const QList<QByteArray> j = mouse->journal();
        if (n < 0 || n >= j.size())
            return QByteArray();
        return j.at(n).mid(mouse->productId() == 0x5039 ? 0 : 1);
    }
    QList<QByteArray> framesWithCommand(uint8_t cmd) const
    {
        QList<QByteArray> out;
        for (int i = 0; i < mouse->journal().size(); ++i)
            if (uint8_t(frameAt(i).at(1)) == cmd && uint8_t(frameAt(i).at(0)) == 0x40)
                out << frameAt(i);
        return out;
    }
    // Flag bytes of every accepted save, e.g. "0100000000 0000010000".
    QString saveFlags() const
    {
        QStringList out;
        for (const QByteArray &f : mouse->state().saveFlags)
            out << QString::fromLatin1(f.toHex());
        return out.join(' ');
    }

    static QList<QVariantMap> readArray(const QString &path)
    {
        QList<QVariantMap> out;
        const QJsonDocument doc = QJsonDocument::fromJson(testsupport::readAll(path));
        for (const QJsonValue &v : doc.array())
            out << v.toObject().toVariantMap();
        return out;
    }
    static void writeArray(const QString &path, const QList<QVariantMap> &list)
    {
        QJsonArray a;
        for (const QVariantMap &m : list)
            a.append(QJsonObject::fromVariantMap(m));
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(testsupport::writeAll(path, QJsonDocument(a).toJson()));
    }

    ScriptedSleeper sleeper;
    NoForeground none;
    std::shared_ptr<platform::hidio::SimulatedHidBackend> backend;
    std::shared_ptr<platform::hidio::SimulatedMouse> mouse;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ORVANTA> worker;
};
