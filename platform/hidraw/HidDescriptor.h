#pragma once
// HID report-descriptor parser: splits a descriptor into its top-level
// collections and answers the questions the library asks of a report
// (report lengths, button and value capabilities, usages that are on,
// raw and scaled values). No Qt, no kernel headers.
//
// Report buffers handed to the readers always start with the report-id byte
// (0 for a device without report ids), and report lengths count that byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace hid {

enum class ReportType : int { Input = 0, Output = 1, Feature = 2 };
constexpr int kReportTypes = 3;

enum class Status : uint32_t {
    Success = 0,
    UsageNotFound = 1,
    ReportDoesNotExist = 2,
    IncompatibleReportId = 3,
    BufferTooSmall = 4,
    ValueOutOfRange = 5,
    BadLogPhyValues = 6,
    NullValue = 7,
};

// One data main item (Input, Output or Feature) of a top-level collection.
struct Field {
    ReportType type = ReportType::Input;
    uint8_t reportId = 0;
    uint32_t bitOffset = 0;       // from the first data byte (after the id byte)
    uint32_t bitSize = 0;
    uint32_t count = 0;
    uint32_t flags = 0;           // the main item's data bits
    bool isArray = false;
    bool isButton = false;        // 1-bit variables and arrays
    bool isRange = false;
    // Extended usages (page << 16 | usage): a range is kept as its two ends,
    // a list of single usages as the list.
    std::vector<uint32_t> usages;
    uint32_t usageMin = 0;
    uint32_t usageMax = 0;
    int32_t logicalMin = 0;
    int32_t logicalMax = 0;
    int32_t physicalMin = 0;
    int32_t physicalMax = 0;
    uint32_t unit = 0;
    int32_t unitExponent = 0;
    uint16_t linkCollection = 0;  // index among the collection's link nodes
    uint16_t dataIndexMin = 0;
    uint16_t dataIndexMax = 0;

    bool isAbsolute() const { return (flags & 0x04u) == 0; }
    bool hasNull() const { return (flags & 0x40u) != 0; }
    size_t usageCount() const { return isRange ? size_t(usageMax - usageMin) + 1 : usages.size(); }
    uint32_t usageAt(size_t i) const { return isRange ? usageMin + uint32_t(i) : usages[i]; }
    bool hasUsageOnPage(uint16_t page) const;
    // Usage of array slot value v, or of variable element i; 0 when none.
    uint32_t arrayUsage(int64_t value) const;
    uint32_t variableUsage(uint32_t element) const;
};

// A button or value capability, one per usage run of a field.
struct Capability {
    uint16_t usagePage = 0;
    uint8_t reportId = 0;
    bool isRange = false;
    uint16_t usageMin = 0;
    uint16_t usageMax = 0;
    uint16_t dataIndexMin = 0;
    uint16_t dataIndexMax = 0;
    uint16_t linkCollection = 0;
    uint16_t bitField = 0;
    uint16_t bitSize = 0;
    uint16_t reportCount = 0;
    bool isAbsolute = true;
    bool hasNull = false;
    int32_t logicalMin = 0;
    int32_t logicalMax = 0;
    int32_t physicalMin = 0;
    int32_t physicalMax = 0;
    uint32_t units = 0;
    int32_t unitsExponent = 0;
    size_t field = 0;             // index into Collection::fields
    uint32_t firstElement = 0;    // first element of the field this cap covers
};

// Where a value usage lives: the field and the element that carry it.
struct ValueSlot {
    uint32_t usage = 0;           // extended
    uint32_t field = 0;           // index into Collection::fields
    uint32_t element = 0;
};

struct Collection {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint16_t linkCollectionNodes = 0;
    bool deviceUsesReportIds = false;
    std::vector<Field> fields;
    std::vector<Capability> buttonCaps[kReportTypes];
    std::vector<Capability> valueCaps[kReportTypes];
    uint16_t reportLength[kReportTypes] = {0, 0, 0};  // bytes, with the id byte
    uint16_t dataIndices[kReportTypes] = {0, 0, 0};
    std::vector<uint8_t> reportIds[kReportTypes];    // ids carried by this collection
    // Value usages sorted by usage, then field, so that a lookup does not walk
    // every field. Built by the parser from the fields.
    std::vector<ValueSlot> valueSlots[kReportTypes];

    bool hasReportId(ReportType type, uint8_t id) const;

    // Most usages that usages() can return for the page (0 = every page).
    uint32_t maxUsageListLength(ReportType type, uint16_t usagePage) const;
    // The same for the reports of one id only.
    uint32_t maxUsageListLength(ReportType type, uint16_t usagePage, uint8_t reportId) const;
    // Button usages that are on in the report (report[0] is the id).
    Status usages(ReportType type, uint16_t usagePage, const uint8_t *report, size_t length,
                  std::vector<uint16_t> &out) const;
    // The same for every page at once, in one pass over the report: extended
    // usages (page << 16 | usage).
    Status allUsages(ReportType type, const uint8_t *report, size_t length, std::vector<uint32_t> &out) const;
    Status usageValue(ReportType type, uint16_t usagePage, uint16_t usage, const uint8_t *report,
                      size_t length, uint32_t &value) const;
    Status scaledUsageValue(ReportType type, uint16_t usagePage, uint16_t usage,
                            const uint8_t *report, size_t length, int32_t &value) const;
};

struct ReportDescriptor {
    std::vector<Collection> collections;
    bool usesReportIds = false;
    // What the parser cut to fit the bounds below, one line each.
    std::vector<std::string> warnings;
};

// Bounds as the kernel's HID parser sets them: usages of one main item (also
// the data items a collection may carry per report type), elements of one
// main item, fields of one report and the bytes of one report (without its
// id byte).
constexpr uint32_t kMaxDataItems = 12288;
constexpr uint32_t kMaxReportCount = 12288;
constexpr uint32_t kMaxFieldsPerReport = 256;
constexpr uint32_t kMaxReportBytes = 16383;

// False (with a reason, and an empty result) for a descriptor that cannot be
// walked: truncated items, unbalanced collections, a report id of 0, absurd
// sizes, more than the bounds above. As the kernel does, a usage range wider
// than the usages one main item may have is cut to fit (with a warning), and
// only a range with no usage left refuses the descriptor.
bool parseReportDescriptor(const uint8_t *data, size_t length, ReportDescriptor &out,
                           std::string *error = nullptr);

// Raw bits of a report, little-endian as HID lays them out.
uint32_t extractBits(const uint8_t *data, size_t length, uint32_t bitOffset, uint32_t bitSize);

} // namespace hid
} // namespace platform
