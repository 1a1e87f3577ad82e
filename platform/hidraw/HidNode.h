#pragma once
// What the library knows of one hidraw node, and the device paths it shows
// to its callers. Callers choose devices by substrings of the path form
// "\\?\hid#vid_xxxx&pid_xxxx&mi_nn&colnn#<node>", one path per top-level
// collection; the real node is kept beside it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {
namespace hid {

struct NodeInfo {
    std::string node;          // "/dev/hidraw3", or a simulated node name
    std::string sysName;       // "hidraw3"
    uint16_t busType = 0;      // 3 USB, 5 Bluetooth
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t version = 0;      // bcdDevice
    int interfaceNumber = -1;  // -1 when the node has no USB interface
    int numInterfaces = 0;     // of the USB device; MI_nn only for composite devices
    std::vector<uint8_t> descriptor;
    std::string manufacturer;  // UTF-8
    std::string product;
    std::string serial;
};

// Builds a node from recorded udev data. Keys: "DEVNAME" (the node),
// "HID_ID", "HID_NAME", "HID_PHYS", "HID_UNIQ" (the hid parent's
// properties), "usb_interface.bInterfaceNumber", "usb_device.bNumInterfaces",
// "usb_device.bcdDevice", "usb_device.manufacturer", "usb_device.product",
// "usb_device.serial" (sysfs attributes of the USB parents).
bool nodeFromProperties(const std::map<std::string, std::string> &props, NodeInfo &out,
                        std::string *error = nullptr);

// Path of top-level collection `collection` (1-based) of `count`.
std::string devicePath(const NodeInfo &node, int collection, int count);

// Case-insensitive (ASCII) substring test; an empty needle is found everywhere.
bool containsNoCase(const std::string &haystack, const std::string &needle);

} // namespace hid
} // namespace platform
