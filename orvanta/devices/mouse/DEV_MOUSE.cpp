#include "DEV_MOUSE.h"

#include "app/utility.h"
#include "platform/hid/HidDevices.h"
#include "platform/hid/MouseSettings.h"
#include "platform/paths/AppPaths.h"
#include "platform/sleep/Sleeper.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

std::mutex DEV_MOUSE::hidMutex;

namespace {

constexpr uint8_t kSet = 0x40;
constexpr uint8_t kGet = 0xC0;
constexpr uint8_t kAck = 0xAC;
constexpr int kReadTries = 3;
constexpr int kReadTimeoutMs = 100;
constexpr int kRetryPauseMs = 10;
// A device that keeps streaming reports must not hold the HID lock: the
// drain gives up after this many reads or this long.
constexpr int kDrainMaxReads = 64;
constexpr int kDrainMaxMs = 50;

const char *const kMouseModelName = "Selvane KP30 Wireless Gaming Mouse";

QString bracket(const char *name, const char *text)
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

bool emptyPath(const char *devpath) { return !devpath || devpath[0] == '\0'; }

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

void logReplyLines(const uint8_t *b, int n)
{
    for (int i = 0; i < n; i += 16) {
        QString line;
        for (int j = i; j < n && j < i + 16; ++j)
            line += QStringLiteral("%1 ").arg(b[j], 2, 16, QChar('0')).toUpper();
        qDebug().noquote() << line.trimmed();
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

int rateWired(unsigned code)
{
    switch (code) {
    case 1: return 8000;
    case 2: return 4000;
    case 4: return 2000;
    case 8: return 1000;
    case 16: return 500;
    case 32: return 250;
    default: return 0;
    }
}

int rateWireless(unsigned code)
{
    switch (code) {
    case 8: return 1000;
    case 16: return 500;
    case 32: return 250;
    default: return 0;
    }
}

unsigned u8(const QByteArray &a, int i) { return (i >= 0 && i < a.size()) ? uint8_t(a.at(i)) : 0u; }

QString uuidText(const QByteArray &reply)
{
    QString s;
    for (int i = 4; i <= 19; ++i)
        s += QStringLiteral("%1").arg(u8(reply, i), 2, 16, QChar('0')).toUpper();
    return s;
}

bool validUuidReply(const QByteArray &r) { return r.size() > 19 && u8(r, 1) == 0x82 && u8(r, 2) == 0x10; }

} // namespace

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

DEV_MOUSE::DEV_MOUSE(QObject *parent) : QObject(parent)
{
    appDataPath = platform::appDataDir();
    qDebug() << "appDataPath:" << appDataPath;
    ensureDirectory(appDataPath);
    ensureDirectory(appDataPath + "/Mouse");
    fillKeyTables();
    // The HID library is set up once, when the first mouse object is made,
    // and stays up while the program runs.
    if (!platform::hidio::init())
        qWarning() << "HID access could not be initialised";
}

DEV_MOUSE::~DEV_MOUSE() = default;

void DEV_MOUSE::fillKeyTables()
{
    static const char *const keys[][2] = {
        {"A", "4"},      {"B", "5"},     {"C", "6"},          {"D", "7"},    {"E", "8"},     {"F", "9"},
        {"G", "10"},     {"H", "11"},    {"I", "12"},         {"J", "13"},   {"K", "14"},    {"L", "15"},
        {"M", "16"},     {"N", "17"},    {"O", "18"},         {"P", "19"},   {"Q", "20"},    {"R", "21"},
        {"S", "22"},     {"T", "23"},    {"U", "24"},         {"V", "25"},   {"W", "26"},    {"X", "27"},
        {"Y", "28"},     {"Z", "29"},    {"1", "30"},         {"2", "31"},   {"3", "32"},    {"4", "33"},
        {"5", "34"},     {"6", "35"},    {"7", "36"},         {"8", "37"},   {"9", "38"},    {"0", "39"},
        {"Enter", "40"}, {"Esc", "41"},  {"Backspace", "42"}, {"Tab", "43"}, {"Space", "44"}, {"-", "45"},
        {"+", "87"},     {"*", "85"},    {"=", "46"},         {"|", "49"},   {";", "51"},    {":", "51"},
        {"'", "52"},     {",", "54"},    {"<", "54"},         {".", "55"},   {">", "55"},    {"/", "56"},
        {"?", "56"},     {"CapsLock", "57"}, {"F1", "58"},    {"F2", "59"},  {"F3", "60"},   {"F4", "61"},
        {"F5", "62"},    {"F6", "63"},   {"F7", "64"},        {"F8", "65"},  {"F9", "66"},   {"F10", "67"},
        {"F11", "68"},   {"F12", "69"},  {"Right", "79"},     {"Left", "80"}, {"Down", "81"}, {"Up", "82"},
        {"[", "47"},     {"]", "48"},    {"Alt", "226"},      {"Ctrl", "1"}, {"Shift", "2"}, {"Win", "8"},
    };
    for (const auto &k : keys)
        keyUsageTable.append({QString::fromLatin1(k[0]), QString::fromLatin1(k[1])});
    for (int c = 32; c <= 126; ++c)
        asciiTable.append({QString(QChar(c)), QString::number(c)});
}

bool DEV_MOUSE::setDevicePath(const QByteArray &path)
{
    devpath[0] = '\0';
    if (path.size() >= kDevPathSize || path.contains('\0')) {
        qWarning() << "Device path refused: longer than" << (kDevPathSize - 1) << "bytes or not a path";
        return false;
    }
    std::memcpy(devpath, path.constData(), size_t(path.size()));
    devpath[path.size()] = '\0';
    return true;
}

bool DEV_MOUSE::setDevicePath(const char *path)
{
    if (!path) {
        devpath[0] = '\0';
        return false;
    }
    const size_t n = strnlen(path, kDevPathSize);
    if (n >= size_t(kDevPathSize)) {
        devpath[0] = '\0';
        qWarning() << "Device path refused: longer than" << (kDevPathSize - 1) << "bytes";
        return false;
    }
    return setDevicePath(QByteArray(path, int(n)));
}

// ---- transport ------------------------------------------------------------------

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
    printRequestHex(request);

    drainInputReports(*dev);
    if (dev->write(request, kReportSize) < 0) {
        qCritical() << "hid_write failed";
        return result;
    }
    for (int attempt = 0; attempt < kReadTries; ++attempt) {
        uint8_t buf[kReplySize] = {};
        const int n = dev->read(buf, sizeof buf, kReadTimeoutMs);
        if (n > 0) {
            if (!isReplyTo(buf, n, dir, cmd)) {
                qDebug().noquote() << "Skipped an input report that is not the reply to" << commandName;
                continue;
            }
            std::memcpy(result.data(), buf, size_t(n));
            if (bytesRead)
                *bytesRead = n;
            qDebug().noquote() << "=============== return: " << n << "bytes ===============" << commandName;
            logReplyLines(buf, n);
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

// ---- profiles, buttons and macros --------------------------------------------------

bool DEV_MOUSE::Get_CurrentProfileButtons(const char *path)
{
    return readBlock("Get_CurrentProfileButtons", path, 0x02, 9, [&](const QByteArray &r) {
        for (int i = 0; i < 9; ++i)
            deviceData[i] = u8(r, 4 + i);
    });
}

bool DEV_MOUSE::Get_CurrentProfileButtons_MacroKeyInfo(const char *path)
{
    return readBlock("Get_CurrentProfileButtons_MacroKeyInfo", path, 0x03, 9, [&](const QByteArray &r) {
        int32_t values[9];
        for (int i = 0; i < 9; ++i)
            values[i] = int32_t(u8(r, 4 + i));
        resultDict["resultList"] = toVariantList(values, 9);
    });
}

bool DEV_MOUSE::Get_CurrentProfileButtons_RedefineKeyInfo(const char *path)
{
    return readBlock("Get_CurrentProfileButtons_RedefineKeyInfo", path, 0x04, 27, [&](const QByteArray &r) {
        for (int j = 0; j < 27; ++j)
            deviceData[28 + j] = u8(r, 4 + j);
    });
}

bool DEV_MOUSE::Set_CurrentProfileButtons(const uint8_t (&d)[5], const char *path)
{
    const char *name = "Set_CurrentProfileButtons";
    return command(name, path, false, [&](Frame &f) {
        f.head(kSet, 0x1A, 0x07, 0);
        f.set(4, d[0]);
        f.set(5, d[1]);
        f.set(8, d[2]);
        f.set(9, d[3]);
        f.set(10, d[4]);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        return judgeSet(name, r, n, 0x1A, false, true);
    });
}

bool DEV_MOUSE::Set_SelectProfile(uint8_t profile, const char *path)
{
    return simpleSet("Set_SelectProfile", path, 0x03, 0x01, 0, {profile});
}

bool DEV_MOUSE::Set_Save_Profile(uint8_t mouse_F, uint8_t lighting_F, uint8_t button_F, uint8_t macro_F,
                                 const char *path)
{
    return simpleSet("Set_Save_Profile", path, 0x60, 0x07, 0,
                     {kSaveGuardWord[0], kSaveGuardWord[1], mouse_F, lighting_F, button_F, macro_F, 0});
}

bool DEV_MOUSE::Save_Settings(const uint8_t (&flags)[5], const char *path)
{
    const char *name = "Save_Settings";
    return guarded(name, false, [&] {
        if (emptyPath(path)) {
            qCritical().noquote() << bracket(name, " devpath is empty!");
            return false;
        }
        Frame f;
        if (!makeFrame(f, nullptr))
            return false;
        f.head(kSet, 0x60, 0x07, 0);
        f.set(4, kSaveGuardWord[0]);
        f.set(5, kSaveGuardWord[1]);
        for (int i = 0; i < 5; ++i)
            f.set(6 + i, flags[i]);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        if (n >= 6 && u8(r, 5) == kAck) {
            qDebug() << "[Save_Settings] Check results: SUCCESS";
            return true;
        }
        qCritical() << "[Save_Settings] Check results: ERROR";
        return false;
    });
}

bool DEV_MOUSE::Save_MacroKeyData(uint8_t mouse_F, uint8_t lighting_F, uint8_t button_F, uint8_t macro_F,
                                  const char *path)
{
    const char *name = "Save_MacroKeyData";
    return command(name, path, false, [&](Frame &f) {
        f.head(kSet, 0x60, 0x07, 0);
        const uint8_t data[7] = {kSaveGuardWord[0], kSaveGuardWord[1], mouse_F, lighting_F, button_F, macro_F, 0};
        for (int i = 0; i < 7; ++i)
            f.set(4 + i, data[i]);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        if (n >= 6 && u8(r, 5) == kAck) {
            MouseInfoDict["CheckResults"] = 1;
            qDebug() << "[Save_MacroKeyData] Success";
            return true;
        }
        MouseInfoDict["CheckResults"] = 0;
        qCritical() << "[Save_MacroKeyData] ERROR or invalid response";
        return false;
    });
}

bool DEV_MOUSE::Set_Profile_Default(uint8_t profile, const char *path)
{
    std::initializer_list<uint8_t> guard = {kProfileDefaultGuard[0], kProfileDefaultGuard[1],
                                            kProfileDefaultGuard[2], kProfileDefaultGuard[3],
                                            kProfileDefaultGuard[4], kProfileDefaultGuard[5],
                                            kProfileDefaultGuard[6], kProfileDefaultGuard[7]};
    return simpleSet("Set_Profile_Default", path, 0x62, 0x08, profile, guard);
}

bool DEV_MOUSE::Set_MacroKeyData(uint8_t macroKey, uint8_t b_length, uint8_t serial_No, const QByteArray &block,
                                 const char *path)
{
    const char *name = "Set_MacroKeyData";
    return guarded(name, false, [&] {
        if (emptyPath(path)) {
            qCritical().noquote() << bracket(name, " devpath is empty!");
            return false;
        }
        if (block.size() > 60) {
            qWarning().noquote() << bracket(name, " block longer than 60 bytes:") << block.size();
            return false;
        }
        Frame f;
        if (!makeFrame(f, name))
            return false;
        f.head(kSet, macroKey, b_length, serial_No);
        for (int i = 0; i < block.size(); ++i)
            f.set(4 + i, uint8_t(block.at(i)));
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        if (n == 0) {
            qCritical() << "[Set_MacroKeyData] Run_Command_Line failed!";
            return false;
        }
        if (n < 6) {
            qWarning() << "[Set_MacroKeyData] buf_out size too small!";
            return false;
        }
        if (u8(r, 5) == kAck) {
            qDebug().noquote() << QString::number(u8(r, 5)) + ": SUCCESS";
            resultDict["checkResult"] = "SUCCESS";
            return true;
        }
        qDebug().noquote() << QString::number(u8(r, 5)) + ": ERROR";
        resultDict["checkResult"] = "ERROR";
        return false;
    });
}

QByteArray DEV_MOUSE::Get_MacroKeyData(uint8_t macroKey, const char *path)
{
    const char *name = "Get_MacroKeyData";
    return command(name, path, QByteArray(), [&](Frame &f) {
        f.head(kGet, macroKey, 0, 0);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        if (n == 0) {
            qWarning() << "[Get_MacroKeyData] No data returned";
            return QByteArray();
        }
        qDebug() << "[Get_MacroKeyData] Data size:" << n;
        return r;
    });
}

// ---- sensor and performance -----------------------------------------------------

// The two status reads (performance block, battery): the whole reply, or
// empty when fewer than 16 bytes came back; report looks at a good reply.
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
        return r;
    });
}

QByteArray DEV_MOUSE::Read_Mouse_Information(const char *path)
{
    return readStatus("Read_Mouse_Information", path, 0x06, 0x04, {0x06, 0x01, 0x05, 0x05}, [&](const QByteArray &r) {
        const unsigned profile = byteAtIndex(r, 8), stage = byteAtIndex(r, 13);
        if (profile < 1 || profile > 5)
            qDebug() << "ProfileNo:" << profile;
        if (stage > 4)
            qDebug() << "DPI_Level:" << stage;
    });
}

bool DEV_MOUSE::Set_DPI_Level(uint8_t DPI_Quantity, uint8_t DPI_Level, const char *path)
{
    return simpleSet("Set_DPI_Level", path, 0x06, 0x25, DPI_Quantity, {DPI_Level});
}

bool DEV_MOUSE::Set_DPI_Status(uint8_t DPI_Quantity, uint8_t DPI_Level, uint8_t Update_DPI,
                               const uint8_t (&stages)[5][4], const uint8_t (&colours)[5][3], const char *path)
{
    const char *name = "Set_DPI_Status";
    return command(name, path, false, [&](Frame &f) {
        f.head(kSet, 0x06, 0x25, DPI_Quantity);
        f.set(4, DPI_Level);
        f.set(5, Update_DPI);
        for (int k = 0; k < 5; ++k)
            for (int e = 0; e < 4; ++e)
                f.set(6 + 4 * k + e, stages[k][e]);
        for (int k = 0; k < 5; ++k)
            for (int c = 0; c < 3; ++c)
                f.set(26 + 3 * k + c, colours[k][c]);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        if (n < 6)
            qWarning() << "[Set_DPI_Status] buf_out size too small!";
        return judgeSet(name, r, n, 0x06, false, false);
    });
}

bool DEV_MOUSE::Set_DPI_Status(uint8_t DPI_Quantity, uint8_t DPI_Level, uint8_t Update_DPI,
                               const uint16_t (&dpiX)[5], const uint16_t (&dpiY)[5], const uint8_t (&colours)[5][3],
                               const char *path)
{
    uint8_t stages[5][4];
    for (int k = 0; k < 5; ++k) {
        stages[k][0] = uint8_t(dpiX[k] & 0xFF);
        stages[k][1] = uint8_t(dpiX[k] >> 8);
        stages[k][2] = uint8_t(dpiY[k] & 0xFF);
        stages[k][3] = uint8_t(dpiY[k] >> 8);
    }
    return Set_DPI_Status(DPI_Quantity, DPI_Level, Update_DPI, stages, colours, path);
}

bool DEV_MOUSE::Set_Report_Rate(uint8_t usb_typeID, uint8_t wifi_typeID, const char *path)
{
    return simpleSet("Set_Report_Rate", path, 0x04, 0x02, 0, {usb_typeID, wifi_typeID});
}

bool DEV_MOUSE::Set_LOD_Level(uint8_t LOD, const char *path)
{
    return simpleSet("Set_LOD_Level", path, 0x07, 0x01, 0, {LOD});
}

bool DEV_MOUSE::Set_Sensor_Snap(uint8_t snap, const char *path)
{
    const char *name = "Set_Sensor_Snap";
    return command(name, path, false, [&](Frame &f) {
        f.head(kSet, 0x05, 0x01, 0);
        f.set(4, snap);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        if (n < 6)
            qWarning() << "[Set_Sensor_Snap] buf_out size too small!";
        return judgeSet(name, r, n, 0x05, false, false);
    });
}

bool DEV_MOUSE::Set_to_Calibration(uint8_t calib_control, const char *path)
{
    return simpleSet("Set_to_Calibration", path, 0x08, 0x01, 0, {calib_control});
}

uint32_t DEV_MOUSE::Read_Calibration_Status(const char *path, bool *ok)
{
    const char *name = "Read_Calibration_Status";
    if (ok)
        *ok = false;
    return command(name, path, 0xFFFFFFFFu, [&](Frame &f) -> uint32_t {
        f.head(kGet, 0x08, 0, 0);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        if (n < 5) {
            qWarning() << "[Read_Calibration_Status] buf_out size too small";
            return 0xFFFFFFFFu;
        }
        const uint32_t v = uint32_t(int32_t(int8_t(r.at(4))));
        qDebug() << "[Read_Calibration_Status] Result Status(0:Finished / 1:Running / 2:Timeout Fail):" << int32_t(v);
        if (ok)
            *ok = true;
        return v;
    });
}

// ---- lighting ------------------------------------------------------------------

bool DEV_MOUSE::Get_ARGB_Function_Mode(const char *path)
{
    return readBlock("Get_ARGB_Function_Mode", path, 0x15, 19, [&](const QByteArray &r) {
        for (int j = 0; j < 19; ++j)
            deviceData[9 + j] = u8(r, 4 + j);
    });
}

bool DEV_MOUSE::Set_ARGB_Function_1_Area(int LED_area, uint8_t brightness, uint8_t mode, uint8_t function,
                                         uint8_t cycle_time, const uint8_t (&colour)[3], const char *path)
{
    const char *name = "Set_ARGB_Function_1_Area";
    return command(name, path, false, [&](Frame &f) {
        // The area's six bytes must fit in the frame, after the brightness;
        // checked before any offset is worked out, so no number can wrap.
        if (LED_area < 1 || LED_area > (f.room() - 5) / 6) {
            qWarning().noquote() << bracket(name, " LED_area out of range!");
            return false;
        }
        f.head(kSet, 0x15, 0x12, 0);
        f.set(4, brightness);
        const int o = 6 * LED_area - 1;
        const uint8_t bytes[6] = {mode, function, cycle_time, colour[0], colour[1], colour[2]};
        for (int i = 0; i < 6; ++i)
            f.set(o + i, bytes[i]);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        return judgeSet(name, r, n, 0x15, true, false);
    });
}

bool DEV_MOUSE::Set_ARGB_Function_All_Area(uint8_t brightness, uint8_t mode, uint8_t function, uint8_t cycle_time,
                                           uint8_t R_Color, uint8_t G_Color, uint8_t B_Color, const char *path)
{
    const char *name = "Set_ARGB_Function_All_Area";
    return command(name, path, false, [&](Frame &f) {
        f.head(kSet, 0x15, 0x13, 0);
        f.set(4, brightness);
        const uint8_t bytes[6] = {mode, function, cycle_time, R_Color, G_Color, B_Color};
        for (int start : {5, 11, 17}) {
            if (!f.fits(start + 5)) {
                qWarning().noquote() << bracket(name, " Buffer overflow prevented!");
                continue;
            }
            for (int i = 0; i < 6; ++i)
                f.set(start + i, bytes[i]);
        }
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        return judgeSet(name, r, n, 0x15, true, false);
    });
}

bool DEV_MOUSE::Set_ARGB_Direct_Color(int LED_index, uint8_t brightness, const uint8_t (&colour)[3], const char *path)
{
    const char *name = "Set_ARGB_Direct_Color";
    return command(name, path, false, [&](Frame &f) {
        if (LED_index < 1 || LED_index > (f.room() - 5) / 3) {
            qWarning().noquote() << bracket(name, " LED_index out of range!");
            return false;
        }
        f.head(kSet, 0x1E, 0x28, 0);
        f.set(4, brightness);
        for (int c = 0; c < 3; ++c)
            f.set(3 * LED_index + 2 + c, colour[c]);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        return judgeSet(name, r, n, 0x1E, true, false);
    });
}

bool DEV_MOUSE::Set_ARGB_Direct_Color_All(uint8_t brightness, const uint8_t (&colour)[3], const char *path)
{
    const char *name = "Set_ARGB_Direct_Color_All";
    return command(name, path, false, [&](Frame &f) {
        f.head(kSet, 0x1E, 0x28, 0);
        f.set(4, brightness);
        for (int led = 1; led <= 12; ++led)
            for (int c = 0; c < 3; ++c)
                f.set(3 * led + 2 + c, colour[c]);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        return judgeSet(name, r, n, 0x1E, true, false);
    });
}

// ---- information and power --------------------------------------------------------

QByteArray DEV_MOUSE::readInfo(const char *name, const char *devpath, uint8_t cmd, bool warnUnknownProduct)
{
    return guarded(name, QByteArray(), [&] {
        Frame f;
        if (!makeFrame(f, warnUnknownProduct ? name : nullptr))
            return QByteArray();
        f.head(kGet, cmd, 0, 0);
        int n = 0;
        const QByteArray r = exchange(f, devpath, QString::fromLatin1(name), &n);
        return n > 0 ? r : QByteArray();
    });
}

QByteArray DEV_MOUSE::Get_Firmware_Version(const char *path)
{
    return readInfo("Get_Firmware_Version", path, 0x81, false);
}

QByteArray DEV_MOUSE::Get_MCU_UUID(const char *path)
{
    return readInfo("Get_MCU_UUID", path, 0x82, true);
}

QByteArray DEV_MOUSE::Get_Model_Name(const char *path)
{
    const char *name = "Get_Model_Name";
    return command(name, path, QByteArray(), [&](Frame &f) {
        f.head(kGet, 0x83, 0x3C, 0);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        if (n == 0) {
            qCritical() << "[Get_Model_Name] Run_Command_Line failed!";
            return QByteArray();
        }
        return r;
    });
}

bool DEV_MOUSE::Get_Serial_Number(const char *path)
{
    const char *name = "Get_Serial_Number";
    return command(name, path, false, [&](Frame &f) {
        f.head(kGet, 0x84, 0x3C, 0);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        if (n <= 5) {
            qWarning() << "[Get_Serial_Number] buf_out size too small";
            return false;
        }
        QByteArray bytes = r.mid(5, n - 5);
        const int zero = bytes.indexOf('\0');
        if (zero >= 0)
            bytes.truncate(zero);
        const QString text = QString::fromLatin1(bytes);
        resultDict["SerialNumber"] = text;
        qDebug() << "[Get_Serial_Number] Serial Number:" << text;
        return true;
    });
}

QByteArray DEV_MOUSE::Read_BTL_Percent(const char *path)
{
    return readStatus("Read_BTL_Percent", path, 0x0A, 0, {},
                      [](const QByteArray &r) { qDebug().noquote() << "Battery:" << u8(r, 5) << "%"; });
}

uint32_t DEV_MOUSE::readByte4(const char *name, const char *path, uint8_t cmd, const char *valueLog, bool *ok)
{
    if (ok)
        *ok = false;
    return command(name, path, 0u, [&](Frame &f) -> uint32_t {
        f.head(kGet, cmd, 0, 0);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        if (n < 5) {
            qWarning().noquote() << bracket(name, " buf_out size too small");
            return 0;
        }
        const uint32_t v = u8(r, 4);
        qDebug().noquote() << bracket(name, valueLog) << v;
        if (ok)
            *ok = true;
        return v;
    });
}

uint32_t DEV_MOUSE::Read_ECO_Mode(const char *path, bool *ok)
{
    return readByte4("Read_ECO_Mode", path, 0x12, " Read_ECO_minute:", ok);
}

uint32_t DEV_MOUSE::Read_LED_OFF_Delay_Time(const char *path, bool *ok)
{
    return readByte4("Read_LED_OFF_Delay_Time", path, 0x11, " Sleep_minute:", ok);
}

bool DEV_MOUSE::Set_ECO_Mode(uint8_t parameter, const char *path)
{
    return simpleSet("Set_ECO_Mode", path, 0x12, 0x01, 0, {parameter});
}

bool DEV_MOUSE::Set_LED_OFF_Delay_Time(uint8_t delay_minute, const char *path)
{
    return simpleSet("Set_LED_OFF_Delay_Time", path, 0x11, 0x01, 0, {delay_minute});
}

bool DEV_MOUSE::Set_Dongle_to_Pairing_Mode(uint8_t pairing, const char *path)
{
    return simpleSet("Set_Dongle_to_Pairing_Mode", path, 0x09, 0x01, 0, {pairing});
}

bool DEV_MOUSE::Set_Model_Name(const char *path)
{
    return simpleSet("Set_Model_Name", path, 0x83, 0x3C, 0, {});
}

bool DEV_MOUSE::Set_Serial_Number(uint8_t length_L, const QByteArray &Data, const char *path)
{
    const char *name = "Set_Serial_Number";
    return guarded(name, false, [&] {
        if (emptyPath(path)) {
            qCritical().noquote() << bracket(name, " devpath is empty!");
            return false;
        }
        if (Data.isEmpty() || length_L == 0) {
            qCritical() << "[Set_Serial_Number] Data is null or length is 0!";
            return false;
        }
        Frame f;
        if (!makeFrame(f, name))
            return false;
        f.head(kSet, 0x84, length_L, 0);
        const int count = std::min({int(length_L), Data.size(), f.room() - 4});
        for (int i = 0; i < count; ++i)
            f.set(4 + i, uint8_t(Data.at(i)));
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        return judgeSet(name, r, n, 0x84, true, false);
    });
}

// ---- enumeration -------------------------------------------------------------------

QString DEV_MOUSE::busTypeName(uint16_t pid)
{
    switch (pid) {
    case kPid24G: return QStringLiteral("2.4G");
    case kPidUpdateDongle: return QStringLiteral("Update Dongle FW");
    case kPidUsb: return QStringLiteral("USB");
    case kPidBluetooth: return QStringLiteral("Bluetooth");
    case kPidUpdateMouse: return QStringLiteral("Update Mouse FW");
    default: return QString();
    }
}

void DEV_MOUSE::readUuidInto(const char *path, QVariantMap &map, const QString &key)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        QByteArray r;
        for (int i = 0; i < 10; ++i) {
            r = Get_MCU_UUID(path);
            if (r.size() > 19)
                break;
            platform::sleepMs(10);
        }
        if (validUuidReply(r)) {
            map[key] = uuidText(r);
            return;
        }
        platform::sleepMs(100);
    }
}

