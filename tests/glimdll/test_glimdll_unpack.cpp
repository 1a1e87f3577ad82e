// Device records and the unpacking of input reports into data items.
#include "GlimInternal.h"
#include "HidDescriptors.h"

#include <gtest/gtest.h>

namespace {

using namespace glim;

// One expected value item: its usage, the raw field value and the scaled value, e.g. mouse X raw
// 0xFB scaled -5.
struct Value {
    uint16_t usage;
    uint32_t raw;
    int32_t scaled;
};

// pressed is compared with the usages in the record's own button items, released with those in the
// release copy. Both are read in item order, with empty slots skipped.
struct Step {
    std::vector<uint8_t> report;   // as the reader hands it over: id byte first
    std::vector<uint16_t> pressed;  // over all button items, in item order
    std::vector<uint16_t> released;
    std::vector<Value> values;
};

struct UnpackCase {
    const char *name;
    const std::vector<uint8_t> *descriptor;
    std::vector<Step> steps;
};

// A record with the reader's release copy beside it.
class Device {
public:
    // Builds the record for one collection of the parsed descriptor and keeps a release copy. The
    // items are copied, then each button item gets its own zeroed usage list of maxUsageLength
    // entries. Unpacking therefore writes released usages there, not into the lists the record
    // owns.
    explicit Device(const std::vector<uint8_t> &descriptor, size_t collection = 0)
    {
        hid::NodeInfo node;
        node.node = "sim:test";
        node.descriptor = descriptor;
        EXPECT_TRUE(hid::parseReportDescriptor(descriptor.data(), descriptor.size(), desc));
        // If building fails, ok stays false and no release copy is made.
        ok = buildRecord(node, desc, collection, "\\\\?\\hid#vid_1234&pid_0001#test", record);
        if (!ok)
            return;
        release.assign(record.inputData, record.inputData + record.inputDataLength);
        lists.resize(release.size());
        for (size_t i = 0; i < release.size(); ++i) {
            if (!release[i].isButtonData)
                continue;
            lists[i].assign(release[i].u.buttonData.maxUsageLength, 0);
            release[i].u.buttonData.usages = lists[i].data();
        }
    }
    // The record is released only when it was built; the release copy's lists are owned by this
    // object.
    ~Device()
    {
        if (ok)
            releaseRecord(record);
    }
    // Unpacks one report into the record's items and the release copy, using the collection from
    // the parser data kept with the record.
    bool unpack(const std::vector<uint8_t> &report)
    {
        return unpackReport(report.data(), uint32_t(report.size()), record.inputData, record.inputDataLength,
                            release.data(), parserOf(record)->collection);
    }
    // Collects the non-zero usages of every button item in item order; zero marks an empty slot.
    static std::vector<uint16_t> listed(const QvHidDataItem *items, uint32_t count)
    {
        std::vector<uint16_t> out;
        for (uint32_t i = 0; i < count; ++i) {
            if (!items[i].isButtonData)
                continue;
            for (uint32_t k = 0; k < items[i].u.buttonData.maxUsageLength; ++k)
                if (items[i].u.buttonData.usages[k])
                    out.push_back(items[i].u.buttonData.usages[k]);
        }
        return out;
    }

