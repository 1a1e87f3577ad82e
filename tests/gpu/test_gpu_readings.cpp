/*
 * Checks realtime_getGPU_Information, which returns one card's eight live metrics in a map
 * together with a hasData flag. Readings work without any prior discovery and write nothing to the
 * bus; each value is its integer part as a string, while an unsupported or NaN reading stays the
 * integer 0. A bad index, failed metrics, a failed list, a failed runtime or an exception zeroes
 * every value and clears hasData.
 */
#include "GpuTestSupport.h"
#include "TestSupport.h"

#include <limits>

using platform::GpuMetric;

namespace {
// The key order matches the expected values in the first reading test.
const char *const kKeys[] = {"GPU_Usage", "GPU_TotalBoardPower", "GPU_FanSpeed", "GPU_VRAMUsage",
                             "GPU_ClockSpeed", "GPU_VRAMClockSpeed", "GPU_Temperature", "GPU_HotspotTemperature"};

// On failure each metric must be an Int zero, not the string form a good reading uses.
void expectAllZero(const QVariantMap &r)
{
    EXPECT_EQ(r.value("hasData").toInt(), 0);
    for (const char *k : kKeys) {
        EXPECT_EQ(r.value(k).type(), QVariant::Int) << k;
        EXPECT_EQ(r.value(k).toInt(), 0) << k;
    }
}
} // namespace

TEST_F(SimGpuTest, ReadingsAreTheIntegerPartAsText)
{
    DEV_GPU gpu;
    // No discovery call is needed before reading.
    const QVariantMap r = gpu.realtime_getGPU_Information(0);
    EXPECT_EQ(r.value("hasData").toInt(), 1);
    const QStringList expected{"12", "45", "1200", "1024", "1800", "1000", "48", "61"};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(r.value(kKeys[k]).type(), QVariant::String) << kKeys[k];
        EXPECT_EQ(r.value(kKeys[k]).toString(), expected[k]) << kKeys[k];
    }
    EXPECT_TRUE(sim->writes().empty());
}

TEST_F(SimGpuTest, FractionalReadingsTruncateTowardZero)
{
    struct Case {
        GpuMetric metric;
        const char *key;
        double value;
        const char *text;
    };
    const Case cases[] = {
        {GpuMetric::Temperature, "GPU_Temperature", 54.9, "54"},
        {GpuMetric::Usage, "GPU_Usage", 0.5, "0"},
        {GpuMetric::Usage, "GPU_Usage", 99.99, "99"},
        {GpuMetric::TotalBoardPower, "GPU_TotalBoardPower", 212.7, "212"},
        {GpuMetric::HotspotTemperature, "GPU_HotspotTemperature", -3.7, "-3"},
        {GpuMetric::Temperature, "GPU_Temperature", -0.4, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        sim->setReading(2, c.metric, c.value);
        DEV_GPU gpu;
        EXPECT_EQ(gpu.realtime_getGPU_Information(2).value(c.key).toString(), QString(c.text));
    }
}

TEST_F(SimGpuTest, AnUnsupportedReadingStaysZero)
{
    // Fan speed is marked unsupported and temperature is NaN; the other metrics still read, so
    // hasData stays 1.
    sim->setReading(0, GpuMetric::FanSpeed, 0, false);
    sim->setReading(0, GpuMetric::Temperature, std::numeric_limits<double>::quiet_NaN());
    DEV_GPU gpu;
    const QVariantMap r = gpu.realtime_getGPU_Information(0);
    EXPECT_EQ(r.value("hasData").toInt(), 1);
    EXPECT_EQ(r.value("GPU_FanSpeed").toInt(), 0);
    EXPECT_EQ(r.value("GPU_FanSpeed").type(), QVariant::Int);
    EXPECT_EQ(r.value("GPU_Temperature").toInt(), 0);
    EXPECT_EQ(r.value("GPU_Usage").toString(), QString("12"));
}

TEST_F(SimGpuTest, ReadingFailuresGiveNoDataAndZeros)
{
    DEV_GPU gpu;
    {
        testsupport::LogCapture log;
        // Index 9 matches no card; -1 is zeroed in the same way.
        expectAllZero(gpu.realtime_getGPU_Information(9));
        EXPECT_TRUE(log.contains("\tGet particular GPU failed"));
        expectAllZero(gpu.realtime_getGPU_Information(-1));
    }
    {
        // Values of an earlier good call do not survive a failed one.
        EXPECT_EQ(gpu.realtime_getGPU_Information(0).value("hasData").toInt(), 1);
        sim->failAllMetrics(ADLX_FAIL);
        expectAllZero(gpu.realtime_getGPU_Information(0));
        sim->failAllMetrics(ADLX_OK);
        // An unsupported metrics service also zeroes every value.
        sim->failMetricsSupport(ADLX_NOT_SUPPORTED);
        expectAllZero(gpu.realtime_getGPU_Information(0));
        sim->failMetricsSupport(ADLX_OK);
    }
    {
        testsupport::LogCapture log;
        sim->failGetGPUs(ADLX_FAIL);
        expectAllZero(gpu.realtime_getGPU_Information(0));
        EXPECT_TRUE(log.contains("\tGet GPU list failed"));
        sim->failGetGPUs(ADLX_OK);
        sim->throwOnGPUs(true);
        expectAllZero(gpu.realtime_getGPU_Information(0));
        EXPECT_TRUE(log.contains("Caught exception: "));
        sim->throwOnGPUs(false);
    }
    {
        testsupport::LogCapture log;
        sim->failInitialize(ADLX_ADL_INIT_ERROR);
        expectAllZero(gpu.realtime_getGPU_Information(0));
        // Runtime start-up failure is logged with the same text that discovery reports in
        // ERROR_INFO.
        EXPECT_TRUE(log.contains("ADLX initialization failed"));
    }
}