QVariantMap DEV_MOUSE::get_hid_devices_info()
{
    resultDict["mouseNum"] = 0;
    resultDict["runFunction"] = 999;
    try {
        if (!platform::hidio::init()) {
            std::fputs("hid_init error...\n", stdout);
            std::fflush(stdout);
        }
        const auto devices = platform::hidio::enumerate();
        mouseCount = 0;
        MouseInfoDict.clear();
        qDebug().noquote()
            << "\n\n================================ check valid Hid devices ================================";
        for (const auto &dev : devices) {
            // Every record starts empty: nothing of the previous device may
            // leak into it (its chip identifier names the data folder).
            MouseInfoDict.clear();
            MouseInfoDict["Path"] = QString();
            if (dev.vendorId != kVendorId && dev.vendorId != kVendorIdAlt)
                continue;
            vendor_id = dev.vendorId;
            product_id = dev.productId;
            usage_page = dev.usagePage;
            if (dev.productId == 1)
                qDebug() << "This might be our headphones: " << dev.path;
            if (dev.usagePage != kUsagePageVendor)
                continue;
            if (dev.path.isEmpty() || dev.path.size() >= kDevPathSize || dev.path.contains('\0')) {
                qWarning() << "Device path refused (empty or longer than the path field)";
                continue;
            }
            const QByteArray pathBytes = dev.path;
            const char *path = pathBytes.constData();
            qDebug() << dev.path;

            bool named = false;
            for (int attempt = 0; attempt < 2 && !named; ++attempt) {
                const QByteArray r = Get_Model_Name(path);
                platform::sleepMs(100);
                if (r.size() < 6 || u8(r, 0) != 0xC0 || u8(r, 1) != 0x83 || u8(r, 2) != 0x3C || u8(r, 5) == 0xFA
                    || u8(r, 4) == 0xFF)
                    continue;
                QString name;
                for (int i = 5; i < r.size(); ++i)
                    name += getKeyboard_ASCII(QString::number(u8(r, i)));
                MouseInfoDict["name"] = name;
                const unsigned colour = u8(r, 4);
                MouseInfoDict["mouse_color"] = colour == 1 ? "Black" : colour == 2 ? "White" : "Unknown";
                named = true;
            }
            if (!named)
                continue;

            static const char *const busNames[] = {"Unknown", "USB", "Bluetooth", "I2C", "SPI"};
            const QString busType = QString::fromLatin1(
                dev.busType >= 0 && dev.busType <= 4 ? busNames[dev.busType] : busNames[0]);
            MouseInfoDict["Vendor_ID"] = hexToQString(dev.vendorId);
            MouseInfoDict["Product_ID"] = hexToQString(dev.productId);
            MouseInfoDict["Usage_Page"] = hexToQString(dev.usagePage);
            MouseInfoDict["Usage"] = hexToQString(dev.usage);
            MouseInfoDict["Manufacturer"] = dev.manufacturer;
            MouseInfoDict["Path"] = QString::fromUtf8(dev.path);
            MouseInfoDict["SerialNumber"] = dev.serialNumber;
            MouseInfoDict["Product"] = dev.product;
            MouseInfoDict["Interface"] = QString::number(dev.interfaceNumber);
            MouseInfoDict["BusType"] = busType;
            const QString bus = busTypeName(dev.productId);
            if (!bus.isEmpty())
                MouseInfoDict["BusTypeName"] = bus;
            qDebug().noquote() << "\nBusType: " << busType;
            platform::sleepMs(100);

            readUuidInto(path, MouseInfoDict, QStringLiteral("current_MCU_UUID"));
            platform::sleepMs(100);
            resultDict[QStringLiteral("MOUSE%1").arg(mouseCount)] = MouseInfoDict;
            ++mouseCount;
        }

        const QString thresholds = appDataPath + "/Mouse/BatteryLevelSettings.json";
        if (QFileInfo::exists(thresholds)) {
            for (const QVariantMap &e : readJsonArrayFile(thresholds)) {
                if (e.value("BatteryLevel_First").toInt() >= 1 && e.value("BatteryLevel_Second").toInt() > 10) {
                    resultDict["BatteryLevel_First"] = e.value("BatteryLevel_First").toInt();
                    resultDict["BatteryLevel_Second"] = e.value("BatteryLevel_Second").toInt();
                    break;
                }
            }
        } else {
            resultDict["BatteryLevel_First"] = 20;
            resultDict["BatteryLevel_Second"] = 50;
            QVariantMap defaults;
            defaults["BatteryLevel_First"] = 20;
            defaults["BatteryLevel_Second"] = 50;
            writeJsonArrayFile({defaults}, thresholds);
        }
        resultDict["mouseNum"] = int(mouseCount);
        resultDict["runFunction"] = -1;
        qDebug() << "BatteryLevel_First: " << resultDict.value("BatteryLevel_First");
        qDebug() << "BatteryLevel_Second: " << resultDict.value("BatteryLevel_Second");
    } catch (const std::exception &e) {
        qDebug() << "Caught exception: " << e.what();
    } catch (...) {
        qDebug() << "Caught exception: " << "unknown";
    }
    return resultDict;
}

