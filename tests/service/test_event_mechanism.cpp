// The 44-byte device event record and its delivery through listener pipes.
#include "DeviceWatcherUtility/EventMechanism.h"
#include "ServiceSleep.h"
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>
#include <thread>
#include <vector>

using namespace DeviceWatcherUtility;

namespace {

DeviceEventPayload fullRecord()
{
    DeviceEventPayload r;
    r.eventType = EventPresetModeChanged;
    r.formFactor = -2;
    r.presetMode = 0x01020304;
    r.autoContentMode = 0x11;
    r.apoPresent = 0x12;
    r.stereoConfig = 0x13;
    r.reserved15 = 0x14;
    r.deviceState = 0xA1B2C3D4;
    r.apoOn = 0x21;
    r.apoOnValid = 0x22;
    r.reportPresence = 0x23;
    r.stopListener = 0x24;
    r.isDefaultEndpoint = 0x25;
    r.reserved25[0] = 0x26;
    r.reserved25[1] = 0x27;
    r.reserved25[2] = 0x28;
    r.endpointGuid = {0x33221100, 0x5544, 0x7766, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
    return r;
}

TEST(DeviceEventPayload, FieldsSitAtTheirOffsetsLittleEndian)
{
    uint8_t bytes[DeviceEventPayload::kSize];
    fullRecord().toBytes(bytes);
    struct Case {
        size_t offset;
        std::vector<uint8_t> expected;
        const char *field;
    };
    const Case cases[] = {
        {0, {0x08, 0x00, 0x00, 0x00}, "eventType"},
        {4, {0xFE, 0xFF, 0xFF, 0xFF}, "formFactor"},
        {8, {0x04, 0x03, 0x02, 0x01}, "presetMode"},
        {12, {0x11}, "autoContentMode"},
        {13, {0x12}, "apoPresent"},
        {14, {0x13}, "stereoConfig"},
        {15, {0x14}, "reserved"},
        {16, {0xD4, 0xC3, 0xB2, 0xA1}, "deviceState"},
        {20, {0x21}, "apoOn"},
        {21, {0x22}, "apoOnValid"},
        {22, {0x23}, "reportPresence"},
        {23, {0x24}, "stopListener"},
        {24, {0x25}, "isDefaultEndpoint"},
        {25, {0x26, 0x27, 0x28}, "reserved"},
        {28, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF},
         "endpointGuid"},
    };
    size_t covered = 0;
    for (const Case &c : cases) {
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(bytes[c.offset + i], c.expected[i]) << c.field << " byte " << i;
        covered += c.expected.size();
    }
    EXPECT_EQ(covered, DeviceEventPayload::kSize);

    DeviceEventPayload back = DeviceEventPayload::fromBytes(bytes);
    uint8_t again[DeviceEventPayload::kSize];
    back.toBytes(again);
    EXPECT_EQ(0, memcmp(bytes, again, sizeof bytes));
    EXPECT_EQ(back.formFactor, -2);
    EXPECT_EQ(back.deviceState, 0xA1B2C3D4u);
}

TEST(DeviceEventPayload, ReaderPrefillIsTheDocumentedOne)
{
    DeviceEventPayload r;
    uint8_t bytes[DeviceEventPayload::kSize];
    r.toBytes(bytes);
    uint8_t expected[DeviceEventPayload::kSize] = {};
    expected[0] = expected[1] = expected[2] = expected[3] = 0xFF;  // eventType unknown
    expected[4] = 3;                                                 // form factor none
    expected[8] = 9;                                                 // no preset mode
    expected[20] = 1;                                                // apoOn
    expected[24] = 1;                                                // isDefaultEndpoint
    EXPECT_EQ(0, memcmp(bytes, expected, sizeof bytes));
}

class EventMechanismTest : public ::testing::Test {
protected:
    servicetest::RecordedSleeps sleeps;
    servicetest::ServiceLogCapture log;
};

TEST_F(EventMechanismTest, RaiseReachesEveryListeningThreadInOrder)
{
    EventSource source;
    servicetest::Collector a(source.AddListener());
    servicetest::Collector b(source.AddListener());
    // The pause before each attempt lets a consumer get back to its read.
    servicetest::ReadySleeps pauses;
    pauses.watch(a);
    pauses.watch(b);
    const std::vector<uint32_t> expected = {EventFormFactorChanged, EventDefaultsRestored, EventDeviceStateChanged,
                                            EventStopListening};
    for (size_t i = 0; i < expected.size(); ++i) {
        // Raise only once both consumers took what was raised before: a consumer
        // that was written to but not yet woken still looks ready, and a slow
        // machine could let that stale flag fool every attempt of a burst.
        a.waitFor(i);
        b.waitFor(i);
        DeviceEventPayload r;
        r.eventType = expected[i];
        source.Raise(r, 0);
    }
    a.waitFor(expected.size());
    b.waitFor(expected.size());
    EXPECT_EQ(a.types(), expected);
    EXPECT_EQ(b.types(), expected);
    EXPECT_TRUE(log.contains("ZyphonService::EventMechanism:: Number of Listeners : 2 Event Type : 6"));
}

TEST_F(EventMechanismTest, AListenerThatDoesNotReadCostsAttemptsAndDropsTheRecord)
{
    EventSource source;
    auto idle = source.AddListener();
    struct Case {
        uint32_t type;
        int attempts;
        int expectedSleepMs;
        int expectedWarnings;
    };
    const Case cases[] = {
        {EventFormFactorChanged, 0, 2 * 200, 2},  // the listener's own two attempts
        {EventDefaultDeviceChanged, 10, 10 * 200, 10},
        {EventPresetModeChanged, 0, 0, 2},        // announced changes do not wait
        {EventAutomaticModeSet, 10, 0, 10},
    };
    for (const Case &c : cases) {
        servicetest::RecordedSleeps local;
        log.clear();
        DeviceEventPayload r;
        r.eventType = c.type;
        source.Raise(r, c.attempts);
        ASSERT_TRUE(source.WaitForDelivery(std::chrono::seconds(10)));
        EXPECT_EQ(local.total(), c.expectedSleepMs) << c.type;
        EXPECT_EQ(log.count("Listener is not ready to received event"), c.expectedWarnings) << c.type;
    }
    // Nothing was written: a reader finds the pipe empty once the write end closes.
    idle->closeWriteEnd();
    DeviceEventPayload r;
    EXPECT_FALSE(idle->read(r));
}

// A record's wait runs from its raise: the hand-over to the listener's
// delivery thread, however late that thread runs, is not added to the wait.
// The second attempt waits 200 ms from the first.
TEST_F(EventMechanismTest, ARecordsFirstWaitEndsTwoHundredMillisecondsAfterItsRaise)
{
    using Clock = ZyphonService::SleepClock;
    std::mutex lock;
    std::vector<std::pair<int, Clock::time_point>> waits;  // ms, end; each taken as soon as called
    ZyphonService::setTimedSleeper([&](int ms, Clock::time_point until) {
        std::lock_guard<std::mutex> l(lock);
        waits.emplace_back(ms, until);
    });
    EventSource source;
    auto idle = source.AddListener();  // never ready: both attempts are made
    DeviceEventPayload r;
    r.eventType = EventFormFactorChanged;
    const Clock::time_point before = Clock::now();
    source.Raise(r, 2);
    const Clock::time_point after = Clock::now();
    ASSERT_TRUE(source.WaitForDelivery(std::chrono::seconds(10)));
    ZyphonService::setSleeper(nullptr);

    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[0].first, 200);
    EXPECT_GE(waits[0].second, before + std::chrono::milliseconds(200));
    EXPECT_LE(waits[0].second, after + std::chrono::milliseconds(200))
        << "the wait began only when the delivery thread ran, "
        << std::chrono::duration<double, std::micro>(waits[0].second - after).count() - 200000 << " us late";
    EXPECT_EQ(waits[1].first, 200);
    EXPECT_GE(waits[1].second, waits[0].second + std::chrono::milliseconds(200)) << "the second wait is whole";
}

