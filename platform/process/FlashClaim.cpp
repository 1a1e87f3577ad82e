#include "platform/process/FlashClaim.h"
#include "platform/plaintext/PlainText.h"
#include "platform/process/Spawn.h"

#include <cstdio>
#include <unistd.h>

namespace platform {

namespace {

bool plainDeviceName(const std::string &device)
{
    if (device.empty() || device.size() > 60)
        return false;
    for (const char c : device)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
              || c == '.' || c == '@'))
            return false;
    return true;
}

} // namespace

std::string FlashClaim::runningMark(const std::string &device)
{
    // The rule of the claim's name: the device and the user, nothing of a
    // session, so a mark made in one session is found from every other.
    return "FIRMWARE_FLASH_DEVICE=" + device + "/" + std::to_string(::getuid());
}

FlashClaim::FlashClaim(const std::string &device) : m_device(device), m_name("orvanta-flash/" + device)
{
    if (!plainDeviceName(device)) {
        m_why = "the device's flash name \"" + device + "\" is not a plain name";
        std::fprintf(stderr, "A firmware flash cannot be claimed: %s\n", plaintext::escaped(m_why).c_str());
        return;
    }
    // The name first: of two starts at once, one binds it and the other is
    // refused; the mark then finds a tool whose host is gone.
    std::string why;
    switch (m_name.tryAcquire(&why)) {
    case UserInstanceLock::Acquired:
        break;
    case UserInstanceLock::HeldElsewhere:
        m_running = true;
        return;
    case UserInstanceLock::Unavailable:
        // The name taken but its holder not answering: a tool whose host
        // was ended keeps the name, with nobody left to answer once the
        // queue of unanswered asks is full. A process of ours holding it, or
        // with the mark, is a flash that still runs.
        if (userProcessHoldingAbstractName(m_name.name()) || userProcessWithEnvironment(runningMark(device))) {
            m_running = true;
            return;
        }
        m_why = "the flash claim of " + device + " cannot be had: " + why;
        std::fprintf(stderr, "%s; nothing is flashed\n", plaintext::escaped(m_why).c_str());
        return;
    }
    bool undecided = false;
    if (userProcessWithEnvironment(runningMark(device), &undecided)) {
        m_name.release();
        if (undecided) {
            m_why = "a process of this user could not be looked at (stuck in the kernel, as on a hung file system), so a "
                    "flash of " + device + " cannot be told not to be running";
            std::fprintf(stderr, "%s; nothing is flashed\n", plaintext::escaped(m_why).c_str());
        } else {
            m_running = true;
        }
        return;
    }
    m_claimed = true;
}

void FlashClaim::release()
{
    m_name.release();
    m_claimed = false;
}

bool FlashClaim::flashRunning(const std::string &device)
{
    FlashClaim look(device);
    return !look.claimed();
}

} // namespace platform
