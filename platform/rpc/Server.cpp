#include "platform/rpc/Server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <random>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace rpc {

namespace {
int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// A call that has run this long without anyone reading its connection hands
// the reading to another thread.
constexpr int64_t kUnreadLimitNs = 1000000;
} // namespace

// How long a send may wait for a client that does not read.
constexpr int kSendLimitSeconds = 5;
// Connections whose clients left may still be ending: at most twice the
// bound and this many more; a new connection waits this long for them.
constexpr size_t kEndingSpare = 16;
constexpr int kEndingWaitSeconds = 5;
// The whole bind must have come by then, however the peer spreads its bytes.
constexpr int kBindLimitSeconds = 5;
// A frame once begun must be whole this long after its first byte: a peer
// that stops inside one would hold its connection and a thread for good.
// Between frames the connection may idle (listeners wait for hours).
constexpr int kFrameLimitSeconds = 5;

Connection::Connection(Server *server, int fd, PeerCredentials peer)
    : m_server(server), m_fd(fd), m_peer(std::move(peer)), m_in(fd, server->m_options.maxFrame)
{
    m_in.setFrameLimit(std::chrono::seconds(kFrameLimitSeconds));
    std::random_device rd;
    m_nextToken = (uint64_t(rd()) << 32 | rd()) | 1;
}

Connection::~Connection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void Connection::refuseContext(size_t limit)
{
    m_server->refused(("a context handle of user " + std::to_string(m_peer.uid) + ": " + std::to_string(limit)
                       + " are open on its connection")
                          .c_str());
}

bool Connection::roomForContext()
{
    const size_t limit = m_server->m_options.maxContextsPerConnection;
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_contexts.size() < limit)
            return true;
    }
    refuseContext(limit);
    return false;
}

uint64_t Connection::addContext(std::shared_ptr<void> object)
{
    std::unique_lock<std::mutex> l(m_lock);
    const size_t limit = m_server->m_options.maxContextsPerConnection;
    if (m_contexts.size() >= limit) {
        l.unlock();
        refuseContext(limit);
        return 0;
    }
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

bool Connection::send(const Frame &frame, bool *wouldBlock)
{
    bool stalled = false;
    {
        std::unique_lock<std::mutex> l(m_writeLock, std::defer_lock);
        if (wouldBlock) {
            // Another frame on its way: this one waits for nobody.
            if (!l.try_lock()) {
                *wouldBlock = true;
                return false;
            }
        } else {
            l.lock();
        }
        if (!m_alive)
            return false;
        if (writeFrame(m_fd, frame, kSendLimitSeconds * 1000, wouldBlock))
            return true;
        if (wouldBlock && *wouldBlock)
            return false;  // nothing went out; the stream is intact
        stalled = errno == EAGAIN || errno == EWOULDBLOCK;
    }
    // A frame that did not leave whole has cut the stream: the connection
    // ends. A client that leaves its answers unread past the send limit
    // would otherwise hold the calls' threads, and a stop, for good.
    if (stalled)
        m_server->refused(("the answers of user " + std::to_string(m_peer.uid) + " (process "
                           + std::to_string(m_peer.pid) + "): they were not read for "
                           + std::to_string(kSendLimitSeconds) + " s; the connection ends")
                              .c_str());
    shutdown();
    return false;
}

uint32_t Connection::callback(uint32_t callId, uint16_t number, const std::string &payload)
{
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (!m_alive || m_readerDone || m_callbacks.count(callId))
            return StatusCallFailedDne;
        m_callbacks[callId];
    }
    Frame f;
    f.type = FrameCallback;
    f.callId = callId;
    f.number = number;
    f.payload = payload;
    if (!send(f)) {
        std::lock_guard<std::mutex> l(m_lock);
        m_callbacks.erase(callId);
        return StatusCallFailedDne;
    }
    return awaitCallback(callId);
}

bool Connection::startCallback(uint32_t callId, uint16_t number, const std::string &payload)
{
    return startCallback(callId, number, payload, nullptr);
}

bool Connection::startSettledByReader(uint32_t callId, uint16_t number, const std::string &payload,
                                      std::function<void()> onRefused)
{
    return startCallback(callId, number, payload, &onRefused);
}

