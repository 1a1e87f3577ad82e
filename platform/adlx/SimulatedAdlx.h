#pragma once
// A simulated card set for tests and the simulated-devices mode: fixture
// cards, a lighting controller per card at I2C address 0x44 that answers the
// probe read and records every write with the session it came in, settable
// readings and ranges, and injectable faults. It also notices when two
// sessions are open at once. A card with a slow bus answers each transfer
// only when the test lets its session through, so a request can be held
// inside the card while the window goes on.
#include "platform/adlx/ADLX.h"

#include <QMap>
#include <QString>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

enum class GpuMetric { Usage, TotalBoardPower, FanSpeed, VRAM, ClockSpeed, VRAMClockSpeed, Temperature, HotspotTemperature };
constexpr int kGpuMetricCount = 8;

struct SimGpuRange {
    ADLX_RESULT result = ADLX_OK;
    int minValue = 0;
    int maxValue = 100;
};

struct SimGpuReading {
    bool supported = true;
    ADLX_RESULT getterResult = ADLX_OK;
    double value = 0.0;
};

struct SimGpuCard {
    std::string deviceId;       // "73BF"
    std::string revisionId;     // "C1"
    std::string subSystemId = "0E3A";
    std::string subSystemVendorId = "1DA2";
    std::string name;
    std::string vendorId = "1002";
    unsigned int totalVRAM = 8192;
    std::string vramType = "GDDR6";
    int asicFamily = ASIC_RADEON;
    std::string driverPath;
    bool lightingController = true;  // something answers at 0x44
    bool hasI2C = true;              // the runtime offers the card's I2C bus
    std::array<SimGpuRange, kGpuMetricCount> ranges{};
    std::array<SimGpuReading, kGpuMetricCount> readings{};
    std::map<QString, QString> driverValues;
    // Every transfer on the card's bus waits until its session is let
    // through (releaseHeldSession) or the bus is made fast again; a bus
    // nobody answers times out as a real one does, failing the transfer.
    bool slowBus = false;
};

struct SimI2CWrite {
    int session = 0;
    int card = 0;
    int line = 0;
    int speed = 0;
    int address = 0;
    int offset = 0;
    std::vector<uint8_t> data;
};

struct SimI2CRead {
    int session = 0;
    int card = 0;
    int address = 0;
    int offset = 0;
    int size = 0;
};

class SimulatedAdlx : public AdlxBackend, public std::enable_shared_from_this<SimulatedAdlx> {
public:
    // The built-in set: 0 "73BF_C1" (protocol 1), 1 a card without a lighting
    // controller, 2 "744C_C8" (protocol 0), 3 "73DF_C5" (a known class, but
    // no protocol).
    static std::vector<SimGpuCard> fixtureCards();

    SimulatedAdlx();
    explicit SimulatedAdlx(std::vector<SimGpuCard> cards);

    ADLX_RESULT openSession(IADLXSystemPtr &system) override;
    ADLX_RESULT closeSession() override;
    QString driverValue(const std::string &driverPath, const QString &valueName) override;

    // Set-up.
    void setCards(std::vector<SimGpuCard> cards);
    std::vector<SimGpuCard> cards() const;
    void setReading(int card, GpuMetric metric, double value, bool supported = true);
    void setRange(int card, GpuMetric metric, int minValue, int maxValue, ADLX_RESULT result = ADLX_OK);

    // Faults (ADLX_OK switches a fault off).
    void failInitialize(ADLX_RESULT result);
    void failGetGPUs(ADLX_RESULT result);
    void failMetricsSupport(ADLX_RESULT result);
    void failAllMetrics(ADLX_RESULT result);
    // The write with this 0-based number (counted from the last clearWrites)
    // answers result.
    void failWriteNumber(int number, ADLX_RESULT result);
    // Every write to this register answers result.
    void failWriteOffset(int offset, ADLX_RESULT result);
    // The next backend call throws (discovery and readings must survive it).
    void throwOnGPUs(bool on);

    // The slow bus of a card (see SimGpuCard::slowBus). Making it fast lets
    // every waiting transfer through.
    void setSlowBus(int card, bool on);
    // The session whose transfer waits at a slow bus now, 0 when none waits.
    int heldSession() const;
    // Waits (at most timeoutMs) until a transfer of a session later than
    // afterSession waits at a slow bus; its session, 0 when none came.
    int waitForHeldSession(int afterSession, int timeoutMs) const;
    // Lets the waiting session's transfers through, this one and the rest
    // of that session; a later session waits again.
    void releaseHeldSession();
    // How long a held transfer waits before its bus times out.
    static constexpr int kSlowBusTimeoutMs = 20000;

    // Records.
    std::vector<SimI2CWrite> writes() const;
    std::vector<SimI2CRead> reads() const;
    void clearWrites();
    int sessionsOpened() const;
    int openSessions() const;
    int overlapCount() const;  // sessions opened while another was open
    // The controller's register bank of a card (last written bytes).
    std::vector<uint8_t> registerValue(int card, int offset) const;

    // Used by the interface objects.
    struct Access;

private:
    friend struct Access;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_busMoved;
    int m_heldSession = 0;
    int m_passedSession = 0;
    std::vector<SimGpuCard> m_cards;
    ADLX_RESULT m_failInit = ADLX_OK;
    ADLX_RESULT m_failGPUs = ADLX_OK;
    ADLX_RESULT m_failSupport = ADLX_OK;
    ADLX_RESULT m_failAllMetrics = ADLX_OK;
    std::map<int, ADLX_RESULT> m_failWriteNumbers;
    std::map<int, ADLX_RESULT> m_failWriteOffsets;
    bool m_throwOnGPUs = false;
    std::vector<SimI2CWrite> m_writes;
    std::vector<SimI2CRead> m_reads;
    std::map<std::pair<int, int>, std::vector<uint8_t>> m_bank;
    int m_writeCounter = 0;
    int m_sessionCounter = 0;
    int m_open = 0;
    int m_overlaps = 0;
    int m_currentSession = 0;
};

} // namespace platform
