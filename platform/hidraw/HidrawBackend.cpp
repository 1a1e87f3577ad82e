// hidraw nodes found in sysfs and watched through libudev; reports moved
// with the hidraw ioctls.
#include "platform/hidraw/HidBackend.h"
#include "platform/hidraw/SimulatedHid.h"
#include "platform/hidraw/Sysfs.h"

#include <libudev.h>
#include <linux/hidraw.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {
namespace hid {

namespace {

// Everything the node's path and records need, read from sysfs.
bool describeDevice(const sysfs::Device &dev, NodeInfo &out)
{
    // A device without a /dev node cannot be opened, so it is not described.
    const std::string devnode = dev.devNode();
    if (devnode.empty())
        return false;
    std::map<std::string, std::string> p;
    p["DEVNAME"] = devnode;
    const sysfs::Device hidParent = dev.parentWith("hid");
    // When there is no hid parent, HID_ID stays empty, and nodeFromProperties then refuses the
    // node because no colon is found.
    for (const char *k : {"HID_ID", "HID_NAME", "HID_PHYS", "HID_UNIQ"})
        p[k] = hidParent.valid() ? hidParent.property(k) : std::string();
    const sysfs::Device usbIf = dev.parentWith("usb", "usb_interface");
    const sysfs::Device usbDev = dev.parentWith("usb", "usb_device");
    // These USB keys are set only when the USB parents exist; otherwise they are absent, and the
    // interface, interface count and version keep their defaults.
    if (usbIf.valid())
        p["usb_interface.bInterfaceNumber"] = usbIf.attr("bInterfaceNumber");
    if (usbDev.valid()) {
        for (const char *k : {"bNumInterfaces", "bcdDevice", "manufacturer", "product", "serial"})
            p[std::string("usb_device.") + k] = usbDev.attr(k);
    }
    if (!nodeFromProperties(p, out))
        return false;
    // The kernel's descriptors are at most 4096 bytes; a longer one is refused.
    const sysfs::Device hid{dev.path + "/device"};
    // An empty descriptor also refuses the node, because a descriptor with no items gives no
    // collections to show.
    return hid.attrBytes("report_descriptor", out.descriptor, 4096) && !out.descriptor.empty();
}

std::string sysNameOf(const std::string &node)
{
    const size_t slash = node.find_last_of('/');
    return slash == std::string::npos ? node : node.substr(slash + 1);
}

class HidrawBackend : public Backend {
public:
    ~HidrawBackend() override { closeMonitor(); }

    bool enumerate(std::vector<NodeInfo> &out) override
    {
        out.clear();
        // Nodes that cannot be described are skipped without any error, so enumerate always
        // returns true, even when the list is empty.
        for (const sysfs::Device &dev : sysfs::devicesOf("hidraw")) {
            NodeInfo info;
            if (describeDevice(dev, info))
                out.push_back(std::move(info));
        }
        return true;
    }

    bool describe(const std::string &node, NodeInfo &out) override
    {
        // Only the last path component is used, so "/dev/hidraw3" and "hidraw3" find the same
        // sysfs device.
        const sysfs::Device dev = sysfs::deviceByName("hidraw", sysNameOf(node));
        return dev.valid() && describeDevice(dev, out);
    }

    int openMonitor() override
    {
        std::lock_guard<std::mutex> l(m_lock);
        // A repeated call returns the descriptor of the existing monitor rather than opening a
        // second one.
        if (m_monitor)
            return udev_monitor_get_fd(m_monitor);
        m_udev = udev_new();
        if (!m_udev)
            return -1;
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0
            || udev_monitor_enable_receiving(m_monitor) < 0) {
            // On any failure both handles are released and reset to null, so a later call starts
            // over from the beginning.
            if (m_monitor)
                udev_monitor_unref(m_monitor);
            m_monitor = nullptr;
            udev_unref(m_udev);
            m_udev = nullptr;
            return -1;
        }
        return udev_monitor_get_fd(m_monitor);
    }

    void readMonitor(std::vector<MonitorEvent> &out) override
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (!m_monitor)
            return;
        // The loop drains every queued event until receive returns null, so the caller's poll on
        // the descriptor is not woken again by events left behind.
        while (udev_device *dev = udev_monitor_receive_device(m_monitor)) {
            const char *action = udev_device_get_action(dev);
            const char *devnode = udev_device_get_devnode(dev);
            // Actions other than add and remove, and events without a devnode, are dropped, but
            // each device is still unreferenced.
            if (action && devnode) {
                if (std::strcmp(action, "add") == 0)
                    out.push_back({MonitorEvent::Added, devnode});
                else if (std::strcmp(action, "remove") == 0)
                    out.push_back({MonitorEvent::Removed, devnode});
            }
            udev_device_unref(dev);
        }
    }

