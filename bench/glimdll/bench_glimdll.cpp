// An input report from the simulated device's socket to GlimDLL's callback,
// beside its floor measured in the same run: a bare thread that waits in
// poll() and read()s the same report from the same kind of socket pair. Both
// hand over to the waiting caller the same way, and the two alternate, so
// the machine's load falls on both alike.
#include "GlimDLL.h"
#include "GlimSimDevices.h"
#include "HidDescriptors.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A count of arrivals the caller waits on.
struct Arrivals {
    std::mutex lock;
    std::condition_variable cv;
    uint64_t count = 0;
    void arrive()
    {
        std::lock_guard<std::mutex> l(lock);
        ++count;
        cv.notify_all();
    }
    bool waitFor(uint64_t n)
    {
        std::unique_lock<std::mutex> l(lock);
        return cv.wait_for(l, std::chrono::seconds(5), [&] { return count >= n; });
    }
};

void onInput(intptr_t context, QvHidDevice *, int code)
{
    if (code == QVHID_INPUT_REPORT)
        reinterpret_cast<Arrivals *>(context)->arrive();
}

// The floor: poll() and read() on a socket pair, nothing else.
class BareReader {
public:
    BareReader()
    {
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_fds) != 0)
            m_fds[0] = m_fds[1] = -1;
        m_thread = std::thread([this] { run(); });
    }
    ~BareReader()
    {
        m_stop = true;
        ::shutdown(m_fds[1], SHUT_RDWR);
        m_thread.join();
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    bool send(const uint8_t *report, size_t length)
    {
        return ::send(m_fds[1], report, length, MSG_DONTWAIT | MSG_NOSIGNAL) == ssize_t(length);
    }
    Arrivals arrivals;

private:
    void run()
    {
        uint8_t buf[4096];
        while (!m_stop) {
            pollfd p{m_fds[0], POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                continue;
            if (::read(m_fds[0], buf, sizeof buf) <= 0)
                break;
            arrivals.arrive();
        }
    }
    int m_fds[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

double median(std::vector<double> &v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

void BM_InputReportToCallback(benchmark::State &state)
{
    GlimSimUse(1);
    GlimSimReset();
    const int device = glimtest::addDevice({&descriptors::mouse, 0x1234, 0x0003}, false);
    Arrivals ours;
    const QvHidDeviceFilter filter{nullptr, 0x0001, 0x0002, 0};
    if (device <= 0 || QvHidInitEx(&onInput, reinterpret_cast<intptr_t>(&ours), &filter, 1) != 1) {
        state.SkipWithError("the simulated mouse was not listed");
        return;
    }
    BareReader floor;

    std::vector<double> oursUs, floorUs;
    oursUs.reserve(size_t(state.max_iterations));
    floorUs.reserve(size_t(state.max_iterations));
    uint64_t n = 0;
    // Buttons 1 and 2 take turns, so every report unpacks to a change (and
    // none starts with the two zero bytes a reader skips).
    uint8_t report[4] = {0x01, 0x02, 0x00, 0x00};
    auto timeOurs = [&] {
        report[0] ^= 0x03;
        const auto t0 = Clock::now();
        const bool sent = GlimSimSendInput(device, report, sizeof report) == 1;
        const bool came = sent && ours.waitFor(n);
        oursUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        return came;
    };
    auto timeFloor = [&] {
        const auto t0 = Clock::now();
        const bool came = floor.send(report, sizeof report) && floor.arrivals.waitFor(n);
        floorUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        return came;
    };
    for (auto _ : state) {
        ++n;
        const bool ok = n % 2 ? timeOurs() && timeFloor() : timeFloor() && timeOurs();
        if (!ok) {
            state.SkipWithError("a report did not arrive");
            break;
        }
        state.SetIterationTime(oursUs.back() / 1e6);
    }
    QvHidClose();
    GlimSimReset();

    const double oursMedian = median(oursUs);
    const double floorMedian = median(floorUs);
    state.counters["ours_p50_us"] = oursMedian;
    state.counters["floor_p50_us"] = floorMedian;
    state.counters["ratio_p50"] = floorMedian > 0 ? oursMedian / floorMedian : 0;
    state.SetItemsProcessed(int64_t(n));
}
BENCHMARK(BM_InputReportToCallback)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
