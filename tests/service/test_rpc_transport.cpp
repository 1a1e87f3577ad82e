// The local RPC transport: binding, faults, context handles, bounds and the
// peer rules of the service.
#include "ApoControllerRpcInterface.h"
#include "ApoControllerSystem.h"
#include "ApoRpcServer.h"
#include "ServiceTestSupport.h"
#include "TestSupport.h"
#include "platform/rpc/Client.h"
#include "platform/rpc/Server.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

class RpcTransport : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = servicetest::makeTempDir();
        options.socketPath = dir + "/endpoint";
        options.iface = ApoControllerRpc::interfaceId();
        options.admit = [this](const rpc::PeerCredentials &peer) {
            std::lock_guard<std::mutex> l(lock);
            lastPeer = peer;
            return admitAll.load();
        };
        options.maxCallsPerConnection = 2;
        server = std::make_unique<rpc::Server>(options);
        server->setHandler(0, [](rpc::Call &call, rpc::Reader &, rpc::Writer &out) {
            out.u64(call.connection->addContext(std::make_shared<int>(7)));
            return uint32_t(rpc::StatusOk);
        });
        server->setHandler(1, [](rpc::Call &call, rpc::Reader &in, rpc::Writer &out) {
            uint64_t token = 0;
            if (!in.u64(token))
                return uint32_t(rpc::StatusBadStubData);
            auto ctx = std::static_pointer_cast<int>(call.connection->context(token));
            if (!ctx)
                return uint32_t(rpc::StatusInvalidHandle);
            out.i32(*ctx);
            return uint32_t(rpc::StatusOk);
        });
        server->setHandler(5, [this](rpc::Call &, rpc::Reader &, rpc::Writer &) {
            std::unique_lock<std::mutex> l(lock);
            ++blocked;
            cond.notify_all();
            cond.wait(l, [this] { return release; });
            return uint32_t(rpc::StatusOk);
        });
        server->setHandler(6, [](rpc::Call &, rpc::Reader &in, rpc::Writer &out) {
            std::string text;
            if (!in.str(text, rpc::kMaxFrame))
                return uint32_t(rpc::StatusBadStubData);
            out.str(text);
            return uint32_t(rpc::StatusOk);
        });
        server->setHandler(7, [](rpc::Call &call, rpc::Reader &, rpc::Writer &out) {
            out.u32(call.connection->callback(call.callId, 3, std::string()));
            return uint32_t(rpc::StatusOk);
        });
        // The callback sent by another thread; this call's thread takes the answer.
        server->setHandler(8, [](rpc::Call &call, rpc::Reader &, rpc::Writer &out) {
            bool started = false;
            std::thread other([&] { started = call.connection->startCallback(call.callId, 3, rpc::Writer().str("from another thread").take()); });
            other.join();
            out.boolean(started).u32(started ? call.connection->awaitCallback(call.callId) : 0);
            return uint32_t(rpc::StatusOk);
        });
        // Callbacks on made-up calls until one cannot go out at once; then their answers.
        server->setHandler(9, [this](rpc::Call &call, rpc::Reader &, rpc::Writer &out) {
            uint32_t sent = 0;
            while (sent < 100000 && call.connection->startCallback(call.callId + 1 + sent, 4, std::string(1000, 'x')))
                ++sent;
            {
                std::lock_guard<std::mutex> l(lock);
                filled = true;
            }
            cond.notify_all();
            uint32_t answered = 0;
            for (uint32_t i = 0; i < sent; ++i)
                answered += call.connection->awaitCallback(call.callId + 1 + i) == 42 ? 1 : 0;
            out.u32(sent).u32(answered);
            return uint32_t(rpc::StatusOk);
        });
        // A listener's shape: a callback, then a wait that reads nothing.
        server->setHandler(10, [this](rpc::Call &call, rpc::Reader &, rpc::Writer &out) {
            const uint32_t status = call.connection->callback(call.callId, 3, std::string());
            std::unique_lock<std::mutex> l(lock);
            ++blocked;
            cond.notify_all();
            cond.wait(l, [this] { return release; });
            out.u32(status);
            return uint32_t(rpc::StatusOk);
        });
        // Callbacks started by another thread and settled by whoever reads
        // their answers, while the call's thread waits for that thread alone
        // (as a listener waits for its records): the next one starts once the
        // one before was answered well; the last one is refused.
        server->setHandler(11, [](rpc::Call &call, rpc::Reader &in, rpc::Writer &out) {
            uint32_t last = 0;
            if (!in.u32(last))
                return uint32_t(rpc::StatusBadStubData);
            std::mutex refusal;
            std::condition_variable refusedCond;
            bool refused = false;
            uint32_t started = 0;
            std::thread writer([&] {
                // Both bounds together stay below the client's reply bound (30 s).
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(12);
                while (started <= last && std::chrono::steady_clock::now() < until) {
                    const bool sent = call.connection->startSettledByReader(
                        call.callId, 3, rpc::Writer().u32(started).take(), [&] {
                            std::lock_guard<std::mutex> l(refusal);
                            refused = true;
                            refusedCond.notify_all();
                        });
                    if (sent)
                        ++started;
                    else
                        std::this_thread::yield();  // the answer before is still on its way
                }
            });
            writer.join();
            bool heard = false;
            {
                std::unique_lock<std::mutex> l(refusal);
                heard = refusedCond.wait_for(l, std::chrono::seconds(12), [&] { return refused; });
            }
            out.u32(started).boolean(heard).u32(call.connection->settleCallback(call.callId));
            return uint32_t(rpc::StatusOk);
        });
        server->setRundown([this](rpc::Connection &, uint64_t, std::shared_ptr<void> object) {
            std::lock_guard<std::mutex> l(lock);
            rundowns.push_back(*std::static_pointer_cast<int>(object));
        });
        ASSERT_EQ(server->start(), 0);
    }
    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> l(lock);
            release = true;
        }
        cond.notify_all();
        server->stop();
        servicetest::removeTree(dir);
    }

    uint64_t open(rpc::Client &c)
    {
        std::string out;
        EXPECT_EQ(c.call(0, std::string(), out), 0u);
        rpc::Reader r(out);
        uint64_t token = 0;
        r.u64(token);
        return token;
    }

    int rawConnect()
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, options.socketPath.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        return fd;
    }

    rpc::Frame bindFrame() const
    {
        rpc::Frame bind;
        bind.type = rpc::FrameBind;
        bind.payload =
            rpc::Writer().raw(options.iface.uuid, 16).u16(options.iface.major).u16(options.iface.minor).take();
        return bind;
    }

    std::string dir;
    rpc::ServerOptions options;
    std::unique_ptr<rpc::Server> server;
    // Set by the test, read by the server's accept thread.
    std::atomic<bool> admitAll{true};
    rpc::PeerCredentials lastPeer;
    std::mutex lock;
    std::condition_variable cond;
    int blocked = 0;
    bool release = false;
    bool filled = false;
    std::vector<int> rundowns;
};

