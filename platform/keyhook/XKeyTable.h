#pragma once
// The virtual-key code of every X key code of a display's keyboard, shared by
// the key hook (events to codes) and the key injector (codes to keys), so
// both name a key alike under every layout. X11 only; no Qt.
#include <X11/Xlib.h>

#include <cstdint>

namespace platform {

struct XKeyTable {
    uint32_t vk[256] = {};      // by key code; 0: the key has no code
    bool keypad[256] = {};      // keypad keys change their code with NumLock
    bool byPlace[256] = {};     // the code of its place: its symbols have none

    // Reads the keyboard's current layouts.
    void load(Display *d);
    // The key that gives this code (the main block before the keypad, a key
    // whose symbol gives it before one named by its place); 0: none.
    KeyCode keycodeFor(uint32_t vk) const;
    // The key to press for a code as the hook names keys under these
    // layouts (one road for the injector and the mouse): the key above, else
    // the keypad's key of a name the layout types only shifted (German "/"),
    // else a key without a character by its symbol (the generic modifiers,
    // F13); 0 when the layout has none. Never a key that types the code's
    // character only on another level: it would type something else.
    KeyCode keyOf(Display *d, uint32_t code) const;
};

} // namespace platform
