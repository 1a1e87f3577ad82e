#include "platform/process/FlashClaim.h"
#include "platform/paths/UserDirs.h"
#include "platform/plaintext/PlainText.h"
#include "platform/process/Spawn.h"

#include <cstdio>

namespace platform {

std::string FlashClaim::runningMark(const std::string &device)
{
    // The lock's own path: the sessions of a user share the runtime folder,
    // and a program given a folder of its own (a test) has flashes of its own.
    return "FIRMWARE_FLASH_DEVICE=" + userdirs::runtimeDir() + "/" + device;
}

FlashClaim::FlashClaim(const std::string &device) : m_device(device)
{
    // The lock first: of two starts at once, one gets it and the other is
    // refused; the mark then finds a tool whose host is gone.
    if (!m_lock.lock(userdirs::runtimeDir() + "/" + device, 0)) {
        if (m_lock.busy()) {
            m_running = true;
            return;
        }
        std::fprintf(stderr, "The firmware flash of %s runs without its lock: %s\n", plaintext::escaped(device).c_str(),
                     plaintext::escaped(m_lock.error()).c_str());
    }
    if (userProcessWithEnvironment(runningMark(device))) {
        m_lock.leave();
        m_running = true;
        return;
    }
    m_claimed = true;
}

void FlashClaim::release()
{
    m_lock.leave();
    m_claimed = false;
}

bool FlashClaim::flashRunning(const std::string &device)
{
    FlashClaim look(device);
    return look.running();
}

} // namespace platform
