// The library's reader path on a device's own bytes: the report descriptor
// is parsed, a record is built for one of its collections, and the rest of
// the input is cut into input reports that are unpacked into data items.
//
// Input: u8 collection, u16 descriptor length, descriptor, reports.
#include "FuzzSupport.h"
#include "GlimInternal.h"

#include <vector>

using namespace glim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const size_t collection = in.u8();
    // Buffers of exactly the bytes given, so a read past either end is seen.
    const std::string text = in.bytes(in.u16());
    const std::vector<uint8_t> descriptor(text.begin(), text.end());
    const std::string reports = in.rest();

    hid::ReportDescriptor desc;
    std::string error;
    if (!hid::parseReportDescriptor(descriptor.data(), descriptor.size(), desc, &error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    if (desc.collections.empty())
        return 0;

    hid::NodeInfo node;
    node.node = "sim:fuzz";
    node.descriptor = descriptor;
    QvHidDevice record{};
    if (!buildRecord(node, desc, collection % desc.collections.size(), "\\\\?\\hid#vid_1234&pid_0001#fuzz", record))
        return 0;

    // The release copy the reader keeps beside the record.
    std::vector<QvHidDataItem> release(record.inputData, record.inputData + record.inputDataLength);
    std::vector<std::vector<uint16_t>> lists(release.size());
    for (size_t i = 0; i < release.size(); ++i) {
        if (!release[i].isButtonData)
            continue;
        lists[i].assign(std::max<uint32_t>(release[i].u.buttonData.maxUsageLength, 1), 0);
        release[i].u.buttonData.usages = lists[i].data();
    }

    const hid::Collection &parser = parserOf(record)->collection;
    const size_t reportLength = std::max<size_t>(record.caps.inputReportByteLength, 1);
    for (size_t at = 0; at < reports.size(); at += reportLength) {
        const size_t n = std::min(reportLength, reports.size() - at);
        const std::vector<uint8_t> report(reports.begin() + long(at), reports.begin() + long(at + n));
        const uint8_t *bytes = report.data();
        unpackReport(bytes, uint32_t(n), record.inputData, record.inputDataLength, release.data(), parser);
        // The per-usage questions a caller may ask of the same report.
        for (const hid::Capability &cap : parser.valueCaps[int(hid::ReportType::Input)]) {
            uint32_t raw = 0;
            int32_t scaled = 0;
            parser.usageValue(hid::ReportType::Input, cap.usagePage, cap.usageMin, bytes, n, raw);
            parser.scaledUsageValue(hid::ReportType::Input, cap.usagePage, cap.usageMin, bytes, n, scaled);
        }
    }
    releaseRecord(record);
    return 0;
}
