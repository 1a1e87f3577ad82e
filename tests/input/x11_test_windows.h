#pragma once
// X11 helpers for the tests (kept apart from Qt).
#include <cstdint>
#include <string>

namespace x11test {

// True when an X display can be opened.
bool displayReachable();

// Creates a window of this process titled `title` (UTF-8), sets its
// _NET_WM_PID and makes it the root's _NET_ACTIVE_WINDOW. 0 on failure.
unsigned long makeActiveWindow(const std::string &title);
void destroyWindow(unsigned long window);

} // namespace x11test
