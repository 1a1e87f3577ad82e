#pragma once
// The device tree as sysfs shows it: the devices of a class or bus, their
// parents, uevent properties and attributes. Read from the files themselves
// (libudev will not read a tree that is not the kernel's own), so the
// backends run unchanged on a fixture tree in tests. No Qt.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {
namespace sysfs {

// Folder that holds "sys" and "dev": empty for the system's own; tests point
// it at a fixture tree. Device nodes keep their system names ("/dev/hidraw0");
// nodePath() gives the file to open.
void setRoot(const std::string &root);
std::string root();
std::string nodePath(const std::string &node);

struct Device {
    std::string path;  // resolved folder under <root>/sys/devices

    bool valid() const { return !path.empty(); }
    std::string sysName() const;
    std::string subsystem() const;
    std::string property(const char *key) const;  // from its uevent file
    std::string devNode() const;                  // "/dev/" + DEVNAME, or empty
    // An attribute file without its trailing line ends, as udev gives it.
    std::string attr(const char *name) const;
    bool attrBytes(const char *name, std::vector<uint8_t> &out, size_t limit) const;
    // The nearest ancestor of that subsystem (and device type, when given).
    Device parentWith(const char *subsystem, const char *devtype = nullptr) const;
};

// Devices of a class or bus ("hidraw", "tty", "usb"), sorted by path.
std::vector<Device> devicesOf(const std::string &subsystem);
// The device of a class or bus by its name ("hidraw3").
Device deviceByName(const std::string &subsystem, const std::string &sysName);

} // namespace sysfs
} // namespace platform
