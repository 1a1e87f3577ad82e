/*
 * A simulated card backend for tests: it serves a fixed or supplied list of cards, their metrics
 * and driver values, and an I2C register bank per card, all behind the same interfaces as a real
 * backend. openSession hands out a SimSystem that holds a shared_ptr to the simulator, and every
 * object reached from it either copies card data at creation or calls back into the simulator
 * through Access under m_lock. Test hooks inject failures, hold transfers on a slow bus, and
 * record every read and write with the session number that was current when it ran.
 */
#include "platform/adlx/SimulatedAdlx.h"

#include <QDebug>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace platform {

namespace {
// The only device address that answers reads and writes on a card with a lighting controller; any
// other address fails.
constexpr int kControllerAddress = 0x44;

// Each metric's range starts as ADLX_OK, so a test must call setRange to make a range query fail.
std::array<SimGpuRange, kGpuMetricCount> defaultRanges()
{
    std::array<SimGpuRange, kGpuMetricCount> r{};
    r[int(GpuMetric::Usage)] = {ADLX_OK, 0, 100};
    r[int(GpuMetric::TotalBoardPower)] = {ADLX_OK, 0, 300};
    r[int(GpuMetric::FanSpeed)] = {ADLX_OK, 0, 3300};
    r[int(GpuMetric::VRAM)] = {ADLX_OK, 0, 16384};
    r[int(GpuMetric::ClockSpeed)] = {ADLX_OK, 500, 2500};
    r[int(GpuMetric::VRAMClockSpeed)] = {ADLX_OK, 96, 2000};
    r[int(GpuMetric::Temperature)] = {ADLX_OK, 0, 110};
    r[int(GpuMetric::HotspotTemperature)] = {ADLX_OK, 0, 110};
    return r;
}

// Only the values are set here; whether a reading is supported and its getter result keep
// SimGpuReading's defaults.
std::array<SimGpuReading, kGpuMetricCount> defaultReadings()
{
    std::array<SimGpuReading, kGpuMetricCount> r{};
    r[int(GpuMetric::Usage)].value = 12.5;
    r[int(GpuMetric::TotalBoardPower)].value = 45.7;
    r[int(GpuMetric::FanSpeed)].value = 1200;
    r[int(GpuMetric::VRAM)].value = 1024;
    r[int(GpuMetric::ClockSpeed)].value = 1800;
    r[int(GpuMetric::VRAMClockSpeed)].value = 1000;
    r[int(GpuMetric::Temperature)].value = 48.3;
    r[int(GpuMetric::HotspotTemperature)].value = 61.9;
    return r;
}

// Builds a card with default ranges, readings and driver values; fields not set here keep
// SimGpuCard's defaults.
SimGpuCard makeCard(const char *dev, const char *rev, const char *name, unsigned vram, const char *path)
{
    SimGpuCard c;
    c.deviceId = dev;
    c.revisionId = rev;
    c.name = name;
    c.totalVRAM = vram;
    c.driverPath = path;
    c.ranges = defaultRanges();
    c.readings = defaultReadings();
    c.driverValues[QStringLiteral("RadeonSoftwareVersion")] = QStringLiteral("24.3.1");
    c.driverValues[QStringLiteral("RadeonSoftwareEdition")] = QStringLiteral("Adrenalin Edition");
    c.driverValues[QStringLiteral("DriverDate")] = QStringLiteral("3-12-2024");
    c.driverValues[QStringLiteral("DriverVersion")] = QStringLiteral("31.0.24027.1012");
    c.driverValues[QStringLiteral("ReleaseVersion")] = QStringLiteral("24.10.27");
    return c;
}
} // namespace

