#include "DEV_GPU.h"

#include "util/utility.h"
#include "platform/sleep/Sleeper.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <exception>
#include <iostream>
#include <limits>

QMutex adlxSessionLock;
ADLXHelper adlxWriteHelper;
ADLXHelper adlxInfoHelper;

namespace {
constexpr int kI2CLine = 1;
constexpr int kI2CSpeed = 100;
constexpr int kControllerAddress = 0x44;
constexpr int kProbeOffset = 0x82;
constexpr int kDoubleBlinkRegister = 0x02;
constexpr int kMaxBrightness = 255;
constexpr int kMaxSpeed = 80;

const char *const kProtocolRows[][2] = {
    {"731F_CA", "1"}, {"731F_C4", "1"}, {"731F_C1", "1"}, {"744C_C8", "0"}, {"744C_CC", "0"}, {"744C_CE", "0"},
    {"73F0_F6", "0"}, {"73BF_C0", "1"}, {"73BF_C1", "1"}, {"73BF_C3", "1"}, {"73AF_C0", "1"}, {"73A5_C0", "1"},
    {"73DF_C1", "1"}, {"74DF_C5", "1"}, {"73DF_C0", "1"}, {"73FF_C1", "1"}, {"73EF_C1", "1"}, {"747E_C8", "0"},
    {"747E_FF", "0"}, {"746F_F0", "0"}, {"7550_C0", "0"}, {"7550_C3", "0"}, {"7550_C2", "0"},
};

// Card picture classes; a code in none of them is class 3.
const QStringList &classList(int gpuClass)
{
    static const QStringList lists[5] = {
        {"731F_CA", "731F_C4", "731F_C1"},
        {"73FF_C1", "73EF_C1"},
        {"73DF_C0", "73DF_C5", "73DF_C1", "73A5_C0", "73AF_C0", "73BF_C3", "73BF_C1", "73BF_C0"},
        {"744C_C8", "744C_CC", "73BF_D6", "73F0_F6", "747E_C8", "747E_FF"},
        {"746F_F0", "7550_C0", "7550_C3", "7550_C2"},
    };
    return lists[gpuClass];
}

int gpuClassOf(const QString &code)
{
    for (int c = 0; c < 5; ++c) {
        if (classList(c).contains(code))
            return c;
    }
    return 3;
}

uint8_t low8(int v) { return static_cast<uint8_t>(v & 0xFF); }
int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

QString rangeText(int mn, int mx) { return QString::number(mn) + QLatin1Char('_') + QString::number(mx); }

// A fractional reading as the decimal text of its integer part; false when
// the value has no integer part we can show.
bool integerText(double v, QString &out)
{
    if (!std::isfinite(v) || v >= 9.2e18 || v <= -9.2e18)
        return false;
    out = QString::number(static_cast<qint64>(v));
    return true;
}

struct ScopedTerminate {
    // Ends the helper's session when the operation leaves by any path.
    explicit ScopedTerminate(ADLXHelper &h) : helper(h) {}
    ~ScopedTerminate()
    {
        if (armed)
            helper.Terminate();
    }
    ADLX_RESULT terminateNow()
    {
        armed = false;
        return helper.Terminate();
    }
    ADLXHelper &helper;
    bool armed = true;
};
} // namespace

DEV_GPU::DEV_GPU(QObject *parent) : QObject(parent)
{
    for (const auto &row : kProtocolRows)
        protocolDict.emplace(row[0], row[1][0] - '0');
}

DEV_GPU::~DEV_GPU() = default;

// ---- worker-object convention --------------------------------------------

void DEV_GPU::stopThread() { stopFlag = true; }

void DEV_GPU::setData(QVariantMap d)
{
    if (d == data)
        return;
    data = d;
    emit dataChanged(data);
}

void DEV_GPU::setDataList(QVariantList l)
{
    if (l == dataList)
        return;
    dataList = l;
    emit dataListChanged(dataList);
}

void DEV_GPU::receiveDataFromQML(QVariantMap d) { dataFromQML = d; }

QString DEV_GPU::cardKey(int gpuIndex) const
{
    QMutexLocker l(&cardProtocolLock);
    const auto it = cardKeyMap.find(gpuIndex);
    return it == cardKeyMap.end() ? QString() : it->second;
}

int DEV_GPU::indexOfCardKey(const QString &key) const
{
    QMutexLocker l(&cardProtocolLock);
    for (const auto &entry : cardKeyMap)
        if (!key.isEmpty() && entry.second == key)
            return entry.first;
    return -1;
}

