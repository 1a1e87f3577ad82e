/*
 * Starts the first desktop mouse settings program found on the executable search path, trying a
 * fixed list in order. Only the first one found is tried, so a failed start returns false without
 * falling back to later candidates, and noneKnown is set only when none of them is installed.
 */
#include "platform/hid/MouseSettings.h"

#include "platform/process/ProcessRunner.h"

#include <QDebug>
#include <QStandardPaths>
#include <QStringList>

namespace platform {

bool openDesktopMouseSettings(bool *noneKnown)
{
    // Cleared first so the caller sees false on every path except the one where nothing was found.
    if (noneKnown)
        *noneKnown = false;
    struct Candidate {
        const char *program;
        QStringList arguments;
    };
    // Known settings programs of the common desktops, most specific first.
    const Candidate candidates[] = {
        {"gnome-control-center", {QStringLiteral("mouse")}},
        {"systemsettings", {QStringLiteral("kcm_mouse")}},
        {"systemsettings5", {QStringLiteral("kcm_mouse")}},
        {"xfce4-mouse-settings", {}},
        {"mate-mouse-properties", {}},
        {"cinnamon-settings", {QStringLiteral("mouse")}},
        {"lxqt-config-input", {}},
    };
    for (const Candidate &c : candidates) {
        const QString exe = QStandardPaths::findExecutable(QString::fromLatin1(c.program));
        if (exe.isEmpty())
            continue;
        if (processRunner().startDetached(exe, c.arguments))
            return true;
        qWarning().noquote() << "Could not start the mouse settings program" << exe;
        return false;
    }
    qWarning() << "No mouse settings program of the desktop was found.";
    if (noneKnown)
        *noneKnown = true;
    return false;
}

} // namespace platform
