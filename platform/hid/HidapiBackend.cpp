// The only file that talks to hidapi.
#include "platform/hid/HidDevices.h"

#include <hidapi/hidapi.h>

#include <QDebug>

#include <mutex>

#include "platform/libload/LibraryFunctions.h"

namespace platform {
namespace hidio {
namespace {

// hidapi and libudev under it are loaded with the first real device access:
// the simulated devices, and the window's start, need neither.
struct Hidapi {
    decltype(&::hid_init) init = nullptr;
    decltype(&::hid_enumerate) enumerate = nullptr;
    decltype(&::hid_free_enumeration) free_enumeration = nullptr;
    decltype(&::hid_open_path) open_path = nullptr;
    decltype(&::hid_close) close = nullptr;
    decltype(&::hid_write) write = nullptr;
    decltype(&::hid_read_timeout) read_timeout = nullptr;
    decltype(&::hid_error) device_error = nullptr;
    QString error;  // why it could not be loaded; empty once loaded
};

const Hidapi &hidapi()
{
    const auto take = [](LibraryFunctions &lib, Hidapi &h) {
        lib.get("hid_init", h.init);
        lib.get("hid_enumerate", h.enumerate);
        lib.get("hid_free_enumeration", h.free_enumeration);
        lib.get("hid_open_path", h.open_path);
        lib.get("hid_close", h.close);
        lib.get("hid_write", h.write);
        lib.get("hid_read_timeout", h.read_timeout);
        lib.get("hid_error", h.device_error);
        if (!lib.error().isEmpty())
            qWarning().noquote() << "No HID device can be reached:" << lib.error();
    };
    return functionsOnFirstUse<Hidapi, LibraryFunctions>(QStringLiteral("hidapi-hidraw"), 0, take);
}

QString fromWide(const wchar_t *s)
{
    return s ? QString::fromWCharArray(s) : QString();
}

class HidapiHandle : public Handle {
public:
    explicit HidapiHandle(hid_device *dev) : m_dev(dev) {}
    ~HidapiHandle() override { hidapi().close(m_dev); }

    int write(const uint8_t *data, size_t length) override
    {
        const int n = hidapi().write(m_dev, data, length);
        if (n < 0)
            m_error = fromWide(hidapi().device_error(m_dev));
        return n < 0 ? -1 : n;
    }

    int read(uint8_t *data, size_t length, int timeoutMs) override
    {
        const int n = hidapi().read_timeout(m_dev, data, length, timeoutMs);
        if (n < 0)
            m_error = fromWide(hidapi().device_error(m_dev));
        return n < 0 ? -1 : n;
    }

    QString errorText() const override { return m_error; }

private:
    hid_device *m_dev;
    QString m_error;
};

class HidapiBackend : public Backend {
public:
    bool init() override
    {
        // Once per process: hid_exit is never called while the program runs,
        // other threads may hold devices open.
        std::call_once(m_once, [this] { m_ok = hidapi().error.isEmpty() && hidapi().init() == 0; });
        return m_ok;
    }

    std::vector<DeviceInfo> enumerate() override
    {
        std::vector<DeviceInfo> out;
        if (!init())
            return out;
        hid_device_info *list = hidapi().enumerate(0, 0);
        for (hid_device_info *d = list; d; d = d->next) {
            DeviceInfo info;
            info.path = d->path ? QByteArray(d->path) : QByteArray();
            info.vendorId = d->vendor_id;
            info.productId = d->product_id;
            info.usagePage = d->usage_page;
            info.usage = d->usage;
            info.manufacturer = fromWide(d->manufacturer_string);
            info.product = fromWide(d->product_string);
            info.serialNumber = fromWide(d->serial_number);
            info.interfaceNumber = d->interface_number;
            info.busType = int(d->bus_type);
            out.push_back(std::move(info));
        }
        hidapi().free_enumeration(list);
        return out;
    }

    std::unique_ptr<Handle> open(const QByteArray &path) override
    {
        if (path.isEmpty() || !init())
            return nullptr;
        // Only hidraw nodes ("/dev/hidrawN"): a path sent with a request must
        // never open another file or device node (opening a serial port, for
        // one, resets the board behind it).
        static const QByteArray prefix("/dev/hidraw");
        if (!path.startsWith(prefix) || path.size() == prefix.size()) {
            qWarning() << "Refused a HID path that is no hidraw node:" << path;
            return nullptr;
        }
        for (int i = prefix.size(); i < path.size(); ++i) {
            if (path.at(i) < '0' || path.at(i) > '9') {
                qWarning() << "Refused a HID path that is no hidraw node:" << path;
                return nullptr;
            }
        }
        hid_device *dev = hidapi().open_path(path.constData());
        if (!dev)
            return nullptr;
        return std::make_unique<HidapiHandle>(dev);
    }

    bool isSimulated() const override { return false; }

private:
    std::once_flag m_once;
    bool m_ok = false;
};

} // namespace

std::shared_ptr<Backend> makeHidapiBackend()
{
    static std::shared_ptr<Backend> instance = std::make_shared<HidapiBackend>();
    return instance;
}

} // namespace hidio
} // namespace platform