std::map<int32_t, int32_t> DEV_GPU::cardProtocols() const
{
    QMutexLocker l(&cardProtocolLock);
    return cardProtocolMap;
}

void DEV_GPU::printAdlxResult(ADLX_RESULT code)
{
    switch (code) {
    case ADLX_OK:
        std::cout << code << ": ADLX_OK - indicates success." << std::endl;
        break;
    case ADLX_FAIL:
        std::cout << code << ": ADLX_FAIL - indicates an unspecified failure." << std::endl;
        break;
    case ADLX_ADL_INIT_ERROR:
        std::cout << code << ": ADLX_ADL_INIT_ERROR - indicates that the ADL initialization failed." << std::endl;
        break;
    case ADLX_NOT_FOUND:
        std::cout << code << ": ADLX_NOT_FOUND - indicates that the item is not found." << std::endl;
        break;
    default:
        std::cout << "res: " << code << std::endl;
        break;
    }
}

// ---- discovery -------------------------------------------------------------

void DEV_GPU::Destroy_ADLX()
{
    QMutexLocker l(&adlxSessionLock);
    adlxInfoHelper.Terminate();
}

void DEV_GPU::check_HardwareDevices()
{
    {
        QMutexLocker l(&adlxSessionLock);
        try {
            const ADLX_RESULT r = adlxInfoHelper.Initialize();
            if (ADLX_SUCCEEDED(r)) {
                IADLXSystemPtr system = adlxInfoHelper.GetSystemServices();
                IADLXGPUListPtr list;
                if (!system || ADLX_FAILED(system->GetGPUs(list)) || !list || list->Empty()) {
                    qCritical() << "Failed to get the GPU list";
                } else {
                    gpuCount = int32_t(list->Size());
                    resultDict.insert(QStringLiteral("gpuNum"), list->Size());
                }
            } else {
                qCritical() << "ADLX initialization failed";
            }
        } catch (const std::exception &e) {
            qCritical() << "Caught exception: " << e.what();
        } catch (...) {
            qCritical() << "Caught exception: " << "unknown";
        }
        adlxInfoHelper.Terminate();
    }
    data = resultDict;
    emit dataChanged(data);
}

bool DEV_GPU::checkForAMDGPUWithRegistry(std::map<std::string, int>)
{
    // There is no device registry to look in here; discovery goes through the
    // runtime's card list instead.
    qWarning() << "Failed to open registry key.";
    return false;
}

QVariantMap DEV_GPU::get_AMDDriverInfo(IADLXGPUPtr gpu)
{
    QVariantMap info;
    if (!gpu)
        return info;
    int family = ASIC_UNDEFINED;
    const bool workstation = ADLX_SUCCEEDED(gpu->ASICFamilyType(family)) && family >= 2 && family <= 4;
    const QString versionName = workstation ? QStringLiteral("FireproSoftwareVersion")
                                            : QStringLiteral("RadeonSoftwareVersion");
    const QString editionName = workstation ? QStringLiteral("FireproSoftwareEdition")
                                            : QStringLiteral("RadeonSoftwareEdition");
    std::string driverPath;
    if (ADLX_FAILED(gpu->DriverPath(driverPath)))
        return info;

    const QString version = adlxInfoHelper.driverValue(driverPath, versionName);
    const QString edition = adlxInfoHelper.driverValue(driverPath, editionName);
    const QString date = adlxInfoHelper.driverValue(driverPath, QStringLiteral("DriverDate"));
    const QString driverVersion = adlxInfoHelper.driverValue(driverPath, QStringLiteral("DriverVersion"));
    const QString release = adlxInfoHelper.driverValue(driverPath, QStringLiteral("ReleaseVersion"));

    printConsoleLine(QStringLiteral("AMD Software version: ") + version);
    info.insert(QStringLiteral("version"), version);
    printConsoleLine(edition);
    info.insert(QStringLiteral("SoftwareEdition"), edition);
    printConsoleLine(QStringLiteral("AMD Software Release Date: ") + date);
    info.insert(QStringLiteral("ReleaseDate"), date);
    printConsoleLine(QStringLiteral("Driver Version: ") + driverVersion);
    info.insert(QStringLiteral("DriverVersion"), driverVersion);
    printConsoleLine(QStringLiteral("AMD Windows Driver Version: ") + release);
    info.insert(QStringLiteral("AMDWindowsDriverVersion"), release);
    return info;
}

