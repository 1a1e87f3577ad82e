/*
 * Test helpers for the service: ServiceLogCapture, RecordedSleeps and ReadySleeps each install a
 * process-wide hook (the log sink or the service sleeper) in their constructor and reset it to
 * null in their destructor, so the hook lasts only as long as the object. Collector drains a
 * device event listener on its own thread into a mutex-guarded list that waitFor and waitReady
 * watch. ReadySleeps turns each service sleep into a wait that ends early once the watched
 * listeners report ready. The free functions make and remove temporary folders and count open
 * descriptors, and ConfigFile points the service's config variable at a file it writes.
 */
#include "ServiceTestSupport.h"

#include "ServiceSleep.h"
#include "platform/svcconfig/ServiceConfig.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace servicetest {

ServiceLogCapture::ServiceLogCapture()
{
    // The sink may run on any logging thread, so each line is appended under m_lock; it captures
    // this, which is why the destructor must clear it.
    svclog::setSink([this](svclog::Level, const std::string &line) {
        std::lock_guard<std::mutex> l(m_lock);
        m_lines.push_back(line);
    });
}

ServiceLogCapture::~ServiceLogCapture()
{
    svclog::setSink(nullptr);
}

std::vector<std::string> ServiceLogCapture::lines() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_lines;
}

// A line counts once however often it holds text: for lines "b b" and "a b", count("b") is 2.
int ServiceLogCapture::count(const std::string &text) const
{
    std::lock_guard<std::mutex> l(m_lock);
    int n = 0;
    for (const auto &line : m_lines)
        if (line.find(text) != std::string::npos)
            ++n;
    return n;
}

bool ServiceLogCapture::contains(const std::string &text) const
{
    return count(text) > 0;
}

void ServiceLogCapture::clear()
{
    std::lock_guard<std::mutex> l(m_lock);
    m_lines.clear();
}

RecordedSleeps::RecordedSleeps()
{
    // The lambda only records the length and waits for nothing itself.
    ZyphonService::setSleeper([this](int ms) {
        std::lock_guard<std::mutex> l(m_lock);
        m_waits.push_back(ms);
    });
}

RecordedSleeps::~RecordedSleeps()
{
    ZyphonService::setSleeper(nullptr);
}

std::vector<int> RecordedSleeps::waits() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_waits;
}

// waits() copies the list under the lock, so the sum runs without it.
int RecordedSleeps::total() const
{
    int t = 0;
    for (int w : waits())
        t += w;
    return t;
}

std::string makeTempDir()
{
    // On failure the empty result makes removeTree do nothing.
    char tmpl[] = "/tmp/apo-service-test.XXXXXX";
    const char *d = ::mkdtemp(tmpl);
    return d ? std::string(d) : std::string();
}

size_t openDescriptors(int pid)
{
    // Zero means this process; the skipped '.' entries are "." and "..", and when reading this
    // process the directory's own descriptor is counted too.
    const std::string path = pid ? "/proc/" + std::to_string(pid) + "/fd" : std::string("/proc/self/fd");
    size_t n = 0;
    if (DIR *d = ::opendir(path.c_str())) {
        while (const dirent *e = ::readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        ::closedir(d);
    }
    return n;
}

void removeTree(const std::string &path)
{
    // FTW_DEPTH visits contents before their folder so remove can delete it; FTW_PHYS removes
    // links without following them.
    if (path.empty())
        return;
    ::nftw(path.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
           FTW_DEPTH | FTW_PHYS);
}

ConfigFile::ConfigFile(const std::string &content, unsigned mode) : m_dir(makeTempDir()), m_path(m_dir + "/service.conf")
{
    // The file is written before the variable names it.
    rewrite(content, mode);
    ::setenv("ZYPHON_APO_SERVICE_CONFIG", m_path.c_str(), 1);
}

ConfigFile::~ConfigFile()
{
    ::unsetenv("ZYPHON_APO_SERVICE_CONFIG");
    svcconfig::clearOverrides();
    removeTree(m_dir);
}

void ConfigFile::rewrite(const std::string &content, unsigned mode)
{
    {
        // The inner block closes and flushes the stream before the mode is set.
        std::ofstream out(m_path, std::ios::trunc);
        out << content;
    }
    ::chmod(m_path.c_str(), mode);
}

} // namespace servicetest

#include <chrono>

namespace servicetest {

Collector::Collector(std::shared_ptr<DeviceWatcherUtility::EventListener> listener) : m_listener(std::move(listener))
{
    // Ending also sets the shared done flag, which ReadySleeps holds so it sees the end without
    // the Collector.
    m_thread = std::thread([this] {
        DeviceWatcherUtility::DeviceEventPayload r;
        while (m_listener->read(r)) {
            std::lock_guard<std::mutex> l(m_lock);
            m_records.push_back(r);
            m_cond.notify_all();
        }
        std::lock_guard<std::mutex> l(m_lock);
        m_done = true;
        *m_doneFlag = true;
        m_cond.notify_all();
    });
}

Collector::~Collector()
{
    finish();
}

void Collector::waitReady() const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Returns when ready, when the reader has ended, or after 5 seconds, without telling which.
    while (!m_listener->ready && std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> l(m_lock);
            if (m_done)
                return;
        }
        std::this_thread::yield();
    }
}

std::vector<DeviceWatcherUtility::DeviceEventPayload> Collector::waitFor(size_t n)
{
    std::unique_lock<std::mutex> l(m_lock);
    // May return fewer than n records after 10 seconds or once reading ended.
    m_cond.wait_for(l, std::chrono::seconds(10), [&] { return m_records.size() >= n || m_done; });
    return m_records;
}

std::vector<DeviceWatcherUtility::DeviceEventPayload> Collector::records() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_records;
}

std::vector<uint32_t> Collector::types() const
{
    std::vector<uint32_t> t;
    for (const auto &r : records())
        t.push_back(r.eventType);
    return t;
}

void Collector::clear()
{
    std::lock_guard<std::mutex> l(m_lock);
    m_records.clear();
}

void Collector::finish()
{
    // Closing the write end makes read fail, so the thread leaves its loop and can be joined.
    if (m_listener)
        m_listener->closeWriteEnd();
    if (m_thread.joinable())
        m_thread.join();
}

ReadySleeps::ReadySleeps()
{
    ZyphonService::setSleeper([this](int ms) {
        // The list is copied so the waits below run without the lock.
        std::vector<Watched> watched;
        {
            std::lock_guard<std::mutex> l(m_lock);
            m_total += ms;
            watched = m_watched;
        }
        // For collectors the bound only keeps a broken test from hanging.
        auto start = std::chrono::steady_clock::now();
        for (const auto &w : watched) {
            // All deadlines share one start: a 50 ms sleep with a plain listener that never
            // becomes ready ends after about 50 ms, while a collector's listener may hold it up to
            // 10 seconds.
            auto deadline = start + (w.done ? std::chrono::milliseconds(10000) : std::chrono::milliseconds(ms));
            while (!w.listener->ready && !(w.done && *w.done) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        }
    });
}

ReadySleeps::~ReadySleeps()
{
    ZyphonService::setSleeper(nullptr);
}

void ReadySleeps::watch(const Collector &collector)
{
    std::lock_guard<std::mutex> l(m_lock);
    m_watched.push_back({collector.listener(), collector.doneFlag()});
}

void ReadySleeps::watch(std::shared_ptr<DeviceWatcherUtility::EventListener> listener)
{
    std::lock_guard<std::mutex> l(m_lock);
    m_watched.push_back({std::move(listener), nullptr});
}

int ReadySleeps::total() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_total;
}

} // namespace servicetest
