// The real service object in process: its RPC server on the simulated
// processing object, fed by a peer over the socket.
//
// Input byte 0, bit 0 set: the rest goes to the socket as it is (any bytes,
// before or instead of a bind). Clear: the target binds and opens a context
// (RemoteOpen), then sends each frame of the rest as a request, with a zero
// first u64 of the payload replaced by the live context handle.
#include "ApoControllerRpcInterface.h"
#include "ApoRpcServer.h"
#include "FuzzSupport.h"
#include "platform/apo/SimulatedApo.h"
#include "platform/rpc/Wire.h"

#include <cstring>
#include <fstream>
#include <grp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int connectToService()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = ApoControllerRpc::socketPath();
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    FUZZ_CHECK(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
    // A call the service leaves waiting (listening for events) ends the session.
    timeval wait{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}

// Reads until the service answers the call (callbacks are acknowledged).
bool answer(int fd, uint32_t callId, rpc::Frame &reply)
{
    while (rpc::readFrame(fd, reply, rpc::kMaxFrame)) {
        if (reply.type == rpc::FrameCallback) {
            rpc::Frame ack;
            ack.type = rpc::FrameCallbackReply;
            ack.callId = reply.callId;
            ack.payload = rpc::Writer().u32(0).take();
            if (!rpc::writeFrame(fd, ack))
                return false;
            continue;
        }
        if (reply.callId == callId)
            return true;
    }
    return false;
}

void session(int fd, const uint8_t *data, size_t size)
{
    rpc::Frame bind;
    bind.type = rpc::FrameBind;
    const rpc::InterfaceId iface = ApoControllerRpc::interfaceId();
    bind.payload = rpc::Writer().raw(iface.uuid, 16).u16(iface.major).u16(iface.minor).take();
    rpc::Frame reply;
    if (!rpc::writeFrame(fd, bind) || !rpc::readFrame(fd, reply, rpc::kMaxFrame) || reply.type != rpc::FrameBindAck)
        return;
    rpc::Frame open;
    open.type = rpc::FrameRequest;
    open.callId = 1;
    open.number = ApoControllerRpc::RemoteOpen;
    uint64_t token = 0;
    if (!rpc::writeFrame(fd, open) || !answer(fd, 1, reply) || reply.type != rpc::FrameResponse)
        return;
    rpc::Reader(reply.payload).u64(token);

    const int in = ::memfd_create("rpc-session", 0);
    FUZZ_CHECK(in >= 0 && ::write(in, data, size) == ssize_t(size));
    ::lseek(in, 0, SEEK_SET);
    rpc::Frame request;
    uint32_t callId = 1;
    while (rpc::readFrame(in, request, rpc::kMaxFrame)) {
        request.type = rpc::FrameRequest;
        request.callId = ++callId;
        uint64_t first = 0;
        if (request.payload.size() >= 8 && std::memcmp(request.payload.data(), &first, 8) == 0)
            std::memcpy(&request.payload[0], &token, 8);
        if (!rpc::writeFrame(fd, request) || !answer(fd, callId, reply))
            break;
    }
    ::close(in);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::string dir = fuzz::scratchDir();
    std::string error;
    FUZZ_CHECK(apo::sim::saveStateFile(dir + "/apo-state.txt", apo::sim::defaultState(), error));
    const group *g = ::getgrgid(::getgid());
    std::ofstream config(dir + "/service.conf");
    config << "rpc.runtimeDir = " << dir << "/rt\n"
           << "rpc.allowedGroup = " << (g ? g->gr_name : "root") << "\n"
           << "state.file = " << dir << "/service-state\n";
    config.close();
    ::chmod((dir + "/service.conf").c_str(), 0600);
    ::setenv("ZYPHON_APO_SERVICE_CONFIG", (dir + "/service.conf").c_str(), 1);
    ::setenv("ORVANTA_APO_STATEFILE", (dir + "/apo-state.txt").c_str(), 1);
    FUZZ_CHECK(ZyphonService::startRpcServer() == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int fd = connectToService();
    if (data[0] & 1) {
        ::send(fd, data + 1, size - 1, MSG_NOSIGNAL);
    } else {
        session(fd, data + 1, size - 1);
    }
    // The service closes its end once it has run the connection down.
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    while (::read(fd, sink, sizeof sink) > 0) {
    }
    ::close(fd);
    return 0;
}
