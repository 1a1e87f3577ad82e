/*
 * Gives a device's flash claim name: the fixed receiver or headset name, with "@sim" and, when
 * devices.identity is set, 16 hex digits of its SHA-256 added on simulated devices.
 */
#include "platform/process/FlashDevices.h"
#include "platform/settings/Settings.h"

#include <QCryptographicHash>

namespace platform {

std::string flashDeviceName(FlashDevice device)
{
    std::string name = device == FlashDevice::Receiver ? "receiver-0b05-1973" : "headset";
    if (!simulatedDevices())
        return name;
    const QString identity = setting(QStringLiteral("devices.identity"));
    name += "@sim";
    if (!identity.isEmpty())
        name += "-" + QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha256).toHex().left(16).toStdString();
    return name;
}

} // namespace platform
