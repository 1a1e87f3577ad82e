/*
 * Lists USB serial ports and USB instance ids, either from sysfs or from a fixture file named by
 * the "serialports.fixture" setting. listPorts and presentInstanceIds both check that setting
 * first and use the fixture's lines whenever it is set. instanceIdOf builds an id from the USB
 * device's vendor and product attributes, the interface number when an interface is given, and the
 * device's serial or, failing that, its sysfs name. canOpenExclusively probes a device node by
 * opening it without blocking and then taking and at once releasing a non-blocking exclusive
 * flock.
 */
#include "platform/serialports/SerialPorts.h"

#include "platform/hidraw/Sysfs.h"
#include "platform/paths/PathSettings.h"
#include "platform/readfile/RegularFile.h"
#include "platform/settings/Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace serialports {
namespace {

QString fixturePath()
{
    return pathSetting(QStringLiteral("serialports.fixture"));
}

QList<PortInfo> fixturePorts(const QString &path, QStringList *allIds)
{
    QList<PortInfo> ports;
    QByteArray bytes;
    QString reason;
    // Reads at most 1 MiB; a file that cannot be read gives an empty list.
    if (platform::readRegularFile(path, 1 << 20, bytes, reason) != platform::ReadRegular::Read)
        return ports;
    for (const QString &raw : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The first field is the instance id and the second the device node; lines with fewer than
        // two fields are skipped, and extra fields other than the two conditions are ignored.
        if (parts.size() < 2)
            continue;
        // Every condition must hold: "while-absent=/a while-present=/b" lists the port only while
        // /a is missing and /b exists. 13 and 14 are the lengths of the two prefixes.
        bool present = true;
        for (int i = 2; i < parts.size(); ++i) {
            if (parts[i].startsWith(QLatin1String("while-absent=")))
                present = present && !QFileInfo::exists(parts[i].mid(13));
            else if (parts[i].startsWith(QLatin1String("while-present=")))
                present = present && QFileInfo::exists(parts[i].mid(14));
        }
        if (!present)
            continue;
        if (allIds)
            allIds->append(parts[0]);
        ports.append({parts[0], parts[1]});
    }
    return ports;
}

QString attr(const sysfs::Device &dev, const char *name)
{
    // An invalid device gives an empty string; trimming drops the newline that ends a sysfs
    // attribute.
    return dev.valid() ? QString::fromUtf8(dev.attr(name).c_str()).trimmed() : QString();
}

// "USB\VID_xxxx&PID_xxxx[&MI_nn]\<serial or bus path>" of a USB interface or device.
QString instanceIdOf(const sysfs::Device &usbDevice, const sysfs::Device &usbInterface)
{
    const QString vid = attr(usbDevice, "idVendor").toUpper();
    const QString pid = attr(usbDevice, "idProduct").toUpper();
    // Without a vendor or product id the result is empty, and the callers skip it.
    if (vid.isEmpty() || pid.isEmpty())
        return QString();
    QString id = QStringLiteral("USB\\VID_%1&PID_%2").arg(vid, pid);
    if (usbInterface.valid()) {
        const QString num = attr(usbInterface, "bInterfaceNumber").toUpper();
        if (!num.isEmpty())
            id += QStringLiteral("&MI_") + num;
    }
    QString tail = attr(usbDevice, "serial");
    // With no serial attribute, the device's sysfs name is used.
    if (tail.isEmpty())
        tail = QString::fromUtf8(usbDevice.sysName().c_str());
    return id + QLatin1Char('\\') + tail;
}

} // namespace

QList<PortInfo> listPorts()
{
    const QString fixture = fixturePath();
    if (!fixture.isEmpty())
        return fixturePorts(fixture, nullptr);
    QList<PortInfo> ports;
    for (const sysfs::Device &tty : sysfs::devicesOf("tty")) {
        const std::string node = tty.devNode();
        const sysfs::Device usb = tty.parentWith("usb", "usb_device");
        // A tty without a device node, or one not under a USB device, is skipped; when no USB
        // interface is found, the id has no MI part.
        if (node.empty() || !usb.valid())
            continue;
        const QString id = instanceIdOf(usb, tty.parentWith("usb", "usb_interface"));
        if (!id.isEmpty())
            ports.append({id, QString::fromUtf8(node.c_str())});
    }
    return ports;
}

QStringList presentInstanceIds()
{
    QStringList ids;
    const QString fixture = fixturePath();
    if (!fixture.isEmpty()) {
        fixturePorts(fixture, &ids);
        return ids;
    }
    // Devices and interfaces are both listed, so a device with interfaces gives a plain id and one
    // id for each interface.
    for (const sysfs::Device &dev : sysfs::devicesOf("usb")) {
        const std::string type = dev.property("DEVTYPE");
        QString id;
        if (type == "usb_interface")
            id = instanceIdOf(dev.parentWith("usb", "usb_device"), dev);
        else if (type == "usb_device")
            id = instanceIdOf(dev, sysfs::Device());
        if (!id.isEmpty())
            ids.append(id);
    }
    return ids;
}

bool canOpenExclusively(const QString &portName)
{
    if (!portName.startsWith(QLatin1Char('/')))
        return false;
    const QByteArray path = QFile::encodeName(portName);
    // O_NONBLOCK keeps the open from waiting on the line, and O_NOCTTY keeps the port from
    // becoming this process's controlling terminal.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The lock is released at once because this is only a probe; a program that holds the port
    // without flock is not detected here.
    bool ok = isatty(fd) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (ok)
        ::flock(fd, LOCK_UN);
    ::close(fd);
    return ok;
}

} // namespace serialports
} // namespace platform
