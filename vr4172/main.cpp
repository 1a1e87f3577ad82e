#include "Cvr4172App.h"
#include "Cvr4172Dlg.h"
#include "UpdaterConfig.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vr4172"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));
    theApp.ParseCommandLine(app.arguments().mid(1));
    Cvr4172Dlg dialog;
    if (theApp.m_silent)
        dialog.setAttribute(Qt::WA_DontShowOnScreen);
    dialog.exec();
    return theApp.m_resultCode;
}
