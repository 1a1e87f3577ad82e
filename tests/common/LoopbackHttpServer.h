#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests: fixed routes, and the
// misbehaviours real servers show (no length, truncated bodies, stalls,
// error pages).
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class LoopbackHttpServer {
public:
    struct Response {
        int status = 200;
        std::string body;
        bool sendLength = true;   // false: no Content-Length, the body ends at close
        long truncateAfter = -1;  // >= 0: close after this many body bytes
        int stallMs = 0;          // wait this long after the headers
        std::string contentType = "application/octet-stream";
        int trickleMs = 0;        // > 0: the body one byte at a time, this long apart
        std::string location = {};  // not empty: sent as the Location header (a redirect with a 3xx status)
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();

    bool start();
    void stop();
    int port() const { return m_port; }
    std::string url(const std::string &path) const;

    void setRoute(const std::string &path, const Response &response);
    int requestCount(const std::string &path) const;

private:
    void acceptLoop();
    void serve(int fd);

    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_running{false};
    std::thread m_acceptThread;
    mutable std::mutex m_lock;
    std::map<std::string, Response> m_routes;
    std::map<std::string, int> m_counts;
    std::vector<std::thread> m_workers;
};

} // namespace testsupport