// ---- state gathering ------------------------------------------------------------------

void DEV_MOUSE::putArgbKeys(QVariantMap &map, bool printLines) const
{
    for (int j = 0; j < 19; ++j) {
        if (printLines)
            std::printf("Get_ARGB_INT_IN[%d]: %u\n", j, unsigned(deviceData[9 + j]));
        map[QStringLiteral("Get_ARGB_DATA%1").arg(j)] = deviceData[9 + j];
    }
    if (printLines)
        std::fflush(stdout);
}

QVariantMap DEV_MOUSE::Get_Current_Mouse_Info(const char *path)
{
    MouseInfoDict.clear();
    MouseInfoDict["runFunction"] = 6;
    MouseInfoDict["vendor_id"] = vendor_id;
    MouseInfoDict["product_id"] = product_id;
    MouseInfoDict["devpath"] = path ? QString::fromUtf8(path, int(strnlen(path, kDevPathSize))) : QString();
    MouseInfoDict["qStr_MCU_UUID"] = QString();
    const QString bus = busTypeName(product_id);
    if (!bus.isEmpty())
        MouseInfoDict["BusTypeName"] = bus;
    try {
        // Performance block; a block marked 0xFA (or not a block) is read once more.
        QByteArray block = Read_Mouse_Information(path);
        platform::sleepMs(100);
        if (u8(block, 0) != 0xC0 || u8(block, 1) != 0x06 || u8(block, 2) != 0x30 || u8(block, 5) == 0xFA)
            block = Read_Mouse_Information(path);
        if (!block.isEmpty()) {
            MouseInfoDict["FW_VER"] = u8(block, 4) | (u8(block, 5) << 8);
            MouseInfoDict["DPI_Quantity"] = u8(block, 6);
            MouseInfoDict["ProfileNo"] = u8(block, 8);
            const unsigned profile = u8(block, 8);
            if (profile >= 1 && profile <= 5)
                currentProfile = profile;
            MouseInfoDict["ReportRate_wired"] = rateWired(u8(block, 9));
            MouseInfoDict["ReportRate_RF"] = rateWireless(u8(block, 10));
            MouseInfoDict["Snap"] = u8(block, 11);
            MouseInfoDict["LOD"] = u8(block, 12);
            MouseInfoDict["DPI_Level"] = u8(block, 13);
            for (int k = 1; k <= 5; ++k) {
                const int o = 14 + 7 * (k - 1);
                const QString p = QStringLiteral("DPI%1_").arg(k);
                MouseInfoDict[p + "X"] = u8(block, o) | (u8(block, o + 1) << 8);
                MouseInfoDict[p + "Y"] = u8(block, o + 2) | (u8(block, o + 3) << 8);
                MouseInfoDict[p + "LED_R"] = u8(block, o + 4);
                MouseInfoDict[p + "LED_G"] = u8(block, o + 5);
                MouseInfoDict[p + "LED_B"] = u8(block, o + 6);
            }
            qDebug() << "MouseInfoDict DPI_Level: " << MouseInfoDict.value("DPI_Level");
        } else {
            qWarning() << "[Get_Current_Mouse_Info] no performance block from the device";
        }

        platform::sleepMs(100);
        QByteArray battery = Read_BTL_Percent(path);
        platform::sleepMs(100);
        if (u8(battery, 0) != 0xC0 || u8(battery, 1) != 0x0A || u8(battery, 2) != 0x09) {
            battery = Read_BTL_Percent(path);
            platform::sleepMs(100);
        }
        if (!battery.isEmpty()) {
            MouseInfoDict["BTL_Percent"] = u8(battery, 5);
            MouseInfoDict["charging_STA"] = u8(battery, 6);
        }
        platform::sleepMs(100);

        QByteArray model = Get_Model_Name(path);
        platform::sleepMs(100);
        if (u8(model, 0) != 0xC0 || u8(model, 1) != 0x83) {
            model = Get_Model_Name(path);
            platform::sleepMs(100);
        }
        MouseInfoDict["name"] = QString::fromLatin1(kMouseModelName);
        if (u8(model, 4) == 1)
            MouseInfoDict["mouse_color"] = "Black";
        else if (u8(model, 4) == 2)
            MouseInfoDict["mouse_color"] = "White";
        platform::sleepMs(100);

        readUuidInto(path, MouseInfoDict, QStringLiteral("qStr_MCU_UUID"));
        platform::sleepMs(100);
        // The files of this mouse live under the identifier just read; with
        // none, there is no folder to read.
        const QString uuid = MouseInfoDict.value("qStr_MCU_UUID").toString();

        if (Get_CurrentProfileButtons(path)) {
            for (int i = 0; i < 9; ++i) {
                const unsigned code = deviceData[i];
                MouseInfoDict[QStringLiteral("CurrentProfileButtons_DATA%1").arg(i)] = code;
                if (code == 0 && i != 7) {
                    MouseInfoDict["Disable_Button"] = i + 1;
                    if (!uuid.isEmpty()) {
                        mouseFolder = appDataPath + "/Mouse/" + uuid;
                        ensureDirectory(mouseFolder);
                        profileFile = mouseFolder + QStringLiteral("/profile_%1.json").arg(currentProfile);
                        if (QFileInfo::exists(profileFile)) {
                            const QList<QVariantMap> launches = readJsonArrayFile(profileFile);
                            std::printf("index i: %d\n", i);
                            std::fflush(stdout);
                            for (const QVariantMap &e : launches) {
                                if (e.value("currentButton").toInt() != i + 1)
                                    continue;
                                MouseInfoDict[QStringLiteral("DisableButton_%1").arg(i + 1)] = e.value("launchName");
                                if (e.value("launch").toInt() == 3)
                                    MouseInfoDict["Disable_Button"] = e.value("launchName");
                                break;
                            }
                        } else {
                            qDebug() << "User settings not found.";
                        }
                    }
                }
                if (code >= 1 && code <= 40)
                    qDebug() << "Macro-Key index: " << i;
                else if (code == 0x40)
                    qDebug() << "Re-defined Key index: " << i;
                else if (code == 0x41)
                    qDebug() << "Change Profile index: " << i;
                else if (code == 0x42)
                    qDebug() << "DPI Button index: " << i;
            }
            platform::sleepMs(100);
        }

        if (Get_CurrentProfileButtons_RedefineKeyInfo(path)) {
            platform::sleepMs(100);
            for (int j = 0; j < 27; ++j)
                MouseInfoDict[QStringLiteral("ReDefinedKEY_DATA%1").arg(j)] = deviceData[28 + j];
            for (int t = 0; t < 9; ++t) {
                if (deviceData[28 + 3 * t] != 1)
                    continue;
                const QString first = QString::number(deviceData[28 + 3 * t + 1]);
                const QString second = QString::number(deviceData[28 + 3 * t + 2]);
                for (const auto &row : keyUsageTable) {
                    if (row.second == first)
                        MouseInfoDict[QStringLiteral("ReDefinedKEY_DATA%1").arg(3 * t + 1)] = row.first;
                    if (row.second == second)
                        MouseInfoDict[QStringLiteral("ReDefinedKEY_DATA%1").arg(3 * t + 2)] = row.first;
                }
            }
        }

        if (Get_ARGB_Function_Mode(path))
            putArgbKeys(MouseInfoDict, true);

        platform::sleepMs(100);
        const QString macroFile = appDataPath + "/Mouse/UserMacroKeyData.json";
        if (QFileInfo::exists(macroFile)) {
            const QList<QVariantMap> macros = readJsonArrayFile(macroFile);
            MouseInfoDict["mk_ListSize"] = macros.size();
            for (int i = 0; i < macros.size(); ++i)
                MouseInfoDict[QStringLiteral("mk_AllData%1").arg(i)] = macros.at(i);
        } else {
            MouseInfoDict["mk_ListSize"] = 0;
        }
    } catch (const std::exception &e) {
        qDebug() << "Caught exception: " << e.what();
    } catch (...) {
        qDebug() << "Caught exception: " << "unknown";
    }
    return MouseInfoDict;
}