TEST_F(RpcTransport, ContextsBelongToTheirConnectionAndRunDownWhenItEnds)
{
    rpc::Client a, b;
    std::string error;
    ASSERT_TRUE(a.connect(options.socketPath, options.iface, 1000, &error)) << error;
    ASSERT_TRUE(b.connect(options.socketPath, options.iface, 1000, &error)) << error;
    {
        std::lock_guard<std::mutex> l(lock);
        EXPECT_EQ(lastPeer.uid, ::geteuid());
    }
    uint64_t token = open(a);
    ASSERT_NE(token, 0u);
    std::string out;
    EXPECT_EQ(a.call(1, rpc::Writer().u64(token).data(), out), 0u);
    EXPECT_EQ(b.call(1, rpc::Writer().u64(token).data(), out), uint32_t(rpc::StatusInvalidHandle));
    EXPECT_EQ(a.call(1, std::string("\x01", 1), out), uint32_t(rpc::StatusBadStubData));
    EXPECT_EQ(a.call(19, std::string(), out), uint32_t(rpc::StatusProcNumOutOfRange));
    a.close();
    // The run-down itself is waited for: a busy machine may take a while to
    // see the client go.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard<std::mutex> l(lock);
        return !rundowns.empty();
    }));
    std::lock_guard<std::mutex> l(lock);
    EXPECT_EQ(rundowns, std::vector<int>{7});
}

TEST_F(RpcTransport, AConnectionsSocketClosesWhenItsClientGoes)
{
    const size_t before = servicetest::openDescriptors();
    {
        std::vector<std::unique_ptr<rpc::Client>> clients;
        for (int i = 0; i < 20; ++i) {
            clients.push_back(std::make_unique<rpc::Client>());
            ASSERT_TRUE(clients.back()->connect(options.socketPath, options.iface, 1000, nullptr));
            EXPECT_NE(open(*clients.back()), 0u);
        }
    }
    // No client connects after them: nothing but their going may close the sockets.
    EXPECT_TRUE(testsupport::waitUntil([&] { return servicetest::openDescriptors() <= before && server->connectionCount() == 0; }))
        << servicetest::openDescriptors() << " descriptors open, " << before << " before the clients; "
        << server->connectionCount() << " connections";
    std::lock_guard<std::mutex> l(lock);
    EXPECT_EQ(rundowns.size(), 20u);
}

TEST_F(RpcTransport, CallsPerConnectionAreBounded)
{
    rpc::Client c;
    ASSERT_TRUE(c.connect(options.socketPath, options.iface, 1000, nullptr));
    std::vector<std::thread> calls;
    for (int i = 0; i < 2; ++i)
        calls.emplace_back([&c] {
            std::string out;
            c.call(5, std::string(), out);
        });
    {
        std::unique_lock<std::mutex> l(lock);
        cond.wait(l, [this] { return blocked == 2; });
    }
    std::string out;
    EXPECT_EQ(c.call(5, std::string(), out), uint32_t(rpc::StatusServerTooBusy));
    {
        std::lock_guard<std::mutex> l(lock);
        release = true;
    }
    cond.notify_all();
    for (auto &t : calls)
        t.join();
}

