/*
 * Base fixture for graphics-card tests. SetUp installs a fresh SimulatedAdlx backend and a
 * RecordingSleeper, and TearDown fails the test if a session stayed open or two overlapped, then
 * uninstalls both.
 */
#pragma once
// A simulated card set and recorded waits for every graphics-card test.
#include "DEV_GPU.h"
#include "platform/adlx/SimulatedAdlx.h"
#include "platform/sleep/Sleeper.h"

#include <gtest/gtest.h>

#include <vector>

class SimGpuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = std::make_shared<platform::SimulatedAdlx>();
        platform::installAdlxBackend(sim);
        platform::setSleeper(&sleeper);
    }
    void TearDown() override
    {
        EXPECT_EQ(sim->openSessions(), 0) << "a session was left open";
        EXPECT_EQ(sim->overlapCount(), 0) << "two sessions were open at once";
        platform::installAdlxBackend(nullptr);
        platform::setSleeper(nullptr);
    }
    // Discovery, then a clean write record.
    void discover(DEV_GPU &gpu)
    {
        gpu.get_GPUDevicesInfo();
        sim->clearWrites();
        sleeper.clear();
    }

    std::shared_ptr<platform::SimulatedAdlx> sim;
    platform::RecordingSleeper sleeper;
};

using Bytes = std::vector<uint8_t>;
