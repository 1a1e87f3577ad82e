/*
 * Parses a HID report descriptor into top-level collections of fields, then decodes reports
 * against that model. parseInto walks the items in one pass. It keeps the global state (with a
 * push/pop stack), local usages that are cleared after every main item, and a running bit offset
 * for each report type and id. Each non-constant Input, Output or Feature item inside a collection
 * becomes a Field. A second pass over each collection then derives report lengths, button and
 * value capabilities, data indices and the sorted value slots. The query methods take a report
 * whose byte 0 is the report id. They read fields bit by bit with extractBits, match button fields
 * for usages and allUsages, and search value slots for usageValue and scaledUsageValue.
 */
#include "platform/hidraw/HidDescriptor.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <tuple>
#include <utility>

namespace platform {
namespace hid {

namespace {

// The global item state that carries from one main item to the next. Raw minimum and maximum
// values are kept with their item sizes, so fixRange can decide their sign later.
struct Globals {
    uint16_t usagePage = 0;
    int64_t logicalMinRaw = 0, logicalMaxRaw = 0, physicalMinRaw = 0, physicalMaxRaw = 0;
    int logicalMinSize = 0, logicalMaxSize = 0, physicalMinSize = 0, physicalMaxSize = 0;
    int32_t unitExponent = 0;
    uint32_t unit = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint8_t reportId = 0;
};

struct LocalUsage {
    uint32_t value;
    bool extended;  // carried its own page in the upper 16 bits
};

// The local item state, reset by clear() after every main item, collection and end collection.
struct Locals {
    std::vector<LocalUsage> usages;
    bool haveMin = false, haveMax = false;
    LocalUsage usageMin{0, false}, usageMax{0, false};
    // Usages the local state has taken so far, counted as the kernel counts
    // them, and how many of them a usage range may still have.
    uint32_t index = 0;
    uint32_t rangeRoom = kMaxDataItems;
    void clear() { *this = Locals(); }
};

std::string hex(uint32_t v)
{
    char buf[16];
    // Always eight hex digits; for example page 0x0009, usage 0x0001 becomes "0x00090001".
    std::snprintf(buf, sizeof buf, "0x%08X", unsigned(v));
    return buf;
}

uint32_t unsignedData(const uint8_t *p, int size)
{
    // Little-endian: bytes {0x34, 0x12} with size 2 give 0x1234, and size 0 gives 0.
    uint32_t v = 0;
    for (int i = 0; i < size; ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

int64_t signedData(uint32_t v, int size)
{
    // Sign-extends according to the item's byte size: 0xFF of size 1 gives -1, while 0xFF of size
    // 2 gives 255. Other sizes give 0.
    switch (size) {
    case 1: return int8_t(v);
    case 2: return int16_t(v);
    case 4: return int32_t(v);
    default: return 0;
    }
}

uint32_t resolve(const LocalUsage &u, uint16_t page)
{
    // A four-byte usage already carries its page. A shorter one takes the usage page in force when
    // the main item is reached; for example page 0x09 with usage 1 gives 0x00090001.
    return u.extended ? u.value : (uint32_t(page) << 16) | (u.value & 0xFFFFu);
}

// Many descriptors write "Logical Maximum 255" in one byte; when the minimum
// is not negative the maximum is read unsigned.
void fixRange(int64_t minRaw, int minSize, int64_t maxRaw, int maxSize, int32_t &minOut, int32_t &maxOut)
{
    int64_t mn = signedData(uint32_t(minRaw), minSize);
    int64_t mx = signedData(uint32_t(maxRaw), maxSize);
    // For example, minimum 0 and maximum 0xFF, both one byte: signed, the maximum is -1, which is
    // below 0, so it is re-read as 255. A minimum of -127 keeps the maximum signed.
    if (mn >= 0 && mx < mn)
        mx = int64_t(uint32_t(maxRaw));
    minOut = int32_t(mn);
    maxOut = int32_t(mx);
}

bool fail(std::string *error, const std::string &why)
{
    // The message is stored only when the caller asked for one; the result is always false.
    if (error)
        *error = why;
    return false;
}

} // namespace

uint32_t Field::arrayUsage(int64_t value) const
{
    if (value < logicalMin || value > logicalMax)
        return 0;
    // An array element holds an index into the usage list offset by logicalMin. With logicalMin 1,
    // value 3 selects usage index 2; values outside the logical range or the list give 0.
    const int64_t index = value - logicalMin;
    if (index < 0 || size_t(index) >= usageCount())
        return 0;
    return usageAt(size_t(index));
}

uint32_t Field::variableUsage(uint32_t element) const
{
    const size_t n = usageCount();
    if (n == 0)
        return 0;
    // Elements past the end of the list repeat its last usage: with 3 usages, element 7 gets usage
    // index 2.
    return usageAt(std::min<size_t>(element, n - 1));
}

bool Field::hasUsageOnPage(uint16_t page) const
{
    // Only the range's first page is checked; the parser rejects any range that crosses pages.
    if (isRange)
        return (usageMin >> 16) == page;
    for (uint32_t u : usages)
        if ((u >> 16) == page)
            return true;
    return false;
}

uint32_t extractBits(const uint8_t *data, size_t length, uint32_t bitOffset, uint32_t bitSize)
{
    // Bits are read least significant first, within and across bytes. For example, offset 4 and
    // size 8 over {0xAB, 0xCD} give 0xDA. Bits past the buffer stay 0, and at most 32 bits are
    // read.
    uint32_t v = 0;
    for (uint32_t i = 0; i < bitSize && i < 32; ++i) {
        const uint32_t bit = bitOffset + i;
        const size_t byte = bit / 8;
        if (byte >= length)
            break;
        if (data[byte] & (1u << (bit % 8)))
            v |= 1u << i;
    }
    return v;
}

bool Collection::hasReportId(ReportType type, uint8_t id) const
{
    const auto &ids = reportIds[int(type)];
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

namespace {

// An upper bound on how many usages one report of this type can list. A reportId of -1 counts
// fields of every id, and page 0 counts every page.
uint32_t usageListLength(const Collection &c, ReportType type, uint16_t page, int reportId)
{
    uint32_t n = 0;
    for (const Field &f : c.fields) {
        if (f.type != type || !f.isButton || (reportId >= 0 && f.reportId != reportId))
            continue;
        if (f.isArray || f.isRange) {
            // Every element of an array, or of a range (one page), can be on.
            if (page == 0 || f.hasUsageOnPage(page))
                n += f.count;
            continue;
        }
        // Elements past the list take its last usage.
        const size_t usages = f.usageCount();
        for (size_t i = 0; i < usages && i < f.count; ++i)
            if (page == 0 || (f.usages[i] >> 16) == page)
                n += i + 1 == usages ? uint32_t(f.count - i) : 1;
    }
    return n;
}

} // namespace

uint32_t Collection::maxUsageListLength(ReportType type, uint16_t page) const
{
    return usageListLength(*this, type, page, -1);
}

uint32_t Collection::maxUsageListLength(ReportType type, uint16_t page, uint8_t reportId) const
{
    return usageListLength(*this, type, page, reportId);
}

namespace {

// The page and usage that element e of a button field reports; 0 for none.
uint32_t elementUsage(const Field &f, const uint8_t *data, size_t dataLength, uint32_t e)
{
    const uint32_t raw = extractBits(data, dataLength, f.bitOffset + e * f.bitSize, f.bitSize);
    if (f.isArray) {
        // When the logical minimum is negative, the raw bits are sign-extended by whole bytes, so
        // an 8-bit 0xFF becomes -1 before the lookup.
        const int64_t v = f.logicalMin < 0 ? signedData(raw, int((f.bitSize + 7) / 8)) : int64_t(raw);
        return f.arrayUsage(v);
    }
    // A variable element names its usage only when its bits are non-zero, which is the "on" state
    // of a one-bit button.
    return raw != 0 ? f.variableUsage(e) : 0;
}

} // namespace

Status Collection::usages(ReportType type, uint16_t page, const uint8_t *report, size_t length,
                          std::vector<uint16_t> &out) const
{
    out.clear();
    if (!report || length == 0)
        return Status::BufferTooSmall;
    // A zero length means the collection has no report of this type at all.
    if (reportLength[int(type)] == 0)
        return Status::ReportDoesNotExist;
    const uint8_t id = report[0];
    bool pageFound = false;
    bool idFound = false;
    const uint8_t *data = report + 1;
    const size_t dataLength = length - 1;
    for (const Field &f : fields) {
        if (f.type != type || !f.isButton)
            continue;
        if (page != 0 && !f.hasUsageOnPage(page))
            continue;
        // The status order: with no button field on the page the result is UsageNotFound; with
        // fields on the page but none carrying the report's id, it is IncompatibleReportId.
        pageFound = true;
        if (f.reportId != id)
            continue;
        idFound = true;
        for (uint32_t e = 0; e < f.count; ++e) {
            const uint32_t usage = elementUsage(f, data, dataLength, e);
            // Array fields can name usages from several pages, so each usage is checked against
            // the page again; usage 0 is never reported.
            if (usage == 0 || (page != 0 && (usage >> 16) != page) || (usage & 0xFFFFu) == 0)
                continue;
            out.push_back(uint16_t(usage & 0xFFFFu));
        }
    }
    if (!pageFound)
        return Status::UsageNotFound;
    if (!idFound)
        return Status::IncompatibleReportId;
    return Status::Success;
}

// Like usages() with no page filter, and each result keeps its page in the upper 16 bits.
Status Collection::allUsages(ReportType type, const uint8_t *report, size_t length, std::vector<uint32_t> &out) const
{
    out.clear();
    if (!report || length == 0)
        return Status::BufferTooSmall;
    if (reportLength[int(type)] == 0)
        return Status::ReportDoesNotExist;
    const uint8_t id = report[0];
    bool any = false;
    bool idFound = false;
    for (const Field &f : fields) {
        if (f.type != type || !f.isButton)
            continue;
        any = true;
        if (f.reportId != id)
            continue;
        idFound = true;
        for (uint32_t e = 0; e < f.count; ++e) {
            const uint32_t usage = elementUsage(f, report + 1, length - 1, e);
            if ((usage & 0xFFFFu) != 0)
                out.push_back(usage);
        }
    }
    if (!any)
        return Status::UsageNotFound;
    if (!idFound)
        return Status::IncompatibleReportId;
    return Status::Success;
}

namespace {

// Finds the value field and element for a usage; status when there is none.
Status findValue(const Collection &c, ReportType type, uint16_t page, uint16_t usage, uint8_t id,
                 const Field *&field, uint32_t &element)
{
    // The value slots are sorted by usage, then field, then element, so lower_bound reaches the
    // first slot for the usage and the loop walks its equal neighbours.
    const uint32_t wanted = (uint32_t(page) << 16) | usage;
    const auto &slots = c.valueSlots[int(type)];
    auto it = std::lower_bound(slots.begin(), slots.end(), wanted,
                               [](const ValueSlot &s, uint32_t u) { return s.usage < u; });
    bool seen = false;
    // In field order: the first field of the report that carries the usage.
    for (; it != slots.end() && it->usage == wanted; ++it) {
        seen = true;
        const Field &f = c.fields[it->field];
        if (f.reportId != id)
            continue;
        field = &f;
        element = it->element;
        return Status::Success;
    }
    // A usage found only under other report ids gives IncompatibleReportId, not UsageNotFound.
    return seen ? Status::IncompatibleReportId : Status::UsageNotFound;
}

// The raw bits of a usage's value in a report (id byte first), with its field.
Status rawValue(const Collection &c, ReportType type, uint16_t page, uint16_t usage, const uint8_t *report,
                size_t length, const Field *&field, uint32_t &raw)
{
    if (!report || length == 0)
        return Status::BufferTooSmall;
    uint32_t e = 0;
    Status s = findValue(c, type, page, usage, report[0], field, e);
    if (s != Status::Success)
        return s;
    const uint32_t bit = field->bitOffset + e * field->bitSize;
    // The whole value must fit in the data bytes after the id. For example, bit 12 with size 8
    // needs (12 + 8 + 7) / 8 = 3 data bytes, so length must be at least 4.
    if ((bit + field->bitSize + 7) / 8 > length - 1)
        return Status::BufferTooSmall;
    raw = extractBits(report + 1, length - 1, bit, field->bitSize);
    return Status::Success;
}

} // namespace

Status Collection::usageValue(ReportType type, uint16_t page, uint16_t usage, const uint8_t *report,
                              size_t length, uint32_t &value) const
{
    // The raw bits, zero-extended and not scaled; scaledUsageValue does sign and physical scaling.
    value = 0;
    const Field *f = nullptr;
    uint32_t raw = 0;
    const Status s = rawValue(*this, type, page, usage, report, length, f, raw);
    if (s == Status::Success)
        value = raw;
    return s;
}

Status Collection::scaledUsageValue(ReportType type, uint16_t page, uint16_t usage,
                                    const uint8_t *report, size_t length, int32_t &value) const
{
    value = 0;
    const Field *f = nullptr;
    uint32_t raw = 0;
    const Status s = rawValue(*this, type, page, usage, report, length, f, raw);
    if (s != Status::Success)
        return s;
    int64_t v = raw;
    // With a negative logical minimum the top bit is a sign bit: an 8-bit 0xF0 gives 240 - 256 =
    // -16.
    if (f->logicalMin < 0 && f->bitSize > 0 && f->bitSize < 32 && (raw & (1u << (f->bitSize - 1))))
        v = int64_t(raw) - (int64_t(1) << f->bitSize);
    else if (f->logicalMin < 0 && f->bitSize == 32)
        v = int32_t(raw);
    // An empty or inverted logical range cannot be scaled, so it is refused before the range test.
    if (f->logicalMax <= f->logicalMin)
        return Status::BadLogPhyValues;
    if (v < f->logicalMin || v > f->logicalMax)
        return f->hasNull() ? Status::NullValue : Status::ValueOutOfRange;
    int64_t pmin = f->physicalMin, pmax = f->physicalMax;
    if (pmin == 0 && pmax == 0) {  // no physical range: the logical one stands
        value = int32_t(v);
        return Status::Success;
    }
    if (pmax <= pmin)
        return Status::BadLogPhyValues;
    // Each factor is below 2^32, so their product fits 64 unsigned bits; the
    // quotient is at most pmax - pmin, so the result stays in pmin..pmax.
    const uint64_t offset = uint64_t(v - f->logicalMin);
    const uint64_t span = uint64_t(pmax - pmin);
    const uint64_t logicalSpan = uint64_t(int64_t(f->logicalMax) - f->logicalMin);
    // Integer interpolation rounding down: logical 0 to 255, physical 0 to 1000, and v = 128 give
    // 128 × 1000 / 255 = 501.
    value = int32_t(pmin + int64_t(offset * span / logicalSpan));
    return Status::Success;
}

namespace {

bool parseInto(const uint8_t *data, size_t length, ReportDescriptor &out, std::string *error)
{
    if (!data || length == 0)
        return fail(error, "empty report descriptor");

    Globals g;
    std::vector<Globals> stack;
    Locals l;
    int depth = 0;
    std::vector<uint16_t> linkStack;
    // Bit positions run per report type and id over the whole descriptor.
    std::map<std::pair<int, uint8_t>, uint32_t> bits;
    // Which collection owns which (type, id).
    std::map<std::pair<int, uint8_t>, size_t> owner;
    std::map<std::pair<int, uint8_t>, uint32_t> fieldsPerReport;
    // Counts data indices so the per-collection limit can be enforced; it is reset when a new
    // top-level collection opens.
    uint32_t dataItems[kReportTypes] = {0, 0, 0};  // of the current collection

    size_t pos = 0;
    while (pos < length) {
        const uint8_t prefix = data[pos];
        if (prefix == 0xFE) {  // long item: skipped, nothing we use is long
            // A long item's header is three bytes (prefix, data size, tag), followed by data[pos +
            // 1] data bytes.
            if (pos + 2 >= length)
                return fail(error, "truncated long item");
            pos += 3 + data[pos + 1];
            continue;
        }
        // The short-item size code 0, 1, 2 or 3 stands for 0, 1, 2 or 4 data bytes.
        int size = prefix & 0x03;
        if (size == 3)
            size = 4;
        // Type 0 is main, 1 is global and 2 is local; the tag sits in the high nibble.
        const int type = (prefix >> 2) & 0x03;
        const int tag = prefix >> 4;
        if (pos + 1 + size > length)
            return fail(error, "truncated item at offset " + std::to_string(pos));
        const uint32_t value = unsignedData(data + pos + 1, size);
        pos += 1 + size;

        if (type == 0) {  // main
            switch (tag) {
            case 0x8: case 0x9: case 0xB: {
                const ReportType rt = tag == 0x8 ? ReportType::Input : tag == 0x9 ? ReportType::Output : ReportType::Feature;
                if (g.reportCount > kMaxReportCount)
                    return fail(error, "report count " + std::to_string(g.reportCount) + " above "
                                           + std::to_string(kMaxReportCount));
                // Computed in 64 bits, so a large size times count cannot wrap before the length
                // check.
                const uint64_t total = uint64_t(g.reportSize) * g.reportCount;
                auto key = std::make_pair(int(rt), g.reportId);
                // Held by reference: the bit offset runs on across every item of this report type
                // and id, even when those items are in different collections.
                uint32_t &offset = bits[key];
                if (offset + total > uint64_t(kMaxReportBytes) * 8)
                    return fail(error, "report " + std::to_string(g.reportId) + " longer than "
                                           + std::to_string(kMaxReportBytes) + " bytes");
                // Main items outside any collection still take bits (see the offset update below)
                // but yield no field.
                if (depth > 0 && !out.collections.empty()) {
                    Collection &c = out.collections.back();
                    auto &ids = c.reportIds[int(rt)];
                    if (std::find(ids.begin(), ids.end(), g.reportId) == ids.end())
                        ids.push_back(g.reportId);
                    owner[key] = out.collections.size() - 1;
                    const bool constant = value & 0x01;
                    // Constant items (bit 0 set) are padding, and sizes above 32 bits are not
                    // decoded; neither becomes a field, but both still take their bits.
                    if (!constant && g.reportCount > 0 && g.reportSize > 0 && g.reportSize <= 32) {
                        Field f;
                        f.type = rt;
                        f.reportId = g.reportId;
                        f.bitOffset = offset;
                        f.bitSize = g.reportSize;
                        f.count = g.reportCount;
                        f.flags = value;
                        // Bit 1 clear marks an array and bit 1 set a variable; arrays and one-bit
                        // variables are treated as buttons.
                        f.isArray = !(value & 0x02);
                        f.isButton = f.isArray || g.reportSize == 1;
                        fixRange(g.logicalMinRaw, g.logicalMinSize, g.logicalMaxRaw, g.logicalMaxSize,
                                 f.logicalMin, f.logicalMax);
                        fixRange(g.physicalMinRaw, g.physicalMinSize, g.physicalMaxRaw, g.physicalMaxSize,
                                 f.physicalMin, f.physicalMax);
                        f.unit = g.unit;
                        f.unitExponent = g.unitExponent;
                        f.linkCollection = linkStack.empty() ? 0 : linkStack.back();
                        // An explicit usage list takes precedence over a usage minimum/maximum
                        // pair.
                        if (!l.usages.empty()) {
                            for (const LocalUsage &u : l.usages)
                                f.usages.push_back(resolve(u, g.usagePage));
                        } else if (l.haveMin && l.haveMax) {
                            const uint32_t mn = resolve(l.usageMin, g.usagePage);
                            uint32_t mx = resolve(l.usageMax, g.usagePage);
                            // A range stays on one usage page: the capabilities
                            // keep only the page of its first usage.
                            if (mx < mn || (mx >> 16) != (mn >> 16))
                                return fail(error, "bad usage range");
                            // For example, with rangeRoom 10, mn 0x00090001 and mx 0x00090020, mx
                            // - mn = 31 ≥ 10, so the range is cut to 0x00090001..0x0009000A.
                            if (mx - mn >= l.rangeRoom) {
                                // As the kernel does: keep the first usages, drop the rest.
                                const uint32_t cut = mn + l.rangeRoom - 1;
                                out.warnings.push_back("collection " + std::to_string(out.collections.size())
                                                       + ": usage range " + hex(mn) + ".." + hex(mx)
                                                       + " cut to " + hex(mn) + ".." + hex(cut)
                                                       + " (more than " + std::to_string(kMaxDataItems)
                                                       + " usages)");
                                mx = cut;
                            }
                            f.isRange = true;
                            f.usageMin = mn;
                            f.usageMax = mx;
                        }
                        const size_t usages = f.usageCount();
                        if (usages > 0) {
                            // Data indices: one per usage of a range or an
                            // array, one per element a list of usages names.
                            const size_t items = f.isRange || f.isArray ? usages : std::min<size_t>(usages, f.count);
                            uint32_t &held = dataItems[int(rt)];
                            if (held + items > kMaxDataItems)
                                return fail(error, "collection " + std::to_string(out.collections.size())
                                                       + " has more than " + std::to_string(kMaxDataItems)
                                                       + " data items");
                            held += uint32_t(items);
                            // Only fields that have usages count toward the per-report field
                            // limit.
                            if (++fieldsPerReport[key] > kMaxFieldsPerReport)
                                return fail(error, "report " + std::to_string(g.reportId) + " has more than "
                                                       + std::to_string(kMaxFieldsPerReport) + " fields");
                            c.fields.push_back(std::move(f));
                        }
                    }
                }
                // The offset advances even for padding and fieldless items, so later fields of the
                // same report keep their bit positions.
                offset += uint32_t(total);
                l.clear();
                break;
            }
            case 0xA: {  // collection
                // Only a top-level collection starts a new Collection, named by its first local
                // usage. Nested ones only add link collection numbers, and linkStack's top is the
                // number that fields record.
                if (depth == 0) {
                    Collection c;
                    uint32_t u = l.usages.empty() ? 0 : resolve(l.usages.front(), g.usagePage);
                    c.usagePage = uint16_t(u >> 16);
                    c.usage = uint16_t(u & 0xFFFF);
                    c.linkCollectionNodes = 1;
                    out.collections.push_back(std::move(c));
                    linkStack.assign(1, 0);
                    std::fill(std::begin(dataItems), std::end(dataItems), 0);
                } else if (!out.collections.empty()) {
                    Collection &c = out.collections.back();
                    linkStack.push_back(c.linkCollectionNodes);
                    ++c.linkCollectionNodes;
                }
                ++depth;
                if (depth > 64)
                    return fail(error, "collections nested too deep");
                l.clear();
                break;
            }
            case 0xC:
                if (depth == 0)
                    return fail(error, "end collection without collection");
                --depth;
                if (!linkStack.empty())
                    linkStack.pop_back();
                l.clear();
                break;
            default:
                l.clear();
                break;
            }
        } else if (type == 1) {  // global
            switch (tag) {
            case 0x0: g.usagePage = uint16_t(value); break;
            case 0x1: g.logicalMinRaw = value; g.logicalMinSize = size; break;
            case 0x2: g.logicalMaxRaw = value; g.logicalMaxSize = size; break;
            case 0x3: g.physicalMinRaw = value; g.physicalMinSize = size; break;
            case 0x4: g.physicalMaxRaw = value; g.physicalMaxSize = size; break;
            case 0x5: g.unitExponent = int32_t(signedData(value, size)); break;
            case 0x6: g.unit = value; break;
            case 0x7: g.reportSize = value; break;
            case 0x8:
                // Report id 0 and values above 255 are refused; any accepted id marks the whole
                // descriptor as using report ids.
                if (value == 0 || value > 255)
                    return fail(error, "bad report id");
                g.reportId = uint8_t(value);
                out.usesReportIds = true;
                break;
            case 0x9: g.reportCount = value; break;
            // Push and pop save and restore the whole global state, including the report id and
            // size.
            case 0xA: stack.push_back(g); break;
            case 0xB:
                if (stack.empty())
                    return fail(error, "pop without push");
                g = stack.back();
                stack.pop_back();
                break;
            default: break;
            }
        } else if (type == 2) {  // local
            switch (tag) {
            case 0x0:
                if (l.index >= kMaxDataItems)
                    return fail(error, "more than " + std::to_string(kMaxDataItems) + " usages in one main item");
                // Each Usage item takes one usage index; a four-byte item carries its own page.
                l.usages.push_back({value, size == 4});
                ++l.index;
                break;
            case 0x1: l.usageMin = {value, size == 4}; l.haveMin = true; break;
            case 0x2: {
                l.usageMax = {value, size == 4};
                l.haveMax = true;
                if (!l.haveMin)
                    break;
                // A range takes what is left of the usage index; with nothing
                // left the kernel refuses the descriptor.
                const uint64_t count = value >= l.usageMin.value ? uint64_t(value) - l.usageMin.value + 1 : 0;
                const uint32_t left = kMaxDataItems - l.index;
                if (count > 0 && left == 0)
                    return fail(error, "no usage left for a usage range (" + std::to_string(kMaxDataItems)
                                           + " usages in one main item)");
                // Remembered so the main item can cut the range to the indices still free.
                l.rangeRoom = left;
                l.index += uint32_t(std::min<uint64_t>(count, left));
                break;
            }
            default: break;
            }
        }
    }
    if (depth != 0)
        return fail(error, "unbalanced collections");
    if (out.collections.empty())
        return fail(error, "no top-level collection");

    for (size_t ci = 0; ci < out.collections.size(); ++ci) {
        Collection &c = out.collections[ci];
        c.deviceUsesReportIds = out.usesReportIds;
        for (int t = 0; t < kReportTypes; ++t) {
            uint32_t maxBits = 0;
            bool any = false;
            // A collection counts a report id only when it was the last one to have a main item of
            // it; ids spread over several collections go to the last of them.
            for (uint8_t id : c.reportIds[t]) {
                auto it = owner.find({t, id});
                if (it == owner.end() || it->second != ci)
                    continue;
                any = true;
                maxBits = std::max(maxBits, bits[{t, id}]);
            }
            // Data bytes rounded up plus one byte for the report id, which is counted even without
            // ids; for example 20 bits give 3 + 1 = 4.
            c.reportLength[t] = any && maxBits > 0 ? uint16_t((maxBits + 7) / 8 + 1) : 0;
        }
        // Capabilities, one per usage run, with data indices per report type.
        uint16_t nextIndex[kReportTypes] = {0, 0, 0};
        for (size_t fi = 0; fi < c.fields.size(); ++fi) {
            Field &f = c.fields[fi];
            const int t = int(f.type);
            auto base = [&](Capability &cap) {
                cap.reportId = f.reportId;
                cap.linkCollection = f.linkCollection;
                cap.bitField = uint16_t(f.flags & 0xFFFF);
                cap.bitSize = uint16_t(f.bitSize);
                cap.isAbsolute = f.isAbsolute();
                cap.hasNull = f.hasNull();
                cap.logicalMin = f.logicalMin;
                cap.logicalMax = f.logicalMax;
                cap.physicalMin = f.physicalMin;
                cap.physicalMax = f.physicalMax;
                cap.units = f.unit;
                cap.unitsExponent = f.unitExponent;
                cap.field = fi;
            };
            auto &caps = f.isButton ? c.buttonCaps[t] : c.valueCaps[t];
            f.dataIndexMin = nextIndex[t];
            if (f.isRange) {
                Capability cap;
                base(cap);
                cap.isRange = true;
                cap.usagePage = uint16_t(f.usageMin >> 16);
                cap.usageMin = uint16_t(f.usageMin & 0xFFFF);
                cap.usageMax = uint16_t(f.usageMax & 0xFFFF);
                cap.reportCount = uint16_t(f.count);
                cap.dataIndexMin = nextIndex[t];
                cap.dataIndexMax = uint16_t(nextIndex[t] + f.usageCount() - 1);
                nextIndex[t] = uint16_t(nextIndex[t] + f.usageCount());
                caps.push_back(cap);
            } else {
                const size_t n = f.isArray ? f.usages.size() : std::min<size_t>(f.usages.size(), f.count);
                for (size_t i = 0; i < n; ++i) {
                    Capability cap;
                    base(cap);
                    cap.usagePage = uint16_t(f.usages[i] >> 16);
                    cap.usageMin = cap.usageMax = uint16_t(f.usages[i] & 0xFFFF);
                    if (f.isArray)
                        cap.reportCount = uint16_t(f.count);
                    else
                        cap.reportCount = uint16_t(i + 1 == n ? f.count - (n - 1) : 1);
                    cap.firstElement = f.isArray ? 0 : uint32_t(i);
                    cap.dataIndexMin = cap.dataIndexMax = nextIndex[t]++;
                    caps.push_back(cap);
                }
            }
            // Stays 0 when the type has no data indices yet.
            f.dataIndexMax = nextIndex[t] ? uint16_t(nextIndex[t] - 1) : 0;
            if (!f.isButton)  // usage i of a value field is its element i
                for (size_t i = 0; i < f.usageCount() && i < f.count; ++i)
                    c.valueSlots[t].push_back({f.usageAt(i), uint32_t(fi), uint32_t(i)});
        }
        for (int t = 0; t < kReportTypes; ++t) {
            c.dataIndices[t] = nextIndex[t];
            // A usage named twice in one field is found at its first element.
            auto &slots = c.valueSlots[t];
            std::sort(slots.begin(), slots.end(), [](const ValueSlot &a, const ValueSlot &b) {
                return std::tie(a.usage, a.field, a.element) < std::tie(b.usage, b.field, b.element);
            });
            // After sorting, the lowest element of each (usage, field) pair comes first; unique
            // keeps that one and drops later duplicates.
            slots.erase(std::unique(slots.begin(), slots.end(),
                                    [](const ValueSlot &a, const ValueSlot &b) {
                                        return a.usage == b.usage && a.field == b.field;
                                    }),
                        slots.end());
        }
    }
    return true;
}

} // namespace

bool parseReportDescriptor(const uint8_t *data, size_t length, ReportDescriptor &out, std::string *error)
{
    // Cleared first so nothing from a previous parse mixes with this one.
    out = ReportDescriptor();
    if (parseInto(data, length, out, error))
        return true;
    out = ReportDescriptor();  // nothing half-built is left behind
    return false;
}

} // namespace hid
} // namespace platform
