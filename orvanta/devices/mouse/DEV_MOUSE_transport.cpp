// Transport and exchange: one request/reply exchange with the device under
// the HID lock, the plain read, the frame placed for the product and the
// set-success rule.
#include "DEV_MOUSE_protocol.h"

#include "platform/hid/HidDevices.h"
#include "platform/sleep/Sleeper.h"
#include "util/utility.h"

#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

std::mutex DEV_MOUSE::hidMutex;

namespace {

constexpr int kReadTries = 3;
constexpr int kReadTimeoutMs = 100;
constexpr int kRetryPauseMs = 10;
// A device that keeps streaming reports must not hold the HID lock: the
// drain gives up after this many reads or this long.
constexpr int kDrainMaxReads = 64;
constexpr int kDrainMaxMs = 50;
// Reports that are not the reply, skipped before the reply without using up a try.
constexpr int kMaxSkippedReports = 64;

// Input reports a mouse sends on its own; never the reply to a command,
// except the battery report for the battery read (same layout).
bool isUnsolicited(const uint8_t *b, int n, uint8_t dir, uint8_t cmd)
{
    if (n < 3 || b[0] != kGet)
        return false;
    if (b[1] == 0x07 && b[2] == 0x09)
        return true;
    if (b[1] == 0x09 && b[2] == 0x01)
        return true;
    if (b[1] == 0x0A && b[2] == 0x09)
        return !(dir == kGet && cmd == 0x0A);
    return false;
}

// Save and macro-data frames are judged by byte 5 alone; every other reply
// must echo the command in byte 1.
bool echoOptional(uint8_t dir, uint8_t cmd)
{
    return dir == kSet && (cmd == 0x60 || (cmd >= 0x20 && cmd <= 0x47));
}

bool isReplyTo(const uint8_t *b, int n, uint8_t dir, uint8_t cmd)
{
    if (isUnsolicited(b, n, dir, cmd))
        return false;
    if (echoOptional(dir, cmd))
        return true;
    return n >= 2 && b[1] == cmd;
}

// Commands whose data are keystrokes (recorded macros, key combinations):
// past their header they reach the log only when keys may be logged.
bool carriesKeys(const QString &commandName)
{
    static const QStringList names = {QStringLiteral("Set_MacroKeyData"), QStringLiteral("Get_MacroKeyData"),
                                      QStringLiteral("Set_CurrentProfileButtons"),
                                      QStringLiteral("Get_CurrentProfileButtons_RedefineKeyInfo")};
    return names.contains(commandName) && !keyLoggingEnabled();
}

// Every reply is logged: digits from a table, not a formatted string per byte.
void logReplyLines(const uint8_t *b, int n, int shown)
{
    static const char digits[] = "0123456789ABCDEF";
    if (shown < n) {
        logReplyLines(b, shown, shown);
        qDebug().noquote() << QStringLiteral("(%1 more bytes not logged)").arg(n - shown);
        return;
    }
    for (int i = 0; i < n; i += 16) {
        QString line;
        line.reserve(16 * 3);
        for (int j = i; j < n && j < i + 16; ++j) {
            if (j > i)
                line.append(QLatin1Char(' '));
            line.append(QLatin1Char(digits[b[j] >> 4]));
            line.append(QLatin1Char(digits[b[j] & 0x0F]));
        }
        qDebug().noquote() << line;
    }
}

void drainInputReports(platform::hidio::Handle &h)
{
    uint8_t buf[256];
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kDrainMaxReads; ++i) {
        if (h.read(buf, sizeof buf, 1) <= 0)
            return;
        if (t.elapsed() >= kDrainMaxMs)
            break;
    }
    qWarning() << "drainInputReports: the device keeps sending; gave up draining";
}

} // namespace

QByteArray DEV_MOUSE::Run_Command_Line(uint16_t, uint16_t, uint16_t, uint16_t, const char *path,
                                       const uint8_t *request, const QString &commandName, int *bytesRead)
{
    QByteArray result(kReplySize, '\0');
    if (bytesRead)
        *bytesRead = 0;
    if (emptyPath(path) || !request) {
        qCritical() << "Error: devpath empty.";
        return result;
    }
    const size_t pathLen = strnlen(path, kDevPathSize);
    if (pathLen >= size_t(kDevPathSize)) {
        qCritical() << "Error: devpath too long.";
        return result;
    }
    // The frame starts after the report id 0, or at byte 0 over Bluetooth.
    const int off = request[0] == 0 ? 1 : 0;
    const uint8_t dir = request[off], cmd = request[off + 1];

    std::lock_guard<std::mutex> lock(hidMutex);
    auto dev = platform::hidio::open(QByteArray(path, int(pathLen)));
    if (!dev) {
        qCritical() << "Error: could not open device";
        return result;
    }
    std::fputs("\n\n", stdout);
    std::fflush(stdout);
    // The frame's head (direction, command, length, parameter) is no key.
    const bool hideKeys = carriesKeys(commandName);
    printRequestHex(request, hideKeys ? off + 4 : -1);

    drainInputReports(*dev);
    if (dev->write(request, kReportSize) < 0) {
        qCritical() << "hid_write failed";
        return result;
    }
    // Reports that are not the reply do not use up a try (a mouse may send
    // several notifications first), but their number is bounded.
    int skipped = 0;
    for (int attempt = 0; attempt < kReadTries; ++attempt) {
        uint8_t buf[kReplySize] = {};
        const int n = dev->read(buf, sizeof buf, kReadTimeoutMs);
        if (n > 0) {
            if (!isReplyTo(buf, n, dir, cmd)) {
                qDebug().noquote() << "Skipped an input report that is not the reply to" << commandName;
                if (++skipped <= kMaxSkippedReports)
                    --attempt;
                continue;
            }
            std::memcpy(result.data(), buf, size_t(n));
            if (bytesRead)
                *bytesRead = n;
            qDebug().noquote() << "=============== return: " << n << "bytes ===============" << commandName;
            logReplyLines(buf, n, hideKeys ? std::min(n, 6) : n);
            break;
        }
        if (n < 0) {
            qCritical().noquote() << "hid_read error" << dev->errorText();
            break;
        }
        qDebug().noquote() << QStringLiteral("HID waiting\u2026");
        platform::sleepMs(kRetryPauseMs);
    }
    drainInputReports(*dev);
    dev.reset();
    return result;
}

