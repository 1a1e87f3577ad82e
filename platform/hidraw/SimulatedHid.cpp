/*
 * Keeps a process-wide table of simulated HID devices behind one mutex and serves it through the
 * Backend calls, so code under test opens, reads, writes and monitors them as it would real hidraw
 * nodes. Each open makes a nonblocking seqpacket socket pair: the caller keeps one end, the table
 * keeps the other as the peer, and sendInput writes input reports into every reading peer. Output
 * and feature traffic goes through request, which picks the device's handler or the default one,
 * logs the report, and stores accepted SetFeature bytes for later GetFeature answers. Monitor
 * events queue under the lock, and a byte in a nonblocking pipe wakes whoever polls the monitor
 * descriptor that readMonitor drains.
 */
#include "platform/hidraw/SimulatedHid.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace hid {

SimulatedHid &SimulatedHid::instance()
{
    // Never destroyed: a library thread still at work while the program
    // exits reads through it.
    static SimulatedHid *sim = new SimulatedHid;
    return *sim;
}

SimulatedHid::SimulatedHid()
{
    // On failure both ends become -1: wake then writes nothing and openMonitor returns -1, while
    // devices still work.
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        m_pipe[0] = m_pipe[1] = -1;
}

void SimulatedHid::wake()
{
    if (m_pipe[1] >= 0) {
        const char c = 1;
        // One byte per event is enough; readMonitor empties the pipe and takes every queued event
        // at once, so the byte count need not match the queue.
        ssize_t n = ::write(m_pipe[1], &c, 1);
        (void)n;  // a full pipe already wakes the reader
    }
}

int SimulatedHid::addDevice(NodeInfo info, bool announce, const std::map<int, std::string> &strings)
{
    std::lock_guard<std::mutex> l(m_lock);
    // The id is taken before the duplicate check, so a refused node still uses up a number; ids
    // start at 1, which leaves 0 free as the failure value and as setHandler's default key.
    const int id = m_nextId++;
    if (info.node.empty())
        info.node = "sim:hidraw" + std::to_string(id);
    // Only a present device blocks the name; a removed one stays in the table with present false,
    // so its node can be added again under a new id.
    for (const auto &d : m_devices)
        if (d.second.present && d.second.info.node == info.node)
            return 0;
    if (info.sysName.empty()) {
        // The system name is what follows the last ':' or '/': "sim:hidraw3" gives "hidraw3",
        // "/dev/hidraw0" gives "hidraw0", and a node with neither is used whole.
        const size_t colon = info.node.find_last_of(":/");
        info.sysName = colon == std::string::npos ? info.node : info.node.substr(colon + 1);
    }
    Device d;
    d.info = std::move(info);
    d.strings = strings;
    // Copied before d is moved into the map, since the event still needs the name.
    const std::string node = d.info.node;
    m_devices[id] = std::move(d);
    // Events queue only while a monitor is open, so arrivals before openMonitor are never
    // reported, though enumerate still lists them.
    if (announce && m_monitoring) {
        m_events.push_back({MonitorEvent::Added, node});
        wake();
    }
    return id;
}

bool SimulatedHid::removeDevice(int id, bool announce)
{
    std::lock_guard<std::mutex> l(m_lock);
    auto it = m_devices.find(id);
    // Removal is marked, not erased: the log, handler and strings stay reachable through reports,
    // nodeOf and setString.
    if (it == m_devices.end() || !it->second.present)
        return false;
    it->second.present = false;
    // Closing each peer makes reads on the caller's end see end of file while its descriptor stays
    // in m_open; request then refuses it because the peer is -1.
    for (auto &o : m_open) {
        if (o.second.device == id && o.second.peer >= 0) {
            ::close(o.second.peer);
            o.second.peer = -1;
        }
    }
    if (announce && m_monitoring) {
        m_events.push_back({MonitorEvent::Removed, it->second.info.node});
        wake();
    }
    return true;
}

void SimulatedHid::inject(MonitorEvent::Kind kind, const std::string &node)
{
    std::lock_guard<std::mutex> l(m_lock);
    // Without a monitor the event is dropped, as in addDevice.
    if (!m_monitoring)
        return;
    m_events.push_back({kind, node});
    wake();
}

std::string SimulatedHid::nodeOf(int id) const
{
    std::lock_guard<std::mutex> l(m_lock);
    auto it = m_devices.find(id);
    // A removed device still gives its node; an unknown id gives an empty string.
    return it == m_devices.end() ? std::string() : it->second.info.node;
}

bool SimulatedHid::setString(int id, int index, const std::string &text)
{
    std::lock_guard<std::mutex> l(m_lock);
    auto it = m_devices.find(id);
    if (it == m_devices.end())
        return false;
    // Adds or replaces the string for that index, even on a removed device.
    it->second.strings[index] = text;
    return true;
}