// A nested struct may use SimulatedAdlx's private members, so the helper classes below reach the
// simulator's state only through these static functions.
struct SimulatedAdlx::Access {
    static std::unique_lock<std::mutex> lock(SimulatedAdlx &s) { return std::unique_lock<std::mutex>(s.m_lock); }
    static SimulatedAdlx &of(const std::shared_ptr<SimulatedAdlx> &p) { return *p; }
    static std::vector<SimGpuCard> &cards(SimulatedAdlx &s) { return s.m_cards; }
    static SimulatedAdlx *self(SimulatedAdlx &s) { return &s; }
    static ADLX_RESULT failSupport(SimulatedAdlx &s) { return s.m_failSupport; }
    static ADLX_RESULT failAll(SimulatedAdlx &s) { return s.m_failAllMetrics; }
    static ADLX_RESULT failGPUs(SimulatedAdlx &s) { return s.m_failGPUs; }
    static bool throwGPUs(SimulatedAdlx &s) { return s.m_throwOnGPUs; }
    static int session(SimulatedAdlx &s) { return s.m_currentSession; }

    // A slow bus holds the transfer until the test lets its session through.
    // False when the bus timed out.
    static bool throughSlowBus(SimulatedAdlx &s, std::unique_lock<std::mutex> &l, int card)
    {
        // Evaluated again on every wakeup, so setSlowBus(card, false) or an out-of-range card lets
        // the transfer continue.
        const auto slow = [&] {
            return card >= 0 && card < int(s.m_cards.size()) && s.m_cards[size_t(card)].slowBus;
        };
        // A transfer passes at once when the bus is fast or when releaseHeldSession already passed
        // this session; a passed session stays passed for all of its later transfers.
        const int session = s.m_currentSession;
        if (!slow() || s.m_passedSession == session)
            return true;
        // Publishes the held session and wakes waitForHeldSession, so a test learns which session
        // is stuck.
        s.m_heldSession = session;
        s.m_busMoved.notify_all();
        const bool through = s.m_busMoved.wait_for(l, std::chrono::milliseconds(kSlowBusTimeoutMs),
                                                   [&] { return !slow() || s.m_passedSession == session; });
        // Only clears the mark if no other session has taken it over since; either way the notify
        // wakes any other waiters so they recheck.
        if (s.m_heldSession == session)
            s.m_heldSession = 0;
        s.m_busMoved.notify_all();
        if (!through)
            qWarning() << "simulated cards: the slow bus of card" << card << "timed out";
        return through;
    }

    // Transfers that get past the slow bus are logged before any validity check, so reads on a
    // missing card or wrong address show up in reads() as well.
    static ADLX_RESULT read(SimulatedAdlx &s, int card, int address, int offset, int size, unsigned char *data)
    {
        std::unique_lock<std::mutex> l(s.m_lock);
        if (!throughSlowBus(s, l, card))
            return ADLX_FAIL;
        s.m_reads.push_back({s.m_currentSession, card, address, offset, size});
        if (card < 0 || card >= int(s.m_cards.size()) || !s.m_cards[size_t(card)].lightingController
            || address != kControllerAddress)
            return ADLX_FAIL;
        if (size < 0 || !data)
            return ADLX_INVALID_ARGS;
        auto it = s.m_bank.find({card, offset});
        for (int i = 0; i < size; ++i)
            data[i] = (it != s.m_bank.end() && size_t(i) < it->second.size()) ? it->second[size_t(i)] : uint8_t(0x5A + i);
        return ADLX_OK;
    }

    // line and speed are only recorded; they never change the result.
    static ADLX_RESULT write(SimulatedAdlx &s, int card, int line, int speed, int address, int offset, int size,
                             const unsigned char *data)
    {
        std::unique_lock<std::mutex> l(s.m_lock);
        if (!throughSlowBus(s, l, card))
            return ADLX_FAIL;
        SimI2CWrite w;
        w.session = s.m_currentSession;
        w.card = card;
        w.line = line;
        w.speed = speed;
        w.address = address;
        w.offset = offset;
        // A null pointer or a size of zero or less records an empty payload, and a later
        // successful write stores that empty vector.
        if (data && size > 0)
            w.data.assign(data, data + size);
        s.m_writes.push_back(w);
        // Numbers count from zero across every logged write, failed ones included, until
        // clearWrites resets the count; failWriteNumber(2, ...) therefore hits the third write.
        const int number = s.m_writeCounter++;
        if (s.m_open != 1)
            return ADLX_FAIL;  // a write outside a session is a bug in the caller
        // The checks run in this order: open session, known card with a lighting controller,
        // correct address, numbered failure, offset failure. A failing write never changes the
        // bank.
        if (card < 0 || card >= int(s.m_cards.size()) || !s.m_cards[size_t(card)].lightingController
            || address != kControllerAddress)
            return ADLX_FAIL;
        auto fn = s.m_failWriteNumbers.find(number);
        // An injected ADLX_OK counts as no failure, so it works as a way to cancel an entry.
        if (fn != s.m_failWriteNumbers.end() && fn->second != ADLX_OK)
            return fn->second;
        auto fo = s.m_failWriteOffsets.find(offset);
        if (fo != s.m_failWriteOffsets.end() && fo->second != ADLX_OK)
            return fo->second;
        // Replaces the whole register contents at this offset; it does not merge with bytes from
        // an earlier, longer write.
        s.m_bank[{card, offset}] = w.data;
        return ADLX_OK;
    }
};

