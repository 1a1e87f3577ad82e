#pragma once
// Helpers of the service tests: captured service log lines, recorded sleeps,
// a private configuration file.
#include "platform/svclog/ServiceLog.h"

#include <mutex>
#include <string>
#include <vector>

namespace servicetest {

class ServiceLogCapture {
public:
    ServiceLogCapture();
    ~ServiceLogCapture();
    std::vector<std::string> lines() const;
    bool contains(const std::string &text) const;
    int count(const std::string &text) const;
    void clear();

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// Records the service's waits instead of sleeping while it lives.
class RecordedSleeps {
public:
    RecordedSleeps();
    ~RecordedSleeps();
    std::vector<int> waits() const;
    int total() const;

private:
    mutable std::mutex m_lock;
    std::vector<int> m_waits;
};

// Writes a configuration file (mode 0600 unless told otherwise) in a fresh
// folder and points the service at it while it lives.
class ConfigFile {
public:
    explicit ConfigFile(const std::string &content, unsigned mode = 0600);
    ~ConfigFile();
    const std::string &dir() const { return m_dir; }
    const std::string &path() const { return m_path; }
    void rewrite(const std::string &content, unsigned mode = 0600);

private:
    std::string m_dir;
    std::string m_path;
};

std::string makeTempDir();
void removeTree(const std::string &path);
// The descriptors a process holds (0: this one).
size_t openDescriptors(int pid = 0);

} // namespace servicetest

#include "DeviceWatcherUtility/EventMechanism.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <thread>

namespace servicetest {

// Reads a listener's records on its own thread until the stream ends.
class Collector {
public:
    explicit Collector(std::shared_ptr<DeviceWatcherUtility::EventListener> listener);
    ~Collector();
    // Blocks until the reader sits in its read again (used as the sleeper, so
    // a raise never misses the reader).
    void waitReady() const;
    // Waits until at least n records arrived (bounded, not a timing check).
    std::vector<DeviceWatcherUtility::DeviceEventPayload> waitFor(size_t n);
    std::vector<DeviceWatcherUtility::DeviceEventPayload> records() const;
    std::vector<uint32_t> types() const;
    void clear();
    const std::shared_ptr<DeviceWatcherUtility::EventListener> &listener() const { return m_listener; }
    // Set once the reader has seen the end of the stream; outlives the collector.
    std::shared_ptr<const std::atomic<bool>> doneFlag() const { return m_doneFlag; }
    // Closes the write end and joins the reader.
    void finish();

private:
    std::shared_ptr<DeviceWatcherUtility::EventListener> m_listener;
    mutable std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<DeviceWatcherUtility::DeviceEventPayload> m_records;
    std::thread m_thread;
    bool m_done = false;
    std::shared_ptr<std::atomic<bool>> m_doneFlag = std::make_shared<std::atomic<bool>>(false);
};

// Sleeper for the event tests: records the wait, then waits until every
// watched reader that is still reading sits in its read again, so the attempt
// that follows finds it ready however loaded the machine is. (Waiting only as
// long as the recorded wait let a slow reader miss records.)
class ReadySleeps {
public:
    ReadySleeps();
    ~ReadySleeps();
    void watch(const Collector &collector);
    // A reader that may itself raise (the controller's worker) is given at
    // most the recorded wait: it never gets back to its read during its own raise.
    void watch(std::shared_ptr<DeviceWatcherUtility::EventListener> listener);
    int total() const;

private:
    struct Watched {
        std::shared_ptr<DeviceWatcherUtility::EventListener> listener;
        std::shared_ptr<const std::atomic<bool>> done;  // null: bounded by the wait
    };
    mutable std::mutex m_lock;
    std::vector<Watched> m_watched;
    int m_total = 0;
};

} // namespace servicetest
