/*
 * Opens one X display per process and changes window state on it the way a window manager would
 * for the tests. A titled window, optionally tagged with this process's pid, is created, mapped
 * and published as the root's active window, and destroying it also deletes that property. Each
 * function does nothing, or returns 0, when no display opens.
 */
#include "x11_test_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

namespace x11test {
namespace {
Display *dpy()
{
    // Opened on the first call and kept for the process; a failed open stays null for every later
    // call.
    static Display *d = XOpenDisplay(nullptr);
    return d;
}
} // namespace

bool displayReachable()
{
    return dpy() != nullptr;
}

void activateWindow(unsigned long window)
{
    Display *d = dpy();
    if (!d)
        return;
    // No window manager runs under the test server: set the active window the
    // way one would.
    const long active = long(window);
    // Format 32 makes Xlib read the data as longs, hence the long copy of the window id.
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(&active), 1);
    // Waits for the server, so the property is set before a test reads it.
    XSync(d, False);
}

unsigned long makeActiveWindow(const std::string &title, bool withPid)
{
    Display *d = dpy();
    if (!d)
        return 0;
    const Window root = DefaultRootWindow(d);
    const Window w = XCreateSimpleWindow(d, root, 0, 0, 100, 100, 0, 0, 0);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    // The length counts UTF-8 bytes, matching format 8.
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(title.data()), int(title.size()));
    if (withPid) {
        const long pid = long(getpid());
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&pid), 1);
    }
    XMapWindow(d, w);
    activateWindow(w);
    return w;
}

void destroyWindow(unsigned long window)
{
    if (Display *d = dpy()) {
        XDestroyWindow(d, Window(window));
        // Deleting the property keeps later tests from seeing the destroyed window as active.
        XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False));
        XSync(d, False);
    }
}

} // namespace x11test