QVariantMap DEV_GPU::get_GPUDevicesInfo()
{
    QMutexLocker lock(&adlxSessionLock);
    gpuCount = 0;
    resultDict.insert(QStringLiteral("selectedMode"), 11);
    resultDict.insert(QStringLiteral("ERROR_INFO"), QString());
    resultDict.insert(QStringLiteral("gpuNum"), 0);
    {
        // Only what this discovery finds may be written to.
        QMutexLocker l(&cardProtocolLock);
        cardProtocolMap.clear();
        cardKeyMap.clear();
    }

    try {
        const ADLX_RESULT init = adlxInfoHelper.Initialize();
        if (ADLX_FAILED(init)) {
            resultDict.insert(QStringLiteral("ERROR_INFO"), QStringLiteral("ADLX initialization failed"));
            resultDict.insert(QStringLiteral("hasAMDGPU"), 0);
            qCritical() << "ADLX initialization failed";
            adlxInfoHelper.Terminate();
            return resultDict;
        }
        IADLXSystemPtr system = adlxInfoHelper.GetSystemServices();
        IADLXPerformanceMonitoringServicesPtr perf;
        IADLXGPUListPtr list;
        if (system && ADLX_FAILED(system->GetPerformanceMonitoringServices(perf)))
            perf.reset();
        if (!system || ADLX_FAILED(system->GetGPUs(list)) || !list || list->Empty()) {
            resultDict.insert(QStringLiteral("ERROR_INFO"), QStringLiteral("Failed to get the GPU list"));
            qCritical() << "Failed to get the GPU list";
            resultDict.insert(QStringLiteral("hasAMDGPU"), 0);
            list.reset();
            perf.reset();
            system.reset();
            adlxInfoHelper.Terminate();
            return resultDict;
        }

        gpuCount = int32_t(list->Size());
        qDebug() << "gpuNum : " << gpuCount;
        int kept = 0;
        for (int i = 0; i < gpuCount; ++i) {
            resultDict.insert(QStringLiteral("hasAMDGPU"), 1);
            cardInfoDict.clear();
            cardInfoDict.insert(QStringLiteral("gpuClass"), 3);
            IADLXGPUPtr gpu;
            if (ADLX_FAILED(list->At(unsigned(i), gpu)) || !gpu)
                continue;

            qDebug() << "======================== get_AMDDriverInfo =============================";
            const QVariantMap driver = get_AMDDriverInfo(gpu);
            resultDict.insert(QStringLiteral("AMD_driverVersion"), driver.value(QStringLiteral("version")).toString());

            IADLXI2CPtr i2c;
            if (ADLX_FAILED(system->GetI2C(gpu, i2c)) || !i2c)
                continue;

            unsigned char probe[3] = {0, 0, 0};
            const ADLX_RESULT probeResult = i2c->Read(kI2CLine, kI2CSpeed, kControllerAddress, kProbeOffset, 3, probe);
            if (probeResult != ADLX_OK) {
                cardInfoDict.insert(QStringLiteral("isSupportRGB"), 0);
                qWarning() << "This card isn't Support RGB! ";
                continue;
            }

            qDebug() << "\n--------------- GPU " << i << " information ---------------";
            qDebug() << "checkReadI2C: " << 0;
            std::string deviceId, revisionId, subSystemId, subSystemVendorId;
            gpu->DeviceId(deviceId);
            gpu->RevisionId(revisionId);
            gpu->SubSystemId(subSystemId);
            gpu->SubSystemVendorId(subSystemVendorId);
            cardInfoDict.insert(QStringLiteral("deviceId"), QString::fromStdString(deviceId));
            qDebug() << "deviceId: " << deviceId.c_str();
            cardInfoDict.insert(QStringLiteral("revisionId"), QString::fromStdString(revisionId));
            qDebug() << "revisionId: " << revisionId.c_str();
            cardInfoDict.insert(QStringLiteral("subSystemId"), QString::fromStdString(subSystemId));
            qDebug() << "subSystemId: " << subSystemId.c_str();
            cardInfoDict.insert(QStringLiteral("subSystemVendorId"), QString::fromStdString(subSystemVendorId));
            qDebug() << "subSystemVendorId: " << subSystemVendorId.c_str();

            sid_rid = QString::fromStdString(deviceId) + QLatin1Char('_') + QString::fromStdString(revisionId);
            qDebug() << "sid_rid: " << sid_rid;
            auto proto = protocolDict.find(sid_rid.toStdString());
            if (proto == protocolDict.end())
                continue;

            cardInfoDict.insert(QStringLiteral("isSupportRGB"), 1);
            qDebug() << "This card is Support RGB!";
            const int gpuClass = gpuClassOf(sid_rid);
            cardInfoDict.insert(QStringLiteral("gpuClass"), gpuClass);
            qDebug() << "gpuClass: " << gpuClass;

            std::string name, vendorId, vramType;
            unsigned int totalVram = 0;
            gpu->Name(name);
            gpu->VendorId(vendorId);
            gpu->TotalVRAM(totalVram);
            gpu->VRAMType(vramType);
            cardInfoDict.insert(QStringLiteral("Name"), QString::fromStdString(name));
            qDebug() << "Name: " << name.c_str();
            cardInfoDict.insert(QStringLiteral("VendorId"), QString::fromStdString(vendorId));
            qDebug() << "VendorId: " << vendorId.c_str();
            cardInfoDict.insert(QStringLiteral("TotalVRAM"), totalVram);
            qDebug() << "TotalVRAM: " << totalVram << " MB";
            cardInfoDict.insert(QStringLiteral("VRAMtype"), QString::fromStdString(vramType));
            qDebug() << "VRAMtype: " << vramType.c_str();

            IADLXGPUMetricsSupportPtr support;
            if (perf && ADLX_SUCCEEDED(perf->GetSupportedGPUMetrics(gpu, support)) && support) {
                struct RangeQuery {
                    const char *key;
                    ADLX_RESULT (IADLXGPUMetricsSupport::*get)(int &, int &) const;
                    const char *fallback;
                    const char *warning;
                };
                static const RangeQuery queries[] = {
                    {"GPU_usage_range", &IADLXGPUMetricsSupport::GetGPUUsageRange, "0_100",
                     "Don't support GPU usage range"},
                    {"GPU_power_range", &IADLXGPUMetricsSupport::GetGPUTotalBoardPowerRange, "0_100",
                     "Don't support GPU total board power range"},
                    {"GPU_fan_speed_range", &IADLXGPUMetricsSupport::GetGPUFanSpeedRange, "0_2500",
                     "Don't support GPU fan speed range"},
                    {"GPU_VRAM_range", &IADLXGPUMetricsSupport::GetGPUVRAMRange, "0_2000",
                     "Don't support GPU VRAM range"},
                    {"GPU_clock_speed_range", &IADLXGPUMetricsSupport::GetGPUClockSpeedRange, "0_2000",
                     "Don't support GPU clock speed range"},
                    {"GPU_VRAM_clock_speed", &IADLXGPUMetricsSupport::GetGPUVRAMClockSpeedRange, "0_2000",
                     "Don't support GPU VRAM clock speed range"},
                    {"GPU_temp_range", &IADLXGPUMetricsSupport::GetGPUTemperatureRange, "0_100",
                     "Don't support GPU temperature range"},
                    {"GPU_hotspot_temp_range", &IADLXGPUMetricsSupport::GetGPUHotspotTemperatureRange, "0_100",
                     "Don't support GPU hotspot temperature range"},
                };
                for (const RangeQuery &q : queries) {
                    int mn = 0, mx = 0;
                    const ADLX_RESULT r = ((*support).*(q.get))(mn, mx);
                    if (ADLX_SUCCEEDED(r)) {
                        cardInfoDict.insert(QLatin1String(q.key), rangeText(mn, mx));
                    } else if (r == ADLX_NOT_SUPPORTED) {
                        cardInfoDict.insert(QLatin1String(q.key), QLatin1String(q.fallback));
                        qWarning() << q.warning;
                    }
                }
            }

            // The card's own place on the bus names it: its place in the list
            // changes with a slot or a driver. Without one, its ids, counted
            // among equal cards.
            std::string where;
            QString key;
            if (ADLX_SUCCEEDED(gpu->DriverPath(where)) && !where.empty()) {
                key = QStringLiteral("path:") + QString::fromStdString(where);
            } else {
                const QString ids = QStringLiteral("ids:%1_%2_%3_%4")
                                        .arg(QString::fromStdString(deviceId), QString::fromStdString(revisionId),
                                             QString::fromStdString(subSystemVendorId), QString::fromStdString(subSystemId));
                int same = 0;
                {
                    QMutexLocker l(&cardProtocolLock);
                    for (const auto &entry : cardKeyMap)
                        if (entry.second.startsWith(ids + QLatin1Char('#')))
                            ++same;
                }
                key = ids + QLatin1Char('#') + QString::number(same + 1);
            }
            cardInfoDict.insert(QStringLiteral("gpuKey"), key);
            cardInfoDict.insert(QStringLiteral("GPUindex"), i);
            resultDict.insert(QStringLiteral("GPU") + QString::number(kept), cardInfoDict);
            ++kept;
            resultDict.insert(QStringLiteral("gpuNum"), kept);

            QMutexLocker l(&cardProtocolLock);
            cardProtocolMap.emplace(i, proto->second);
            cardKeyMap.emplace(i, key);
        }
        list.reset();
        perf.reset();
        system.reset();
        adlxInfoHelper.Terminate();
    } catch (const std::exception &e) {
        qCritical() << "Caught exception: " << e.what();
        resultDict.insert(QStringLiteral("ERROR_INFO"), QStringLiteral("exception error"));
        resultDict.insert(QStringLiteral("hasAMDGPU"), 0);
        adlxInfoHelper.Terminate();
    } catch (...) {
        qCritical() << "Caught exception: " << "unknown";
        resultDict.insert(QStringLiteral("ERROR_INFO"), QStringLiteral("exception error"));
        resultDict.insert(QStringLiteral("hasAMDGPU"), 0);
        adlxInfoHelper.Terminate();
    }
    return resultDict;
}

