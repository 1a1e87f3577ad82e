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

} // namespace servicetest