namespace {
using Access = SimulatedAdlx::Access;

// Holds its own copy of the card, so changes made by setReading or setRange after the list was
// fetched do not reach this object.
class SimGPU : public IADLXGPU {
public:
    SimGPU(int index, SimGpuCard card) : m_index(index), m_card(std::move(card)) {}
    int index() const { return m_index; }
    const SimGpuCard &card() const { return m_card; }
    ADLX_RESULT DeviceId(std::string &out) const override { out = m_card.deviceId; return ADLX_OK; }
    ADLX_RESULT RevisionId(std::string &out) const override { out = m_card.revisionId; return ADLX_OK; }
    ADLX_RESULT SubSystemId(std::string &out) const override { out = m_card.subSystemId; return ADLX_OK; }
    ADLX_RESULT SubSystemVendorId(std::string &out) const override { out = m_card.subSystemVendorId; return ADLX_OK; }
    ADLX_RESULT Name(std::string &out) const override { out = m_card.name; return ADLX_OK; }
    ADLX_RESULT VendorId(std::string &out) const override { out = m_card.vendorId; return ADLX_OK; }
    ADLX_RESULT TotalVRAM(unsigned int &mb) const override { mb = m_card.totalVRAM; return ADLX_OK; }
    ADLX_RESULT VRAMType(std::string &out) const override { out = m_card.vramType; return ADLX_OK; }
    ADLX_RESULT ASICFamilyType(int &out) const override { out = m_card.asicFamily; return ADLX_OK; }
    // An empty driver path reports ADLX_NOT_SUPPORTED but still clears out.
    ADLX_RESULT DriverPath(std::string &out) const override
    {
        out = m_card.driverPath;
        return m_card.driverPath.empty() ? ADLX_NOT_SUPPORTED : ADLX_OK;
    }

private:
    int m_index;
    SimGpuCard m_card;
};

// Owns the snapshot that GetGPUs copied under the simulator's lock.
class SimGPUList : public IADLXGPUList {
public:
    explicit SimGPUList(std::vector<SimGpuCard> cards) : m_cards(std::move(cards)) {}
    bool Empty() const override { return m_cards.empty(); }
    unsigned int Size() const override { return unsigned(m_cards.size()); }
    ADLX_RESULT At(unsigned int index, IADLXGPUPtr &gpu) const override
    {
        // Cleared first so that an out-of-range index leaves gpu null alongside ADLX_NOT_FOUND.
        gpu.reset();
        if (index >= m_cards.size())
            return ADLX_NOT_FOUND;
        // The list position becomes the card index that SimI2C later uses to find the card in the
        // simulator's current card list.
        gpu = std::make_shared<SimGPU>(int(index), m_cards[index]);
        return ADLX_OK;
    }

private:
    std::vector<SimGpuCard> m_cards;
};

// The shared_ptr keeps the simulator alive for as long as this object exists, even after its
// session closes.
class SimI2C : public IADLXI2C {
public:
    SimI2C(std::shared_ptr<SimulatedAdlx> sim, int card) : m_sim(std::move(sim)), m_card(card) {}
    // The first two arguments (line and speed) are ignored for reads.
    ADLX_RESULT Read(int, int, int address, int offset, int size, unsigned char *data) override
    {
        return Access::read(*m_sim, m_card, address, offset, size, data);
    }
    ADLX_RESULT Write(int line, int speed, int address, int offset, int size, const unsigned char *data) override
    {
        return Access::write(*m_sim, m_card, line, speed, address, offset, size, data);
    }

private:
    std::shared_ptr<SimulatedAdlx> m_sim;
    int m_card;
};

class SimMetricsSupport : public IADLXGPUMetricsSupport {
public:
    explicit SimMetricsSupport(SimGpuCard card) : m_card(std::move(card)) {}
    // Always ADLX_OK; support comes from the card's reading entry, not its range entry.
    ADLX_RESULT supported(GpuMetric m, bool &s) const
    {
        s = m_card.readings[size_t(m)].supported;
        return ADLX_OK;
    }
    // When the range result is not ADLX_OK, mn and mx are left untouched and the injected result
    // is returned.
    ADLX_RESULT range(GpuMetric m, int &mn, int &mx) const
    {
        const SimGpuRange &r = m_card.ranges[size_t(m)];
        if (r.result == ADLX_OK) {
            mn = r.minValue;
            mx = r.maxValue;
        }
        return r.result;
    }
    ADLX_RESULT IsSupportedGPUUsage(bool &s) const override { return supported(GpuMetric::Usage, s); }
    ADLX_RESULT IsSupportedGPUTotalBoardPower(bool &s) const override { return supported(GpuMetric::TotalBoardPower, s); }
    ADLX_RESULT IsSupportedGPUFanSpeed(bool &s) const override { return supported(GpuMetric::FanSpeed, s); }
    ADLX_RESULT IsSupportedGPUVRAM(bool &s) const override { return supported(GpuMetric::VRAM, s); }
    ADLX_RESULT IsSupportedGPUClockSpeed(bool &s) const override { return supported(GpuMetric::ClockSpeed, s); }
    ADLX_RESULT IsSupportedGPUVRAMClockSpeed(bool &s) const override { return supported(GpuMetric::VRAMClockSpeed, s); }
    ADLX_RESULT IsSupportedGPUTemperature(bool &s) const override { return supported(GpuMetric::Temperature, s); }
    ADLX_RESULT IsSupportedGPUHotspotTemperature(bool &s) const override
    {
        return supported(GpuMetric::HotspotTemperature, s);
    }
    ADLX_RESULT GetGPUUsageRange(int &a, int &b) const override { return range(GpuMetric::Usage, a, b); }
    ADLX_RESULT GetGPUTotalBoardPowerRange(int &a, int &b) const override { return range(GpuMetric::TotalBoardPower, a, b); }
    ADLX_RESULT GetGPUFanSpeedRange(int &a, int &b) const override { return range(GpuMetric::FanSpeed, a, b); }
    ADLX_RESULT GetGPUVRAMRange(int &a, int &b) const override { return range(GpuMetric::VRAM, a, b); }
    ADLX_RESULT GetGPUClockSpeedRange(int &a, int &b) const override { return range(GpuMetric::ClockSpeed, a, b); }
    ADLX_RESULT GetGPUVRAMClockSpeedRange(int &a, int &b) const override { return range(GpuMetric::VRAMClockSpeed, a, b); }
    ADLX_RESULT GetGPUTemperatureRange(int &a, int &b) const override { return range(GpuMetric::Temperature, a, b); }
    ADLX_RESULT GetGPUHotspotTemperatureRange(int &a, int &b) const override
    {
        return range(GpuMetric::HotspotTemperature, a, b);
    }

private:
    SimGpuCard m_card;
};

class SimMetrics : public IADLXGPUMetrics {
public:
    explicit SimMetrics(SimGpuCard card) : m_card(std::move(card)) {}
    // The support flag is checked before the getter result, so an unsupported metric reports
    // ADLX_NOT_SUPPORTED whatever result was injected. For int outputs the cast truncates, e.g.
    // 1200.7 gives 1200.
    template <typename T> ADLX_RESULT get(GpuMetric m, T &out) const
    {
        const SimGpuReading &r = m_card.readings[size_t(m)];
        if (!r.supported)
            return ADLX_NOT_SUPPORTED;
        if (r.getterResult != ADLX_OK)
            return r.getterResult;
        out = T(r.value);
        return ADLX_OK;
    }
    ADLX_RESULT GPUUsage(double &v) const override { return get(GpuMetric::Usage, v); }
    ADLX_RESULT GPUTotalBoardPower(double &v) const override { return get(GpuMetric::TotalBoardPower, v); }
    ADLX_RESULT GPUFanSpeed(int &v) const override { return get(GpuMetric::FanSpeed, v); }
    ADLX_RESULT GPUVRAM(int &v) const override { return get(GpuMetric::VRAM, v); }
    ADLX_RESULT GPUClockSpeed(int &v) const override { return get(GpuMetric::ClockSpeed, v); }
    ADLX_RESULT GPUVRAMClockSpeed(int &v) const override { return get(GpuMetric::VRAMClockSpeed, v); }
    ADLX_RESULT GPUTemperature(double &v) const override { return get(GpuMetric::Temperature, v); }
    ADLX_RESULT GPUHotspotTemperature(double &v) const override { return get(GpuMetric::HotspotTemperature, v); }

private:
    SimGpuCard m_card;
};

// Keeps no reference to the simulator; the metrics come from the card copy inside the SimGPU
// passed in.
class SimAllMetrics : public IADLXAllMetrics {
public:
    ADLX_RESULT GetGPUMetrics(const IADLXGPUPtr &gpu, IADLXGPUMetricsPtr &metrics) override
    {
        return makeForCard<SimGPU, SimMetrics>(gpu, metrics);
    }
};

class SimPerf : public IADLXPerformanceMonitoringServices {
public:
    explicit SimPerf(std::shared_ptr<SimulatedAdlx> sim) : m_sim(std::move(sim)) {}
    ADLX_RESULT GetSupportedGPUMetrics(const IADLXGPUPtr &gpu, IADLXGPUMetricsSupportPtr &support) override
    {
        // The output is cleared before the failure check, so an injected failure leaves support
        // null.
        support.reset();
        {
            // The lock covers only reading the injected failure; building the result needs no
            // simulator state.
            auto l = Access::lock(*m_sim);
            const ADLX_RESULT f = Access::failSupport(*m_sim);
            if (f != ADLX_OK)
                return f;
        }
        return makeForCard<SimGPU, SimMetricsSupport>(gpu, support);
    }
    ADLX_RESULT GetCurrentAllMetrics(IADLXAllMetricsPtr &metrics) override
    {
        metrics.reset();
        {
            auto l = Access::lock(*m_sim);
            const ADLX_RESULT f = Access::failAll(*m_sim);
            if (f != ADLX_OK)
                return f;
        }
        metrics = std::make_shared<SimAllMetrics>();
        return ADLX_OK;
    }
    // Tracking and history are not simulated; both calls succeed and do nothing.
    ADLX_RESULT StopPerformanceMetricsTracking() override { return ADLX_OK; }
    ADLX_RESULT ClearPerformanceMetricsHistory() override { return ADLX_OK; }

private:
    std::shared_ptr<SimulatedAdlx> m_sim;
};

class SimSystem : public IADLXSystem {
public:
    explicit SimSystem(std::shared_ptr<SimulatedAdlx> sim) : m_sim(std::move(sim)) {}
    ADLX_RESULT GetGPUs(IADLXGPUListPtr &list) override
    {
        list.reset();
        std::vector<SimGpuCard> cards;
        {
            auto l = Access::lock(*m_sim);
            // An injected throw is checked before an injected result code, so it wins when both
            // are set.
            if (Access::throwGPUs(*m_sim))
                throw std::runtime_error("simulated runtime fault");
            const ADLX_RESULT f = Access::failGPUs(*m_sim);
            if (f != ADLX_OK)
                return f;
            // Copied under the lock so that setCards on another thread cannot change the list
            // while it is being built.
            cards = Access::cards(*m_sim);
        }
        list = std::make_shared<SimGPUList>(std::move(cards));
        return ADLX_OK;
    }
    ADLX_RESULT GetI2C(const IADLXGPUPtr &gpu, IADLXI2CPtr &i2c) override
    {
        i2c.reset();
        // A GPU from another backend, or a null pointer, gives ADLX_INVALID_ARGS.
        auto g = std::dynamic_pointer_cast<SimGPU>(gpu);
        if (!g)
            return ADLX_INVALID_ARGS;
        // Whether an I2C interface exists depends on hasI2C; whether reads and writes then succeed
        // depends separately on lightingController.
        if (!g->card().hasI2C)
            return ADLX_NOT_SUPPORTED;
        i2c = std::make_shared<SimI2C>(m_sim, g->index());
        return ADLX_OK;
    }
    ADLX_RESULT GetPerformanceMonitoringServices(IADLXPerformanceMonitoringServicesPtr &services) override
    {
        services = std::make_shared<SimPerf>(m_sim);
        return ADLX_OK;
    }

private:
    std::shared_ptr<SimulatedAdlx> m_sim;
};
} // namespace

