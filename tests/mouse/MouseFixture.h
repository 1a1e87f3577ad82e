/*
 * Gives each test a DEV_MOUSE that talks to simulated mice, with waits recorded instead of slept
 * and a temporary data folder. SetUp installs the simulated backend and the recording sleeper
 * before it creates the device object. TearDown resets the device first and only then clears both,
 * so the device never runs without them. use() points the device at one simulated mouse, and
 * report() builds the report the mouse should receive for a frame.
 */
#pragma once
// A DEV_MOUSE talking to simulated mice, with recorded waits and a private
// data folder.
#include "devices/mouse/DEV_MOUSE.h"
#include "platform/hid/SimulatedMouse.h"
#include "platform/sleep/Sleeper.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// One way a mouse is connected: its product id, a name used in traces and paths, and its bus type.
struct Transport {
    uint16_t pid;
    const char *name;
    int bus;
};

inline const std::vector<Transport> &commandTransports()
{
    // Built once and shared by every test; each command test runs over all three entries.
    static const std::vector<Transport> t = {
        {0x5036, "receiver", platform::hidio::BusUsb},
        {0x5038, "cable", platform::hidio::BusUsb},
        {0x5039, "bluetooth", platform::hidio::BusBluetooth},
    };
    return t;
}

class MouseFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend = std::make_shared<platform::hidio::SimulatedHidBackend>();
        platform::hidio::setBackend(backend);
        platform::setSleeper(&sleeper);
        dev = std::make_unique<DEV_MOUSE>();
        dev->appDataPath = dataDir.path();
        // Creates the Mouse subfolder under the temporary data path.
        QDir().mkpath(dataDir.path() + "/Mouse");
    }
    void TearDown() override
    {
        dev.reset();
        platform::hidio::setBackend(nullptr);
        platform::setSleeper(nullptr);
    }

    // Adds a mouse and points the device object at it.
    std::shared_ptr<platform::hidio::SimulatedMouse> use(uint16_t pid, const QByteArray &path = "/sim/test0",
                                                         int bus = platform::hidio::BusUsb)
    {
        // Reuses a mouse already at this path, so calling use() again keeps that mouse's state;
        // otherwise a new mouse is added.
        auto m = backend->mouse(path);
        if (!m)
            m = backend->addMouse(path, pid, bus);
        dev->product_id = pid;
        // A failed setDevicePath is recorded as a test failure, but the mouse is still returned.
        EXPECT_TRUE(dev->setDevicePath(path));
        return m;
    }

    // The 65-byte report a frame becomes for a product.
    static QByteArray report(uint16_t pid, const std::vector<uint8_t> &frame)
    {
        QByteArray r(65, '\0');
        // On product 0x5039 the frame starts at byte 0; on the others byte 0 is left as the report
        // id, so frame {0x40, 0x03} becomes r[1]=0x40, r[2]=0x03.
        const int off = pid == 0x5039 ? 0 : 1;
        // Frame bytes that would land past byte 64 are dropped.
        for (size_t i = 0; i < frame.size() && off + int(i) < 65; ++i)
            r[off + int(i)] = char(frame[i]);
        return r;
    }

    static QByteArray hexBytes(const char *hex) { return QByteArray::fromHex(hex); }

    std::shared_ptr<platform::hidio::SimulatedHidBackend> backend;
    platform::RecordingSleeper sleeper;
    QTemporaryDir dataDir;
    std::unique_ptr<DEV_MOUSE> dev;
};
