#pragma once
// The shared main of the worker benchmarks: private data and configuration
// folders, no log output, simulated devices, and no server outside the machine.
#include "QuietRun.h"
#include "platform/settings/Settings.h"

#include <QCoreApplication>
#include <QTemporaryDir>

inline int runWorkerBenchmarks(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    platform::setSettingOverride("devices", "simulated");
    platform::setSettingOverride("server.baseUrl", "http://127.0.0.1:9");
    return benchfloor::runQuietly(argc, argv);
}
