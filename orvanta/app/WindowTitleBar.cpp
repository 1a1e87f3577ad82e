#include "WindowTitleBar.h"

#include <QOperatingSystemVersion>
#include <QWindow>

TitleBarAttribute titleBarAttributeFor(int majorVersion, int buildNumber)
{
    TitleBarAttribute a;
    if (majorVersion >= 10 && buildNumber < 22000) {
        a.attribute = 20;
        a.value = 1;
    } else {
        a.attribute = 35;
        a.value = 0x070707;
    }
    return a;
}

bool setWindowManagerAttribute(QWindow *window, int attribute, quint32 value)
{
    Q_UNUSED(window)
    Q_UNUSED(attribute)
    Q_UNUSED(value)
    return false;
}

void applyDarkTitleBar(QWindow *window)
{
    if (!window || !window->winId())
        return;
    const QOperatingSystemVersion v = QOperatingSystemVersion::current();
    const TitleBarAttribute a = titleBarAttributeFor(v.majorVersion(), v.microVersion());
    setWindowManagerAttribute(window, a.attribute, a.value);
}
