#pragma once
// The narrow HID access the mouse code needs: list the HID interfaces, open
// one by path, write an output report, read one input report with a time
// limit, close. Two backends, chosen once per process: hidapi (hidraw) for
// real devices, and the simulated mice when the "devices" setting is
// "simulated" or a test installs a backend.
//
// Typical use, also by a listener waiting for unsolicited reports:
//   auto h = platform::hidio::open(path);          // nullptr on failure
//   uint8_t buf[64];
//   int n = h ? h->read(buf, sizeof buf, 100) : -1; // >0 bytes, 0 timeout, <0 error
//   h.reset();                                      // close
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {
namespace hidio {

// Bus types as the HID library numbers them.
enum BusType : int { BusUnknown = 0, BusUsb = 1, BusBluetooth = 2, BusI2c = 3, BusSpi = 4 };

struct DeviceInfo {
    QByteArray path;  // as the system names it (UTF-8), no terminating zero
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    QString manufacturer;  // empty when the device has none
    QString product;
    QString serialNumber;
    int interfaceNumber = -1;
    int busType = BusUnknown;
};

// One open device; closing is destroying it.
class Handle {
public:
    virtual ~Handle() = default;
    // data[0] is the report id (0 for none); returns bytes written or -1.
    virtual int write(const uint8_t *data, size_t length) = 0;
    // One input report into data (at most length bytes). Returns the number
    // of bytes read, 0 when none came within timeoutMs, -1 on error.
    virtual int read(uint8_t *data, size_t length, int timeoutMs) = 0;
    // Text of the last error of this handle (may be empty).
    virtual QString errorText() const = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Prepares the backend; true when usable. Cheap to call again.
    virtual bool init() = 0;
    virtual std::vector<DeviceInfo> enumerate() = 0;
    virtual std::unique_ptr<Handle> open(const QByteArray &path) = 0;
    virtual bool isSimulated() const = 0;
};

// The process's backend: a test's, else simulated or hidapi by the setting.
std::shared_ptr<Backend> backend();
// Installs a backend (tests); nullptr returns to the choice by setting.
void setBackend(std::shared_ptr<Backend> b);

// Conveniences on the current backend.
bool init();
std::vector<DeviceInfo> enumerate();
std::unique_ptr<Handle> open(const QByteArray &path);

// The hidapi backend (real devices).
std::shared_ptr<Backend> makeHidapiBackend();

} // namespace hidio
} // namespace platform