// ---- live readings ---------------------------------------------------------

QVariantMap DEV_GPU::realtime_getGPU_Information(int GPUIndex)
{
    static const char *const kKeys[] = {"GPU_Usage", "GPU_TotalBoardPower", "GPU_FanSpeed", "GPU_VRAMUsage",
                                        "GPU_ClockSpeed", "GPU_VRAMClockSpeed", "GPU_Temperature",
                                        "GPU_HotspotTemperature"};
    qDebug() << QString(59, QLatin1Char('=')).toLatin1().constData();
    resultDict.insert(QStringLiteral("hasData"), 0);
    for (const char *k : kKeys)
        resultDict.insert(QLatin1String(k), 0);

    QMutexLocker lock(&adlxSessionLock);
    IADLXPerformanceMonitoringServicesPtr perf;
    try {
        if (ADLX_FAILED(adlxInfoHelper.Initialize())) {
            qCritical() << "ADLX initialization failed";
            adlxInfoHelper.Terminate();
            return resultDict;
        }
        IADLXSystemPtr system = adlxInfoHelper.GetSystemServices();
        IADLXGPUListPtr list;
        IADLXGPUPtr gpu;
        IADLXGPUMetricsSupportPtr support;
        IADLXAllMetricsPtr all;
        IADLXGPUMetricsPtr metrics;
        if (!system || ADLX_FAILED(system->GetPerformanceMonitoringServices(perf)) || !perf) {
            perf.reset();
            qWarning() << "\tGet performance monitoring services failed";
        } else if (ADLX_FAILED(system->GetGPUs(list)) || !list) {
            qWarning() << "\tGet GPU list failed";
        } else if (GPUIndex < 0 || ADLX_FAILED(list->At(unsigned(GPUIndex), gpu)) || !gpu) {
            qWarning() << "\tGet particular GPU failed";
        } else if (ADLX_SUCCEEDED(perf->GetSupportedGPUMetrics(gpu, support)) && support
                   && ADLX_SUCCEEDED(perf->GetCurrentAllMetrics(all)) && all
                   && ADLX_SUCCEEDED(all->GetGPUMetrics(gpu, metrics)) && metrics) {
            resultDict.insert(QStringLiteral("hasData"), 1);
            auto store = [this](const char *key, double v) {
                QString text;
                if (!integerText(v, text))
                    return;
                resultDict.insert(QLatin1String(key), text);
                qDebug() << (QLatin1String(key) + QLatin1Char(':')).toLatin1().constData() << text;
            };
            bool s = false;
            double d = 0;
            int n = 0;
            if (ADLX_SUCCEEDED(support->IsSupportedGPUUsage(s)) && s && ADLX_SUCCEEDED(metrics->GPUUsage(d)))
                store(kKeys[0], d);
            if (ADLX_SUCCEEDED(support->IsSupportedGPUTotalBoardPower(s)) && s
                && ADLX_SUCCEEDED(metrics->GPUTotalBoardPower(d)))
                store(kKeys[1], d);
            if (ADLX_SUCCEEDED(support->IsSupportedGPUFanSpeed(s)) && s && ADLX_SUCCEEDED(metrics->GPUFanSpeed(n)))
                store(kKeys[2], n);
            if (ADLX_SUCCEEDED(support->IsSupportedGPUVRAM(s)) && s && ADLX_SUCCEEDED(metrics->GPUVRAM(n)))
                store(kKeys[3], n);
            if (ADLX_SUCCEEDED(support->IsSupportedGPUClockSpeed(s)) && s
                && ADLX_SUCCEEDED(metrics->GPUClockSpeed(n)))
                store(kKeys[4], n);
            if (ADLX_SUCCEEDED(support->IsSupportedGPUVRAMClockSpeed(s)) && s
                && ADLX_SUCCEEDED(metrics->GPUVRAMClockSpeed(n)))
                store(kKeys[5], n);
            if (ADLX_SUCCEEDED(support->IsSupportedGPUTemperature(s)) && s
                && ADLX_SUCCEEDED(metrics->GPUTemperature(d)))
                store(kKeys[6], d);
            if (ADLX_SUCCEEDED(support->IsSupportedGPUHotspotTemperature(s)) && s
                && ADLX_SUCCEEDED(metrics->GPUHotspotTemperature(d)))
                store(kKeys[7], d);
        }
        if (perf) {
            if (ADLX_FAILED(perf->StopPerformanceMetricsTracking()))
                qWarning() << "Stop tracking performance metrics failed";
            perf->ClearPerformanceMetricsHistory();
        }
        metrics.reset();
        all.reset();
        support.reset();
        gpu.reset();
        list.reset();
        perf.reset();
        system.reset();
    } catch (const std::exception &e) {
        qCritical() << "Caught exception: " << e.what();
    } catch (...) {
        qCritical() << "Caught exception: " << "unknown";
    }
    perf.reset();
    adlxInfoHelper.Terminate();
    return resultDict;
}

