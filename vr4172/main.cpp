#include "Cvr4172App.h"
#include "Cvr4172Dlg.h"
#include "UpdaterConfig.h"
#include "platform/plaintext/PlainMessages.h"
#include "platform/termination/FileSizeLimit.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char *argv[])
{
    // The log names serial ports and instance ids read from sysfs.
    plaintext::installQtMessageHandler();
    // A log write past the file-size limit fails; it does not end a flash.
    platform::keepRunningPastFileSizeLimit();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    theApp.ParseCommandLine(arguments);
    // The usage needs no window, no display and no receiver.
    if (theApp.m_help) {
        std::fputs(updaterUsage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    // A silent run shows nothing, so it must also work where there is no
    // desktop (a script over SSH, a service).
    if (theApp.m_silent && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vr4172"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));
    Cvr4172Dlg dialog;
    if (theApp.m_silent)
        dialog.setAttribute(Qt::WA_DontShowOnScreen);
    dialog.exec();
    return theApp.m_resultCode;
}