TEST_F(RpcTransport, AWaitingCallDoesNotHoldUpTheOthersOfItsConnection)
{
    rpc::Client c;
    ASSERT_TRUE(c.connect(options.socketPath, options.iface, 1000, nullptr));
    std::thread waiting([&c] {
        std::string out;
        EXPECT_EQ(c.call(5, std::string(), out), 0u);
    });
    {
        std::unique_lock<std::mutex> l(lock);
        cond.wait(l, [this] { return blocked == 1; });
    }
    // Served while the first call still waits on its thread. The one free
    // place is given back before each reply goes, so the next call, sent after
    // that reply, always finds it.
    uint64_t token = open(c);
    for (int i = 0; i < 2000; ++i) {
        std::string out;
        const uint32_t status = c.call(1, rpc::Writer().u64(token).data(), out);
        if (status != 0u) {
            ADD_FAILURE() << "call " << i << " failed with " << status;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> l(lock);
        release = true;
    }
    cond.notify_all();
    waiting.join();
}

namespace {
// Context switches so far of this process's thread called `name`; -1 when none is.
// Voluntary ones only: the times it went to sleep.
long long threadSwitches(const std::string &name, bool voluntaryOnly = false)
{
    return testsupport::threadSwitches(0, name, voluntaryOnly);
}
} // namespace

// The watch that hands a long call's reading on is not woken again and again
// after calls: it sleeps until a call running unread is due, and with none
// it sleeps until the next call.
TEST_F(RpcTransport, TheWatchWakesOnlyForACallThatIsDue)
{
    rpc::Client c;
    ASSERT_TRUE(c.connect(options.socketPath, options.iface, 1000, nullptr));
    const uint64_t token = open(c);
    for (int i = 0; i < 20; ++i) {
        std::string out;
        ASSERT_EQ(c.call(1, rpc::Writer().u64(token).data(), out), 0u);
    }
    const long long before = threadSwitches("rpc-watch");
    ASSERT_GE(before, 0) << "no watch thread found";
    // Calls ended: at most the watch's look at a call already set for, and
    // the one it set then, are left however long the quiet lasts (and on a
    // loaded machine a preemption while it looks). It was 200 in 0.2 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(threadSwitches("rpc-watch") - before, 4);
}

namespace {
struct ThreadsNamed {
    int asleep = 0;         // asleep in a wait for a descriptor to read
    int all = 0;
    long long sleeps = 0;   // voluntary context switches, all together
};

// Asleep in a read or in poll: not on a lock, say, on its way there.
bool asleepInARead(const std::string &task)
{
    std::ifstream status(task + "/status");
    std::string line;
    bool sleeping = false;
    while (std::getline(status, line))
        if (line.rfind("State:", 0) == 0)
            sleeping = line.find('S') != std::string::npos;
    std::ifstream syscall(task + "/syscall");
    long number = -1;
    if (!sleeping || !(syscall >> number))
        return false;
    return number == SYS_poll || number == SYS_ppoll || number == SYS_recvfrom || number == SYS_read
           || number == SYS_recvmsg;
}

ThreadsNamed threadsNamed(const std::string &name)
{
    ThreadsNamed found;
    DIR *d = ::opendir("/proc/self/task");
    if (!d)
        return found;
    while (dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(task + "/comm");
        std::string line;
        if (!std::getline(comm, line) || line != name)
            continue;
        ++found.all;
        if (asleepInARead(task))
            ++found.asleep;
    }
    ::closedir(d);
    // Asleep, then the count: a wake-up between the two is counted as one
    // that came before.
    found.sleeps = threadSwitches(name, true);
    return found;
}

// Waits until every thread called name is asleep; what they are then.
ThreadsNamed whenAllAsleep(const std::string &name)
{
    ThreadsNamed now;
    testsupport::waitUntil([&] {
        now = threadsNamed(name);
        return now.all > 0 && now.asleep == now.all;
    });
    return now;
}
} // namespace

// A connection's reading thread sleeps once for each frame it waits for. A
// unix socket also wakes a reader asleep in recv whenever the peer takes
// what was sent to it (there is room to send again); the reader found
// nothing and slept again, twice the hand-offs for every reply taken.
TEST_F(RpcTransport, AReaderIsNotWokenWhenItsPeerTakesAReply)
{
    const int fd = rawConnect();
    ASSERT_TRUE(rpc::writeFrame(fd, bindFrame()));
    rpc::Frame in;
    ASSERT_TRUE(rpc::readFrame(fd, in, rpc::kMaxFrame));
    ASSERT_EQ(in.type, rpc::FrameBindAck);
    rpc::Frame request;
    request.type = rpc::FrameRequest;
    request.number = 6;
    request.payload = rpc::Writer().str("echo").take();
    long long woken = 0;
    constexpr int kCalls = 10;
    for (int i = 0; i < kCalls; ++i) {
        request.callId = static_cast<uint32_t>(i + 1);
        ASSERT_TRUE(rpc::writeFrame(fd, request));
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 20000), 1);
        // The reply is here, untaken, and the server's thread waits for the next frame.
        const ThreadsNamed waiting = whenAllAsleep("rpc-conn");
        ASSERT_TRUE(rpc::readFrame(fd, in, rpc::kMaxFrame));
        ASSERT_EQ(in.type, rpc::FrameResponse);
        woken += whenAllAsleep("rpc-conn").sleeps - waiting.sleeps;
    }
    ::close(fd);
    EXPECT_EQ(woken, 0) << "woken " << woken << " times in " << kCalls << " replies taken";
}

