// The local RPC transport of the audio-effect control service: a call's round
// trip alone and with 50 clients, callbacks on a running call, and a device
// event's way from a raise to the client's callback (the path of
// ListenForEvents). Each is measured beside its floor in the same run: bare
// Unix-socket exchanges of the same frame sizes, and a plain relay.
#include "ApoControllerRpcInterface.h"
#include "BenchFloor.h"
#include "QuietRun.h"
#include "DeviceWatcherUtility/EventMechanism.h"
#include "platform/rpc/Client.h"
#include "platform/rpc/Server.h"
#include "platform/svclog/ServiceLog.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

using DeviceWatcherUtility::DeviceEventPayload;
using DeviceWatcherUtility::EventSource;

namespace {

using benchfloor::Clock;
using benchfloor::Samples;

// Handler id of the echo call: the request carries one u32 and the answer is that value plus one,
// so a request of 7 is answered with 8.
constexpr uint16_t kEcho = 3;
// Frame sizes on the wire: the header (11 bytes) and the payload.
constexpr size_t kEchoFrame = 11 + 4;          // request and response: one u32
// A callback frame carries one u16, the same payload the handlers below build with Writer().u16.
constexpr size_t kCallbackFrame = 11 + 2;      // one u16
constexpr size_t kCallbackReplyFrame = 11 + 4; // the status
// Handler id of the call that makes n callbacks; its request carries n as a u32.
constexpr uint16_t kCallbacks = 4;
constexpr uint16_t kListen = 2;

// One server on a socket inside a fresh temporary folder, its three handlers, and one client
// already connected to it. The destructor's body closes the client and stops the server before any
// member is destroyed, including the `source` that the listen handler uses.
struct Fixture {
    Fixture()
    {
        // mkdtemp replaces the XXXXXX in the array itself, and `dir` keeps a copy of the resulting
        // path.
        char tmpl[] = "/tmp/apo-rpc-bench.XXXXXX";
        dir = ::mkdtemp(tmpl);
        rpc::ServerOptions options;
        socketPath = dir + "/endpoint";
        options.socketPath = socketPath;
        options.iface = ApoControllerRpc::interfaceId();
        // Every peer is admitted, whatever its credentials.
        options.admit = [](const rpc::PeerCredentials &) { return true; };
        server = std::make_unique<rpc::Server>(options);
        server->setHandler(kEcho, [](rpc::Call &, rpc::Reader &in, rpc::Writer &out) {
            uint32_t v = 0;
            in.u32(v);
            out.u32(v + 1);
            return uint32_t(rpc::StatusOk);
        });
        // Makes n callbacks on the running call, each with code 6 and the u16 payload 3. The first
        // nonzero status a callback returns ends the call with that status. With n of 0 there are
        // no callbacks and the call returns StatusOk.
        server->setHandler(kCallbacks, [](rpc::Call &call, rpc::Reader &in, rpc::Writer &) {
            uint32_t n = 0;
            in.u32(n);
            for (uint32_t i = 0; i < n; ++i)
                if (uint32_t st = call.connection->callback(call.callId, 6, rpc::Writer().u16(3).data()))
                    return st;
            return uint32_t(rpc::StatusOk);
        });
        // As ListenForEvents: one listener, every record becomes a callback.
        server->setHandler(kListen, [this](rpc::Call &call, rpc::Reader &, rpc::Writer &) {
            // Each listen call gets its own listener. It is published under listenerLock so that
            // the benchmark thread can poll for it through listener().
            auto listener = source.AddListener();
            {
                std::lock_guard<std::mutex> l(listenerLock);
                current = listener;
            }
            DeviceEventPayload r;
            // The loop ends when read returns false or a stop record arrives. Only those two exits
            // remove the listener.
            while (listener->read(r)) {
                if (r.eventType == DeviceWatcherUtility::EventStopListening)
                    break;
                // The callback's payload is the record's preset mode, narrowed to a u16.
                if (uint32_t st = call.connection->callback(call.callId, 6,
                                                            rpc::Writer().u16(static_cast<uint16_t>(r.presetMode)).data()))
                    return st;
            }
            source.RemoveListener(listener);
            return uint32_t(rpc::StatusOk);
        });
        server->start();
        std::string error;
        // The connect timeout is 2000, and any error text is collected in `error`.
        client.connect(options.socketPath, options.iface, 2000, &error);
    }
    ~Fixture()
    {
        client.close();
        server->stop();
        ::rmdir(dir.c_str());
    }
    std::string dir;
    std::string socketPath;
    std::unique_ptr<rpc::Server> server;
    rpc::Client client;
    EventSource source;
    std::mutex listenerLock;
    std::shared_ptr<DeviceWatcherUtility::EventListener> current;
    // Returns a copy of `current`, which stays null until a listen call has registered its
    // listener.
    std::shared_ptr<DeviceWatcherUtility::EventListener> listener()
    {
        std::lock_guard<std::mutex> l(listenerLock);
        return current;
    }
};

// Keeps a floor's sample count bounded in long runs.
int64_t floorCount(const benchmark::State &state)
{
    // The floor takes as many samples as the benchmark ran iterations, up to 200000. For example,
    // 5000 iterations give 5000 samples, and 1000000 iterations give 200000.
    return std::min<int64_t>(state.iterations(), 200000);
}

// Each iteration times one echo call. Afterwards, in the same run, bare exchanges of the same
// 15-byte frames in both directions are timed as the floor.
void BM_RpcRoundTrip(benchmark::State &state)
{
    Fixture f;
    std::string out;
    uint32_t v = 0;
    Samples ours;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        // Incrementing v makes every request carry a different value.
        uint32_t st = f.client.call(kEcho, rpc::Writer().u32(v++).data(), out);
        ours.add(benchfloor::microsecondsSince(start));
        benchmark::DoNotOptimize(st);
    }
    Samples floor;
    benchfloor::PingPong bare(kEchoFrame, kEchoFrame);
    for (int64_t i = 0; i < floorCount(state); ++i) {
        const Clock::time_point start = Clock::now();
        bare.exchange();
        floor.add(benchfloor::microsecondsSince(start));
    }
    benchfloor::reportLatency(state, ours, floor);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RpcRoundTrip)->UseRealTime();

