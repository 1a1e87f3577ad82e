#pragma once
// Ours beside its floor: a benchmark measures the floor in the same run and
// reports both with their ratio, since single figures of a shared machine
// do not compare from one run to the next.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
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
    report(state, "max_us", ours.percentile(100), floor.percentile(100));
}

// For ways that wait on purpose: the tail over the floor, in milliseconds
// ("<p>_extra_ms": ours minus the floor at the same percentile).
inline void reportTailOverFloor(benchmark::State &state, const Samples &oursUs, const Samples &floorUs)
{
    const struct {
        const char *name;
        double p;
    } points[] = {{"p50", 50}, {"p99", 99}, {"max", 100}};
    for (const auto &point : points) {
        const double ours = oursUs.percentile(point.p) / 1000, floor = floorUs.percentile(point.p) / 1000;
        report(state, std::string(point.name) + "_ms", ours, floor);
        state.counters[std::string(point.name) + "_extra_ms"] = ours - floor;
    }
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

// The floor of an event's way: a record written to a pipe, a thread that
// reads it and sends a frame on a socket, a thread that reads the frame,
// wakes the raiser and answers; the first thread takes the answer before it
// reads the pipe again (as a callback waits for its answer).
class Relay {
public:
    Relay(size_t recordBytes, size_t frameBytes, size_t answerBytes)
        : m_record(recordBytes, 0), m_frame(frameBytes, 0), m_answer(answerBytes, 0)
    {
        if (::pipe2(m_pipe, O_CLOEXEC) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_socket) != 0)
            throw std::runtime_error("relay");
        m_relay = std::thread([this] {
            std::string record = m_record, answer = m_answer;
            for (;;) {
                m_ready = true;
                ssize_t got = ::read(m_pipe[0], &record[0], record.size());
                m_ready = false;
                if (got != static_cast<ssize_t>(record.size()) || !sendAll(m_socket[0], m_frame.data(), m_frame.size())
                    || !recvAll(m_socket[0], &answer[0], answer.size()))
                    return;
            }
        });
        m_receiver = std::thread([this] {
            std::string frame = m_frame;
            while (recvAll(m_socket[1], &frame[0], frame.size())) {
                {
                    std::lock_guard<std::mutex> l(m_lock);
                    ++m_seen;
                }
                m_cond.notify_all();
                if (!sendAll(m_socket[1], m_answer.data(), m_answer.size()))
                    return;
            }
        });
    }
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;
    ~Relay()
    {
        ::close(m_pipe[1]);
        m_relay.join();
        ::shutdown(m_socket[0], SHUT_RDWR);
        m_receiver.join();
        ::close(m_pipe[0]);
        ::close(m_socket[0]);
        ::close(m_socket[1]);
    }
    void raiseAndWait()
    {
        while (!m_ready)
            std::this_thread::yield();
        ssize_t ignored = ::write(m_pipe[1], m_record.data(), m_record.size());
        (void)ignored;
        std::unique_lock<std::mutex> l(m_lock);
        ++m_expected;
        m_cond.wait(l, [this] { return m_seen >= m_expected; });
    }

private:
    const std::string m_record;
    const std::string m_frame;
    const std::string m_answer;
    int m_pipe[2] = {-1, -1};
    int m_socket[2] = {-1, -1};
    std::atomic<bool> m_ready{false};
    std::mutex m_lock;
    std::condition_variable m_cond;
    uint64_t m_seen = 0;
    uint64_t m_expected = 0;
    std::thread m_relay;
    std::thread m_receiver;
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
