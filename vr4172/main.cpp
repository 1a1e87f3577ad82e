#include "Cvr4172App.h"
#include "Cvr4172Dlg.h"
#include "UpdaterConfig.h"
#include "platform/plaintext/PlainMessages.h"
#include "platform/termination/FileSizeLimit.h"
#include "platform/termination/LeaveBeforeExit.h"

#include <QApplication>
#include <QDebug>
#include <QStringList>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    // The log names serial ports and instance ids read from sysfs. A fatal
    // line (no X server to start on) ends the run with 1, not by abort's signal.
    plaintext::installQtMessageHandler(platform::leaveFromAnyThread);
    // A log write past the file-size limit, or into a pipe whose reader went
    // away (a script's log reader, a closed terminal), fails; it does not end
    // a run in the middle of a flash.
    platform::keepRunningPastFileSizeLimit();
    platform::keepRunningPastClosedReader();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    theApp.ParseCommandLine(arguments);
    // The usage needs no window, no display and no receiver.
    if (theApp.m_help) {
        // The usage is the whole output: when it cannot be written the run failed.
        const bool written = std::fputs(updaterUsage().toLocal8Bit().constData(), stdout) >= 0;
        return written && std::fflush(stdout) == 0 ? 0 : 1;
    }
    // A silent run shows nothing, so it must also work where there is no
    // desktop (a script over SSH, a service).
    if (theApp.m_silent && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // The dialog draws nothing with OpenGL. Without the X11 platform's GL
    // integration its window is made without the GL library, which crashes
    // when the X server goes away while the window is made.
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");

    QApplication app(argc, argv);
    // The X11 platform ends the program with exit(1) when the X server goes
    // away, also in the middle of a flash: exit's clean-up would then run
    // beside the thread that waits for the update tool and the library's
    // threads. The run ends at once instead; the tool goes on to its end on
    // its own and holds the receiver's flash claim until then.
    platform::LeaveBeforeExitCleanUp leaveWithoutCleanUp([] {
        qWarning() << "The updater is ended by its window system (the display went away): it leaves now; an update"
                      " tool already started runs on to its end and holds the receiver's flash claim until then";
        platform::leaveAtOnce(1);
    }, 10000);
    QCoreApplication::setApplicationName(QStringLiteral("vr4172"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));
    Cvr4172Dlg dialog;
    if (theApp.m_silent)
        dialog.setAttribute(Qt::WA_DontShowOnScreen);
    dialog.exec();
    return theApp.m_resultCode;
}
