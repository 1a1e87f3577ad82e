#pragma once
// Ours beside its floor: a benchmark measures the floor in the same run and
// reports both with their ratio, since single figures of a shared machine
// do not compare from one run to the next.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace benchfloor {

using Clock = std::chrono::steady_clock;

inline double microsecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Latencies in microseconds.
class Samples {
public:
    void add(double us) { m_us.push_back(us); }
    void merge(const Samples &other) { m_us.insert(m_us.end(), other.m_us.begin(), other.m_us.end()); }
    size_t size() const { return m_us.size(); }
    double percentile(double p) const
    {
        if (m_us.empty())
            return 0;
        std::vector<double> sorted = m_us;
        const size_t at = std::min(sorted.size() - 1, static_cast<size_t>(p / 100.0 * double(sorted.size())));
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end());
        return sorted[at];
    }

private:
    std::vector<double> m_us;
};

// Counters "<what>", "<what>_floor" and "<what>_ratio" (ours / floor).
inline void report(benchmark::State &state, const std::string &what, double ours, double floor)
{
    state.counters[what] = ours;
    state.counters[what + "_floor"] = floor;
    state.counters[what + "_ratio"] = floor > 0 ? ours / floor : 0;
}

// For work whose fixed waits are recorded instead of slept: the waits of one
// operation ("protocol_wait_ms") and its total, the measured time plus the
// waits, beside the waits alone as its floor ("total_ms...").
inline void reportTotalBesideWaits(benchmark::State &state, double measuredMsSum, int waitMs)
{
    state.counters["protocol_wait_ms"] = waitMs;
    if (state.iterations() > 0)
        report(state, "total_ms", measuredMsSum / double(state.iterations()) + waitMs, waitMs);
}

inline void reportLatency(benchmark::State &state, const Samples &ours, const Samples &floor)
{
    report(state, "p50_us", ours.percentile(50), floor.percentile(50));
    report(state, "p99_us", ours.percentile(99), floor.percentile(99));
}

inline bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

inline bool recvAll(int fd, char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A bare Unix-socket ping-pong: a thread answers every request of
// requestBytes with answerBytes, nothing else. The floor of one exchange.
class PingPong {
public:
    PingPong(size_t requestBytes, size_t answerBytes)
        : m_request(requestBytes, 'q'), m_answer(answerBytes, 'a')
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds) != 0)
            throw std::runtime_error("socketpair");
        m_echo = std::thread([this] {
            std::vector<char> in(m_request.size());
            while (recvAll(m_fds[1], in.data(), in.size()) && sendAll(m_fds[1], m_answer.data(), m_answer.size())) {
            }
        });
    }
    ~PingPong()
    {
        ::shutdown(m_fds[0], SHUT_RDWR);
        m_echo.join();
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    PingPong(const PingPong &) = delete;
    PingPong &operator=(const PingPong &) = delete;

    bool exchange()
    {
        std::vector<char> &in = m_in;
        in.resize(m_answer.size());
        return sendAll(m_fds[0], m_request.data(), m_request.size()) && recvAll(m_fds[0], in.data(), in.size());
    }

private:
    std::string m_request;
    std::string m_answer;
    std::vector<char> m_in;
    int m_fds[2] = {-1, -1};
    std::thread m_echo;
};

// Runs call(client) callsEach times on each of `clients` threads, all
// started together; the latencies of every call, and the wall time in seconds.
inline Samples runConcurrently(int clients, int callsEach, const std::function<void(int client)> &call,
                               double &seconds)
{
    std::vector<Samples> perClient(static_cast<size_t>(clients));
    std::atomic<int> waiting{clients};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            --waiting;
            while (!go)
                std::this_thread::yield();
            Samples &mine = perClient[static_cast<size_t>(c)];
            for (int i = 0; i < callsEach; ++i) {
                const Clock::time_point start = Clock::now();
                call(c);
                mine.add(microsecondsSince(start));
            }
        });
    while (waiting > 0)
        std::this_thread::yield();
    const Clock::time_point start = Clock::now();
    go = true;
    for (auto &t : threads)
        t.join();
    seconds = microsecondsSince(start) / 1e6;
    Samples all;
    for (const Samples &s : perClient)
        all.merge(s);
    return all;
}

} // namespace benchfloor
