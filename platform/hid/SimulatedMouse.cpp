/*
 * Implements the simulated HID mouse and its backend. A write goes through SimHandle into
 * handleWrite, which may wait on a hold, journals the report and strips the report id for receiver
 * and cable products. answerLocked then applies the command to State, and the reply, after faults,
 * is broadcast to every open queue. Reads take from the handle's own queue and may wait on
 * m_arrived. All mouse state sits under m_lock, and the change listener is called only after that
 * lock is released; the backend lists mice and plain entries in one shared insertion order.
 */
#include "platform/hid/SimulatedMouse.h"

#include "platform/hid/SimulatedMouseStore.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QMutexLocker>

#include <algorithm>
#include <cstring>

namespace platform {
namespace hidio {

namespace {

// Every queued input report is cut to this size, and replies are built at this size.
constexpr int kInputReportSize = 64;
// Reply byte 5 of a set command: kOk when accepted, kRefused when a value was refused or
// rejectSets is on.
constexpr uint8_t kOk = 0xAC;
constexpr uint8_t kRefused = 0xFA;
// The two data bytes a save command (0x60) must carry, or it is refused.
constexpr uint8_t kSaveGuard[2] = {0x5A, 0xA5};
// The eight data bytes a reset-profile command (0x62) must carry exactly.
constexpr uint8_t kDefaultGuard[8] = {0x52, 0x45, 0x53, 0x45, 0x54, 0x50, 0x52, 0x46};

// The profile a fresh mouse starts with and a reset restores: button positions 6 and 9 hold 0x41
// and 0x42, the others 0xFF, and redefined keys and macro info stay zero.
SimulatedMouse::Profile defaultProfile()
{
    SimulatedMouse::Profile p;
    p.buttons = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x41, 0xFF, 0xFF, 0x42};
    return p;
}

// The wired rate takes any of the six powers of two from 1 to 32; the wireless rate takes only 8,
// 16 or 32.
bool wiredRateCode(int c) { return c == 1 || c == 2 || c == 4 || c == 8 || c == 16 || c == 32; }
bool wirelessRateCode(int c) { return c == 8 || c == 16 || c == 32; }
// Checked against the little-endian 16-bit word taken from the frame, 100 to 26000 inclusive.
bool dpiValue(int v) { return v >= 100 && v <= 26000; }
// Function codes a button can hold: disabled, macro 1 to 40, re-defined key,
// profile change, DPI cycle, default.
bool buttonCode(int c) { return c <= 40 || c == 0x40 || c == 0x41 || c == 0x42 || c == 0xFF; }
// One lighting area: effect 1 to 8, function 128 or 129, speed 1 to 4.
bool lightingArea(const uint8_t *a)
{
    // For example {3, 128, 2} passes, while a function byte of 130 or a speed of 0 fails.
    return a[0] >= 1 && a[0] <= 8 && (a[1] == 128 || a[1] == 129) && a[2] >= 1 && a[2] <= 4;
}

// Only these product ids answer commands; any other mouse takes writes but never replies.
bool commandCapable(uint16_t pid)
{
    return pid == 0x5036 || pid == 0x5038 || pid == 0x5039;
}

} // namespace

// Handle returned by open(). It keeps the mouse alive through a shared pointer and removes its own
// queue on destruction, so the mouse's queue list holds no queue whose handle is gone.
class SimulatedMouse::SimHandle : public Handle {
public:
    SimHandle(std::shared_ptr<SimulatedMouse> m, Queue *q) : m_mouse(std::move(m)), m_queue(q) {}
    ~SimHandle() override { m_mouse->closeQueue(m_queue); }
    int write(const uint8_t *data, size_t length) override
    {
        const int n = m_mouse->handleWrite(m_queue, data, length);
        // The error text reflects only the latest call; a successful write clears it.
        m_error = n < 0 ? QStringLiteral("simulated write failure") : QString();
        return n;
    }
    int read(uint8_t *data, size_t length, int timeoutMs) override
    {
        const int n = m_mouse->handleRead(m_queue, data, length, timeoutMs);
        m_error = n < 0 ? QStringLiteral("simulated read failure") : QString();
        return n;
    }
    QString errorText() const override { return m_error; }

private:
    std::shared_ptr<SimulatedMouse> m_mouse;
    Queue *m_queue;
    QString m_error;
};

// The uuid is the MD5 of the path, so it differs between paths but is the same for one path across
// runs. The serial number is the hex of the path's last four bytes, e.g. "/sim/hidraw2" gives
// "72617732".
SimulatedMouse::SimulatedMouse(const QByteArray &path, uint16_t productId, int busType, uint16_t vendorId)
{
    m_info.path = path;
    m_info.vendorId = vendorId;
    m_info.productId = productId;
    m_info.usagePage = 0xFF00;
    m_info.usage = 0x0001;
    m_info.manufacturer = QStringLiteral("Zentavo");
    m_info.product = QStringLiteral("KP30 Wireless Gaming Mouse");
    m_info.serialNumber = QString::fromLatin1(path.right(4).toHex().toUpper());
    m_info.interfaceNumber = 1;
    m_info.busType = busType;
    for (auto &p : m_state.profiles)
        p = defaultProfile();
    const QByteArray h = QCryptographicHash::hash(path, QCryptographicHash::Md5);
    for (int i = 0; i < 16; ++i)
        m_state.uuid[size_t(i)] = uint8_t(h.at(i));
    // Five stages from 400 to 6400, each with equal x and y and the Stage default colour.
    const uint16_t stageDpi[5] = {400, 800, 1600, 3200, 6400};
    for (int k = 0; k < 5; ++k) {
        m_state.stages[size_t(k)].x = stageDpi[k];
        m_state.stages[size_t(k)].y = stageDpi[k];
    }
    // Lighting byte 0 is 8, followed by three six-byte areas, each 1, 128, 3 and then 255,0,0 or
    // 0,255,0 or 0,0,255.
    m_state.lighting = {8, 1, 128, 3, 255, 0, 0, 1, 128, 3, 0, 255, 0, 1, 128, 3, 0, 0, 255};
}

DeviceInfo SimulatedMouse::info() const { return m_info; }

SimulatedMouse::State SimulatedMouse::state() const
{
    QMutexLocker l(&m_lock);
    return m_state;
}

void SimulatedMouse::setState(const State &s)
{
    QMutexLocker l(&m_lock);
    m_state = s;
}

SimulatedMouse::Faults SimulatedMouse::faults() const
{
    QMutexLocker l(&m_lock);
    return m_faults;
}

void SimulatedMouse::setFaults(const Faults &f)
{
    QMutexLocker l(&m_lock);
    m_faults = f;
}

void SimulatedMouse::setWaitForReports(bool on)
{
    QMutexLocker l(&m_lock);
    m_wait = on;
}

void SimulatedMouse::setChangeListener(std::function<void()> listener)
{
    QMutexLocker l(&m_lock);
    m_onChange = std::move(listener);
}

// Reads and clears m_changed and copies the listener while still locked, then unlocks, so the
// listener can call back into the mouse without deadlocking on m_lock.
void SimulatedMouse::notifyChange(QMutexLocker &l)
{
    const bool changed = m_changed;
    m_changed = false;
    const std::function<void()> listener = m_onChange;
    l.unlock();
    if (changed && listener)
        listener();
}

QList<QByteArray> SimulatedMouse::journal() const
{
    QMutexLocker l(&m_lock);
    return m_journal;
}

void SimulatedMouse::clearJournal()
{
    QMutexLocker l(&m_lock);
    m_journal.clear();
}

int SimulatedMouse::openHandleCount() const
{
    QMutexLocker l(&m_lock);
    return m_queues.size();
}

// Reports longer than 64 bytes are truncated. With no open handle the report is lost; blocked
// readers are woken either way.
void SimulatedMouse::injectInputReport(const QByteArray &report)
{
    QMutexLocker l(&m_lock);
    broadcastLocked(report.left(kInputReportSize));
}

// Level goes in byte 5 and charging in byte 6, the same layout as the 0x0A reply in answerLocked,
// so polls and notifications look alike.
QByteArray SimulatedMouse::batteryReport(uint8_t level, uint8_t charging)
{
    QByteArray r(kInputReportSize, '\0');
    r[0] = char(0xC0);
    r[1] = 0x0A;
    r[2] = 0x09;
    r[5] = char(level);
    r[6] = char(charging);
    return r;
}

// The event lands at byte 4 + position; a position outside 0 to 8 yields the header alone.
QByteArray SimulatedMouse::notificationReport(int position, uint8_t event)
{
    QByteArray r(kInputReportSize, '\0');
    r[0] = char(0xC0);
    r[1] = 0x07;
    r[2] = 0x09;
    if (position >= 0 && position < 9)
        r[4 + position] = char(event);
    return r;
}

// Wakes readers blocked in handleRead so they see m_plugged false and fail. Queues are kept, so
// handles opened earlier work again after plugIn.
void SimulatedMouse::unplug()
{
    QMutexLocker l(&m_lock);
    m_plugged = false;
    m_arrived.wakeAll();
}

void SimulatedMouse::plugIn()
{
    QMutexLocker l(&m_lock);
    m_plugged = true;
}

bool SimulatedMouse::plugged() const
{
    QMutexLocker l(&m_lock);
    return m_plugged;
}

// Refused while unplugged or with failOpen set. The onOpen report goes only into the new handle's
// queue. shared_from_this needs the mouse to be owned by a shared_ptr, as addMouse creates it.
std::unique_ptr<Handle> SimulatedMouse::open()
{
    QMutexLocker l(&m_lock);
    if (!m_plugged || m_faults.failOpen)
        return nullptr;
    auto *q = new Queue;
    if (!m_faults.onOpen.isEmpty())
        q->reports.append(m_faults.onOpen.left(kInputReportSize));
    m_queues.append(q);
    l.unlock();
    return std::make_unique<SimHandle>(shared_from_this(), q);
}

// Called only from ~SimHandle; the queue is freed here.
void SimulatedMouse::closeQueue(Queue *q)
{
    QMutexLocker l(&m_lock);
    m_queues.removeOne(q);
    delete q;
}

// Callers must hold m_lock. Each open queue gets its own copy, as every hidraw reader sees every
// report.
void SimulatedMouse::broadcastLocked(const QByteArray &report)
{
    for (Queue *q : m_queues)
        q->reports.append(report);
    m_arrived.wakeAll();
}

void SimulatedMouse::hold()
{
    QMutexLocker l(&m_lock);
    m_held = true;
}

void SimulatedMouse::letGo()
{
    QMutexLocker l(&m_lock);
    m_held = false;
    m_holdChanged.wakeAll();
}

// True once a write is parked on the hold, false when the deadline passes first; a write that
// already waited and left does not count.
bool SimulatedMouse::waitUntilAWriteWaits(int timeoutMs)
{
    QMutexLocker l(&m_lock);
    QDeadlineTimer deadline(timeoutMs);
    while (!m_writeWaits)
        if (!m_holdChanged.wait(&m_lock, deadline))
            return m_writeWaits;
    return true;
}

// While held, the write raises m_writeWaits and wakes m_holdChanged so waitUntilAWriteWaits can
// return, then waits for letGo. After 30 s it goes on even if still held. notifyChange then
// unlocks and calls the listener.
int SimulatedMouse::handleWrite(Queue *, const uint8_t *data, size_t length)
{
    QMutexLocker l(&m_lock);
    if (m_held) {
        QDeadlineTimer deadline(30000);
        m_writeWaits = true;
        m_holdChanged.wakeAll();
        // wait releases m_lock while parked and returns false once the deadline passes, which ends
        // the loop.
        while (m_held && m_holdChanged.wait(&m_lock, deadline)) {
        }
        m_writeWaits = false;
    }
    const int n = handleWriteLocked(data, length);
    notifyChange(l);
    return n;
}

// Returns -1 on failure, otherwise the full length whether or not the mouse answers.
int SimulatedMouse::handleWriteLocked(const uint8_t *data, size_t length)
{
    if (!m_plugged || m_faults.failWrite || !data || length == 0)
        return -1;
    // Every non-empty write is journalled before its content is checked, so ignored writes show
    // too.
    const QByteArray written(reinterpret_cast<const char *>(data), int(length));
    m_journal.append(written);

    // Receiver and cable carry the report id 0 before the frame; Bluetooth
    // frames start at byte 0. Devices in update mode take no commands.
    QByteArray frame;
    // For 0x5036 and 0x5038, a write whose first byte is not 0 is taken and ignored.
    if (m_info.productId == 0x5036 || m_info.productId == 0x5038) {
        if (written.at(0) != 0)
            return int(length);
        frame = written.mid(1);
    } else if (m_info.productId == 0x5039) {
        frame = written;
    } else {
        return int(length);
    }
    // The set is applied to the state even with silent on; silent drops the reply and the
    // beforeReply report alike.
    QByteArray reply = answerLocked(frame);
    if (m_faults.silent)
        return int(length);
    // Queued even for frames that get no reply.
    if (!m_faults.beforeReply.isEmpty())
        broadcastLocked(m_faults.beforeReply.left(kInputReportSize));
    if (reply.isEmpty())
        return int(length);
    // XOR with 0x5A so byte 1 no longer equals the command, e.g. 0x06 becomes 0x5C.
    if (m_faults.wrongEcho)
        reply[1] = char(uint8_t(reply.at(1)) ^ 0x5A);
    if (m_faults.shortReply > 0)
        reply = reply.left(m_faults.shortReply);
    // The reply is held back until handleRead has counted enough empty reads; a later write
    // replaces a reply still held.
    if (m_faults.lateReads > 0) {
        m_lateReply = reply;
        m_lateCountdown = m_faults.lateReads;
    } else {
        broadcastLocked(reply);
    }
    return int(length);
}

// Returns -1 when unplugged, on failRead or with no buffer, 0 when nothing came, otherwise the
// bytes copied.
int SimulatedMouse::handleRead(Queue *q, uint8_t *data, size_t length, int timeoutMs)
{
    QMutexLocker l(&m_lock);
    if (!m_plugged || m_faults.failRead || !data)
        return -1;
    if (q->reports.isEmpty()) {
        // With lateReads 2, the first empty read returns 0, the second broadcasts the held reply
        // and still returns 0, and the third read gets it.
        if (!m_lateReply.isEmpty() && --m_lateCountdown <= 0) {
            broadcastLocked(m_lateReply);
            m_lateReply.clear();
            return 0;  // it arrives just after this read gave up
        }
        // Each empty read is handed one notification (position 0, event 0x47) instead of waiting,
        // and returns it at once.
        if (m_faults.streamReports > 0) {
            --m_faults.streamReports;
            broadcastLocked(notificationReport(0, 0x47));
        } else if (m_wait && timeoutMs != 0) {
            // A negative timeout waits without limit. Unplug and spurious wakes also end the wait,
            // so the plug and the queue are checked again after it.
            m_arrived.wait(&m_lock, timeoutMs < 0 ? ULONG_MAX : static_cast<unsigned long>(timeoutMs));
            if (!m_plugged)
                return -1;
        }
        if (q->reports.isEmpty())
            return 0;
    }
    const QByteArray r = q->reports.takeFirst();
    // A report longer than the buffer is truncated and the rest discarded.
    const size_t n = std::min(length, size_t(r.size()));
    std::memcpy(data, r.constData(), n);
    return int(n);
}

// Takes a bare frame without report id and skips the journal, faults and queues; the listener
// still fires on an accepted set.
QByteArray SimulatedMouse::answer(const QByteArray &frame)
{
    QMutexLocker l(&m_lock);
    const QByteArray reply = answerLocked(frame);
    notifyChange(l);
    return reply;
}

QByteArray SimulatedMouse::answerLocked(const QByteArray &frameIn)
{
    // Frames under 4 bytes get no reply. Shorter frames are zero-padded to 65 bytes so every index
    // used below is in range.
    if (!commandCapable(m_info.productId) || frameIn.size() < 4)
        return {};
    QByteArray f = frameIn;
    if (f.size() < 65)
        f.append(QByteArray(65 - f.size(), '\0'));
    const auto at = [&f](int i) { return uint8_t(f.at(i)); };
    // Byte 0 selects get (0xC0) or set (0x40), byte 1 is the command, byte 2 the length, byte 3
    // the parameter.
    const uint8_t dir = at(0), cmd = at(1), len = at(2), param = at(3);
    const int d = 4;  // first data byte
    QByteArray r(kInputReportSize, '\0');
    const auto put = [&r](int i, int v) { r[i] = char(uint8_t(v)); };
    State &s = m_state;
    // Profile commands act on the active profile; an out-of-range activeProfile is clamped, e.g. 0
    // uses profile 1.
    Profile &prof = s.profiles[size_t(std::clamp<int>(s.activeProfile, 1, 5) - 1)];

    // Get replies echo 0xC0 and the command, give the data length in byte 2 and the data from byte
    // 4.
    if (dir == 0xC0) {
        put(0, 0xC0);
        put(1, cmd);
        switch (cmd) {
        case 0x02:
            put(2, 9);
            for (int i = 0; i < 9; ++i)
                put(4 + i, prof.buttons[size_t(i)]);
            return r;
        case 0x03:
            put(2, 9);
            for (int i = 0; i < 9; ++i)
                put(4 + i, prof.macroInfo[size_t(i)]);
            return r;
        case 0x04:
            put(2, 27);
            for (int i = 0; i < 27; ++i)
                put(4 + i, prof.redefined[size_t(i)]);
            return r;
        case 0x06:
            // Bytes 4-5 are the firmware word little-endian, 6 the stage count, 8 the profile, 9
            // to 13 rates, snap, lod and level. From byte 14 come seven bytes per stage (x, y
            // little-endian, r, g, b), so stage 5 ends at byte 48.
            put(2, 0x30);
            put(4, s.firmwareWord & 0xFF);
            put(5, s.firmwareWord >> 8);
            put(6, s.dpiQuantity);
            put(8, s.activeProfile);
            put(9, s.wiredRate);
            put(10, s.wirelessRate);
            put(11, s.snap);
            put(12, s.lod);
            put(13, s.dpiLevel);
            for (int k = 0; k < 5; ++k) {
                const Stage &st = s.stages[size_t(k)];
                const int o = 14 + 7 * k;
                put(o, st.x & 0xFF);
                put(o + 1, st.x >> 8);
                put(o + 2, st.y & 0xFF);
                put(o + 3, st.y >> 8);
                put(o + 4, st.r);
                put(o + 5, st.g);
                put(o + 6, st.b);
            }
            return r;
        case 0x08:
            put(2, 1);
            put(4, s.calibrationStatus);
            return r;
        case 0x0A:
            put(2, 9);
            put(5, s.battery);
            put(6, s.charging);
            return r;
        case 0x11:
            put(2, 1);
            put(4, s.sleepMinutes);
            return r;
        case 0x12:
            put(2, 1);
            put(4, s.eco);
            return r;
        case 0x15:
            put(2, 19);
            for (int i = 0; i < 19; ++i)
                put(4 + i, s.lighting[size_t(i)]);
            return r;
        case 0x81:
            put(2, 4);
            put(4, s.nxpLevel);
            put(6, s.rfLevel);
            return r;
        case 0x82:
            if (!s.uuidReadable) {
                put(2, 0);  // answers, but with no identifier
                return r;
            }
            put(2, 0x10);
            for (int i = 0; i < 16; ++i)
                put(4 + i, s.uuid[size_t(i)]);
            return r;
        case 0x83:
            put(2, 0x3C);
            put(4, m_faults.badModelName ? 0xFF : s.colourCode);
            // Byte 4 is the colour code or 0xFF; the model name follows from byte 5 and is cut to
            // fit 64 bytes.
            for (int i = 0; i < s.modelName.size() && 5 + i < kInputReportSize; ++i)
                put(5 + i, uint8_t(s.modelName.at(i)));
            return r;
        case 0x84:
            put(2, 0x3C);
            for (int i = 0; i < s.serial.size() && 5 + i < kInputReportSize; ++i)
                put(5 + i, uint8_t(s.serial.at(i)));
            return r;
        default:
            // Commands 32 to 71 read a macro key: the 60 bytes of its lowest-numbered stored
            // block, or zeros when none is stored; the parameter byte does not select the block.
            if (cmd >= 32 && cmd <= 71) {
                put(2, 0x3C);
                const auto key = s.macros.find(cmd);
                if (key != s.macros.end() && !key->second.empty()) {
                    const QByteArray &block = key->second.begin()->second.second;
                    for (int i = 0; i < 60 && 4 + i < kInputReportSize; ++i)
                        put(4 + i, uint8_t(block.at(i)));
                }
                return r;
            }
            // Unknown get commands are not answered.
            return {};
        }
    }
    if (dir != 0x40)
        return {};

    // A refused set changes nothing.
    const State before = s;
    bool ok = true;
    switch (cmd) {
    case 0x03:
        if (at(d) >= 1 && at(d) <= 5)
            s.activeProfile = at(d);
        else
            ok = false;
        break;
    case 0x04:
        if (!wiredRateCode(at(d)) || !wirelessRateCode(at(d + 1))) {
            ok = false;
            break;
        }
        s.wiredRate = at(d);
        s.wirelessRate = at(d + 1);
        break;
    case 0x05:
        if (at(d) > 1) {
            ok = false;
            break;
        }
        s.snap = at(d);
        break;
    case 0x06:
        // param is the stage count 1 to 5, data byte 0 the zero-based level below it, data byte 1
        // whether stage values follow; e.g. param 3 with level 3 is refused.
        if (param < 1 || param > 5 || at(d) >= param || at(d + 1) > 1) {
            ok = false;
            break;
        }
        if (at(d + 1) == 1) {
            for (int k = 0; k < 5 && ok; ++k) {
                const int o = d + 2 + 4 * k;
                // Both axes of all five stages must pass, four bytes per stage from data byte 2,
                // before any stage is written.
                ok = dpiValue(at(o) | (at(o + 1) << 8)) && dpiValue(at(o + 2) | (at(o + 3) << 8));
            }
            if (!ok)
                break;
        }
        s.dpiQuantity = param;
        s.dpiLevel = at(d);
        if (at(d + 1) == 1) {
            for (int k = 0; k < 5; ++k) {
                Stage &st = s.stages[size_t(k)];
                const int o = d + 2 + 4 * k;
                st.x = uint16_t(at(o) | (at(o + 1) << 8));
                st.y = uint16_t(at(o + 2) | (at(o + 3) << 8));
                // Colours follow the twenty DPI bytes, three per stage, so stage 5's colour ends
                // at data byte 36.
                const int c = d + 22 + 3 * k;
                st.r = at(c);
                st.g = at(c + 1);
                st.b = at(c + 2);
            }
        }
        break;
    case 0x07:
        if (at(d) < 1 || at(d) > 3) {
            ok = false;
            break;
        }
        s.lod = at(d);
        break;
    case 0x08:
        // Only 0 or 1 is taken; 0 while no calibration runs leaves the status unchanged.
        if (at(d) > 1) {
            ok = false;
            break;
        }
        // Stopping a calibration ends it: finished, or failed when told to.
        if (at(d) == 1)
            s.calibrationStatus = 1;
        else if (s.calibrationStatus == 1)
            s.calibrationStatus = m_faults.failCalibration ? 2 : 0;
        break;
    case 0x09:
        // Any pairing value is stored unchecked.
        s.pairing = at(d);
        break;
    case 0x11:
        if (at(d) < 1 || at(d) > 8) {
            ok = false;
            break;
        }
        s.sleepMinutes = at(d);
        break;
    case 0x12:
        if (at(d) < 2 || at(d) > 8) {
            ok = false;
            break;
        }
        s.eco = at(d);
        break;
    case 0x15: {
        // All areas (length 0x13) or one; an area that is all zeros is
        // absent from a one-area frame, which must carry exactly one.
        const uint8_t *block = reinterpret_cast<const uint8_t *>(f.constData()) + d;
        // E.g. length 0x12 with only area 2 nonzero checks and writes area 2 and leaves areas 1
        // and 3 as stored; any length other than 0x12 or 0x13 is refused.
        int present = 0;
        for (int k = 0; k < 3 && ok; ++k) {
            const uint8_t *a = block + 1 + 6 * k;
            const bool zero = std::all_of(a, a + 6, [](uint8_t b) { return b == 0; });
            if (len == 0x13 || !zero) {
                ok = lightingArea(a);
                ++present;
            }
        }
        ok = ok && block[0] <= 8 && (len == 0x13 || (len == 0x12 && present == 1));
        if (!ok)
            break;
        s.lighting[0] = block[0];
        for (int k = 0; k < 3; ++k) {
            const uint8_t *a = block + 1 + 6 * k;
            if (len == 0x13 || std::any_of(a, a + 6, [](uint8_t b) { return b != 0; }))
                std::copy(a, a + 6, s.lighting.begin() + 1 + 6 * k);
        }
        break;
    }
    case 0x1A: {
        const int pos = at(d);
        // Data byte 0 is position 1 to 9, byte 1 the function code, bytes 4 to 6 the redefined-key
        // bytes, the first at most 2; e.g. position 3 writes buttons[2] and redefined[6..8].
        if (pos < 1 || pos > 9 || !buttonCode(at(d + 1)) || at(d + 4) > 2) {
            ok = false;
            break;
        }
        prof.buttons[size_t(pos - 1)] = at(d + 1);
        prof.redefined[size_t(3 * (pos - 1))] = at(d + 4);
        prof.redefined[size_t(3 * (pos - 1) + 1)] = at(d + 5);
        prof.redefined[size_t(3 * (pos - 1) + 2)] = at(d + 6);
        break;
    }
    case 0x1E:
        // Stored unchecked: one brightness byte, then 60 colour bytes.
        s.directBrightness = at(d);
        for (int i = 0; i < 60; ++i)
            s.directColours[size_t(i)] = at(d + 1 + i);
        break;
    case 0x60:
        if (at(d) != kSaveGuard[0] || at(d + 1) != kSaveGuard[1]) {
            ok = false;
            break;
        }
        // Each accepted save is counted, and its data bytes 2 to 6 are recorded.
        ++s.saves;
        s.saveFlags.append(f.mid(d + 2, 5));
        break;
    case 0x62:
        // All eight guard bytes must match and param must name profile 1 to 5, which is reset to
        // defaultProfile.
        for (int i = 0; i < 8; ++i)
            ok = ok && at(d + i) == kDefaultGuard[i];
        if (ok && param >= 1 && param <= 5)
            s.profiles[size_t(param - 1)] = defaultProfile();
        else
            ok = false;
        break;
    // Accepted, and changes nothing.
    case 0x83:
        break;
    case 0x84:
        // Length comes from the frame's length byte, capped at the 61 bytes the padded frame holds
        // after the header.
        s.serial = f.mid(d, std::min<int>(len, 61));
        break;
    default:
        if (cmd >= 32 && cmd <= 71) {
            // Stored unchecked with its length byte; a repeated key and param replaces the earlier
            // block.
            s.macros[cmd][param] = {len, f.mid(d, 60)};
            break;
        }
        // Unknown set commands get no reply and leave the state as it was.
        return {};
    }
    if (m_faults.rejectSets)
        ok = false;
    if (!ok)
        s = before;
    // m_changed stays set until notifyChange consumes it.
    m_changed = m_changed || ok;
    // Set replies echo direction, command, length and param in bytes 0 to 3 and the verdict in
    // byte 5.
    put(0, 0x40);
    put(1, cmd);
    put(2, len);
    put(3, param);
    put(5, ok ? kOk : kRefused);
    return r;
}

// ---- backend -----------------------------------------------------------------

bool SimulatedHidBackend::init()
{
    QMutexLocker l(&m_lock);
    return !m_initFails;
}

void SimulatedHidBackend::setInitFails(bool fails)
{
    QMutexLocker l(&m_lock);
    m_initFails = fails;
}

std::vector<DeviceInfo> SimulatedHidBackend::enumerate()
{
    QMutexLocker l(&m_lock);
    std::vector<DeviceInfo> out;
    // Insertion order is kept; unplugged mice are left out, and plain entries are always listed.
    for (int idx : m_order) {
        if (idx >= 0) {
            if (m_mice.at(idx)->plugged())
                out.push_back(m_mice.at(idx)->info());
        } else {
            out.push_back(m_others.at(-idx - 1));
        }
    }
    return out;
}

// Only a mouse path yields a handle; plain entries cannot be opened.
std::unique_ptr<Handle> SimulatedHidBackend::open(const QByteArray &path)
{
    const auto m = mouse(path);
    return m ? m->open() : nullptr;
}

std::shared_ptr<SimulatedMouse> SimulatedHidBackend::addMouse(const QByteArray &path, uint16_t productId,
                                                              int busType, uint16_t vendorId)
{
    auto m = std::make_shared<SimulatedMouse>(path, productId, busType, vendorId);
    QMutexLocker l(&m_lock);
    // A mouse is stored as its index; addOtherDevice stores the negated one-based index, e.g. the
    // second plain entry is -2 and enumerate maps it back to m_others index 1.
    m_order.append(m_mice.size());
    m_mice.append(m);
    return m;
}

void SimulatedHidBackend::addOtherDevice(const DeviceInfo &info)
{
    QMutexLocker l(&m_lock);
    m_others.append(info);
    m_order.append(-m_others.size());
}

std::shared_ptr<SimulatedMouse> SimulatedHidBackend::mouse(const QByteArray &path) const
{
    QMutexLocker l(&m_lock);
    for (const auto &m : m_mice)
        if (m->path() == path)
            return m;
    return nullptr;
}

QList<std::shared_ptr<SimulatedMouse>> SimulatedHidBackend::mice() const
{
    QMutexLocker l(&m_lock);
    return m_mice;
}

// Two plain entries come first, then the receiver and the wired mouse, both with waiting reads;
// the wired mouse reports colour 2, full battery and charging. rememberInFile gets both mice only
// when a state file is named.
std::shared_ptr<SimulatedHidBackend> SimulatedHidBackend::makeDefault(const QString &stateFile)
{
    auto b = std::make_shared<SimulatedHidBackend>();
    DeviceInfo keyboard;
    keyboard.path = "/sim/hidraw0";
    keyboard.vendorId = 0x046D;
    keyboard.productId = 0xC31C;
    keyboard.usagePage = 0x0001;
    keyboard.usage = 0x0006;
    keyboard.product = QStringLiteral("USB Keyboard");
    keyboard.interfaceNumber = 0;
    keyboard.busType = BusUsb;
    b->addOtherDevice(keyboard);

    DeviceInfo receiverMouse;  // the receiver's plain pointer interface
    receiverMouse.path = "/sim/hidraw1";
    receiverMouse.vendorId = 0x2DBF;
    receiverMouse.productId = 0x5036;
    receiverMouse.usagePage = 0x0001;
    receiverMouse.usage = 0x0002;
    receiverMouse.interfaceNumber = 0;
    receiverMouse.busType = BusUsb;
    b->addOtherDevice(receiverMouse);

    auto receiver = b->addMouse("/sim/hidraw2", 0x5036, BusUsb);
    receiver->setWaitForReports(true);
    auto wired = b->addMouse("/sim/hidraw3", 0x5038, BusUsb);
    wired->edit([](SimulatedMouse::State &s) {
        s.colourCode = 2;
        s.battery = 100;
        s.charging = 1;
    });
    wired->setWaitForReports(true);
    if (!stateFile.isEmpty())
        rememberInFile(b->mice(), stateFile);
    return b;
}

} // namespace hidio
} // namespace platform