// ---- lighting --------------------------------------------------------------

int DEV_GPU::lookupProtocolType(int gpuIndex)
{
    int type = 0;
    try {
        const std::map<int32_t, int32_t> copy = cardProtocols();
        auto it = copy.find(gpuIndex);
        if (it != copy.end())
            type = it->second;
    } catch (const std::exception &e) {
        qCritical() << "Caught exception: " << e.what();
    }
    return type;
}

void DEV_GPU::command_offset(int protocolType)
{
    if (protocolType == 0) {
        regLead = 0x04;
        regMode = 0x01;
        regColor1 = 0x30;
        regColor2 = 0x31;
    } else if (protocolType == 1) {
        regLead = 0x04;
        regMode = 0x01;
        regColor1 = 0x0E;
        regColor2 = 0x0F;
    }
}

namespace {
// A write only goes to a card that the last discovery listed.
bool listedCard(const std::map<int32_t, int32_t> &cards, int index)
{
    if (cards.count(index))
        return true;
    qWarning() << "GPU index" << index << "was not found by the last discovery; nothing written";
    return false;
}
} // namespace

// One write session on a card the last discovery listed: the card's I2C goes
// to write. False when the card is not listed or the session or the card list
// cannot be had; write is not called when the card or its I2C is missing.
template <typename F> bool DEV_GPU::withCardI2C(int gpuIndex, bool reportEnd, F &&write)
{
    if (!listedCard(cardProtocols(), gpuIndex))
        return false;
    QMutexLocker lock(&adlxSessionLock);
    if (ADLX_FAILED(adlxWriteHelper.Initialize())) {
        std::cout << "ADLX initialization failed " << std::endl;
        adlxWriteHelper.Terminate();
        return false;
    }
    ScopedTerminate end(adlxWriteHelper);
    IADLXSystemPtr system = adlxWriteHelper.GetSystemServices();
    IADLXGPUListPtr list;
    if (!system || ADLX_FAILED(system->GetGPUs(list)) || !list || list->Empty()) {
        system.reset();
        const ADLX_RESULT r = end.terminateNow();
        std::cout << "Destroy ADLX res: " << r << std::endl;
        return false;
    }
    {
        IADLXGPUPtr gpu;
        IADLXI2CPtr i2c;
        if (gpuIndex >= 0 && ADLX_SUCCEEDED(list->At(unsigned(gpuIndex), gpu)) && gpu
            && ADLX_SUCCEEDED(system->GetI2C(gpu, i2c)) && i2c)
            write(*i2c);
    }
    list.reset();
    system.reset();
    const ADLX_RESULT t = end.terminateNow();
    if (reportEnd)
        std::cout << "Destroy ADLX res: " << t << std::endl;
    return true;
}

