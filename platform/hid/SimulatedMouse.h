#pragma once
// Simulated mice and receivers behind the HID seam: what tests and the
// simulated-devices mode of the control centre talk to.
//
// A SimulatedMouse is one vendor HID interface (a receiver with its mouse, a
// wired or a Bluetooth mouse). It keeps the mouse's state, answers every
// command of the 65-byte protocol (refusing with 0xFA in reply byte 5 the
// values a mouse does not take, and keeping every value it acknowledges), journals every report written to it and
// keeps one input queue per open handle; every input report (replies and
// notifications alike) goes to all open handles, as hidraw does. Faults can
// be switched on per mouse. A read of an empty queue answers at once unless
// waitForReports is set (the control centre's simulated mode sets it so a
// listener does not spin).
#include "platform/hid/HidDevices.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace platform {
namespace hidio {

class SimulatedMouse : public std::enable_shared_from_this<SimulatedMouse> {
public:
    struct Stage {
        uint16_t x = 800, y = 800;
        uint8_t r = 255, g = 0, b = 0;
    };
    struct Profile {
        std::array<uint8_t, 9> buttons{};
        std::array<uint8_t, 27> redefined{};
        std::array<uint8_t, 9> macroInfo{};
    };
    // Everything the mouse remembers. Public: tests arrange and inspect it
    // under lock() / unlock() or with the mouse idle.
    struct State {
        std::array<Profile, 5> profiles;
        uint8_t activeProfile = 1;
        uint16_t firmwareWord = 0x0102;
        uint8_t dpiQuantity = 5;
        uint8_t dpiLevel = 1;
        uint8_t wiredRate = 8;
        uint8_t wirelessRate = 8;
        uint8_t snap = 0;
        uint8_t lod = 1;
        std::array<Stage, 5> stages;
        std::array<uint8_t, 19> lighting{};
        uint8_t directBrightness = 0;
        std::array<uint8_t, 60> directColours{};
        uint8_t battery = 80;
        uint8_t charging = 0;
        uint8_t eco = 0;
        uint8_t sleepMinutes = 5;
        uint8_t calibrationStatus = 0;
        uint8_t pairing = 0;
        // Firmware levels as a shipped mouse reports them.
        uint8_t nxpLevel = 65;
        uint8_t rfLevel = 45;
        std::array<uint8_t, 16> uuid{};
        bool uuidReadable = true;
        QByteArray modelName = "KP30";
        uint8_t colourCode = 1;  // 1 black, 2 white
        QByteArray serial = "SN0001";
        // macro key -> block number -> (length byte, 60 bytes)
        std::map<int, std::map<int, std::pair<uint8_t, QByteArray>>> macros;
        int saves = 0;
        QList<QByteArray> saveFlags;  // data bytes 2..6 of every accepted save
    };
    // Faults; all off by default.
    struct Faults {
        bool silent = false;          // writes are taken, nothing answers
        int lateReads = 0;            // the reply appears after this many empty reads
        int shortReply = 0;           // > 0: the reply is cut to this many bytes
        bool wrongEcho = false;       // reply byte 1 does not echo the command
        bool rejectSets = false;      // set commands answer without 0xAC
        bool badModelName = false;    // model-name reply byte 4 is 0xFF
        bool failOpen = false;
        bool failWrite = false;
        bool failRead = false;
        QByteArray beforeReply;       // an input report queued between write and reply
        QByteArray onOpen;            // an input report already waiting when a handle opens
        int streamReports = 0;        // every read of an empty queue yields a notification, this many times
        bool failCalibration = false; // a calibration that is stopped ends with status 2 (timed out)
    };

    SimulatedMouse(const QByteArray &path, uint16_t productId, int busType, uint16_t vendorId = 0x2DBF);

    DeviceInfo info() const;
    QByteArray path() const { return m_info.path; }
    uint16_t productId() const { return m_info.productId; }

