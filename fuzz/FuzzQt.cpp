/*
 * Points the environment at scratch folders and the offscreen platform before the single core
 * application is built. Then it sets the application identity and silences Qt messages.
 */
#include "FuzzQt.h"
#include "FuzzSupport.h"
#include "platform/paths/AppPaths.h"

#include <QCoreApplication>

namespace fuzz {

namespace {
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}
} // namespace

void initQtApplication(int *argc, char ***argv)
{
    const QByteArray home = QByteArray::fromStdString(scratchDir());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_DATA_HOME", home + "/data-home");
    qputenv("XDG_CONFIG_HOME", home + "/config-home");
    qputenv("XDG_CACHE_HOME", home + "/cache-home");
    qputenv("ORVANTA_APO_STATEFILE", home + "/apo-state.txt");
    // Static, so a later call keeps the first application and does not build another.
    static QCoreApplication app(*argc, *argv);
    platform::initApplicationIdentity();
    qInstallMessageHandler(quiet);
}

} // namespace fuzz