// However a call that runs with nobody reading ends, or its connection ends
// around it, the watch goes back to sleep for good once all is over: a call
// left counted would wake it once a limit for ever.
TEST_F(RpcTransport, TheWatchSleepsAgainHoweverACallOrItsConnectionEnds)
{
    struct Row {
        const char *what;
        std::function<void(int fd)> act;  // with the blocked calls running
    };
    const auto request = [](uint32_t id, uint16_t number) {
        rpc::Frame f;
        f.type = rpc::FrameRequest;
        f.callId = id;
        f.number = number;
        return f;
    };
    const auto waitBlocked = [this](int n) {
        std::unique_lock<std::mutex> l(lock);
        return cond.wait_for(l, std::chrono::seconds(60), [&] { return blocked >= n; });
    };
    const std::vector<Row> rows = {
        {"the client goes mid-call", [&](int fd) {
             ASSERT_TRUE(rpc::writeFrame(fd, request(1, 5)));
             ASSERT_TRUE(waitBlocked(1));
         }},
        {"the client ends its sending mid-call", [&](int fd) {
             ASSERT_TRUE(rpc::writeFrame(fd, request(1, 5)));
             ASSERT_TRUE(waitBlocked(1));
             ::shutdown(fd, SHUT_WR);
         }},
        {"a hostile frame mid-call", [&](int fd) {
             ASSERT_TRUE(rpc::writeFrame(fd, request(1, 5)));
             ASSERT_TRUE(waitBlocked(1));
             rpc::Frame bad = request(2, 0);
             bad.type = 0x7f;
             ASSERT_TRUE(rpc::writeFrame(fd, bad));
         }},
        {"more calls than places", [&](int fd) {
             ASSERT_TRUE(rpc::writeFrame(fd, request(1, 5)));
             ASSERT_TRUE(rpc::writeFrame(fd, request(2, 5)));
             ASSERT_TRUE(waitBlocked(2));
             ASSERT_TRUE(rpc::writeFrame(fd, request(3, 5)));
             rpc::Frame in;
             ASSERT_TRUE(rpc::readFrame(fd, in, rpc::kMaxFrame));
             EXPECT_EQ(in.callId, 3u);
         }},
        {"a callback left unanswered", [&](int fd) {
             ASSERT_TRUE(rpc::writeFrame(fd, request(1, 7)));
             rpc::Frame in;
             ASSERT_TRUE(rpc::readFrame(fd, in, rpc::kMaxFrame));
             ASSERT_EQ(in.type, rpc::FrameCallback);
         }},
        {"the end read while waiting for a callback's answer", [&](int fd) {
             ASSERT_TRUE(rpc::writeFrame(fd, request(1, 7)));
             rpc::Frame in;
             ASSERT_TRUE(rpc::readFrame(fd, in, rpc::kMaxFrame));
             ASSERT_EQ(in.type, rpc::FrameCallback);
             ::shutdown(fd, SHUT_WR);
         }},
        {"a call that waits after its callback's answer", [&](int fd) {
             ASSERT_TRUE(rpc::writeFrame(fd, request(1, 10)));
             rpc::Frame in;
             ASSERT_TRUE(rpc::readFrame(fd, in, rpc::kMaxFrame));
             ASSERT_EQ(in.type, rpc::FrameCallback);
             ASSERT_TRUE(rpc::writeFrame(fd, rpc::statusFrame(rpc::FrameCallbackReply, in, 0)));
             ASSERT_TRUE(waitBlocked(1));
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        {
            std::lock_guard<std::mutex> l(lock);
            blocked = 0;
            release = false;
        }
        const int fd = rawConnect();
        timeval bound{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ASSERT_TRUE(rpc::writeFrame(fd, bindFrame()));
        rpc::Frame in;
        ASSERT_TRUE(rpc::readFrame(fd, in, rpc::kMaxFrame));
        ASSERT_EQ(in.type, rpc::FrameBindAck);
        row.act(fd);
        ::close(fd);
        // Past the limit with the call still running, then the call ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        {
            std::lock_guard<std::mutex> l(lock);
            release = true;
        }
        cond.notify_all();
        ASSERT_TRUE(testsupport::waitUntil([&] { return server->connectionCount() == 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const long long before = threadSwitches("rpc-watch", true);
        ASSERT_GE(before, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_LE(threadSwitches("rpc-watch", true) - before, 2);
    }
}

// A refusal is in the log by the time the peer hears of it, so whoever is
// refused (or watches for it) finds the reason at once. Each round has a
// server of its own: the log says at most a line a second.
TEST_F(RpcTransport, ARefusalIsLoggedBeforeThePeerHearsOfIt)
{
    server->stop();
    struct Gate {
        std::mutex lock;
        std::condition_variable cond;
        bool entered = false;
        bool open = false;
    };
    std::mutex logLock;
    std::string log;
    auto logged = [&](const std::string &text) {
        std::lock_guard<std::mutex> l(logLock);
        return log.find(text) != std::string::npos;
    };
    auto serverFor = [&](bool admit, Gate &gate) {
        {
            std::lock_guard<std::mutex> l(logLock);
            log.clear();
        }
        rpc::ServerOptions o = options;
        o.admit = [admit](const rpc::PeerCredentials &) { return admit; };
        o.maxCallsPerConnection = 1;
        o.log = [&](const std::string &line) {
            std::lock_guard<std::mutex> l(logLock);
            log += line + "\n";
        };
        auto s = std::make_unique<rpc::Server>(o);
        s->setHandler(5, [&gate](rpc::Call &, rpc::Reader &, rpc::Writer &) {
            std::unique_lock<std::mutex> l(gate.lock);
            gate.entered = true;
            gate.cond.notify_all();
            gate.cond.wait(l, [&gate] { return gate.open; });
            return uint32_t(rpc::StatusOk);
        });
        return s;
    };
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            // An interface the server does not serve.
            Gate gate;
            auto s = serverFor(true, gate);
            ASSERT_EQ(s->start(), 0);
            rpc::Client wrong;
            rpc::InterfaceId other = options.iface;
            other.major = 2;
            std::string error;
            ASSERT_FALSE(wrong.connect(options.socketPath, other, 5000, &error));
            ASSERT_TRUE(logged("it binds an interface this server does not serve")) << log;
        }
        {
            // A peer that is not admitted.
            Gate gate;
            auto s = serverFor(false, gate);
            ASSERT_EQ(s->start(), 0);
            rpc::Client refused;
            std::string error;
            ASSERT_FALSE(refused.connect(options.socketPath, options.iface, 5000, &error));
            ASSERT_TRUE(logged("): not allowed")) << log;
        }
        {
            // A call past the bound of its connection.
            Gate gate;
            auto s = serverFor(true, gate);
            ASSERT_EQ(s->start(), 0);
            rpc::Client c;
            ASSERT_TRUE(c.connect(options.socketPath, options.iface, 5000, nullptr));
            std::thread waiting([&c] {
                std::string out;
                EXPECT_EQ(c.call(5, std::string(), out), 0u);
            });
            {
                std::unique_lock<std::mutex> l(gate.lock);
                gate.cond.wait(l, [&gate] { return gate.entered; });
            }
            std::string out;
            const uint32_t status = c.call(5, std::string(), out);
            const bool inLog = logged("calls run on its connection");
            {
                std::lock_guard<std::mutex> l(gate.lock);
                gate.open = true;
            }
            gate.cond.notify_all();
            waiting.join();
            ASSERT_EQ(status, uint32_t(rpc::StatusServerTooBusy));
            ASSERT_TRUE(inLog) << log;
        }
    }
}

TEST_F(RpcTransport, FramesArriveWholeHoweverTheStreamCutsThem)
{
    // Through the client: payloads below, at and well above one read's buffer.
    rpc::Client c;
    ASSERT_TRUE(c.connect(options.socketPath, options.iface, 1000, nullptr));
    for (size_t size : {size_t(0), size_t(1), size_t(4080), size_t(4096), size_t(60000)}) {
        std::string text(size, 'x');
        for (size_t i = 0; i < size; ++i)
            text[i] = static_cast<char>('a' + i % 26);
        std::string out;
        ASSERT_EQ(c.call(6, rpc::Writer().str(text).data(), out), 0u) << size;
        rpc::Reader r(out);
        std::string back;
        EXPECT_TRUE(r.str(back, rpc::kMaxFrame) && r.atEnd()) << size;
        EXPECT_EQ(back, text) << size;
    }

    // A raw peer that sends the bind and two requests one byte at a time.
    int fd = rawConnect();
    rpc::Frame bind = bindFrame();
    rpc::Frame request;
    request.type = rpc::FrameRequest;
    request.number = 6;
    request.payload = rpc::Writer().str("split").take();
    std::string bytes;
    for (const rpc::Frame *f : {&bind, &request, &request}) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ASSERT_TRUE(rpc::writeFrame(pair[0], *f));
        char b[256];
        ssize_t n = ::recv(pair[1], b, sizeof b, 0);
        ASSERT_GT(n, 0);
        bytes.append(b, static_cast<size_t>(n));
        ::close(pair[0]);
        ::close(pair[1]);
    }
    for (char b : bytes)
        ASSERT_EQ(::send(fd, &b, 1, MSG_NOSIGNAL), 1);
    rpc::Frame answer;
    ASSERT_TRUE(rpc::readFrame(fd, answer, rpc::kMaxFrame));
    EXPECT_EQ(answer.type, rpc::FrameBindAck);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(rpc::readFrame(fd, answer, rpc::kMaxFrame));
        EXPECT_EQ(answer.type, rpc::FrameResponse);
        EXPECT_EQ(answer.payload, rpc::Writer().str("split").take());
    }
    ::close(fd);
}

// After its callback's answer the call goes on without reading: the watch
// hands the reading on then too, not only when the call began.
TEST_F(RpcTransport, ACallThatWaitsAfterItsCallbackDoesNotHoldUpTheOthers)
{
    int fd = rawConnect();
    timeval bound{20, 0};  // a failure, not a hang, if nothing comes
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    rpc::Frame frame = bindFrame();
    ASSERT_TRUE(rpc::writeFrame(fd, frame));
    rpc::Frame in;
    ASSERT_TRUE(rpc::readFrame(fd, in, rpc::kMaxFrame));
    ASSERT_EQ(in.type, rpc::FrameBindAck);
    const long long asleep = threadSwitches("rpc-watch", true);
    ASSERT_GE(asleep, 0) << "no watch thread found";
    frame = rpc::Frame();
    frame.type = rpc::FrameRequest;
    frame.callId = 1;
    frame.number = 10;
    ASSERT_TRUE(rpc::writeFrame(fd, frame));
    ASSERT_TRUE(rpc::readFrame(fd, in, rpc::kMaxFrame));
    ASSERT_EQ(in.type, rpc::FrameCallback);
    // Answered once the watch has looked at the call (reading its callback's
    // answer then) and gone back to sleep.
    for (int i = 0; i < 10000 && threadSwitches("rpc-watch", true) <= asleep; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(threadSwitches("rpc-watch", true), asleep) << "the watch never looked";
    rpc::Frame answer;
    answer.type = rpc::FrameCallbackReply;
    answer.callId = 1;
    answer.number = in.number;
    answer.payload = rpc::Writer().u32(0).take();
    ASSERT_TRUE(rpc::writeFrame(fd, answer));
    {
        std::unique_lock<std::mutex> l(lock);
        cond.wait(l, [this] { return blocked == 1; });
    }
    frame.callId = 2;
    frame.number = 6;
    frame.payload = rpc::Writer().str("served").take();
    ASSERT_TRUE(rpc::writeFrame(fd, frame));
    ASSERT_TRUE(rpc::readFrame(fd, in, rpc::kMaxFrame)) << "the second call was not served";
    EXPECT_EQ(in.type, rpc::FrameResponse);
    EXPECT_EQ(in.callId, 2u);
    EXPECT_EQ(in.payload, rpc::Writer().str("served").take());
    {
        std::lock_guard<std::mutex> l(lock);
        release = true;
    }
    cond.notify_all();
    ASSERT_TRUE(rpc::readFrame(fd, in, rpc::kMaxFrame));
    EXPECT_EQ(in.callId, 1u);
    ::close(fd);
}

TEST_F(RpcTransport, ARequestArrivingWhileACallbackWaitsIsServed)
{
    int fd = rawConnect();
    rpc::Frame frame = bindFrame();
    ASSERT_TRUE(rpc::writeFrame(fd, frame));
    rpc::Frame in;
    ASSERT_TRUE(rpc::readFrame(fd, in, rpc::kMaxFrame));
    ASSERT_EQ(in.type, rpc::FrameBindAck);

    // Call 1 makes a callback and waits for its answer.
    frame = rpc::Frame();
    frame.type = rpc::FrameRequest;
    frame.callId = 1;
    frame.number = 7;
    ASSERT_TRUE(rpc::writeFrame(fd, frame));
    ASSERT_TRUE(rpc::readFrame(fd, in, rpc::kMaxFrame));
    ASSERT_EQ(in.type, rpc::FrameCallback);
    EXPECT_EQ(in.callId, 1u);
    EXPECT_EQ(in.number, 3u);
    const rpc::Frame callback = in;

    // Call 2 comes in before the answer and is served meanwhile.
    frame.callId = 2;
    frame.number = 0;
    ASSERT_TRUE(rpc::writeFrame(fd, frame));
    ASSERT_TRUE(rpc::readFrame(fd, in, rpc::kMaxFrame));
    EXPECT_EQ(in.type, rpc::FrameResponse);
    EXPECT_EQ(in.callId, 2u);

    // The answer ends call 1 with the status the client gave.
    ASSERT_TRUE(rpc::writeFrame(fd, rpc::statusFrame(rpc::FrameCallbackReply, callback, 42)));
    ASSERT_TRUE(rpc::readFrame(fd, in, rpc::kMaxFrame));
    EXPECT_EQ(in.type, rpc::FrameResponse);
    EXPECT_EQ(in.callId, 1u);
    EXPECT_EQ(in.payload, rpc::Writer().u32(42).take());
    ::close(fd);
}

// A callback can be sent by a thread other than the call's: the call's own
// thread takes the answer, as from callback().
TEST_F(RpcTransport, ACallbackSentByAnotherThreadIsAnsweredToTheCall)
{
    rpc::Client c;
    ASSERT_TRUE(c.connect(options.socketPath, options.iface, 2000, nullptr));
    std::string out;
    std::string heard;
    ASSERT_EQ(c.call(8, std::string(), out,
                     [&](uint16_t number, rpc::Reader &in) {
                         EXPECT_EQ(number, 3u);
                         in.str(heard);
                         return uint32_t(42);
                     }),
              0u);
    rpc::Reader r(out);
    bool started = false;
    uint32_t status = 0;
    ASSERT_TRUE(r.boolean(started) && r.u32(status));
    EXPECT_TRUE(started);
    EXPECT_EQ(status, 42u);
    EXPECT_EQ(heard, "from another thread");
}

// A callback settled by its reader needs nothing of the call's thread: the
// next one can start while that thread still waits, and a refusal reaches it
// through its hook and then as the callback's status.
TEST_F(RpcTransport, ACallbackSettledByItsReaderLeavesTheCallsThreadAlone)
{
    rpc::Client c;
    ASSERT_TRUE(c.connect(options.socketPath, options.iface, 2000, nullptr));
    constexpr uint32_t kLast = 20;
    std::vector<uint32_t> heard;
    std::string out;
    ASSERT_EQ(c.call(11, rpc::Writer().u32(kLast).take(), out,
                     [&](uint16_t number, rpc::Reader &in) {
                         uint32_t n = 0;
                         EXPECT_EQ(number, 3u);
                         EXPECT_TRUE(in.u32(n));
                         heard.push_back(n);
                         return n == kLast ? uint32_t(42) : uint32_t(0);
                     }),
              0u);
    rpc::Reader r(out);
    uint32_t started = 0, status = 0;
    bool refusalHeard = false;
    ASSERT_TRUE(r.u32(started) && r.boolean(refusalHeard) && r.u32(status));
    EXPECT_EQ(started, kLast + 1) << "a good answer was left for the call's thread to take";
    EXPECT_TRUE(refusalHeard);
    EXPECT_EQ(status, 42u);
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i <= kLast; ++i)
        expected.push_back(i);
    EXPECT_EQ(heard, expected);
}

// A client that does not read never holds the sending thread: a callback
// with no room left is not sent at all, and what went out arrives whole.
TEST_F(RpcTransport, ACallbackThatCannotGoOutAtOnceIsNotSentAndTheStreamStaysWhole)
{
    int fd = rawConnect();
    rpc::Frame frame = bindFrame();
    ASSERT_TRUE(rpc::writeFrame(fd, frame));
    rpc::Frame in;
    ASSERT_TRUE(rpc::readFrame(fd, in, rpc::kMaxFrame));
    ASSERT_EQ(in.type, rpc::FrameBindAck);
    frame = rpc::Frame();
    frame.type = rpc::FrameRequest;
    frame.callId = 1;
    frame.number = 9;
    ASSERT_TRUE(rpc::writeFrame(fd, frame));
    {
        std::unique_lock<std::mutex> l(lock);
        ASSERT_TRUE(cond.wait_for(l, std::chrono::seconds(30), [this] { return filled; }));
    }
    rpc::FrameReader reader(fd, rpc::kMaxFrame);
    uint32_t callbacks = 0;
    for (;;) {
        ASSERT_TRUE(reader.read(in));
        if (in.type != rpc::FrameCallback)
            break;
        ASSERT_EQ(in.callId, 2 + callbacks);
        ASSERT_EQ(in.payload, std::string(1000, 'x'));
        ++callbacks;
        ASSERT_TRUE(rpc::writeFrame(fd, rpc::statusFrame(rpc::FrameCallbackReply, in, 42)));
    }
    ASSERT_EQ(in.type, rpc::FrameResponse);
    rpc::Reader r(in.payload);
    uint32_t sent = 0, answered = 0;
    ASSERT_TRUE(r.u32(sent) && r.u32(answered));
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, 100000u);  // it stopped at a full socket
    EXPECT_EQ(callbacks, sent);
    EXPECT_EQ(answered, sent);
    ::close(fd);
}

TEST_F(RpcTransport, BindingAndFramesAreChecked)
{
    // Another interface version is refused.
    rpc::Client wrong;
    rpc::InterfaceId other = options.iface;
    other.major = 2;
    std::string error;
    EXPECT_FALSE(wrong.connect(options.socketPath, other, 1000, &error));
    EXPECT_NE(error.find("refused the interface"), std::string::npos);

    // A frame above the bound ends the connection.
    int fd = rawConnect();
    const uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    ASSERT_EQ(::send(fd, huge, 4, MSG_NOSIGNAL), 4);
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
    ::close(fd);

    // A request before the bind is not served.
    fd = rawConnect();
    rpc::Frame request;
    request.type = rpc::FrameRequest;
    request.number = 0;
    ASSERT_TRUE(rpc::writeFrame(fd, request));
    rpc::Frame answer;
    EXPECT_FALSE(rpc::readFrame(fd, answer, rpc::kMaxFrame));
    ::close(fd);

    // A refused peer is closed before anything is read.
    admitAll = false;
    rpc::Client refused;
    EXPECT_FALSE(refused.connect(options.socketPath, options.iface, 1000, &error));
    EXPECT_NE(error.find("closed the connection"), std::string::npos);
}

namespace {
// The bytes of one frame as it goes on the wire.
std::string wireBytes(const rpc::Frame &frame)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return std::string();
    std::string bytes;
    if (rpc::writeFrame(pair[0], frame)) {
        ::shutdown(pair[0], SHUT_WR);
        char b[4096];
        ssize_t n;
        while ((n = ::recv(pair[1], b, sizeof b, 0)) > 0)
            bytes.append(b, static_cast<size_t>(n));
    }
    ::close(pair[0]);
    ::close(pair[1]);
    return bytes;
}

bool sendAll(int fd, const std::string &bytes, int flags = 0)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | flags);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
} // namespace

