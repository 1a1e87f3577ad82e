// The hidraw and serial-port backends, run for real (sysfs walk, open, read,
// write, ioctl) on a sysfs and /dev tree laid out the way the kernel lays
// them out.
#include "TestSupport.h"

#include "platform/hidraw/HidBackend.h"
#include "platform/hidraw/Sysfs.h"
#include "platform/serialports/SerialPorts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace hid = platform::hid;

const char kUsb[] = "sys/devices/pci0000:00/0000:00:14.0/usb1/";

class SysfsTree {
public:
    explicit SysfsTree(const QString &root) : m_root(root) {}

    // An ASSERT failure only returns from this helper. SetUp checks HasFatalFailure to stop the
    // test.
    void put(const QString &rel, const QByteArray &bytes) { ASSERT_TRUE(testsupport::writeAll(m_root + "/" + rel, bytes)) << rel.toStdString(); }
    // A symbolic link with a relative target, as sysfs has them.
    void link(const QString &rel, const QString &targetRel)
    {
        const QString at = m_root + "/" + rel;
        QDir().mkpath(QFileInfo(at).path());
        // The target directory is created so that no link dangles and later links into it (such as
        // sys/bus/usb/devices) have a parent.
        QDir().mkpath(m_root + "/" + targetRel);
        // The target is made relative to the link's own directory. For rx + "/subsystem" pointing
        // at sys/bus/usb this gives "../../../../../bus/usb".
        const QString target = QDir(QFileInfo(at).path()).relativeFilePath(m_root + "/" + targetRel);
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0) << rel.toStdString();
    }
    void device(const QString &dir, const QString &subsystemRel, const QByteArray &uevent)
    {
        put(dir + "/uevent", uevent);
        link(dir + "/subsystem", subsystemRel);
    }
    void fifo(const QString &rel)
    {
        QDir().mkpath(QFileInfo(m_root + "/" + rel).path());
        // A FIFO stands in for the device node, so bytes written to /dev/hidraw0 can be read back
        // from it.
        ASSERT_EQ(::mkfifo(QFile::encodeName(m_root + "/" + rel).constData(), 0600), 0);
    }

private:
    QString m_root;
};

