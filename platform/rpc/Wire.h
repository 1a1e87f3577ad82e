#pragma once
// The framed protocol of the local RPC transport.
//
// Every frame: u32 length of what follows, u8 type, u32 call id, u16 number
// (procedure or callback), payload. All integers little-endian. Strings are
// u32 byte count + UTF-8, bounded.
//
//   Bind          client -> server  16-byte interface UUID, u16 major, u16 minor
//   BindAck       server -> client  empty
//   BindNak       server -> client  u32 status
//   Request       client -> server  number = procedure, payload = in parameters
//   Response      server -> client  out parameters
//   Fault         server -> client  u32 status
//   Callback      server -> client  on the call id of the running call, number = callback
//   CallbackReply client -> server  u32 status (0 handled)
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace rpc {

constexpr uint32_t kMaxFrame = 64 * 1024;
constexpr uint32_t kMaxString = 8 * 1024;

enum FrameType : uint8_t {
    FrameBind = 1,
    FrameBindAck = 2,
    FrameBindNak = 3,
    FrameRequest = 4,
    FrameResponse = 5,
    FrameFault = 6,
    FrameCallback = 7,
    FrameCallbackReply = 8,
};

// Status codes carried by faults (the values of the platform's RPC runtime).
enum Status : uint32_t {
    StatusOk = 0,
    StatusAccessDenied = 5,
    StatusInvalidHandle = 6,
    StatusOutOfMemory = 14,
    StatusInvalidParameter = 87,
    StatusUnknownInterface = 1717,
    StatusServerUnavailable = 1722,
    StatusServerTooBusy = 1723,
    StatusCallFailed = 1726,
    StatusCallFailedDne = 1727,
    StatusProcNumOutOfRange = 1745,
    StatusNullContext = 1775,
    StatusBadStubData = 1783,
    StatusCallCancelled = 1818,  // our own bound: no reply came in time
};

struct InterfaceId {
    uint8_t uuid[16];
    uint16_t major;
    uint16_t minor;
};
// "8a2a5169-cd0b-4f4d-9d76-b7743f770baf" into 16 bytes in text order.
bool parseUuid(const std::string &text, uint8_t out[16]);

struct Frame {
    uint8_t type = 0;
    uint32_t callId = 0;
    uint16_t number = 0;
    std::string payload;
};

// A frame of `type` on the call id and number of `about` carrying a status
// (faults, callback answers).
Frame statusFrame(uint8_t type, const Frame &about, uint32_t status);

class Writer {
public:
    Writer &u8(uint8_t v);
    Writer &u16(uint16_t v);
    Writer &u32(uint32_t v);
    Writer &i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Writer &u64(uint64_t v);
    Writer &boolean(bool v) { return u8(v ? 1 : 0); }
    Writer &str(const std::string &v);
    Writer &raw(const void *data, size_t size);
    const std::string &data() const { return m_data; }
    std::string take() { return std::move(m_data); }

private:
    std::string m_data;
};

class Reader {
public:
    explicit Reader(const std::string &data) : m_data(data) {}
    bool u8(uint8_t &v);
    bool u16(uint16_t &v);
    bool u32(uint32_t &v);
    bool i32(int32_t &v);
    bool u64(uint64_t &v);
    bool boolean(bool &v);
    bool str(std::string &v, uint32_t maxBytes = kMaxString);
    bool raw(void *out, size_t size);
    bool atEnd() const { return m_pos == m_data.size(); }
    bool ok() const { return m_ok; }

private:
    const std::string &m_data;
    size_t m_pos = 0;
    bool m_ok = true;
};

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// Blocking frame I/O. readFrame: false at the end of the stream, on an error
// or on a frame above maxFrame (errorCode 0 at a clean end). With a deadline
// the whole frame must have come by then (errorCode EAGAIN), however the
// peer spreads its bytes.
bool readFrame(int fd, Frame &frame, uint32_t maxFrame, int *errorCode = nullptr, const Deadline *deadline = nullptr);
// writeFrame with limitMs > 0 gives up (errno EAGAIN) when the frame has not
// left whole by then; the stream is cut and must end. With wouldBlock, a
// frame for which the socket has no room now is not sent at all: false with
// *wouldBlock true, and the stream is intact.
bool writeFrame(int fd, const Frame &frame, int limitMs = 0, bool *wouldBlock = nullptr);

// Reads the frames of one stream through a buffer, with readFrame's results
// (and errorCode ENODATA when the stream ends inside a frame, ETIMEDOUT when
// a begun frame is not whole within the frame limit): a small frame
// that has arrived whole costs one recv, a larger one a second recv for the
// rest of its payload; a read that must wait waits in poll. One reader at a time.
class FrameReader {
public:
    FrameReader(int fd, uint32_t maxFrame) : m_fd(fd), m_maxFrame(maxFrame), m_buffer(kBufferSize) {}
    bool read(Frame &frame, int *errorCode = nullptr);
    // Every read from now on ends by then (errorCode EAGAIN), until cleared.
    void setDeadline(Deadline deadline)
    {
        m_deadline = deadline;
        m_hasDeadline = true;
    }
    void clearDeadline() { m_hasDeadline = false; }
    // A read without a deadline waits for a frame's first byte as long as it
    // takes, and then for the rest of the frame at most this long (errorCode
    // ETIMEDOUT); 0 waits for the rest as long as for the first byte.
    void setFrameLimit(std::chrono::milliseconds limit) { m_frameLimit = limit; }

private:
    static constexpr size_t kBufferSize = 4096;
    bool fill(size_t needed, int *errorCode);
    bool readWhole(Frame &frame, int *errorCode);

    int m_fd;
    uint32_t m_maxFrame;
    std::vector<char> m_buffer;
    size_t m_begin = 0;
    size_t m_end = 0;
    Deadline m_deadline{};
    bool m_hasDeadline = false;
    std::chrono::milliseconds m_frameLimit{0};
};

} // namespace rpc