    // This also runs from the destructor; a second call finds both pointers null and releases
    // nothing.
    void closeMonitor() override
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_monitor)
            udev_monitor_unref(m_monitor);
        if (m_udev)
            udev_unref(m_udev);
        m_monitor = nullptr;
        m_udev = nullptr;
    }

    int open(const std::string &node, bool read, bool write) override
    {
        // O_NONBLOCK lets reads and writes return EAGAIN instead of stalling a library thread.
        int flags = O_CLOEXEC | O_NONBLOCK;
        flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
        // Only hidraw nodes ("/dev/hidrawN"), nothing else by any path.
        const std::string prefix = "/dev/hidraw";
        // "/dev/hidraw" alone is refused by the size check, and "/dev/hidraw3x" or
        // "/dev/hidraw/../x" are refused because a non-digit follows the prefix.
        if (node.size() <= prefix.size() || node.compare(0, prefix.size(), prefix) != 0
            || node.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
            errno = EINVAL;
            return -1;
        }
        return ::open(sysfs::nodePath(node).c_str(), flags);
    }

    void close(int fd) override
    {
        if (fd >= 0)
            ::close(fd);
    }

    long write(int fd, const uint8_t *data, size_t length) override
    {
        // Writes are short; a node that is busy for a moment gets a few tries.
        for (int tries = 0; tries < 50; ++tries) {
            ssize_t n = ::write(fd, data, length);
            if (n >= 0)
                return long(n);
            // EINTR retries at once, but it still uses one of the 50 tries. Each EAGAIN waits 2
            // ms, so about 100 ms of sleeping at most before -1 is returned with errno left at
            // EAGAIN.
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                return -1;
            usleep(2000);
        }
        return -1;
    }

    // The request's size field has 14 bits: a longer length would wrap.
    static bool fits(size_t length)
    {
        // _IOC_SIZEMASK is 0x3FFF, which is 16383 bytes, matching the report-byte bound the
        // descriptor parser enforces.
        if (length <= _IOC_SIZEMASK)
            return true;
        errno = EINVAL;
        return false;
    }

    bool setOutputReport(int fd, const uint8_t *data, size_t length) override
    {
        if (!fits(length))
            return false;
        // The ioctl is handed a private mutable copy of the report, id byte first, so the caller's
        // const buffer is never passed to the kernel.
        std::vector<uint8_t> buf(data, data + length);
        return ioctl(fd, HIDIOCSOUTPUT(length), buf.data()) >= 0;
    }

    bool setFeature(int fd, const uint8_t *data, size_t length) override
    {
        if (!fits(length))
            return false;
        std::vector<uint8_t> buf(data, data + length);
        return ioctl(fd, HIDIOCSFEATURE(length), buf.data()) >= 0;
    }

    bool getFeature(int fd, uint8_t *data, size_t length) override
    {
        if (!fits(length))
            return false;
        // The byte count the ioctl returns is discarded; callers learn only success or failure,
        // and the report fills data in place.
        int n = ioctl(fd, HIDIOCGFEATURE(length), data);
        return n >= 0;
    }

    bool indexedString(const std::string &node, int index, std::string &out) override
    {
        // hidraw has no string request; the USB device's own descriptor says
        // which of its indices are manufacturer, product and serial.
        const sysfs::Device dev = sysfs::deviceByName("hidraw", sysNameOf(node));
        const sysfs::Device usbDev = dev.valid() ? dev.parentWith("usb", "usb_device") : sysfs::Device();
        std::vector<uint8_t> desc;
        // Index 0 means no string. A standard USB device descriptor is 18 bytes, and bytes 14, 15
        // and 16 hold the manufacturer, product and serial string indices.
        if (!usbDev.valid() || index <= 0 || !usbDev.attrBytes("descriptors", desc, 65536) || desc.size() < 18)
            return false;
        const char *name = index == desc[14] ? "manufacturer" : index == desc[15] ? "product"
                                                              : index == desc[16] ? "serial" : nullptr;
        if (!name)
            return false;
        // An index that matches but whose attribute is empty still counts as failure.
        out = usbDev.attr(name);
        return !out.empty();
    }

    bool productString(const std::string &node, std::string &out) override
    {
        NodeInfo info;
        // Each call reads sysfs again through describe, so the answer follows the current state of
        // the node.
        if (!describe(node, info) || info.product.empty())
            return false;
        out = info.product;
        return true;
    }

private:
    std::mutex m_lock;
    udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
};

// Once useSimulatedBackend has stored 0 or 1, the environment variable is no longer consulted.
std::atomic<int> g_simulated{-1};  // -1: decided by the environment

} // namespace

Backend &hidrawBackend()
{
    // Never destroyed: a library thread still at work while the program
    // exits reads through it.
    static HidrawBackend *instance = new HidrawBackend;
    return *instance;
}

void useSimulatedBackend(bool on)
{
    g_simulated = on ? 1 : 0;
}

bool simulatedBackendSelected()
{
    int s = g_simulated.load();
    if (s >= 0)
        return s == 1;
    // While no choice has been stored, the environment is read on every call, and only the exact
    // value "simulated" selects the simulated backend.
    const char *v = std::getenv("ORVANTA_DEVICES");
    return v && std::strcmp(v, "simulated") == 0;
}

Backend &backend()
{
    // The choice is made on every call, so a later useSimulatedBackend changes the backend that
    // later calls receive.
    if (simulatedBackendSelected())
        return SimulatedHid::instance();
    return hidrawBackend();
}

} // namespace hid
} // namespace platform
