/*
 * Reads a sysfs device tree straight from its files under a settable root, so the same code walks
 * the kernel's tree or a fixture. A device is a resolved folder under <root>/sys/devices holding a
 * regular uevent file; its subsystem is the last part of its subsystem link, properties come from
 * uevent lines and attributes from its files. devicesOf gathers a subsystem's devices from both
 * its class and bus folders, and parentWith climbs a device's path; both bound their work by the
 * resolved devices folder, computed from the current root on each call.
 */
#include "platform/hidraw/Sysfs.h"
#include "platform/readfile/ReadFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace sysfs {

namespace {

// Guards g_root, which setRoot may change while other threads read it through root().
std::mutex g_rootLock;
std::string g_root;

bool readBytes(const std::string &file, std::string &out, size_t limit)
{
    std::string reason;
    // Any outcome other than Read counts as failure, and the reason is dropped.
    return readfile::readRegular(file, limit, out, reason) == readfile::Outcome::Read;
}

std::string resolved(const std::string &path)
{
    char buf[PATH_MAX];
    // Follows every link to the canonical path; a path that does not exist gives an empty string.
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

bool isDevice(const std::string &dir)
{
    struct stat st;
    // stat follows links, and only a regular uevent file makes the folder a device.
    return ::stat((dir + "/uevent").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string baseName(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// <root>/sys/devices, resolved, so that a walk upwards knows where to stop.
std::string devicesTop()
{
    // When the folder is missing the result is empty, and both callers then find nothing.
    return resolved(root() + "/sys/devices");
}

} // namespace

void setRoot(const std::string &r)
{
    std::lock_guard<std::mutex> l(g_rootLock);
    g_root = r;
}

std::string root()
{
    std::lock_guard<std::mutex> l(g_rootLock);
    return g_root;
}

std::string nodePath(const std::string &node)
{
    // The root is a plain prefix: "/dev/hidraw0" under root "/tmp/fx" gives "/tmp/fx/dev/hidraw0",
    // and with the empty root the node is returned as is.
    return root() + node;
}

std::string Device::sysName() const
{
    return baseName(path);
}

std::string Device::subsystem() const
{
    char buf[PATH_MAX];
    // One byte is kept back and the returned length used, since readlink adds no NUL; a link such
    // as "../../../bus/hid" gives "hid", and a missing link gives an empty subsystem.
    const ssize_t n = ::readlink((path + "/subsystem").c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return std::string();
    return baseName(std::string(buf, size_t(n)));
}

std::string Device::property(const char *key) const
{
    std::string text;
    if (!readBytes(path + "/uevent", text, 65536))
        return std::string();
    // The key must start a line and be followed by '=', so "DEVNAME" does not match
    // "DEVNAMEX=..."; the first such line wins and the value ends at the line end.
    const std::string prefix = std::string(key) + "=";
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(at, prefix.size(), prefix) == 0)
            return text.substr(at + prefix.size(), end - at - prefix.size());
        at = end + 1;
    }
    return std::string();
}

std::string Device::devNode() const
{
    const std::string name = property("DEVNAME");
    // A name that climbs out of /dev is no node of ours.
    if (name.empty() || name.find("..") != std::string::npos)
        return std::string();
    // A relative name like "hidraw0" gets "/dev/" in front; an absolute one is kept.
    return name[0] == '/' ? name : "/dev/" + name;
}

std::string Device::attr(const char *name) const
{
    std::string text;
    // A name with a slash is refused, so only files of this folder are read.
    if (std::strchr(name, '/') || !readBytes(path + "/" + name, text, 65536))
        return std::string();
    // Strips trailing LF and CR, so "0003\n" becomes "0003".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

bool Device::attrBytes(const char *name, std::vector<uint8_t> &out, size_t limit) const
{
    std::string text;
    out.clear();
    if (std::strchr(name, '/') || !readBytes(path + "/" + name, text, limit))
        return false;
    // Bytes stay raw, without trimming, for binary attributes.
    out.assign(text.begin(), text.end());
    return true;
}

Device Device::parentWith(const char *wanted, const char *devtype) const
{
    const std::string top = devicesTop();
    // Only a path strictly inside the devices folder may climb; the folder itself and anything
    // outside give an invalid device.
    if (top.empty() || path.compare(0, top.size() + 1, top + "/") != 0)
        return Device();
    std::string dir = path;
    for (;;) {
        const size_t slash = dir.find_last_of('/');
        // The walk stops before it reaches the devices folder itself, so neither it nor anything
        // above is ever returned.
        if (slash == std::string::npos || slash <= top.size())
            return Device();
        dir.erase(slash);
        // Folders without uevent are skipped, but the climb goes on.
        if (!isDevice(dir))
            continue;
        Device d{dir};
        // With devtype given, DEVTYPE must match too; with nullptr the first ancestor of the
        // subsystem wins.
        if (d.subsystem() == wanted && (!devtype || d.property("DEVTYPE") == devtype))
            return d;
    }
}

std::vector<Device> devicesOf(const std::string &subsystem)
{
    std::vector<Device> out;
    // A subsystem with a slash would name another folder of the tree, so it gives no devices.
    if (subsystem.empty() || subsystem.find('/') != std::string::npos)
        return out;
    const std::string top = devicesTop();
    if (top.empty())
        return out;
    std::set<std::string> seen;
    // Class and bus folders may both list a device; seen keeps each resolved path once.
    for (const std::string &folder : {root() + "/sys/class/" + subsystem, root() + "/sys/bus/" + subsystem + "/devices"}) {
        DIR *d = ::opendir(folder.c_str());
        if (!d)
            continue;
        while (dirent *e = ::readdir(d)) {
            // Skips ".", ".." and hidden entries.
            if (e->d_name[0] == '.')
                continue;
            const std::string real = resolved(folder + "/" + e->d_name);
            // Only devices inside the tree, each once.
            if (real.compare(0, top.size() + 1, top + "/") != 0 || !isDevice(real) || !seen.insert(real).second)
                continue;
            Device dev{real};
            // The device's own subsystem link must name the subsystem, so an entry linking to a
            // device of another subsystem is left out.
            if (dev.subsystem() == subsystem)
                out.push_back(dev);
        }
        ::closedir(d);
    }
    // Sorting by path makes the order independent of readdir and of which folder found a device
    // first.
    std::sort(out.begin(), out.end(), [](const Device &a, const Device &b) { return a.path < b.path; });
    return out;
}

Device deviceByName(const std::string &subsystem, const std::string &sysName)
{
    // Names with a slash, ".", ".." and the empty name are refused before any scan.
    if (sysName.empty() || sysName.find('/') != std::string::npos || sysName == "." || sysName == "..")
        return Device();
    // Scans the whole subsystem on each call and returns the first match in path order.
    for (const Device &d : devicesOf(subsystem))
        if (d.sysName() == sysName)
            return d;
    return Device();
}

} // namespace sysfs
} // namespace platform