QVariantMap DEV_MOUSE::Get_Current_Mouse_Info2(const char *path)
{
    QVariantMap map;
    if (emptyPath(path)) {
        qCritical() << "[Get_Current_Mouse_Info2] devpath is empty!";
        return map;
    }
    map["runFunction"] = 42;
    map["vendor_id"] = vendor_id;
    map["product_id"] = product_id;
    map["devpath"] = QString::fromUtf8(path, int(strnlen(path, kDevPathSize)));
    map["qStr_MCU_UUID"] = QString();
    const QString bus = busTypeName(product_id);
    map["BusTypeName"] = bus.isEmpty() ? QStringLiteral("Unknown") : bus;
    try {
        if (Get_ARGB_Function_Mode(path))
            putArgbKeys(map, false);
        else
            qCritical() << "[Get_Current_Mouse_Info2] Get_ARGB_Function_Mode failed!";
        platform::sleepMs(100);
        const QByteArray fw = Get_Firmware_Version(path);
        if (fw.size() < 7) {
            qCritical() << "[Get_Current_Mouse_Info2] Get_Firmware_Version returned too short!";
        } else {
            map["NXP_FW_L"] = u8(fw, 4);
            map["RF_FW_L"] = u8(fw, 6);
        }
        platform::sleepMs(100);
        bool ok = false;
        const uint32_t eco = Read_ECO_Mode(path, &ok);
        if (ok)
            map["Read_ECO"] = eco;
        platform::sleepMs(100);
        const uint32_t sleepMinutes = Read_LED_OFF_Delay_Time(path, &ok);
        if (ok)
            map["Read_Sleep"] = sleepMinutes;
    } catch (const std::exception &e) {
        qCritical() << "[Get_Current_Mouse_Info2] Caught exception:" << e.what();
    } catch (...) {
        qCritical() << "[Get_Current_Mouse_Info2] Caught exception:" << "unknown";
    }
    return map;
}

