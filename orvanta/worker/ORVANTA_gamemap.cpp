// The game map of linked programs and the foreground-program monitor switch.
#include "ORVANTA.h"

#include "input/GameInfo.h"

#include <QDebug>

#include <system_error>

void ORVANTA::parseAndSaveGameData(QVariantMap request)
{
    ::parseAndSaveGameData(request, gameMap);
}

bool ORVANTA::saveStorageToJson(QString filePath)
{
    return ::saveGameMapToJson(filePath, gameMap);
}

bool ORVANTA::loadGameMapFromJson(QString filePath, QMap<QString, GameInfo> &outGameMap)
{
    return ::loadGameMapFromJson(filePath, outGameMap);
}

void ORVANTA::controlMonitorThread(int controlValue)
{
    if (QThread::currentThread() == this) {
        // On the worker thread the mouse section's guard handles a failure.
        ::controlMonitorThread(controlValue);
        return;
    }
    try {
        ::controlMonitorThread(controlValue);
    } catch (const std::exception &e) {
        qCritical() << "controlMonitorThread:" << e.what();
    }
}

void ORVANTA::startForegroundMonitor()
{
    try {
        ::controlMonitorThread(1);
    } catch (const std::exception &e) {
        qCritical() << "The foreground-program monitor could not be started:" << e.what();
    }
}