// 50 clients, each on its own connection and thread, calling back to back.
void BM_RpcThroughput50Clients(benchmark::State &state)
{
    // 50 clients times 1000 calls each gives 50000 calls per run.
    constexpr int kClients = 50;
    constexpr int kCallsEach = 1000;
    Fixture f;
    std::vector<std::unique_ptr<rpc::Client>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<rpc::Client>());
        std::string error;
        // If any client fails to connect, the benchmark is skipped with that client's error before
        // anything is measured.
        if (!clients.back()->connect(f.socketPath, ApoControllerRpc::interfaceId(), 2000, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    double seconds = 0;
    Samples ours;
    for (auto _ : state) {
        // runConcurrently returns the per-call latency samples and stores the elapsed wall time in
        // `seconds`, which is handed to SetIterationTime because the benchmark uses manual time.
        ours = benchfloor::runConcurrently(kClients, kCallsEach, [&](int c) {
            std::string out;
            clients[static_cast<size_t>(c)]->call(kEcho, rpc::Writer().u32(1).data(), out);
        }, seconds);
        state.SetIterationTime(seconds);
    }
    // The rate is calls over seconds. For example, 50000 calls in 2 s give 25000 calls per second.
    const double oursRate = double(kClients) * kCallsEach / seconds;
    // The floor gives each client its own bare socket pair, with the same frame sizes and the same
    // concurrency.
    std::vector<std::unique_ptr<benchfloor::PingPong>> bare;
    for (int i = 0; i < kClients; ++i)
        bare.push_back(std::make_unique<benchfloor::PingPong>(kEchoFrame, kEchoFrame));
    double floorSeconds = 0;
    Samples floor = benchfloor::runConcurrently(kClients, kCallsEach,
                                                [&](int c) { bare[static_cast<size_t>(c)]->exchange(); }, floorSeconds);
    benchfloor::report(state, "calls_per_s", oursRate, double(kClients) * kCallsEach / floorSeconds);
    benchfloor::reportLatency(state, ours, floor);
}
BENCHMARK(BM_RpcThroughput50Clients)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A call that makes n callbacks: n callback exchanges and the call's own.
void BM_CallbackDelivery(benchmark::State &state)
{
    Fixture f;
    // n comes from the registered arguments, 1 or 64.
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::string out;
    uint64_t received = 0;
    Samples ours;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        // The client's callback counts each delivery and answers with status 0. With n of 64 and
        // 1000 iterations, `received` reaches 64000 items.
        f.client.call(kCallbacks, rpc::Writer().u32(n).data(), out, [&](uint16_t, rpc::Reader &) {
            ++received;
            return uint32_t(0);
        });
        ours.add(benchfloor::microsecondsSince(start));
    }
    Samples floor;
    // The floor for one call is n exchanges of a 13-byte frame answered by 15 bytes, followed by
    // one 15-byte exchange in each direction for the call itself.
    benchfloor::PingPong callbacks(kCallbackFrame, kCallbackReplyFrame);
    benchfloor::PingPong calls(kEchoFrame, kEchoFrame);
    for (int64_t i = 0; i < floorCount(state); ++i) {
        const Clock::time_point start = Clock::now();
        for (uint32_t k = 0; k < n; ++k)
            callbacks.exchange();
        calls.exchange();
        floor.add(benchfloor::microsecondsSince(start));
    }
    benchfloor::reportLatency(state, ours, floor);
    state.SetItemsProcessed(static_cast<int64_t>(received));
}
BENCHMARK(BM_CallbackDelivery)->Arg(1)->Arg(64)->UseRealTime();

