// The graphics-card operations on the simulated cards (waits recorded instead
// of slept): discovery, one four-write effect and one reading snapshot, which
// the listener takes once a second. Each stands beside its floor, measured in
// the same run and alternating with it call by call: the same backend calls
// made bare, with no maps, logs or checks around them. The effect's floor is
// the card's four register writes alone; its total with the recorded waits
// also stands beside the waits.
#include "DEV_GPU.h"
#include "platform/adlx/SimulatedAdlx.h"
#include "platform/sleep/Sleeper.h"
#include "BenchFloor.h"
#include "QuietRun.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

// Discards every Qt message; main installs it so the logs of each operation never reach the
// console, where only the benchmark results are printed.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// Registers and bytes of one single-colour effect on card 0 (protocol 1).
constexpr int kLine = 1;
constexpr int kSpeed = 100;
constexpr int kAddress = 0x44;
// The four registers of one single-colour effect, written in this order by the floor of
// BM_SingleColorEffect, register k receiving row k of its frames.
constexpr int kEffectRegisters[4] = {0x04, 0x01, 0x0E, 0x0F};

struct Setup {
    // Installs the simulated backend and the recording sleeper for the lifetime of one benchmark;
    // the destructor uninstalls both before the members are destroyed, so no installed pointer
    // outlives its object.
    Setup() : sim(std::make_shared<platform::SimulatedAdlx>())
    {
        platform::installAdlxBackend(sim);
        platform::setSleeper(&sleeper);
    }
    ~Setup()
    {
        platform::setSleeper(nullptr);
        platform::installAdlxBackend(nullptr);
    }
    std::shared_ptr<platform::SimulatedAdlx> sim;
    platform::RecordingSleeper sleeper;
};

// Times one call of f into samples.
template <typename F> void timeInto(benchfloor::Samples &samples, F &&f)
{
    // The clock is read just around f, so the sample holds only the call, in microseconds.
    const benchfloor::Clock::time_point start = benchfloor::Clock::now();
    f();
    samples.add(benchfloor::microsecondsSince(start));
}

// What discovery asks of the backend, bare.
int bareDiscovery(platform::SimulatedAdlx &sim)
{
    // Returns -1 when no session opens; otherwise a count of non-empty driver values plus range
    // maxima, which only serves as a result for DoNotOptimize to consume.
    IADLXSystemPtr system;
    if (ADLX_FAILED(sim.openSession(system)) || !system)
        return -1;
    IADLXPerformanceMonitoringServicesPtr perf;
    IADLXGPUListPtr list;
    system->GetPerformanceMonitoringServices(perf);
    system->GetGPUs(list);
    int answered = 0;
    for (unsigned i = 0; list && i < list->Size(); ++i) {
        IADLXGPUPtr gpu;
        IADLXI2CPtr i2c;
        if (ADLX_FAILED(list->At(i, gpu)) || !gpu)
            continue;
        int family = 0;
        std::string text;
        gpu->ASICFamilyType(family);
        gpu->DriverPath(text);
        for (const char *name : {"RadeonSoftwareVersion", "RadeonSoftwareEdition", "DriverDate", "DriverVersion",
                                 "ReleaseVersion"})
            answered += !sim.driverValue(text, QLatin1String(name)).isEmpty();
        unsigned char probe[3] = {0, 0, 0};
        // A card whose three-byte read of register 0x82 fails is skipped before its identity and
        // metrics ranges are asked, so only cards that answer the probe cost the full set of
        // calls.
        if (ADLX_FAILED(system->GetI2C(gpu, i2c)) || !i2c || i2c->Read(kLine, kSpeed, kAddress, 0x82, 3, probe) != ADLX_OK)
            continue;
        unsigned vram = 0;
        gpu->DeviceId(text);
        gpu->RevisionId(text);
        gpu->SubSystemId(text);
        gpu->SubSystemVendorId(text);
        gpu->Name(text);
        gpu->VendorId(text);
        gpu->TotalVRAM(vram);
        gpu->VRAMType(text);
        IADLXGPUMetricsSupportPtr support;
        if (perf && ADLX_SUCCEEDED(perf->GetSupportedGPUMetrics(gpu, support)) && support) {
            int mn = 0, mx = 0;
            support->GetGPUUsageRange(mn, mx);
            support->GetGPUTotalBoardPowerRange(mn, mx);
            support->GetGPUFanSpeedRange(mn, mx);
            support->GetGPUVRAMRange(mn, mx);
            support->GetGPUClockSpeedRange(mn, mx);
            support->GetGPUVRAMClockSpeedRange(mn, mx);
            support->GetGPUTemperatureRange(mn, mx);
            support->GetGPUHotspotTemperatureRange(mn, mx);
            // Each range call overwrites mn and mx, so only the last one, the hotspot temperature
            // range, is added.
            answered += mx;
        }
    }
    sim.closeSession();
    return answered;
}

