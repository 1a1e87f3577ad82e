#include "platform/rpc/Wire.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace rpc {

bool parseUuid(const std::string &text, uint8_t out[16])
{
    std::string hex;
    for (char c : text)
        if (c != '-')
            hex.push_back(c);
    if (hex.size() != 32)
        return false;
    for (int i = 0; i < 16; ++i) {
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            char c = hex[static_cast<size_t>(i * 2 + k)];
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return false;
            v = v * 16 + d;
        }
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

Writer &Writer::u8(uint8_t v)
{
    m_data.push_back(static_cast<char>(v));
    return *this;
}

Writer &Writer::u16(uint16_t v)
{
    u8(static_cast<uint8_t>(v));
    return u8(static_cast<uint8_t>(v >> 8));
}

Writer &Writer::u32(uint32_t v)
{
    u16(static_cast<uint16_t>(v));
    return u16(static_cast<uint16_t>(v >> 16));
}

Writer &Writer::u64(uint64_t v)
{
    u32(static_cast<uint32_t>(v));
    return u32(static_cast<uint32_t>(v >> 32));
}

Writer &Writer::str(const std::string &v)
{
    u32(static_cast<uint32_t>(v.size()));
    m_data.append(v);
    return *this;
}

Writer &Writer::raw(const void *data, size_t size)
{
    m_data.append(static_cast<const char *>(data), size);
    return *this;
}

bool Reader::raw(void *out, size_t size)
{
    if (!m_ok || m_data.size() - m_pos < size)
        return m_ok = false;
    std::memcpy(out, m_data.data() + m_pos, size);
    m_pos += size;
    return true;
}

bool Reader::u8(uint8_t &v)
{
    return raw(&v, 1);
}

bool Reader::u16(uint16_t &v)
{
    uint8_t b[2];
    if (!raw(b, 2))
        return false;
    v = static_cast<uint16_t>(b[0] | b[1] << 8);
    return true;
}

bool Reader::u32(uint32_t &v)
{
    uint8_t b[4];
    if (!raw(b, 4))
        return false;
    v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

bool Reader::i32(int32_t &v)
{
    uint32_t u;
    if (!u32(u))
        return false;
    v = static_cast<int32_t>(u);
    return true;
}

bool Reader::u64(uint64_t &v)
{
    uint32_t lo, hi;
    if (!u32(lo) || !u32(hi))
        return false;
    v = uint64_t(hi) << 32 | lo;
    return true;
}

bool Reader::boolean(bool &v)
{
    uint8_t b;
    if (!u8(b))
        return false;
    v = b != 0;
    return true;
}

bool Reader::str(std::string &v, uint32_t maxBytes)
{
    uint32_t n;
    if (!u32(n))
        return false;
    if (n > maxBytes || m_data.size() - m_pos < n)
        return m_ok = false;
    v.assign(m_data, m_pos, n);
    m_pos += n;
    return true;
}

Frame statusFrame(uint8_t type, const Frame &about, uint32_t status)
{
    Frame f;
    f.type = type;
    f.callId = about.callId;
    f.number = about.number;
    f.payload = Writer().u32(status).take();
    return f;
}

namespace {
int msUntil(const Deadline &deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>((left + 999) / 1000, 60000));
}

// Some bytes, at most size: their count, or 0 at the end of the stream or an
// error. With a deadline, none having come by then is the error EAGAIN.
// inPoll: what is there is taken at once, and the wait for more is made in
// poll, not in recv. A unix socket wakes a reader asleep in recv each time
// its peer takes what this end sent (room to write again), and the reader
// finds nothing and sleeps again; poll for POLLIN is not woken by that.
// Without inPoll and a deadline, recv waits (as long as the socket's own
// receive timeout lets it). pollFirst (with inPoll): nothing is expected to be
// there yet, so the first look is poll's, not a recv that finds nothing.
size_t recvSome(int fd, char *buffer, size_t size, int *errorCode, const Deadline *deadline, bool inPoll,
                bool pollFirst = false)
{
    const auto fail = [errorCode](int error) {
        if (errorCode)
            *errorCode = error;
        return size_t(0);
    };
    // A blocking recv with a deadline is always polled for first. Past the
    // deadline already, what is there is still taken.
    bool wait = inPoll ? pollFirst && !(deadline && msUntil(*deadline) == 0) : deadline != nullptr;
    for (;;) {
        if (wait) {
            const int waitMs = deadline ? msUntil(*deadline) : -1;
            if (waitMs == 0)
                return fail(EAGAIN);
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, waitMs);
            if (ready < 0 && errno != EINTR)
                return fail(errno);
            // Interrupted, or a wait cut at the deadline or its cap: looked at
            // again (a poll-mode recv looks once more first).
            if (ready <= 0 && !inPoll)
                continue;
        }
        wait = !inPoll && deadline;
        const ssize_t n = ::recv(fd, buffer, size, inPoll ? MSG_DONTWAIT : 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && inPoll && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait = true;
            continue;
        }
        if (n <= 0)
            return fail(n < 0 ? errno : 0);
        return static_cast<size_t>(n);
    }
}

bool readExact(int fd, void *buffer, size_t size, int *errorCode, const Deadline *deadline = nullptr,
               bool inPoll = false)
{
    auto *p = static_cast<char *>(buffer);
    size_t done = 0;
    while (done < size) {
        size_t n = recvSome(fd, p + done, size - done, errorCode, deadline, inPoll);
        if (n == 0)
            return false;
        done += n;
    }
    return true;
}
} // namespace

