// Unpacking one input report of a hostile descriptor (4 KB: an array of
// 12288 ten-bit elements naming 815 usages on 815 pages, one data item per
// page) beside its floor: the one pass that reads every element of the
// report, which no unpacking can skip.
#include "BenchFloor.h"
#include "GlimInternal.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace glim;
using benchfloor::Clock;

std::vector<uint8_t> manyPagesDescriptor(int &pages)
{
    std::vector<uint8_t> d = {0x05, 0x09, 0xA1, 0x01, 0x85, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x03,
                              0x75, 0x0A, 0x96, 0x00, 0x30};
    pages = 0;
    while (d.size() + 6 < 4096) {
        const uint16_t page = uint16_t(0x100 + pages++);
        d.insert(d.end(), {0x0B, 0x01, 0x00, uint8_t(page & 0xFF), uint8_t(page >> 8)});  // usage 1 of the page
    }
    d.insert(d.end(), {0x80, 0x00, 0xC0});  // Input (array), end collection
    return d;
}

void BM_HostileReportUnpack(benchmark::State &state)
{
    int pages = 0;
    const std::vector<uint8_t> descriptor = manyPagesDescriptor(pages);
    hid::ReportDescriptor desc;
    hid::NodeInfo node;
    node.node = "sim:bench";
    QvHidDevice record{};
    if (!hid::parseReportDescriptor(descriptor.data(), descriptor.size(), desc)
        || !buildRecord(node, desc, 0, "\\\\?\\hid#vid_1234&pid_0001#bench", record)) {
        state.SkipWithError("descriptor refused");
        return;
    }
    const hid::Collection &parser = parserOf(record)->collection;
    // Every element names another page, in turn.
    std::vector<uint8_t> report(record.caps.inputReportByteLength, 0);
    report[0] = 0x01;
    for (uint32_t e = 0; e < 12288; ++e)
        for (uint32_t b = 0; b < 10; ++b)
            if (((e % uint32_t(pages)) >> b) & 1)
                report[1 + (e * 10 + b) / 8] |= uint8_t(1u << ((e * 10 + b) % 8));

    benchfloor::Samples ours, floor;
    std::vector<uint32_t> all;
    for (auto _ : state) {
        report[1] ^= 0x01;  // a change each time
        auto t0 = Clock::now();
        const bool ok = unpackReport(report.data(), uint32_t(report.size()), record.inputData, record.inputDataLength,
                                     nullptr, parser);
        ours.add(benchfloor::microsecondsSince(t0));
        t0 = Clock::now();
        parser.allUsages(hid::ReportType::Input, report.data(), report.size(), all);
        benchmark::DoNotOptimize(all.data());
        floor.add(benchfloor::microsecondsSince(t0));
        if (!ok) {
            state.SkipWithError("unpack failed");
            break;
        }
    }
    benchfloor::reportLatency(state, ours, floor);
    state.counters["items"] = record.inputDataLength;
    releaseRecord(record);
}
BENCHMARK(BM_HostileReportUnpack)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
