// Device records: one per top-level collection of a node, with report
// buffers, capability arrays and data items built from the descriptor.
#include "GlimInternal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <utility>

namespace glim {

namespace {

void toCaps(const hid::Capability &c, QvHidReportCaps &out)
{
    // A field-by-field copy in which booleans become 0 or 1.
    out.usagePage = c.usagePage;
    out.reportId = c.reportId;
    out.isRange = c.isRange ? 1 : 0;
    out.usageMin = c.usageMin;
    out.usageMax = c.usageMax;
    out.dataIndexMin = c.dataIndexMin;
    out.dataIndexMax = c.dataIndexMax;
    out.linkCollection = c.linkCollection;
    out.bitField = c.bitField;
    out.bitSize = c.bitSize;
    out.reportCount = c.reportCount;
    out.isAbsolute = c.isAbsolute ? 1 : 0;
    out.hasNull = c.hasNull ? 1 : 0;
    out.logicalMin = c.logicalMin;
    out.logicalMax = c.logicalMax;
    out.physicalMin = c.physicalMin;
    out.physicalMax = c.physicalMax;
    out.units = c.units;
    out.unitsExponent = c.unitsExponent;
}

void freeItems(QvHidDataItem *items, uint32_t count)
{
    // Items come from calloc, so unused fields are zero. Only button items own usage arrays, since
    // the union shares that storage with value data. count is the itemCount that buildType keeps,
    // so a partly built array is walked only as far as it was filled.
    if (!items)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        if (items[i].isButtonData) {
            std::free(items[i].u.buttonData.usages);
            std::free(items[i].u.buttonData.previousUsages);
        }
    }
    std::free(items);
}

// Builds buffer, caps and items of one report type. False on allocation failure.
bool buildType(const hid::Collection &c, hid::ReportType type, uint8_t *&buffer, QvHidDataItem *&items,
               uint32_t &itemCount, QvHidReportCaps *&buttonCaps, QvHidReportCaps *&valueCaps)
{
    // t picks input (0), output (1) or feature (2) in the collection's per-type arrays, the same
    // order buildRecord uses for the report lengths.
    const int t = int(type);
    const uint16_t length = c.reportLength[t];
    // A length of 0 leaves buffer null. On any failure, whatever was already allocated stays in
    // the out fields, and releaseRecord frees it.
    if (length) {
        buffer = static_cast<uint8_t *>(std::calloc(length, 1));
        if (!buffer)
            return false;
    }
    const auto &bc = c.buttonCaps[t];
    const auto &vc = c.valueCaps[t];
    if (!bc.empty()) {
        buttonCaps = static_cast<QvHidReportCaps *>(std::calloc(bc.size(), sizeof(QvHidReportCaps)));
        if (!buttonCaps)
            return false;
        for (size_t i = 0; i < bc.size(); ++i)
            toCaps(bc[i], buttonCaps[i]);
    }
    size_t values = 0;
    if (!vc.empty()) {
        valueCaps = static_cast<QvHidReportCaps *>(std::calloc(vc.size(), sizeof(QvHidReportCaps)));
        if (!valueCaps)
            return false;
        for (size_t i = 0; i < vc.size(); ++i) {
            toCaps(vc[i], valueCaps[i]);
            // As many items as the loop below fills; a reversed range has none.
            if (!vc[i].isRange)
                values += 1;
            else if (vc[i].usageMax >= vc[i].usageMin)
                values += size_t(vc[i].usageMax - vc[i].usageMin) + 1;
        }
    }
    // The total is one item per button capability plus one per value usage, which is exactly what
    // the two loops below fill.
    const size_t total = bc.size() + values;
    itemCount = 0;
    if (total == 0)
        return true;
    items = static_cast<QvHidDataItem *>(std::calloc(total, sizeof(QvHidDataItem)));
    if (!items)
        return false;
    size_t k = 0;
    // Per usage page and report id, counted once.
    std::map<std::pair<uint16_t, uint8_t>, uint32_t> listLengths;
    for (const hid::Capability &cap : bc) {
        QvHidDataItem &it = items[k++];
        // The count rises as each slot is taken. If an allocation below fails, freeItems then
        // covers every item that may own arrays.
        itemCount = uint32_t(k);
        it.isButtonData = 1;
        it.usagePage = cap.usagePage;
        it.reportId = cap.reportId;
        it.u.buttonData.usageMin = cap.usageMin;
        it.u.buttonData.usageMax = cap.usageMax;
        const auto key = std::make_pair(cap.usagePage, cap.reportId);
        auto known = listLengths.find(key);
        // maxUsageListLength is looked up once for each usage page and report id pair and reused
        // for later capabilities with the same pair.
        if (known == listLengths.end())
            known = listLengths.emplace(key, c.maxUsageListLength(type, cap.usagePage, cap.reportId)).first;
        // An item lists each usage of its own range at most once, and only
        // what the reports of its id carry: the lists of a collection then add
        // up to no more than its data items, whatever its descriptor.
        const uint32_t range = cap.usageMax >= cap.usageMin ? uint32_t(cap.usageMax - cap.usageMin) + 1 : 0;
        const uint32_t len = std::min(known->second, range);
        it.u.buttonData.maxUsageLength = len;
        // At least one element is allocated, so usages is never null, even when len is 0.
        it.u.buttonData.usages = static_cast<uint16_t *>(std::calloc(len ? len : 1, sizeof(uint16_t)));
        if (!it.u.buttonData.usages)
            return false;
        // Only input items keep a previous list to compare each read against.
        if (type == hid::ReportType::Input) {
            it.u.buttonData.previousUsages = static_cast<uint16_t *>(std::calloc(len ? len : 1, sizeof(uint16_t)));
            if (!it.u.buttonData.previousUsages)
                return false;
        }
    }
    for (const hid::Capability &cap : vc) {
        const uint32_t last = cap.isRange ? cap.usageMax : cap.usageMin;
        // u is 32-bit, so a range ending at 0xFFFF ends instead of wrapping around. A reversed
        // range makes no items, matching the count above.
        for (uint32_t u = cap.usageMin; u <= last; ++u) {
            QvHidDataItem &it = items[k++];
            itemCount = uint32_t(k);
            it.isButtonData = 0;
            it.usagePage = cap.usagePage;
            it.reportId = cap.reportId;
            it.u.valueData.usage = uint16_t(u);
        }
    }
    return true;
}

} // namespace