// The floor of an event's way: a record written to a pipe, a thread that
// reads it and sends a frame on a socket, a thread that reads the frame,
// wakes the raiser and answers; the first thread takes the answer before it
// reads the pipe again (as a callback waits for its answer).
class Relay {
public:
    Relay()
    {
        // Both descriptor pairs are created close-on-exec. If either creation fails, the
        // constructor throws before any thread starts.
        if (::pipe2(m_pipe, O_CLOEXEC) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_socket) != 0)
            throw std::runtime_error("relay");
        // The relay thread sets m_ready just before its blocking read, so that raiseAndWait writes
        // only while the thread is waiting. A short read, such as end of file once the pipe's
        // write end is closed, ends the thread. So does any socket failure.
        m_relay = std::thread([this] {
            char record[DeviceWatcherUtility::DeviceEventPayload::kSize];
            // Only the frame's size matters here, so it is left zero-filled.
            char frame[kCallbackFrame] = {};
            char answer[kCallbackReplyFrame];
            for (;;) {
                m_ready = true;
                ssize_t got = ::read(m_pipe[0], record, sizeof record);
                m_ready = false;
                if (got != static_cast<ssize_t>(sizeof record) || !benchfloor::sendAll(m_socket[0], frame, sizeof frame)
                    || !benchfloor::recvAll(m_socket[0], answer, sizeof answer))
                    return;
            }
        });
        // For each full frame, the receiver counts it under the lock, wakes the raiser, and then
        // sends the answer that the relay thread waits for. It stops when recvAll fails.
        m_receiver = std::thread([this] {
            char frame[kCallbackFrame];
            char answer[kCallbackReplyFrame] = {};
            while (benchfloor::recvAll(m_socket[1], frame, sizeof frame)) {
                {
                    std::lock_guard<std::mutex> l(m_lock);
                    ++m_seen;
                }
                m_cond.notify_all();
                if (!benchfloor::sendAll(m_socket[1], answer, sizeof answer))
                    return;
            }
        });
    }
    // The order matters. Closing the pipe's write end lets the relay thread return. Shutting down
    // its socket end then ends the receiver's recvAll. The descriptors are closed only after both
    // threads have been joined.
    ~Relay()
    {
        ::close(m_pipe[1]);
        m_relay.join();
        ::shutdown(m_socket[0], SHUT_RDWR);
        m_receiver.join();
        ::close(m_pipe[0]);
        ::close(m_socket[0]);
        ::close(m_socket[1]);
    }
    void raiseAndWait()
    {
        // Spins until the relay thread is back at its read, so one raise measures one full trip.
        while (!m_ready)
            std::this_thread::yield();
        const char record[DeviceWatcherUtility::DeviceEventPayload::kSize] = {};
        ssize_t ignored = ::write(m_pipe[1], record, sizeof record);
        (void)ignored;
        std::unique_lock<std::mutex> l(m_lock);
        // The count is compared with >= so the wait also returns at once when the receiver has
        // already counted this record before the wait begins.
        ++m_expected;
        m_cond.wait(l, [this] { return m_seen >= m_expected; });
    }

