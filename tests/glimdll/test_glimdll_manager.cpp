// The device manager and the readers, against the simulated backend.
#include "GlimTestSupport.h"
#include "HidDescriptors.h"
#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <sys/stat.h>
#include <fcntl.h>
#include <csignal>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace glimtest;

namespace {

// A receiver (two interfaces listed by the updater's filters), a keyboard
// and a consumer-control device.
const Dev kReceiverMi2{&descriptors::twoCollections, 0x0b05, 0x1973, 2, 4, 0x0100, "Receiver"};
const Dev kReceiverMi3{&descriptors::vendorNoIds, 0x0b05, 0x1973, 3, 4, 0x0104, "Receiver"};
const Dev kKeyboard{&descriptors::keyboard, 0x1234, 0x0001, 0, 1, 0x0200, "Keyboard"};
const Dev kConsumer{&descriptors::consumer, 0x1234, 0x0002, 0, 1, 0x0300, "Media keys"};
const Dev kMouse{&descriptors::mouse, 0x1234, 0x0003, 0, 1, 0x0001, "Mouse"};

// The library's log from here on; given back to stderr however the test
// leaves, so a failed assertion does not keep the next test's log.
class LogFromHere {
public:
    LogFromHere() { testing::internal::CaptureStderr(); }
    ~LogFromHere() { text(); }
    const std::string &text()
    {
        if (!taken_) {
            text_ = testing::internal::GetCapturedStderr();
            taken_ = true;
        }
        return text_;
    }

private:
    bool taken_ = false;
    std::string text_;
};

// The whole shared block as another process of the user reads it; false
// when it cannot be.
bool readBlock(const char *name, uint8_t (&block)[GLIMDLL_SHARED_BLOCK_SIZE])
{
    const int fd = shm_open(name, O_RDONLY, 0);
    const bool read = fd >= 0 && pread(fd, block, sizeof block, 0) == ssize_t(sizeof block);
    if (fd >= 0)
        close(fd);
    return read;
}

struct FilterCase {
    const char *name;
    std::vector<QvHidDeviceFilter> filters;
    int listed;
};

class FilterTable : public GlimFixture, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterTable, ListsWhatThePathAndUsageTestsLetThrough)
{
    for (const Dev &d : {kReceiverMi2, kReceiverMi3, kKeyboard, kConsumer})
        ASSERT_GT(addDevice(d, false), 0);
    const auto &f = GetParam().filters;
    ASSERT_EQ(QvHidInit(nullptr, f.data(), uint32_t(f.size())), 1);
    EXPECT_EQ(QvHidGetNumberDevices(nullptr), GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, FilterTable,
    ::testing::Values(
        FilterCase{"updater_filters",
                   {{"VID_0b05&PID_1973&MI_03", 0, 0, 0}, {"VID_0b05&PID_1973&MI_02&Col02", 0, 0, 0}}, 2},
        FilterCase{"path_only_and_empty_path_list_everything", {{"vid_0b05", 0, 0, 0}, {nullptr, 0, 0, 0}}, 5},
        FilterCase{"empty_path_alone_lists_nothing", {{"", 0, 0, 0}}, 0},
        FilterCase{"usage_only", {{nullptr, 0x000C, 0x0001, 0}}, 1},
        FilterCase{"usage_of_one_collection", {{nullptr, 0x0001, 0x0002, 0}}, 1},
        FilterCase{"path_usage_and_version", {{"VID_0B05", 0xFF00, 0x0001, 0x0104}}, 1},
        FilterCase{"path_and_usage_any_version", {{"VID_0B05", 0xFF00, 0x0001, 0}}, 2},
        FilterCase{"unknown_path", {{"VID_9999", 0, 0, 0}}, 0}),
    [](const ::testing::TestParamInfo<FilterCase> &info) { return std::string(info.param.name); });

class Manager : public GlimFixture {};

TEST_F(Manager, InitialiseRefusesBadOrRepeatedTables)
{
    const QvHidDeviceFilter f{"vid_0b05", 0, 0, 0};
    EXPECT_EQ(QvHidInit(nullptr, nullptr, 1), 0);
    EXPECT_EQ(QvHidInit(nullptr, &f, 0), 0);
    EXPECT_EQ(QvHidInit(nullptr, &f, 1), 1);  // no device yet: still a success
    EXPECT_EQ(QvHidInit(nullptr, &f, 1), 0);
    EXPECT_EQ(Initialize(), 3);                // already initialised, empty list
    QvHidClose();
    EXPECT_EQ(QvHidInit(nullptr, &f, 1), 1);
    EXPECT_EQ(QvHidInitEx2(""), 0);
    Release();
    EXPECT_EQ(QvHidInitEx2(""), 1);
    EXPECT_EQ(QvHidGetNumberDevices(nullptr), 0);
}

struct BoundCase {
    const char *name;
    const std::vector<uint8_t> *descriptor;
    int listed;           // with the media keys beside it
    const char *logLine;  // nullptr: nothing logged for the device
};

class DescriptorBounds : public GlimFixture, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(DescriptorBounds, AreKeptCutOrLeftOutWithALogLine)
{
    const BoundCase &k = GetParam();
    const Dev wide{k.descriptor, 0x1234, 0x0004, 0, 1, 0x0001, "Wide"};
    ASSERT_GT(addDevice(wide, false), 0);
    ASSERT_GT(addDevice(kConsumer, false), 0);
    ::testing::internal::CaptureStderr();
    const int listed = Initialize();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(QvHidGetNumberDevices(nullptr), k.listed);
    if (k.logLine) {
        EXPECT_NE(log.find(k.logLine), std::string::npos) << log;
        EXPECT_NE(log.find("(1234:0004)"), std::string::npos) << log;
    } else {
        EXPECT_EQ(log.find("(1234:0004)"), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Manager, DescriptorBounds,
    ::testing::Values(
        BoundCase{"past_the_data_item_bound_left_out", &descriptors::everyUsage582, 1,
                  "report descriptor not usable (collection 1 has more than 12288 data items)"},
        BoundCase{"array_of_every_usage_cut_to_the_bound", &descriptors::everyUsageArray, 2,
                  "report descriptor cut to fit: collection 1: usage range 0x000C0000..0x000CFFFF cut to "
                  "0x000C0000..0x000C2FFF (more than 12288 usages)"},
        BoundCase{"array_at_the_bound_kept_as_it_is", &descriptors::usageArrayAtBound, 2, nullptr}),
    [](const ::testing::TestParamInfo<BoundCase> &info) { return std::string(info.param.name); });

TEST_F(Manager, InitializeUsesTheConsumerControlFilter)
{
    addDevice(kKeyboard, false);
    EXPECT_EQ(Initialize(), 3);
    QvHidSetCallback(&Recorder::callback, 0);
    addDevice(kConsumer, true);
    ASSERT_EQ(GlimSimSettle(), 1);
    EXPECT_EQ(QvHidGetNumberDevices(nullptr), 1);
    EXPECT_EQ(Recorder::get().count(QVHID_DEVICE_ADDED), 1u);
    EXPECT_EQ(Initialize(), 0);
}

TEST_F(Manager, ArrivalAndRemovalReachSinkAndCallbackOnce)
{
    const QvHidDeviceFilter f{"vid_0b05&pid_1973&mi_02", 0, 0, 0};
    const QvHidMessageSink s = sink();
    ASSERT_EQ(QvHidInit(&s, &f, 1), 1);
    QvHidSetCallback(&Recorder::callback, 42);
    Recorder &r = Recorder::get();

    const int id = addDevice(kReceiverMi2, true);
    ASSERT_EQ(GlimSimSettle(), 1);
    EXPECT_EQ(QvHidGetNumberDevices(nullptr), 2);  // one per collection
    EXPECT_EQ(QvHidGetNumberDevices("&col02"), 1);
    EXPECT_EQ(r.countMessages(QVHID_MSG_DEVICE_ADDED), 2u);
    ASSERT_EQ(r.count(QVHID_DEVICE_ADDED), 2u);
    EXPECT_NE(r.events()[0].path.find("&col01#"), std::string::npos);

    // The same node again (udev repeats itself): ignored.
    GlimSimAnnounce(id, 1);
    ASSERT_EQ(GlimSimSettle(), 1);
    EXPECT_EQ(QvHidGetNumberDevices(nullptr), 2);
    EXPECT_EQ(r.countMessages(QVHID_MSG_DEVICE_ADDED), 2u);

    GlimSimRemoveDevice(id, 1);
    ASSERT_EQ(GlimSimSettle(), 1);
    EXPECT_EQ(QvHidGetNumberDevices(nullptr), 0);
    EXPECT_EQ(r.countMessages(QVHID_MSG_DEVICE_REMOVED), 2u);
    ASSERT_EQ(r.count(QVHID_DEVICE_REMOVED), 2u);
    for (const auto &e : r.events()) {
        if (e.code == QVHID_DEVICE_REMOVED) {
            EXPECT_NE(e.path.find("vid_0b05&pid_1973&mi_02"), std::string::npos);
        }
    }

    // A second removal of the same node changes nothing.
    GlimSimAnnounce(id, 2);
    ASSERT_EQ(GlimSimSettle(), 1);
    EXPECT_EQ(r.countMessages(QVHID_MSG_DEVICE_REMOVED), 2u);
    EXPECT_EQ(r.count(QVHID_DEVICE_REMOVED), 2u);
}

TEST_F(Manager, DevicesFoundAtStartProduceNoMessages)
{
    addDevice(kReceiverMi3, false);
    const QvHidDeviceFilter f{"mi_03", 0, 0, 0};
    const QvHidMessageSink s = sink();
    ASSERT_EQ(QvHidInitEx(&Recorder::callback, 0, &f, 1), 1);
    QvHidClose();
    ASSERT_EQ(QvHidInit(&s, &f, 1), 1);
    ASSERT_EQ(GlimSimSettle(), 1);
    EXPECT_EQ(QvHidGetNumberDevices(nullptr), 1);
    EXPECT_TRUE(Recorder::get().messages().empty());
    EXPECT_TRUE(Recorder::get().events().empty());
}

TEST_F(Manager, CloseClearsTheCallbackReleaseKeepsIt)
{
    const QvHidDeviceFilter f{"mi_03", 0, 0, 0};
    EXPECT_EQ(QvHidSetCallback(&Recorder::callback, 1234), 1234);
    EXPECT_EQ(QvHidInitEx(&Recorder::callback, 5, &f, 1), 0);  // a callback is registered
    QvHidSetCallback(nullptr, 0);
    ASSERT_EQ(QvHidInitEx(&Recorder::callback, 5, &f, 1), 1);
    Release();
    EXPECT_EQ(QvHidInitEx(&Recorder::callback, 5, &f, 1), 0);  // still registered
    QvHidClose();
    EXPECT_EQ(QvHidInitEx(&Recorder::callback, 5, &f, 1), 1);
}

class Readers : public GlimFixture {
protected:
    int startMouse()
    {
        const int id = addDevice(kMouse, false);
        const QvHidDeviceFilter f{nullptr, 0x0001, 0x0002, 0};
        const QvHidMessageSink s = sink();
        EXPECT_EQ(QvHidInit(&s, &f, 1), 1);
        QvHidSetCallback(&Recorder::callback, 0);
        return id;
    }
    static void send(int id, std::vector<uint8_t> raw)
    {
        ASSERT_EQ(GlimSimSendInput(id, raw.data(), uint32_t(raw.size())), 1);
    }
};

TEST_F(Readers, ButtonsPressedThenReleasedThenPlainInput)
{
    const int id = startMouse();
    Recorder &r = Recorder::get();
    send(id, {0x01, 0x05, 0x00, 0x00});  // button 1, X +5; the node has no ids
    ASSERT_TRUE(r.waitMessages(1));
    {
        const auto m = r.messages();
        EXPECT_EQ(m[0].message, QVHID_MSG_BUTTON);
        EXPECT_EQ(m[0].wParam, 1u);
        EXPECT_EQ(m[0].lParam, 0x00090001);
        ASSERT_EQ(r.events().size(), 1u);
        const Event e = r.events()[0];
        EXPECT_EQ(e.report, (std::vector<uint8_t>{0x00, 0x01, 0x05, 0x00, 0x00}));
        // Unpacked before the message was posted.
        bool sawX = false;
        for (uint32_t i = 0; i < e.device->inputDataLength; ++i) {
            const QvHidDataItem &it = e.device->inputData[i];
            if (!it.isButtonData && it.usagePage == 0x01 && it.u.valueData.usage == 0x30) {
                sawX = true;
                EXPECT_EQ(it.u.valueData.value, 5u);
                EXPECT_EQ(it.u.valueData.scaledValue, 5);
                EXPECT_EQ(it.isDataSet, 1);
                EXPECT_EQ(it.status, 0u);
            }
        }
        EXPECT_TRUE(sawX);
    }

    // Button 2 down, button 1 up: one press and one release.
    send(id, {0x02, 0x06, 0x00, 0x00});
    ASSERT_TRUE(r.waitMessages(3));
    EXPECT_EQ(r.messages()[1].message, QVHID_MSG_BUTTON);
    EXPECT_EQ(r.messages()[1].wParam, 1u);
    EXPECT_EQ(r.messages()[1].lParam, 0x00090002);
    EXPECT_EQ(r.messages()[2].message, QVHID_MSG_BUTTON);
    EXPECT_EQ(r.messages()[2].wParam, 0u);
    EXPECT_EQ(r.messages()[2].lParam, 0x00090001);

    // The same buttons again: no change, so the first bytes are posted.
    send(id, {0x02, 0x06, 0x00, 0x00});
    ASSERT_TRUE(r.waitMessages(4));
    EXPECT_EQ(r.messages()[3].message, QVHID_MSG_INPUT);
    EXPECT_EQ(r.messages()[3].wParam, uintptr_t(5u | 0x00u << 8 | 0x02u << 16 | 0x06u << 24));
    EXPECT_EQ(r.messages()[3].lParam, 0);

    // Two zero bytes first (id 0, no buttons): nothing at all. The marker
    // after it arrives alone.
    send(id, {0x00, 0x00, 0x00, 0x00});
    send(id, {0x02, 0x07, 0xFF, 0x00});
    ASSERT_TRUE(r.waitMessages(5));
    const Message plain = r.messages()[4];
    EXPECT_EQ(plain.message, QVHID_MSG_INPUT);
    EXPECT_EQ(plain.wParam, uintptr_t(5u | 0x00u << 8 | 0x02u << 16 | 0x07u << 24));
    EXPECT_EQ(plain.lParam, intptr_t(0xFFu | 0x00u << 8));
    EXPECT_EQ(r.count(QVHID_INPUT_REPORT), 4u);
}

TEST_F(Readers, KeyboardChordsGiveOneMessagePerChange)
{
    const int id = addDevice(kKeyboard, false);
    const QvHidDeviceFilter f{nullptr, 0x0001, 0x0006, 0};
    const QvHidMessageSink s = sink();
    ASSERT_EQ(QvHidInit(&s, &f, 1), 1);
    Recorder &r = Recorder::get();
    send(id, {0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00});  // shift + a
    ASSERT_TRUE(r.waitMessages(2));
    send(id, {0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00});  // held: plain input
    ASSERT_TRUE(r.waitMessages(3));
    send(id, {0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00});  // ctrl and b down, shift and a up
    ASSERT_TRUE(r.waitMessages(7));
    const auto m = r.messages();
    auto button = [](uintptr_t w, uint16_t usage) { return std::make_pair(w, intptr_t(0x00070000 | usage)); };
    std::vector<std::pair<uintptr_t, intptr_t>> got;
    for (const auto &x : m)
        got.emplace_back(x.message == QVHID_MSG_BUTTON ? x.wParam : 99, x.lParam);
    EXPECT_EQ(got[0], button(1, 0xE1));
    EXPECT_EQ(got[1], button(1, 0x04));
    EXPECT_EQ(m[2].message, QVHID_MSG_INPUT);
    std::vector<std::pair<uintptr_t, intptr_t>> last(got.begin() + 3, got.end());
    std::sort(last.begin(), last.end());
    EXPECT_EQ(last, (std::vector<std::pair<uintptr_t, intptr_t>>{button(0, 0x04), button(0, 0xE1), button(1, 0x05),
                                                                 button(1, 0xE0)}));
}

TEST_F(Readers, ReportsOfTheOtherCollectionAreDropped)
{
    const int id = addDevice(kReceiverMi2, false);
    const QvHidDeviceFilter f{"mi_02&col02", 0, 0, 0};
    ASSERT_EQ(QvHidInitEx(&Recorder::callback, 0, &f, 1), 1);
    Recorder &r = Recorder::get();
    send(id, {0x01, 0x01, 0x05, 0x00});                          // the mouse collection's
    send(id, {0x0A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});  // the vendor collection's
    ASSERT_TRUE(r.waitEvents(1));
    const auto e = r.events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].report, (std::vector<uint8_t>{0x0A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}));
}

TEST_F(Readers, FullReportFillsTheSharedBlockWithoutASink)
{
    const int id = addDevice(kReceiverMi3, false);
    const QvHidDeviceFilter f{"mi_03", 0, 0, 0};
    ASSERT_EQ(QvHidInitEx(&Recorder::callback, 0, &f, 1), 1);
    std::vector<uint8_t> raw(64);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = uint8_t(i + 1);
    // The same report twice: once the second callback ran, the first
    // report's block write has finished and the second writes the same.
    send(id, raw);
    send(id, raw);
    ASSERT_TRUE(Recorder::get().waitEvents(2));
    EXPECT_TRUE(Recorder::get().messages().empty());

    char name[64];
    std::snprintf(name, sizeof name, GLIMDLL_SHARED_BLOCK_NAME, unsigned(geteuid()));
    const int fd = shm_open(name, O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    uint8_t block[GLIMDLL_SHARED_BLOCK_SIZE];
    ASSERT_EQ(pread(fd, block, sizeof block, 0), ssize_t(sizeof block));
    close(fd);
    EXPECT_EQ(block[0], 0x41);
    EXPECT_EQ(block[1], 0x00);  // the id byte of a device without ids
    for (size_t i = 0; i < raw.size(); ++i)
        EXPECT_EQ(block[2 + i], raw[i]) << i;
}

// The block is shared with every process of the user: one that cuts it short
// (a damaged or older writer, a reader that empties it) costs the host
// nothing. The next report is written whole again; nothing ends the process.
TEST_F(Readers, ASharedBlockCutShortByAnotherProcessIsWrittenWholeAgain)
{
    const int id = addDevice(kReceiverMi3, false);
    const QvHidDeviceFilter f{"mi_03", 0, 0, 0};
    ASSERT_EQ(QvHidInitEx(&Recorder::callback, 0, &f, 1), 1);
    std::vector<uint8_t> raw(64, 0x11);
    send(id, raw);
    send(id, raw);
    ASSERT_TRUE(Recorder::get().waitEvents(2));

    char name[64];
    std::snprintf(name, sizeof name, GLIMDLL_SHARED_BLOCK_NAME, unsigned(geteuid()));
    const int fd = shm_open(name, O_RDWR, 0);
    ASSERT_GE(fd, 0);
    for (off_t cut : {off_t(0), off_t(3)}) {
        SCOPED_TRACE(cut);
        ASSERT_EQ(ftruncate(fd, cut), 0);
        raw.assign(64, uint8_t(0x20 + cut));
        const size_t before = Recorder::get().events().size();
        send(id, raw);
        send(id, raw);
        ASSERT_TRUE(Recorder::get().waitEvents(before + 2));
        uint8_t block[GLIMDLL_SHARED_BLOCK_SIZE] = {};
        ASSERT_EQ(pread(fd, block, sizeof block, 0), ssize_t(sizeof block));
        EXPECT_EQ(block[0], 0x41);
        EXPECT_EQ(block[2], raw[0]);
        EXPECT_EQ(block[GLIMDLL_SHARED_BLOCK_SIZE - 1], raw[63]);
    }
    close(fd);
}

// A process that waits for the block's lock (it holds its turn) and is
// frozen with its cgroup (a container or session freezer) holds no writer
// back once the lock is free: the next report is written at once, though
// the library only ever tries the lock.
TEST_F(Readers, AFrozenWaiterForTheBlocksLockHoldsNoWriteBack)
{
    testsupport::FrozenGroup group(testsupport::FrozenGroup::Unified);
    if (!group.ready())
        GTEST_SKIP() << group.why();
    const int id = addDevice(kReceiverMi3, false);
    const QvHidDeviceFilter f{"mi_03", 0, 0, 0};
    ASSERT_EQ(QvHidInitEx(&Recorder::callback, 0, &f, 1), 1);
    // The same report twice: once the second callback ran, the first
    // report's block write has finished (no write is on its way below).
    std::vector<uint8_t> raw(64, 0x01);
    send(id, raw);
    send(id, raw);
    ASSERT_TRUE(Recorder::get().waitEvents(2));

    char name[64];
    std::snprintf(name, sizeof name, GLIMDLL_SHARED_BLOCK_NAME, unsigned(geteuid()));
    int taken[2];
    ASSERT_EQ(pipe(taken), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = shm_open(name, O_RDWR, 0);
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(taken[1], "h", 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(taken[0], &byte, 1), 1);
    // The waiter: holds the first turn, as a writer that waits for the lock does, between its tries.
    const pid_t waiter = fork();
    if (waiter == 0) {
        const int fd = shm_open(name, O_RDWR, 0);
        struct flock turn {};
        turn.l_type = F_WRLCK;
        turn.l_whence = SEEK_SET;
        turn.l_start = 0;
        turn.l_len = 1;
        if (fd < 0 || fcntl(fd, F_SETLK, &turn) != 0 || write(taken[1], "w", 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    ASSERT_EQ(read(taken[0], &byte, 1), 1);
    close(taken[0]);
    close(taken[1]);
    ASSERT_TRUE(group.add(waiter));
    ASSERT_TRUE(group.freeze());
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    // Free once the holder's end has let it go (as `flock -n` would show).
    {
        const int probe = shm_open(name, O_RDONLY, 0);
        ASSERT_GE(probe, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool free = false;
        while (!(free = flock(probe, LOCK_EX | LOCK_NB) == 0) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        flock(probe, LOCK_UN);
        close(probe);
        ASSERT_TRUE(free) << "the killed holder's lock stayed";
    }

    LogFromHere captured;
    raw.assign(64, 0x5A);
    send(id, raw);
    send(id, raw);
    const bool arrived = Recorder::get().waitEvents(4);
    uint8_t block[GLIMDLL_SHARED_BLOCK_SIZE] = {};
    const bool readBack = readBlock(name, block);
    // Taken while the waiter is still frozen (once thawed it may take its
    // turn, and a write still on its way would rightly give way to it).
    const std::string log = captured.text();
    group.thaw();
    kill(waiter, SIGKILL);
    waitpid(waiter, nullptr, 0);
    ASSERT_TRUE(arrived);
    ASSERT_TRUE(readBack);
    EXPECT_EQ(block[2], 0x5A) << "the block was not written: " << log;
    EXPECT_EQ(log.find("not written"), std::string::npos) << log;
}

// Another process of the user that holds the block's lock (stopped inside
// its write) holds no input back: every report reaches the callback, the
// copy is skipped meanwhile with one line in the log, and is written again
// once the lock is free.
TEST_F(Readers, ABlockWhoseLockAnotherProcessHoldsHoldsNoInputBack)
{
    const int id = addDevice(kReceiverMi3, false);
    const QvHidDeviceFilter f{"mi_03", 0, 0, 0};
    ASSERT_EQ(QvHidInitEx(&Recorder::callback, 0, &f, 1), 1);
    std::vector<uint8_t> raw(64, 0x2D);
    send(id, raw);
    ASSERT_TRUE(Recorder::get().waitEvents(1));

    char name[64];
    std::snprintf(name, sizeof name, GLIMDLL_SHARED_BLOCK_NAME, unsigned(geteuid()));
    // The block is written after the callback. Once it holds this report, no
    // write is on its way and the process's log has said all it had to of
    // the lock (an earlier test may have left it waiting to say "written
    // again"): the log is read from here on.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        uint8_t first[GLIMDLL_SHARED_BLOCK_SIZE] = {};
        return readBlock(name, first) && first[2] == 0x2D;
    }));
    LogFromHere captured;
    int taken[2];
    ASSERT_EQ(pipe(taken), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = shm_open(name, O_RDWR, 0);
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(taken[1], "x", 1) != 1)
            _exit(1);
        raise(SIGSTOP);  // caught inside its write
        _exit(0);
    }
    close(taken[1]);
    char byte = 0;
    ASSERT_EQ(read(taken[0], &byte, 1), 1);
    close(taken[0]);

    constexpr size_t kReports = 50;
    for (size_t i = 0; i < kReports; ++i) {
        raw.assign(64, uint8_t(0x10 + i));
        send(id, raw);
    }
    const bool all = Recorder::get().waitEvents(1 + kReports);
    const size_t arrived = Recorder::get().events().size() - 1;
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    raw.assign(64, 0x7E);
    send(id, raw);
    send(id, raw);
    const bool after = Recorder::get().waitEvents(3 + kReports);
    const std::string log = captured.text();
    EXPECT_TRUE(all) << arrived << " of " << kReports << " reports arrived";
    ASSERT_TRUE(after);
    size_t lines = 0;
    for (size_t at = log.find("not written"); at != std::string::npos; at = log.find("not written", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_NE(log.find("shared block: written again"), std::string::npos) << log;

    const int fd = shm_open(name, O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    uint8_t block[GLIMDLL_SHARED_BLOCK_SIZE] = {};
    ASSERT_EQ(pread(fd, block, sizeof block, 0), ssize_t(sizeof block));
    close(fd);
    EXPECT_EQ(block[2], 0x7E);
}

// The callback may call back into the library: it never runs under a lock.
std::atomic<int> g_seen{-1};
void countingCallback(intptr_t, QvHidDevice *, int code)
{
    if (code == QVHID_INPUT_REPORT)
        g_seen = QvHidGetNumberDevices(nullptr);
}

TEST_F(Readers, CallbackMayCallExportsAndCloseStopsReadersAtOnce)
{
    const int id = startMouse();
    QvHidSetCallback(&countingCallback, 0);
    send(id, {0x01, 0x01, 0x00, 0x00});
    ASSERT_TRUE(Recorder::get().waitMessages(1));
    EXPECT_EQ(g_seen.load(), 1);

    EXPECT_EQ(GlimSimRunningReaders(), 1);
    EXPECT_EQ(GlimSimOpenReaders(id), 1);
    const int slices = GlimSimReaderSlices();
    QvHidClose();  // the reader waits on an empty device
    EXPECT_EQ(GlimSimRunningReaders(), 0);
    EXPECT_EQ(GlimSimOpenReaders(id), 0);
    EXPECT_LE(GlimSimReaderSlices() - slices, 1);
}

// A caller may close the library from inside its callback, on the reader
// thread as on the event thread; nothing waits for itself.
std::atomic<int> g_closedOn{0};
void closingCallback(intptr_t, QvHidDevice *, int code)
{
    if (code == QVHID_INPUT_REPORT || code == QVHID_DEVICE_ADDED) {
        QvHidClose();
        g_closedOn = code;
    }
}

TEST_F(Readers, CallbackMayCloseTheLibrary)
{
    for (int code : {QVHID_INPUT_REPORT, QVHID_DEVICE_ADDED}) {
        SCOPED_TRACE(code);
        g_closedOn = 0;
        GlimSimReset();
        const QvHidDeviceFilter f{nullptr, 0x0001, 0x0002, 0};
        int id = 0;
        if (code == QVHID_INPUT_REPORT) {
            id = addDevice(kMouse, false);
            ASSERT_EQ(QvHidInitEx(&closingCallback, 0, &f, 1), 1);
            send(id, {0x01, 0x01, 0x00, 0x00});
        } else {
            ASSERT_EQ(QvHidInitEx(&closingCallback, 0, &f, 1), 1);
            id = addDevice(kMouse, true);
        }
        for (int i = 0; i < 5000 && g_closedOn != code; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(g_closedOn.load(), code);
        for (int i = 0; i < 5000 && GlimSimRunningReaders() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(GlimSimRunningReaders(), 0);
        EXPECT_EQ(QvHidGetNumberDevices(nullptr), 0);
        EXPECT_EQ(GlimSimLiveRecords(), 0);  // the reader left to end released its record
        // And the library starts again afterwards.
        ASSERT_EQ(QvHidInit(nullptr, &f, 1), 1);
        EXPECT_EQ(QvHidGetNumberDevices(nullptr), 1);
        QvHidClose();
    }
}

// A node of three collections arrives and the first one's callback closes
// the library: the collections not yet listed are released, not lost.
TEST_F(Readers, CloseDuringTheArrivalOfSeveralCollectionsLeavesNoRecord)
{
    const Dev three{&descriptors::threeCollections, 0x0b05, 0x1973, 2, 4, 0x0104, "Receiver"};
    const QvHidDeviceFilter f{"vid_0b05", 0, 0, 0};
    g_closedOn = 0;
    ASSERT_EQ(QvHidInitEx(&closingCallback, 0, &f, 1), 1);
    addDevice(three, true);
    for (int i = 0; i < 5000 && g_closedOn != QVHID_DEVICE_ADDED; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(g_closedOn.load(), QVHID_DEVICE_ADDED);
    for (int i = 0; i < 5000 && (GlimSimRunningReaders() != 0 || GlimSimLiveRecords() != 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(GlimSimRunningReaders(), 0);
    EXPECT_EQ(GlimSimLiveRecords(), 0);
    // All three are listed when the library starts again.
    ASSERT_EQ(QvHidInit(nullptr, &f, 1), 1);
    EXPECT_EQ(QvHidGetNumberDevices(nullptr), 3);
    QvHidClose();
    EXPECT_EQ(GlimSimLiveRecords(), 0);
}

// Fifty arrays of 12288 elements over five report ids, 122 bytes: each item
// lists no more than its own range can hold, and a report still gets through.
TEST_F(Readers, ManyWideArraysCostOnlyWhatTheirItemsCanReport)
{
    std::vector<uint8_t> desc = {0x78, 0x00, 0x05, 0x09, 0xA1, 0x01, 0x75, 0x01, 0x96, 0x00, 0x30};
    for (uint8_t rid = 1; rid <= 5; ++rid) {
        desc.insert(desc.end(), {0x85, rid});
        for (int i = 0; i < 10; ++i)
            desc.insert(desc.end(), {0x08, 0x80});  // Usage 0, Input (array)
    }
    desc.push_back(0xC0);
    const Dev wide{&desc, 0x1234, 0x00F0, 0, 1, 0x0001, "Wide"};
    const int id = addDevice(wide, false);
    ASSERT_GT(id, 0);
    const QvHidDeviceFilter f{"pid_00f0", 0, 0, 0};
    const QvHidMessageSink s = sink();
    ASSERT_EQ(QvHidInit(&s, &f, 1), 1);
    QvHidSetCallback(&Recorder::callback, 0);
    Recorder &r = Recorder::get();
    send(id, {0x01});
    ASSERT_TRUE(r.waitMessages(1));
    EXPECT_EQ(r.messages()[0].message, QVHID_MSG_INPUT);
    ASSERT_EQ(r.events().size(), 1u);
    const QvHidDevice *d = r.events()[0].device;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->caps.inputReportByteLength, 1 + 10 * 12288 / 8);
    uint32_t buttons = 0;
    uint64_t listed = 0;
    for (uint32_t i = 0; i < d->inputDataLength; ++i) {
        const QvHidDataItem &it = d->inputData[i];
        if (!it.isButtonData)
            continue;
        ++buttons;
        listed += it.u.buttonData.maxUsageLength;
        EXPECT_EQ(it.u.buttonData.usages[0], 0);
    }
    EXPECT_EQ(buttons, 50u);
    // One usage per item, the usage its array names.
    EXPECT_EQ(listed, 50u);
}

TEST_F(Readers, UnpluggedDeviceEndsItsReader)
{
    const int id = startMouse();
    EXPECT_EQ(GlimSimRunningReaders(), 1);
    GlimSimRemoveDevice(id, 1);
    ASSERT_EQ(GlimSimSettle(), 1);
    EXPECT_EQ(QvHidGetNumberDevices(nullptr), 0);
    EXPECT_EQ(GlimSimRunningReaders(), 0);
}

} // namespace
