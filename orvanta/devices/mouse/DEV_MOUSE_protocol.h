#pragma once
// Private to the DEV_MOUSE_*.cpp parts: the command bytes, the frame, the
// checks every command makes around it and the small reply helpers that the
// command families share.
#include "DEV_MOUSE.h"

#include <QByteArray>
#include <QDebug>
#include <QString>

#include <cstdint>
#include <exception>
#include <initializer_list>

namespace devmouse {

constexpr uint8_t kSet = 0x40;
constexpr uint8_t kGet = 0xC0;
constexpr uint8_t kAck = 0xAC;

inline QString bracket(const char *name, const char *text)
{
    return QStringLiteral("[%1]%2").arg(QLatin1String(name), QLatin1String(text));
}

template <typename R, typename F> R guarded(const char *name, R failure, F &&f)
{
    try {
        return f();
    } catch (const std::exception &e) {
        qCritical().noquote() << bracket(name, " Exception:") << e.what();
    } catch (...) {
        qCritical().noquote() << bracket(name, " Exception:") << "unknown";
    }
    return failure;
}

inline bool emptyPath(const char *devpath) { return !devpath || devpath[0] == '\0'; }

inline unsigned u8(const QByteArray &a, int i) { return (i >= 0 && i < a.size()) ? uint8_t(a.at(i)) : 0u; }

} // namespace devmouse

// The parts use these names as their own.
using namespace devmouse;

// The report with the frame at the product's position.
struct DEV_MOUSE::Frame {
    uint8_t report[kReportSize] = {};
    int offset = 0;
    int room() const { return kReportSize - offset; }
    bool fits(int i) const { return i >= 0 && i < room(); }
    void set(int i, unsigned v)
    {
        if (fits(i))
            report[offset + i] = uint8_t(v);
    }
    void head(uint8_t dir, uint8_t cmd, uint8_t len, uint8_t param)
    {
        set(0, dir);
        set(1, cmd);
        set(2, len);
        set(3, param);
    }
};

// The checks every command makes before its frame: a path, and a product
// that takes commands. body fills the frame, exchanges it and judges the reply.
template <typename R, typename F> R DEV_MOUSE::command(const char *name, const char *path, R failure, F &&body)
{
    return guarded(name, failure, [&]() -> R {
        if (emptyPath(path)) {
            qCritical().noquote() << bracket(name, " devpath is empty!");
            return failure;
        }
        Frame f;
        if (!makeFrame(f, name))
            return failure;
        return body(f);
    });
}

// A get command whose reply carries count bytes from byte 4 on; take reads
// them once the reply is long enough.
template <typename F> bool DEV_MOUSE::readBlock(const char *name, const char *path, uint8_t cmd, int count, F &&take)
{
    return command(name, path, false, [&](Frame &f) {
        f.head(kGet, cmd, 0, 0);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        if (n <= count + 3) {
            qCritical().noquote() << bracket(name, " Returned data size too small:") << n;
            return false;
        }
        take(r);
        qDebug().noquote() << bracket(name, " Success");
        return true;
    });
}

// The two status reads (performance block, battery): the bytes that came,
// or empty when fewer than 16 did; report looks at a good reply.
template <typename F>
QByteArray DEV_MOUSE::readStatus(const char *name, const char *path, uint8_t cmd, uint8_t len,
                                 std::initializer_list<uint8_t> data, F &&report)
{
    return guarded(name, QByteArray(), [&] {
        if (emptyPath(path)) {
            qCritical() << "Error: devpath is empty!";
            return QByteArray();
        }
        Frame f;
        if (!makeFrame(f, nullptr))
            return QByteArray();
        f.head(kGet, cmd, len, 0);
        int i = 4;
        for (uint8_t b : data)
            f.set(i++, b);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        if (n <= 15) {
            qCritical() << "HID returned too few bytes.";
            return QByteArray();
        }
        report(r);
        return r.left(n);
    });
}
