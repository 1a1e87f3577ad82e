#pragma once
// Start-up work the first view does not need runs once the window has drawn
// its first frame, so the window comes up sooner.
#include <functional>

class QWindow;

// Runs `work` once on the window's thread, in the event-loop turn after the
// window's first frame; a window that is not a Qt Quick window, or one that
// shows no frame within `boundMs` of this call (never exposed, say), has it
// run then all the same.
void afterFirstFrame(QWindow *window, std::function<void()> work, int boundMs = 5000);