    // Arrange and inspect under the mouse's own lock.
    State state() const;
    void setState(const State &s);
    template <typename F> void edit(F f)
    {
        QMutexLocker l(&m_lock);
        f(m_state);
    }
    Faults faults() const;
    void setFaults(const Faults &f);
    void setWaitForReports(bool on);
    // Called after a set command was accepted, outside the mouse's lock.
    void setChangeListener(std::function<void()> listener);
    // A slow mouse: while held, a write waits (at most 30 s) until the mouse
    // is let go, so requests sent meanwhile wait behind the one it serves.
    void hold();
    void letGo();
    // Waits at most timeoutMs until a write waits on the hold.
    bool waitUntilAWriteWaits(int timeoutMs);

    // Every report written, as written (65 bytes with the report-id byte).
    QList<QByteArray> journal() const;
    void clearJournal();
    // Reports that went into the input queues (replies and notifications).
    int openHandleCount() const;

    // Queues an input report in every open handle (a notification, a
    // battery report, a stray reply). Up to 64 bytes are kept.
    void injectInputReport(const QByteArray &report);
    // Notification helpers: battery (C0 0A 09 .. level, charging) and the
    // nine-position event report (C0 07 09 .. events).
    static QByteArray batteryReport(uint8_t level, uint8_t charging);
    static QByteArray notificationReport(int position, uint8_t event);

    // Gone from the bus: open fails, open handles fail their reads and writes.
    void unplug();
    void plugIn();
    bool plugged() const;

    // The reply the mouse gives to one frame (frame byte 0 = direction);
    // empty when it does not answer. Applies sets to the state.
    QByteArray answer(const QByteArray &frame);

    std::unique_ptr<Handle> open();

private:
    class SimHandle;
    friend class SimHandle;
    struct Queue {
        QList<QByteArray> reports;
        int emptyReads = 0;
    };

    void broadcastLocked(const QByteArray &report);
    int handleWrite(Queue *q, const uint8_t *data, size_t length);
    int handleWriteLocked(const uint8_t *data, size_t length);
    // Unlocks `l` and tells the listener when a set was accepted meanwhile.
    void notifyChange(QMutexLocker &l);
    int handleRead(Queue *q, uint8_t *data, size_t length, int timeoutMs);
    void closeQueue(Queue *q);
    QByteArray answerLocked(const QByteArray &frame);

    DeviceInfo m_info;
    mutable QMutex m_lock;
    QWaitCondition m_arrived;
    State m_state;
    Faults m_faults;
    bool m_plugged = true;
    bool m_wait = false;
    bool m_changed = false;
    bool m_held = false;
    bool m_writeWaits = false;
    QWaitCondition m_holdChanged;
    std::function<void()> m_onChange;
    QList<QByteArray> m_journal;
    QList<Queue *> m_queues;
    // A late reply waits here until enough empty reads have passed.
    QByteArray m_lateReply;
    int m_lateCountdown = 0;
};

// A backend of simulated HID devices: the mice above plus plain entries that
// only show up in the list (other makers' devices, other interfaces).
class SimulatedHidBackend : public Backend {
public:
    bool init() override;
    std::vector<DeviceInfo> enumerate() override;
    std::unique_ptr<Handle> open(const QByteArray &path) override;
    bool isSimulated() const override { return true; }

    std::shared_ptr<SimulatedMouse> addMouse(const QByteArray &path, uint16_t productId, int busType,
                                             uint16_t vendorId = 0x2DBF);
    void addOtherDevice(const DeviceInfo &info);
    std::shared_ptr<SimulatedMouse> mouse(const QByteArray &path) const;
    QList<std::shared_ptr<SimulatedMouse>> mice() const;
    void setInitFails(bool fails);

    // The set the control centre shows in simulated mode: a 2.4 GHz
    // receiver with its mouse, a wired mouse, and a few unrelated entries.
    // With a state file the mice start from what it holds and write what
    // they remember into it after every accepted set command; without one
    // they start fresh and forget.
    static std::shared_ptr<SimulatedHidBackend> makeDefault(const QString &stateFile = QString());

private:
    mutable QMutex m_lock;
    QList<std::shared_ptr<SimulatedMouse>> m_mice;
    QList<DeviceInfo> m_others;
    QList<int> m_order;  // >= 0 mouse index, < 0 -(other index + 1)
    bool m_initFails = false;
};

// The simulated backend in use, or nullptr when the real one is.
std::shared_ptr<SimulatedHidBackend> simulatedBackend();

} // namespace hidio
} // namespace platform