// Four cards; the second one (index 1) has no lighting controller, so its transfers fail even when
// an I2C object is handed out.
std::vector<SimGpuCard> SimulatedAdlx::fixtureCards()
{
    std::vector<SimGpuCard> cards;
    cards.push_back(makeCard("73BF", "C1", "AMD Radeon RX 6800 XT", 16384, "{4d36e968}\\0001"));
    SimGpuCard dark = makeCard("73FF", "C7", "AMD Radeon RX 6600", 8192, "{4d36e968}\\0002");
    dark.lightingController = false;
    cards.push_back(dark);
    cards.push_back(makeCard("744C", "C8", "AMD Radeon RX 7900 XTX", 24576, "{4d36e968}\\0003"));
    cards.push_back(makeCard("73DF", "C5", "AMD Radeon RX 6700 XT", 12288, "{4d36e968}\\0004"));
    return cards;
}

SimulatedAdlx::SimulatedAdlx() : m_cards(fixtureCards()) {}
SimulatedAdlx::SimulatedAdlx(std::vector<SimGpuCard> cards) : m_cards(std::move(cards)) {}

// shared_from_this requires the simulator to be owned by a std::shared_ptr when a session is
// opened.
ADLX_RESULT SimulatedAdlx::openSession(IADLXSystemPtr &system)
{
    system.reset();
    {
        std::lock_guard<std::mutex> l(m_lock);
        // An injected init failure returns before the open count or session number changes.
        if (m_failInit != ADLX_OK)
            return m_failInit;
        // A second open while one is still open is counted and logged but still allowed, so tests
        // can detect missing serialization through overlapCount.
        if (m_open > 0) {
            ++m_overlaps;
            qCritical() << "simulated cards: a session was opened while another one was open";
        }
        ++m_open;
        // Each session gets a new number one above the previous; reads and writes record it, and
        // the slow bus holds and releases transfers by it.
        m_currentSession = ++m_sessionCounter;
    }
    // Gives a second thread every chance to barge in if the caller's lock is broken.
    std::this_thread::yield();
    system = std::make_shared<SimSystem>(shared_from_this());
    return ADLX_OK;
}

