#include "WindowFit.h"

#include <QScreen>
#include <QWindow>

#include <algorithm>

FittedWindow fitWindowSize(QSize size, QSize minimum, QRect available)
{
    FittedWindow out{size, minimum};
    if (available.isEmpty() || size.isEmpty())
        return out;
    const auto scaled = [&](QSize s) {
        if (s.width() <= available.width() && s.height() <= available.height())
            return s;
        const double f = std::min(double(available.width()) / s.width(), double(available.height()) / s.height());
        return QSize(std::max(1, int(s.width() * f)), std::max(1, int(s.height() * f)));
    };
    out.size = scaled(size);
    out.minimum = scaled(minimum).boundedTo(out.size);
    return out;
}

void fitWindowToScreen(QWindow *window)
{
    if (!window || !window->screen())
        return;
    const QRect available = window->screen()->availableGeometry();
    const FittedWindow fitted = fitWindowSize(window->size(), window->minimumSize(), available);
    if (fitted.size == window->size() && fitted.minimum == window->minimumSize())
        return;
    window->setMinimumSize(fitted.minimum);
    window->resize(fitted.size);
    const QRect frame(window->position(), fitted.size);
    if (!available.contains(frame))
        window->setPosition(available.topLeft());
}