TEST_F(EventMechanismTest, RaiseWithoutListenersOnlyCounts)
{
    EventSource source;
    DeviceEventPayload r;
    r.eventType = EventDefaultsRestored;
    source.Raise(r, 0);
    ASSERT_TRUE(source.WaitForDelivery(std::chrono::seconds(10)));
    EXPECT_TRUE(log.contains("Number of Listeners : 0 Event Type : 6"));
    EXPECT_TRUE(sleeps.waits().empty());
}

TEST_F(EventMechanismTest, ARecordWrittenWhileReadyStaysForTheNextRead)
{
    EventSource source;
    auto l = source.AddListener();
    l->ready = true;  // as if a reader had just been woken and not yet cleared it
    DeviceEventPayload r;
    r.eventType = EventApoOnOffChanged;
    r.apoOn = 0;
    source.Raise(r, 0);
    ASSERT_TRUE(source.WaitForDelivery(std::chrono::seconds(10)));
    l->ready = false;
    DeviceEventPayload got;
    ASSERT_TRUE(l->read(got));
    EXPECT_EQ(got.eventType, EventApoOnOffChanged);
    EXPECT_EQ(got.apoOn, 0);
}

TEST_F(EventMechanismTest, AFullPipeNeverBlocksTheProducer)
{
    EventSource source;
    auto l = source.AddListener();
    l->ready = true;  // claims to read but never does
    DeviceEventPayload r;
    r.eventType = EventPresetModeChanged;
    for (int i = 0; i < 5000; ++i)  // far beyond a pipe's buffer
        source.Raise(r, 1);
    ASSERT_TRUE(source.WaitForDelivery(std::chrono::seconds(10)));
    EXPECT_GT(log.count("Listener is not ready"), 0);
}