private:
    int m_pipe[2] = {-1, -1};
    int m_socket[2] = {-1, -1};
    // The flag is atomic because the relay thread writes it while the caller polls it.
    std::atomic<bool> m_ready{false};
    std::mutex m_lock;
    std::condition_variable m_cond;
    // m_seen and m_expected are read and written only under m_lock.
    uint64_t m_seen = 0;
    uint64_t m_expected = 0;
    std::thread m_relay;
    std::thread m_receiver;
};

// A preset-mode record raised on the source until the client's callback runs.
void BM_EventToCallbackLatency(benchmark::State &state)
{
    Fixture f;
    std::mutex lock;
    std::condition_variable cond;
    uint64_t seen = 0;
    // This thread stays blocked in the listen call for the whole run, and its callback counts each
    // delivered record.
    std::thread listening([&] {
        std::string out;
        f.client.call(kListen, std::string(), out, [&](uint16_t, rpc::Reader &) {
            {
                std::lock_guard<std::mutex> l(lock);
                ++seen;
            }
            cond.notify_all();
            return uint32_t(0);
        });
    });
    // Spins until the handler has published its listener, which is the object whose ready flag the
    // loop below polls.
    while (!f.listener())
        std::this_thread::yield();
    auto listener = f.listener();
    DeviceEventPayload r;
    r.eventType = DeviceWatcherUtility::EventPresetModeChanged;  // raised without the 200 ms pause
    r.presetMode = 3;
    uint64_t expected = 0;
    Samples ours;
    for (auto _ : state) {
        // `expected` counts the raises. Each iteration waits until `seen` catches up with it.
        ++expected;
        while (!listener->ready)  // the reader is back in its read
            std::this_thread::yield();
        const Clock::time_point start = Clock::now();
        f.source.Raise(r, 1);
        std::unique_lock<std::mutex> l(lock);
        cond.wait(l, [&] { return seen >= expected; });
        ours.add(benchfloor::microsecondsSince(start));
    }
    // The stop record makes the handler leave its loop and return, so the listen call ends and the
    // thread can be joined.
    DeviceEventPayload stop;
    stop.eventType = DeviceWatcherUtility::EventStopListening;
    // As in the loop, the stop record is raised only while the reader is waiting in its read.
    while (!listener->ready)
        std::this_thread::yield();
    f.source.Raise(stop, 1);
    listening.join();
    Samples floor;
    {
        // The relay lives in its own scope, so its threads are joined before the results are
        // reported.
        Relay relay;
        for (int64_t i = 0; i < floorCount(state); ++i) {
            const Clock::time_point start = Clock::now();
            relay.raiseAndWait();
            floor.add(benchfloor::microsecondsSince(start));
        }
    }
    benchfloor::reportLatency(state, ours, floor);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventToCallbackLatency)->UseRealTime();

} // namespace

// Benchmarks run through runQuietly with the given command-line arguments.
int main(int argc, char **argv)
{
    svclog::setMaxLevel(svclog::Level::Error);  // results only: no log lines between them
    return benchfloor::runQuietly(argc, argv);
}
