// XTest key presses. No Qt in this file.
#include "KeyInjector.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <cstdio>

#include "platform/keyhook/KeyEvents.h"

namespace platform {
namespace {

std::mutex displayMutex;
Display *display = nullptr;

Display *openDisplay()
{
    if (!display)
        display = XOpenDisplay(nullptr);
    return display;
}

bool send(Display *d, uint32_t vk, bool down)
{
    const uint32_t sym = keysymForVirtualKey(vk);
    const KeyCode code = sym ? XKeysymToKeycode(d, sym) : 0;
    if (!code) {
        std::fprintf(stderr, "Key press skipped: virtual key 0x%02X has no key on this keyboard\n", unsigned(vk));
        return false;
    }
    return XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime) != 0;
}

} // namespace

bool XTestKeyInjector::sendKey(uint32_t vk, bool down)
{
    std::lock_guard<std::mutex> l(displayMutex);
    Display *d = openDisplay();
    if (!d) {
        std::fprintf(stderr, "Key press skipped: no X display\n");
        return false;
    }
    const bool ok = send(d, vk, down);
    XFlush(d);
    return ok;
}

bool XTestKeyInjector::pressKey(uint32_t vk)
{
    std::lock_guard<std::mutex> l(displayMutex);
    Display *d = openDisplay();
    if (!d) {
        std::fprintf(stderr, "Key press skipped: no X display\n");
        return false;
    }
    const bool ok = send(d, vk, true) && send(d, vk, false);
    XFlush(d);
    return ok;
}

bool RecordingKeyInjector::pressKey(uint32_t vk)
{
    std::lock_guard<std::mutex> l(m_lock);
    m_pressed.push_back(vk);
    return result;
}

std::vector<uint32_t> RecordingKeyInjector::pressed() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_pressed;
}

namespace {
XTestKeyInjector g_xtest;
std::atomic<KeyInjector *> g_current{nullptr};
} // namespace

KeyInjector &keyInjector()
{
    KeyInjector *k = g_current.load();
    return k ? *k : g_xtest;
}

void setKeyInjector(KeyInjector *injector)
{
    g_current = injector;
}

} // namespace platform