QVariantMap DEV_MOUSE::Get_CurrentMouse_ARGB_Info(const char *path)
{
    MouseInfoDict.clear();
    MouseInfoDict["runFunction"] = 43;
    MouseInfoDict["vendor_id"] = vendor_id;
    MouseInfoDict["product_id"] = product_id;
    MouseInfoDict["devpath"] = path ? QString::fromUtf8(path, int(strnlen(path, kDevPathSize))) : QString();
    MouseInfoDict["qStr_MCU_UUID"] = QString();
    const QString bus = busTypeName(product_id);
    if (!bus.isEmpty())
        MouseInfoDict["BusTypeName"] = bus;
    try {
        if (Get_ARGB_Function_Mode(path))
            putArgbKeys(MouseInfoDict, true);
    } catch (const std::exception &e) {
        qDebug() << "Caught exception: " << e.what();
    } catch (...) {
        qDebug() << "Caught exception: " << "unknown";
    }
    return MouseInfoDict;
}

// ---- key tables and small conversions -------------------------------------------------

uint8_t DEV_MOUSE::getKeyboardUsageID(const QString &keyName)
{
    for (const auto &row : keyUsageTable) {
        if (row.first == keyName) {
            qDebug().noquote() << "Key: " << row.first << ", Value: " << row.second;
            return toUint8OrZero(row.second.toUInt());
        }
    }
    return 0;
}