// A record written while its reader waits in its read, with nothing unread
// before it, is started on the writer's thread; any other is left whole to
// the reader, in order.
TEST_F(EventMechanismTest, TheWriterStartsARecordOnlyWhenItIsTheNextTheWaitingReaderGets)
{
    auto l = EventListener::create();
    std::mutex lock;
    std::condition_variable cond;
    std::vector<std::pair<int32_t, std::thread::id>> takes;  // the record's mode, the taking thread
    bool takeAnswers = true;
    const int owner = 0, second = 0;
    l->addTake(&owner, [&](const DeviceEventPayload &r) {
        std::lock_guard<std::mutex> g(lock);
        takes.push_back({r.presetMode, std::this_thread::get_id()});
        return !takeAnswers ? EventListener::Taken::No
               : r.presetMode == 5 ? EventListener::Taken::Whole
                                   : EventListener::Taken::First;
    });
    struct Got {
        int32_t mode;
        bool taken;
    };
    std::vector<Got> got;
    std::thread reader([&] {
        DeviceEventPayload r;
        bool taken = false;
        while (l->read(r, nullptr, &taken)) {
            std::lock_guard<std::mutex> g(lock);
            got.push_back({r.presetMode, taken});
            cond.notify_all();
        }
    });
    auto record = [](int32_t mode) {
        DeviceEventPayload r;
        r.eventType = EventPresetModeChanged;
        r.presetMode = mode;
        return r;
    };
    auto waitGot = [&](size_t n) {
        std::unique_lock<std::mutex> g(lock);
        return cond.wait_for(g, std::chrono::seconds(10), [&] { return got.size() >= n; });
    };
    auto waitReading = [&] {
        while (!l->ready)
            std::this_thread::yield();
    };

    // 5: done whole on this thread: it never goes into the pipe, and the
    // reader, still in its read, has the next one taken too.
    waitReading();
    ASSERT_EQ(l->write(record(5)), EventListener::WriteResult::Written);
    // 1: the reader waits with nothing unread: taken on this thread.
    ASSERT_EQ(l->write(record(1)), EventListener::WriteResult::Written);
    ASSERT_TRUE(waitGot(1));
    // 2: a take that cannot start the record leaves it to the reader.
    waitReading();
    {
        std::lock_guard<std::mutex> g(lock);
        takeAnswers = false;
    }
    ASSERT_EQ(l->write(record(2)), EventListener::WriteResult::Written);
    ASSERT_TRUE(waitGot(2));
    {
        std::lock_guard<std::mutex> g(lock);
        takeAnswers = true;
    }
    // 3: with two takes (two readers of one pipe) nobody knows who reads it.
    waitReading();
    l->addTake(&second, [](const DeviceEventPayload &) { return EventListener::Taken::First; });
    ASSERT_EQ(l->write(record(3)), EventListener::WriteResult::Written);
    ASSERT_TRUE(waitGot(3));
    // 4: without a take nothing is started.
    waitReading();
    l->removeTake(&second);
    l->removeTake(&owner);
    ASSERT_EQ(l->write(record(4)), EventListener::WriteResult::Written);
    ASSERT_TRUE(waitGot(4));
    l->closeWriteEnd();
    reader.join();

    std::lock_guard<std::mutex> g(lock);
    ASSERT_EQ(got.size(), 4u);
    const Got expected[] = {{1, true}, {2, false}, {3, false}, {4, false}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].mode, expected[i].mode) << i;
        EXPECT_EQ(got[i].taken, expected[i].taken) << i;
    }
    ASSERT_EQ(takes.size(), 3u);
    EXPECT_EQ(takes[0].first, 5);
    for (const auto &t : takes)
        EXPECT_EQ(t.second, std::this_thread::get_id());
}

