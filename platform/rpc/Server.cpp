#include "platform/rpc/Server.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace rpc {

Connection::Connection(Server *server, int fd, PeerCredentials peer) : m_server(server), m_fd(fd), m_peer(peer)
{
    std::random_device rd;
    m_nextToken = (uint64_t(rd()) << 32 | rd()) | 1;
}

Connection::~Connection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

uint64_t Connection::addContext(std::shared_ptr<void> object)
{
    std::lock_guard<std::mutex> l(m_lock);
    uint64_t token = m_nextToken;
    m_nextToken += 0x9E3779B97F4A7C15ull;
    if (m_nextToken == 0)
        m_nextToken = 1;
    m_contexts[token] = std::move(object);
    return token;
}

std::shared_ptr<void> Connection::context(uint64_t token) const
{
    std::lock_guard<std::mutex> l(m_lock);
    auto it = m_contexts.find(token);
    return it == m_contexts.end() ? nullptr : it->second;
}

std::shared_ptr<void> Connection::takeContext(uint64_t token)
{
    std::lock_guard<std::mutex> l(m_lock);
    auto it = m_contexts.find(token);
    if (it == m_contexts.end())
        return nullptr;
    std::shared_ptr<void> object = std::move(it->second);
    m_contexts.erase(it);
    return object;
}

bool Connection::send(const Frame &frame)
{
    std::lock_guard<std::mutex> l(m_writeLock);
    if (!m_alive)
        return false;
    return writeFrame(m_fd, frame);
}

uint32_t Connection::callback(uint32_t callId, uint16_t number, const std::string &payload)
{
    PendingCallback pending;
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (!m_alive || m_readerDone || m_callbacks.count(callId))
            return StatusCallFailedDne;
        m_callbacks[callId] = &pending;
    }
    Frame f;
    f.type = FrameCallback;
    f.callId = callId;
    f.number = number;
    f.payload = payload;
    bool sent = send(f);
    std::unique_lock<std::mutex> l(m_lock);
    if (sent)
        m_cond.wait(l, [&] { return pending.answered || !m_alive || m_readerDone; });
    m_callbacks.erase(callId);
    return pending.answered ? pending.status : StatusCallFailedDne;
}

void Connection::stopReading()
{
    ::shutdown(m_fd, SHUT_RD);
}

void Connection::shutdown()
{
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_alive = false;
    }
    ::shutdown(m_fd, SHUT_RDWR);
    m_cond.notify_all();
}

void Connection::dispatch(Frame request)
{
    Frame reply;
    reply.callId = request.callId;
    reply.number = request.number;
    uint32_t status = StatusProcNumOutOfRange;
    Writer out;
    auto it = m_server->m_handlers.find(request.number);
    if (it != m_server->m_handlers.end()) {
        Call call{shared_from_this(), request.callId, request.number};
        Reader in(request.payload);
        try {
            status = it->second(call, in, out);
        } catch (const std::bad_alloc &) {
            status = StatusOutOfMemory;
        } catch (...) {
            status = StatusCallFailed;
        }
    }
    if (status == StatusOk) {
        reply.type = FrameResponse;
        reply.payload = out.take();
    } else {
        reply.type = FrameFault;
        reply.payload = Writer().u32(status).take();
    }
    send(reply);
}

