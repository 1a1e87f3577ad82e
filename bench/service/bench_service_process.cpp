// The service in its own process under listener churn, as an operator meets
// it: listeners (apo-rpc-client processes) killed with SIGKILL, the form
// factor changed by another writer, clients calling and rebinding. Each
// figure sits beside the same measurement on the quiet service, in the same run.
//   BM_KilledListeners: 20 listeners, the form factor flipped every 0.3 s,
//     all 20 killed: until the service holds no descriptor of theirs, and a
//     new listener's first callback.
//   BM_CallsUnderChurn: 50 callers in loops over the procedures while 20
//     listeners are killed and restarted, the state file changes every 0.2 s
//     and a client rebinds with RemoteEpOpen: each call's time.
//   BM_FormFactorToCallback: the form factor written to the state file by
//     another writer until a listening client's FormFactorChanged callback,
//     beside the service's two fixed 200 ms waits on the way, slept here.
#include "BenchFloor.h"
#include "QuietRun.h"
#include "client/ApoRpcClient.h"
#include "platform/apo/SimulatedApo.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <mutex>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sim = apo::sim;
using ApoControllerRpc::ApoRpcClient;
using ApoControllerRpc::Value;
using benchfloor::Clock;
using benchfloor::Samples;

namespace {

// Gives the folder holding this benchmark's own executable, read from the /proc/self/exe link, so
// the service and client programs are found beside it; if the link cannot be read, "./x" is used
// and the folder is ".".
std::string binDir()
{
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string self = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("./x");
    return self.substr(0, self.rfind('/'));
}

// Counts the open descriptors of a process as the entries of its /proc fd folder, skipping "." and
// "..". It gives 0 when that folder cannot be opened.
size_t descriptorsOf(pid_t pid)
{
    size_t n = 0;
    if (DIR *d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (const dirent *e = ::readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        ::closedir(d);
    }
    return n;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Forks and execs argv with stdout and stderr both sent to the file out. stdin comes from
// /dev/null, or, when stdinFd is given, from a pipe whose write end is handed back. execv takes
// argv[0] as a path with no PATH search, so callers pass full paths.
pid_t spawn(const std::vector<std::string> &argv, const std::string &out, int *stdinFd = nullptr)
{
    int in[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe's ends out of the exec'd program; dup2 onto 0 makes a copy without
    // that flag, so the child still reads it as stdin.
    if (stdinFd && ::pipe2(in, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (stdinFd)
            ::dup2(in[0], 0);
        else
            ::dup2(::open("/dev/null", O_RDONLY), 0);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(o, 2);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // The parent drops the read end so the child is the pipe's only reader.
    if (stdinFd) {
        ::close(in[0]);
        *stdinFd = in[1];
    }
    return pid;
}

// Polls cond every 2 ms until it holds or the time runs out. The last check after the deadline
// lets a condition that became true during the final sleep still count.
bool waitUntil(const std::function<bool()> &cond, double seconds)
{
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
}

// The service program with its own configuration and state file.
struct ServiceProcess {
    // Writes a fresh simulated state and a configuration file into a new temporary folder. Both
    // are passed to the service through environment variables that the forked child inherits. ok
    // is set only when the service's log shows "Listening on" within 20 s.
    ServiceProcess()
    {
        const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        std::string tmpl = std::string(runtime && *runtime ? runtime : "/tmp") + "/apo-churn-bench.XXXXXX";
        dir = ::mkdtemp(&tmpl[0]);
        apoState = dir + "/apo-state.txt";
        socket = dir + "/rt/ZyphonSonvexV2ApoControllerRpcEndpoint";
        // Every mode is given a description, as the same comment in the in-process setup says, so
        // that mode changes are announced.
        sim::State state = sim::defaultState();
        for (auto &e : state.endpoints)
            for (auto &m : e.modes)
                m.description = L"Generic processing: " + m.name;  // announces mode changes
        std::string error;
        sim::saveStateFile(apoState, state, error);
        sim::setStateFilePath(apoState);
        const group *own = ::getgrgid(::getgid());
        const std::string config = dir + "/service.conf";
        {
            std::ofstream c(config);
            c << "rpc.runtimeDir = " << dir << "/rt\n"
              << "rpc.allowedGroup = " << (own ? own->gr_name : "root") << "\n"
              << "state.file = " << dir << "/service-state\n"
              << "rpc.maxConnections = 100\n";  // 50 callers, 20 listeners and the rebinding client
        }
        ::chmod(config.c_str(), 0600);
        ::setenv("ZYPHON_APO_SERVICE_CONFIG", config.c_str(), 1);
        ::setenv("ORVANTA_APO_STATEFILE", apoState.c_str(), 1);
        // The service runs with "-console" and its input on a pipe held here. One newline is
        // written to that input before the wait for its log.
        pid = spawn({binDir() + "/ZyphonSonvexV2Apo4Service", "-console"}, dir + "/service.log", &stdinFd);
        if (pid > 0 && ::write(stdinFd, "\n", 1) == 1)
            ok = waitUntil([this] { return readFile(dir + "/service.log").find("Listening on") != std::string::npos; }, 20);
    }
    // Closes the service's input, then gives it up to 10 s to exit on its own before SIGKILL, and
    // removes the whole temporary folder.
    ~ServiceProcess()
    {
        if (pid > 0) {
            ::close(stdinFd);
            if (!waitUntil([this] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 10)) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    // Starts an apo-rpc-client listener on the service's socket, its output going to out. A
    // positive callbacks is passed as its count argument.
    pid_t listener(const std::string &out, int callbacks = 0) const
    {
        std::vector<std::string> argv = {binDir() + "/apo-rpc-client", "--socket", socket, "--wait-ms", "5000", "listen"};
        if (callbacks > 0)
            argv.push_back(std::to_string(callbacks));
        return spawn(argv, out);
    }
    // A new listener's first callback: from its start until it has one (ms).
    double firstCallbackMs(const std::string &out) const
    {
        const auto t0 = Clock::now();
        const pid_t p = listener(out, 1);
        int status = 0;
        ::waitpid(p, &status, 0);
        return benchfloor::microsecondsSince(t0) / 1000.0;
    }

    std::string dir, apoState, socket;
    pid_t pid = -1;
    int stdinFd = -1;
    bool ok = false;
};

ServiceProcess &service()
{
    // Created on first use and shared by every benchmark in this run, so they all meet the same
    // service process. It is never deleted.
    static ServiceProcess *s = new ServiceProcess;
    return *s;
}

// Another writer changing the state file on a period until stopped.
class StateChanger {
public:
    // The thread is started in the initializer list. m_thread is declared last, so m_stop, m_lock
    // and m_cond are constructed before the thread can touch them.
    StateChanger(std::chrono::milliseconds period, bool everything) : m_thread([this, period, everything] {
        for (int i = 0; !m_stop; ++i) {
            sim::update([&](sim::State &s) {
                sim::Endpoint *headset = s.findEndpoint(sim::kHeadsetEndpointId);
                // Alternates 1, 3, 1, 3 between steps. With everything set, the default render
                // endpoint also switches every two steps, the headset's mode cycles through its
                // list, and the speakers report state 8 on every sixth step.
                headset->formFactor = i % 2 ? 3 : 1;
                if (everything) {
                    s.defaultRenderId = i % 4 < 2 ? sim::kHeadsetEndpointId : sim::kSpeakerEndpointId;
                    if (!headset->modes.empty())
                        headset->currentMode = headset->modes[static_cast<size_t>(i) % headset->modes.size()].name;
                    if (sim::Endpoint *speakers = s.findEndpoint(sim::kSpeakerEndpointId))
                        speakers->state = i % 6 == 5 ? 8 : 1;  // unplugged now and then
                }
            });
            std::unique_lock<std::mutex> l(m_lock);
            // The predicate wait lets the destructor end a long period at once instead of waiting
            // it out.
            m_cond.wait_for(l, period, [this] { return m_stop.load(); });
        }
    })
    {
    }
    ~StateChanger()
    {
        {
            std::lock_guard<std::mutex> l(m_lock);
            m_stop = true;
        }
        m_cond.notify_all();
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::thread m_thread;
};

// Starts all n listeners first, then waits for each output to show an ApoOnOffChanged line. A
// listener that never shows it only costs up to 20 s and is kept anyway.
std::vector<pid_t> startListeners(ServiceProcess &s, int n, const std::string &tag)
{
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i)
        pids.push_back(s.listener(s.dir + "/" + tag + std::to_string(i) + ".out"));
    for (int i = 0; i < n; ++i)
        waitUntil([&] { return readFile(s.dir + "/" + tag + std::to_string(i) + ".out").find("ApoOnOffChanged") != std::string::npos; },
                  20);
    return pids;
}

// Kills them all; the time until the service holds no more descriptors than
// before they came (ms).
double killAndWaitForRelease(ServiceProcess &s, std::vector<pid_t> &pids, size_t baseline)
{
    // The time covers the SIGKILLs, reaping every child and the service's release of their
    // descriptors. If the count never falls to baseline, the figure is about 120000 ms.
    const auto t0 = Clock::now();
    for (pid_t p : pids)
        ::kill(p, SIGKILL);
    for (pid_t p : pids)
        ::waitpid(p, nullptr, 0);
    pids.clear();
    waitUntil([&] { return descriptorsOf(s.pid) <= baseline; }, 120);
    return benchfloor::microsecondsSince(t0) / 1000.0;
}

void BM_KilledListeners(benchmark::State &state)
{
    ServiceProcess &s = service();
    if (!s.ok) {
        state.SkipWithError("the service did not start");
        return;
    }
    double releaseMs = 0, releaseFloorMs = 0, firstMs = 0, firstFloorMs = 0;
    for (auto _ : state) {
        // Taken before any listener of this iteration exists, so both the quiet and busy releases
        // are measured back to the same count.
        const size_t baseline = descriptorsOf(s.pid);
        // The floor: the same on the quiet service.
        firstFloorMs = s.firstCallbackMs(s.dir + "/first-quiet.out");
        std::vector<pid_t> pids = startListeners(s, 20, "quiet");
        releaseFloorMs = killAndWaitForRelease(s, pids, baseline);

        pids = startListeners(s, 20, "busy");
        {
            StateChanger flips(std::chrono::milliseconds(300), false);
            std::this_thread::sleep_for(std::chrono::milliseconds(700));  // changes under way
            double newListenerMs = 0;
            std::thread fresh;
            {
                // The new listener starts right after the kills, on its own thread, while the
                // service is still releasing the old ones and the state keeps flipping.
                const auto t0 = Clock::now();
                for (pid_t p : pids)
                    ::kill(p, SIGKILL);
                fresh = std::thread([&] { newListenerMs = s.firstCallbackMs(s.dir + "/first-busy.out"); });
                for (pid_t p : pids)
                    ::waitpid(p, nullptr, 0);
                pids.clear();
                waitUntil([&] { return descriptorsOf(s.pid) <= baseline; }, 120);
                releaseMs = benchfloor::microsecondsSince(t0) / 1000.0;
            }
            // Joined before newListenerMs is read, since the thread writes it through a reference.
            fresh.join();
            firstMs = newListenerMs;
        }
        // With one iteration the reported figures are this iteration's values, not sums.
        state.SetIterationTime(releaseMs / 1000.0);
    }
    benchfloor::report(state, "release_ms", releaseMs, releaseFloorMs);
    benchfloor::report(state, "first_callback_ms", firstMs, firstFloorMs);
}
BENCHMARK(BM_KilledListeners)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Builds an argument of the given type; as used here, 'e' carries a number, 's' a text and 'b' a
// number as flag.
Value arg(char type, int64_t n, const std::string &text = std::string())
{
    Value v;
    v.type = type;
    v.number = n;
    v.text = text;
    return v;
}

struct Call {
    const char *name;
    std::vector<Value> in;
};

// Callers in loops over the procedures for a while; every call's time.
Samples runCallers(ServiceProcess &s, int callers, std::chrono::seconds howLong, int *failures)
{
    // findProcedure's result is dereferenced without a check, so each name here must be a known
    // procedure.
    const std::vector<Call> calls = {
        {"GetVersion", {}},
        {"GetOperatingMode", {}},
        {"SetOperatingMode", {arg('e', 1)}},
        {"GetControlValue", {arg('s', 0, "SFX:Ostrel-DE Level")}},
        {"GetControlAttributeA", {arg('s', 0, "SFX:Ostrel-DE Level")}},
        {"SetAutomaticContentMode", {arg('b', 0)}},
        {"GetAutomaticContentMode", {}},
        {"GetFormFactor", {}},
        {"IsStereoConfiguration", {}},
        {"GetApoDescription", {}},
        {"ResetToDefault", {}},
        {"SetOperatingMode", {arg('e', 0)}},
        {"ResetToFactoryDefaults", {arg('b', 0)}},
    };
    std::mutex lock;
    Samples all;
    std::atomic<int> failed{0};
    const auto end = Clock::now() + howLong;
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        // Each caller starts at its own offset in the list, so at any moment different procedures
        // are in flight. With 13 entries, caller 13 starts where caller 0 does.
        threads.emplace_back([&, c] {
            ApoRpcClient client;
            std::string error;
            Samples mine;
            // A caller that cannot connect counts one failure and adds no samples.
            if (!client.open(s.socket, 5000, nullptr, &error)) {
                ++failed;
                return;
            }
            for (size_t i = static_cast<size_t>(c); Clock::now() < end; ++i) {
                const Call &call = calls[i % calls.size()];
                std::vector<Value> out;
                const auto t0 = Clock::now();
                // A failed call is counted but its time is still recorded with the rest.
                if (client.call(*ApoControllerRpc::findProcedure(call.name), call.in, out) != 0)
                    ++failed;
                mine.add(benchfloor::microsecondsSince(t0));
            }
            client.close();
            // Each thread keeps its own samples and merges them once at the end, so the lock is
            // taken once per caller, not once per call.
            std::lock_guard<std::mutex> l(lock);
            all.merge(mine);
        });
    }
    for (auto &t : threads)
        t.join();
    *failures = failed;
    return all;
}

void BM_CallsUnderChurn(benchmark::State &state)
{
    ServiceProcess &s = service();
    if (!s.ok) {
        state.SkipWithError("the service did not start");
        return;
    }
    Samples ours, floor;
    int failures = 0, floorFailures = 0, kills = 0;
    for (auto _ : state) {
        // The floor comes first: 50 callers for 5 s on the quiet service, with no listeners, no
        // kills and no state changes.
        floor = runCallers(s, 50, std::chrono::seconds(5), &floorFailures);

        std::vector<pid_t> pids = startListeners(s, 20, "churn");
        std::atomic<bool> stop{false};
        std::thread killer([&] {
            // A fixed seed gives the same order of kills on every run.
            std::mt19937 random(7);
            for (int n = 0; !stop; ++n) {
                const size_t i = random() % pids.size();
                ::kill(pids[i], SIGKILL);
                ::waitpid(pids[i], nullptr, 0);
                // Read only after the killer thread is joined.
                ++kills;
                // The replacements' output files cycle through 40 names, so the folder stays
                // bounded however many kills there are.
                pids[i] = s.listener(s.dir + "/churn-again" + std::to_string(n % 40) + ".out");
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        std::thread rebinder([&] {
            for (int n = 0; !stop; ++n) {
                ApoRpcClient client;
                std::string error;
                // Each connection names an endpoint, alternating between headset and speakers, and
                // closes at once. Only the rebinding itself is exercised.
                const std::string id = sim::toUtf8(n % 2 ? sim::kHeadsetEndpointId : sim::kSpeakerEndpointId);
                if (client.open(s.socket, 5000, &id, &error))
                    client.close();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        {
            // The state changes stop when this scope ends, right after the callers return and
            // before the killer and rebinder are stopped.
            StateChanger changes(std::chrono::milliseconds(200), true);
            ours = runCallers(s, 50, std::chrono::seconds(10), &failures);
        }
        stop = true;
        killer.join();
        rebinder.join();
        for (pid_t p : pids)
            ::kill(p, SIGKILL);
        for (pid_t p : pids)
            ::waitpid(p, nullptr, 0);
        // Reported as the callers' fixed 10 s run.
        state.SetIterationTime(10);
    }
    benchfloor::report(state, "p50_ms", ours.percentile(50) / 1000, floor.percentile(50) / 1000);
    benchfloor::report(state, "p99_ms", ours.percentile(99) / 1000, floor.percentile(99) / 1000);
    benchfloor::report(state, "max_ms", ours.percentile(100) / 1000, floor.percentile(100) / 1000);
    state.counters["calls"] = static_cast<double>(ours.size());
    state.counters["failed"] = failures;
    state.counters["listeners_killed"] = kills;
}

// A client listening on its own thread; waits for a FormFactorChanged value.
struct FormFactorListener {
    explicit FormFactorListener(const std::string &socket)
    {
        std::string error;
        ok = client.open(socket, 5000, nullptr, &error);
        if (!ok)
            return;
        // Every FormFactorChanged callback updates last and count under the lock and wakes any
        // waiter. Other callbacks are answered and ignored.
        reader = std::thread([this] {
            client.listen([this](uint16_t callback, const Value &v) {
                if (callback == ApoControllerRpc::FormFactorChanged) {
                    std::lock_guard<std::mutex> l(lock);
                    last = v.number;
                    ++count;
                    cond.notify_all();
                }
                return uint32_t(0);
            });
        });
        std::unique_lock<std::mutex> l(lock);
        // Waits until at least one FormFactorChanged callback has arrived. ok stays true even if
        // none comes within 10 s.
        cond.wait_for(l, std::chrono::seconds(10), [this] { return count > 0; });  // the listen is under way
    }
    ~FormFactorListener()
    {
        client.close();
        if (reader.joinable())
            reader.join();
    }
    // count > after rules out a callback that arrived before the change. Without it, a value equal
    // to the new one left over from earlier would end the wait at once.
    bool waitFor(int64_t expected, int after, std::chrono::seconds timeout)
    {
        std::unique_lock<std::mutex> l(lock);
        return cond.wait_for(l, timeout, [&] { return count > after && last == expected; });
    }
    int seen()
    {
        std::lock_guard<std::mutex> l(lock);
        return count;
    }

    bool ok = false;
    ApoRpcClient client;
    std::mutex lock;
    std::condition_variable cond;
    int64_t last = -1;
    int count = 0;
    std::thread reader;
};

void BM_FormFactorToCallback(benchmark::State &state)
{
    ServiceProcess &s = service();
    if (!s.ok) {
        state.SkipWithError("the service did not start");
        return;
    }
    // Two listening clients, as the control centre and another client: with
    // more than one connection the service announces with its fixed waits.
    FormFactorListener listener(s.socket), other(s.socket);
    if (!listener.ok || !other.ok) {
        state.SkipWithError("no listening client");
        return;
    }
    Samples ours, floor;
    // headphones (form factor 1) <-> speakers (form factor 2), from wherever an earlier run left it
    int raw = 3;
    sim::State now;
    // Makes the first write a change. If the headset shows 1 now, raw starts at 1 and the first
    // iteration writes 3. Any other value leads to writing 1 first.
    if (sim::snapshot(now))
        raw = now.findEndpoint(sim::kHeadsetEndpointId)->formFactor == 1 ? 1 : 3;
    for (auto _ : state) {
        raw = raw == 3 ? 1 : 3;
        // raw 3 is announced as form factor 1 and raw 1 as form factor 2, as the comment above
        // says.
        const int64_t expected = raw == 3 ? 1 : 2;
        const int before = listener.seen();
        const auto t0 = Clock::now();
        // The change goes through sim::update on the state file, the same path the other writer in
        // StateChanger uses.
        sim::update([&](sim::State &st) { st.findEndpoint(sim::kHeadsetEndpointId)->formFactor = raw; });
        if (!listener.waitFor(expected, before, std::chrono::seconds(10))) {
            state.SkipWithError("no FormFactorChanged callback");
            break;
        }
        const double us = benchfloor::microsecondsSince(t0);
        ours.add(us);
        state.SetIterationTime(us / 1e6);
        // The floor: the two fixed waits as this machine sleeps them now.
        const auto f0 = Clock::now();
        // The two waits are slept back to back, as in the service, so the floor includes this
        // machine's oversleep on each.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        floor.add(benchfloor::microsecondsSince(f0));
    }
    benchfloor::reportTailOverFloor(state, ours, floor);
}
BENCHMARK(BM_FormFactorToCallback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
// Last: the rebinding client leaves the service bound to an endpoint of its choice.
BENCHMARK(BM_CallsUnderChurn)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // Ignoring SIGPIPE makes a write to a killed listener's pipe or a gone service's socket return
    // an error instead of ending the benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    return benchfloor::runQuietly(argc, argv);
}