int SimulatedHid::sendInput(int id, const uint8_t *data, size_t length)
{
    std::lock_guard<std::mutex> l(m_lock);
    int reached = 0;
    for (auto &o : m_open) {
        // Skips descriptors opened without read and those whose peer removal or reset has closed.
        if (o.second.device != id || !o.second.read || o.second.peer < 0)
            continue;
        // Each send is nonblocking and counts only if the whole datagram went in, so a full socket
        // buffer leaves that reader uncounted; MSG_NOSIGNAL keeps a closed reader end from raising
        // SIGPIPE.
        if (::send(o.second.peer, data, length, MSG_DONTWAIT | MSG_NOSIGNAL) == ssize_t(length))
            ++reached;
    }
    return reached;
}

void SimulatedHid::setHandler(int id, Handler handler)
{
    std::lock_guard<std::mutex> l(m_lock);
    // Id 0 sets the handler for every device without its own; an unknown nonzero id is ignored.
    if (id == 0) {
        m_defaultHandler = std::move(handler);
        return;
    }
    auto it = m_devices.find(id);
    if (it != m_devices.end())
        it->second.handler = std::move(handler);
}

std::vector<SimulatedHid::Report> SimulatedHid::reports(int id) const
{
    std::lock_guard<std::mutex> l(m_lock);
    auto it = m_devices.find(id);
    return it == m_devices.end() ? std::vector<Report>() : it->second.log;
}

void SimulatedHid::clearReports(int id)
{
    std::lock_guard<std::mutex> l(m_lock);
    auto it = m_devices.find(id);
    if (it != m_devices.end())
        it->second.log.clear();
}

int SimulatedHid::openReaders(int id) const
{
    std::lock_guard<std::mutex> l(m_lock);
    int n = 0;
    for (const auto &o : m_open)
        if (o.second.device == id && o.second.read && o.second.peer >= 0)
            ++n;
    return n;
}

void SimulatedHid::reset()
{
    std::lock_guard<std::mutex> l(m_lock);
    // Open descriptors stay in m_open with device 0 and no peer, so the caller's later close still
    // finds them. m_nextId and m_monitoring are kept, so ids after a reset do not repeat earlier
    // ones.
    for (auto &o : m_open) {
        if (o.second.peer >= 0)
            ::close(o.second.peer);
        o.second.peer = -1;
        o.second.device = 0;
    }
    m_devices.clear();
    m_defaultHandler = nullptr;
    m_events.clear();
}

bool SimulatedHid::enumerate(std::vector<NodeInfo> &out)
{
    std::lock_guard<std::mutex> l(m_lock);
    out.clear();
    // Removed devices are left out; the map yields the rest by ascending id.
    for (const auto &d : m_devices)
        if (d.second.present)
            out.push_back(d.second.info);
    return true;
}

bool SimulatedHid::describe(const std::string &node, NodeInfo &out)
{
    std::lock_guard<std::mutex> l(m_lock);
    for (const auto &d : m_devices) {
        if (d.second.present && d.second.info.node == node) {
            out = d.second.info;
            return true;
        }
    }
    return false;
}

int SimulatedHid::openMonitor()
{
    std::lock_guard<std::mutex> l(m_lock);
    // Without a pipe there is nothing to poll, so monitoring stays off.
    if (m_pipe[0] < 0)
        return -1;
    // From here on addDevice, removeDevice and inject queue events.
    m_monitoring = true;
    return m_pipe[0];
}

void SimulatedHid::readMonitor(std::vector<MonitorEvent> &out)
{
    char buf[64];
    // The pipe is emptied before the queue is taken: an event queued after the drain leaves a
    // fresh byte behind, so the next poll wakes again instead of the event waiting unseen.
    while (::read(m_pipe[0], buf, sizeof buf) > 0) {
    }
    std::lock_guard<std::mutex> l(m_lock);
    while (!m_events.empty()) {
        out.push_back(m_events.front());
        m_events.pop_front();
    }
}

void SimulatedHid::closeMonitor()
{
    std::lock_guard<std::mutex> l(m_lock);
    // Pending events and wake bytes are dropped so a later openMonitor starts with nothing stale.
    m_monitoring = false;
    m_events.clear();
    char buf[64];
    while (m_pipe[0] >= 0 && ::read(m_pipe[0], buf, sizeof buf) > 0) {
    }
}

int SimulatedHid::open(const std::string &node, bool read, bool write)
{
    (void)write;
    std::lock_guard<std::mutex> l(m_lock);
    for (const auto &d : m_devices) {
        if (!d.second.present || d.second.info.node != node)
            continue;
        int sv[2];
        // Seqpacket keeps each input report a separate datagram, as a hidraw read returns one
        // report; nonblocking keeps sendInput from stalling on a full reader.
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0)
            return -1;
        // The caller gets sv[0]; sv[1] is kept as the device's end, keyed by the caller's
        // descriptor.
        m_open[sv[0]] = OpenEnd{d.first, sv[1], read};
        return sv[0];
    }
    // Only a present device with exactly this node opens; a socketpair failure above keeps its own
    // errno.
    errno = ENOENT;
    return -1;
}