void Connection::run()
{
    // The first frame binds the interface.
    Frame frame;
    bool bound = false;
    if (readFrame(m_fd, frame, m_server->m_options.maxFrame) && frame.type == FrameBind) {
        Reader r(frame.payload);
        InterfaceId id{};
        if (r.raw(id.uuid, 16) && r.u16(id.major) && r.u16(id.minor) && r.atEnd()
            && std::memcmp(id.uuid, m_server->m_options.iface.uuid, 16) == 0
            && id.major == m_server->m_options.iface.major && id.minor <= m_server->m_options.iface.minor)
            bound = true;
        Frame answer;
        answer.callId = frame.callId;
        answer.type = bound ? FrameBindAck : FrameBindNak;
        if (!bound)
            answer.payload = Writer().u32(StatusUnknownInterface).take();
        send(answer);
        timeval tv{0, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }

    while (bound && readFrame(m_fd, frame, m_server->m_options.maxFrame)) {
        if (frame.type == FrameRequest) {
            std::unique_lock<std::mutex> l(m_lock);
            for (auto it = m_calls.begin(); it != m_calls.end();) {
                if (*it->done) {
                    it->thread.join();
                    it = m_calls.erase(it);
                } else {
                    ++it;
                }
            }
            if (m_activeCalls >= m_server->m_options.maxCallsPerConnection) {
                l.unlock();
                Frame busy;
                busy.type = FrameFault;
                busy.callId = frame.callId;
                busy.number = frame.number;
                busy.payload = Writer().u32(StatusServerTooBusy).take();
                send(busy);
                continue;
            }
            ++m_activeCalls;
            auto done = std::make_shared<std::atomic<bool>>(false);
            auto self = shared_from_this();
            m_calls.push_back({std::thread([self, done, f = std::move(frame)]() mutable {
                                   self->dispatch(std::move(f));
                                   {
                                       std::lock_guard<std::mutex> g(self->m_lock);
                                       --self->m_activeCalls;
                                   }
                                   *done = true;
                               }),
                               done});
        } else if (frame.type == FrameCallbackReply) {
            Reader r(frame.payload);
            uint32_t status = StatusCallFailed;
            r.u32(status);
            std::lock_guard<std::mutex> l(m_lock);
            auto it = m_callbacks.find(frame.callId);
            if (it != m_callbacks.end()) {
                it->second->answered = true;
                it->second->status = status;
                m_cond.notify_all();
            }
        } else {
            break;  // not a frame a client sends
        }
    }

    {
        std::lock_guard<std::mutex> l(m_lock);
        m_readerDone = true;
    }
    m_cond.notify_all();
    // Contexts the client left open run down now; this also ends its listeners,
    // whose calls may still answer while the client is there.
    std::map<uint64_t, std::shared_ptr<void>> contexts;
    {
        std::lock_guard<std::mutex> l(m_lock);
        contexts.swap(m_contexts);
    }
    for (auto &kv : contexts)
        if (m_server->m_rundown)
            m_server->m_rundown(*this, kv.first, kv.second);
    contexts.clear();
    std::vector<CallThread> calls;
    {
        std::lock_guard<std::mutex> l(m_lock);
        calls.swap(m_calls);
    }
    for (auto &c : calls)
        c.thread.join();
    shutdown();
    // Contexts a call created while the connection was ending.
    {
        std::lock_guard<std::mutex> l(m_lock);
        contexts.swap(m_contexts);
    }
    for (auto &kv : contexts)
        if (m_server->m_rundown)
            m_server->m_rundown(*this, kv.first, kv.second);
}

Server::Server(ServerOptions options) : m_options(std::move(options)) {}

Server::~Server()
{
    stop();
}

void Server::setHandler(uint16_t procedure, Handler handler)
{
    m_handlers[procedure] = std::move(handler);
}

void Server::setRundown(Rundown rundown)
{
    m_rundown = std::move(rundown);
}

int Server::start()
{
    if (m_running)
        return 0;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (m_options.socketPath.empty() || m_options.socketPath.size() >= sizeof addr.sun_path)
        return ENAMETOOLONG;
    std::memcpy(addr.sun_path, m_options.socketPath.c_str(), m_options.socketPath.size() + 1);

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    // A socket left behind by an earlier run is replaced; anything else is not.
    struct stat st {};
    if (::lstat(m_options.socketPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            ::close(fd);
            return EEXIST;
        }
        ::unlink(m_options.socketPath.c_str());
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        int e = errno;
        ::close(fd);
        return e;
    }
    ::chmod(m_options.socketPath.c_str(), static_cast<mode_t>(m_options.socketMode));
    if (::listen(fd, 64) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(m_options.socketPath.c_str());
        return e;
    }
    if (::pipe2(m_wakePipe, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(m_options.socketPath.c_str());
        return e;
    }
    m_listenFd = fd;
    m_running = true;
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return 0;
}

void Server::reapFinished()
{
    std::vector<std::thread> finished;
    {
        std::lock_guard<std::mutex> l(m_lock);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (*it->done) {
                finished.push_back(std::move(it->reader));
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &t : finished)
        t.join();
}

void Server::acceptLoop()
{
    while (m_running) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (fds[1].revents & POLLIN) || !m_running)
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        reapFinished();
        ucred cred{};
        socklen_t len = sizeof cred;
        PeerCredentials peer;
        bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred;
        if (known) {
            peer.pid = cred.pid;
            peer.uid = cred.uid;
            peer.gid = cred.gid;
        }
        // Checked before any frame of the peer is read.
        if (!known || !m_options.admit || !m_options.admit(peer) || connectionCount() >= size_t(m_options.maxConnections)) {
            ::close(fd);
            continue;
        }
        // A peer that does not bind in time is dropped.
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        auto connection = std::make_shared<Connection>(this, fd, peer);
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard<std::mutex> l(m_lock);
        m_connections.push_back({connection, std::thread([connection, done] {
                                     connection->run();
                                     *done = true;
                                 }),
                                 done});
    }
}

void Server::stop()
{
    if (!m_running.exchange(false))
        return;
    char b = 1;
    ssize_t ignored = ::write(m_wakePipe[1], &b, 1);
    (void)ignored;
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    ::close(m_listenFd);
    m_listenFd = -1;
    ::unlink(m_options.socketPath.c_str());
    ::close(m_wakePipe[0]);
    ::close(m_wakePipe[1]);
    m_wakePipe[0] = m_wakePipe[1] = -1;
    std::vector<Entry> entries;
    {
        std::lock_guard<std::mutex> l(m_lock);
        entries.swap(m_connections);
    }
    for (auto &e : entries)
        e.connection->stopReading();
    for (auto &e : entries)
        if (e.reader.joinable())
            e.reader.join();
}

size_t Server::connectionCount() const
{
    std::lock_guard<std::mutex> l(m_lock);
    size_t n = 0;
    for (const auto &e : m_connections)
        if (!*e.done)
            ++n;
    return n;
}

} // namespace rpc