// Records started by the writer and records left to the reader take effect
// in the order they were written, however the two threads interleave.
TEST_F(EventMechanismTest, RecordsWaitingUnreadAreNeverOvertakenByTheWriter)
{
    auto l = EventListener::create();
    std::mutex lock;
    std::vector<int32_t> effects;  // each record's first effect, as it happened
    const int owner = 0;
    l->addTake(&owner, [&](const DeviceEventPayload &r) {
        std::lock_guard<std::mutex> g(lock);
        effects.push_back(r.presetMode);
        // Every other one done whole: it never reaches the reader.
        return r.presetMode % 2 ? EventListener::Taken::Whole : EventListener::Taken::First;
    });
    std::thread reader([&] {
        DeviceEventPayload r;
        bool taken = false;
        while (l->read(r, nullptr, &taken)) {
            if (taken)
                continue;
            std::lock_guard<std::mutex> g(lock);
            effects.push_back(r.presetMode);
        }
    });
    constexpr int32_t kRecords = 3000;
    DeviceEventPayload r;
    r.eventType = EventPresetModeChanged;
    for (int32_t mode = 0; mode < kRecords; ++mode) {
        r.presetMode = mode;
        // Now and then with the reader caught up, now and then behind it.
        if (mode % 3 == 0)
            while (!l->ready)
                std::this_thread::yield();
        EventListener::WriteResult w;
        while ((w = l->write(r)) == EventListener::WriteResult::Full)
            std::this_thread::yield();
        ASSERT_EQ(w, EventListener::WriteResult::Written);
    }
    l->closeWriteEnd();
    reader.join();
    std::vector<int32_t> expected(kRecords);
    for (int32_t mode = 0; mode < kRecords; ++mode)
        expected[static_cast<size_t>(mode)] = mode;
    EXPECT_EQ(effects, expected);
}

// A reader held up in its read after the writer started its record: a second
// reader is not let in beside it, or it could read that record in its place
// (its first step made for the other) and leave the first reader's answer
// pending for good.
namespace {
sem_t g_heldUp;
std::atomic<bool> g_inHold{false};
extern "C" void holdReader(int)
{
    g_inHold = true;
    while (sem_wait(&g_heldUp) != 0) {
    }
}
} // namespace

