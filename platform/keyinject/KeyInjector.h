#pragma once
// Synthetic key presses (down then up) by Windows-style virtual-key code.
// Swappable for a recording fake. No Qt and no X11 in this header.
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {

class KeyInjector {
public:
    virtual ~KeyInjector() = default;
    // Presses and releases the key; false when it could not be sent (no
    // display, a code without a key).
    virtual bool pressKey(uint32_t vk) = 0;
};

// XTest on the display of DISPLAY.
class XTestKeyInjector : public KeyInjector {
public:
    bool pressKey(uint32_t vk) override;
    // Sends one key transition (tests drive key combinations with it).
    static bool sendKey(uint32_t vk, bool down);
};

class RecordingKeyInjector : public KeyInjector {
public:
    bool result = true;
    bool pressKey(uint32_t vk) override;
    std::vector<uint32_t> pressed() const;

private:
    mutable std::mutex m_lock;
    std::vector<uint32_t> m_pressed;
};

KeyInjector &keyInjector();
void setKeyInjector(KeyInjector *injector);  // nullptr restores XTest

} // namespace platform