    hid::ReportDescriptor desc;
    QvHidDevice record{};
    std::vector<QvHidDataItem> release;
    std::vector<std::vector<uint16_t>> lists;
    bool ok = false;
};

class Unpacking : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(Unpacking, PressedReleasedAndValues)
{
    Device d(*GetParam().descriptor);
    ASSERT_TRUE(d.ok);
    int n = 0;
    for (const Step &s : GetParam().steps) {
        SCOPED_TRACE(n++);
        std::vector<uint8_t> report = s.report;
        // The table gives short reports; they are padded with zeros to the collection's input
        // report length, so trailing zero bytes need not be written out.
        report.resize(d.record.caps.inputReportByteLength, 0);
        ASSERT_TRUE(d.unpack(report));
        EXPECT_EQ(Device::listed(d.record.inputData, d.record.inputDataLength), s.pressed);
        EXPECT_EQ(Device::listed(d.release.data(), uint32_t(d.release.size())), s.released);
        // Every value item with that usage must carry the expected raw and scaled value and be
        // marked set. A usage with no value item fails the step.
        for (const Value &v : s.values) {
            bool found = false;
            for (uint32_t i = 0; i < d.record.inputDataLength; ++i) {
                const QvHidDataItem &it = d.record.inputData[i];
                if (it.isButtonData || it.u.valueData.usage != v.usage)
                    continue;
                found = true;
                EXPECT_EQ(it.u.valueData.value, v.raw) << "usage " << v.usage;
                EXPECT_EQ(it.u.valueData.scaledValue, v.scaled) << "usage " << v.usage;
                EXPECT_EQ(it.isDataSet, 1);
            }
            EXPECT_TRUE(found) << "usage " << v.usage;
        }
    }
}

// One array naming usages of two pages, one data item per usage.
const std::vector<uint8_t> twoPageArray = {0x05, 0x09, 0xA1, 0x01, 0x85, 0x01, 0x15, 0x01, 0x25, 0x03,
                                           0x75, 0x08, 0x95, 0x02, 0x0B, 0x01, 0x00, 0x09, 0x00, 0x0B,
                                           0xE9, 0x00, 0x0C, 0x00, 0x0B, 0x02, 0x00, 0x09, 0x00, 0x81,
                                           0x00, 0xC0};

// pressed lists only usages that went down since the previous report, and released only those that
// went up. In the mouse case, the second report keeps button 1 and adds 2, so only 2 is pressed; X
// 0xFB scales to -5 and the wheel's 0x81 to -127, and repeating a report lists nothing. In the
// keyboard case, key 0x04 is held in step two and appears in neither list. In the consumer case, a
// report with another id leaves the release list as the step before left it.
INSTANTIATE_TEST_SUITE_P(
    Reports, Unpacking,
    ::testing::Values(
        UnpackCase{"mouse", &descriptors::mouse,
                   {{{0x00, 0x01, 0x05, 0x00, 0x00}, {1}, {}, {{0x30, 5, 5}, {0x31, 0, 0}}},
                    {{0x00, 0x03, 0xFB, 0x00, 0x81}, {2}, {}, {{0x30, 0xFB, -5}, {0x38, 0x81, -127}}},
                    {{0x00, 0x02, 0x00, 0x00, 0x00}, {}, {1}, {}},
                    {{0x00, 0x02, 0x00, 0x00, 0x00}, {}, {}, {}},
                    {{0x00, 0x00, 0x00, 0x00, 0x00}, {}, {2}, {}}}},
        // Each button item reads the whole page, then keeps its own range.
        UnpackCase{"keyboard", &descriptors::keyboard,
                   {{{0x00, 0x02, 0x00, 0x04}, {0xE1, 0x04}, {}, {}},
                    {{0x00, 0x00, 0x00, 0x04, 0x05}, {0x05}, {0xE1}, {}},
                    {{0x00, 0x01, 0x00, 0x05}, {0xE0}, {0x04}, {}}}},
        UnpackCase{"consumer", &descriptors::consumer,
                   {{{0x02, 0xE9, 0x00, 0xCD, 0x00}, {0xE9, 0xCD}, {}, {}},
                    {{0x02, 0xCD, 0x00, 0x00, 0x00}, {}, {0xE9}, {}},
                    // another report id leaves the items alone
                    {{0x03, 0xE2, 0x00, 0x00, 0x00}, {}, {0xE9}, {}}}},
        // Each item sees its own page; a usage named twice is listed once.
        UnpackCase{"twoPages", &twoPageArray,
                   {{{0x01, 0x01, 0x02}, {0x01, 0xE9}, {}, {}},
                    {{0x01, 0x03, 0x03}, {0x02}, {0x01, 0xE9}, {}},
                    {{0x01, 0x00, 0x00}, {}, {0x02}, {}}}}),
    [](const ::testing::TestParamInfo<UnpackCase> &info) { return std::string(info.param.name); });

TEST(DeviceRecord, MouseItemsFollowTheCapabilities)
{
    // The built record holds handle -1 and no output buffer, since the output report length is 0.
    // It has one range button item for usages 1..5 before the three value items.
    Device d(descriptors::mouse);
    ASSERT_TRUE(d.ok);
    const QvHidDevice &r = d.record;
    EXPECT_EQ(r.handle, -1);
    EXPECT_EQ(r.caps.usagePage, 0x01);
    EXPECT_EQ(r.caps.usage, 0x02);
    EXPECT_EQ(r.caps.inputReportByteLength, 5);
    EXPECT_EQ(r.caps.outputReportByteLength, 0);
    EXPECT_EQ(r.outputReportBuffer, nullptr);
    ASSERT_EQ(r.inputDataLength, 4u);  // one button item, then X, Y, wheel
    EXPECT_EQ(r.inputData[0].isButtonData, 1);
    EXPECT_EQ(r.inputData[0].usagePage, 0x09);
    EXPECT_EQ(r.inputData[0].u.buttonData.usageMin, 1u);
    EXPECT_EQ(r.inputData[0].u.buttonData.usageMax, 5u);
    EXPECT_EQ(r.inputData[0].u.buttonData.maxUsageLength, 5u);
    EXPECT_NE(r.inputData[0].u.buttonData.previousUsages, nullptr);
    EXPECT_EQ(r.inputData[1].u.valueData.usage, 0x30);
    EXPECT_EQ(r.inputData[2].u.valueData.usage, 0x31);
    EXPECT_EQ(r.inputData[3].u.valueData.usage, 0x38);
    EXPECT_EQ(r.inputButtonCaps[0].isRange, 1);
    EXPECT_EQ(r.inputValueCaps[0].logicalMin, -127);
}

TEST(DeviceRecord, ValueItemsMatchTheirCapabilities)
{
    // Capabilities as a damaged descriptor could leave them: a reversed range
    // gives no item, and the items of the other ranges all fit.
    hid::ReportDescriptor desc;
    ASSERT_TRUE(hid::parseReportDescriptor(descriptors::mouse.data(), descriptors::mouse.size(), desc));
    hid::Collection &c = desc.collections[0];
    hid::Capability reversed = c.valueCaps[0][0];
    reversed.isRange = true;
    reversed.usageMin = 0xFFF0;
    reversed.usageMax = 0x0005;
    hid::Capability wide = c.valueCaps[0][0];
    wide.isRange = true;
    wide.usageMin = 0x0010;
    wide.usageMax = 0x001F;
    // The mouse's second value capability is kept after the two made-up ranges. That gives 0 items
    // for the reversed range, 16 for 0x10..0x1F and 1 for the kept one, 18 in all; the wide range
    // fills items 1 to 16.
    c.valueCaps[0] = {reversed, wide, c.valueCaps[0][1]};
    hid::NodeInfo node;
    node.node = "sim:test";
    QvHidDevice record;
    ASSERT_TRUE(buildRecord(node, desc, 0, "\\\\?\\hid#vid_1234&pid_0001#test", record));
    EXPECT_EQ(record.inputDataLength, 1u + 16u + 1u);  // the buttons, the wide range, one value
    EXPECT_EQ(record.inputData[1].u.valueData.usage, 0x10);
    EXPECT_EQ(record.inputData[16].u.valueData.usage, 0x1F);
    releaseRecord(record);
}

TEST(DeviceRecord, WideValueRangesKeepOneItemPerUsageAndUnpackOnlyTheirReport)
{
    // Report 1: two values named by usages 0..0xFFF each; report 2: volume.
    std::vector<uint8_t> bytes = descriptors::consumerWith({0x85, 0x01}, 1);
    // The last byte is dropped so that the items appended below continue the same descriptor.
    bytes.pop_back();
    for (int i = 0; i < 2; ++i)
        bytes.insert(bytes.end(), {0x19, 0x00, 0x2A, 0xFF, 0x0F, 0x81, 0x02});
    bytes.insert(bytes.end(), {0x85, 0x02, 0x09, 0xE0, 0x81, 0x02, 0xC0});
    Device d(bytes);
    ASSERT_TRUE(d.ok);
    const QvHidDevice &r = d.record;
    // Each range gives 4096 items for usages 0..0xFFF, twice, plus the volume item, for 8193. The
    // volume item sits at index 8192 with report id 2.
    ASSERT_EQ(r.inputDataLength, 2u * 4096u + 1u);
    const QvHidDataItem *items = r.inputData;
    EXPECT_EQ(items[4095].u.valueData.usage, 0xFFF);
    EXPECT_EQ(items[8192].u.valueData.usage, 0xE0);
    EXPECT_EQ(items[8192].reportId, 2u);

    std::vector<uint8_t> volume = {0x02, 0x40};
    volume.resize(r.caps.inputReportByteLength, 0);
    // A report-2 report sets only item 8192; none of report 1's items is marked set.
    ASSERT_TRUE(d.unpack(volume));
    for (uint32_t i = 0; i < 8192; ++i)
        ASSERT_EQ(items[i].isDataSet, 0) << i;
    EXPECT_EQ(items[8192].isDataSet, 1);
    EXPECT_EQ(items[8192].u.valueData.value, 0x40u);

    // Report 1 marks all 8192 of its items set, though only usage 0 of each range finds an
    // element; the others carry UsageNotFound in status. Item 8192 keeps the value report 2 gave
    // it.
    ASSERT_TRUE(d.unpack({0x01, 0x11, 0x22}));
    EXPECT_EQ(items[0].u.valueData.value, 0x11u);
    EXPECT_EQ(items[0].status, uint32_t(hid::Status::Success));
    // Usage 1 names no element of a one-element field.
    EXPECT_EQ(items[1].status, uint32_t(hid::Status::UsageNotFound));
    for (uint32_t i = 0; i < 8192; ++i)
        ASSERT_EQ(items[i].isDataSet, 1) << i;
    EXPECT_EQ(items[8192].u.valueData.value, 0x40u);
}

TEST(DeviceRecord, SecondCollectionOfATwoCollectionNode)
{
    // Collection index 1 picks the second collection, with a vendor page, a 32-byte feature report
    // and one feature item with id 9. The parser data notes both that the node has several
    // collections and that it uses report ids.
    Device d(descriptors::twoCollections, 1);
    ASSERT_TRUE(d.ok);
    const QvHidDevice &r = d.record;
    EXPECT_EQ(r.caps.usagePage, 0xFF00);
    EXPECT_EQ(r.caps.featureReportByteLength, 32);
    EXPECT_EQ(r.caps.inputReportByteLength, 8);
    ASSERT_NE(r.featureReportBuffer, nullptr);
    ASSERT_EQ(r.featureDataLength, 1u);
    EXPECT_EQ(r.featureData[0].reportId, 9u);
    EXPECT_EQ(r.featureData[0].u.valueData.usage, 0x02);
    EXPECT_TRUE(parserOf(r)->multiCollection);
    EXPECT_TRUE(parserOf(r)->nodeUsesIds);
}

} // namespace