// The count never drops below zero. The current session number is left as is, so a write after
// close is still logged with it but then fails the open check.
ADLX_RESULT SimulatedAdlx::closeSession()
{
    std::lock_guard<std::mutex> l(m_lock);
    if (m_open > 0)
        --m_open;
    return ADLX_OK;
}

// An empty path never matches; otherwise the first card with that path answers, and an unknown
// value name gives an empty string.
QString SimulatedAdlx::driverValue(const std::string &driverPath, const QString &valueName)
{
    std::lock_guard<std::mutex> l(m_lock);
    for (const SimGpuCard &c : m_cards) {
        if (c.driverPath == driverPath && !driverPath.empty()) {
            auto it = c.driverValues.find(valueName);
            return it == c.driverValues.end() ? QString() : it->second;
        }
    }
    return QString();
}

// Affects only lists fetched afterwards; existing SimGPU objects keep their copies.
void SimulatedAdlx::setCards(std::vector<SimGpuCard> cards)
{
    std::lock_guard<std::mutex> l(m_lock);
    m_cards = std::move(cards);
}

std::vector<SimGpuCard> SimulatedAdlx::cards() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_cards;
}

// Ignored for an out-of-range card. Only value and support change; the getter result stays as it
// was.
void SimulatedAdlx::setReading(int card, GpuMetric metric, double value, bool supported)
{
    std::lock_guard<std::mutex> l(m_lock);
    if (card < 0 || card >= int(m_cards.size()))
        return;
    SimGpuReading &r = m_cards[size_t(card)].readings[size_t(metric)];
    r.value = value;
    r.supported = supported;
}