// A peer that stops inside a frame, between frames or after a byte out of
// band leaves its connection's reader asleep in its wait, not looking again
// and again; what it sends then (two frames in one write, one above the
// read buffer) is all served, nothing lost.
TEST_F(RpcTransport, AStalledPeerLeavesItsReaderAsleepAndLosesNoFrame)
{
    const auto echo = [](uint32_t id, size_t size) {
        rpc::Frame f;
        f.type = rpc::FrameRequest;
        f.callId = id;
        f.number = 6;
        std::string text(size, 'x');
        for (size_t i = 0; i < size; ++i)
            text[i] = static_cast<char>('a' + (i + id) % 26);
        f.payload = rpc::Writer().str(text).take();
        return f;
    };
    struct Row {
        const char *what;
        size_t size;     // the first frame's text
        size_t before;   // of its bytes, those sent before the stall
        bool outOfBand;  // a byte out of band comes before the stall
    };
    const std::vector<Row> rows = {
        {"between frames", 10, 0, false},
        {"inside the length", 10, 2, false},
        {"inside the header", 10, 7, false},
        {"inside a payload above the read buffer", 6000, 5000, false},
        {"after a byte out of band", 10, 0, true},
    };
    uint32_t id = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const int fd = rawConnect();
        timeval bound{20, 0};  // a failure, not a hang, if nothing comes
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ASSERT_TRUE(rpc::writeFrame(fd, bindFrame()));
        rpc::Frame in;
        ASSERT_TRUE(rpc::readFrame(fd, in, rpc::kMaxFrame));
        ASSERT_EQ(in.type, rpc::FrameBindAck);
        const rpc::Frame first = echo(++id, row.size);
        const rpc::Frame second = echo(++id, 20);
        const std::string bytes = wireBytes(first);
        ASSERT_GT(bytes.size(), row.before);
        if (row.outOfBand && ::send(fd, "!", 1, MSG_OOB | MSG_NOSIGNAL) != 1) {
            ::close(fd);
            continue;  // no out-of-band data on unix sockets here
        }
        ASSERT_TRUE(sendAll(fd, bytes.substr(0, row.before)));
        const ThreadsNamed stalled = whenAllAsleep("rpc-conn");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Asleep all along: at most a wake-up for what came as it fell asleep.
        EXPECT_LE(whenAllAsleep("rpc-conn").sleeps - stalled.sleeps, 2);
        // The rest and the next frame in one write.
        ASSERT_TRUE(sendAll(fd, bytes.substr(row.before) + wireBytes(second)));
        // Each call runs on a thread of its own, so the answers may come in
        // either order; a client tells them apart by their call.
        std::map<uint32_t, rpc::Frame> answers;
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(rpc::readFrame(fd, in, rpc::kMaxFrame)) << "answer " << i + 1 << " of 2 did not come";
            EXPECT_EQ(in.type, rpc::FrameResponse);
            EXPECT_TRUE(answers.emplace(in.callId, in).second) << "call " << in.callId << " answered twice";
        }
        for (const rpc::Frame *sent : {&first, &second}) {
            const auto it = answers.find(sent->callId);
            ASSERT_NE(it, answers.end()) << "call " << sent->callId << " was not answered";
            EXPECT_EQ(it->second.payload, sent->payload);
        }
        ::close(fd);
        ASSERT_TRUE(testsupport::waitUntil([&] { return server->connectionCount() == 0; }));
    }
}

