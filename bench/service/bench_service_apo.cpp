// The service on the simulated processing object, in process with a client
// on its socket: what a change of the object's state costs beside a call that
// changes nothing, how long a form-factor change written to the state file
// takes to reach a listening client beside the fixed waits on its way, and
// how often the idle service wakes. Each figure sits beside its floor,
// measured in the same run.
#include "ApoRpcServer.h"
#include "BenchFloor.h"
#include "QuietRun.h"
#include "DeviceWatcherUtility/EventMechanism.h"
#include "ServiceSleep.h"
#include "client/ApoRpcClient.h"
#include "platform/apo/Com.h"
#include "platform/apo/SimulatedApo.h"
#include "platform/svcconfig/ServiceConfig.h"
#include "platform/svclog/ServiceLog.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <iterator>
#include <fstream>
#include <grp.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace sim = apo::sim;
using ApoControllerRpc::ApoRpcClient;
using ApoControllerRpc::Value;
using Clock = std::chrono::steady_clock;

namespace {

double microsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Context switches of every thread of this process but the measuring one:
// each is a wake-up. The measuring thread's own sleep, and its being put
// off the processor while it reads these files on a loaded machine, are not
// the service's. sleepsOnly: the voluntary ones alone (a thread that went to
// sleep and had to be woken: a hand-off), not its being put off the processor.
long long contextSwitches(bool sleepsOnly = false)
{
    long long total = 0;
    const std::string self = std::to_string(static_cast<long>(::gettid()));
    if (DIR *d = ::opendir("/proc/self/task")) {
        while (const dirent *e = ::readdir(d)) {
            if (e->d_name[0] == '.' || self == e->d_name)
                continue;
            std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/status");
            std::string key;
            long long n;
            while (in >> key) {
                if (key == "voluntary_ctxt_switches:" || (!sleepsOnly && key == "nonvoluntary_ctxt_switches:")) {
                    in >> n;
                    total += n;
                }
            }
        }
        ::closedir(d);
    }
    return total;
}

// CPU time of the whole process so far (all threads, user and system), in µs.
double processCpuUs()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

// The service with its state file, started once for the whole run.
struct Service {
    Service()
    {
        // Where the layer keeps the file by default: the runtime folder.
        const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        std::string tmpl = std::string(runtime && *runtime ? runtime : "/tmp") + "/apo-service-bench.XXXXXX";
        dir = ::mkdtemp(&tmpl[0]);
        statePath = dir + "/apo-state.txt";
        sim::State state = sim::defaultState();
        for (auto &e : state.endpoints)
            for (auto &m : e.modes)
                m.description = L"Generic processing: " + m.name;  // announces mode changes
        std::string error;
        sim::saveStateFile(statePath, state, error);
        sim::setStateFilePath(statePath);
        const group *own = ::getgrgid(::getgid());
        svcconfig::setOverride("rpc.runtimeDir", dir + "/rt");
        svcconfig::setOverride("rpc.allowedGroup", own ? own->gr_name : "root");
        svcconfig::setOverride("state.file", dir + "/service-state");
        svclog::setConsoleMode(true);  // errors only, on stderr, apart from the results
        svclog::setMaxLevel(svclog::Level::Error);
        // The fixed waits still pass; each is recorded, with the time it took
        // this machine to sleep it: from the wait's start (a record's wait
        // starts at its raise) until the sleeping thread woke.
        ZyphonService::setTimedSleeper([this](int ms, Clock::time_point until) {
            waitedMs += ms;
            std::this_thread::sleep_until(until);
            sleptUs += static_cast<long long>(microsSince(until - std::chrono::milliseconds(ms)));
        });
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        status = ZyphonService::startRpcServer();
        socket = dir + "/rt/ZyphonSonvexV2ApoControllerRpcEndpoint";
    }
    std::string dir, statePath, socket;
    uint32_t status = 1;
    std::atomic<long long> waitedMs{0};
    std::atomic<long long> sleptUs{0};
};

Service &service()
{
    static Service *s = new Service;  // lives until the process ends
    return *s;
}

bool call(ApoRpcClient &client, const char *name, const std::vector<Value> &in)
{
    std::vector<Value> out;
    return client.call(*ApoControllerRpc::findProcedure(name), in, out) == 0 && !out.empty() && out[0].number;
}

Value number(int64_t n)
{
    Value v;
    v.type = 'e';
    v.number = n;
    return v;
}

std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One replace of a file: its bytes into a new file, renamed over the old one.
bool writeAndRename(const std::string &tmp, const std::string &target, const std::string &bytes)
{
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == bytes.size() && ::rename(tmp.c_str(), target.c_str()) == 0;
}

// Two clients of the service: one listening for events (ListenForEvents on
// its own thread), the other free to call. last(callback) is the value of
// the latest callback of that kind, -1 before the first.
struct ListenerAndCaller {
    ListenerAndCaller(Service &s, uint16_t callback) : watched(callback)
    {
        std::string error;
        ok = s.status == 0 && listener.open(s.socket, 2000, nullptr, &error) && caller.open(s.socket, 2000, nullptr, &error);
        if (!ok)
            return;
        reader = std::thread([this] {
            listener.listen([this](uint16_t callback, const Value &v) {
                if (callback == watched) {
                    std::lock_guard<std::mutex> l(lock);
                    last = v.number;
                    cond.notify_all();
                }
                return uint32_t(0);
            });
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the listen is under way
    }
    ~ListenerAndCaller()
    {
        listener.close();
        caller.close();
        if (reader.joinable())
            reader.join();
    }
    // Waits up to timeout for the watched callback with value expected.
    bool waitFor(int64_t expected, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> l(lock);
        return cond.wait_for(l, timeout, [&] { return last == expected; });
    }
    void forget()
    {
        std::lock_guard<std::mutex> l(lock);
        last = -1;
    }

    const uint16_t watched;
    bool ok = false;
    ApoRpcClient listener, caller;
    std::mutex lock;
    std::condition_variable cond;
    int64_t last = -1;
    std::thread reader;
};

// SetOperatingMode that switches the mode (one change of the object's state,
// written once) beside SetOperatingMode to the mode already set (no change),
// alternately in the same loop.
void BM_SetOperatingModeBesideNoChange(benchmark::State &state)
{
    Service &s = service();
    ApoRpcClient client;
    std::string error;
    if (s.status != 0 || !client.open(s.socket, 2000, nullptr, &error)) {
        state.SkipWithError("the service did not start");
        return;
    }
    double changeUs = 0, sameUs = 0;
    int mode = 0;
    call(client, "SetOperatingMode", {number(mode)});
    for (auto _ : state) {
        auto t0 = Clock::now();
        const bool same = call(client, "SetOperatingMode", {number(mode)});
        sameUs += microsSince(t0);
        mode = mode == 0 ? 1 : 0;
        t0 = Clock::now();
        const bool changed = call(client, "SetOperatingMode", {number(mode)});
        const double us = microsSince(t0);
        changeUs += us;
        state.SetIterationTime(us / 1e6);
        if (!same || !changed) {
            state.SkipWithError("SetOperatingMode failed");
            break;
        }
    }
    client.close();
    const double n = static_cast<double>(state.iterations());
    state.counters["change_us"] = changeUs / n;
    state.counters["nochange_floor_us"] = sameUs / n;
    state.counters["ratio"] = sameUs > 0 ? changeUs / sameUs : 0;
}
BENCHMARK(BM_SetOperatingModeBesideNoChange)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// A client's SetOperatingMode that switches the preset mode, from the call
// until another client's PresetModeChanged callback has run (the service
// announces the change to its listeners), beside the relay floor: a record
// through pipe, thread, socket, thread and wake-up, with the answer read back.
void BM_SetOperatingModeToListenerCallback(benchmark::State &state)
{
    ListenerAndCaller clients(service(), ApoControllerRpc::PresetModeChanged);
    if (!clients.ok) {
        state.SkipWithError("the service did not start");
        return;
    }
    int mode = 0;
    call(clients.caller, "SetOperatingMode", {number(mode)});
    benchfloor::Samples ours;
    int dropped = 0;
    // The hand-offs of a change: every sleep of the service's and the
    // clients' threads (the caller's own is the measuring thread's).
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const long long sleepsBefore = contextSwitches(true);
    const double cpuBefore = processCpuUs();
    for (auto _ : state) {
        mode = mode == 0 ? 1 : 0;
        clients.forget();
        const auto t0 = Clock::now();
        if (!call(clients.caller, "SetOperatingMode", {number(mode)})) {
            state.SkipWithError("SetOperatingMode failed");
            break;
        }
        const bool announced = clients.waitFor(mode, std::chrono::seconds(1));
        const double us = microsSince(t0);
        state.SetIterationTime(us / 1e6);
        if (announced)
            ours.add(us);
        else
            ++dropped;
        // The service's listening thread takes the callback's answer and goes
        // back to its read before the next change: a change raised while it
        // is not back yet finds the listener not ready and is not announced.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double changes = static_cast<double>(ours.size() + static_cast<size_t>(dropped));
    const double sleeps = changes > 0 ? static_cast<double>(contextSwitches(true) - sleepsBefore) / changes : 0;
    const double cpu = changes > 0 ? (processCpuUs() - cpuBefore) / changes : 0;
    state.counters["not_announced"] = dropped;
    // The floor: the relay plus the one write the change must make, the state
    // file's bytes written and renamed into place beside it.
    benchfloor::Samples floor, relayOnly;
    {
        const std::string bytes = readAll(service().statePath);
        // In a folder of its own below the state file's: the service watches
        // that folder (not the ones below it) and would wake for the floor's
        // writes too.
        const std::string floorDir = service().dir + "/floor";
        ::mkdir(floorDir.c_str(), 0700);
        const std::string tmp = floorDir + "/floor.tmp", target = floorDir + "/floor.txt";
        benchfloor::Relay relay(DeviceWatcherUtility::DeviceEventPayload::kSize, 11 + 2, 11 + 4);
        const size_t records = std::max<size_t>(ours.size(), 500);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const long long relaySleepsBefore = contextSwitches(true);
        const double relayCpuBefore = processCpuUs();
        for (size_t i = 0; i < records; ++i) {
            const auto t0 = Clock::now();
            relay.raiseAndWait();
            relayOnly.add(microsSince(t0));
            if (!writeAndRename(tmp, target, bytes)) {
                state.SkipWithError("cannot write beside the state file");
                return;
            }
            floor.add(microsSince(t0));
            // The same pause as between our changes: both start from idle threads.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Read before the relay ends: its threads' sleeps go with them.
        // Each side's CPU time, its threads' and the measuring thread's: on
        // busy cores a change waits its turn for every µs of it.
        benchfloor::report(state, "cpu_us_per_change", cpu,
                           (processCpuUs() - relayCpuBefore) / static_cast<double>(records));
        benchfloor::report(state, "sleeps_per_change", sleeps,
                           static_cast<double>(contextSwitches(true) - relaySleepsBefore) / static_cast<double>(records));
        state.counters["state_file_bytes"] = static_cast<double>(bytes.size());
    }
    benchfloor::reportLatency(state, ours, floor);
    state.counters["relay_p50_us"] = relayOnly.percentile(50);
}
BENCHMARK(BM_SetOperatingModeToListenerCallback)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

// The form factor changed in the state file by another writer, to the
// listening client's FormFactorChanged callback, beside the fixed waits the
// service made on the way.
void BM_FormFactorChangeToCallbackBesideFixedWaits(benchmark::State &state)
{
    Service &s = service();
    ListenerAndCaller clients(s, ApoControllerRpc::FormFactorChanged);
    if (!clients.ok) {
        state.SkipWithError("the service did not start");
        return;
    }
    std::string error;
    double totalMs = 0, waitsMs = 0;
    benchfloor::Samples ours, slept;
    int raw = 3;  // headphones (form factor 1) <-> speakers (form factor 2)
    for (auto _ : state) {
        raw = raw == 3 ? 1 : 3;
        const int64_t expected = raw == 3 ? 1 : 2;
        sim::State st;
        sim::loadStateFile(s.statePath, st, error);
        st.findEndpoint(sim::kHeadsetEndpointId)->formFactor = raw;
        const long long waitedBefore = s.waitedMs, sleptBefore = s.sleptUs;
        const auto t0 = Clock::now();
        sim::saveStateFile(s.statePath, st, error);  // as another process writes it
        if (!clients.waitFor(expected, std::chrono::seconds(10))) {
            state.SkipWithError("no FormFactorChanged callback");
            break;
        }
        const double us = microsSince(t0);
        totalMs += us / 1000.0;
        waitsMs += static_cast<double>(s.waitedMs - waitedBefore);
        ours.add(us);
        state.SetIterationTime(us / 1e6);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the service settles
        // The floor of this sample: its fixed waits as this machine slept them
        // (the settling pause lets the last of them end first).
        slept.add(static_cast<double>(s.sleptUs - sleptBefore));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["total_ms"] = totalMs / n;
    state.counters["fixed_waits_floor_ms"] = waitsMs / n;
    state.counters["extra_ms"] = (totalMs - waitsMs) / n;
    benchfloor::reportTailOverFloor(state, ours, slept);
}
BENCHMARK(BM_FormFactorChangeToCallbackBesideFixedWaits)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The service with no client: its wake-ups per second (goal: at most one).
void BM_IdleServiceWakeUps(benchmark::State &state)
{
    Service &s = service();
    if (s.status != 0) {
        state.SkipWithError("the service did not start");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // earlier clients are run down
    double perSecond = 0;
    for (auto _ : state) {
        const long long before = contextSwitches();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double seconds = microsSince(t0) / 1e6;
        perSecond = static_cast<double>(contextSwitches() - before) / seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["wakeups_per_s"] = perSecond;
    state.counters["floor_per_s"] = 1;
}
BENCHMARK(BM_IdleServiceWakeUps)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char **argv) { return benchfloor::runQuietly(argc, argv); }