void SimulatedAdlx::setRange(int card, GpuMetric metric, int minValue, int maxValue, ADLX_RESULT result)
{
    std::lock_guard<std::mutex> l(m_lock);
    if (card < 0 || card >= int(m_cards.size()))
        return;
    m_cards[size_t(card)].ranges[size_t(metric)] = {result, minValue, maxValue};
}

void SimulatedAdlx::failInitialize(ADLX_RESULT r) { std::lock_guard<std::mutex> l(m_lock); m_failInit = r; }
void SimulatedAdlx::failGetGPUs(ADLX_RESULT r) { std::lock_guard<std::mutex> l(m_lock); m_failGPUs = r; }
void SimulatedAdlx::failMetricsSupport(ADLX_RESULT r) { std::lock_guard<std::mutex> l(m_lock); m_failSupport = r; }
void SimulatedAdlx::failAllMetrics(ADLX_RESULT r) { std::lock_guard<std::mutex> l(m_lock); m_failAllMetrics = r; }
void SimulatedAdlx::failWriteNumber(int number, ADLX_RESULT r)
{
    std::lock_guard<std::mutex> l(m_lock);
    m_failWriteNumbers[number] = r;
}
void SimulatedAdlx::failWriteOffset(int offset, ADLX_RESULT r)
{
    std::lock_guard<std::mutex> l(m_lock);
    m_failWriteOffsets[offset] = r;
}
// The notify makes a transfer held on this card recheck; turning the bus off lets it through.
void SimulatedAdlx::setSlowBus(int card, bool on)
{
    std::lock_guard<std::mutex> l(m_lock);
    if (card < 0 || card >= int(m_cards.size()))
        return;
    m_cards[size_t(card)].slowBus = on;
    m_busMoved.notify_all();
}
int SimulatedAdlx::heldSession() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_heldSession;
}
// Returns the held session number if it is above afterSession once the wait ends, otherwise 0 on
// timeout.
int SimulatedAdlx::waitForHeldSession(int afterSession, int timeoutMs) const
{
    std::unique_lock<std::mutex> l(m_lock);
    m_busMoved.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return m_heldSession > afterSession; });
    return m_heldSession > afterSession ? m_heldSession : 0;
}
// Marks the held session as passed; with nothing held, only the notify happens.
void SimulatedAdlx::releaseHeldSession()
{
    std::lock_guard<std::mutex> l(m_lock);
    if (m_heldSession != 0)
        m_passedSession = m_heldSession;
    m_busMoved.notify_all();
}
void SimulatedAdlx::throwOnGPUs(bool on) { std::lock_guard<std::mutex> l(m_lock); m_throwOnGPUs = on; }

