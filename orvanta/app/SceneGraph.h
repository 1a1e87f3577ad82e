#pragma once
// Qt Quick draws with OpenGL, and aborts when no OpenGL context can be made
// (a virtual machine without GL, a headless session). Such a system gets
// the software renderer instead.

// Call after the application object exists and before any window is made.
// A renderer chosen by the environment (QT_QUICK_BACKEND) is left alone.
// Returns true when the software renderer was selected.
bool chooseSceneGraphBackend();