TEST_F(EventMechanismTest, ASecondReaderIsNotLetInBesideARecordStartedForTheFirst)
{
    ASSERT_EQ(sem_init(&g_heldUp, 0, 0), 0);
    struct sigaction hold {}, before {};
    hold.sa_handler = holdReader;
    sigemptyset(&hold.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &hold, &before), 0);
    g_inHold = false;

    auto l = EventListener::create();
    const int first = 0, second = 0;
    ASSERT_TRUE(l->addTake(&first, [](const DeviceEventPayload &) { return EventListener::Taken::First; }));
    std::mutex lock;
    std::condition_variable cond;
    std::vector<std::pair<int32_t, bool>> gotFirst, gotSecond;  // mode, taken
    auto readAll = [&](std::vector<std::pair<int32_t, bool>> &into) {
        DeviceEventPayload r;
        bool taken = false;
        while (l->read(r, nullptr, &taken)) {
            std::lock_guard<std::mutex> g(lock);
            into.push_back({r.presetMode, taken});
            cond.notify_all();
        }
    };
    std::thread reader([&] { readAll(gotFirst); });
    while (!l->ready)
        std::this_thread::yield();
    // The first reader is held (as by a busy machine) before it gets the record.
    ASSERT_EQ(pthread_kill(reader.native_handle(), SIGUSR1), 0);
    while (!g_inHold)
        std::this_thread::yield();
    DeviceEventPayload r;
    r.eventType = EventPresetModeChanged;
    r.presetMode = 1;
    ASSERT_EQ(l->write(r), EventListener::WriteResult::Written);

    const bool secondIn = l->addTake(&second, [](const DeviceEventPayload &) { return EventListener::Taken::First; });
    EXPECT_FALSE(secondIn);
    std::thread other;
    if (secondIn) {
        // Let in, the second reader gets the record while the first is held.
        other = std::thread([&] {
            readAll(gotSecond);
            cond.notify_all();
        });
        std::unique_lock<std::mutex> g(lock);
        cond.wait_for(g, std::chrono::seconds(10), [&] { return !gotSecond.empty(); });
    }
    sem_post(&g_heldUp);
    l->closeWriteEnd();
    reader.join();
    if (other.joinable())
        other.join();
    sigaction(SIGUSR1, &before, nullptr);
    sem_destroy(&g_heldUp);

    const std::vector<std::pair<int32_t, bool>> expected{{1, true}};
    EXPECT_EQ(gotFirst, expected);
    EXPECT_TRUE(gotSecond.empty());
}

TEST_F(EventMechanismTest, RemovingListenersKeepsThemAliveForTheirHolders)
{
    EventSource source;
    auto a = source.AddListener();
    auto stranger = EventListener::create();
    source.RemoveListener(stranger);
    EXPECT_EQ(source.ListenerCount(), 1u);
    source.RemoveListener(a);
    EXPECT_EQ(source.ListenerCount(), 0u);
    a->ready = true;
    EventSource::WriteEvent(DeviceEventPayload(), a, 2);
    DeviceEventPayload got;
    EXPECT_TRUE(a->read(got));
}

TEST_F(EventMechanismTest, TheListenerListIsBounded)
{
    EventSource source;
    std::vector<std::shared_ptr<EventListener>> held;
    for (size_t i = 0; i < EventSource::kMaxListeners; ++i)
        held.push_back(source.AddListener());
    EXPECT_THROW(source.AddListener(), std::runtime_error);
}

} // namespace

