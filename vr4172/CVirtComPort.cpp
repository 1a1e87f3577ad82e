/*
 * Finds the bootloader's serial port by a case-insensitive substring match of the bootloader id,
 * first against present devices and then against each listed port's instance id, and takes the
 * first matching port that opens exclusively.
 */
#include "CVirtComPort.h"

#include "platform/serialports/SerialPorts.h"

#include <QDebug>

bool CVirtComPort::IsDevicePresent(const QString &hardwareId) const
{
    // Without this check an empty id would be contained in every instance id, so the method
    // answers false instead.
    const QString wanted = hardwareId.isEmpty() ? m_bootloaderId : hardwareId;
    if (wanted.isEmpty())
        return false;
    for (const QString &id : platform::serialports::presentInstanceIds()) {
        if (id.contains(wanted, Qt::CaseInsensitive)) {
            qDebug().noquote() << id;
            return true;
        }
    }
    return false;
}

QString CVirtComPort::FindPort() const
{
    // The presence check runs first, so ports are not listed when no device carries the id.
    if (m_bootloaderId.isEmpty() || !IsDevicePresent())
        return QString();
    int tried = 0;
    bool anyForId = false;
    for (const platform::serialports::PortInfo &p : platform::serialports::listPorts()) {
        if (!p.instanceId.contains(m_bootloaderId, Qt::CaseInsensitive))
            continue;
        anyForId = true;
        // Only ports whose instance id matches are counted, and the 101st match ends the search
        // without being tried.
        if (++tried > 100)
            break;
        qDebug().noquote() << QStringLiteral("Found COM PortName %1").arg(p.portName);
        if (CanOpen(p.portName))
            return p.portName;
    }
    qDebug().noquote() << (anyForId ? "Found bootldr ID in registry." : "No found bootldr ID in registry.");
    return QString();
}

bool CVirtComPort::CanOpen(const QString &portName)
{
    return platform::serialports::canOpenExclusively(portName);
}
