// XTest key presses. No Qt in this file.
#include "KeyInjector.h"
#include "platform/plaintext/PlainText.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <cstdio>

#include "platform/keyhook/KeyEvents.h"
#include "platform/libload/SharedLibrary.h"
#include "platform/x11/XConnection.h"
#include "platform/keyhook/XKeyTable.h"

namespace platform {
namespace {

// libXtst is loaded with the first key press, not before the window.
struct XTestFunctions {
    decltype(&::XTestFakeKeyEvent) FakeKeyEvent = nullptr;
    std::string error;  // why it could not be loaded; empty once loaded
};

const XTestFunctions &xtest()
{
    return functionsOnFirstUse<XTestFunctions>(
        "Xtst", 6, [](SharedLibrary &lib, XTestFunctions &x) { lib.get("XTestFakeKeyEvent", x.FakeKeyEvent); });
}

std::mutex displayMutex;
x11::Connection connection;

// The key of a code under the keyboard's layouts as they are now, named as
// the key hook names keys; the generic modifier codes by their left key.
KeyCode keyFor(Display *d, uint32_t vk)
{
    XKeyTable keys;
    keys.load(d);
    return keys.keyOf(d, vk);
}

// Presses (down), releases (up) or taps the key of vk.
bool send(Display *d, uint32_t vk, bool down, bool up)
{
    const KeyCode code = keyFor(d, vk);
    if (!code) {
        std::fprintf(stderr, "Key press skipped: virtual key 0x%02X has no key on this keyboard\n", unsigned(vk));
        return false;
    }
    if (!xtest().error.empty()) {
        std::fprintf(stderr, "Key press skipped: %s\n", plaintext::escaped(xtest().error).c_str());
        return false;
    }
    bool ok = true;
    if (down)
        ok = xtest().FakeKeyEvent(d, code, True, CurrentTime) != 0;
    if (ok && up)
        ok = xtest().FakeKeyEvent(d, code, False, CurrentTime) != 0;
    return ok;
}

} // namespace

bool XTestKeyInjector::sendKey(uint32_t vk, bool down)
{
    std::lock_guard<std::mutex> l(displayMutex);
    Display *d = connection.get();
    if (!d) {
        std::fprintf(stderr, "Key press skipped: no X display\n");
        return false;
    }
    const bool ok = send(d, vk, down, !down);
    XFlush(d);
    return ok && !connection.lost();
}

bool XTestKeyInjector::pressKey(uint32_t vk)
{
    std::lock_guard<std::mutex> l(displayMutex);
    Display *d = connection.get();
    if (!d) {
        std::fprintf(stderr, "Key press skipped: no X display\n");
        return false;
    }
    const bool ok = send(d, vk, true, true);
    XFlush(d);
    return ok && !connection.lost();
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
