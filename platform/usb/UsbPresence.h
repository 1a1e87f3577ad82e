#pragma once
// Which USB devices are present, as instance ids of the form
// "USB\VID_2DBF&PID_0001\<serial or port>" (hex digits upper case).
//
// Linux: read from sysfs (every device folder with idVendor and idProduct
// under the root "/sys/bus/usb/devices"; the setting "usb.sysfsRoot" points
// elsewhere, e.g. at a test fixture). Simulated devices mode: the USB devices
// listed in the simulated audio processing object's state (apo-sim plug/unplug).
#include <QStringList>

namespace platform {

// False when the device list could not be read (ids is then empty).
bool usbInstanceIds(QStringList &ids);

} // namespace platform
