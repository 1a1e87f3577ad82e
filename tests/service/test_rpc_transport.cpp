// The local RPC transport: binding, faults, context handles, bounds and the
// peer rules of the service.
#include "ApoControllerRpcInterface.h"
#include "ApoControllerSystem.h"
#include "ApoRpcServer.h"
#include "ServiceTestSupport.h"
#include "platform/rpc/Client.h"
#include "platform/rpc/Server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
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
    for (int i = 0; i < 500 && server->connectionCount() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> l(lock);
    EXPECT_EQ(rundowns, std::vector<int>{7});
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
    EXPECT_TRUE(ZyphonService::peerAllowed(0, 12345, 54321));       // root
    EXPECT_TRUE(ZyphonService::peerAllowed(65534, 777, 777));        // primary group
    EXPECT_FALSE(ZyphonService::peerAllowed(65534, 65534, 0));       // nobody is not in root
    EXPECT_FALSE(ZyphonService::peerAllowed(4242424, 4242424, 0));   // unknown user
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

} // namespace