const ParserData *parserOf(const QvHidDevice &record)
{
    return static_cast<const ParserData *>(record.parserData);
}

bool buildRecord(const hid::NodeInfo &node, const hid::ReportDescriptor &desc, size_t collection,
                 const std::string &path, QvHidDevice &out)
{
    // Zeroing first means releaseRecord on a partly built record frees only what was set.
    std::memset(&out, 0, sizeof out);
    out.handle = -1;
    const hid::Collection &c = desc.collections.at(collection);
    // Allocation failure here returns false before anything is counted or owned.
    ParserData *pd = new (std::nothrow) ParserData;
    if (!pd)
        return false;
    try {
        // Copying the collection and the node name can throw bad_alloc; the new ParserData is
        // deleted in that case.
        pd->collection = c;
        pd->node = node.node;
    } catch (const std::bad_alloc &) {
        delete pd;
        return false;
    }
    pd->nodeUsesIds = desc.usesReportIds;
    pd->multiCollection = desc.collections.size() > 1;
    out.parserData = pd;
    // The count rises once parserData is attached, and releaseRecord lowers it only when
    // parserData is non-null, so every failure path below keeps the count balanced.
    ++lib().liveRecords;
    out.path = strdup(path.c_str());
    if (!out.path) {
        releaseRecord(out);
        return false;
    }
    out.caps.usage = c.usage;
    out.caps.usagePage = c.usagePage;
    out.caps.inputReportByteLength = c.reportLength[0];
    out.caps.outputReportByteLength = c.reportLength[1];
    out.caps.featureReportByteLength = c.reportLength[2];
    out.caps.numberLinkCollectionNodes = c.linkCollectionNodes;
    // Capability counts are narrowed to 16 bits.
    out.caps.numberInputButtonCaps = uint16_t(c.buttonCaps[0].size());
    out.caps.numberInputValueCaps = uint16_t(c.valueCaps[0].size());
    out.caps.numberInputDataIndices = c.dataIndices[0];
    out.caps.numberOutputButtonCaps = uint16_t(c.buttonCaps[1].size());
    out.caps.numberOutputValueCaps = uint16_t(c.valueCaps[1].size());
    out.caps.numberOutputDataIndices = c.dataIndices[1];
    out.caps.numberFeatureButtonCaps = uint16_t(c.buttonCaps[2].size());
    out.caps.numberFeatureValueCaps = uint16_t(c.valueCaps[2].size());
    out.caps.numberFeatureDataIndices = c.dataIndices[2];
    out.attributes.size = sizeof(QvHidAttributes);
    out.attributes.vendorId = node.vendorId;
    out.attributes.productId = node.productId;
    out.attributes.versionNumber = node.version;

    bool ok = false;
    try {
        // Evaluation stops at the first report type that fails, and releaseRecord then frees
        // whatever the earlier types built.
        ok = buildType(c, hid::ReportType::Input, out.inputReportBuffer, out.inputData, out.inputDataLength,
                       out.inputButtonCaps, out.inputValueCaps)
            && buildType(c, hid::ReportType::Output, out.outputReportBuffer, out.outputData, out.outputDataLength,
                         out.outputButtonCaps, out.outputValueCaps)
            && buildType(c, hid::ReportType::Feature, out.featureReportBuffer, out.featureData,
                         out.featureDataLength, out.featureButtonCaps, out.featureValueCaps);
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    if (!ok) {
        releaseRecord(out);
        return false;
    }
    return true;
}

void releaseRecord(QvHidDevice &r)
{
    std::free(r.path);
    r.path = nullptr;
    r.handle = -1;
    // Pointers are nulled and lengths zeroed after freeing, so a second call on the same record
    // frees nothing twice.
    if (r.parserData)
        --lib().liveRecords;
    delete static_cast<ParserData *>(r.parserData);
    r.parserData = nullptr;
    std::free(r.inputReportBuffer);
    std::free(r.outputReportBuffer);
    std::free(r.featureReportBuffer);
    // Items are freed with their lengths before those lengths are zeroed below.
    freeItems(r.inputData, r.inputDataLength);
    freeItems(r.outputData, r.outputDataLength);
    freeItems(r.featureData, r.featureDataLength);
    std::free(r.inputButtonCaps);
    std::free(r.inputValueCaps);
    std::free(r.outputButtonCaps);
    std::free(r.outputValueCaps);
    std::free(r.featureButtonCaps);
    std::free(r.featureValueCaps);
    r.inputReportBuffer = r.outputReportBuffer = r.featureReportBuffer = nullptr;
    r.inputData = r.outputData = r.featureData = nullptr;
    r.inputDataLength = r.outputDataLength = r.featureDataLength = 0;
    r.inputButtonCaps = r.inputValueCaps = nullptr;
    r.outputButtonCaps = r.outputValueCaps = nullptr;
    r.featureButtonCaps = r.featureValueCaps = nullptr;
}

} // namespace glim
