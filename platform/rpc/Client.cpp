#include "platform/rpc/Client.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace rpc {

Client::~Client()
{
    close();
}

bool Client::connect(const std::string &socketPath, const InterfaceId &iface, int waitMs, std::string *error,
                     int bindAnswerMs)
{
    bindAnswerMs = std::max(1, std::min(bindAnswerMs, kBindAnswerMs));
    close();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof addr.sun_path) {
        if (error)
            *error = "socket path too long";
        return false;
    }
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    int fd = -1;
    for (;;) {
        // Non-blocking: a server whose queue of new connections is full (it
        // accepts nothing) would hold a blocking connect for ever.
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            if (error)
                *error = std::strerror(errno);
            return false;
        }
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            break;
        }
        int e = errno;
        ::close(fd);
        fd = -1;
        if (std::chrono::steady_clock::now() >= deadline || (e != ENOENT && e != ECONNREFUSED && e != EAGAIN)) {
            if (error)
                *error = e == EAGAIN ? "the server at " + socketPath + " takes no new connections (it is busy or hung)"
                                     : std::string("cannot connect to ") + socketPath + ": " + std::strerror(e);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != 0 && cred.uid != ::geteuid())) {
        ::close(fd);
        if (error)
            *error = "the server runs as an unexpected user";
        return false;
    }
    Frame bind;
    bind.type = FrameBind;
    Writer w;
    w.raw(iface.uuid, 16).u16(iface.major).u16(iface.minor);
    bind.payload = w.take();
    Frame answer;
    // A server that takes the connection but never answers the bind must not hold the caller.
    const Deadline answerBy = Clock::now() + std::chrono::milliseconds(bindAnswerMs);
    int readError = 0;
    // A server that turns the connection away says why before it closes it:
    // that answer is read even when the bind could no longer be written.
    const bool bindWritten = writeFrame(fd, bind, bindAnswerMs);
    const bool answered = readFrame(fd, answer, kMaxFrame, &readError, &answerBy);
    if (!bindWritten || !answered || answer.type != FrameBindAck) {
        ::close(fd);
        if (error) {
            uint32_t status = 0;
            Reader r(answer.payload);
            const bool withStatus = answered && answer.type == FrameBindNak && r.u32(status);
            *error = withStatus && status == StatusServerTooBusy
                         ? "the service is full: it has as many connections open as it allows"
                     : answered && answer.type == FrameBindNak ? "the server refused the interface"
                     : readError == EAGAIN
                         ? "the server did not answer the bind within " + std::to_string(bindAnswerMs) + " ms"
                         : "the server closed the connection";
        }
        return false;
    }
    m_fd = fd;
    m_in = std::make_unique<FrameReader>(fd, kMaxFrame);
    // A listen reads without a deadline: a frame the server began must still end.
    m_in->setFrameLimit(std::chrono::milliseconds(kSendLimitMs));
    m_connected = true;
    return true;
}

void Client::close()
{
    if (m_fd < 0)
        return;
    ::shutdown(m_fd, SHUT_RDWR);
    {
        // A reading caller sees the end of the stream and lets go (its recv
        // returns at once after the shutdown; only a callback handler of
        // ours could hold it longer).
        std::unique_lock<std::mutex> l(m_lock);
        m_cond.wait(l, [this] { return !m_reading; });
        m_connected = false;
    }
    m_cond.notify_all();
    std::lock_guard<std::mutex> w(m_writeLock);
    ::close(m_fd);
    m_fd = -1;
    m_in.reset();
}

bool Client::send(const Frame &frame)
{
    std::lock_guard<std::mutex> l(m_writeLock);
    const bool sent = m_connected && writeFrame(m_fd, frame, kSendLimitMs);
    // A frame cut half-way leaves a stream nobody can write on; what the
    // server sent before (the end of a listen) is still read.
    if (!sent && m_fd >= 0)
        ::shutdown(m_fd, SHUT_WR);
    return sent;
}

void Client::giveUp()
{
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_connected = false;
    }
    {
        // Under the write lock: close() may end the descriptor meanwhile.
        std::lock_guard<std::mutex> w(m_writeLock);
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);  // wakes the reading caller
    }
    m_cond.notify_all();
}

void Client::readOne(const Deadline *deadline)
{
    Frame frame;
    if (deadline)
        m_in->setDeadline(*deadline);
    else
        m_in->clearDeadline();
    // A read cut at the deadline may have stopped inside a frame: the
    // connection ends either way.
    if (!m_in->read(frame)) {
        std::lock_guard<std::mutex> l(m_lock);
        m_connected = false;
        return;
    }
    if (frame.type == FrameCallback) {
        CallbackHandler handler;
        {
            std::lock_guard<std::mutex> l(m_lock);
            auto it = m_pending.find(frame.callId);
            if (it != m_pending.end())
                handler = it->second->onCallback;
        }
        uint32_t status = StatusProcNumOutOfRange;
        if (handler) {
            Reader in(frame.payload);
            status = handler(frame.number, in);
        }
        send(statusFrame(FrameCallbackReply, frame, status));
    } else if (frame.type == FrameResponse || frame.type == FrameFault) {
        std::lock_guard<std::mutex> l(m_lock);
        auto it = m_pending.find(frame.callId);
        if (it == m_pending.end())
            return;
        if (frame.type == FrameResponse) {
            it->second->status = StatusOk;
            it->second->out = std::move(frame.payload);
        } else {
            Reader r(frame.payload);
            uint32_t status = StatusCallFailed;
            r.u32(status);
            it->second->status = status;
        }
        it->second->done = true;
    }
}

uint32_t Client::call(uint16_t procedure, const std::string &in, std::string &out, CallbackHandler onCallback,
                      int replyWaitMs)
{
    const bool bounded = replyWaitMs != kNoReplyBound;
    const Deadline deadline = Clock::now() + std::chrono::milliseconds(bounded ? std::max(0, replyWaitMs) : 0);
    Pending pending;
    pending.onCallback = std::move(onCallback);
    uint32_t id;
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (!m_connected)
            return StatusCallFailedDne;
        id = m_nextCallId++;
        m_pending[id] = &pending;
    }
    Frame request;
    request.type = FrameRequest;
    request.callId = id;
    request.number = procedure;
    request.payload = in;
    bool sent = send(request);
    std::unique_lock<std::mutex> l(m_lock);
    bool late = false;
    while (sent && !pending.done && m_connected) {
        if (bounded && Clock::now() >= deadline) {
            late = true;
            break;
        }
        if (m_reading) {
            if (bounded)
                m_cond.wait_until(l, deadline);
            else
                m_cond.wait(l);  // the reading caller wakes us at every frame and at the end
            continue;
        }
        // Nobody reads: this caller does, for every call, until its own reply is in.
        m_reading = true;
        l.unlock();
        readOne(bounded ? &deadline : nullptr);
        l.lock();
        m_reading = false;
        m_cond.notify_all();
        late = bounded && !pending.done && Clock::now() >= deadline;
    }
    m_pending.erase(id);
    if (!pending.done && late) {
        l.unlock();
        giveUp();
        return StatusCallCancelled;
    }
    if (!pending.done)
        return StatusCallFailedDne;
    out = std::move(pending.out);
    return pending.status;
}

} // namespace rpc
