// One mouse request through the worker: receiveDataFromQML, one turn, the
// dataChanged reply, against the simulated mouse. The protocol's own waits
// (100 ms between a command and its save, and so on) go to a recording
// sleeper and are reported as the counter "protocol_wait_ms"; the measured
// time is what the worker and the device layer add on top of them.
//
// A request also replaces files durably (the settings record). Those writes
// stay, so the floor has them: after each request the files it replaced are
// found by their new inode, and their bytes are written bare the same way
// (temporary file, write, fdatasync, rename over a file) in the same loop.
// "total_ms" is the request's time plus its waits beside the waits plus the
// bare writes; "work_ms" is the request's time beside the bare writes alone.
#include "BenchFloor.h"
#include "QuietRun.h"
#include "platform/hid/SimulatedMouse.h"
#include "platform/sleep/Sleeper.h"
#include "worker/ORVANTA.h"
#include "WorkerBenchMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <ftw.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

const char kFloorSuffix[] = ".floor";

// Regular files under a folder by inode: a replaced file has a new one.
std::map<std::string, ino_t> *g_inodes = nullptr;

int noteInode(const char *path, const struct stat *st, int type, FTW *)
{
    const std::string p(path);
    const size_t n = sizeof(kFloorSuffix) - 1;
    if (type == FTW_F && S_ISREG(st->st_mode) && !(p.size() > n && p.compare(p.size() - n, n, kFloorSuffix) == 0))
        (*g_inodes)[p] = st->st_ino;
    return 0;
}

std::map<std::string, ino_t> inodesUnder(const QString &folder)
{
    std::map<std::string, ino_t> out;
    g_inodes = &out;
    ::nftw(QFile::encodeName(folder).constData(), noteInode, 16, FTW_PHYS);
    g_inodes = nullptr;
    return out;
}

bool readAll(const std::string &path, std::string &bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bytes.clear();
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        bytes.append(buf, size_t(n));
    ::close(fd);
    return n == 0;
}

// The bare durable replacement of a file: a new temporary file beside it,
// the bytes, fdatasync, rename over the file (as the worker's writer does).
bool bareDurableWrite(const std::string &target, const std::string &bytes)
{
    std::string tmp = target + ".XXXXXX";
    const int fd = ::mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0644) == 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        ok = n > 0;
        done += ok ? size_t(n) : 0;
    }
    ok = ::fdatasync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), (target + kFloorSuffix).c_str()) == 0;
    if (!ok)
        ::unlink(tmp.c_str());
    return ok;
}

void runRequest(benchmark::State &state, int runFunction, const QVariantMap &extra)
{
    Setup s;
    const QVariantMap req = Setup::request(runFunction, extra);
    int waitMs = 0;
    double workMs = 0;
    double writesMs = 0;
    int writes = 0;
    std::string bytes;
    for (auto _ : state) {
        const std::map<std::string, ino_t> before = inodesUnder(s.dir.path());
        const benchfloor::Clock::time_point start = benchfloor::Clock::now();
        s.sleeper.clear();
        const int repliesBefore = s.replies;
        s.worker->receiveDataFromQML(req);
        s.worker->runTurn();
        workMs += benchfloor::microsecondsSince(start) / 1000.0;
        if (s.replies == repliesBefore) {
            state.SkipWithError("no reply");
            break;
        }
        waitMs = s.sleeper.totalMs();
        // The floor: the files this request replaced, written bare.
        writes = 0;
        for (const auto &file : inodesUnder(s.dir.path())) {
            const auto was = before.find(file.first);
            if (was != before.end() && was->second == file.second)
                continue;
            if (!readAll(file.first, bytes)) {
                state.SkipWithError("replaced file unreadable");
                break;
            }
            const benchfloor::Clock::time_point bare = benchfloor::Clock::now();
            if (!bareDurableWrite(file.first, bytes)) {
                state.SkipWithError("bare durable write failed");
                break;
            }
            writesMs += benchfloor::microsecondsSince(bare) / 1000.0;
            ++writes;
        }
    }
    if (state.iterations() == 0)
        return;
    const double n = double(state.iterations());
    // Waits of one request, without the loop's own 100 ms pause after it.
    state.counters["protocol_wait_ms"] = waitMs;
    state.counters["durable_writes"] = writes;
    benchfloor::report(state, "total_ms", workMs / n + waitMs, waitMs + writesMs / n);
    benchfloor::report(state, "work_ms", workMs / n, writesMs / n);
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
