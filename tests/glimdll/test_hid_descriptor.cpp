/*
 * Tests the report descriptor parser and the Collection queries built on it. parseReportDescriptor
 * fills a ReportDescriptor with collections, each holding report lengths, capabilities, fields and
 * data index counts per report type (index 0 input, 1 output, 2 feature), plus warnings, or fails
 * with a reason string. The Collection methods then read usages, raw and scaled values and report
 * ids out of report bytes against that layout. A table checks the shape of known descriptors; the
 * remaining cases probe malformed input, the 12288 data item and usage bounds, the per-report
 * field and length bounds, scaling at the 32-bit limits and little-endian bit extraction.
 */
#include "HidDescriptors.h"
#include "platform/hidraw/HidDescriptor.h"

#include <gtest/gtest.h>

#include <climits>

using namespace platform::hid;

using descriptors::consumerWith;

namespace {

// One expected collection, in table order: usage page, usage, input, output and feature report
// lengths, link collection nodes, input button and value capability counts, input data indices,
// and feature value capability count.
struct Expected {
    uint16_t usagePage, usage;
    uint16_t input, output, feature;
    uint16_t linkNodes;
    size_t inputButtonCaps, inputValueCaps;
    uint16_t inputDataIndices;
    size_t featureValueCaps;
};

struct DescriptorCase {
    const char *name;
    const std::vector<uint8_t> *bytes;
    bool usesIds;
    std::vector<Expected> collections;
};

class DescriptorTable : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(DescriptorTable, CollectionsAndReportLengths)
{
    const DescriptorCase &c = GetParam();
    ReportDescriptor d;
    std::string why;
    ASSERT_TRUE(parseReportDescriptor(c.bytes->data(), c.bytes->size(), d, &why)) << why;
    EXPECT_EQ(d.usesReportIds, c.usesIds);
    ASSERT_EQ(d.collections.size(), c.collections.size());
    for (size_t i = 0; i < c.collections.size(); ++i) {
        SCOPED_TRACE(i);
        const Collection &got = d.collections[i];
        const Expected &e = c.collections[i];
        EXPECT_EQ(got.usagePage, e.usagePage);
        EXPECT_EQ(got.usage, e.usage);
        EXPECT_EQ(got.reportLength[0], e.input);
        EXPECT_EQ(got.reportLength[1], e.output);
        EXPECT_EQ(got.reportLength[2], e.feature);
        EXPECT_EQ(got.linkCollectionNodes, e.linkNodes);
        EXPECT_EQ(got.buttonCaps[0].size(), e.inputButtonCaps);
        EXPECT_EQ(got.valueCaps[0].size(), e.inputValueCaps);
        EXPECT_EQ(got.dataIndices[0], e.inputDataIndices);
        EXPECT_EQ(got.valueCaps[2].size(), e.featureValueCaps);
    }
}

// The consumer row's 0x23D input data indices are one per usage of its range 0..0x23C, as
// UsageRangesReadAsBefore checks. The two-collection rows keep separate lengths and capabilities.
INSTANTIATE_TEST_SUITE_P(
    RealWorld, DescriptorTable,
    ::testing::Values(
        // 5 buttons + X, Y, wheel; 4 data bytes + the id byte.
        DescriptorCase{"mouse", &descriptors::mouse, false, {{0x01, 0x02, 5, 0, 0, 2, 1, 3, 8, 0}}},
        // modifiers and key array in, LEDs out (one byte + id byte).
        DescriptorCase{"keyboard", &descriptors::keyboard, false, {{0x01, 0x06, 9, 2, 0, 1, 2, 0, 8 + 0x66, 0}}},
        DescriptorCase{"consumer", &descriptors::consumer, true, {{0x0C, 0x01, 5, 0, 0, 1, 1, 0, 0x23D, 0}}},
        DescriptorCase{"vendor", &descriptors::vendor, true, {{0xFF00, 0x01, 64, 64, 32, 1, 0, 1, 1, 1}}},
        DescriptorCase{"two collections", &descriptors::twoCollections, true,
                       {{0x01, 0x02, 4, 0, 0, 2, 1, 2, 5, 0}, {0xFF00, 0x01, 8, 0, 32, 1, 0, 1, 1, 1}}}),
    [](const ::testing::TestParamInfo<DescriptorCase> &info) {
        // gtest accepts only letters, digits and underscores in parameter names, so "two
        // collections" becomes "two_collections".
        std::string n = info.param.name;
        for (char &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// A failed parse or a missing index yields an empty Collection, so the checks that follow fail
// instead of reading past the vector.
Collection parseOne(const std::vector<uint8_t> &bytes, size_t index = 0)
{
    ReportDescriptor d;
    EXPECT_TRUE(parseReportDescriptor(bytes.data(), bytes.size(), d));
    return d.collections.size() > index ? d.collections[index] : Collection();
}

TEST(HidDescriptor, MouseButtonsAndSignedValues)
{
    const Collection c = parseOne(descriptors::mouse);
    EXPECT_EQ(c.maxUsageListLength(ReportType::Input, 0x09), 5u);
    const uint8_t report[] = {0x00, 0x05, 0xFB, 0x02, 0x81};  // buttons 1 and 3, X -5, Y 2, wheel -127
    std::vector<uint16_t> on;
    EXPECT_EQ(c.usages(ReportType::Input, 0x09, report, sizeof report, on), Status::Success);
    EXPECT_EQ(on, (std::vector<uint16_t>{1, 3}));
    uint32_t raw = 0;
    int32_t scaled = 0;
    EXPECT_EQ(c.usageValue(ReportType::Input, 0x01, 0x30, report, sizeof report, raw), Status::Success);
    EXPECT_EQ(raw, 0xFBu);
    EXPECT_EQ(c.scaledUsageValue(ReportType::Input, 0x01, 0x30, report, sizeof report, scaled), Status::Success);
    EXPECT_EQ(scaled, -5);
    EXPECT_EQ(c.scaledUsageValue(ReportType::Input, 0x01, 0x38, report, sizeof report, scaled), Status::Success);
    EXPECT_EQ(scaled, -127);
    // A usage the descriptor gives no field answers UsageNotFound.
    EXPECT_EQ(c.usageValue(ReportType::Input, 0x01, 0x32, report, sizeof report, raw), Status::UsageNotFound);
}

TEST(HidDescriptor, KeyboardModifiersAndKeyArray)
{
    const Collection c = parseOne(descriptors::keyboard);
    EXPECT_EQ(c.maxUsageListLength(ReportType::Input, 0x07), 14u);
    EXPECT_EQ(c.maxUsageListLength(ReportType::Output, 0x08), 5u);
    // Left shift, then keys a and b; empty slots (0) are no usage.
    const uint8_t report[] = {0x00, 0x02, 0x00, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00};
    std::vector<uint16_t> on;
    EXPECT_EQ(c.usages(ReportType::Input, 0x07, report, sizeof report, on), Status::Success);
    EXPECT_EQ(on, (std::vector<uint16_t>{0xE1, 0x04, 0x05}));
    // The keyboard has no field on page 0x09, so the query answers UsageNotFound.
    EXPECT_EQ(c.usages(ReportType::Input, 0x09, report, sizeof report, on), Status::UsageNotFound);
}

TEST(HidDescriptor, ConsumerArrayWithReportId)
{
    const Collection c = parseOne(descriptors::consumer);
    EXPECT_TRUE(c.hasReportId(ReportType::Input, 2));
    EXPECT_FALSE(c.hasReportId(ReportType::Input, 1));
    const uint8_t volumeUp[] = {0x02, 0xE9, 0x00, 0x00, 0x00};
    std::vector<uint16_t> on;
    EXPECT_EQ(c.usages(ReportType::Input, 0x0C, volumeUp, sizeof volumeUp, on), Status::Success);
    EXPECT_EQ(on, (std::vector<uint16_t>{0xE9}));
    const uint8_t otherId[] = {0x03, 0xE9, 0x00, 0x00, 0x00};
    // The other id answers IncompatibleReportId and leaves the list empty, although the call
    // before had filled it.
    EXPECT_EQ(c.usages(ReportType::Input, 0x0C, otherId, sizeof otherId, on), Status::IncompatibleReportId);
    EXPECT_TRUE(on.empty());
}

TEST(HidDescriptor, TwoCollectionsKeepTheirOwnReportIds)
{
    ReportDescriptor d;
    ASSERT_TRUE(parseReportDescriptor(descriptors::twoCollections.data(), descriptors::twoCollections.size(), d));
    ASSERT_EQ(d.collections.size(), 2u);
    // Each collection answers only for its own ids: 1 in the first, 9 and 10 in the second.
    EXPECT_TRUE(d.collections[0].hasReportId(ReportType::Input, 1));
    EXPECT_FALSE(d.collections[0].hasReportId(ReportType::Input, 10));
    EXPECT_TRUE(d.collections[1].hasReportId(ReportType::Feature, 9));
    EXPECT_TRUE(d.collections[1].hasReportId(ReportType::Input, 10));
    EXPECT_FALSE(d.collections[1].hasReportId(ReportType::Input, 1));
}

TEST(HidDescriptor, MalformedDescriptorsAreRefused)
{
    const std::vector<std::vector<uint8_t>> bad = {
        {},                                        // nothing
        {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01},      // collection never closed
        {0xC0},                                    // end without collection
        {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x26, 0xFF},  // item cut short
        {0x05, 0x01, 0xA1, 0x01, 0x85, 0x00, 0xC0},        // report id 0
        {0x05, 0x01, 0xB4, 0xA1, 0x01, 0xC0},              // pop without push
        // usage range from page 1 into page 2
        {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x1B, 0xF0, 0xFF, 0x01, 0x00, 0x2B, 0x05, 0x00, 0x02, 0x00,
         0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0},
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        ReportDescriptor d;
        std::string why;
        EXPECT_FALSE(parseReportDescriptor(bad[i].data(), bad[i].size(), d, &why)) << "case " << i;
        // Each refusal must come with a reason.
        EXPECT_FALSE(why.empty()) << "case " << i;
    }
}

TEST(HidDescriptor, AUsageRangeUpToThePagesLastUsageEnds)
{
    // Vendor page 0xFFFF, usages 0xFF00 to 0xFFFF: the last usage of the page.
    const std::vector<uint8_t> bytes = {0x06, 0xFF, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x1A, 0x00, 0xFF, 0x2A,
                                        0xFF, 0xFF, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xC0};
    ReportDescriptor d;
    ASSERT_TRUE(parseReportDescriptor(bytes.data(), bytes.size(), d));
    ASSERT_EQ(d.collections.size(), 1u);
    ASSERT_EQ(d.collections[0].fields.size(), 1u);
    const Field &f = d.collections[0].fields[0];
    // 0xFF00..0xFFFF is 256 usages. usageAt puts the page in the high 16 bits and the usage in the
    // low, so the last one is 0xFFFFFFFF, and the range ends there without wrapping; data indices
    // run 0..255.
    EXPECT_EQ(f.usageCount(), 256u);
    EXPECT_EQ(f.usageAt(255), 0xFFFFFFFFu);
    ASSERT_EQ(d.collections[0].buttonCaps[0].size(), 1u);
    EXPECT_EQ(d.collections[0].buttonCaps[0][0].usageMax, 0xFFFFu);
    EXPECT_EQ(d.collections[0].buttonCaps[0][0].dataIndexMax, 255u);
}

TEST(HidDescriptor, HugeUsageRangesAreRefusedPastTheDataItemBound)
{
    const std::vector<uint8_t> &hostile = descriptors::everyUsage582;
    ASSERT_EQ(hostile.size(), 4090u);
    ReportDescriptor d;
    std::string why;
    EXPECT_FALSE(parseReportDescriptor(hostile.data(), hostile.size(), d, &why));
    EXPECT_NE(why.find("more than 12288 data items"), std::string::npos) << why;
    // Refused before fields are built: at most an empty collection is left.
    EXPECT_TRUE(d.collections.empty() || d.collections[0].fields.empty());

    // Up to the bound is kept, as two-ended ranges: 3 x 4096 usages.
    const std::vector<uint8_t> atBound = consumerWith({0x19, 0x00, 0x2A, 0xFF, 0x0F, 0x81, 0x02}, 3);
    ASSERT_TRUE(parseReportDescriptor(atBound.data(), atBound.size(), d, &why)) << why;
    const Collection &c = d.collections[0];
    ASSERT_EQ(c.fields.size(), 3u);
    for (const Field &f : c.fields) {
        // A range is kept by its two ends, not as a usage list.
        EXPECT_TRUE(f.usages.empty());
        EXPECT_EQ(f.usageCount(), 4096u);
    }
    // 3 x 4096 = 12288 data items, exactly kMaxDataItems; the third range takes indices 2 x 4096 =
    // 8192 through 12287.
    EXPECT_EQ(c.dataIndices[0], kMaxDataItems);
    ASSERT_EQ(c.valueCaps[0].size(), 3u);
    EXPECT_EQ(c.valueCaps[0][2].dataIndexMin, 8192u);
    EXPECT_EQ(c.valueCaps[0][2].dataIndexMax, 12287u);
    // Four bytes: the leading byte and one byte for each of the three one-element fields, as the
    // report below lays them out.
    EXPECT_EQ(c.reportLength[0], 4u);
    // Usage i of a value range is its element i; past the report count there is no value.
    const uint8_t report[] = {0x00, 0x11, 0x22, 0x33};
    uint32_t raw = 0;
    EXPECT_EQ(c.usageValue(ReportType::Input, 0x0C, 0x0000, report, sizeof report, raw), Status::Success);
    EXPECT_EQ(raw, 0x11u);
    EXPECT_EQ(c.usageValue(ReportType::Input, 0x0C, 0x0001, report, sizeof report, raw), Status::UsageNotFound);

    // One more usage is one too many.
    const std::vector<uint8_t> past = consumerWith({0x19, 0x00, 0x2A, 0x00, 0x10, 0x81, 0x02}, 3);
    // 0..0x1000 is 4097 usages per field, so three fields pass 12288.
    EXPECT_FALSE(parseReportDescriptor(past.data(), past.size(), d, &why));
}

TEST(HidDescriptor, UsagesOfOneMainItemAreBoundedAsTheKernelBoundsThem)
{
    // n times the same local items before one main item.
    auto times = [](std::vector<uint8_t> items, size_t n) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < n; ++i)
            out.insert(out.end(), items.begin(), items.end());
        return out;
    };
    auto with = [](std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<uint8_t> array = {0x81, 0x00};
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool accepted;
        uint32_t lastUsage;  // of the first field, when accepted
        size_t usages;       // of the first field, when accepted
        const char *said;    // in the warning or the error; nullptr: nothing said
    };
    // A single range over 12288 usages is cut to its first 12288 with a warning; from 0x100 the
    // last usage kept is 0x100 + 0x2FFF = 0x30FF. Listed usages beyond 12288, or a range with no
    // room left after them, refuse the descriptor instead. A second field after a cut one passes
    // the collection's data items.
    const Case cases[] = {
        {"array 0..0xFFFF", descriptors::everyUsageArray, true, 0x000C2FFF, 12288,
         "usage range 0x000C0000..0x000CFFFF cut to 0x000C0000..0x000C2FFF (more than 12288 usages)"},
        {"value 0..0xFFFF", consumerWith({0x19, 0x00, 0x2A, 0xFF, 0xFF, 0x81, 0x02}, 1), true, 0x000C2FFF, 12288,
         "cut to 0x000C0000..0x000C2FFF"},
        {"range of 12288", descriptors::usageArrayAtBound, true, 0x000C2FFF, 12288, nullptr},
        {"range of 12289", consumerWith({0x19, 0x00, 0x2A, 0x00, 0x30, 0x81, 0x00}, 1), true, 0x000C2FFF, 12288,
         "0x000C0000..0x000C3000 cut to 0x000C0000..0x000C2FFF"},
        {"range from 0x100 cut", consumerWith({0x19, 0x00, 0x1A, 0x00, 0x01, 0x2A, 0xFF, 0xFF, 0x81, 0x00}, 1),
         true, 0x000C30FF, 12288, "cut to 0x000C0100..0x000C30FF"},
        // The descriptor: the first value is cut, the second is past the
        // collection's data items: refused before anything large is built.
        {"582 values 0..0xFFFF", descriptors::everyUsage582, false, 0, 0, "more than 12288 data items"},
        {"cut array and one more field", consumerWith({0x19, 0x00, 0x2A, 0xFF, 0xFF, 0x81, 0x00, 0x09, 0x01, 0x81, 0x02}, 1),
         false, 0, 0, "more than 12288 data items"},
        {"12288 usages", consumerWith(with(times({0x09, 0x01}, 12288), array), 1), true, 0x000C0001, 12288,
         nullptr},
        {"12289 usages", consumerWith(with(times({0x09, 0x01}, 12289), array), 1), false, 0, 0,
         "more than 12288 usages in one main item"},
        {"12287 usages and a range", consumerWith(with(times({0x09, 0x01}, 12287),
                                                       {0x19, 0x00, 0x29, 0x05, 0x81, 0x00}), 1),
         true, 0x000C0001, 12287, nullptr},
        {"12288 usages and a range", consumerWith(with(times({0x09, 0x01}, 12288),
                                                       {0x19, 0x00, 0x29, 0x05, 0x81, 0x00}), 1),
         false, 0, 0, "no usage left for a usage range"},
        {"range 0..0xFFFF and a usage", consumerWith({0x19, 0x00, 0x2A, 0xFF, 0xFF, 0x09, 0x01, 0x81, 0x00}, 1),
         false, 0, 0, "more than 12288 usages in one main item"},
        {"two arrays 0..0xFFFF", consumerWith({0x19, 0x00, 0x2A, 0xFF, 0xFF, 0x81, 0x00}, 2), false, 0, 0,
         "more than 12288 data items"},
    };
    for (const Case &k : cases) {
        ReportDescriptor d;
        std::string why;
        ASSERT_EQ(parseReportDescriptor(k.bytes.data(), k.bytes.size(), d, &why), k.accepted) << k.name << ": " << why;
        // On acceptance the first warning is checked, on refusal the reason; a row with said
        // nullptr needs the checked text empty.
        const std::string said = k.accepted ? (d.warnings.empty() ? std::string() : d.warnings.front()) : why;
        if (k.said)
            EXPECT_NE(said.find(k.said), std::string::npos) << k.name << ": " << said;
        else
            EXPECT_TRUE(said.empty()) << k.name << ": " << said;
        // At most one warning per descriptor, even where a range is cut.
        EXPECT_LE(d.warnings.size(), 1u) << k.name;
        if (!k.accepted)
            continue;
        ASSERT_EQ(d.collections.size(), 1u) << k.name;
        const Collection &c = d.collections[0];
        ASSERT_EQ(c.fields.size(), 1u) << k.name;
        EXPECT_EQ(c.fields[0].usageCount(), k.usages) << k.name;
        EXPECT_EQ(c.fields[0].usageAt(k.usages - 1), k.lastUsage) << k.name;
        // With a single field, the collection's input data indices equal that field's usage count.
        EXPECT_EQ(c.dataIndices[0], k.usages) << k.name;
    }
}

TEST(HidDescriptor, ReportsAreBoundedInFieldsCountAndLength)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    // At most 256 fields per report and a report count up to 12288 are accepted. The two constant
    // fields total 12288 + 4095 = 16383 bytes, the same 16383 the reports tests still send; one
    // byte more is refused.
    const Case cases[] = {
        {"256 fields in one report", consumerWith({0x09, 0x01, 0x81, 0x02}, 256), true},
        {"257 fields in one report", consumerWith({0x09, 0x01, 0x81, 0x02}, 257), false},
        {"report count 12288", consumerWith({0x09, 0x01, 0x96, 0x00, 0x30, 0x81, 0x02}, 1), true},
        {"report count 12289", consumerWith({0x09, 0x01, 0x96, 0x01, 0x30, 0x81, 0x02}, 1), false},
        {"report count 16383", consumerWith({0x09, 0x01, 0x96, 0xFF, 0x3F, 0x81, 0x01}, 1), false},
        {"12288 + 4095 bytes", consumerWith({0x96, 0x00, 0x30, 0x81, 0x01, 0x96, 0xFF, 0x0F, 0x81, 0x01}, 1), true},
        {"12288 + 4096 bytes", consumerWith({0x96, 0x00, 0x30, 0x81, 0x01, 0x96, 0x00, 0x10, 0x81, 0x01}, 1), false},
    };
    for (const Case &k : cases) {
        ReportDescriptor d;
        std::string why;
        EXPECT_EQ(parseReportDescriptor(k.bytes.data(), k.bytes.size(), d, &why), k.accepted) << k.name << ": " << why;
        // A reason is given exactly when the descriptor is refused.
        EXPECT_EQ(why.empty(), k.accepted) << k.name;
    }
}

TEST(HidDescriptor, UsageRangesReadAsBefore)
{
    // The consumer array: one range capability over 0..0x23C, one data index per usage.
    const Collection c = parseOne(descriptors::consumer);
    ASSERT_EQ(c.buttonCaps[0].size(), 1u);
    const Capability &cap = c.buttonCaps[0][0];
    EXPECT_TRUE(cap.isRange);
    EXPECT_EQ(cap.usagePage, 0x0C);
    EXPECT_EQ(cap.usageMin, 0u);
    EXPECT_EQ(cap.usageMax, 0x23Cu);
    EXPECT_EQ(cap.dataIndexMin, 0u);
    EXPECT_EQ(cap.dataIndexMax, 0x23Cu);
    EXPECT_EQ(c.maxUsageListLength(ReportType::Input, 0x0C), 2u);
    // The mouse buttons: a 1-bit variable range, element i is usage 1 + i.
    const Collection m = parseOne(descriptors::mouse);
    EXPECT_EQ(m.buttonCaps[0][0].usageMin, 1u);
    EXPECT_EQ(m.buttonCaps[0][0].usageMax, 5u);
    // Buttons 1..5 take data indices 0..4, so the first value capability starts at 5; the byte
    // 0x1F sets all five buttons.
    EXPECT_EQ(m.buttonCaps[0][0].dataIndexMax, 4u);
    EXPECT_EQ(m.valueCaps[0][0].dataIndexMin, 5u);
    const uint8_t report[] = {0x00, 0x1F, 0x00, 0x00, 0x00};
    std::vector<uint16_t> on;
    EXPECT_EQ(m.usages(ReportType::Input, 0x09, report, sizeof report, on), Status::Success);
    EXPECT_EQ(on, (std::vector<uint16_t>{1, 2, 3, 4, 5}));
}

TEST(HidDescriptor, ShortReportsReadAsBufferTooSmall)
{
    const Collection c = parseOne(descriptors::mouse);
    const uint8_t cut[] = {0x00, 0x01};
    uint32_t raw = 0;
    // The wheel lies past the two bytes given, so the read answers BufferTooSmall instead of a
    // value.
    EXPECT_EQ(c.usageValue(ReportType::Input, 0x01, 0x38, cut, sizeof cut, raw), Status::BufferTooSmall);
}

// One 32-bit value (X) with the given logical and physical ranges, no ids.
std::vector<uint8_t> wideValue(int32_t logicalMin, int32_t logicalMax, int32_t physicalMin, int32_t physicalMax)
{
    std::vector<uint8_t> d = {0x05, 0x01, 0x09, 0x00, 0xA1, 0x01, 0x09, 0x30};
    // Appends a prefix byte, then the 32-bit value low byte first, e.g. -1 as FF FF FF FF.
    auto item = [&d](uint8_t prefix, int32_t v) {
        d.push_back(prefix);
        for (int i = 0; i < 4; ++i)
            d.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    };
    item(0x17, logicalMin);
    item(0x27, logicalMax);
    item(0x37, physicalMin);
    item(0x47, physicalMax);
    d.insert(d.end(), {0x75, 0x20, 0x95, 0x01, 0x81, 0x02, 0xC0});
    return d;
}

TEST(HidDescriptor, ScalingAtThe32BitLimits)
{
    constexpr int32_t lo = INT32_MIN, hi = INT32_MAX;
    struct Case {
        int32_t logicalMin, logicalMax, physicalMin, physicalMax;
        uint32_t raw;
        int32_t scaled;
    };
    // Spans such as INT32_MAX - INT32_MIN = 4294967295 do not fit 32-bit signed arithmetic. For
    // example, logical -1..1 onto the full range maps raw 1 to INT32_MAX and raw 0xFFFFFFFF, read
    // as -1, to INT32_MIN.
    const Case cases[] = {
        {lo, hi, lo, hi, 0x7FFFFFFFu, hi},
        {lo, hi, lo, hi, 0x80000000u, lo},
        {lo, hi, lo, hi, 0xFFFFFFFFu, -1},
        {lo, hi, lo, hi, 0u, 0},
        {0, hi, lo, hi, 0x7FFFFFFFu, hi},
        {0, hi, lo, hi, 0u, lo},
        {lo, hi, 0, 1, 0x7FFFFFFFu, 1},
        {lo, hi, 0, 1, 0x80000000u, 0},
        {-1, 1, lo, hi, 0x00000001u, hi},
        {-1, 1, lo, hi, 0xFFFFFFFFu, lo},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(::testing::Message() << k.logicalMin << ".." << k.logicalMax << " -> " << k.physicalMin
                                          << ".." << k.physicalMax << " raw 0x" << std::hex << k.raw);
        const Collection c = parseOne(wideValue(k.logicalMin, k.logicalMax, k.physicalMin, k.physicalMax));
        // Byte 0 is the report id byte; the raw value follows, low byte first.
        const uint8_t report[] = {0x00, uint8_t(k.raw), uint8_t(k.raw >> 8), uint8_t(k.raw >> 16),
                                  uint8_t(k.raw >> 24)};
        // 12345 is a marker: a call that left scaled alone would not match.
        int32_t scaled = 12345;
        EXPECT_EQ(c.scaledUsageValue(ReportType::Input, 0x01, 0x30, report, sizeof report, scaled), Status::Success);
        EXPECT_EQ(scaled, k.scaled);
    }
}

TEST(HidDescriptor, ExtractBitsIsLittleEndian)
{
    const uint8_t data[] = {0xB4, 0x3C};
    // Bits 0..3 of 0xB4 give 0x4. Bits 4..11 are 0xB4's high nibble B and 0x3C's low nibble C,
    // giving 0xCB. Bits 12..19 are 0x3C's high nibble 3 with zeros above it.
    EXPECT_EQ(extractBits(data, 2, 0, 4), 0x4u);
    EXPECT_EQ(extractBits(data, 2, 4, 8), 0xCBu);
    EXPECT_EQ(extractBits(data, 2, 12, 8), 0x3u);  // bits past the end read as 0
}

} // namespace
