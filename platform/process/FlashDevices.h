#pragma once
// The names the flash claims of the devices go by (FlashClaim), the same in
// every program of the suite: the control centre's receiver and mouse runs
// and the receiver updater claim the receiver under one name.
#include <string>

namespace platform {

enum class FlashDevice {
    Receiver,  // the wireless receiver, and the mouse flashed through it
    Headset,
};

// The device's USB model in its name (one claim for every receiver of the
// model: the tools do not say which one they flash). On simulated devices
// the simulated set's identity (the setting devices.identity) is added, so
// programs on different simulated sets do not hold back each other's
// flashes; real devices never take a name from a setting.
std::string flashDeviceName(FlashDevice device);

} // namespace platform
