#pragma once
// One firmware flash of a device at a time for the user, whichever program
// of the suite or session started it and whatever its tool does with its
// streams. The claim is named by the user's id and the device alone, never
// by a folder or anything else of a session's environment, so every program
// and every session of the user finds the same one. A flash is known as
// running by two things that outlive the program that started it:
// - the claim's name, an abstract Unix socket ("orvanta-flash/<device>/<uid>")
//   bound by the claimant and kept by the tool's host (Own children of the
//   spawner) and by the tool and all it starts, whatever they do with their
//   environment; a start that finds it taken but unanswered (its host was
//   ended) is told a flash runs when a process of the user holds it;
// - a mark in the environment of the tool and of all it starts
//   ("FIRMWARE_FLASH_DEVICE=<device>/<uid>"), which no closing or
//   redirecting of streams takes away (a host killed on its own).
// Without its claim nothing flashes: a name that cannot be had (another user
// holds it, no sockets) or processes that cannot be looked at refuse the
// flash, and failed() says why.
// No Qt: the updater and the control centre both use it.
#include "platform/instance/UserInstanceLock.h"

#include <string>

namespace platform {

class FlashClaim {
public:
    // device: the device's flash name (flashDeviceName), a plain name
    // without '/' of at most 60 bytes.
    explicit FlashClaim(const std::string &device);
    ~FlashClaim() { release(); }
    FlashClaim(const FlashClaim &) = delete;
    FlashClaim &operator=(const FlashClaim &) = delete;

    // True when no flash of the device runs and this one may start.
    bool claimed() const { return m_claimed; }
    // True when the refusal is because a flash of the device still runs.
    bool running() const { return m_running; }
    // True when the claim could not be had for another reason; why() says it.
    bool failed() const { return !m_claimed && !m_running; }
    const std::string &why() const { return m_why; }
    // The claim's socket (-1 when not claimed): the tool's host keeps it and
    // answers those who ask (SpawnRequest::hold and ::answer).
    int lockDescriptor() const { return m_claimed ? m_name.descriptor() : -1; }
    // The mark the tool is started with (SpawnRequest::environment).
    std::string environmentEntry() const { return runningMark(m_device); }
    // Ends this claim; a tool started under it keeps the name through its host.
    void release();

    static std::string runningMark(const std::string &device);
    // Whether a flash of the device runs now, or cannot be told not to (a
    // look only, nothing claimed).
    static bool flashRunning(const std::string &device);

private:
    std::string m_device;
    UserInstanceLock m_name;
    std::string m_why;
    bool m_claimed = false;
    bool m_running = false;
};

} // namespace platform