namespace {
constexpr size_t kHeader = 11;

// The header after the length: type, call id, number.
void parseHeader(const uint8_t *h, Frame &frame)
{
    frame.type = h[4];
    frame.callId = uint32_t(h[5]) | uint32_t(h[6]) << 8 | uint32_t(h[7]) << 16 | uint32_t(h[8]) << 24;
    frame.number = static_cast<uint16_t>(h[9] | h[10] << 8);
}

uint32_t parseLength(const uint8_t *h)
{
    return uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24;
}

bool lengthOk(uint32_t length, uint32_t maxFrame, int *errorCode)
{
    if (length >= kHeader - 4 && length <= maxFrame)
        return true;
    if (errorCode)
        *errorCode = EMSGSIZE;
    return false;
}
} // namespace

bool readFrame(int fd, Frame &frame, uint32_t maxFrame, int *errorCode, const Deadline *deadline)
{
    uint8_t header[kHeader];
    if (!readExact(fd, header, 4, errorCode, deadline))
        return false;
    uint32_t length = parseLength(header);
    if (!lengthOk(length, maxFrame, errorCode))
        return false;
    if (!readExact(fd, header + 4, 7, errorCode, deadline))
        return false;
    parseHeader(header, frame);
    frame.payload.resize(length - 7);
    if (!frame.payload.empty() && !readExact(fd, &frame.payload[0], frame.payload.size(), errorCode, deadline))
        return false;
    return true;
}

bool FrameReader::fill(size_t needed, int *errorCode)
{
    if (m_end - m_begin >= needed)
        return true;
    if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    while (m_end < needed) {
        // A new frame's first bytes: a peer sends one frame a turn, so they
        // are seldom there yet.
        size_t n = recvSome(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end, errorCode,
                            m_hasDeadline ? &m_deadline : nullptr, true, m_end == 0);
        if (n == 0) {
            if (errorCode && *errorCode == 0 && m_end > m_begin)
                *errorCode = ENODATA;  // the stream ended inside a frame
            return false;
        }
        m_end += n;
    }
    return true;
}

bool FrameReader::read(Frame &frame, int *errorCode)
{
    if (m_hasDeadline || m_frameLimit.count() <= 0)
        return readWhole(frame, errorCode);
    // Idle between frames is allowed; a frame once begun must come whole in time.
    if (m_end == m_begin && !fill(1, errorCode))
        return false;
    m_deadline = Clock::now() + m_frameLimit;
    m_hasDeadline = true;
    int error = 0;
    const bool ok = readWhole(frame, &error);
    m_hasDeadline = false;
    if (!ok && error == EAGAIN)
        error = ETIMEDOUT;
    if (errorCode)
        *errorCode = error;
    return ok;
}

bool FrameReader::readWhole(Frame &frame, int *errorCode)
{
    if (!fill(4, errorCode))
        return false;
    const auto *h = reinterpret_cast<const uint8_t *>(m_buffer.data() + m_begin);
    uint32_t length = parseLength(h);
    if (!lengthOk(length, m_maxFrame, errorCode))
        return false;
    if (!fill(kHeader, errorCode))
        return false;
    h = reinterpret_cast<const uint8_t *>(m_buffer.data() + m_begin);
    parseHeader(h, frame);
    const size_t payload = length - 7;
    const size_t buffered = std::min(payload, m_end - m_begin - kHeader);
    frame.payload.assign(m_buffer.data() + m_begin + kHeader, buffered);
    m_begin += kHeader + buffered;
    if (m_begin == m_end)
        m_begin = m_end = 0;
    if (buffered == payload)
        return true;
    // The rest of a large payload goes straight into the frame.
    frame.payload.resize(payload);
    if (readExact(m_fd, &frame.payload[buffered], payload - buffered, errorCode, m_hasDeadline ? &m_deadline : nullptr,
                  true))
        return true;
    if (errorCode && *errorCode == 0)
        *errorCode = ENODATA;
    return false;
}

bool writeFrame(int fd, const Frame &frame, int limitMs, bool *wouldBlock)
{
    if (wouldBlock)
        *wouldBlock = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    uint8_t header[kHeader];
    const uint32_t length = static_cast<uint32_t>(frame.payload.size() + 7);
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<uint8_t>(length >> (8 * i));
        header[5 + i] = static_cast<uint8_t>(frame.callId >> (8 * i));
    }
    header[4] = frame.type;
    header[9] = static_cast<uint8_t>(frame.number);
    header[10] = static_cast<uint8_t>(frame.number >> 8);
    // Header and payload leave in one call, without copying the payload.
    iovec parts[2] = {{header, kHeader}, {const_cast<char *>(frame.payload.data()), frame.payload.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = frame.payload.empty() ? 1 : 2;
    size_t left = kHeader + frame.payload.size();
    bool first = wouldBlock != nullptr;
    while (left > 0) {
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | (first ? MSG_DONTWAIT : 0));
        if (n < 0 && errno == EINTR)
            continue;
        if (first && n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            *wouldBlock = true;
            return false;
        }
        first = false;  // once a part is out, the rest must follow
        if (n <= 0)
            return false;
        left -= static_cast<size_t>(n);
        if (left > 0 && limitMs > 0 && std::chrono::steady_clock::now() >= deadline) {
            errno = EAGAIN;  // a reader that takes a byte now and then does not hold the writer
            return false;
        }
        // A partial send: skip what went out.
        size_t sent = static_cast<size_t>(n);
        while (sent > 0 && message.msg_iovlen > 0) {
            if (sent >= message.msg_iov->iov_len) {
                sent -= message.msg_iov->iov_len;
                ++message.msg_iov;
                --message.msg_iovlen;
            } else {
                message.msg_iov->iov_base = static_cast<char *>(message.msg_iov->iov_base) + sent;
                message.msg_iov->iov_len -= sent;
                sent = 0;
            }
        }
    }
    return true;
}

} // namespace rpc
