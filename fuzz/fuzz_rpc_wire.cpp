// The RPC wire as a peer can send it: frames read from a stream, the
// argument layouts of every procedure and callback read from a payload, the
// 44-byte device-event record, and interface ids given as text.
#include "ApoControllerRpcInterface.h"
#include "DeviceWatcherUtility/EventMechanism.h"
#include "FuzzSupport.h"
#include "platform/rpc/Wire.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Reads one parameter of the interface's letters; false when it runs out.
bool readParameter(rpc::Reader &r, char type)
{
    switch (type) {
    case 'e': { uint16_t v; return r.u16(v); }
    case 'l': { int32_t v; return r.i32(v); }
    case 'b': { bool v; return r.boolean(v); }
    case 's': { std::string v; return r.str(v); }
    case 'c': { uint64_t v; return r.u64(v); }
    default: return false;
    }
}

void readLayout(const std::string &payload, const char *layout, bool withContext)
{
    rpc::Reader r(payload);
    uint64_t context = 0;
    if (withContext && !r.u64(context))
        return;
    for (const char *t = layout; *t; ++t)
        if (!readParameter(r, *t))
            return;
    r.atEnd();
}

void readLayouts(const rpc::Frame &frame)
{
    size_t count = 0;
    const ApoControllerRpc::ProcedureInfo *procs = ApoControllerRpc::procedures(count);
    for (size_t i = 0; i < count; ++i) {
        readLayout(frame.payload, procs[i].in, true);
        readLayout(frame.payload, procs[i].out, false);
    }
    const char type = ApoControllerRpc::callbackParameter(frame.number);
    const char layout[2] = {type, 0};
    readLayout(frame.payload, layout, false);
    ApoControllerRpc::callbackName(frame.number);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The stream the transport reads frames from.
    const int fd = ::memfd_create("rpc-wire", 0);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, data, size) == ssize_t(size));
    ::lseek(fd, 0, SEEK_SET);
    rpc::Frame frame;
    while (rpc::readFrame(fd, frame, rpc::kMaxFrame)) {
        readLayouts(frame);
        // What was read writes back to the same frame.
        const int copy = ::memfd_create("rpc-copy", 0);
        FUZZ_CHECK(copy >= 0 && rpc::writeFrame(copy, frame));
        ::lseek(copy, 0, SEEK_SET);
        rpc::Frame again;
        FUZZ_CHECK(rpc::readFrame(copy, again, rpc::kMaxFrame));
        FUZZ_CHECK(again.type == frame.type && again.callId == frame.callId && again.number == frame.number
                   && again.payload == frame.payload);
        ::close(copy);
    }
    ::close(fd);

    // Device-event records, 44 bytes each: decoding and encoding agree.
    using DeviceWatcherUtility::DeviceEventPayload;
    for (size_t at = 0; at + DeviceEventPayload::kSize <= size; at += DeviceEventPayload::kSize) {
        uint8_t back[DeviceEventPayload::kSize];
        DeviceEventPayload::fromBytes(data + at).toBytes(back);
        FUZZ_CHECK(std::memcmp(back, data + at, sizeof back) == 0);
    }

    uint8_t uuid[16];
    rpc::parseUuid(std::string(reinterpret_cast<const char *>(data), std::min<size_t>(size, 64)), uuid);
    return 0;
}
