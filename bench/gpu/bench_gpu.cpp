// Cost of the graphics-card operations themselves (simulated cards, waits
// recorded instead of slept): discovery, one four-write effect and one
// reading snapshot, which the listener takes once a second.
#include "DEV_GPU.h"
#include "platform/adlx/SimulatedAdlx.h"
#include "platform/sleep/Sleeper.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {
struct Setup {
    Setup()
    {
        platform::installAdlxBackend(std::make_shared<platform::SimulatedAdlx>());
        platform::setSleeper(&sleeper);
    }
    platform::RecordingSleeper sleeper;
};

Setup &setup()
{
    static Setup s;
    return s;
}

void BM_Discovery(benchmark::State &state)
{
    setup();
    DEV_GPU gpu;
    for (auto _ : state)
        benchmark::DoNotOptimize(gpu.get_GPUDevicesInfo());
}
BENCHMARK(BM_Discovery);

void BM_SingleColorEffect(benchmark::State &state)
{
    Setup &s = setup();
    DEV_GPU gpu;
    gpu.get_GPUDevicesInfo();
    for (auto _ : state) {
        benchmark::DoNotOptimize(gpu.click_singleColor(0, 255, 40, 255, 0, 0));
        s.sleeper.clear();
    }
}
BENCHMARK(BM_SingleColorEffect);

void BM_ReadingSnapshot(benchmark::State &state)
{
    setup();
    DEV_GPU gpu;
    for (auto _ : state)
        benchmark::DoNotOptimize(gpu.realtime_getGPU_Information(0));
}
BENCHMARK(BM_ReadingSnapshot);
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The operations log every step; keep the numbers readable.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