QByteArray DEV_MOUSE::OnlyReadOutput(const char *path)
{
    if (emptyPath(path)) {
        qCritical() << "[OnlyReadOutput] devpath is empty!";
        return {};
    }
    // A path that does not fit the path field is refused, never cut to
    // another device's path.
    const size_t pathLen = strnlen(path, kDevPathSize);
    if (pathLen >= size_t(kDevPathSize)) {
        qCritical() << "[OnlyReadOutput] devpath too long!";
        return {};
    }
    QByteArray buf(kReplySize, '\0');
    try {
        auto dev = platform::hidio::open(QByteArray(path, int(pathLen)));
        if (!dev) {
            qCritical() << "[OnlyReadOutput] Failed to open device!";
            return {};
        }
        int zeros = 0;
        while (zeros < 3) {
            const int n = dev->read(reinterpret_cast<uint8_t *>(buf.data()), kReplySize, 1000);
            if (n > 0) {
                qDebug() << "[OnlyReadOutput] Data read completed";
                break;
            }
            if (n < 0) {
                qCritical().noquote() << "[OnlyReadOutput] Read error:" << dev->errorText();
                break;
            }
            qDebug() << "[OnlyReadOutput] waiting...";
            ++zeros;
        }
        if (zeros == 3)
            qDebug() << "[OnlyReadOutput] Tried 3 times, exiting";
    } catch (const std::exception &e) {
        qCritical() << "[OnlyReadOutput] Exception:" << e.what();
        buf.fill('\0');
    } catch (...) {
        qCritical() << "[OnlyReadOutput] Exception:" << "unknown";
        buf.fill('\0');
    }
    return buf;
}

unsigned DEV_MOUSE::byteAtIndex(const QByteArray &bytes, int index)
{
    if (index >= 0 && index < bytes.size())
        return uint8_t(bytes.at(index));
    qWarning() << "Index out of range:" << index;
    return 255;
}

bool DEV_MOUSE::makeFrame(Frame &f, const char *name) const
{
    if (product_id == kPid24G || product_id == kPidUsb) {
        f.offset = 1;
        return true;
    }
    if (product_id == kPidBluetooth) {
        f.offset = 0;
        return true;
    }
    if (name)
        qWarning().noquote() << bracket(name, " Unknown product_id =") << product_id;
    return false;
}

QByteArray DEV_MOUSE::exchange(const Frame &f, const char *path, const QString &name, int *bytesRead)
{
    return Run_Command_Line(vendor_id, product_id, usage_page, usage, path, f.report, name, bytesRead);
}

bool DEV_MOUSE::judgeSet(const char *name, const QByteArray &reply, int n, uint8_t cmd, bool bracketed,
                         bool tooSmallLog)
{
    if (n < 6 && tooSmallLog) {
        if (n == 0)
            qCritical().noquote() << bracket(name, " Run_Command_Line failed!");
        else
            qWarning().noquote() << bracket(name, " buf_out size too small!");
    }
    const bool ok = n >= 6 && u8(reply, 1) == cmd && u8(reply, 5) == kAck;
    const QString prefix = bracketed ? QStringLiteral("[%1] ").arg(QLatin1String(name)) : QString();
    if (ok) {
        qDebug().noquote() << prefix + "Check results: SUCCESS";
        resultDict["checkResult"] = "SUCCESS";
    } else {
        qWarning().noquote() << prefix + "Check results: ERROR";
        resultDict["checkResult"] = "ERROR";
    }
    return ok;
}

bool DEV_MOUSE::simpleSet(const char *name, const char *path, uint8_t cmd, uint8_t len, uint8_t param,
                          std::initializer_list<uint8_t> data)
{
    return command(name, path, false, [&](Frame &f) {
        f.head(kSet, cmd, len, param);
        int i = 4;
        for (uint8_t b : data)
            f.set(i++, b);
        int n = 0;
        const QByteArray reply = exchange(f, path, QString::fromLatin1(name), &n);
        return judgeSet(name, reply, n, cmd, true, false);
    });
}
