#pragma once
// Whether OpenGL here can draw on graphics hardware: a render node of a
// graphics driver ("renderD*" under dri/) or the device files of a vendor
// driver that has none ("nvidiactl"). Without either, OpenGL is a rasteriser
// on the processor, which loads a compiler and a thread per core for what
// Qt Quick's own software renderer draws sooner and lighter.
#include <string>

namespace platform {

// devRoot: the device folder ("/dev"; a fixture tree in tests).
bool hasGraphicsRenderDevice(const std::string &devRoot = "/dev");
// What the log says when there is none.
const char *noGraphicsDeviceReason();

} // namespace platform