namespace {
void noteSignal(int) {}
} // namespace

// Signals that interrupt a caller waiting for its reply neither end the call
// nor lose the reply; a reply that does not come by the call's bound ends
// the call as cancelled however many signals came meanwhile.
TEST_F(RpcTransport, AWaitingCallOutlastsSignalsAndEndsAtItsBound)
{
    struct sigaction quiet {};
    quiet.sa_handler = noteSignal;  // no SA_RESTART: every wait is interrupted
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &previous), 0);
    struct Row {
        const char *what;
        int replyWaitMs;
        uint32_t status;
    };
    const std::vector<Row> rows = {
        {"the reply comes", rpc::kReplyWaitMs, uint32_t(rpc::StatusOk)},
        {"no reply by the bound", 300, uint32_t(rpc::StatusCallCancelled)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        {
            std::lock_guard<std::mutex> l(lock);
            blocked = 0;
            release = false;
        }
        rpc::Client c;
        ASSERT_TRUE(c.connect(options.socketPath, options.iface, 2000, nullptr));
        std::atomic<bool> done{false};
        uint32_t status = 0;
        std::thread caller([&] {
            std::string out;
            status = c.call(5, std::string(), out, rpc::Client::CallbackHandler(), row.replyWaitMs);
            done = true;
        });
        {
            std::unique_lock<std::mutex> l(lock);
            ASSERT_TRUE(cond.wait_for(l, std::chrono::seconds(60), [this] { return blocked == 1; }));
        }
        // Signals until the call ends by itself, or a good many while it waits.
        for (int i = 0; i < 200 && !done; ++i) {
            ::pthread_kill(caller.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        {
            std::lock_guard<std::mutex> l(lock);
            release = true;
        }
        cond.notify_all();
        caller.join();
        EXPECT_EQ(status, row.status);
    }
    ::sigaction(SIGUSR1, &previous, nullptr);
}

// The server stopped while calls run past the limit on many connections
// waits for them and answers them; started again, its new watch hands the
// reading of a long call on and then sleeps for good.
TEST_F(RpcTransport, AServerStoppedWhileCallsRunStartsAgainWithASleepingWatch)
{
    constexpr int kClients = 6;
    std::vector<std::unique_ptr<rpc::Client>> clients;
    std::vector<std::thread> waiting;
    std::vector<uint32_t> statuses(kClients, 99);
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<rpc::Client>());
        ASSERT_TRUE(clients.back()->connect(options.socketPath, options.iface, 2000, nullptr));
    }
    for (int i = 0; i < kClients; ++i)
        waiting.emplace_back([&, i] {
            std::string out;
            statuses[i] = clients[i]->call(5, std::string(), out);
        });
    {
        std::unique_lock<std::mutex> l(lock);
        ASSERT_TRUE(cond.wait_for(l, std::chrono::seconds(60), [this] { return blocked == kClients; }));
    }
    // Past the limit: each connection is read again, and serves a second call.
    for (int i = 0; i < kClients; ++i) {
        std::string out;
        EXPECT_EQ(clients[i]->call(6, rpc::Writer().str("second").take(), out), 0u) << "client " << i;
    }
    std::thread stopping([this] { server->stop(); });
    // The stop waits for the running calls; they end and are answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard<std::mutex> l(lock);
        release = true;
    }
    cond.notify_all();
    stopping.join();
    for (auto &t : waiting)
        t.join();
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(statuses[i], 0u) << "client " << i;
    clients.clear();

    {
        std::lock_guard<std::mutex> l(lock);
        blocked = 0;
        release = false;
    }
    ASSERT_EQ(server->start(), 0);
    rpc::Client c;
    ASSERT_TRUE(c.connect(options.socketPath, options.iface, 2000, nullptr));
    std::thread longCall([&c] {
        std::string out;
        EXPECT_EQ(c.call(5, std::string(), out), 0u);
    });
    {
        std::unique_lock<std::mutex> l(lock);
        ASSERT_TRUE(cond.wait_for(l, std::chrono::seconds(60), [this] { return blocked == 1; }));
    }
    std::string out;
    EXPECT_EQ(c.call(6, rpc::Writer().str("after the restart").take(), out), 0u);
    {
        std::lock_guard<std::mutex> l(lock);
        release = true;
    }
    cond.notify_all();
    longCall.join();
    c.close();
    ASSERT_TRUE(testsupport::waitUntil([&] { return server->connectionCount() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long long before = threadSwitches("rpc-watch", true);
    ASSERT_GE(before, 0) << "no watch thread found";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LE(threadSwitches("rpc-watch", true) - before, 2);
}

TEST(RpcPeerRules, TheAllowedGroupMustNameExactlyOneGroup)
{
    struct Case {
        const char *setting;
        bool ok;
    };
    const Case cases[] = {{"root", true}, {" root ", true}, {"", false}, {"root,adm", false},
                          {"root adm", false}, {"no-such-group-anywhere", false}};
    for (const Case &c : cases) {
        unsigned gid = 99;
        EXPECT_EQ(ZyphonService::resolveAllowedGroup(c.setting, gid), c.ok) << c.setting;
        if (c.ok) {
            EXPECT_EQ(gid, 0u);
        }
    }
    struct Peer {
        rpc::PeerCredentials peer;
        unsigned allowedGroup;
        bool allowed;
    };
    const Peer peers[] = {
        {{1, 0, 12345, {}}, 54321, true},                  // root
        {{1, 65534, 777, {}}, 777, true},                  // its group
        {{1, 65534, 65534, {100, 777, 9}}, 777, true},     // one of its supplementary groups
        {{1, 65534, 65534, {}}, 0, false},                 // nobody is not in root
        {{1, 4242424, 4242424, {}}, 0, false},             // unknown user
        {{1, 65534, 1234, {}}, 65534, false},              // the database's member that left the group
    };
    for (const Peer &p : peers)
        EXPECT_EQ(ZyphonService::peerAllowed(p.peer, p.allowedGroup), p.allowed) << p.peer.uid << " " << p.peer.gid;
}

} // namespace

namespace {

TEST(RpcConnectionLifetime, AListenRacingTheCloseAddsNoListener)
{
    servicetest::RecordedSleeps sleeps;
    servicetest::ServiceLogCapture log;
    ZyphonService::ApoControllerSystem &c = ZyphonService::controller();
    const size_t before = c.ListenerCount();

    auto connection = ZyphonService::remoteOpen();
    auto heldByACall = connection;  // a call still running on the context
    auto listener = ZyphonService::connectionListener(*heldByACall);
    ASSERT_TRUE(listener);
    EXPECT_EQ(ZyphonService::connectionListener(*heldByACall), listener);  // reused
    EXPECT_EQ(c.ListenerCount(), before + 1);

    ZyphonService::remoteClose(connection);
    EXPECT_FALSE(connection);
    EXPECT_EQ(c.ListenerCount(), before);
    // A listen that reaches the context only now must not add a listener that
    // nothing would ever stop.
    EXPECT_FALSE(ZyphonService::connectionListener(*heldByACall));
    EXPECT_EQ(c.ListenerCount(), before);
}

// A connection for which no thread can start is turned away, logged; the
// server goes on and serves the next one once threads can start again. The
// server runs in a process of its own (this program, running the part below):
// one whose user may start no more threads (the process limit does not hold
// for root: it becomes nobody then). Prints "cannot limit" where this system
// does not let it be limited so.
TEST(RpcConnectionLifetime, DISABLED_ServerWithoutThreadsInItsOwnProcess)
{
    const char *dir = std::getenv("RPC_TEST_SERVER_DIR");
    ASSERT_TRUE(dir);
    struct rlimit limit {};
    ASSERT_TRUE(::getuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0)) << "cannot become nobody";
    ASSERT_EQ(::getrlimit(RLIMIT_NPROC, &limit), 0);
    std::mutex logLock;
    std::string log;
    rpc::ServerOptions options;
    options.socketPath = std::string(dir) + "/endpoint";
    options.iface = ApoControllerRpc::interfaceId();
    options.admit = [](const rpc::PeerCredentials &) { return true; };
    options.log = [&](const std::string &line) {
        std::lock_guard<std::mutex> l(logLock);
        log += line + "\n";
    };
    rpc::Server server(options);
    server.setHandler(6, [](rpc::Call &, rpc::Reader &in, rpc::Writer &answer) {
        std::string text;
        if (!in.str(text, rpc::kMaxFrame))
            return uint32_t(rpc::StatusBadStubData);
        answer.str(text);
        return uint32_t(rpc::StatusOk);
    });
    ASSERT_EQ(server.start(), 0);
    const struct rlimit none = {0, limit.rlim_max};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) {
        std::printf("cannot limit\n");
        return;
    }
    // A server started now fails, told, and leaves nothing behind.
    rpc::ServerOptions secondOptions = options;
    secondOptions.socketPath = std::string(dir) + "/second";
    {
        rpc::Server second(secondOptions);
        EXPECT_NE(second.start(), 0);
        std::lock_guard<std::mutex> l(logLock);
        EXPECT_NE(log.find("no thread could run it"), std::string::npos) << log;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, options.socketPath.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    timeval bound{60, 0};  // a failure, not a hang
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    char byte;
    EXPECT_EQ(::read(fd, &byte, 1), 0) << "the turned-away connection was not closed";
    ::close(fd);
    {
        std::lock_guard<std::mutex> l(logLock);
        EXPECT_NE(log.find("no thread could serve it"), std::string::npos) << log;
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &limit), 0);
    rpc::Client c;
    std::string echoed;
    ASSERT_TRUE(c.connect(options.socketPath, options.iface, 60000, nullptr)) << "the next connection was not served";
    EXPECT_EQ(c.call(6, rpc::Writer().str("again").take(), echoed), 0u);
    EXPECT_EQ(echoed, rpc::Writer().str("again").take());
    c.close();
    server.stop();
    // Its path was left free: it starts once threads can start again.
    rpc::Server second(secondOptions);
    EXPECT_EQ(second.start(), 0);
    second.stop();
}

TEST(RpcConnectionLifetime, AConnectionWithoutAThreadIsTurnedAwayAndTheServerGoesOn)
{
    const std::string dir = servicetest::makeTempDir();
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("RPC_TEST_SERVER_DIR", QString::fromStdString(dir));
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QString::fromLocal8Bit(self, int(n)),
                 {"--gtest_also_run_disabled_tests", "--gtest_filter=RpcConnectionLifetime.DISABLED_ServerWithoutThreadsInItsOwnProcess"});
    const bool ended = server.waitForFinished(testsupport::kChildStartMs);
    const QByteArray output = server.readAll();
    if (!ended) {
        server.kill();
        server.waitForFinished();
    }
    servicetest::removeTree(dir);
    ASSERT_TRUE(ended) << output.toStdString();
    if (output.contains("cannot limit"))
        GTEST_SKIP() << "this system does not let a process be limited so";
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(server.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace
