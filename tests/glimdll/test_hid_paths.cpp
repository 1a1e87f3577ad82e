/*
 * Checks how a hidraw node's recorded udev properties become a NodeInfo and a device path in the
 * hid# form that callers filter on. It also checks that the hidraw backend opens only hidraw
 * nodes. Each parameter goes through nodeFromProperties and, if accepted, through devicePath with
 * its collection number and count. A refused node must return false and give a reason.
 */
#include "platform/hidraw/HidNode.h"

#include <gtest/gtest.h>

using namespace platform::hid;

namespace {

using Props = std::map<std::string, std::string>;

// One recorded node, with the collection number and count passed to devicePath, the expected path,
// and the version expected in NodeInfo (0 where bcdDevice is absent).
struct PathCase {
    const char *name;
    Props props;          // as recorded from udev for one hidraw node
    int collection, count;
    const char *path;     // expected, empty when the node is refused
    uint16_t version;
};

class PathSynthesis : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathSynthesis, FromRecordedUdevProperties)
{
    const PathCase &c = GetParam();
    NodeInfo node;
    std::string why;
    const bool ok = nodeFromProperties(c.props, node, &why);
    // An empty expected path marks a node that must be refused, with a non-empty reason written to
    // the out string.
    if (std::string(c.path).empty()) {
        EXPECT_FALSE(ok);
        EXPECT_FALSE(why.empty());
        return;
    }
    ASSERT_TRUE(ok) << why;
    EXPECT_EQ(devicePath(node, c.collection, c.count), c.path);
    EXPECT_EQ(node.version, c.version);
}

// For composite_receiver, HID_ID 0003:00000B05:00001973 gives vid_0b05 and pid_1973. Interface 02
// of " 4" (leading space tolerated) adds mi_02, collection 2 of 2 adds col02, and /dev/hidraw5
// ends it with hidraw5. The single-interface mouse gets neither mi_ nor col, and Bluetooth gets
// col01 but no mi_.
INSTANTIATE_TEST_SUITE_P(
    Udev, PathSynthesis,
    ::testing::Values(
        // A receiver's second collection on interface 2 of four.
        PathCase{"composite_receiver",
                 {{"DEVNAME", "/dev/hidraw5"}, {"HID_ID", "0003:00000B05:00001973"},
                  {"HID_PHYS", "usb-0000:00:14.0-2/input2"}, {"usb_interface.bInterfaceNumber", "02"},
                  {"usb_device.bNumInterfaces", " 4"}, {"usb_device.bcdDevice", "0104"}},
                 2, 2, "\\\\?\\hid#vid_0b05&pid_1973&mi_02&col02#hidraw5", 0x0104},
        // A plain mouse: one interface, one collection.
        PathCase{"single_interface",
                 {{"DEVNAME", "/dev/hidraw0"}, {"HID_ID", "0003:0000046D:0000C077"},
                  {"usb_interface.bInterfaceNumber", "00"}, {"usb_device.bNumInterfaces", " 1"},
                  {"usb_device.bcdDevice", "7200"}},
                 1, 1, "\\\\?\\hid#vid_046d&pid_c077#hidraw0", 0x7200},
        // sysfs attribute missing: the interface comes from HID_PHYS.
        PathCase{"interface_from_phys",
                 {{"DEVNAME", "/dev/hidraw9"}, {"HID_ID", "0003:00000B05:00001973"},
                  {"HID_PHYS", "usb-0000:00:14.0-2/input3"}, {"usb_device.bNumInterfaces", "4"}},
                 1, 1, "\\\\?\\hid#vid_0b05&pid_1973&mi_03#hidraw9", 0},
        // Bluetooth: no USB parents, no interface.
        PathCase{"bluetooth",
                 {{"DEVNAME", "/dev/hidraw7"}, {"HID_ID", "0005:0000045E:000002E0"},
                  {"HID_PHYS", "aa:bb:cc:dd:ee:ff"}},
                 1, 3, "\\\\?\\hid#vid_045e&pid_02e0&col01#hidraw7", 0},
        PathCase{"garbled_id", {{"DEVNAME", "/dev/hidraw1"}, {"HID_ID", "0003:zz:1"}}, 1, 1, "", 0},
        PathCase{"no_node", {{"HID_ID", "0003:00000B05:00001973"}}, 1, 1, "", 0}),
    [](const ::testing::TestParamInfo<PathCase> &info) { return std::string(info.param.name); });

// The upper-case filter finds the lower-case path. A different collection (col01) or interface
// (mi_03) does not match, and an empty filter matches anything.
TEST(PathSynthesis, CallersFiltersMatchWithoutCase)
{
    NodeInfo node;
    ASSERT_TRUE(nodeFromProperties({{"DEVNAME", "/dev/hidraw5"}, {"HID_ID", "0003:00000B05:00001973"},
                                    {"usb_interface.bInterfaceNumber", "02"}, {"usb_device.bNumInterfaces", "4"}},
                                   node));
    const std::string col2 = devicePath(node, 2, 2);
    EXPECT_TRUE(containsNoCase(col2, "VID_0b05&PID_1973&MI_02&Col02"));
    EXPECT_FALSE(containsNoCase(devicePath(node, 1, 2), "VID_0b05&PID_1973&MI_02&Col02"));
    EXPECT_FALSE(containsNoCase(col2, "VID_0b05&PID_1973&MI_03"));
    EXPECT_TRUE(containsNoCase(col2, ""));
    EXPECT_TRUE(containsNoCase(col2, "HIDRAW5"));
}

} // namespace

#include "platform/hidraw/HidBackend.h"

namespace {

TEST(HidrawBackend, OpensOnlyHidrawNodes)
{
    Backend &b = hidrawBackend();
    EXPECT_EQ(b.open("/etc/passwd", true, false), -1);
    // Paths that climb out of /dev through "..", and the bare prefix with no node number, are
    // refused whatever the flags.
    EXPECT_EQ(b.open("/dev/../etc/passwd", true, true), -1);
    EXPECT_EQ(b.open("/dev/hidraw0/../../etc/passwd", true, false), -1);
    EXPECT_EQ(b.open("/dev/hidraw", true, false), -1);
    // Listing works whether or not this machine has HID devices; every node
    // found carries a path that callers can match.
    std::vector<NodeInfo> nodes;
    // Enumeration may fail or find nothing on a machine without HID devices, so checks run only
    // over what it returns.
    if (b.enumerate(nodes)) {
        for (const NodeInfo &n : nodes) {
            EXPECT_EQ(n.node.rfind("/dev/hidraw", 0), 0u);
            EXPECT_FALSE(n.descriptor.empty());
        }
    }
}

} // namespace
