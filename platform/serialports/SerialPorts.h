#pragma once
// Serial ports of USB devices, as the firmware updater needs them: which
// ports exist, the USB instance id of the device behind each, and whether a
// port can be opened exclusively.
//
// Instance ids have the form "USB\VID_xxxx&PID_xxxx&MI_nn\<serial or bus path>"
// (upper-case hex), so callers can match a hardware-id substring the way
// they would elsewhere. Port names are device nodes ("/dev/ttyACM0").
//
// Backends: sysfs ("tty" devices under a USB interface), or, when the setting
// "serialports.fixture" names a file, a simulated device tree read from it:
// one port per line, "<instance id> <device node> [while-absent=<path>] [while-present=<path>]";
// with while-absent the port is listed only while that file does not exist,
// with while-present only while it exists (a device that appears once
// another one has gone).
#include <QList>
#include <QString>

namespace platform {
namespace serialports {

struct PortInfo {
    QString instanceId;
    QString portName;
};

// Every present serial port with its device's instance id.
QList<PortInfo> listPorts();

// Instance ids of the present USB devices (for a presence check).
QStringList presentInstanceIds();

// True when the port is a terminal device that this process can open for
// reading and writing while no other program holds it.
bool canOpenExclusively(const QString &portName);

} // namespace serialports
} // namespace platform
