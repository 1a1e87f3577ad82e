#pragma once
// A HID backend with one device that answers each written report with
// exactly the input reports a test lays out, byte by byte, and records every
// report written. Nothing is decoded or filled in here: a reply of 12 bytes
// is read as 12 bytes, a command without an answer times out.
#include "platform/hid/HidDevices.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

class ScriptedHidBackend : public platform::hidio::Backend,
                           public std::enable_shared_from_this<ScriptedHidBackend> {
public:
    explicit ScriptedHidBackend(const QByteArray &path, uint16_t productId = 0x5038)
    {
        m_info.path = path;
        m_info.vendorId = 0x2DBF;
        m_info.productId = productId;
        m_info.usagePage = 0xFF00;
        m_info.usage = 1;
        m_info.interfaceNumber = 1;
        m_info.busType = productId == 0x5039 ? platform::hidio::BusBluetooth : platform::hidio::BusUsb;
    }

    // The answer to every frame dir:cmd (frame bytes 0 and 1), reused each time.
    void answer(uint8_t dir, uint8_t cmd, const QList<QByteArray> &reports)
    {
        QMutexLocker l(&m_lock);
        m_table[key(dir, cmd)] = reports;
    }
    void answer(uint8_t dir, uint8_t cmd, const QByteArray &report) { answer(dir, cmd, QList<QByteArray>{report}); }
    // The answer to the next frame dir:cmd only; taken before the table's.
    void answerOnce(uint8_t dir, uint8_t cmd, const QList<QByteArray> &reports)
    {
        QMutexLocker l(&m_lock);
        m_once[key(dir, cmd)].append(reports);
    }

    // Frames (without the report id) of every report written, in order.
    QList<QByteArray> frames() const
    {
        QMutexLocker l(&m_lock);
        return m_frames;
    }
    int countOf(uint8_t dir, uint8_t cmd) const
    {
        int n = 0;
        for (const QByteArray &f : frames())
            n += f.size() > 1 && uint8_t(f.at(0)) == dir && uint8_t(f.at(1)) == cmd;
        return n;
    }

    // A 64-byte input report: the bytes given, zeros after them.
    static QByteArray report64(const char *hex)
    {
        QByteArray r = QByteArray::fromHex(hex);
        r.append(QByteArray(std::max(0, 64 - r.size()), '\0'));
        return r;
    }

    bool init() override { return true; }
    std::vector<platform::hidio::DeviceInfo> enumerate() override { return {m_info}; }
    bool isSimulated() const override { return true; }
    std::unique_ptr<platform::hidio::Handle> open(const QByteArray &path) override
    {
        if (path != m_info.path)
            return nullptr;
        return std::make_unique<ScriptedHandle>(shared_from_this());
    }

private:
    static int key(uint8_t dir, uint8_t cmd) { return (dir << 8) | cmd; }

    class ScriptedHandle : public platform::hidio::Handle {
    public:
        explicit ScriptedHandle(std::shared_ptr<ScriptedHidBackend> b) : m_b(std::move(b)) {}
        int write(const uint8_t *data, size_t length) override { return m_b->written(data, length); }
        int read(uint8_t *data, size_t length, int) override { return m_b->nextInput(data, length); }
        QString errorText() const override { return QString(); }

    private:
        std::shared_ptr<ScriptedHidBackend> m_b;
    };

    int written(const uint8_t *data, size_t length)
    {
        QMutexLocker l(&m_lock);
        const QByteArray report(reinterpret_cast<const char *>(data), int(length));
        const QByteArray frame = m_info.productId == 0x5039 ? report : report.mid(1);
        m_frames.append(frame);
        const int k = key(uint8_t(frame.at(0)), uint8_t(frame.at(1)));
        if (m_once.contains(k) && !m_once[k].isEmpty()) {
            m_input.append(m_once[k]);
            m_once[k].clear();
        } else {
            m_input.append(m_table.value(k));
        }
        return int(length);
    }
    int nextInput(uint8_t *data, size_t length)
    {
        QMutexLocker l(&m_lock);
        if (m_input.isEmpty())
            return 0;
        const QByteArray r = m_input.takeFirst();
        const size_t n = std::min(length, size_t(r.size()));
        std::memcpy(data, r.constData(), n);
        return int(n);
    }

    platform::hidio::DeviceInfo m_info;
    mutable QMutex m_lock;
    QMap<int, QList<QByteArray>> m_table;
    QMap<int, QList<QByteArray>> m_once;
    QList<QByteArray> m_frames;
    QList<QByteArray> m_input;
};

// Every read of a whole mouse answered in full, as the reply tables lay the
// replies out: profile 2, five stages 400/800/1600/3200/6400, firmware
// levels 65 and 45, battery 80 %, identifier D1F91F66..F87748.
namespace scripted {

inline const char *wholeBlock()
{
    return "C0063000 0201 05 00 02 08 10 00 02 01"
           " 90019001 FF0000  20032003 00FF00  40064006 0000FF  800C800C FFFF00  00190019 00FFFF";
}
inline const char *wholeUuid() { return "C0821000 D1F91F6609AEAA98517C86E725F87748"; }

inline void answerAsAWholeMouse(ScriptedHidBackend &b)
{
    b.answer(0xC0, 0x06, ScriptedHidBackend::report64(wholeBlock()));
    b.answer(0xC0, 0x81, ScriptedHidBackend::report64("C0810400 41002D00"));
    b.answer(0xC0, 0x82, ScriptedHidBackend::report64(wholeUuid()));
    b.answer(0xC0, 0x83, ScriptedHidBackend::report64("C0833C00 01 4B503330"));
    b.answer(0xC0, 0x0A, ScriptedHidBackend::report64("C00A0900 00 50 00"));
    b.answer(0xC0, 0x02, ScriptedHidBackend::report64("C0020900 FFFFFFFFFF41FFFF42"));
    b.answer(0xC0, 0x04, ScriptedHidBackend::report64("C0041B00"));
    b.answer(0xC0, 0x15, ScriptedHidBackend::report64("C0151300 08 0780040000FF 0780040000FF 0780040000FF"));
    b.answer(0xC0, 0x12, ScriptedHidBackend::report64("C0120100 05"));
    b.answer(0xC0, 0x11, ScriptedHidBackend::report64("C0110100 03"));
    // Sets are acknowledged: direction, command, length, parameter, 0, AC.
    for (uint8_t cmd : {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x11, 0x12, 0x15, 0x1A, 0x1E, 0x60, 0x62}) {
        QByteArray ack = ScriptedHidBackend::report64("40");
        ack[1] = char(cmd);
        ack[5] = char(0xAC);
        b.answer(0x40, cmd, ack);
    }
}

} // namespace scripted
