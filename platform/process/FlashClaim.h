#pragma once
// One firmware flash of a device at a time for the user, whichever program or
// session started it and whatever its tool does with its streams. A flash is
// known as running by two things that outlive the program that started it:
// - the device's lock in the user's runtime folder, held by the tool's host
//   (Own children of the spawner) until the tool and all it started ended;
// - a mark in the environment of the tool and of all it starts, which no
//   closing or redirecting of streams takes away (a host killed on its own).
// No Qt: the updater and the control centre both use it.
#include "platform/atomicfile/AtomicFile.h"

#include <string>

namespace platform {

class FlashClaim {
public:
    // device: a plain name ("mouse", "vr4172-update"); the lock is
    // "<runtime folder>/<device>" (as the lock files name it).
    explicit FlashClaim(const std::string &device);
    ~FlashClaim() { release(); }
    FlashClaim(const FlashClaim &) = delete;
    FlashClaim &operator=(const FlashClaim &) = delete;

    // True when no flash of the device runs and this one may start.
    bool claimed() const { return m_claimed; }
    // True when the refusal is because a flash of the device still runs.
    bool running() const { return m_running; }
    // The lock's descriptor (-1 when it could not be taken): the tool's host
    // keeps it (SpawnRequest::hold).
    int lockDescriptor() const { return m_lock.held() ? m_lock.descriptor() : -1; }
    // The mark the tool is started with (SpawnRequest::environment).
    std::string environmentEntry() const { return runningMark(m_device); }
    // Ends this claim; a tool started under it keeps the lock through its
    // host (the lock is left, not unlocked).
    void release();

    static std::string runningMark(const std::string &device);
    // Whether a flash of the device runs now (a look only, nothing claimed).
    static bool flashRunning(const std::string &device);

private:
    std::string m_device;
    atomicfile::FileLock m_lock;
    bool m_claimed = false;
    bool m_running = false;
};

} // namespace platform