// What one reading snapshot asks of the backend, bare.
double bareSnapshot(platform::SimulatedAdlx &sim, unsigned index)
{
    IADLXSystemPtr system;
    if (ADLX_FAILED(sim.openSession(system)) || !system)
        return -1;
    IADLXPerformanceMonitoringServicesPtr perf;
    IADLXGPUListPtr list;
    IADLXGPUPtr gpu;
    IADLXGPUMetricsSupportPtr support;
    IADLXAllMetricsPtr all;
    IADLXGPUMetricsPtr metrics;
    double sum = 0;
    // Any failed step or null pointer in this chain skips every reading, and the snapshot returns
    // 0.
    if (ADLX_SUCCEEDED(system->GetPerformanceMonitoringServices(perf)) && perf
        && ADLX_SUCCEEDED(system->GetGPUs(list)) && list && ADLX_SUCCEEDED(list->At(index, gpu)) && gpu
        && ADLX_SUCCEEDED(perf->GetSupportedGPUMetrics(gpu, support)) && support
        && ADLX_SUCCEEDED(perf->GetCurrentAllMetrics(all)) && all && ADLX_SUCCEEDED(all->GetGPUMetrics(gpu, metrics))
        && metrics) {
        bool s = false;
        double d = 0;
        int n = 0;
        // The support answer in s is dropped: each reading is taken and summed whether or not it
        // is reported as supported.
        support->IsSupportedGPUUsage(s), metrics->GPUUsage(d), sum += d;
        support->IsSupportedGPUTotalBoardPower(s), metrics->GPUTotalBoardPower(d), sum += d;
        support->IsSupportedGPUFanSpeed(s), metrics->GPUFanSpeed(n), sum += n;
        support->IsSupportedGPUVRAM(s), metrics->GPUVRAM(n), sum += n;
        support->IsSupportedGPUClockSpeed(s), metrics->GPUClockSpeed(n), sum += n;
        support->IsSupportedGPUVRAMClockSpeed(s), metrics->GPUVRAMClockSpeed(n), sum += n;
        support->IsSupportedGPUTemperature(s), metrics->GPUTemperature(d), sum += d;
        support->IsSupportedGPUHotspotTemperature(s), metrics->GPUHotspotTemperature(d), sum += d;
    }
    // Tracking is stopped and the history cleared whenever the services were obtained, even if a
    // later step failed.
    if (perf) {
        perf->StopPerformanceMetricsTracking();
        perf->ClearPerformanceMetricsHistory();
    }
    // Every interface is released, in reverse order of acquisition, before the session closes.
    metrics.reset();
    all.reset();
    support.reset();
    gpu.reset();
    list.reset();
    perf.reset();
    system.reset();
    sim.closeSession();
    return sum;
}

void BM_Discovery(benchmark::State &state)
{
    Setup s;
    DEV_GPU gpu;
    benchfloor::Samples ours, floor;
    for (auto _ : state) {
        // Ours and the floor alternate within each iteration, so a change in the machine's load
        // falls on both alike.
        timeInto(ours, [&] { benchmark::DoNotOptimize(gpu.get_GPUDevicesInfo()); });
        timeInto(floor, [&] { benchmark::DoNotOptimize(bareDiscovery(*s.sim)); });
    }
    benchfloor::reportLatency(state, ours, floor);
}
BENCHMARK(BM_Discovery)->Unit(benchmark::kMicrosecond);

