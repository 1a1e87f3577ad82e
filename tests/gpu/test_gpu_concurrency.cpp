#include "GpuTestSupport.h"

#include <atomic>
#include <map>
#include <thread>

// The worker's and the listener's DEV_GPU run on their own threads and share
// the runtime helpers; their sessions must never overlap.
TEST_F(SimGpuTest, TwoThreadsNeverOverlapSessions)
{
    DEV_GPU worker;
    DEV_GPU listener;
    worker.get_GPUDevicesInfo();
    sim->clearWrites();

    constexpr int kRounds = 60;
    std::atomic<int> readingsWithData{0};
    std::atomic<int> lightingOk{0};
    std::thread workerThread([&] {
        for (int i = 0; i < kRounds; ++i) {
            lightingOk += worker.click_singleColor(0, 255, 80, 255, 0, 0) == 1;
            lightingOk += worker.click_doubleBlink(2, 100, 10, 0, 0, 255) == 1;
            lightingOk += worker.sync_MotherBoard_State_On(0) == 1;
            worker.Destroy_ADLX();
            if (i % 10 == 0)
                worker.get_GPUDevicesInfo();
        }
    });
    std::thread listenerThread([&] {
        for (int i = 0; i < kRounds * 3; ++i) {
            readingsWithData += listener.realtime_getGPU_Information(i % 2 ? 0 : 2).value("hasData").toInt();
            listener.Destroy_ADLX();
        }
    });
    workerThread.join();
    listenerThread.join();

    EXPECT_EQ(sim->overlapCount(), 0);
    EXPECT_EQ(sim->openSessions(), 0);
    EXPECT_EQ(lightingOk.load(), kRounds * 3);
    EXPECT_EQ(readingsWithData.load(), kRounds * 3);

    // Each four-write sequence stayed in one session of its own.
    std::map<int, int> writesPerSession;
    for (const auto &w : sim->writes())
        ++writesPerSession[w.session];
    for (const auto &p : writesPerSession)
        EXPECT_TRUE(p.second == 4 || p.second == 1) << "session " << p.first << " had " << p.second;
}
