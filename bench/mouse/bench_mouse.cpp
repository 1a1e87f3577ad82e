// One set exchange against the simulated mouse. The protocol's own waits go
// to a recording sleeper, so what is measured is our overhead alone: frame,
// lock, open, drains, write, reply matching, logging, close. Its total (that
// time plus the waits) stands beside its floor, the waits alone.
#include "devices/mouse/DEV_MOUSE.h"
#include "platform/hid/SimulatedMouse.h"
#include "platform/sleep/Sleeper.h"
#include "BenchFloor.h"
#include "QuietRun.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

struct Setup {
    Setup()
    {
        backend = std::make_shared<platform::hidio::SimulatedHidBackend>();
        backend->addMouse("/sim/bench", 0x5036, platform::hidio::BusUsb);
        platform::hidio::setBackend(backend);
        platform::setSleeper(&sleeper);
        dev.appDataPath = dir.path();
        dev.product_id = 0x5036;
        dev.setDevicePath(QByteArray("/sim/bench"));
    }
    ~Setup()
    {
        platform::setSleeper(nullptr);
        platform::hidio::setBackend(nullptr);
    }
    std::shared_ptr<platform::hidio::SimulatedHidBackend> backend;
    platform::RecordingSleeper sleeper;
    QTemporaryDir dir;
    DEV_MOUSE dev;
};

void BM_SetExchange(benchmark::State &state)
{
    Setup s;
    double workMs = 0;
    int waitMs = 0;
    for (auto _ : state) {
        const benchfloor::Clock::time_point start = benchfloor::Clock::now();
        s.sleeper.clear();
        bool ok = s.dev.Set_ECO_Mode(2, s.dev.devpath);
        benchmark::DoNotOptimize(ok);
        if (!ok)
            state.SkipWithError("set exchange failed");
        waitMs = s.sleeper.totalMs();
        workMs += benchfloor::microsecondsSince(start) / 1000.0;
    }
    benchfloor::reportTotalBesideWaits(state, workMs, waitMs);
}
BENCHMARK(BM_SetExchange)->Unit(benchmark::kMicrosecond);

void BM_StateGathering(benchmark::State &state)
{
    Setup s;
    double workMs = 0;
    int waitMs = 0;
    for (auto _ : state) {
        const benchfloor::Clock::time_point start = benchfloor::Clock::now();
        s.sleeper.clear();
        QVariantMap m = s.dev.Get_Current_Mouse_Info(s.dev.devpath);
        benchmark::DoNotOptimize(m);
        waitMs = s.sleeper.totalMs();
        workMs += benchfloor::microsecondsSince(start) / 1000.0;
    }
    benchfloor::reportTotalBesideWaits(state, workMs, waitMs);
}
BENCHMARK(BM_StateGathering)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    return benchfloor::runQuietly(argc, argv);
}
