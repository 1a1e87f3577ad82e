#pragma once
// The narrow interface the HID library needs of the system: list hidraw
// nodes, watch them come and go, open them, and move reports and strings.
// Two backends: hidraw + libudev, and a simulated one whose nodes are socket
// pairs, so the library's own reader and poll loop run unchanged in tests.
#include "platform/hidraw/HidNode.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace hid {

struct MonitorEvent {
    enum Kind { Added, Removed } kind = Added;
    std::string node;
};

class Backend {
public:
    virtual ~Backend() = default;

    // False when the system's device list cannot be had at all.
    virtual bool enumerate(std::vector<NodeInfo> &out) = 0;
    // A node named by a monitor event.
    virtual bool describe(const std::string &node, NodeInfo &out) = 0;

    // A descriptor to poll for arrivals and removals; -1 on failure.
    virtual int openMonitor() = 0;
    virtual void readMonitor(std::vector<MonitorEvent> &out) = 0;
    virtual void closeMonitor() = 0;

    // A descriptor that read(2) and poll(2) work on; -1 on failure.
    virtual int open(const std::string &node, bool read, bool write) = 0;
    virtual void close(int fd) = 0;

    // Bytes written, -1 on failure. data[0] is the report id (0 for none).
    virtual long write(int fd, const uint8_t *data, size_t length) = 0;
    virtual bool setOutputReport(int fd, const uint8_t *data, size_t length) = 0;
    virtual bool setFeature(int fd, const uint8_t *data, size_t length) = 0;
    // data[0] holds the wanted report id on entry.
    virtual bool getFeature(int fd, uint8_t *data, size_t length) = 0;

    // USB string descriptor `index` of the node's device, as UTF-8.
    virtual bool indexedString(const std::string &node, int index, std::string &out) = 0;
    virtual bool productString(const std::string &node, std::string &out) = 0;
};

// Backend chosen for this process: the simulated one when it was selected
// with useSimulatedBackend(true) or ORVANTA_DEVICES is "simulated".
Backend &backend();
void useSimulatedBackend(bool on);
bool simulatedBackendSelected();

Backend &hidrawBackend();

} // namespace hid
} // namespace platform