int DEV_GPU::RGB_Write_Control_update(int gpuIndex, int reg1, const uint8_t f1[3], int reg2, const uint8_t f2[3],
                                      int reg3, const uint8_t f3[3], int reg4, const uint8_t f4[3])
{
    std::cout << "RGB_Write_Control_update GPUindex: " << gpuIndex << std::endl;
    int succeeded = 0;
    const bool ran = withCardI2C(gpuIndex, false, [&](IADLXI2C &i2c) {
        const int regs[4] = {reg1, reg2, reg3, reg4};
        const uint8_t *frames[4] = {f1, f2, f3, f4};
        for (int k = 0; k < 4; ++k) {
            const ADLX_RESULT r = i2c.Write(kI2CLine, kI2CSpeed, kControllerAddress, regs[k], 3, frames[k]);
            printAdlxResult(r);
            platform::sleepMs(50);
            if (r == ADLX_OK)
                ++succeeded;
        }
    });
    return ran && succeeded == 4 ? 1 : -1;
}

int DEV_GPU::writeLightingRegister(int gpuIndex, int reg, const uint8_t frame[3])
{
    ADLX_RESULT result = ADLX_FAIL;
    withCardI2C(gpuIndex, true, [&](IADLXI2C &i2c) {
        result = i2c.Write(kI2CLine, kI2CSpeed, kControllerAddress, reg, 3, frame);
        printAdlxResult(result);
    });
    return result == ADLX_OK ? 1 : -1;
}

