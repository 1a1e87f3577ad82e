#include "platform/serialports/SerialPorts.h"

#include "platform/settings/Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <fcntl.h>
#include <libudev.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace serialports {
namespace {

QString fixturePath()
{
    return setting(QStringLiteral("serialports.fixture")).trimmed();
}

QList<PortInfo> fixturePorts(const QString &path, QStringList *allIds)
{
    QList<PortInfo> ports;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return ports;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() < 2)
            continue;
        bool present = true;
        for (int i = 2; i < parts.size(); ++i) {
            if (parts[i].startsWith(QLatin1String("while-absent=")))
                present = !QFileInfo::exists(parts[i].mid(13));
        }
        if (!present)
            continue;
        if (allIds)
            allIds->append(parts[0]);
        ports.append({parts[0], parts[1]});
    }
    return ports;
}

QString attr(udev_device *dev, const char *name)
{
    const char *v = dev ? udev_device_get_sysattr_value(dev, name) : nullptr;
    return v ? QString::fromUtf8(v).trimmed() : QString();
}

// "USB\VID_xxxx&PID_xxxx[&MI_nn]\<serial or bus path>" of a USB interface or device.
QString instanceIdOf(udev_device *usbDevice, udev_device *usbInterface)
{
    const QString vid = attr(usbDevice, "idVendor").toUpper();
    const QString pid = attr(usbDevice, "idProduct").toUpper();
    if (vid.isEmpty() || pid.isEmpty())
        return QString();
    QString id = QStringLiteral("USB\\VID_%1&PID_%2").arg(vid, pid);
    if (usbInterface) {
        const QString num = attr(usbInterface, "bInterfaceNumber").toUpper();
        if (!num.isEmpty())
            id += QStringLiteral("&MI_") + num;
    }
    QString tail = attr(usbDevice, "serial");
    if (tail.isEmpty()) {
        const char *sys = udev_device_get_sysname(usbDevice);
        tail = sys ? QString::fromUtf8(sys) : QString();
    }
    return id + QLatin1Char('\\') + tail;
}

template <typename F>
void forEachUdev(const char *subsystem, F &&visit)
{
    udev *u = udev_new();
    if (!u)
        return;
    udev_enumerate *e = udev_enumerate_new(u);
    if (e) {
        udev_enumerate_add_match_subsystem(e, subsystem);
        udev_enumerate_scan_devices(e);
        udev_list_entry *entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e))
        {
            udev_device *dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
            if (!dev)
                continue;
            visit(dev);
            udev_device_unref(dev);
        }
        udev_enumerate_unref(e);
    }
    udev_unref(u);
}

} // namespace

QList<PortInfo> listPorts()
{
    const QString fixture = fixturePath();
    if (!fixture.isEmpty())
        return fixturePorts(fixture, nullptr);
    QList<PortInfo> ports;
    forEachUdev("tty", [&](udev_device *tty) {
        const char *node = udev_device_get_devnode(tty);
        udev_device *iface = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface");
        udev_device *usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
        if (!node || !usb)
            return;
        const QString id = instanceIdOf(usb, iface);
        if (!id.isEmpty())
            ports.append({id, QString::fromUtf8(node)});
    });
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
    forEachUdev("usb", [&](udev_device *dev) {
        const char *type = udev_device_get_devtype(dev);
        if (!type)
            return;
        if (qstrcmp(type, "usb_interface") == 0) {
            udev_device *usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device");
            const QString id = instanceIdOf(usb, dev);
            if (!id.isEmpty())
                ids.append(id);
        } else if (qstrcmp(type, "usb_device") == 0) {
            const QString id = instanceIdOf(dev, nullptr);
            if (!id.isEmpty())
                ids.append(id);
        }
    });
    return ids;
}

bool canOpenExclusively(const QString &portName)
{
    if (!portName.startsWith(QLatin1Char('/')))
        return false;
    const QByteArray path = QFile::encodeName(portName);
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = isatty(fd) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (ok)
        ::flock(fd, LOCK_UN);
    ::close(fd);
    return ok;
}

} // namespace serialports
} // namespace platform
