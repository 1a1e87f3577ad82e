/*
 * Drives the test X server directly through Xlib for the tests: it creates and activates windows,
 * finds a process's mapped top-level windows by their _NET_WM_PID, samples their pixels and sizes,
 * asks them to close, sends them clicks, and owns the system-tray selection to collect dock
 * requests. Every helper except windowBoundsOn shares the one connection that dpy() opens on first
 * use. Each returns a neutral value (0, empty, false or nothing) when no display could be opened.
 * viewableWindows is the lookup behind every per-process query. Calls that change server state end
 * in XSync, so the change has reached the server before the helper returns.
 */
#include "X11TestWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <string>
#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace x11test {
namespace {
// Other tests' programs open and close windows on the same server at any
// time: a window gone between listing and asking is no reason to end.
int ignoreXError(Display *, XErrorEvent *) { return 0; }

Display *dpy()
{
    // The lambda runs once, on first use. The error handler is installed before the connection
    // opens, so errors about vanished windows are ignored from the start. A failed open is kept
    // too: every later call gets null without retrying.
    static Display *d = [] {
        XSetErrorHandler(ignoreXError);
        return XOpenDisplay(nullptr);
    }();
    return d;
}
// Mapped children of the root whose _NET_WM_PID is `pid` (no window manager
// runs under the test server, so the program's windows are the root's children).
std::vector<Window> viewableWindows(Display *d, long pid)
{
    std::vector<Window> out;
    Window rootReturn = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    // A failed tree query gives an empty list, the same result as a process with no windows.
    if (!XQueryTree(d, DefaultRootWindow(d), &rootReturn, &parent, &children, &count))
        return out;
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // A child that vanished since the query fails XGetWindowAttributes and is skipped like an
        // unmapped one.
        if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = nullptr;
        // Reads one 32-bit CARDINAL item. Xlib hands format-32 data back as an array of long, so
        // the cast below reads it whole. Windows with no such property, or one of another format
        // or length, are left out.
        if (XGetWindowProperty(d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success && data) {
            if (format == 32 && items == 1 && *reinterpret_cast<long *>(data) == pid)
                out.push_back(children[i]);
            XFree(data);
        }
    }
    if (children)
        XFree(children);
    return out;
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
    // Xlib takes format-32 data as an array of long, which is why the id is widened first.
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(&active), 1);
    XSync(d, False);
}

unsigned long makeActiveWindow(const std::string &title, bool withPid)
{
    Display *d = dpy();
    if (!d)
        return 0;
    const Window root = DefaultRootWindow(d);
    // A 100×100 window with no border and pixel 0 for border and background. It is not yet mapped
    // and selects no input events.
    const Window w = XCreateSimpleWindow(d, root, 0, 0, 100, 100, 0, 0, 0);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    // The title is stored as its bytes, without a terminator, so a UTF-8 string is kept exactly as
    // given.
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(title.data()), int(title.size()));
    if (withPid) {
        const long pid = long(getpid());
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&pid), 1);
    }
    XMapWindow(d, w);
    // activateWindow syncs, so the map request and both properties have reached the server by the
    // time this returns.
    activateWindow(w);
    return w;
}

void destroyWindow(unsigned long window)
{
    if (Display *d = dpy()) {
        XDestroyWindow(d, Window(window));
        // The root's active window is cleared whichever window was active, not only when it was
        // this one.
        XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False));
        XSync(d, False);
    }
}

void claimPid(unsigned long window, long pid)
{
    if (Display *d = dpy()) {
        // Replaces whatever pid makeActiveWindow stored. From then on the per-process queries
        // count the window under `pid`, even when it differs from getpid().
        XChangeProperty(d, Window(window), XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&pid), 1);
        XSync(d, False);
    }
}

int viewableWindowsOf(long pid)
{
    Display *d = dpy();
    return d ? int(viewableWindows(d, pid).size()) : 0;
}

int distinctColoursInWindowsOf(long pid)
{
    Display *d = dpy();
    if (!d)
        return 0;
    // One set over all the windows, so the result counts colours across them together, not per
    // window.
    std::set<unsigned long> colours;
    for (Window w : viewableWindows(d, pid)) {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(d, w, &attrs) || attrs.width <= 0 || attrs.height <= 0)
            continue;
        // The whole window is read in ZPixmap form; when the read fails, the window is skipped.
        XImage *image = XGetImage(d, w, 0, 0, unsigned(attrs.width), unsigned(attrs.height), AllPlanes, ZPixmap);
        if (!image)
            continue;
        // Every fourth pixel each way is plenty to tell a drawn window from a blank one.
        for (int y = 0; y < attrs.height; y += 4) {
            // A 100×100 window gives 25 × 25 = 625 samples, at x and y 0, 4, …, 96.
            for (int x = 0; x < attrs.width; x += 4)
                colours.insert(XGetPixel(image, x, y));
        }
        XDestroyImage(image);
    }
    return int(colours.size());
}

