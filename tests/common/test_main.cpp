#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/paths/AppPaths.h"

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Every test binary gets its own data and config folders.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    // A runtime folder of its own for what the simulated devices keep there.
    // A firmware flash's claim does not depend on it: it is one per user and
    // device, whatever the folders.
    const QByteArray runtime = QFile::encodeName(home.path() + "/runtime");
    if (::mkdir(runtime.constData(), 0700) == 0)
        qputenv("XDG_RUNTIME_DIR", runtime);
    // Simulated devices of their own: test programs run side by side flash
    // different simulated receivers, so none holds back another's flashes.
    qputenv("ORVANTA_DEVICES_IDENTITY", QFile::encodeName(home.path()));
    // The QML engine's compiled-file cache too, so no run writes into $HOME.
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    // The simulated audio processing object's machine-wide state: none unless a test makes one.
    qputenv("ORVANTA_APO_STATEFILE", (home.path() + "/apo-state.txt").toUtf8());
    // The simulated mice's memory: private too, so every test program starts with fresh mice.
    qputenv("ORVANTA_HID_STATEFILE", (home.path() + "/mouse-state.json").toUtf8());
    QApplication app(argc, argv);
    platform::initApplicationIdentity();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
