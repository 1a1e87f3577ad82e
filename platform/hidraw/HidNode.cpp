/*
 * Turns recorded udev and sysfs properties into a NodeInfo, builds the Windows-style device path
 * that callers match against, and provides the case-insensitive substring test used for that
 * matching. nodeFromProperties must fill the node's ids and interface first, because devicePath
 * reads vendorId, productId, interfaceNumber, numInterfaces and sysName from it. The small parsers
 * in the anonymous namespace treat a missing key as an empty string, and they reject an empty
 * string.
 */
#include "platform/hidraw/HidNode.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace hid {

namespace {

// A missing key gives an empty string, which parseHex and parseDec then refuse, so an absent
// attribute reads the same as a blank one.
std::string value(const std::map<std::string, std::string> &props, const char *key)
{
    auto it = props.find(key);
    return it == props.end() ? std::string() : it->second;
}

// Whitespace anywhere is dropped first, so a value with a trailing newline still parses; any other
// character that strtoul leaves behind makes the parse fail.
bool parseHex(const std::string &text, unsigned long &out)
{
    std::string t = text;
    t.erase(std::remove_if(t.begin(), t.end(), [](unsigned char c) { return std::isspace(c); }), t.end());
    if (t.empty())
        return false;
    char *end = nullptr;
    out = std::strtoul(t.c_str(), &end, 16);
    return end && *end == '\0';
}

bool parseDec(const std::string &text, long &out)
{
    std::string t = text;
    t.erase(std::remove_if(t.begin(), t.end(), [](unsigned char c) { return std::isspace(c); }), t.end());
    if (t.empty())
        return false;
    char *end = nullptr;
    out = std::strtol(t.c_str(), &end, 10);
    return end && *end == '\0';
}

} // namespace

bool nodeFromProperties(const std::map<std::string, std::string> &props, NodeInfo &out, std::string *error)
{
    out = NodeInfo();
    out.node = value(props, "DEVNAME");
    if (out.node.empty()) {
        if (error)
            *error = "no device node";
        return false;
    }
    const size_t slash = out.node.find_last_of('/');
    out.sysName = slash == std::string::npos ? out.node : out.node.substr(slash + 1);

    // HID_ID is "bus:vendor:product", each in hex ("0003:00000B05:00001973").
    const std::string id = value(props, "HID_ID");
    // With "0003:00000B05:00001973", c1 is 4 and c2 is 13, giving bus 3, vendor 0x0B05 and product
    // 0x1973; an id with fewer than two colons leaves c2 at npos and is refused.
    const size_t c1 = id.find(':');
    const size_t c2 = c1 == std::string::npos ? c1 : id.find(':', c1 + 1);
    unsigned long bus = 0, vid = 0, pid = 0;
    if (c2 == std::string::npos || !parseHex(id.substr(0, c1), bus) || !parseHex(id.substr(c1 + 1, c2 - c1 - 1), vid)
        || !parseHex(id.substr(c2 + 1), pid) || vid > 0xFFFF || pid > 0xFFFF) {
        if (error)
            *error = "unreadable HID_ID \"" + id + "\"";
        return false;
    }
    out.busType = uint16_t(bus);
    out.vendorId = uint16_t(vid);
    out.productId = uint16_t(pid);

    unsigned long bcd = 0;
    if (parseHex(value(props, "usb_device.bcdDevice"), bcd))
        out.version = uint16_t(bcd);

    // The interface number as the USB interface states it; the "inputN" tail
    // of HID_PHYS says the same when the sysfs attribute is missing.
    unsigned long ifnum = 0;
    if (parseHex(value(props, "usb_interface.bInterfaceNumber"), ifnum)) {
        out.interfaceNumber = int(ifnum);
    } else if (out.busType == 3) {
        const std::string phys = value(props, "HID_PHYS");
        const size_t at = phys.rfind("/input");
        long n = 0;
        if (at != std::string::npos && parseDec(phys.substr(at + 6), n))
            out.interfaceNumber = int(n);
    }
    long count = 0;
    if (parseDec(value(props, "usb_device.bNumInterfaces"), count))
        out.numInterfaces = int(count);

    out.manufacturer = value(props, "usb_device.manufacturer");
    out.product = value(props, "usb_device.product");
    out.serial = value(props, "usb_device.serial");
    // Nodes without USB parents, such as Bluetooth ones, take their product and serial from the
    // hid device's HID_NAME and HID_UNIQ instead.
    if (out.product.empty())
        out.product = value(props, "HID_NAME");
    if (out.serial.empty())
        out.serial = value(props, "HID_UNIQ");
    return true;
}

// For vendor 0x0B05, product 0x1973, interface 2 of 3, and collection 1 of 2 on hidraw3, the
// result is \\?\hid#vid_0b05&pid_1973&mi_02&col01#hidraw3.
std::string devicePath(const NodeInfo &node, int collection, int count)
{
    char buf[96];
    std::string p = "\\\\?\\hid#";
    std::snprintf(buf, sizeof buf, "vid_%04x&pid_%04x", node.vendorId, node.productId);
    p += buf;
    // The MI part appears only for a composite device with a known interface, and the COL part
    // only when the node has more than one top-level collection.
    if (node.interfaceNumber >= 0 && node.numInterfaces > 1) {
        std::snprintf(buf, sizeof buf, "&mi_%02x", node.interfaceNumber & 0xFF);
        p += buf;
    }
    if (count > 1) {
        std::snprintf(buf, sizeof buf, "&col%02d", collection % 100);
        p += buf;
    }
    p += "#";
    p += node.sysName.empty() ? node.node : node.sysName;
    return p;
}

bool containsNoCase(const std::string &haystack, const std::string &needle)
{
    if (needle.empty())
        return true;
    // Bytes are compared as unsigned chars after tolower, so only ASCII letters fold; other bytes
    // must match exactly.
    auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                          [](char a, char b) {
                              return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                          });
    return it != haystack.end();
}

} // namespace hid
} // namespace platform
