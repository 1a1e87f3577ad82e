#pragma once
// The graphics-card runtime as the control centre uses it: sessions, the card
// list, each card's identity, its lighting controller's I2C bus and the live
// performance readings. The interfaces keep the names the device code calls;
// the backend behind them is chosen once per process (see adlxBackend()).
//
// Results are ADLX_RESULT codes. A reading or interface that the backend
// cannot offer answers ADLX_NOT_SUPPORTED.
#include <QString>

#include <memory>
#include <string>

typedef int ADLX_RESULT;

enum : int {
    ADLX_OK = 0,
    ADLX_ALREADY_ENABLED = 1,
    ADLX_ALREADY_INITIALIZED = 2,
    ADLX_FAIL = 3,
    ADLX_INVALID_ARGS = 4,
    ADLX_ADL_INIT_ERROR = 8,
    ADLX_NOT_FOUND = 9,
    ADLX_NOT_SUPPORTED = 12,
};

// 0, 1 and 2 count as success.
inline bool ADLX_SUCCEEDED(ADLX_RESULT r) { return r >= ADLX_OK && r <= ADLX_ALREADY_INITIALIZED; }
inline bool ADLX_FAILED(ADLX_RESULT r) { return !ADLX_SUCCEEDED(r); }

class IADLXGPU;
class IADLXGPUList;
class IADLXI2C;
class IADLXSystem;
class IADLXPerformanceMonitoringServices;
class IADLXGPUMetricsSupport;
class IADLXAllMetrics;
class IADLXGPUMetrics;

typedef std::shared_ptr<IADLXGPU> IADLXGPUPtr;
typedef std::shared_ptr<IADLXGPUList> IADLXGPUListPtr;
typedef std::shared_ptr<IADLXI2C> IADLXI2CPtr;
typedef std::shared_ptr<IADLXSystem> IADLXSystemPtr;
typedef std::shared_ptr<IADLXPerformanceMonitoringServices> IADLXPerformanceMonitoringServicesPtr;
typedef std::shared_ptr<IADLXGPUMetricsSupport> IADLXGPUMetricsSupportPtr;
typedef std::shared_ptr<IADLXAllMetrics> IADLXAllMetricsPtr;
typedef std::shared_ptr<IADLXGPUMetrics> IADLXGPUMetricsPtr;

// ASIC family types; 2 to 4 are the workstation families.
enum ASIC_FAMILY_TYPE : int {
    ASIC_UNDEFINED = 0,
    ASIC_OTHER = 1,
    ASIC_FIREPRO = 2,
    ASIC_FIREMV = 3,
    ASIC_FIRESTREAM = 4,
    ASIC_RADEON = 5,
};

class IADLXGPU {
public:
    virtual ~IADLXGPU() = default;
    // Device and revision ids as upper-case hexadecimal ("73BF", "C1").
    virtual ADLX_RESULT DeviceId(std::string &out) const = 0;
    virtual ADLX_RESULT RevisionId(std::string &out) const = 0;
    virtual ADLX_RESULT SubSystemId(std::string &out) const = 0;
    virtual ADLX_RESULT SubSystemVendorId(std::string &out) const = 0;
    virtual ADLX_RESULT Name(std::string &out) const = 0;
    virtual ADLX_RESULT VendorId(std::string &out) const = 0;
    virtual ADLX_RESULT TotalVRAM(unsigned int &megabytes) const = 0;
    virtual ADLX_RESULT VRAMType(std::string &out) const = 0;
    virtual ADLX_RESULT ASICFamilyType(int &out) const = 0;
    // The key under which the driver keeps its information about this card.
    virtual ADLX_RESULT DriverPath(std::string &out) const = 0;
};

class IADLXGPUList {
public:
    virtual ~IADLXGPUList() = default;
    virtual bool Empty() const = 0;
    virtual unsigned int Size() const = 0;
    virtual ADLX_RESULT At(unsigned int index, IADLXGPUPtr &gpu) const = 0;
};

class IADLXI2C {
public:
    virtual ~IADLXI2C() = default;
    // Reads size bytes from register offset of the device at address.
    virtual ADLX_RESULT Read(int line, int speed, int address, int offset, int size, unsigned char *data) = 0;
    virtual ADLX_RESULT Write(int line, int speed, int address, int offset, int size, const unsigned char *data) = 0;
};

class IADLXGPUMetricsSupport {
public:
    virtual ~IADLXGPUMetricsSupport() = default;
    virtual ADLX_RESULT IsSupportedGPUUsage(bool &supported) const = 0;
    virtual ADLX_RESULT IsSupportedGPUTotalBoardPower(bool &supported) const = 0;
    virtual ADLX_RESULT IsSupportedGPUFanSpeed(bool &supported) const = 0;
    virtual ADLX_RESULT IsSupportedGPUVRAM(bool &supported) const = 0;
    virtual ADLX_RESULT IsSupportedGPUClockSpeed(bool &supported) const = 0;
    virtual ADLX_RESULT IsSupportedGPUVRAMClockSpeed(bool &supported) const = 0;
    virtual ADLX_RESULT IsSupportedGPUTemperature(bool &supported) const = 0;
    virtual ADLX_RESULT IsSupportedGPUHotspotTemperature(bool &supported) const = 0;