int DEV_GPU::sendEffect(int GPUindex, int effectCode, int brightness, int speedByte, int r, int g, int b)
{
    const int t = lookupProtocolType(GPUindex);
    qDebug() << "protocolType: " << t;
    command_offset(t);
    frameLead[0] = frameLead[1] = frameLead[2] = 0;
    frameMode[0] = low8(effectCode);
    frameMode[1] = low8(brightness);
    frameMode[2] = low8(speedByte);
    frameColor1[0] = frameColor2[0] = low8(r);
    frameColor1[1] = frameColor2[1] = low8(g);
    frameColor1[2] = frameColor2[2] = low8(b);
    return RGB_Write_Control_update(GPUindex, regLead, frameLead, regMode, frameMode, regColor1, frameColor1,
                                    regColor2, frameColor2);
}

int DEV_GPU::runEffect(const char *banner, const char *name, int GPUindex, int effectCode, int brightness,
                       int speed, int speedBase, int r, int g, int b)
{
    brightness = clampInt(brightness, 0, kMaxBrightness);
    speed = clampInt(speed, 0, kMaxSpeed);
    int result = 0;
    try {
        qDebug() << banner;
        qDebug() << name << "index: " << GPUindex;
        result = sendEffect(GPUindex, effectCode, brightness, speedBase - speed, r, g, b);
    } catch (const std::exception &e) {
        qCritical() << "Caught exception: " << e.what();
    }
    return result;
}

int DEV_GPU::click_singleColor(int i, int br, int sp, int r, int g, int b)
{
    return runEffect("\n============== SingleColor Mode ==============", "click_singleColor", i, 1, br, sp, 100, r, g,
                     b);
}

int DEV_GPU::click_meteor(int i, int br, int sp, int r, int g, int b)
{
    return runEffect("\n============== Meteor Mode ==============", "click_meteor", i, 7, br, sp, 100, r, g, b);
}

int DEV_GPU::click_breathing(int i, int br, int sp, int r, int g, int b)
{
    return runEffect("\n============== Breathing Mode ==============", "click_breathing", i, 2, br, sp, 80, r, g, b);
}

int DEV_GPU::click_ripple(int i, int br, int sp, int r, int g, int b)
{
    return runEffect("\n============== Ripple Mode ==============", "click_ripple", i, 8, br, sp, 100, r, g, b);
}

int DEV_GPU::click_blink(int i, int br, int sp, int r, int g, int b)
{
    return runEffect("\n============== Blink Mode ==============", "click_blink", i, 4, br, sp, 100, r, g, b);
}

int DEV_GPU::click_colorShift(int i, int br, int sp, int r, int g, int b)
{
    return runEffect("\n============== ColorShift Mode ==============", "click_colorShift", i, 6, br, sp, 100, r, g,
                     b);
}

int DEV_GPU::click_sevenColors(int i, int br, int sp, int r, int g, int b)
{
    return runEffect("\n============== Rainbow Mode ==============", "click_sevenColors", i, 9, br, sp, 100, r, g,
                     b);
}