namespace {

// A client that closes while records still wait for its listener: the records
// raised before come first, without their waits, then the stop record (with
// its wait), then the end of the stream.
TEST_F(EventMechanismTest, ALeavingListenerGetsWhatWasRaisedThenItsLastRecordThenTheEnd)
{
    std::mutex lock;
    std::condition_variable cond;
    bool open = false;
    int waitsMs = 0;
    // The first wait holds until the listener has left; the others pass at once.
    ZyphonService::setSleeper([&](int ms) {
        std::unique_lock<std::mutex> l(lock);
        waitsMs += ms;
        cond.wait_for(l, std::chrono::seconds(30), [&] { return open; });
    });
    EventSource source;
    auto listener = source.AddListener();
    const std::vector<uint32_t> raised = {EventFormFactorChanged, EventDeviceStateChanged, EventApoOnOffChanged};
    for (uint32_t type : raised) {
        DeviceEventPayload r;
        r.eventType = type;
        source.Raise(r, 10);
    }
    DeviceEventPayload stop;
    stop.eventType = EventStopListening;
    stop.stopListener = 1;
    source.RetireListener(listener, stop);
    EXPECT_EQ(source.ListenerCount(), 0u);
    listener->ready = true;  // a reader sitting in its read
    {
        std::lock_guard<std::mutex> l(lock);
        open = true;
    }
    cond.notify_all();
    ASSERT_TRUE(source.WaitForDelivery(std::chrono::seconds(30)));
    ZyphonService::setSleeper(nullptr);
    listener->ready = false;

    std::vector<uint32_t> got;
    DeviceEventPayload r;
    while (listener->read(r))
        got.push_back(r.eventType);
    std::vector<uint32_t> expected = raised;
    expected.push_back(EventStopListening);
    EXPECT_EQ(got, expected);
    // The stop record waits, and the first record if it was under way when the
    // listener left; the others do not.
    EXPECT_TRUE(waitsMs == 200 || waitsMs == 2 * 200) << waitsMs;
}

// A client that closes while the service's reader of its listener is busy
// (sending the previous callback) at each attempt: the last record still
// reaches the reader's next read, before the end of the stream, so the
// listening call ends normally rather than as a failure.
TEST_F(EventMechanismTest, ALeavingListenerWhoseReaderIsBusyStillGetsItsLastRecord)
{
    int waits = 0;
    ZyphonService::setSleeper([&](int) { ++waits; });
    EventSource source;
    auto listener = source.AddListener();
    DeviceEventPayload stop;
    stop.eventType = EventStopListening;
    stop.stopListener = 1;
    listener->ready = false;  // never in its read while the record is tried
    source.RetireListener(listener, stop);
    ASSERT_TRUE(source.WaitForDelivery(std::chrono::seconds(30)));
    ZyphonService::setSleeper(nullptr);
    EXPECT_EQ(waits, listener->attempts) << "each attempt keeps its wait";

    DeviceEventPayload r;
    ASSERT_TRUE(listener->read(r)) << "the stream ended without its last record";
    EXPECT_EQ(r.eventType, uint32_t(EventStopListening));
    EXPECT_EQ(r.stopListener, 1u);
    EXPECT_FALSE(listener->read(r)) << "then the end of the stream";
}

// Records raised for a reader that is busy at each attempt, then the client
// leaves: what reaches its next reads comes once and in the order raised,
// the last record after it, then the end of the stream.
TEST_F(EventMechanismTest, ABusyReaderOfALeavingListenerGetsEachRecordOnceInOrder)
{
    ZyphonService::setSleeper([](int) {});
    EventSource source;
    auto listener = source.AddListener();
    listener->ready = false;
    for (uint32_t mode = 1; mode <= 3; ++mode) {
        DeviceEventPayload r;
        r.eventType = EventFormFactorChanged;
        r.formFactor = int32_t(mode);
        source.Raise(r, 2);
    }
    DeviceEventPayload stop;
    stop.eventType = EventStopListening;
    stop.stopListener = 1;
    source.RetireListener(listener, stop);
    ASSERT_TRUE(source.WaitForDelivery(std::chrono::seconds(30)));
    ZyphonService::setSleeper(nullptr);

    std::vector<uint32_t> got;
    DeviceEventPayload r;
    while (listener->read(r))
        got.push_back(r.eventType == EventStopListening ? 100 : uint32_t(r.formFactor));
    // Whether a record raised before the leaving was hurried or dropped
    // depends on when its delivery began; none comes twice or out of order.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), 100u);
    for (size_t k = 1; k < got.size(); ++k)
        EXPECT_LT(got[k - 1], got[k]) << "position " << k;
}

} // namespace
