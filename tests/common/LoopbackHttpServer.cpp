/*
 * Serves canned HTTP responses on a loopback port that the kernel picks. start() binds and
 * listens, then an accept thread polls the listening socket and hands each connection to its own
 * worker thread. The worker reads the request head, counts the path, looks up its route and writes
 * the response with whatever misbehaviour the route sets. Routes, counts and the worker list share
 * m_lock, and every loop watches m_running so that stop() can end them; the destructor calls
 * stop().
 */
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace testsupport {

LoopbackHttpServer::LoopbackHttpServer() = default;

LoopbackHttpServer::~LoopbackHttpServer()
{
    stop();
}

bool LoopbackHttpServer::start()
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return false;
    int one = 1;
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, and getsockname reads back which one, so tests
    // need not agree on a port in advance.
    addr.sin_port = 0;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(m_listenFd, 16) != 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    socklen_t len = sizeof addr;
    getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_running = true;
    // m_running is set before the thread starts, so acceptLoop's first check already sees true.
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void LoopbackHttpServer::stop()
{
    // The exchange makes stop idempotent: a second call, or a stop after a failed start, returns
    // here and never closes fd -1.
    if (!m_running.exchange(false))
        return;
    // The accept thread is joined before the listening socket is closed, so it never polls or
    // accepts on a closed descriptor.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    ::close(m_listenFd);
    m_listenFd = -1;
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> l(m_lock);
        // Workers are swapped out under the lock and joined outside it, because each worker takes
        // m_lock to count its request; no new workers can appear once the accept thread has ended.
        workers.swap(m_workers);
    }
    for (auto &t : workers)
        if (t.joinable())
            t.join();
}

std::string LoopbackHttpServer::url(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void LoopbackHttpServer::setRoute(const std::string &path, const Response &response)
{
    std::lock_guard<std::mutex> l(m_lock);
    m_routes[path] = response;
}

int LoopbackHttpServer::requestCount(const std::string &path) const
{
    std::lock_guard<std::mutex> l(m_lock);
    auto it = m_counts.find(path);
    return it == m_counts.end() ? 0 : it->second;
}

void LoopbackHttpServer::acceptLoop()
{
    while (m_running) {
        pollfd p{m_listenFd, POLLIN, 0};
        // The 50 ms timeout bounds how long this loop takes to notice that stop() cleared
        // m_running.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> l(m_lock);
        m_workers.emplace_back([this, fd] { serve(fd); });
    }
}

namespace {
bool sendAll(int fd, const char *data, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}
} // namespace

void LoopbackHttpServer::serve(int fd)
{
    std::string request;
    char buf[4096];
    // Reads until the blank line that ends the headers, 64 KiB, 2 s of silence or the peer
    // closing; a request body is never read.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0)
            break;
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0)
            break;
        request.append(buf, static_cast<size_t>(r));
    }
    std::string path;
    // The path is the text between the first two spaces, e.g. "GET /a.bin HTTP/1.1" gives
    // "/a.bin"; a malformed head leaves it empty, and the empty path is counted and looked up like
    // any other.
    const size_t sp1 = request.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? std::string::npos : request.find(' ', sp1 + 1);
    if (sp2 != std::string::npos)
        path = request.substr(sp1 + 1, sp2 - sp1 - 1);

    Response resp;
    bool found = false;
    {
        std::lock_guard<std::mutex> l(m_lock);
        // Every request is counted whether or not a route matches, so a test can check a retry or
        // a skipped fetch.
        ++m_counts[path];
        auto it = m_routes.find(path);
        if (it != m_routes.end()) {
            resp = it->second;
            found = true;
        }
    }
    if (!found) {
        resp.status = 404;
        resp.body = "<html><body>Not Found</body></html>";
        resp.contentType = "text/html";
    }
    // The reason phrase only separates statuses below 400 from the rest, e.g. 302 gives "HTTP/1.1
    // 302 OK".
    std::string head = "HTTP/1.1 " + std::to_string(resp.status) + (resp.status < 400 ? " OK" : " Error") + "\r\n";
    head += "Content-Type: " + resp.contentType + "\r\n";
    if (!resp.location.empty())
        head += "Location: " + resp.location + "\r\n";
    if (resp.sendLength)
        head += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (sendAll(fd, head.data(), head.size())) {
        // Stall in small steps so stop() is not held up for long.
        for (int waited = 0; waited < resp.stallMs && m_running; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // truncateAfter sends fewer bytes than the full body size announced in Content-Length, so
        // the client sees a short body and then the close.
        size_t n = resp.body.size();
        if (resp.truncateAfter >= 0 && static_cast<size_t>(resp.truncateAfter) < n)
            n = static_cast<size_t>(resp.truncateAfter);
        if (resp.trickleMs <= 0) {
            sendAll(fd, resp.body.data(), n);
        } else {
            // Trickling stops early when stop() clears m_running or a send fails because the peer
            // has gone.
            for (size_t i = 0; i < n && m_running; ++i) {
                if (!sendAll(fd, resp.body.data() + i, 1))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(resp.trickleMs));
            }
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

} // namespace testsupport