    virtual ADLX_RESULT GetGPUUsageRange(int &minValue, int &maxValue) const = 0;
    virtual ADLX_RESULT GetGPUTotalBoardPowerRange(int &minValue, int &maxValue) const = 0;
    virtual ADLX_RESULT GetGPUFanSpeedRange(int &minValue, int &maxValue) const = 0;
    virtual ADLX_RESULT GetGPUVRAMRange(int &minValue, int &maxValue) const = 0;
    virtual ADLX_RESULT GetGPUClockSpeedRange(int &minValue, int &maxValue) const = 0;
    virtual ADLX_RESULT GetGPUVRAMClockSpeedRange(int &minValue, int &maxValue) const = 0;
    virtual ADLX_RESULT GetGPUTemperatureRange(int &minValue, int &maxValue) const = 0;
    virtual ADLX_RESULT GetGPUHotspotTemperatureRange(int &minValue, int &maxValue) const = 0;
};

class IADLXGPUMetrics {
public:
    virtual ~IADLXGPUMetrics() = default;
    virtual ADLX_RESULT GPUUsage(double &percent) const = 0;
    virtual ADLX_RESULT GPUTotalBoardPower(double &watts) const = 0;
    virtual ADLX_RESULT GPUFanSpeed(int &rpm) const = 0;
    virtual ADLX_RESULT GPUVRAM(int &megabytes) const = 0;
    virtual ADLX_RESULT GPUClockSpeed(int &mhz) const = 0;
    virtual ADLX_RESULT GPUVRAMClockSpeed(int &mhz) const = 0;
    virtual ADLX_RESULT GPUTemperature(double &celsius) const = 0;
    virtual ADLX_RESULT GPUHotspotTemperature(double &celsius) const = 0;
};

class IADLXAllMetrics {
public:
    virtual ~IADLXAllMetrics() = default;
    virtual ADLX_RESULT GetGPUMetrics(const IADLXGPUPtr &gpu, IADLXGPUMetricsPtr &metrics) = 0;
};

class IADLXPerformanceMonitoringServices {
public:
    virtual ~IADLXPerformanceMonitoringServices() = default;
    virtual ADLX_RESULT GetSupportedGPUMetrics(const IADLXGPUPtr &gpu, IADLXGPUMetricsSupportPtr &support) = 0;
    virtual ADLX_RESULT GetCurrentAllMetrics(IADLXAllMetricsPtr &metrics) = 0;
    virtual ADLX_RESULT StopPerformanceMetricsTracking() = 0;
    virtual ADLX_RESULT ClearPerformanceMetricsHistory() = 0;
};

class IADLXSystem {
public:
    virtual ~IADLXSystem() = default;
    virtual ADLX_RESULT GetGPUs(IADLXGPUListPtr &list) = 0;
    virtual ADLX_RESULT GetI2C(const IADLXGPUPtr &gpu, IADLXI2CPtr &i2c) = 0;
    virtual ADLX_RESULT GetPerformanceMonitoringServices(IADLXPerformanceMonitoringServicesPtr &services) = 0;
};

// What a backend offers: sessions and the driver's information values.
class AdlxBackend {
public:
    virtual ~AdlxBackend() = default;
    // Opens one session; on success system is its entry point.
    virtual ADLX_RESULT openSession(IADLXSystemPtr &system) = 0;
    // Ends the session opened by openSession.
    virtual ADLX_RESULT closeSession() = 0;
    // One value of the driver's information about the card whose
    // DriverPath() is driverPath; empty when there is none.
    virtual QString driverValue(const std::string &driverPath, const QString &valueName) = 0;
};

namespace platform {
// For backends: builds Made from the card behind gpu when gpu is the
// backend's own Gpu type; ADLX_INVALID_ARGS for any other.
template <class Gpu, class Made, class Out>
ADLX_RESULT makeForCard(const IADLXGPUPtr &gpu, Out &out)
{
    out.reset();
    auto g = std::dynamic_pointer_cast<Gpu>(gpu);
    if (!g)
        return ADLX_INVALID_ARGS;
    out = std::make_shared<Made>(g->card());
    return ADLX_OK;
}

// The backend of this process: the one a test installed, else the simulated
// card set in simulated-devices mode, else the Linux one. Chosen on first use.
std::shared_ptr<AdlxBackend> adlxBackend();
// Tests install their own backend (nullptr: choose again on next use).
void installAdlxBackend(std::shared_ptr<AdlxBackend> backend);
} // namespace platform

// One runtime session at a time per helper.
class ADLXHelper {
public:
    ADLXHelper() = default;
    ~ADLXHelper();
    ADLXHelper(const ADLXHelper &) = delete;
    ADLXHelper &operator=(const ADLXHelper &) = delete;

    // ADLX_ALREADY_INITIALIZED when this helper already holds a session.
    ADLX_RESULT Initialize();
    IADLXSystemPtr GetSystemServices() const;
    // Ends the session; without one it does nothing and answers ADLX_OK.
    ADLX_RESULT Terminate();
    bool hasSession() const { return m_backend != nullptr; }
    // Driver information of the backend the session runs on (or would).
    QString driverValue(const std::string &driverPath, const QString &valueName) const;

private:
    std::shared_ptr<AdlxBackend> m_backend;
    IADLXSystemPtr m_system;
};
