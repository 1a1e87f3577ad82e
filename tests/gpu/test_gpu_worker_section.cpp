// The worker's graphics-card request (code 1) end to end on the simulated cards.
#include "GPU_LightingSection.h"
#include "GpuTestSupport.h"
#include "TestSupport.h"

#include "platform/paths/AppPaths.h"
#include "util/utility.h"
#include "worker/ORVANTA.h"

#include <QSignalSpy>



namespace {
QVariantMap request(int mode, int onOff = 1)
{
    return QVariantMap{{"Control", 1},         {"selectedMode", mode}, {"on_off", onOff}, {"gpuIndex", 0},
                       {"brightness_value", 255}, {"speed_value", 80},  {"r_color", 255}, {"g_color", 0},
                       {"b_color", 0}};
}

QVariantMap held(ORVANTA &w)
{
    QMutexLocker l(&w.requestMapLock);
    return w.dataFromQML;
}
} // namespace

TEST_F(SimGpuTest, WorkerServesLightingRequestsThroughItsCard)
{
    ORVANTA w;
    w.devGPU.get_GPUDevicesInfo();
    const QString folder = platform::appDataDir() + "/GPU";
    removeFile(gpuLastLightingStatePath(folder));
    removeFile(gpuFavoritesPath(folder));
    sim->clearWrites();

    QSignalSpy spy(&w, &ORVANTA::dataChanged);
    w.receiveDataFromQML(request(1));
    w.runTurn();
    ASSERT_EQ(spy.size(), 1);
    const QVariantMap reply = spy.last().at(0).toMap();
    EXPECT_EQ(reply.value("Control").toInt(), 1);
    EXPECT_EQ(reply.value("RESULTS").toInt(), 1);
    EXPECT_EQ(reply.value("selectedMode").toInt(), 1);
    EXPECT_EQ(sim->writes().size(), 4u);
    EXPECT_EQ(held(w).value("Control").toInt(), -1);
    EXPECT_EQ(held(w).value("selectedMode").toInt(), -1);
    EXPECT_EQ(readJsonArrayFile(gpuLastLightingStatePath(folder)).value(0).value("selectedMode").toInt(), 1);

    // A favourite keeps its "selectedMode" in the request; the list goes out once.
    w.receiveDataFromQML(request(13));
    w.runTurn();
    EXPECT_EQ(held(w).value("selectedMode").toInt(), 13);
    w.receiveDataFromQML(request(15));
    w.runTurn();
    EXPECT_EQ(spy.last().at(0).toMap().value("GPU_favoriteList").toList().size(), 1);
    EXPECT_EQ(w.favoriteListPending, 0);
    w.receiveDataFromQML(request(15));
    w.runTurn();
    EXPECT_FALSE(spy.last().at(0).toMap().contains("GPU_favoriteList"));
}

TEST_F(SimGpuTest, AFailedWriteKeepsTheLastLightingState)
{
    ORVANTA w;
    w.devGPU.get_GPUDevicesInfo();
    const QString statePath = gpuLastLightingStatePath(platform::appDataDir() + "/GPU");
    ensureDirectory(platform::appDataDir() + "/GPU");
    ASSERT_TRUE(writeJsonArrayFile({QVariantMap{{"selectedMode", 2}}}, statePath));
    const QByteArray before = testsupport::readAll(statePath);
    {
        // Every write past two bytes fails, even for root.
        testsupport::FileSizeLimit limit(2);
        w.receiveDataFromQML(request(1));
        w.runTurn();
    }
    EXPECT_EQ(testsupport::readAll(statePath), before);
}