QString DEV_MOUSE::getKeyboard_ASCII(const QString &code)
{
    QString found;
    for (const auto &row : asciiTable)
        if (row.second == code)
            found = row.first;
    return found;
}

uint16_t DEV_MOUSE::QstringToHex(const QString &text)
{
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok, 16);
    return (ok && v <= 0xFFFF) ? uint16_t(v) : 0;
}

QString DEV_MOUSE::hexToQString(uint16_t value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QChar('0')).toUpper();
}

std::unique_ptr<char[]> DEV_MOUSE::intToLast4HexDigitsString(int number)
{
    std::unique_ptr<char[]> s(new char[5]);
    std::snprintf(s.get(), 5, "%04x", unsigned(number) & 0xFFFFu);
    return s;
}

bool DEV_MOUSE::Open_Windows_System_Setting(bool *noneKnown)
{
    return platform::openDesktopMouseSettings(noneKnown);
}

void DEV_MOUSE::runExeProgram()
{
    // The outside mouse-state program has no counterpart here; nothing is
    // started and no search path is consulted.
    qDebug() << "MouseStatesWindows.exe is not available on this system; nothing started.";
}

// ---- worker-object convention ------------------------------------------------------------

void DEV_MOUSE::stopThread() { stopFlag = true; }

void DEV_MOUSE::setData(QVariantMap d)
{
    if (d == data)
        return;
    data = d;
    emit dataChanged(data);
}

void DEV_MOUSE::setDataList(QVariantList l)
{
    if (l == dataList)
        return;
    dataList = l;
    emit dataListChanged(dataList);
}

void DEV_MOUSE::receiveDataFromQML(QVariantMap d) { dataFromQML = d; }
