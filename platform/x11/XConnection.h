#pragma once
// A connection of our own to the X server that outlives the server (a
// restart, a logout): Xlib's default answer to a broken connection is to end
// the program; ours says so, and the next use connects anew to the display
// DISPLAY names then. No Qt (Xlib macros clash with Qt names).
#include "platform/plaintext/PlainText.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {
namespace x11 {

// A window can vanish between two requests; its error must not end the program.
inline int ignoreError(Display *, XErrorEvent *)
{
    return 0;
}

// Xlib's default handler of a broken connection exits the program itself;
// this one only says so, and each display's exit handler decides (the
// default one still exits).
inline int reportBrokenConnection(Display *d)
{
    std::fprintf(stderr, "X connection to %s broken\n", d ? plaintext::escaped(DisplayString(d)).c_str() : "?");
    return 0;
}

// One connection, used under its owner's lock.
class Connection {
public:
    // The connection, made anew when the server went away since the last
    // call; nullptr without a server. `errors`, when given, handles failed
    // requests from the new connection on (Xlib keeps one for the process).
    Display *get(XErrorHandler errors = nullptr)
    {
        // A round trip first: a server that went away is found here, where
        // Xlib copes, and not in the middle of the caller's requests.
        if (m_display && !m_lost) {
            XSync(m_display, False);
            // Nothing here reads events; those the server sends every client
            // (MappingNotify) would pile up for as long as the program runs.
            while (!m_lost && QLength(m_display) > 0) {
                XEvent ev;
                XNextEvent(m_display, &ev);
            }
        }
        // A program whose DISPLAY was pointed at another server (a test's
        // own) uses that one from now on.
        const char *named = std::getenv("DISPLAY");
        const std::string wanted = named ? named : "";
        if (m_display && (m_lost || wanted != m_name)) {
            XCloseDisplay(m_display);
            m_display = nullptr;
        }
        if (!m_display) {
            if (errors)
                XSetErrorHandler(errors);
            XSetIOErrorHandler(reportBrokenConnection);
            m_lost = false;
            m_display = XOpenDisplay(nullptr);
            m_name = wanted;
            if (m_display)
                XSetIOErrorExitHandler(m_display, onLost, this);
        }
        return m_display;
    }

    // The server went away since get() connected: nothing read since is trusted.
    bool lost() const { return m_lost; }

private:
    static void onLost(Display *, void *self) { static_cast<Connection *>(self)->m_lost = true; }

    Display *m_display = nullptr;
    std::string m_name;  // what DISPLAY named when m_display was opened
    bool m_lost = false;
};

} // namespace x11
} // namespace platform