// A composite receiver (interface 2 of 4) with a vendor collection, a
// Bluetooth keyboard without USB parents, a node whose descriptor is longer
// than the kernel allows, and a USB modem with one serial port.
void buildTree(SysfsTree &t, const QByteArray &descriptor)
{
    const QString rx = QString(kUsb) + "1-2";
    t.device(rx, "sys/bus/usb", "MAJOR=189\nMINOR=1\nDEVNAME=bus/usb/001/002\nDEVTYPE=usb_device\nDRIVER=usb\n"
                                "PRODUCT=b05/1973/100\nTYPE=0/0/0\nBUSNUM=001\nDEVNUM=002\n");
    t.put(rx + "/idVendor", "0b05\n");
    t.put(rx + "/idProduct", "1973\n");
    t.put(rx + "/bcdDevice", "0104\n");
    // The leading space is kept as the kernel prints this value, so the reader has to trim it;
    // rx.numInterfaces is still expected to be 4.
    t.put(rx + "/bNumInterfaces", " 4\n");
    t.put(rx + "/manufacturer", "Zentavo\n");
    t.put(rx + "/product", "Wireless Receiver\n");
    t.put(rx + "/serial", "A1B2C3\n");
    // Device descriptor: manufacturer string 1, product 2, serial 3.
    t.put(rx + "/descriptors", QByteArray::fromHex("12010002000000400b0573190401010203010902220001010080fa"));
    const QString rxIf = rx + "/1-2:1.2";
    t.device(rxIf, "sys/bus/usb", "DEVTYPE=usb_interface\nDRIVER=usbhid\nPRODUCT=b05/1973/104\nINTERFACE=3/0/0\n");
    t.put(rxIf + "/bInterfaceNumber", "02\n");
    const QString rxHid = rxIf + "/0003:0B05:1973.0001";
    t.device(rxHid, "sys/bus/hid", "DRIVER=hid-generic\nHID_ID=0003:00000B05:00001973\nHID_NAME=Zentavo Wireless Receiver\n"
                                   "HID_PHYS=usb-0000:00:14.0-2/input2\nHID_UNIQ=A1B2C3\n"
                                   "MODALIAS=hid:b0003g0001v00000B05p00001973\n");
    t.put(rxHid + "/report_descriptor", descriptor);
    t.device(rxHid + "/hidraw/hidraw0", "sys/class/hidraw", "MAJOR=242\nMINOR=0\nDEVNAME=hidraw0\n");
    // Each hidraw class device links back to its hid device through "device", and the class
    // directory links to it. Enumeration starts from sys/class/hidraw and walks up from there.
    t.link(rxHid + "/hidraw/hidraw0/device", rxHid);
    t.link("sys/class/hidraw/hidraw0", rxHid + "/hidraw/hidraw0");
    t.fifo("dev/hidraw0");

    // This device is under the virtual uhid tree and has no USB ancestors, so only its uevent and
    // report descriptor describe it.
    const QString bt = "sys/devices/virtual/misc/uhid/0005:1234:ABCD.0002";
    t.device(bt, "sys/bus/hid", "DRIVER=hid-generic\nHID_ID=0005:00001234:0000ABCD\nHID_NAME=BT Keys\n"
                                "HID_PHYS=00:11:22:33:44:55\nHID_UNIQ=aa:bb:cc:dd:ee:ff\n");
    t.put(bt + "/report_descriptor", descriptor);
    t.device(bt + "/hidraw/hidraw1", "sys/class/hidraw", "MAJOR=242\nMINOR=1\nDEVNAME=hidraw1\n");
    t.link(bt + "/hidraw/hidraw1/device", bt);
    t.link("sys/class/hidraw/hidraw1", bt + "/hidraw/hidraw1");
    t.fifo("dev/hidraw1");

    const QString big = "sys/devices/virtual/misc/uhid/0005:1234:ABCE.0003";
    t.device(big, "sys/bus/hid", "HID_ID=0005:00001234:0000ABCE\nHID_NAME=Too long\n");
    // The length is past the kernel's limit and the content is one repeated byte, so only the size
    // decides that this node is left out.
    t.put(big + "/report_descriptor", QByteArray(4097, '\x06'));
    t.device(big + "/hidraw/hidraw2", "sys/class/hidraw", "MAJOR=242\nMINOR=2\nDEVNAME=hidraw2\n");
    t.link(big + "/hidraw/hidraw2/device", big);
    t.link("sys/class/hidraw/hidraw2", big + "/hidraw/hidraw2");
    t.fifo("dev/hidraw2");

    const QString modem = QString(kUsb) + "1-3";
    // The modem has no serial file, so its instance ids end with the sysfs name "1-3" instead.
    t.device(modem, "sys/bus/usb", "DEVTYPE=usb_device\nDRIVER=usb\nPRODUCT=b05/1a2b/1\n");
    t.put(modem + "/idVendor", "0b05\n");
    t.put(modem + "/idProduct", "1a2b\n");
    t.put(modem + "/bNumInterfaces", " 2\n");
    const QString modemIf = modem + "/1-3:1.0";
    t.device(modemIf, "sys/bus/usb", "DEVTYPE=usb_interface\nDRIVER=cdc_acm\nINTERFACE=2/2/1\n");
    t.put(modemIf + "/bInterfaceNumber", "00\n");
    t.device(modemIf + "/tty/ttyACM0", "sys/class/tty", "MAJOR=166\nMINOR=0\nDEVNAME=ttyACM0\n");
    t.link("sys/class/tty/ttyACM0", modemIf + "/tty/ttyACM0");
    // A console terminal without USB parents is no port of ours.
    t.device("sys/devices/virtual/tty/tty0", "sys/class/tty", "MAJOR=4\nMINOR=0\nDEVNAME=tty0\n");
    t.link("sys/class/tty/tty0", "sys/devices/virtual/tty/tty0");
    // One bus link for each USB device and interface; presentInstanceIds is expected to give
    // exactly these four ids.
    for (const QString &d : {rx, rxIf, modem, modemIf})
        t.link("sys/bus/usb/devices/" + QFileInfo(d).fileName(), d);
}

