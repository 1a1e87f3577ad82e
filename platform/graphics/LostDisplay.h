#pragma once
// The scene graph draws with OpenGL on the window platform's Xlib connection,
// on its render thread. Xlib answers an X server that went away with exit(1)
// on the thread that found it: on the render thread, exit's clean-up would
// take the program apart under its running threads.
class QOpenGLContext;

namespace platform {

// Called on the thread where the context is current (the render thread when
// the scene graph is initialized). From then on a lost X server found on any
// thread through the context's display calls `lost` on that thread instead;
// `lost` must not return. A context on no Xlib display is left as it is.
void sendLostDisplayTo(QOpenGLContext *context, void (*lost)());

} // namespace platform