bool Connection::startCallback(uint32_t callId, uint16_t number, const std::string &payload,
                               std::function<void()> *onRefused)
{
    bool read = true;
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (!m_alive || m_readerDone || m_callbacks.count(callId))
            return false;
        read = m_reading;
        PendingCallback &pending = m_callbacks[callId];
        if (onRefused) {
            pending.settledByReader = true;
            pending.onRefused = std::move(*onRefused);
        }
    }
    Frame f;
    f.type = FrameCallback;
    f.callId = callId;
    f.number = number;
    f.payload = payload;
    bool wouldBlock = false;
    if (send(f, &wouldBlock) || !wouldBlock) {
        // Sent, or the connection ended: the answer says which. An answer
        // nobody waits for must still be read; a thread reading now goes on
        // until a request, and the watch hands the reading on after that
        // (the lock is not taken again beside the reader taking the answer).
        if (onRefused && !read) {
            std::lock_guard<std::mutex> l(m_lock);
            handOffReading();
        }
        return true;
    }
    std::lock_guard<std::mutex> l(m_lock);
    m_callbacks.erase(callId);
    return false;
}

uint32_t Connection::settleCallback(uint32_t callId)
{
    std::unique_lock<std::mutex> l(m_lock);
    auto it = m_callbacks.find(callId);
    if (it == m_callbacks.end())
        return StatusOk;
    // Another call under the same id (a client may reuse one) holds it.
    if (!it->second.settledByReader || it->second.awaited)
        return StatusCallFailedDne;
    return awaitLocked(l, it);
}

void Connection::forgetCallback(uint32_t callId)
{
    std::lock_guard<std::mutex> l(m_lock);
    auto it = m_callbacks.find(callId);
    // One a thread waits for is its to erase.
    if (it != m_callbacks.end() && it->second.settledByReader && !it->second.awaited)
        m_callbacks.erase(it);
}

uint32_t Connection::awaitCallback(uint32_t callId)
{
    std::unique_lock<std::mutex> l(m_lock);
    auto it = m_callbacks.find(callId);
    if (it == m_callbacks.end() || it->second.awaited)
        return StatusCallFailedDne;
    return awaitLocked(l, it);
}

uint32_t Connection::awaitLocked(std::unique_lock<std::mutex> &l, std::map<uint32_t, PendingCallback>::iterator it)
{
    PendingCallback &pending = it->second;  // stays put in the map until erased here
    pending.awaited = true;
    while (!pending.answered && m_alive && !m_readerDone) {
        if (m_reading) {
            m_cond.wait(l);
            continue;
        }
        // Nobody reads: this thread does until its answer is in, so the
        // answer needs no hand-over; requests that come first go to the pool.
        takeReading();
        Frame request;
        const ReadResult r = readUntil(l, request, &pending.answered);
        releaseReading();
        if (r == ReadResult::Request)
            runQueued(std::move(request));
        else if (r == ReadResult::Ended)
            endOfStream(l);
    }
    const uint32_t status = pending.answered ? pending.status : StatusCallFailedDne;
    m_callbacks.erase(it);
    return status;
}

bool Connection::readingEnded() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_readerDone;
}