void SimulatedHid::close(int fd)
{
    if (fd < 0)
        return;
    std::lock_guard<std::mutex> l(m_lock);
    auto it = m_open.find(fd);
    if (it != m_open.end()) {
        // The peer is closed here unless removal or reset already did; the caller's end is closed
        // even when the table does not know it.
        if (it->second.peer >= 0)
            ::close(it->second.peer);
        m_open.erase(it);
    }
    ::close(fd);
}

bool SimulatedHid::request(int fd, ReportKind kind, uint8_t *data, size_t length)
{
    int id = 0;
    Handler handler;
    {
        std::lock_guard<std::mutex> l(m_lock);
        auto o = m_open.find(fd);
        // A descriptor whose device was removed or reset has no peer and is refused at once.
        if (o == m_open.end() || o->second.peer < 0)
            return false;
        id = o->second.device;
        auto d = m_devices.find(id);
        if (d == m_devices.end() || !d->second.present)
            return false;
        // The device's own handler wins over the default; it is copied so it can run after the
        // lock is released.
        handler = d->second.handler ? d->second.handler : m_defaultHandler;
        // With no handler at all, GetFeature answers from stored feature bytes: the buffer is
        // zeroed except data[0], the wanted id, then filled with as much of the stored report as
        // fits. A stored {5,1,2} asked for in 5 bytes gives {5,1,2,0,0}; an unknown id gives
        // {5,0,0,0,0}.
        if (!handler && kind == GetFeature && length > 0) {
            auto f = d->second.features.find(data[0]);
            const uint8_t want = data[0];
            std::fill(data, data + length, 0);
            data[0] = want;
            if (f != d->second.features.end())
                std::copy(f->second.begin(), f->second.begin() + std::min(length, f->second.size()), data);
        }
    }
    // The handler runs without the lock: it may add or remove devices.
    const bool accepted = handler ? handler(id, kind, data, length) : true;
    // Looked up again because the handler may have changed the table; a device erased by reset
    // meanwhile gets no log entry, but the handler's answer is still returned.
    std::lock_guard<std::mutex> l(m_lock);
    auto d = m_devices.find(id);
    if (d != m_devices.end()) {
        // Every report is logged with its bytes as they are after the handler ran, accepted or
        // not; for GetFeature that is the answer given.
        d->second.log.push_back(Report{kind, std::vector<uint8_t>(data, data + length), accepted});
        // Only an accepted SetFeature is stored, keyed by its first byte, replacing any earlier
        // report of that id.
        if (accepted && kind == SetFeature && length > 0)
            d->second.features[data[0]] = std::vector<uint8_t>(data, data + length);
    }
    return accepted;
}

long SimulatedHid::write(int fd, const uint8_t *data, size_t length)
{
    // Copied because request takes a writable buffer that a handler may alter; the caller's bytes
    // stay untouched.
    std::vector<uint8_t> copy(data, data + length);
    // Acceptance reports the whole length as written; refusal gives -1.
    return request(fd, Write, copy.data(), length) ? long(length) : -1;
}

bool SimulatedHid::setOutputReport(int fd, const uint8_t *data, size_t length)
{
    std::vector<uint8_t> copy(data, data + length);
    return request(fd, SetOutput, copy.data(), length);
}

bool SimulatedHid::setFeature(int fd, const uint8_t *data, size_t length)
{
    std::vector<uint8_t> copy(data, data + length);
    return request(fd, SetFeature, copy.data(), length);
}

bool SimulatedHid::getFeature(int fd, uint8_t *data, size_t length)
{
    // No copy here: the answer is written into the caller's buffer.
    return request(fd, GetFeature, data, length);
}

bool SimulatedHid::indexedString(const std::string &node, int index, std::string &out)
{
    std::lock_guard<std::mutex> l(m_lock);
    for (const auto &d : m_devices) {
        if (!d.second.present || d.second.info.node != node)
            continue;
        auto s = d.second.strings.find(index);
        // A missing index fails at once without looking at other devices.
        if (s == d.second.strings.end())
            return false;
        out = s->second;
        return true;
    }
    return false;
}

bool SimulatedHid::productString(const std::string &node, std::string &out)
{
    std::lock_guard<std::mutex> l(m_lock);
    for (const auto &d : m_devices) {
        // An empty product counts as none, so false is returned rather than an empty string.
        if (d.second.present && d.second.info.node == node && !d.second.info.product.empty()) {
            out = d.second.info.product;
            return true;
        }
    }
    return false;
}

} // namespace hid
} // namespace platform
