#pragma once
// X11 helpers for the tests (kept apart from Qt).
#include <cstdint>
#include <string>
#include <vector>

namespace x11test {

// True when an X display can be opened.
bool displayReachable();

// Creates a window of this process titled `title` (UTF-8), sets its
// _NET_WM_PID (unless withPid is false, as for a desktop window that names no
// process) and makes it the root's _NET_ACTIVE_WINDOW. 0 on failure.
unsigned long makeActiveWindow(const std::string &title, bool withPid = true);
// Makes an existing window the root's _NET_ACTIVE_WINDOW again.
void activateWindow(unsigned long window);
void destroyWindow(unsigned long window);
// Sets a window's _NET_WM_PID to `pid`, as a client in a sandbox of its own
// (another process-id namespace) would.
void claimPid(unsigned long window, long pid);

// The number of mapped top-level windows whose _NET_WM_PID is `pid`.
int viewableWindowsOf(long pid);

// The number of different pixel values in the mapped top-level windows of
// `pid` (sampled): 1 for a blank window, many for a drawn one.
int distinctColoursInWindowsOf(long pid);

// Asks every mapped top-level window of `pid` to close, as a window manager's
// close button does (WM_DELETE_WINDOW). Returns how many were asked.
int closeWindowsOf(long pid);

// Takes the system-tray selection of the default screen with a window of its
// own, as a desktop's tray does; 0 on failure. releaseSystemTray gives it up.
unsigned long ownSystemTray();
// On the named display (its own connection): the screen's size and the first
// mapped top-level window of `pid`; false when there is none.
struct Bounds {
    int x = 0, y = 0, width = 0, height = 0;
};
bool windowBoundsOn(const std::string &display, long pid, Bounds &window, Bounds &screen);
void releaseSystemTray(unsigned long window);
// The icon windows that asked the tray owned through `tray` to dock them
// (the system-tray protocol's dock requests that arrived so far), in order.
std::vector<unsigned long> dockRequests(unsigned long tray);
// A click of mouse button `button` (1 left, 3 right) at (x, y) of `window`,
// sent as the server would deliver it.
void clickWindow(unsigned long window, int button, int x = 5, int y = 5);
// The same at the middle of the window.
void clickWindowMiddle(unsigned long window, int button);
// The width of the widest mapped top-level window of `pid` (0: none): tells
// a main window from a balloon or a menu.
int widestViewableWindowOf(long pid);
// The mapped top-level windows whose _NET_WM_PID is `pid`.
std::vector<unsigned long> viewableWindowIdsOf(long pid);

} // namespace x11test