void BM_SingleColorEffect(benchmark::State &state)
{
    Setup s;
    DEV_GPU gpu;
    // Discovery runs once before the loop and is not timed, so the effect finds card 0 already
    // listed.
    gpu.get_GPUDevicesInfo();
    const unsigned char frames[4][3] = {{0, 0, 0}, {1, 255, 60}, {255, 0, 0}, {255, 0, 0}};
    benchfloor::Samples ours, floor;
    double workMs = 0;
    int waitMs = 0;
    for (auto _ : state) {
        // Clearing the sleeper makes totalMs hold only this effect's recorded waits; waitMs keeps
        // the last iteration's figure for the report.
        s.sleeper.clear();
        const benchfloor::Clock::time_point start = benchfloor::Clock::now();
        const int ok = gpu.click_singleColor(0, 255, 40, 255, 0, 0);
        const double us = benchfloor::microsecondsSince(start);
        ours.add(us);
        workMs += us / 1000.0;
        waitMs = s.sleeper.totalMs();
        // Opening the session for the bare writes is kept out of the benchmark's own time; the
        // floor sample is taken separately by timeInto and holds only the four writes.
        state.PauseTiming();
        IADLXSystemPtr system;
        IADLXGPUListPtr list;
        IADLXGPUPtr card;
        IADLXI2CPtr i2c;
        if (ok != 1 || ADLX_FAILED(s.sim->openSession(system)) || !system || ADLX_FAILED(system->GetGPUs(list))
            || !list || ADLX_FAILED(list->At(0, card)) || ADLX_FAILED(system->GetI2C(card, i2c)) || !i2c) {
            // A failed effect (any result but 1) or an unreachable card 0 ends the run with an
            // error instead of timing writes that cannot happen.
            state.SkipWithError("the effect or the bare writes could not reach card 0");
            break;
        }
        state.ResumeTiming();
        timeInto(floor, [&] {
            for (int k = 0; k < 4; ++k)
                benchmark::DoNotOptimize(i2c->Write(kLine, kSpeed, kAddress, kEffectRegisters[k], 3, frames[k]));
        });
        state.PauseTiming();
        i2c.reset();
        card.reset();
        list.reset();
        system.reset();
        s.sim->closeSession();
        // The simulated writes are cleared after the session closes, so each iteration starts with
        // none recorded.
        s.sim->clearWrites();
        state.ResumeTiming();
    }
    benchfloor::reportLatency(state, ours, floor);
    // For example, three iterations measuring 0.2 ms each with 50 ms of recorded waits give
    // total_ms 0.6 / 3 + 50 = 50.2 beside a floor of 50.
    benchfloor::reportTotalBesideWaits(state, workMs, waitMs);
}
BENCHMARK(BM_SingleColorEffect)->Unit(benchmark::kMicrosecond);

void BM_ReadingSnapshot(benchmark::State &state)
{
    Setup s;
    DEV_GPU gpu;
    benchfloor::Samples ours, floor;
    for (auto _ : state) {
        timeInto(ours, [&] { benchmark::DoNotOptimize(gpu.realtime_getGPU_Information(0)); });
        timeInto(floor, [&] { benchmark::DoNotOptimize(bareSnapshot(*s.sim, 0)); });
    }
    benchfloor::reportLatency(state, ours, floor);
}
BENCHMARK(BM_ReadingSnapshot)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // The application object exists before any benchmark runs and stays alive through all of them.
    QCoreApplication app(argc, argv);
    // The operations log every step; only the results reach the console.
    qInstallMessageHandler(quiet);
    // Returns 1 when an argument is not recognised, otherwise 0 after every selected benchmark has
    // run.
    return benchfloor::runQuietly(argc, argv);
}
