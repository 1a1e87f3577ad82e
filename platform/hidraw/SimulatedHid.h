#pragma once
// Simulated hidraw nodes for tests and the simulated-devices mode. Each open
// of a node is one end of a SOCK_SEQPACKET socket pair, so input reports
// sent by a test arrive through read(2)/poll(2) exactly as from a device.
// Output, feature and string requests are answered by a per-device handler
// (accept everything by default) and logged. Arrivals and removals are
// injected into a pollable monitor descriptor.
#include "platform/hidraw/HidBackend.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace platform {
namespace hid {

class SimulatedHid : public Backend {
public:
    enum ReportKind { Write = 1, SetOutput = 2, SetFeature = 3, GetFeature = 4 };
    struct Report {
        ReportKind kind;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    // Returns whether the device takes the report; for GetFeature it fills
    // data (data[0] is the wanted report id).
    using Handler = std::function<bool(int id, ReportKind kind, uint8_t *data, size_t length)>;

    static SimulatedHid &instance();

    // Adds a present device; info.node names it ("sim:hidrawN" when empty).
    // With announce an arrival is injected. Returns the device id, 0 on failure.
    int addDevice(NodeInfo info, bool announce, const std::map<int, std::string> &strings = {});
    // Closes every open descriptor of the device (readers see end of file).
    bool removeDevice(int id, bool announce);
    // Injects an event for a node, present or not (duplicates, stale removals).
    void inject(MonitorEvent::Kind kind, const std::string &node);
    std::string nodeOf(int id) const;
    bool setString(int id, int index, const std::string &text);
    // Sends one input report to every reading descriptor; returns how many.
    int sendInput(int id, const uint8_t *data, size_t length);
    void setHandler(int id, Handler handler);  // id 0: every device without its own
    std::vector<Report> reports(int id) const;
    void clearReports(int id);
    int openReaders(int id) const;
    // Removes every device without events and forgets handlers and logs.
    void reset();

    bool enumerate(std::vector<NodeInfo> &out) override;
    bool describe(const std::string &node, NodeInfo &out) override;
    int openMonitor() override;
    void readMonitor(std::vector<MonitorEvent> &out) override;
    void closeMonitor() override;
    int open(const std::string &node, bool read, bool write) override;
    void close(int fd) override;
    long write(int fd, const uint8_t *data, size_t length) override;
    bool setOutputReport(int fd, const uint8_t *data, size_t length) override;
    bool setFeature(int fd, const uint8_t *data, size_t length) override;
    bool getFeature(int fd, uint8_t *data, size_t length) override;
    bool indexedString(const std::string &node, int index, std::string &out) override;
    bool productString(const std::string &node, std::string &out) override;

private:
    SimulatedHid();
    struct Device {
        NodeInfo info;
        std::map<int, std::string> strings;
        bool present = true;
        Handler handler;
        std::vector<Report> log;
        std::map<uint8_t, std::vector<uint8_t>> features;
    };
    struct OpenEnd {
        int device;
        int peer;  // the device's end
        bool read;
    };
    bool request(int fd, ReportKind kind, uint8_t *data, size_t length);
    void wake();

    mutable std::mutex m_lock;
    std::map<int, Device> m_devices;
    std::map<int, OpenEnd> m_open;  // by the library's descriptor
    Handler m_defaultHandler;
    int m_nextId = 1;
    int m_pipe[2] = {-1, -1};
    bool m_monitoring = false;
    std::deque<MonitorEvent> m_events;
};

} // namespace hid
} // namespace platform
