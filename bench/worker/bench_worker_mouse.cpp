// One mouse request through the worker: receiveDataFromQML, one turn, the
// dataChanged reply, against the simulated mouse. The protocol's own waits
// (100 ms between a command and its save, and so on) go to a recording
// sleeper and are reported as the counter "protocol_wait_ms"; the measured
// time is what the worker and the device layer add on top of them. The
// request's total (that time plus the waits) stands beside its floor, the
// waits alone ("total_ms", "total_ms_floor", "total_ms_ratio").
#include "BenchFloor.h"
#include "QuietRun.h"
#include "platform/hid/SimulatedMouse.h"
#include "platform/sleep/Sleeper.h"
#include "worker/ORVANTA.h"
#include "WorkerBenchMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

const char kPath[] = "/sim/bench-worker";

class NoForeground : public ForegroundSource {
public:
    bool tryTake(ForegroundAppInfo &) override { return false; }
};

struct Setup {
    Setup()
    {
        backend = std::make_shared<platform::hidio::SimulatedHidBackend>();
        auto mouse = backend->addMouse(kPath, 0x5038, platform::hidio::BusUsb);
        platform::hidio::setBackend(backend);
        platform::setSleeper(&sleeper);
        worker = std::make_unique<ORVANTA>();
        worker->appDataPath = dir.path();
        worker->devMouse.appDataPath = dir.path();
        worker->setForegroundSource(&none);
        QDir().mkpath(dir.path() + "/Mouse");
        QObject::connect(worker.get(), &ORVANTA::dataChanged, [this](const QVariantMap &) { ++replies; });
        // As after a full read: the settings record is written per request.
        worker->mouseMcuUuid = QStringLiteral("00112233445566778899AABBCCDDEEFF");
    }
    ~Setup()
    {
        worker.reset();
        platform::setSleeper(nullptr);
        platform::hidio::setBackend(nullptr);
    }
    static QVariantMap request(int runFunction, const QVariantMap &extra)
    {
        QVariantMap m{{"Control", 2},         {"runFunction", runFunction}, {"currentHID_Path", kPath},
                      {"Vendor_ID", "2DBF"},  {"Product_ID", "5038"},       {"Usage_Page", "FF00"},
                      {"Usage", "0"}};
        for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
            m.insert(it.key(), it.value());
        return m;
    }
    std::shared_ptr<platform::hidio::SimulatedHidBackend> backend;
    platform::RecordingSleeper sleeper;
    QTemporaryDir dir;
    NoForeground none;
    std::unique_ptr<ORVANTA> worker;
    int replies = 0;
};

void runRequest(benchmark::State &state, int runFunction, const QVariantMap &extra)
{
    Setup s;
    const QVariantMap req = Setup::request(runFunction, extra);
    int waitMs = 0;
    double workMs = 0;
    for (auto _ : state) {
        const benchfloor::Clock::time_point start = benchfloor::Clock::now();
        s.sleeper.clear();
        const int before = s.replies;
        s.worker->receiveDataFromQML(req);
        s.worker->runTurn();
        if (s.replies == before) {
            state.SkipWithError("no reply");
            break;
        }
        waitMs = s.sleeper.totalMs();
        workMs += benchfloor::microsecondsSince(start) / 1000.0;
    }
    // Waits of one request, without the loop's own 100 ms pause after it.
    benchfloor::reportTotalBesideWaits(state, workMs, waitMs);
}

// A setter: command, 100 ms, save on the device, settings record.
void BM_SetLiftOffDistance(benchmark::State &state) { runRequest(state, 12, {{"LOD", 2}}); }
BENCHMARK(BM_SetLiftOffDistance)->Unit(benchmark::kMicrosecond);

// The DPI stage: 100 ms before the command, 100 ms before the save.
void BM_SelectDpiStage(benchmark::State &state) { runRequest(state, 9, {{"DPI_Quantity", 4}, {"DPI_Level", 1}}); }
BENCHMARK(BM_SelectDpiStage)->Unit(benchmark::kMicrosecond);

// A plain read without waits.
void BM_ReadBattery(benchmark::State &state) { runRequest(state, 19, {}); }
BENCHMARK(BM_ReadBattery)->Unit(benchmark::kMicrosecond);

// The whole-mouse read of the page: three replies, many exchanges.
void BM_ReadWholeMouse(benchmark::State &state) { runRequest(state, 6, {}); }
BENCHMARK(BM_ReadWholeMouse)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runWorkerBenchmarks(argc, argv);
}
