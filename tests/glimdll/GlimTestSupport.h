#pragma once
// Records what GlimDLL tells its caller, and a fixture over the simulated
// devices.
#include "GlimDLL.h"
#include "GlimSim.h"
#include "GlimSimDevices.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace glimtest {

struct Event {
    int code;
    std::string path;  // "(null)" for a record without path
    std::vector<uint8_t> report;
    QvHidDevice *device;
};

struct Message {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

class Recorder {
public:
    static Recorder &get();
    void reset();
    static void callback(intptr_t context, QvHidDevice *device, int code);
    static void post(void *context, uint32_t message, uintptr_t wParam, intptr_t lParam);
    // Wait (with a generous cap) until so many have come.
    bool waitEvents(size_t n);
    bool waitMessages(size_t n);
    std::vector<Event> events();
    std::vector<Message> messages();
    size_t count(int code);
    size_t countMessages(uint32_t message);

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<Event> m_events;
    std::vector<Message> m_messages;
};

QvHidMessageSink sink();

std::vector<uint8_t> report(int device, int index, int *kind = nullptr);

class GlimFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace glimtest
