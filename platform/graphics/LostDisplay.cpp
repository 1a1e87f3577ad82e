#include "platform/graphics/LostDisplay.h"

#include <QGuiApplication>
#include <QOpenGLContext>

// Xlib last: its macros clash with Qt names.
#include "platform/x11/XConnection.h"

#include <GL/glx.h>

#include <atomic>
#include <cstdlib>

namespace platform {
namespace {

std::atomic<void (*)()> g_lost{nullptr};

void onLost(Display *, void *)
{
    if (void (*lost)() = g_lost.load())
        lost();
    // Not reached with a `lost` as asked; Xlib's own answer otherwise.
    std::exit(1);
}

} // namespace

void sendLostDisplayTo(QOpenGLContext *context, void (*lost)())
{
    // The context's display, where it is current on this thread with GLX.
    if (!context || !lost || QOpenGLContext::currentContext() != context
        || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    Display *display = glXGetCurrentDisplay();
    if (!display)
        return;
    g_lost.store(lost);
    // The window platform's handler of a broken connection exits itself;
    // ours says so and leaves the decision to the display's exit handler.
    XSetIOErrorHandler(x11::reportBrokenConnection);
    XSetIOErrorExitHandler(display, onLost, nullptr);
}

} // namespace platform