#include "GlimSimDevices.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A reader held up in the caller's callback is not waited for forever, and
// its record is not released under it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    // Both flags are guarded by m: entered is set by the reader inside the callback, and open is
    // set by the test to let it out.
    bool entered = false;
    bool open = false;
};
Gate g_gate;

// What the removal callback was handed.
struct Removal {
    bool seen = false;
    bool whole = false;  // path and items still there
};
Removal g_removal;

// On a removal, records whether the record still has its path, items and parser data. On an input
// report, signals entered, then blocks until open, which keeps the reader inside the callback.
// Other codes return at once.
void blockingCallback(intptr_t, QvHidDevice *device, int code)
{
    if (code == QVHID_DEVICE_REMOVED) {
        g_removal.seen = true;
        g_removal.whole = device->path && device->inputData && device->parserData;
        return;
    }
    if (code != QVHID_INPUT_REPORT)
        return;
    std::unique_lock<std::mutex> l(g_gate.m);
    g_gate.entered = true;
    g_gate.cv.notify_all();
    // The predicate re-checks open, so a spurious wakeup does not let the reader out early.
    g_gate.cv.wait(l, [] { return g_gate.open; });
    // Still readable: the record was kept for this reader.
    volatile uint8_t first = device->inputReportBuffer[0];
    (void)first;
}

