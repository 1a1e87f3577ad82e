#pragma once
// Dark title bar of the main window. The decision (which window attribute,
// which value) depends only on the system version; applying it is a
// platform call that the desktop may not offer.
#include <QtGlobal>

class QWindow;

struct TitleBarAttribute {
    int attribute = 0;   // 20: dark non-client area, 35: caption colour
    quint32 value = 0;   // 1 for attribute 20, 0x070707 for attribute 35
};

// Major version 10 or later with a build below 22000 gets attribute 20 = 1;
// everything else (build 22000 and later, or an older major version)
// attribute 35 = 0x070707.
TitleBarAttribute titleBarAttributeFor(int majorVersion, int buildNumber);

// Sets one window-manager attribute on the native window. Desktops here
// have no such attribute: nothing is set and the result is false.
bool setWindowManagerAttribute(QWindow *window, int attribute, quint32 value);

// The whole step of the entry point: query the version, decide, apply.
// Results are ignored by the caller, as the title bar is only cosmetic.
void applyDarkTitleBar(QWindow *window);
