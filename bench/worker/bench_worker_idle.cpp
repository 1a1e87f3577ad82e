// The worker while the window is hidden: every 100 ms turn finds the
// show-window watch armed and nothing changed. Beside it, the floor: a turn
// with no request at all, measured in the same run. CPU time of the turn's
// thread; "core_percent" is the share of one core at ten turns a second.
#include "util/utility.h"
#include "worker/ORVANTA.h"
#include "WorkerBenchMain.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

class NoForeground : public ForegroundSource {
public:
    bool tryTake(ForegroundAppInfo &) override { return false; }
};

double threadCpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

// CPU microseconds per turn of a worker holding `control`.
double turnCpuUs(int control, int turns)
{
    ORVANTA w;
    NoForeground none;
    w.setForegroundSource(&none);
    writeTextFile(w.flagFilePath(), QStringLiteral("0"));
    w.receiveDataFromQML(QVariantMap{{QStringLiteral("Control"), control}});
    w.runTurn();  // a newly armed watch reads the file once
    const double start = threadCpuUs();
    for (int i = 0; i < turns; ++i)
        w.runTurn();
    return (threadCpuUs() - start) / turns;
}

void BM_IdleTurnWithTheWatchArmed(benchmark::State &state)
{
    double ours = 0, floor = 0;
    for (auto _ : state) {
        ours += turnCpuUs(5, 1000);
        floor += turnCpuUs(-1, 1000);
    }
    const double n = double(state.iterations());
    state.counters["ours_cpu_us_per_turn"] = ours / n;
    state.counters["floor_cpu_us_per_turn"] = floor / n;
    state.counters["ours_core_percent"] = ours / n * 10 / 1e6 * 100;
    state.counters["floor_core_percent"] = floor / n * 10 / 1e6 * 100;
}
BENCHMARK(BM_IdleTurnWithTheWatchArmed)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    return runWorkerBenchmarks(argc, argv);
}