// A listed mouse whose reader is held up in the callback by an input report.
class ReaderStop : public ::testing::Test {
protected:
    void SetUp() override
    {
        GlimSimUse(1);
        GlimSimReset();
        {
            std::lock_guard<std::mutex> l(g_gate.m);
            g_gate.entered = g_gate.open = false;
        }
        g_removal = Removal();
        m_savedWait = g_readerStopWaitMs;
        // The stop wait is cut to 20 ms for these tests and restored in TearDown, so QvHidClose
        // returns while the reader is still held.
        g_readerStopWaitMs = 20;
        m_device = glimtest::addDevice({&descriptors::mouse, 0x1234, 0x0003}, false);
        const QvHidDeviceFilter f{nullptr, 0x0001, 0x0002, 0};
        // The mouse is the only device. One input report sends its reader into the callback, and
        // SetUp waits up to 10 s for it to get there.
        ASSERT_EQ(QvHidInitEx(&blockingCallback, 0, &f, 1), 1);
        const uint8_t report[] = {0x01, 0x01, 0x00, 0x00};
        ASSERT_EQ(GlimSimSendInput(m_device, report, sizeof report), 1);
        std::unique_lock<std::mutex> l(g_gate.m);
        ASSERT_TRUE(g_gate.cv.wait_for(l, std::chrono::seconds(10), [] { return g_gate.entered; }));
    }
    void TearDown() override
    {
        QvHidClose();
        g_readerStopWaitMs = m_savedWait;
        GlimSimReset();
    }
    // Lets the reader out of the callback and waits until it has ended.
    void letGo()
    {
        {
            // open is set under the lock and the waiters are notified after it is released. The
            // loop then polls every 2 ms, up to 5000 times (about 10 s), until no reader runs.
            std::lock_guard<std::mutex> l(g_gate.m);
            g_gate.open = true;
        }
        g_gate.cv.notify_all();
        for (int i = 0; i < 5000 && GlimSimRunningReaders() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    int m_device = 0;
    int m_savedWait = 0;
};

TEST_F(ReaderStop, ReaderHeldUpInTheCallbackIsLeftToEnd)
{
    QvHidClose();  // returns although the reader is still in the callback
    EXPECT_EQ(GlimSimRunningReaders(), 1);
    letGo();
    EXPECT_EQ(GlimSimRunningReaders(), 0);
    EXPECT_EQ(GlimSimLiveRecords(), 0);  // released by the reader as it ended
}

TEST_F(ReaderStop, UnpluggedWhileHeldUpTheRecordOutlivesTheRemovalAndTheReader)
{
    // The device is removed while its reader is still inside the callback.
    GlimSimRemoveDevice(m_device, 1);
    ASSERT_EQ(GlimSimSettle(), 1);
    EXPECT_EQ(QvHidGetNumberDevices(nullptr), 0);
    EXPECT_TRUE(g_removal.seen);
    EXPECT_TRUE(g_removal.whole);  // handed over whole, though the reader still runs
    EXPECT_EQ(GlimSimRunningReaders(), 1);
    EXPECT_EQ(GlimSimLiveRecords(), 1);  // kept for the reader
    letGo();
    EXPECT_EQ(GlimSimRunningReaders(), 0);
    EXPECT_EQ(GlimSimLiveRecords(), 0);
}

} // namespace