bool Connection::peerLeft() const
{
    std::lock_guard<std::mutex> l(m_lock);
    if (m_fd < 0 || m_readerDone)
        return true;
    // Seen at once: the client's close marks our end before its close returns.
    pollfd p{m_fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

void Connection::stopReading()
{
    std::lock_guard<std::mutex> l(m_lock);
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RD);
    // Somebody must see the end; nobody reads only while calls run.
    if (m_activeCalls > 0)
        handOffReading();
}

void Connection::handOffReading()
{
    if (m_reading || m_readerDone)
        return;
    wakeOrStartThread();  // without a thread to spare the reading waits for a running call
}

bool Connection::wakeOrStartThread()
{
    if (m_idle > 0) {
        m_poolCond.notify_one();
        return true;
    }
    try {
        m_pool.emplace_back([this] {
            // Not the name of whoever started it (the watch, say): a listing
            // of threads tells the watch apart from the connections' threads.
            pthread_setname_np(pthread_self(), "rpc-conn");
            serve();
        });
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

int64_t Connection::rescueReading(int64_t now, int64_t afterNs)
{
    int64_t since = m_unreadSince;
    if (since == 0)
        return 0;
    if (now - since < afterNs)
        return since + afterNs;
    std::lock_guard<std::mutex> l(m_lock);
    since = m_unreadSince;  // the call may have ended, and another begun
    if (since == 0)
        return 0;
    if (now - since < afterNs)
        return since + afterNs;
    m_unreadSince = 0;
    if (m_activeCalls > 0)
        handOffReading();
    return 0;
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

Frame Connection::dispatch(const Frame &request)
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
    if (status != StatusOk)
        return statusFrame(FrameFault, request, status);
    reply.type = FrameResponse;
    reply.payload = out.take();
    return reply;
}

std::string Connection::whyEnded(int error) const
{
    switch (error) {
    case EMSGSIZE:
        return "its length is outside 7 to " + std::to_string(m_server->m_options.maxFrame) + " bytes";
    case ENODATA:
        return "the stream ended inside it";
    case EAGAIN:
        return "no bind arrived within " + std::to_string(kBindLimitSeconds) + " s";
    case ETIMEDOUT:
        return "it was not whole " + std::to_string(kFrameLimitSeconds) + " s after its first byte";
    default:
        return std::string();  // the end of the stream, or the client went away
    }
}

void Connection::refuseFrame(const std::string &why)
{
    m_server->refused(("a frame of user " + std::to_string(m_peer.uid) + " (process " + std::to_string(m_peer.pid)
                       + "): " + why + "; the connection ends")
                          .c_str());
}

bool Connection::bindInterface()
{
    Frame frame;
    int error = 0;
    m_in.setDeadline(Clock::now() + std::chrono::seconds(kBindLimitSeconds));
    const bool read = m_in.read(frame, &error);
    m_in.clearDeadline();
    if (!read) {
        const std::string why = whyEnded(error);
        if (!why.empty())
            refuseFrame(why);
        return false;
    }
    if (frame.type != FrameBind) {
        refuseFrame("a frame of type " + std::to_string(frame.type) + " came before the bind");
        return false;
    }
    Reader r(frame.payload);
    InterfaceId id{};
    const InterfaceId &served = m_server->m_options.iface;
    const bool bound = r.raw(id.uuid, 16) && r.u16(id.major) && r.u16(id.minor) && r.atEnd()
                       && std::memcmp(id.uuid, served.uuid, 16) == 0 && id.major == served.major
                       && id.minor <= served.minor;
    Frame answer;
    answer.callId = frame.callId;
    answer.type = bound ? FrameBindAck : FrameBindNak;
    if (!bound) {
        answer.payload = Writer().u32(StatusUnknownInterface).take();
        // Logged before the peer hears of it: it may look at once.
        refuseFrame("it binds an interface this server does not serve");
    }
    send(answer);
    return bound;
}

std::function<void()> Connection::answerCallback(const Frame &frame)
{
    Reader r(frame.payload);
    uint32_t status = StatusCallFailed;
    r.u32(status);
    auto it = m_callbacks.find(frame.callId);
    if (it == m_callbacks.end())
        return nullptr;
    if (it->second.settledByReader && !it->second.awaited) {
        // Nobody waits for it: a good answer is the end of it.
        if (status == StatusOk) {
            m_callbacks.erase(it);
            return nullptr;
        }
        it->second.answered = true;
        it->second.status = status;
        m_cond.notify_all();
        return std::move(it->second.onRefused);
    }
    it->second.answered = true;
    it->second.status = status;
    m_cond.notify_all();
    return nullptr;
}

void Connection::takeReading()
{
    m_reading = true;
    m_unreadSince = 0;
}

void Connection::releaseReading()
{
    m_reading = false;
    m_unreadSince = nowNs();  // the thread goes on with a call
    m_server->watchCall();    // before the watch may look: the store above comes first
    if (!m_callbacks.empty())
        m_cond.notify_all();  // a callback waiting for its answer may read now
}

Connection::ReadResult Connection::readUntil(std::unique_lock<std::mutex> &l, Frame &request, const bool *stop)
{
    const int maxCalls = m_server->m_options.maxCallsPerConnection;
    for (;;) {
        l.unlock();
        int error = 0;
        const bool ok = m_in.read(request, &error);
        // A hostile or garbled frame ends the connection, and the log says why.
        std::string why = ok ? std::string() : whyEnded(error);
        if (ok && request.type != FrameRequest && request.type != FrameCallbackReply)
            why = "its type " + std::to_string(request.type) + " is not one a client sends";
        if (!why.empty())
            refuseFrame(why);
        l.lock();
        if (!ok || !why.empty())
            return ReadResult::Ended;
        if (request.type == FrameCallbackReply) {
            if (std::function<void()> refused = answerCallback(request)) {
                l.unlock();
                refused();
                l.lock();
            }
            if (stop && *stop)
                return ReadResult::Stopped;
            continue;
        }
        if (m_activeCalls < maxCalls) {
            ++m_activeCalls;
            return ReadResult::Request;
        }
        l.unlock();
        m_server->refused(("a call of user " + std::to_string(m_peer.uid) + ": "
                           + std::to_string(maxCalls) + " calls run on its connection").c_str());
        send(statusFrame(FrameFault, request, StatusServerTooBusy));
        l.lock();
    }
}

void Connection::runQueued(Frame request)
{
    m_queue.push_back(std::move(request));
    wakeOrStartThread();  // without a thread to spare, a pool thread runs it after its call
}

void Connection::endOfStream(std::unique_lock<std::mutex> &)
{
    m_readerDone = true;
    m_endPending = true;
    m_cond.notify_all();
    m_poolCond.notify_all();
}

void Connection::finishCall(std::unique_lock<std::mutex> &l, Frame request)
{
    l.unlock();
    const Frame reply = dispatch(request);
    // The call's place is free before its reply goes: the client may send its
    // next call the moment the reply arrives, and must find the place.
    l.lock();
    --m_activeCalls;
    ++m_replying;
    l.unlock();
    send(reply);
    l.lock();
    --m_replying;
    if (m_readerDone)
        m_callsCond.notify_all();
}

void Connection::serve()
{
    std::unique_lock<std::mutex> l(m_lock);
    for (;;) {
        if (!m_queue.empty()) {
            Frame request = std::move(m_queue.front());
            m_queue.pop_front();
            finishCall(l, std::move(request));
            continue;
        }
        if (m_readerDone) {
            if (m_endPending) {
                m_endPending = false;
                l.unlock();
                endReading();
                l.lock();
                continue;
            }
            return;
        }
        if (m_reading) {
            ++m_idle;
            m_poolCond.wait(l, [this] { return !m_reading || m_readerDone || !m_queue.empty(); });
            --m_idle;
            continue;
        }
        takeReading();
        Frame request;
        const ReadResult r = readUntil(l, request, nullptr);
        if (r == ReadResult::Ended) {
            m_reading = false;
            endOfStream(l);
            continue;
        }
        // The call runs on this thread. Another takes over the reading only
        // when the call waits: for a callback's answer, or past the watch.
        releaseReading();
        finishCall(l, std::move(request));
    }
}

void Connection::endReading()
{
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
    {
        std::unique_lock<std::mutex> l(m_lock);
        m_callsCond.wait(l, [this] { return m_activeCalls == 0 && m_replying == 0; });
    }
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

void Connection::run()
{
    if (bindInterface()) {
        serve();
    } else {
        {
            std::lock_guard<std::mutex> l(m_lock);
            m_readerDone = true;
        }
        shutdown();
    }
    // Every pool thread ends once the reading has; none starts after that.
    std::vector<std::thread> pool;
    {
        std::lock_guard<std::mutex> l(m_lock);
        pool.swap(m_pool);
    }
    for (auto &t : pool)
        t.join();
    // The socket closes as the client goes, not when the connection is released.
    std::lock_guard<std::mutex> l(m_lock);
    ::close(m_fd);
    m_fd = -1;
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

namespace {
// The peer's ids and groups as its process had them when it connected.
bool peerCredentials(int fd, PeerCredentials &peer)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    peer.pid = cred.pid;
    peer.uid = cred.uid;
    peer.gid = cred.gid;
    std::vector<gid_t> groups(32);
    for (int attempt = 0; attempt < 3; ++attempt) {
        len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) {
            groups.resize(len / sizeof(gid_t));
            peer.groups = std::move(groups);
            return true;
        }
        if (errno != ERANGE)
            break;
        groups.resize(len / sizeof(gid_t) + 1);  // len now tells the size needed
    }
    return true;  // no groups known: only the ids count
}
} // namespace

namespace {
// Whether a server accepts connections at addr. A full backlog counts as one.
bool somebodyListens(const sockaddr_un &addr)
{
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return false;
    int rc;
    do {
        rc = ::connect(probe, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    const bool answers = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(probe);
    return answers;
}
} // namespace

int Server::listen()
{
    if (m_listenFd >= 0)
        return 0;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (m_options.socketPath.empty() || m_options.socketPath.size() >= sizeof addr.sun_path)
        return ENAMETOOLONG;
    std::memcpy(addr.sun_path, m_options.socketPath.c_str(), m_options.socketPath.size() + 1);

    // Whoever holds the lock owns the socket: a second server leaves it alone.
    const std::string lockPath = m_options.socketPath + ".lock";
    // O_NONBLOCK: a pipe at the name does not hold the start; only a plain
    // file is a lock file, and one with a second name only in a folder of
    // ours alone (elsewhere it may be a link another user made to some
    // file; in ours a link made elsewhere must not stop every start).
    int lockFd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (lockFd < 0)
        return errno;
    const size_t slash = m_options.socketPath.rfind('/');
    const std::string folderPath = slash == std::string::npos ? std::string(".")
                                   : slash == 0                ? std::string("/")
                                                               : m_options.socketPath.substr(0, slash);
    struct stat folder {};
    const bool namesOursAlone = ::stat(folderPath.c_str(), &folder) == 0 && folder.st_uid == ::geteuid()
                                && !(folder.st_mode & (S_IWGRP | S_IWOTH));
    struct stat lockStat {};
    if (::fstat(lockFd, &lockStat) != 0 || !S_ISREG(lockStat.st_mode) || (lockStat.st_nlink > 1 && !namesOursAlone)) {
        ::close(lockFd);
        return EEXIST;
    }
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(lockFd);
        return e == EWOULDBLOCK ? EADDRINUSE : e;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int e = errno;
        ::close(lockFd);
        return e;
    }
    auto fail = [&](int e, bool bound) {
        ::close(fd);
        if (bound)
            ::unlink(m_options.socketPath.c_str());
        ::close(lockFd);
        return e;
    };
    // A socket left behind by an earlier run is replaced; anything else is
    // not, nor a socket that a server still answers on (its lock file may
    // have been removed under it).
    struct stat st {};
    if (::lstat(m_options.socketPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return fail(EEXIST, false);
        if (somebodyListens(addr))
            return fail(EADDRINUSE, false);
        ::unlink(m_options.socketPath.c_str());
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return fail(errno, false);
    ::chmod(m_options.socketPath.c_str(), static_cast<mode_t>(m_options.socketMode));
    if (::listen(fd, 64) != 0)
        return fail(errno, true);
    // What the stop may remove: this socket, not one a later server put there.
    struct stat bound {};
    if (::lstat(m_options.socketPath.c_str(), &bound) != 0)
        return fail(errno, true);
    m_socketDev = bound.st_dev;
    m_socketIno = bound.st_ino;
    m_listenFd = fd;
    m_lockFd = lockFd;
    return 0;
}

int Server::start()
{
    if (m_running)
        return 0;
    const int e = listen();
    if (e != 0)
        return e;
    if (::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int pe = errno;
        closeListener();
        return pe;
    }
    m_watchTimer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (m_watchTimer < 0) {
        const int te = errno;
        ::close(m_wakePipe[0]);
        ::close(m_wakePipe[1]);
        m_wakePipe[0] = m_wakePipe[1] = -1;
        closeListener();
        return te;
    }
    m_running = true;
    m_watchStop = false;
    m_watchArmed = false;
    try {
        m_watcher = std::thread([this] { watchLoop(); });
        pthread_setname_np(m_watcher.native_handle(), "rpc-watch");  // named before start() returns
        m_acceptThread = std::thread([this] { acceptLoop(); });
    } catch (const std::system_error &e) {
        // No thread to spare: the start fails, what started is stopped.
        if (m_options.log)
            m_options.log(std::string("The server cannot start: no thread could run it (") + e.what() + ")");
        stop();
        return e.code().value() > 0 ? e.code().value() : EAGAIN;
    }
    return 0;
}

void Server::closeListener()
{
    if (m_listenFd < 0)
        return;
    ::close(m_listenFd);
    m_listenFd = -1;
    struct stat st {};
    if (::lstat(m_options.socketPath.c_str(), &st) == 0 && st.st_dev == m_socketDev && st.st_ino == m_socketIno)
        ::unlink(m_options.socketPath.c_str());
    // The lock goes last: until here no other server may take the path.
    ::close(m_lockFd);
    m_lockFd = -1;
}

void Server::refused(const char *what)
{
    if (!m_options.log)
        return;
    std::string line;
    {
        std::lock_guard<std::mutex> l(m_refusalLock);
        const int64_t now = nowNs();
        ++m_refusalsUnlogged;
        if (m_lastRefusalLog != 0 && now - m_lastRefusalLog < 1000000000)
            return;
        line = std::string("Refused ") + what + " (" + std::to_string(m_refusalsUnlogged)
               + " refusal(s) since the last such line)";
        m_lastRefusalLog = now;
        m_refusalsUnlogged = 0;
    }
    m_options.log(line);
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

namespace {
// The refusal of a connection carries its reason, as a refused bind does:
// the client hears why instead of a bare close. Only sent when the new
// socket has room at once; the accepting loop never waits on a peer.
void turnAway(int fd, uint32_t status)
{
    Frame refusal;
    refusal.type = FrameBindNak;
    refusal.payload = Writer().u32(status).take();
    bool wouldBlock = false;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0)
        writeFrame(fd, refusal, 0, &wouldBlock);
    ::close(fd);
}
} // namespace

void Server::acceptLoop()
{
    while (m_running) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || !m_running)
            break;
        if (fds[1].revents & POLLIN) {
            char drained[64];
            while (::read(m_wakePipe[0], drained, sizeof drained) > 0) {
            }
            if (!m_running)
                break;
            reapFinished();
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        PeerCredentials peer;
        bool known = peerCredentials(fd, peer);
        // Checked before any frame of the peer is read.
        // A refusal is logged before the close tells the peer. A peer that
        // keeps knocking must not fill the log.
        if (!known || !m_options.admit || !m_options.admit(peer)) {
            refused(("a connection of user " + std::to_string(peer.uid) + " (process " + std::to_string(peer.pid)
                     + "): not allowed")
                        .c_str());
            ::close(fd);  // a peer that may not connect is told nothing
            continue;
        }
        // A client that closed its connection has given its place back, even
        // while the connection still ends here: the client may connect again
        // the moment its close returns. Ending ones are bounded too.
        size_t open = 0;
        size_t all = 0;
        countConnections(open, all);
        const size_t endingBound = 2 * size_t(m_options.maxConnections) + kEndingSpare;
        if (open < size_t(m_options.maxConnections) && all >= endingBound)
            waitForEnding(endingBound, open, all);
        if (open >= size_t(m_options.maxConnections) || all >= endingBound) {
            refused(("a connection of user " + std::to_string(peer.uid) + ": " + std::to_string(m_options.maxConnections)
                     + " connections are open").c_str());
            turnAway(fd, StatusServerTooBusy);
            continue;
        }
        timeval sendLimit{kSendLimitSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
        auto connection = std::make_shared<Connection>(this, fd, peer);
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::unique_lock<std::mutex> l(m_lock);
        std::thread reader;
        try {
            m_connections.reserve(m_connections.size() + 1);  // the thread, once started, is listed
            reader = std::thread([this, connection, done] {
                // By itself: it may be gone before its starter could name it.
                pthread_setname_np(pthread_self(), "rpc-conn");
                connection->run();
                *done = true;
                connectionEnded();
            });
        } catch (const std::exception &) {
            // No thread or memory to spare: this client is turned away (the
            // connection's end closes its socket), the server goes on.
            l.unlock();
            refused(("a connection of user " + std::to_string(peer.uid) + ": no thread could serve it").c_str());
            continue;
        }
        m_connections.push_back({connection, std::move(reader), done});
    }
}

void Server::watchCall()
{
    // Set already: it goes off for an earlier call, and the watch then
    // looks for this one too.
    if (m_watchArmed || m_watchArmed.exchange(true))
        return;
    setWatchTimer(nowNs() + kUnreadLimitNs);
}

void Server::setWatchTimer(int64_t atNs)
{
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(atNs / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(atNs % 1000000000);
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
        when.it_value.tv_nsec = 1;  // zero would unset it
    ::timerfd_settime(m_watchTimer, TFD_TIMER_ABSTIME, &when, nullptr);
}

// No timed polling: the watch sleeps until the first call running unread is
// due (a call shorter than that costs it one wake-up at most), and without
// such a call it sleeps until one starts. With many calls running it looks
// at most once per limit, for all that are due by then: not once per call.
void Server::watchLoop()
{
    while (!m_watchStop) {
        uint64_t expirations = 0;
        if (::read(m_watchTimer, &expirations, sizeof expirations) < 0 && errno != EINTR)
            break;
        if (m_watchStop)
            break;
        int64_t due = rescueReading();
        if (due == 0) {
            m_watchArmed = false;
            // A call that began before the flag fell did not set the timer: look once more.
            due = rescueReading();
            if (due == 0)
                continue;
            m_watchArmed = true;  // a call setting it meanwhile only sets it later
        }
        setWatchTimer(std::max(due, nowNs() + kUnreadLimitNs));
    }
}

int64_t Server::rescueReading()
{
    const int64_t now = nowNs();
    int64_t first = 0;
    std::lock_guard<std::mutex> l(m_lock);
    for (auto &e : m_connections) {
        const int64_t due = e.connection->rescueReading(now, kUnreadLimitNs);
        if (due != 0 && (first == 0 || due < first))
            first = due;
    }
    return first;
}

void Server::connectionEnded()
{
    char b = 0;
    ssize_t ignored = ::write(m_wakePipe[1], &b, 1);  // a full pipe has a wake-up pending anyway
    (void)ignored;
}

void Server::stop()
{
    if (!m_running.exchange(false)) {
        closeListener();  // taken but never served
        return;
    }
    connectionEnded();
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    closeListener();
    // The entries stay listed while they end, so that the watch still sees them;
    // nothing else changes the list once the accept loop has ended.
    std::vector<std::shared_ptr<Connection>> connections;
    std::vector<std::thread *> readers;
    {
        std::lock_guard<std::mutex> l(m_lock);
        for (auto &e : m_connections) {
            connections.push_back(e.connection);
            readers.push_back(&e.reader);
        }
    }
    for (auto &c : connections)
        c->stopReading();
    for (std::thread *t : readers)
        if (t->joinable())
            t->join();
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_connections.clear();
    }
    m_watchStop = true;
    setWatchTimer(1);  // goes off at once
    if (m_watcher.joinable())
        m_watcher.join();
    ::close(m_watchTimer);
    m_watchTimer = -1;
    // Ending connections signal the pipe until here.
    ::close(m_wakePipe[0]);
    ::close(m_wakePipe[1]);
    m_wakePipe[0] = m_wakePipe[1] = -1;
}

void Server::waitForEnding(size_t bound, size_t &open, size_t &all)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kEndingWaitSeconds);
    while (all >= bound && m_running) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        pollfd p{m_wakePipe[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
            char drained[64];
            while (::read(m_wakePipe[0], drained, sizeof drained) > 0) {
            }
        }
        reapFinished();
        countConnections(open, all);
    }
}

void Server::countConnections(size_t &open, size_t &all) const
{
    std::lock_guard<std::mutex> l(m_lock);
    open = all = 0;
    for (const auto &e : m_connections) {
        if (*e.done)
            continue;
        ++all;
        if (!e.connection->peerLeft())
            ++open;
    }
}

size_t Server::connectionCount() const
{
    size_t open = 0;
    size_t all = 0;
    countConnections(open, all);
    return all;
}

} // namespace rpc
