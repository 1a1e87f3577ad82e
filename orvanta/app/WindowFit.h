#pragma once
// The main window's design size (1440 x 810, at least 1365 x 768) is larger
// than some screens (1280 x 800 laptops): there the window and its minimum
// shrink to the screen's free area, keeping their proportions; the QML
// scales its layout with the window.
#include <QRect>
#include <QSize>

class QWindow;

struct FittedWindow {
    QSize size;
    QSize minimum;
};

// The size and minimum for a free screen area; unchanged where they fit.
FittedWindow fitWindowSize(QSize size, QSize minimum, QRect available);

// Applies it to the window on its screen, before the window is shown.
void fitWindowToScreen(QWindow *window);
