// The service on the simulated processing object, in process with a client
// on its socket: what a change of the object's state costs beside a call that
// changes nothing, how long a form-factor change written to the state file
// takes to reach a listening client beside the fixed waits on its way, and
// how often the idle service wakes. Each figure sits beside its floor,
// measured in the same run.
#include "ApoRpcServer.h"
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

// Context switches of every thread of this process: each is a wake-up.
long long contextSwitches()
{
    long long total = 0;
    if (DIR *d = ::opendir("/proc/self/task")) {
        while (const dirent *e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/status");
            std::string key;
            long long n;
            while (in >> key) {
                if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
                    in >> n;
                    total += n;
                }
            }
        }
        ::closedir(d);
    }
    return total;
}

// The service with its state file, started once for the whole run.
struct Service {
    Service()
    {
        char tmpl[] = "/tmp/apo-service-bench.XXXXXX";
        dir = ::mkdtemp(tmpl);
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
        // The fixed waits still pass; each is recorded.
        ZyphonService::setSleeper([this](int ms) {
            waitedMs += ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        });
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        status = ZyphonService::startRpcServer();
        socket = dir + "/rt/ZyphonSonvexV2ApoControllerRpcEndpoint";
    }
    std::string dir, statePath, socket;
    uint32_t status = 1;
    std::atomic<long long> waitedMs{0};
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

// The form factor changed in the state file by another writer, to the
// listening client's FormFactorChanged callback, beside the fixed waits the
// service made on the way.
void BM_FormFactorChangeToCallbackBesideFixedWaits(benchmark::State &state)
{
    Service &s = service();
    ApoRpcClient listener, other;
    std::string error;
    if (s.status != 0 || !listener.open(s.socket, 2000, nullptr, &error) || !other.open(s.socket, 2000, nullptr, &error)) {
        state.SkipWithError("the service did not start");
        return;
    }
    std::mutex lock;
    std::condition_variable cond;
    int64_t lastFormFactor = -1;
    std::thread reader([&] {
        listener.listen([&](uint16_t callback, const Value &v) {
            if (callback == ApoControllerRpc::FormFactorChanged) {
                std::lock_guard<std::mutex> l(lock);
                lastFormFactor = v.number;
                cond.notify_all();
            }
            return uint32_t(0);
        });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the listen is under way
    double totalMs = 0, waitsMs = 0;
    int raw = 3;  // headphones (form factor 1) <-> speakers (form factor 2)
    for (auto _ : state) {
        raw = raw == 3 ? 1 : 3;
        const int64_t expected = raw == 3 ? 1 : 2;
        sim::State st;
        sim::loadStateFile(s.statePath, st, error);
        st.findEndpoint(sim::kHeadsetEndpointId)->formFactor = raw;
        const long long waitedBefore = s.waitedMs;
        const auto t0 = Clock::now();
        sim::saveStateFile(s.statePath, st, error);  // as another process writes it
        std::unique_lock<std::mutex> l(lock);
        if (!cond.wait_for(l, std::chrono::seconds(10), [&] { return lastFormFactor == expected; })) {
            state.SkipWithError("no FormFactorChanged callback");
            break;
        }
        const double ms = microsSince(t0) / 1000.0;
        l.unlock();
        totalMs += ms;
        waitsMs += static_cast<double>(s.waitedMs - waitedBefore);
        state.SetIterationTime(ms / 1000.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the service settles
    }
    listener.close();
    other.close();
    reader.join();
    const double n = static_cast<double>(state.iterations());
    state.counters["total_ms"] = totalMs / n;
    state.counters["fixed_waits_floor_ms"] = waitsMs / n;
    state.counters["extra_ms"] = (totalMs - waitsMs) / n;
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
        // This thread's own sleep is one of them.
        perSecond = static_cast<double>(contextSwitches() - before - 1) / seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["wakeups_per_s"] = perSecond;
    state.counters["floor_per_s"] = 1;
}
BENCHMARK(BM_IdleServiceWakeUps)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