bool windowBoundsOn(const std::string &display, long pid, Bounds &window, Bounds &screen)
{
    // This helper uses a connection of its own to the named display, independent of dpy(), and
    // closes it before returning.
    Display *d = XOpenDisplay(display.c_str());
    if (!d)
        return false;
    const std::vector<Window> windows = viewableWindows(d, pid);
    XWindowAttributes a;
    const bool found = !windows.empty() && XGetWindowAttributes(d, windows.front(), &a);
    if (found) {
        // x and y are relative to the parent, which is the root for these windows.
        window = {a.x, a.y, a.width, a.height};
        screen = {0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
    }
    XCloseDisplay(d);
    return found;
}

int closeWindowsOf(long pid)
{
    Display *d = dpy();
    if (!d)
        return 0;
    const std::vector<Window> windows = viewableWindows(d, pid);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
    for (Window w : windows) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        // An empty event mask delivers the message to the client that created the window, as a
        // window manager's close request reaches it.
        XSendEvent(d, w, False, NoEventMask, &event);
    }
    XSync(d, False);
    // The count is of requests sent, not of windows that actually closed.
    return int(windows.size());
}

unsigned long ownSystemTray()
{
    Display *d = dpy();
    if (!d)
        return 0;
    // The selection name carries the screen number, e.g. _NET_SYSTEM_TRAY_S0 for screen 0.
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
    const Atom selection = XInternAtom(d, name.c_str(), False);
    if (XGetSelectionOwner(d, selection) != None)
        return 0;  // somebody else's tray
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, selection, w, CurrentTime);
    XSync(d, False);
    // Re-reading the owner after the sync confirms the claim took effect. Otherwise the unused
    // window is destroyed and 0 returned.
    if (XGetSelectionOwner(d, selection) != w) {
        XDestroyWindow(d, w);
        XSync(d, False);
        return 0;
    }
    return w;
}

// Declared here because releaseSystemTray, defined first, clears a tray's entry.
std::map<unsigned long, std::vector<unsigned long>> &dockedOn();

void releaseSystemTray(unsigned long window)
{
    // Forgets the requests collected for this tray, so a later tray with the same id starts empty.
    dockedOn().erase(window);
    if (Display *d = dpy()) {
        XDestroyWindow(d, Window(window));
        XSync(d, False);
    }
}

std::map<unsigned long, std::vector<unsigned long>> &dockedOn()
{
    // For each tray window, every dock request seen so far. dockRequests appends to it, so
    // requests drained from the queue are kept between calls.
    static std::map<unsigned long, std::vector<unsigned long>> docked;
    return docked;
}

std::vector<unsigned long> dockRequests(unsigned long tray)
{
    // operator[] creates an empty entry on first use, so a tray with no requests returns an empty
    // list.
    std::vector<unsigned long> &seen = dockedOn()[tray];
    Display *d = dpy();
    if (!d)
        return seen;
    const Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
    // XSync first pulls in events the server already holds. Then only this tray's ClientMessages
    // are drained; other events stay queued.
    XSync(d, False);
    XEvent ev;
    while (XCheckTypedWindowEvent(d, Window(tray), ClientMessage, &ev)) {
        // SYSTEM_TRAY_REQUEST_DOCK is opcode 0; data.l[2] is the icon's window.
        if (ev.xclient.message_type == opcode && ev.xclient.data.l[1] == 0)
            seen.push_back(static_cast<unsigned long>(ev.xclient.data.l[2]));
    }
    return seen;
}

void clickWindow(unsigned long window, int button, int x, int y)
{
    Display *d = dpy();
    if (!d)
        return;
    // Press first, then release, each as its own event.
    for (const int type : {ButtonPress, ButtonRelease}) {
        XEvent ev{};
        ev.xbutton.type = type;
        ev.xbutton.display = d;
        ev.xbutton.window = Window(window);
        ev.xbutton.root = DefaultRootWindow(d);
        ev.xbutton.time = CurrentTime;
        ev.xbutton.x = x;
        ev.xbutton.y = y;
        // Root coordinates are set equal to the window coordinates.
        ev.xbutton.x_root = x;
        ev.xbutton.y_root = y;
        ev.xbutton.button = static_cast<unsigned int>(button);
        // The release carries the held button in its state, as the server reports it: Button1Mask
        // for button 1, Button3Mask for any other. The press carries none.
        ev.xbutton.state = type == ButtonRelease ? (button == 1 ? Button1Mask : Button3Mask) : 0;
        ev.xbutton.same_screen = True;
        // Propagation is on, and the mask picks the clients that selected this kind of event on
        // the window.
        XSendEvent(d, Window(window), True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &ev);
    }
    XSync(d, False);
}

void clickWindowMiddle(unsigned long window, int button)
{
    Display *d = dpy();
    XWindowAttributes attributes;
    if (!d || !XGetWindowAttributes(d, Window(window), &attributes))
        return;
    // For a 100×100 window this clicks (50, 50).
    clickWindow(window, button, attributes.width / 2, attributes.height / 2);
}

int widestViewableWindowOf(long pid)
{
    // Stays 0 when there is no window or none can be read.
    int widest = 0;
    if (Display *d = dpy())
        for (Window w : viewableWindows(d, pid)) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(d, w, &attributes))
                widest = std::max(widest, attributes.width);
        }
    return widest;
}

std::vector<unsigned long> viewableWindowIdsOf(long pid)
{
    std::vector<unsigned long> out;
    if (Display *d = dpy())
        for (Window w : viewableWindows(d, pid))
            out.push_back(static_cast<unsigned long>(w));
    return out;
}

} // namespace x11test