std::string hex(const std::vector<uint8_t> &bytes)
{
    // Compares byte vectors as hex text, which prints readably on failure.
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())).toHex().toStdString();
}

class SysfsBackends : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        SysfsTree tree(tmp.path());
        buildTree(tree, descriptor);
        // Needed because ASSERTs inside the tree helpers only return from the helper itself, not
        // from SetUp.
        ASSERT_FALSE(HasFatalFailure());
        // The root is process-wide state used by every sysfs and /dev lookup, so TearDown sets it
        // again after each test.
        platform::sysfs::setRoot(QFile::encodeName(tmp.path()).toStdString());
    }
    void TearDown() override { platform::sysfs::setRoot(std::string()); }

    QTemporaryDir tmp;
    // A vendor collection with a 32-byte feature report (id 9).
    const QByteArray descriptor = QByteArray::fromHex("0600ff0901a1018509090115002600ff7508951fb102c0");
};

TEST_F(SysfsBackends, HidrawNodesWithTheirUsbParents)
{
    hid::Backend &b = hid::hidrawBackend();
    std::vector<hid::NodeInfo> nodes;
    ASSERT_TRUE(b.enumerate(nodes));
    // The node with an oversized descriptor is left out.
    ASSERT_EQ(nodes.size(), 2u);
    // The order of enumeration is not assumed; the two nodes are told apart by path.
    const hid::NodeInfo &rx = nodes[0].node == "/dev/hidraw0" ? nodes[0] : nodes[1];
    const hid::NodeInfo &bt = nodes[0].node == "/dev/hidraw0" ? nodes[1] : nodes[0];
    EXPECT_EQ(rx.node, "/dev/hidraw0");
    EXPECT_EQ(rx.sysName, "hidraw0");
    // The expected bus types, 3 here and 5 for Bluetooth, match the first field of each HID_ID.
    EXPECT_EQ(rx.busType, 3);
    EXPECT_EQ(rx.vendorId, 0x0b05);
    EXPECT_EQ(rx.productId, 0x1973);
    EXPECT_EQ(rx.version, 0x0104);
    EXPECT_EQ(rx.interfaceNumber, 2);
    EXPECT_EQ(rx.numInterfaces, 4);
    EXPECT_EQ(rx.manufacturer, "Zentavo");
    EXPECT_EQ(rx.product, "Wireless Receiver");
    EXPECT_EQ(rx.serial, "A1B2C3");
    EXPECT_EQ(hex(rx.descriptor), descriptor.toHex().toStdString());
    // The expected path is built from vendor, product, the interface number "02" and the node's
    // sysName.
    EXPECT_EQ(hid::devicePath(rx, 1, 1), "\\\\?\\hid#vid_0b05&pid_1973&mi_02#hidraw0");
    // Bluetooth: everything from the hid device alone.
    EXPECT_EQ(bt.node, "/dev/hidraw1");
    EXPECT_EQ(bt.busType, 5);
    EXPECT_EQ(bt.vendorId, 0x1234);
    EXPECT_EQ(bt.productId, 0xabcd);
    // -1 is expected when there is no USB interface parent to supply a number.
    EXPECT_EQ(bt.interfaceNumber, -1);
    EXPECT_EQ(bt.product, "BT Keys");
    EXPECT_EQ(bt.serial, "aa:bb:cc:dd:ee:ff");

    hid::NodeInfo one;
    ASSERT_TRUE(b.describe("/dev/hidraw1", one));
    EXPECT_EQ(one.product, "BT Keys");
    // A missing node, the node with the oversized descriptor, and a path that leaves /dev are all
    // refused.
    EXPECT_FALSE(b.describe("/dev/hidraw9", one));
    EXPECT_FALSE(b.describe("/dev/hidraw2", one));
    EXPECT_FALSE(b.describe("/dev/..", one));

    // Indexed strings as the device descriptor numbers them.
    const std::vector<std::pair<int, std::string>> strings = {
        {0, ""}, {1, "Zentavo"}, {2, "Wireless Receiver"}, {3, "A1B2C3"}, {4, ""}};
    // Only indices 1 to 3 name strings in rx's descriptor. For 0 and 4 the call returns false and
    // the text stays empty; text is fresh on each pass.
    for (const auto &s : strings) {
        std::string text;
        EXPECT_EQ(b.indexedString("/dev/hidraw0", s.first, text), !s.second.empty()) << s.first;
        EXPECT_EQ(text, s.second) << s.first;
    }
    std::string text;
    EXPECT_FALSE(b.indexedString("/dev/hidraw1", 2, text));  // no USB device behind it
    // Without a USB device, the product string is expected to match HID_NAME from the hid uevent.
    EXPECT_TRUE(b.productString("/dev/hidraw1", text));
    EXPECT_EQ(text, "BT Keys");
}

