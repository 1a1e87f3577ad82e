/*
 * Hands out the process's HID backend under one lock. An installed backend comes first; otherwise
 * the backend chosen by the setting on the first call is kept from then on. The convenience calls
 * forward to whichever backend is current at that moment.
 */
#include "platform/hid/HidDevices.h"

#include "platform/hid/SimulatedMouse.h"
#include "platform/hid/SimulatedMouseStore.h"
#include "platform/settings/Settings.h"

#include <mutex>

namespace platform {
namespace hidio {
namespace {
std::mutex g_lock;
std::shared_ptr<Backend> g_installed;
std::shared_ptr<Backend> g_chosen;
} // namespace

std::shared_ptr<Backend> backend()
{
    std::lock_guard<std::mutex> l(g_lock);
    if (g_installed)
        return g_installed;
    // The setting is read only once, so a later change of it does not switch backends.
    if (!g_chosen) {
        if (simulatedDevices())
            g_chosen = SimulatedHidBackend::makeDefault(mouseStateFilePath());
        else
            g_chosen = makeHidapiBackend();
    }
    return g_chosen;
}

void setBackend(std::shared_ptr<Backend> b)
{
    std::lock_guard<std::mutex> l(g_lock);
    g_installed = std::move(b);
}

bool init() { return backend()->init(); }

std::vector<DeviceInfo> enumerate() { return backend()->enumerate(); }

std::unique_ptr<Handle> open(const QByteArray &path) { return backend()->open(path); }

std::shared_ptr<SimulatedHidBackend> simulatedBackend()
{
    // Null when the current backend is the hidapi one or is any other non-simulated type.
    return std::dynamic_pointer_cast<SimulatedHidBackend>(backend());
}

} // namespace hidio
} // namespace platform
