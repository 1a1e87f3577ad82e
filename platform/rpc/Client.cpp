#include "platform/rpc/Client.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace rpc {

namespace {
constexpr int kBindAnswerSeconds = 5;
}

Client::~Client()
{
    close();
}

bool Client::connect(const std::string &socketPath, const InterfaceId &iface, int waitMs, std::string *error)
{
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
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            if (error)
                *error = std::strerror(errno);
            return false;
        }
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            break;
        int e = errno;
        ::close(fd);
        fd = -1;
        if (std::chrono::steady_clock::now() >= deadline || (e != ENOENT && e != ECONNREFUSED)) {
            if (error)
                *error = std::string("cannot connect to ") + socketPath + ": " + std::strerror(e);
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
    const Deadline answerBy = Clock::now() + std::chrono::seconds(kBindAnswerSeconds);
    int readError = 0;
    if (!writeFrame(fd, bind, kBindAnswerSeconds * 1000)
        || !readFrame(fd, answer, kMaxFrame, &readError, &answerBy) || answer.type != FrameBindAck) {
        ::close(fd);
        if (error)
            *error = answer.type == FrameBindNak ? "the server refused the interface"
                     : readError == EAGAIN
                         ? "the server did not answer the bind within " + std::to_string(kBindAnswerSeconds) + " s"
                         : "the server closed the connection";
        return false;
    }
    m_fd = fd;
    m_in = std::make_unique<FrameReader>(fd, kMaxFrame);
    m_connected = true;
    return true;
}

void Client::close()
{
    if (m_fd < 0)
        return;
    ::shutdown(m_fd, SHUT_RDWR);
    {
        // A reading caller sees the end of the stream and lets go.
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
    return m_connected && writeFrame(m_fd, frame);
}

void Client::readOne()
{
    Frame frame;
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

uint32_t Client::call(uint16_t procedure, const std::string &in, std::string &out, CallbackHandler onCallback)
{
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
    while (sent && !pending.done && m_connected) {
        if (m_reading) {
            m_cond.wait(l);
            continue;
        }
        // Nobody reads: this caller does, for every call, until its own reply is in.
        m_reading = true;
        l.unlock();
        readOne();
        l.lock();
        m_reading = false;
        m_cond.notify_all();
    }
    m_pending.erase(id);
    if (!pending.done)
        return StatusCallFailedDne;
    out = std::move(pending.out);
    return pending.status;
}

} // namespace rpc
