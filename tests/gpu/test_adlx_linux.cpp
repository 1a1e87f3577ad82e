/*
 * Tests the Linux ADLX backend against a fake sysfs, procfs and libdrm tree built in a temporary
 * directory and handed to LinuxAdlx as its root. Tests either open a session and walk the ADLX
 * interfaces directly or go through DEV_GPU, which uses the installed backend. The lighting bus
 * tests map a card's PCI slot to an i2c bus through a setting, a settings file or an override.
 * They swap the real bus transfer for a hook, so probes and writes can be recorded without
 * hardware. TearDown uninstalls the backend and drops setting overrides so tests do not leak into
 * each other.
 */
#include "DEV_GPU.h"
#include "TestSupport.h"

#include "platform/adlx/LinuxAdlx.h"
#include "platform/settings/Settings.h"
#include "platform/sleep/Sleeper.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::readAll;
using testsupport::writeAll;

namespace {
// An amdgpu card (card0), a card of another vendor (card1) and a connector
// entry, the way sysfs shows them.
class LinuxFixture : public ::testing::Test {
protected:
    // Only card0 carries the amdgpu uevent, vendor and hwmon files. card1 has another vendor id
    // and card0-DP-1 is a connector, so neither should be listed as a card.
    void SetUp() override
    {
        root = tmp.path();
        put("sys/module/amdgpu/version", "6.7.0-amd\n");
        put("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
        put("usr/share/libdrm/amdgpu.ids",
            "# comment\n1.0.0\n73BF,\tC1,\tAMD Radeon RX 6800 XT\n744C,\tC8,\tAMD Radeon RX 7900 XTX\n");
        const QString d = "sys/class/drm/card0/device/";
        put(d + "vendor", "0x1002\n");
        put(d + "device", "0x73bf\n");
        put(d + "revision", "0xc1\n");
        put(d + "subsystem_device", "0x0e3a\n");
        put(d + "subsystem_vendor", "0x1da2\n");
        put(d + "uevent", "DRIVER=amdgpu\nPCI_SLOT_NAME=0000:03:00.0\n");
        // 16 GiB in bytes; the VRAM used value is 1536 MiB plus 5 bytes, so truncation to whole
        // MiB shows up.
        put(d + "mem_info_vram_total", QByteArray::number(16LL * 1024 * 1024 * 1024));
        put(d + "mem_info_vram_used", QByteArray::number(1536LL * 1024 * 1024 + 5));
        put(d + "gpu_busy_percent", "37\n");
        put(d + "pp_dpm_sclk", "0: 500Mhz\n1: 1800Mhz *\n2: 2575Mhz\n");
        const QString h = d + "hwmon/hwmon3/";
        put(h + "power1_average", "45500000\n");
        put(h + "power1_cap_max", "300000000\n");
        put(h + "fan1_input", "1234\n");
        put(h + "fan1_min", "0\n");
        put(h + "fan1_max", "3300\n");
        put(h + "temp1_label", "edge\n");
        put(h + "temp1_input", "54900\n");
        put(h + "temp1_crit", "100000\n");
        put(h + "temp2_label", "junction\n");
        put(h + "temp2_input", "61000\n");
        put(h + "freq1_input", "1800000000\n");
        put("sys/class/drm/card1/device/vendor", "0x10de\n");
        put("sys/class/drm/card1/device/device", "0x2484\n");
        put("sys/class/drm/card0-DP-1/status", "connected\n");
        // The backend reads every path below root, so the fixture never touches the real system.
        backend = std::make_shared<platform::LinuxAdlx>(root);
        platform::installAdlxBackend(backend);
    }
    void TearDown() override
    {
        platform::installAdlxBackend(nullptr);
        platform::clearSettingOverrides();
    }
    void put(const QString &rel, const QByteArray &bytes) { ASSERT_TRUE(writeAll(root + "/" + rel, bytes)); }

    QTemporaryDir tmp;
    QString root;
    std::shared_ptr<platform::LinuxAdlx> backend;
};
} // namespace

TEST_F(LinuxFixture, CardsComeFromSysfs)
{
    IADLXSystemPtr system;
    ASSERT_EQ(backend->openSession(system), ADLX_OK);
    IADLXGPUListPtr list;
    ASSERT_EQ(system->GetGPUs(list), ADLX_OK);
    // Only card0 is listed out of the three drm entries.
    ASSERT_EQ(list->Size(), 1u);
    IADLXGPUPtr gpu;
    ASSERT_EQ(list->At(0, gpu), ADLX_OK);
    EXPECT_EQ(list->At(1, gpu), ADLX_NOT_FOUND);
    // Fetched again so the checks below use card 0 whatever the failed lookup left in gpu.
    list->At(0, gpu);
    std::string s;
    gpu->DeviceId(s);
    // The sysfs "0x73bf" comes back as upper-case hex without the prefix. The name is the
    // amdgpu.ids line matching device 73BF and revision C1.
    EXPECT_EQ(s, "73BF");
    gpu->RevisionId(s);
    EXPECT_EQ(s, "C1");
    gpu->SubSystemId(s);
    EXPECT_EQ(s, "0E3A");
    gpu->SubSystemVendorId(s);
    EXPECT_EQ(s, "1DA2");
    gpu->Name(s);
    EXPECT_EQ(s, "AMD Radeon RX 6800 XT");
    gpu->DriverPath(s);
    EXPECT_EQ(s, "0000:03:00.0");
    unsigned vram = 0;
    gpu->TotalVRAM(vram);
    // 17179869184 bytes / 1048576 = 16384 MiB.
    EXPECT_EQ(vram, 16384u);
    // s holds the PCI slot from DriverPath here. The software version is the module version and
    // the driver version is the kernel release, both without the newline.
    EXPECT_EQ(backend->driverValue(s, "RadeonSoftwareVersion"), QString("6.7.0-amd"));
    EXPECT_EQ(backend->driverValue(s, "DriverVersion"), QString("6.1.0-18-amd64"));
    backend->closeSession();
}

TEST_F(LinuxFixture, WithoutTheDriverThereIsNoSession)
{
    // Without the amdgpu module directory the session cannot open, and discovery reports zero
    // cards.
    QDir(root + "/sys/module/amdgpu").removeRecursively();
    DEV_GPU gpu;
    const QVariantMap r = gpu.get_GPUDevicesInfo();
    EXPECT_EQ(r.value("ERROR_INFO").toString(), QString("ADLX initialization failed"));
    EXPECT_EQ(r.value("gpuNum").toInt(), 0);
}

TEST_F(LinuxFixture, ReadingsComeFromHwmonAndMissingFilesAreUnsupported)
{
    DEV_GPU gpu;
    const QVariantMap r = gpu.realtime_getGPU_Information(0);
    EXPECT_EQ(r.value("hasData").toInt(), 1);
    EXPECT_EQ(r.value("GPU_Usage").toString(), QString("37"));
    // 45500000 µW is 45.5 W, reported as 45. Temperatures are millidegrees cut to whole degrees
    // (54900 to 54), and VRAM used is cut to whole MiB (1536).
    EXPECT_EQ(r.value("GPU_TotalBoardPower").toString(), QString("45"));
    EXPECT_EQ(r.value("GPU_FanSpeed").toString(), QString("1234"));
    EXPECT_EQ(r.value("GPU_VRAMUsage").toString(), QString("1536"));
    EXPECT_EQ(r.value("GPU_ClockSpeed").toString(), QString("1800"));
    EXPECT_EQ(r.value("GPU_Temperature").toString(), QString("54"));
    EXPECT_EQ(r.value("GPU_HotspotTemperature").toString(), QString("61"));
    // No memory clock file in the fixture.
    EXPECT_EQ(r.value("GPU_VRAMClockSpeed").type(), QVariant::Int);
    EXPECT_EQ(r.value("GPU_VRAMClockSpeed").toInt(), 0);
}

TEST_F(LinuxFixture, RangesAndTheirFallbacks)
{
    IADLXSystemPtr system;
    ASSERT_EQ(backend->openSession(system), ADLX_OK);
    IADLXGPUListPtr list;
    system->GetGPUs(list);
    IADLXGPUPtr gpu;
    list->At(0, gpu);
    IADLXPerformanceMonitoringServicesPtr perf;
    system->GetPerformanceMonitoringServices(perf);
    IADLXGPUMetricsSupportPtr support;
    ASSERT_EQ(perf->GetSupportedGPUMetrics(gpu, support), ADLX_OK);
    int a = -1, b = -1;
    // Clock range runs from the lowest to the highest pp_dpm_sclk level (500 to 2575 MHz). The
    // power cap 300000000 µW gives 300, temp1_crit 100000 gives 100, and VRAM gives 16384 MiB.
    EXPECT_EQ(support->GetGPUClockSpeedRange(a, b), ADLX_OK);
    EXPECT_EQ(a, 500);
    EXPECT_EQ(b, 2575);
    EXPECT_EQ(support->GetGPUTotalBoardPowerRange(a, b), ADLX_OK);
    EXPECT_EQ(b, 300);
    EXPECT_EQ(support->GetGPUTemperatureRange(a, b), ADLX_OK);
    EXPECT_EQ(b, 100);
    EXPECT_EQ(support->GetGPUVRAMRange(a, b), ADLX_OK);
    EXPECT_EQ(b, 16384);
    // There is no memory clock file and temp2 has no crit file, so these ranges are unsupported
    // rather than zero.
    EXPECT_EQ(support->GetGPUVRAMClockSpeedRange(a, b), ADLX_NOT_SUPPORTED);
    EXPECT_EQ(support->GetGPUHotspotTemperatureRange(a, b), ADLX_NOT_SUPPORTED);
    backend->closeSession();
}

TEST_F(LinuxFixture, ReadingsOutsideTheIntegerRangeAreUnreadable)
{
    const QString h = "sys/class/drm/card0/device/hwmon/hwmon3/";
    // Each value overflows a 32-bit int once scaled. For example, the fan's 3000000000 exceeds
    // 2147483647, and 4e15 Hz is 4e9 MHz.
    put(h + "fan1_input", "3000000000\n");
    put(h + "freq1_input", "4000000000000000\n");
    put(h + "power1_cap_max", "9000000000000000000\n");
    put(h + "power1_average", "9000000000000000000\n");
    put(h + "fan1_max", "99999999999\n");
    put(h + "temp1_crit", "-9000000000000000000\n");
    put("sys/class/drm/card0/device/pp_dpm_sclk", "0: 500Mhz\n1: 99999999999Mhz *\n");
    DEV_GPU gpu;
    const QVariantMap r = gpu.realtime_getGPU_Information(0);
    EXPECT_EQ(r.value("hasData").toInt(), 1);
    // Unreadable: the plain 0 of a reading that is not there.
    EXPECT_EQ(r.value("GPU_FanSpeed").type(), QVariant::Int);
    EXPECT_EQ(r.value("GPU_FanSpeed").toInt(), 0);
    EXPECT_EQ(r.value("GPU_ClockSpeed").type(), QVariant::Int);
    EXPECT_EQ(r.value("GPU_ClockSpeed").toInt(), 0);
    // A real number keeps its integer part's decimal text.
    EXPECT_EQ(r.value("GPU_TotalBoardPower").toString(), QString("9000000000000"));
    EXPECT_EQ(r.value("GPU_Usage").toString(), QString("37"));

    IADLXSystemPtr system;
    ASSERT_EQ(backend->openSession(system), ADLX_OK);
    IADLXGPUListPtr list;
    system->GetGPUs(list);
    IADLXGPUPtr card;
    list->At(0, card);
    IADLXPerformanceMonitoringServicesPtr perf;
    system->GetPerformanceMonitoringServices(perf);
    IADLXGPUMetricsSupportPtr support;
    ASSERT_EQ(perf->GetSupportedGPUMetrics(card, support), ADLX_OK);
    int a = -1, b = -1;
    // The power cap and fan_max also overflow once scaled, so their ranges are unsupported. The
    // oversized clock level is dropped, leaving 500 as both ends.
    EXPECT_EQ(support->GetGPUTotalBoardPowerRange(a, b), ADLX_NOT_SUPPORTED);
    EXPECT_EQ(support->GetGPUFanSpeedRange(a, b), ADLX_NOT_SUPPORTED);
    EXPECT_EQ(support->GetGPUClockSpeedRange(a, b), ADLX_OK);
    EXPECT_EQ(a, 500);
    EXPECT_EQ(b, 500) << "a clock that does not fit is left out";
    backend->closeSession();
}

TEST_F(LinuxFixture, NoBusIsUsedWithoutAMapping)
{
    // A node file alone maps nothing: with no setting, the card gets no lighting and no i2c
    // interface.
    put("dev/i2c-5", "");
    DEV_GPU gpu;
    const QVariantMap r = gpu.get_GPUDevicesInfo();
    EXPECT_EQ(r.value("hasAMDGPU").toInt(), 1);
    EXPECT_EQ(r.value("gpuNum").toInt(), 0);  // no lighting without a mapped bus
    EXPECT_EQ(r.value("AMD_driverVersion").toString(), QString("6.7.0-amd"));

    IADLXSystemPtr system;
    backend->openSession(system);
    IADLXGPUListPtr list;
    system->GetGPUs(list);
    IADLXGPUPtr card;
    list->At(0, card);
    IADLXI2CPtr i2c;
    EXPECT_EQ(system->GetI2C(card, i2c), ADLX_NOT_SUPPORTED);
    EXPECT_FALSE(i2c);
    backend->closeSession();
}

TEST_F(LinuxFixture, AMappedBusIsWrittenOnlyAfterASuccessfulProbe)
{
    // The colons of the PCI slot become dashes in the setting key.
    EXPECT_EQ(platform::LinuxAdlx::busSettingKey("0000:03:00.0"), QString("adlx.i2cBus.0000-03-00.0"));
    // Not an i2c-dev node: the probe's transfer fails, so the card is not
    // listed and no byte ever reaches the file.
    put("dev/i2c-5", "");
    platform::setSettingOverride("adlx.i2cBus.0000-03-00.0", "/dev/i2c-5");
    EXPECT_EQ(platform::LinuxAdlx::mappedBus("0000:03:00.0"), 5);

    DEV_GPU gpu;
    EXPECT_EQ(gpu.get_GPUDevicesInfo().value("gpuNum").toInt(), 0);

    IADLXSystemPtr system;
    backend->openSession(system);
    IADLXGPUListPtr list;
    system->GetGPUs(list);
    IADLXGPUPtr card;
    list->At(0, card);
    IADLXI2CPtr i2c;
    // GetI2C succeeds once a bus is mapped, even though the probe failed. Writes are still
    // refused, logged, and never reach the file.
    ASSERT_EQ(system->GetI2C(card, i2c), ADLX_OK);
    const unsigned char frame[3] = {1, 2, 3};
    testsupport::LogCapture log;
    EXPECT_EQ(i2c->Write(1, 100, 0x44, 0x01, 3, frame), ADLX_FAIL);
    EXPECT_TRUE(log.contains("write refused"));
    EXPECT_FALSE(backend->probed(5, 0x44));
    EXPECT_TRUE(readAll(root + "/dev/i2c-5").isEmpty());
    // Arguments outside the bus's limits are refused before any file is opened.
    EXPECT_EQ(i2c->Write(1, 100, 0x44, 0x100, 3, frame), ADLX_INVALID_ARGS);
    EXPECT_EQ(i2c->Write(1, 100, 0x44, 0x01, 40, frame), ADLX_INVALID_ARGS);
    backend->closeSession();
}

TEST_F(LinuxFixture, BusSettingsThatNameNoBusAreIgnored)
{
    // Empty, non-numeric, negative, out-of-tree paths, other device nodes and 99999 all map to -1.
    for (const char *value : {"", "abc", "-1", "../../etc/passwd", "/dev/sda", "99999"}) {
        SCOPED_TRACE(value);
        platform::setSettingOverride("adlx.i2cBus.0000-03-00.0", value);
        EXPECT_EQ(platform::LinuxAdlx::mappedBus("0000:03:00.0"), -1);
    }
    // A bare number, the i2c-N name, the /dev path and padded text are all accepted.
    for (const char *value : {"7", "i2c-7", "/dev/i2c-7", " 7 "}) {
        SCOPED_TRACE(value);
        platform::setSettingOverride("adlx.i2cBus.0000-03-00.0", value);
        EXPECT_EQ(platform::LinuxAdlx::mappedBus("0000:03:00.0"), 7);
    }
}

TEST_F(LinuxFixture, AfterAProbeTheMappedBusCarriesTheLightingWrites)
{
    // Waits made during the lighting writes go to this sleeper. It is removed at the end.
    platform::RecordingSleeper sleeper;
    platform::setSleeper(&sleeper);
    struct Transfer {
        int bus;
        std::vector<platform::LinuxAdlx::I2cMessage> messages;
    };
    std::vector<Transfer> seen;
    bool answer = true;
    // The hook stands in for the real bus transfer. It records every call and, when answering,
    // fills each read buffer with 0xA5 before returning success.
    backend->setTransferForTest([&](int bus, std::vector<platform::LinuxAdlx::I2cMessage> &m) {
        if (answer) {
            for (auto &msg : m)
                if (msg.read)
                    std::fill(msg.data.begin(), msg.data.end(), 0xA5);
        }
        seen.push_back({bus, m});
        return answer;
    });

    // Unmapped: the bus is never touched.
    DEV_GPU gpu;
    EXPECT_EQ(gpu.get_GPUDevicesInfo().value("gpuNum").toInt(), 0);
    EXPECT_TRUE(seen.empty());

    // A controller that does not answer: no card, nothing written.
    platform::setSettingOverride("adlx.i2cBus.0000-03-00.0", "7");
    // A silent controller fails the probe, so the card is not listed. Later colour writes then
    // return -1 without touching the bus.
    answer = false;
    EXPECT_EQ(gpu.get_GPUDevicesInfo().value("gpuNum").toInt(), 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].messages.at(1).read);
    EXPECT_EQ(gpu.click_singleColor(0, 255, 80, 255, 0, 0), -1);
    EXPECT_EQ(seen.size(), 1u);