std::vector<SimI2CWrite> SimulatedAdlx::writes() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_writes;
}
std::vector<SimI2CRead> SimulatedAdlx::reads() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_reads;
}
// Offset failures and the register bank survive this reset; numbered failures are cleared because
// the numbering starts again at zero.
void SimulatedAdlx::clearWrites()
{
    std::lock_guard<std::mutex> l(m_lock);
    m_writes.clear();
    m_reads.clear();
    m_writeCounter = 0;
    m_failWriteNumbers.clear();
}
int SimulatedAdlx::sessionsOpened() const { std::lock_guard<std::mutex> l(m_lock); return m_sessionCounter; }
int SimulatedAdlx::openSessions() const { std::lock_guard<std::mutex> l(m_lock); return m_open; }
int SimulatedAdlx::overlapCount() const { std::lock_guard<std::mutex> l(m_lock); return m_overlaps; }
// An offset that was never written gives an empty vector, unlike read, which fills unwritten bytes
// with the pattern.
std::vector<uint8_t> SimulatedAdlx::registerValue(int card, int offset) const
{
    std::lock_guard<std::mutex> l(m_lock);
    auto it = m_bank.find({card, offset});
    return it == m_bank.end() ? std::vector<uint8_t>() : it->second;
}

} // namespace platform
