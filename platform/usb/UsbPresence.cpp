/*
 * Lists present USB devices as instance-id strings. In simulated devices mode they come from the
 * simulated processing object's state snapshot; otherwise each sysfs entry with vendor and product
 * ids gives one id.
 */
#include "platform/usb/UsbPresence.h"

#include "platform/apo/SimulatedApo.h"
#include "platform/paths/PathSettings.h"
#include "platform/settings/Settings.h"
#include "platform/readfile/RegularFile.h"

#include <QDir>
#include <QFile>

namespace platform {

namespace {

QString readTrimmed(const QString &path)
{
    QByteArray bytes;
    QString reason;
    // Files are read up to 64 KiB; a missing or unreadable file gives an empty string.
    if (platform::readRegularFile(path, 64 * 1024, bytes, reason) != platform::ReadRegular::Read)
        return QString();
    return QString::fromUtf8(bytes).trimmed();
}

bool fromSysfs(QStringList &ids)
{
    const QString root = pathSetting(QStringLiteral("usb.sysfsRoot"), QStringLiteral("/sys/bus/usb/devices"));
    QDir dir(root);
    if (!dir.exists())
        return false;
    const QStringList entries = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &entry : entries) {
        const QString base = dir.filePath(entry);
        // Upper-cased, so the hex digits match the id form.
        const QString vid = readTrimmed(base + QStringLiteral("/idVendor")).toUpper();
        const QString pid = readTrimmed(base + QStringLiteral("/idProduct")).toUpper();
        if (vid.isEmpty() || pid.isEmpty())
            continue;  // interfaces and hubs' ports have no ids of their own
        QString serial = readTrimmed(base + QStringLiteral("/serial"));
        // A device without a serial gets its sysfs entry name in its place.
        if (serial.isEmpty())
            serial = entry;
        // e.g. vendor "2dbf", product "0001", serial "ABC" give "USB\VID_2DBF&PID_0001\ABC".
        ids << QStringLiteral("USB\\VID_%1&PID_%2\\%3").arg(vid, pid, serial);
    }
    return true;
}

} // namespace

bool usbInstanceIds(QStringList &ids)
{
    ids.clear();
    if (simulatedDevices()) {
        apo::sim::State state;
        // A failed snapshot still returns true, with an empty list.
        if (apo::sim::snapshot(state))
            for (const auto &id : state.usbInstanceIds)
                ids << QString::fromStdWString(id);
        return true;
    }
    return fromSysfs(ids);
}

} // namespace platform