int DEV_GPU::click_doubleBlink(int i, int br, int sp, int r, int g, int b)
{
    try {
        br = clampInt(br, 0, kMaxBrightness);
        sp = clampInt(sp, 0, kMaxSpeed);
        qDebug() << "\n============== DoubleBlink Mode ==============";
        qDebug() << "sliderSpeed_value: " << sp;
        qDebug() << "click_doubleBlink index: " << i;
        const int t = lookupProtocolType(i);
        qDebug() << "protocolType: " << t;
        command_offset(t);
        frameLead[0] = frameLead[1] = frameLead[2] = 0;
        frameMode[0] = 5;
        frameMode[1] = low8(br);
        frameMode[2] = low8(135 - sp);
        frameColor1[0] = frameColor2[0] = low8(r);
        frameColor1[1] = frameColor2[1] = low8(g);
        frameColor1[2] = frameColor2[2] = low8(b);
        frameDoubleBlink[0] = 0x00;
        frameDoubleBlink[1] = 0x32;
        frameDoubleBlink[2] = 0x96;
        int ok = 0;
        ok += writeLightingRegister(i, regLead, frameLead) == 1;
        ok += writeLightingRegister(i, regMode, frameMode) == 1;
        ok += writeLightingRegister(i, kDoubleBlinkRegister, frameDoubleBlink) == 1;
        ok += writeLightingRegister(i, regColor1, frameColor1) == 1;
        ok += writeLightingRegister(i, regColor2, frameColor2) == 1;
        return ok == 5 ? 1 : -1;
    } catch (const std::exception &e) {
        qCritical() << "Caught exception: " << e.what();
    }
    return -1;
}

int DEV_GPU::click_turnOnOff(int i, int br, int sp, int r, int g, int b, int tmp_OnOff)
{
    int result = 0;
    try {
        qDebug() << "\n============== RGB_Control::click_turnOnOff() ==============";
        qDebug() << "tmp_OnOff: " << tmp_OnOff;
        if (tmp_OnOff != 0) {
            // Lighting comes back on by sending the last effect again.
            qWarning() << "click_turnOnOff: only 0 (off) is served";
            return -1;
        }
        std::cout << "RGB OFF" << std::endl;
        br = clampInt(br, 0, kMaxBrightness);
        sp = clampInt(sp, 0, kMaxSpeed);
        result = sendEffect(i, 0, br, 100 - sp, r, g, b);
    } catch (const std::exception &e) {
        qCritical() << "Caught exception: " << e.what();
    }
    return result;
}

int DEV_GPU::syncMotherBoard(int GPUindex, bool on)
{
    try {
        qDebug() << (on ? "\n============== Sync MotherBoard On ==============" :
                          "\n============== Sync MotherBoard Off ==============");
        const int t = lookupProtocolType(GPUindex);
        qDebug() << "protocolType: " << t;
        const uint8_t v = on ? 1 : 0;
        frameSync[0] = frameSync[1] = frameSync[2] = v;
        return writeLightingRegister(GPUindex, t == 1 ? 0x12 : 0x04, frameSync);
    } catch (const std::exception &e) {
        qCritical() << "Caught exception: " << e.what();
    }
    return -1;
}

int DEV_GPU::sync_MotherBoard_State_On(int GPUindex) { return syncMotherBoard(GPUindex, true); }
int DEV_GPU::sync_MotherBoard_State_Off(int GPUindex) { return syncMotherBoard(GPUindex, false); }
bool DEV_GPU::effectEndsSync(int GPUindex) { return lookupProtocolType(GPUindex) == 0; }

// ---- favourites ------------------------------------------------------------

QList<QVariantMap> DEV_GPU::readJsonArrayOfMaps(const QString &path)
{
    return readJsonArrayFile(path);
}

bool DEV_GPU::writeJsonArrayOfMaps(const QList<QVariantMap> &list, const QString &path)
{
    // Swapped in whole, so a failed write keeps the old favourites; an
    // unreadable old file is kept aside first.
    return writeJsonArrayFile(list, path);
}

bool DEV_GPU::addNewUserFavorite(QString filePath, QVariantMap newData)
{
    QList<QVariantMap> list;
    if (QFileInfo::exists(filePath))
        list = readJsonArrayOfMaps(filePath);
    list.append(newData);
    return writeJsonArrayOfMaps(list, filePath);
}

bool DEV_GPU::removeUserFavoriteIndex(QString filePath, int index)
{
    if (!QFileInfo::exists(filePath))
        return true;
    QList<QVariantMap> list = readJsonArrayOfMaps(filePath);
    if (index < 0 || index >= list.size()) {
        qDebug() << "Invalid index to remove.";
    } else {
        list.removeAt(index);
        qDebug() << "Element at index" << index << "removed.";
    }
    const bool written = writeJsonArrayOfMaps(list, filePath);
    for (const QVariantMap &m : list)
        qDebug() << "brightness:" << m.value(QStringLiteral("brightness")) << "speed:"
                 << m.value(QStringLiteral("speed")) << "name:" << m.value(QStringLiteral("name")).toString();
    return written;
}

QVariantList DEV_GPU::getUserFavoriteInfo(QString filePath)
{
    QVariantList out;
    if (!QFileInfo::exists(filePath))
        return out;
    for (const QVariantMap &m : readJsonArrayOfMaps(filePath))
        out.append(m);
    return out;
}
