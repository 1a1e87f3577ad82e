#pragma once
// Finds the serial port of the receiver's bootloader by its hardware id.
#include <QString>

class CVirtComPort {
public:
    explicit CVirtComPort(const QString &bootloaderId) : m_bootloaderId(bootloaderId) {}

    // True when a present device's instance id contains hardwareId (the
    // bootloader id when empty), without regard to case.
    bool IsDevicePresent(const QString &hardwareId = QString()) const;

    // The first port of the bootloader device that can be opened
    // exclusively; empty when there is none. At most 100 ports are tried.
    QString FindPort() const;

    // The port exists and no other program holds it.
    static bool CanOpen(const QString &portName);

private:
    QString m_bootloaderId;
};
