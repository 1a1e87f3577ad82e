// hidraw nodes found and watched through libudev; reports moved with the
// hidraw ioctls.
#include "platform/hidraw/HidBackend.h"
#include "platform/hidraw/SimulatedHid.h"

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

std::string attr(udev_device *dev, const char *name)
{
    const char *v = dev ? udev_device_get_sysattr_value(dev, name) : nullptr;
    return v ? std::string(v) : std::string();
}

std::string prop(udev_device *dev, const char *name)
{
    const char *v = dev ? udev_device_get_property_value(dev, name) : nullptr;
    return v ? std::string(v) : std::string();
}

bool readFile(const std::string &path, std::vector<uint8_t> &out, size_t limit)
{
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    uint8_t buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
        if (out.size() > limit)
            break;
    }
    ::close(fd);
    return !out.empty() && out.size() <= limit;
}

// Everything the node's path and records need, read from udev and sysfs.
bool describeDevice(udev_device *dev, NodeInfo &out)
{
    const char *devnode = udev_device_get_devnode(dev);
    if (!devnode)
        return false;
    std::map<std::string, std::string> p;
    p["DEVNAME"] = devnode;
    udev_device *hidParent = udev_device_get_parent_with_subsystem_devtype(dev, "hid", nullptr);
    for (const char *k : {"HID_ID", "HID_NAME", "HID_PHYS", "HID_UNIQ"})
        p[k] = prop(hidParent, k);
    udev_device *usbIf = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_interface");
    udev_device *usbDev = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device");
    if (usbIf)
        p["usb_interface.bInterfaceNumber"] = attr(usbIf, "bInterfaceNumber");
    if (usbDev) {
        for (const char *k : {"bNumInterfaces", "bcdDevice", "manufacturer", "product", "serial"})
            p[std::string("usb_device.") + k] = attr(usbDev, k);
    }
    if (!nodeFromProperties(p, out))
        return false;
    const char *sys = udev_device_get_syspath(dev);
    if (!sys || !readFile(std::string(sys) + "/device/report_descriptor", out.descriptor, 4096))
        return false;
    return true;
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
        udev *u = udev_new();
        if (!u)
            return false;
        udev_enumerate *e = udev_enumerate_new(u);
        if (!e) {
            udev_unref(u);
            return false;
        }
        udev_enumerate_add_match_subsystem(e, "hidraw");
        if (udev_enumerate_scan_devices(e) < 0) {
            udev_enumerate_unref(e);
            udev_unref(u);
            return false;
        }
        udev_list_entry *entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e))
        {
            udev_device *dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
            if (!dev)
                continue;
            NodeInfo info;
            if (describeDevice(dev, info))
                out.push_back(std::move(info));
            udev_device_unref(dev);
        }
        udev_enumerate_unref(e);
        udev_unref(u);
        return true;
    }

    bool describe(const std::string &node, NodeInfo &out) override
    {
        udev *u = udev_new();
        if (!u)
            return false;
        udev_device *dev = udev_device_new_from_subsystem_sysname(u, "hidraw", sysNameOf(node).c_str());
        bool ok = dev && describeDevice(dev, out);
        if (dev)
            udev_device_unref(dev);
        udev_unref(u);
        return ok;
    }

    int openMonitor() override
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_monitor)
            return udev_monitor_get_fd(m_monitor);
        m_udev = udev_new();
        if (!m_udev)
            return -1;
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0
            || udev_monitor_enable_receiving(m_monitor) < 0) {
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
        while (udev_device *dev = udev_monitor_receive_device(m_monitor)) {
            const char *action = udev_device_get_action(dev);
            const char *devnode = udev_device_get_devnode(dev);
            if (action && devnode) {
                if (std::strcmp(action, "add") == 0)
                    out.push_back({MonitorEvent::Added, devnode});
                else if (std::strcmp(action, "remove") == 0)
                    out.push_back({MonitorEvent::Removed, devnode});
            }
            udev_device_unref(dev);
        }
    }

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
        int flags = O_CLOEXEC | O_NONBLOCK;
        flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
        // Only hidraw nodes ("/dev/hidrawN"), nothing else by any path.
        const std::string prefix = "/dev/hidraw";
        if (node.size() <= prefix.size() || node.compare(0, prefix.size(), prefix) != 0
            || node.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
            errno = EINVAL;
            return -1;
        }
        return ::open(node.c_str(), flags);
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
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                return -1;
            usleep(2000);
        }
        return -1;
    }

    bool setOutputReport(int fd, const uint8_t *data, size_t length) override
    {
        std::vector<uint8_t> buf(data, data + length);
        return ioctl(fd, HIDIOCSOUTPUT(length), buf.data()) >= 0;
    }

    bool setFeature(int fd, const uint8_t *data, size_t length) override
    {
        std::vector<uint8_t> buf(data, data + length);
        return ioctl(fd, HIDIOCSFEATURE(length), buf.data()) >= 0;
    }

    bool getFeature(int fd, uint8_t *data, size_t length) override
    {
        int n = ioctl(fd, HIDIOCGFEATURE(length), data);
        return n >= 0;
    }

    bool indexedString(const std::string &node, int index, std::string &out) override
    {
        // hidraw has no string request; the USB device's own descriptor says
        // which of its indices are manufacturer, product and serial.
        udev *u = udev_new();
        if (!u)
            return false;
        bool ok = false;
        udev_device *dev = udev_device_new_from_subsystem_sysname(u, "hidraw", sysNameOf(node).c_str());
        udev_device *usbDev = dev ? udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device") : nullptr;
        std::vector<uint8_t> desc;
        if (usbDev && index > 0
            && readFile(std::string(udev_device_get_syspath(usbDev)) + "/descriptors", desc, 65536)
            && desc.size() >= 18) {
            const char *name = index == desc[14] ? "manufacturer" : index == desc[15] ? "product"
                                                                  : index == desc[16] ? "serial" : nullptr;
            if (name) {
                out = attr(usbDev, name);
                ok = !out.empty();
            }
        }
        if (dev)
            udev_device_unref(dev);
        udev_unref(u);
        return ok;
    }

    bool productString(const std::string &node, std::string &out) override
    {
        NodeInfo info;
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

std::atomic<int> g_simulated{-1};  // -1: decided by the environment

} // namespace

Backend &hidrawBackend()
{
    static HidrawBackend instance;
    return instance;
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
    const char *v = std::getenv("ORVANTA_DEVICES");
    return v && std::strcmp(v, "simulated") == 0;
}

Backend &backend()
{
    if (simulatedBackendSelected())
        return SimulatedHid::instance();
    return hidrawBackend();
}

} // namespace hid
} // namespace platform
