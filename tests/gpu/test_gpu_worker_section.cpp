// The worker's graphics-card request (code 1) end to end on the simulated cards.
#include "GPU_LightingSection.h"
#include "GpuTestSupport.h"
#include "TestSupport.h"

#include "platform/paths/AppPaths.h"
#include "util/utility.h"
#include "worker/ORVANTA.h"

#include <QFile>
#include <QSignalSpy>



namespace {
// The same fields as the section test's request, for card 0.
QVariantMap request(int mode, int onOff = 1)
{
    return QVariantMap{{"Control", 1},         {"selectedMode", mode}, {"on_off", onOff}, {"gpuIndex", 0},
                       {"brightness_value", 255}, {"speed_value", 80},  {"r_color", 255}, {"g_color", 0},
                       {"b_color", 0}};
}

// Copies the worker's held request while holding requestMapLock.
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
    // Cards are enumerated and both files under the application's GPU folder removed, so this run
    // starts with no stored state and no favourites.
    const QString folder = platform::appDataDir() + "/GPU";
    removeFile(gpuLastLightingStatePath(folder));
    removeFile(gpuFavoritesPath(folder));
    sim->clearWrites();

    QSignalSpy spy(&w, &ORVANTA::dataChanged);
    // receiveDataFromQML stores the request and runTurn serves it, emitting dataChanged once with
    // the reply.
    w.receiveDataFromQML(request(1));
    w.runTurn();
    ASSERT_EQ(spy.size(), 1);
    const QVariantMap reply = spy.last().at(0).toMap();
    EXPECT_EQ(reply.value("Control").toInt(), 1);
    EXPECT_EQ(reply.value("RESULTS").toInt(), 1);
    EXPECT_EQ(reply.value("selectedMode").toInt(), 1);
    EXPECT_EQ(sim->writes().size(), 4u);
    // After the turn the worker's held request is marked done: Control and selectedMode are both
    // -1.
    EXPECT_EQ(held(w).value("Control").toInt(), -1);
    EXPECT_EQ(held(w).value("selectedMode").toInt(), -1);
    EXPECT_EQ(readJsonArrayFile(gpuLastLightingStatePath(folder)).value(0).value("selectedMode").toInt(), 1);

    // A favourite keeps its "selectedMode" in the request; the list goes out once.
    w.receiveDataFromQML(request(13));
    w.runTurn();
    // A favourite add leaves selectedMode 13 in the held request.
    EXPECT_EQ(held(w).value("selectedMode").toInt(), 13);
    w.receiveDataFromQML(request(15));
    w.runTurn();
    EXPECT_EQ(spy.last().at(0).toMap().value("GPU_favoriteList").toList().size(), 1);
    // The first listing hands out the list and clears favoriteListPending, so the next listing
    // carries no list.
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
    // A stored state to compare with; the size limit below makes any larger write fail.
    ASSERT_TRUE(writeJsonArrayFile({QVariantMap{{"selectedMode", 2}}}, statePath));
    const QByteArray before = testsupport::readAll(statePath);
    {
        // Every write past two bytes fails, even for root.
        testsupport::FileSizeLimit limit(2);
        w.receiveDataFromQML(request(1));
        w.runTurn();
    }
    // The failed write leaves the state file as it was.
    EXPECT_EQ(testsupport::readAll(statePath), before);
}

// A hand-edited favourites file with one comma too many is not lost when a
// favourite is added; the lighting state file is kept the same way.
TEST_F(SimGpuTest, UnreadableFavouritesAndLightingStateAreKeptAside)
{
    ORVANTA w;
    w.devGPU.get_GPUDevicesInfo();
    const QString folder = platform::appDataDir() + "/GPU";
    ensureDirectory(folder);
    // Six favourites with a comma after the last one, which makes the array unreadable.
    QByteArray six = "[\n";
    for (int i = 1; i <= 6; ++i)
        six += "  {\"name\": \"fav" + QByteArray::number(i) + "\", \"selectedMode\": 13, \"brightness_value\": 200},\n";
    six += "]\n";
    const QByteArray state = "[{\"selectedMode\": 2,}]";
    // Copies set aside by earlier runs are removed, so the checks below see only this run's.
    for (const QString &p : {gpuFavoritesPath(folder), gpuLastLightingStatePath(folder)}) {
        removeFile(p + ".damaged");
        removeFile(p + ".damaged.2");
    }
    ASSERT_TRUE(testsupport::writeAll(gpuFavoritesPath(folder), six));
    ASSERT_TRUE(testsupport::writeAll(gpuLastLightingStatePath(folder), state));

    w.receiveDataFromQML(request(13));
    w.runTurn();
    // The unreadable file is moved aside byte for byte under .damaged, and a new file holding only
    // the new favourite takes its place.
    EXPECT_EQ(testsupport::readAll(gpuFavoritesPath(folder) + ".damaged"), six);
    EXPECT_EQ(readJsonArrayFile(gpuFavoritesPath(folder)).size(), 1);
    w.receiveDataFromQML(request(13));
    w.runTurn();
    EXPECT_EQ(readJsonArrayFile(gpuFavoritesPath(folder)).size(), 2);
    // The second add finds a readable file, so nothing is set aside again and no .damaged.2
    // appears.
    EXPECT_FALSE(QFile::exists(gpuFavoritesPath(folder) + ".damaged.2"));

    w.receiveDataFromQML(request(3));
    w.runTurn();
    // The state file's extra comma is handled the same way, on the first lighting request.
    EXPECT_EQ(testsupport::readAll(gpuLastLightingStatePath(folder) + ".damaged"), state);
    EXPECT_EQ(readJsonArrayFile(gpuLastLightingStatePath(folder)).value(0).value("selectedMode").toInt(), 3);
}
