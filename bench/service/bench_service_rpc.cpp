// The local RPC transport of the audio-effect control service: a call's round
// trip, callbacks on a running call, and a device event's way from a raise to
// the client's callback (the path of ListenForEvents).
#include "ApoControllerRpcInterface.h"
#include "DeviceWatcherUtility/EventMechanism.h"
#include "platform/rpc/Client.h"
#include "platform/rpc/Server.h"
#include "platform/svclog/ServiceLog.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

using DeviceWatcherUtility::DeviceEventPayload;
using DeviceWatcherUtility::EventSource;

namespace {

constexpr uint16_t kEcho = 3;
constexpr uint16_t kCallbacks = 4;
constexpr uint16_t kListen = 2;

struct Fixture {
    Fixture()
    {
        char tmpl[] = "/tmp/apo-rpc-bench.XXXXXX";
        dir = ::mkdtemp(tmpl);
        rpc::ServerOptions options;
        options.socketPath = dir + "/endpoint";
        options.iface = ApoControllerRpc::interfaceId();
        options.admit = [](const rpc::PeerCredentials &) { return true; };
        server = std::make_unique<rpc::Server>(options);
        server->setHandler(kEcho, [](rpc::Call &, rpc::Reader &in, rpc::Writer &out) {
            uint32_t v = 0;
            in.u32(v);
            out.u32(v + 1);
            return uint32_t(rpc::StatusOk);
        });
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
            auto listener = source.AddListener();
            {
                std::lock_guard<std::mutex> l(listenerLock);
                current = listener;
            }
            DeviceEventPayload r;
            while (listener->read(r)) {
                if (r.eventType == DeviceWatcherUtility::EventStopListening)
                    break;
                if (uint32_t st = call.connection->callback(call.callId, 6,
                                                            rpc::Writer().u16(static_cast<uint16_t>(r.presetMode)).data()))
                    return st;
            }
            source.RemoveListener(listener);
            return uint32_t(rpc::StatusOk);
        });
        server->start();
        std::string error;
        client.connect(options.socketPath, options.iface, 2000, &error);
    }
    ~Fixture()
    {
        client.close();
        server->stop();
        ::rmdir(dir.c_str());
    }
    std::string dir;
    std::unique_ptr<rpc::Server> server;
    rpc::Client client;
    EventSource source;
    std::mutex listenerLock;
    std::shared_ptr<DeviceWatcherUtility::EventListener> current;
    std::shared_ptr<DeviceWatcherUtility::EventListener> listener()
    {
        std::lock_guard<std::mutex> l(listenerLock);
        return current;
    }
};

void BM_RpcRoundTrip(benchmark::State &state)
{
    Fixture f;
    std::string out;
    uint32_t v = 0;
    for (auto _ : state) {
        uint32_t st = f.client.call(kEcho, rpc::Writer().u32(v++).data(), out);
        benchmark::DoNotOptimize(st);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RpcRoundTrip);

void BM_CallbackDelivery(benchmark::State &state)
{
    Fixture f;
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::string out;
    uint64_t received = 0;
    for (auto _ : state) {
        f.client.call(kCallbacks, rpc::Writer().u32(n).data(), out, [&](uint16_t, rpc::Reader &) {
            ++received;
            return uint32_t(0);
        });
    }
    state.SetItemsProcessed(static_cast<int64_t>(received));
}
BENCHMARK(BM_CallbackDelivery)->Arg(1)->Arg(64);

// A preset-mode record raised on the source until the client's callback runs.
void BM_EventToCallbackLatency(benchmark::State &state)
{
    Fixture f;
    std::mutex lock;
    std::condition_variable cond;
    uint64_t seen = 0;
    std::thread listening([&] {
        std::string out;
        f.client.call(kListen, std::string(), out, [&](uint16_t, rpc::Reader &) {
            std::lock_guard<std::mutex> l(lock);
            ++seen;
            cond.notify_all();
            return uint32_t(0);
        });
    });
    while (!f.listener())
        std::this_thread::yield();
    auto listener = f.listener();
    DeviceEventPayload r;
    r.eventType = DeviceWatcherUtility::EventPresetModeChanged;  // raised without the 200 ms pause
    r.presetMode = 3;
    uint64_t expected = 0;
    for (auto _ : state) {
        ++expected;
        while (!listener->ready)  // the reader is back in its read
            std::this_thread::yield();
        f.source.Raise(r, 1);
        std::unique_lock<std::mutex> l(lock);
        cond.wait(l, [&] { return seen >= expected; });
    }
    DeviceEventPayload stop;
    stop.eventType = DeviceWatcherUtility::EventStopListening;
    while (!listener->ready)
        std::this_thread::yield();
    f.source.Raise(stop, 1);
    listening.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventToCallbackLatency);

} // namespace

int main(int argc, char **argv)
{
    svclog::setMaxLevel(svclog::Level::Info);  // the per-event debug lines would dominate
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