    // It answers: the probe reads 3 bytes at 0x82 from 0x44 on bus 7.
    answer = true;
    seen.clear();
    const QVariantMap r = gpu.get_GPUDevicesInfo();
    ASSERT_EQ(r.value("gpuNum").toInt(), 1);
    // The fan range comes from fan1_min and fan1_max (0 and 3300).
    EXPECT_EQ(r.value("GPU0").toMap().value("gpuClass").toInt(), 2);
    EXPECT_EQ(r.value("GPU0").toMap().value("GPU_fan_speed_range").toString(), QString("0_3300"));
    EXPECT_EQ(r.value("GPU0").toMap().value("GPU_VRAM_clock_speed").toString(), QString("0_2000"));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].bus, 7);
    ASSERT_EQ(seen[0].messages.size(), 2u);
    EXPECT_EQ(seen[0].messages[0].address, 0x44);
    // The probe is a write of register 0x82 followed by a 3-byte read, both at address 0x44.
    EXPECT_EQ(seen[0].messages[0].data, std::vector<uint8_t>({0x82}));
    EXPECT_EQ(seen[0].messages[1].data.size(), 3u);

    seen.clear();
    // One colour change is four separate single-message writes to 0x44 on bus 7, in this order.
    EXPECT_EQ(gpu.click_singleColor(0, 255, 80, 255, 0, 0), 1);
    const std::vector<std::vector<uint8_t>> expected = {
        {0x04, 0, 0, 0}, {0x01, 1, 0xFF, 0x14}, {0x0E, 0xFF, 0, 0}, {0x0F, 0xFF, 0, 0}};
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(seen[k].bus, 7);
        ASSERT_EQ(seen[k].messages.size(), 1u);
        EXPECT_FALSE(seen[k].messages[0].read);
        EXPECT_EQ(seen[k].messages[0].address, 0x44);
        EXPECT_EQ(seen[k].messages[0].data, expected[k]);
    }
    seen.clear();
    EXPECT_EQ(gpu.sync_MotherBoard_State_On(0), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].messages[0].data, std::vector<uint8_t>({0x12, 1, 1, 1}));
    platform::setSleeper(nullptr);
}

TEST_F(LinuxFixture, TheBusMappingCanLiveInTheSettingsFile)
{
    // The mapping is read from settings.ini in the app config location under [General]. Only the
    // slot named there maps, and the file is removed afterwards.
    const QString ini = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + "/settings.ini";
    ASSERT_TRUE(writeAll(ini, "[General]\nadlx.i2cBus.0000-03-00.0=/dev/i2c-9\n"));
    EXPECT_EQ(platform::LinuxAdlx::mappedBus("0000:03:00.0"), 9);
    EXPECT_EQ(platform::LinuxAdlx::mappedBus("0000:04:00.0"), -1);
    QFile::remove(ini);
}