TEST_F(SysfsBackends, HidrawReportsMoveThroughTheNode)
{
    hid::Backend &b = hid::hidrawBackend();
    // The node is a pipe here, so what is written comes back.
    const int in = b.open("/dev/hidraw0", true, false);
    ASSERT_GE(in, 0);
    const int out = b.open("/dev/hidraw0", false, true);
    ASSERT_GE(out, 0);
    EXPECT_EQ(b.open("/dev/hidraw9", true, false), -1);
    // The FIFO's real location under the temporary root is refused: node names are looked up under
    // the set root, so this path names nothing there.
    EXPECT_EQ(b.open(QFile::encodeName(tmp.path() + "/dev/hidraw0").toStdString(), true, false), -1);
    const uint8_t report[] = {0x09, 0x01, 0x02, 0x03};
    EXPECT_EQ(b.write(out, report, sizeof report), 4);
    pollfd p{in, POLLIN, 0};
    // Waits up to ten seconds for the written report, so a lost write fails the test instead of
    // blocking the read.
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    uint8_t buf[64] = {};
    ASSERT_EQ(::read(in, buf, sizeof buf), 4);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), std::vector<uint8_t>(report, report + 4));
    // A pipe answers none of the hidraw requests: each is a failure, not a success.
    uint8_t feature[8] = {0x09};
    // The hidraw ioctls fail on a pipe, and the backend must report this as false.
    EXPECT_FALSE(b.getFeature(in, feature, sizeof feature));
    EXPECT_FALSE(b.setFeature(out, report, sizeof report));
    EXPECT_FALSE(b.setOutputReport(out, report, sizeof report));
    b.close(in);
    b.close(out);
}

TEST_F(SysfsBackends, SerialPortsOfUsbDevices)
{
    using namespace platform::serialports;
    const QList<PortInfo> ports = listPorts();
    ASSERT_EQ(ports.size(), 1);
    // With no USB serial, the last part of the id is the device's sysfs name; rx's ids end with
    // its serial A1B2C3.
    EXPECT_EQ(ports[0].instanceId, "USB\\VID_0B05&PID_1A2B&MI_00\\1-3");
    EXPECT_EQ(ports[0].portName, "/dev/ttyACM0");
    QStringList present = presentInstanceIds();
    present.sort();
    EXPECT_EQ(present, (QStringList{"USB\\VID_0B05&PID_1973&MI_02\\A1B2C3", "USB\\VID_0B05&PID_1973\\A1B2C3",
                                    "USB\\VID_0B05&PID_1A2B&MI_00\\1-3", "USB\\VID_0B05&PID_1A2B\\1-3"}));

    // A terminal can be had alone until somebody holds it; a pipe is no port.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    // grantpt and unlockpt are required before the slave side named by ptsname can be opened.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString terminal = QString::fromLocal8Bit(::ptsname(master));
    EXPECT_TRUE(canOpenExclusively(terminal));
    const int holder = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // An exclusive flock held by another descriptor is what canOpenExclusively is expected to see;
    // once it is closed, the terminal is free again.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(canOpenExclusively(terminal));
    ::close(holder);
    EXPECT_TRUE(canOpenExclusively(terminal));
    // The FIFO node is not a terminal, so it does not count as a port.
    EXPECT_FALSE(canOpenExclusively(tmp.path() + "/dev/hidraw0"));
    ::close(master);
}

} // namespace
