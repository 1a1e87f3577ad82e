// Reports, strings and versions by path substring, against simulated devices.
#include "GlimTestSupport.h"
#include "HidDescriptors.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <iterator>
#include <atomic>
#include <thread>

using namespace glimtest;

namespace {

// Each device gives its descriptor, vendor and product ids, interface number, interface count,
// version and product string in that order, the same values the scripted test below writes as mi=,
// interfaces=, version= and product=. kMi3 and kMi2 share vendor and product ids, so only a path
// part such as "mi_03" or "col02" tells them apart.
const Dev kMi3{&descriptors::vendorNoIds, 0x0b05, 0x1973, 3, 4, 0x0104, "Receiver"};
const Dev kMi2{&descriptors::twoCollections, 0x0b05, 0x1973, 2, 4, 0x0104, "Receiver"};
// The same two-collection descriptor under another product id, so the index rule cases can tell a
// first and a second col02 apart.
const Dev kOtherMi2{&descriptors::twoCollections, 0x0b05, 0x1975, 2, 4, 0x0001, "Second receiver"};
const Dev kFeatureOnly{&descriptors::vendor, 0x0b05, 0x1976, 1, 2, 0x0002, "Vendor"};
const Dev kKeyboard{&descriptors::keyboard, 0x1234, 0x0001, 0, 1, 0x0200, "Keyboard"};
const Dev kLight{&descriptors::lighting, 0x1234, 0x0004, 0, 1, 0x0001, "Light"};

// Byte 0 is report id 0. From byte 4 on, each byte holds its own index (byte 64 is 64), so a
// captured report that lost or moved a byte no longer compares equal.
std::vector<uint8_t> outputReport()
{
    std::vector<uint8_t> r(65);
    r[0] = 0x00;
    r[1] = 0x41;
    r[2] = 0x01;
    r[3] = 0x08;
    for (size_t i = 4; i < r.size(); ++i)
        r[i] = uint8_t(i);
    return r;
}

// 32 bytes of 0x5C with report id 9 first and the caller's step last. For example,
// featureReport(0xFE) ends in 0xFE, so a readback shows which call wrote it.
std::vector<uint8_t> featureReport(uint8_t step)
{
    std::vector<uint8_t> r(32, 0x5C);
    r[0] = 0x09;
    r[31] = step;
    return r;
}

class Reports : public GlimFixture {
protected:
    // Devices are added in order, so ids[i] is the simulator id of devices[i]. The library is then
    // opened with one filter on a path part; the default "vid_" matches every simulated device.
    // The ASSERT records a fatal failure but leaves only this helper.
    void listAll(const std::vector<Dev> &devices, const char *path = "vid_")
    {
        ids.clear();
        for (const Dev &d : devices)
            ids.push_back(addDevice(d, false));
        const QvHidDeviceFilter f{path, 0, 0, 0};
        ASSERT_EQ(QvHidInit(nullptr, &f, 1), 1);
    }
    std::vector<int> ids;
};

TEST_F(Reports, EmptyListAnswersFailureEverywhere)
{
    // No device was added: the init still succeeds, and every export below answers 0.
    const QvHidDeviceFilter f{"vid_0b05", 0, 0, 0};
    ASSERT_EQ(QvHidInit(nullptr, &f, 1), 1);
    auto out = outputReport();
    auto feature = featureReport(0xFE);
    char16_t text[64];
    // 7 is a marker: a failed version query must leave the caller's value untouched.
    uint16_t version = 7;
    EXPECT_EQ(QvHidGetNumberDevices(nullptr), 0);
    EXPECT_EQ(QvHidWrite(out.data(), 65, nullptr), 0);
    EXPECT_EQ(QvHidSetOutput(out.data(), 65, nullptr), 0);
    EXPECT_EQ(QvHidSetFeature(feature.data(), 32, nullptr), 0);
    EXPECT_EQ(QvHidGetFeature(feature.data(), 32, nullptr), 0);
    EXPECT_EQ(QvHidGetProductString(text, sizeof text, nullptr), 0);
    EXPECT_EQ(QvHidGetIndexString(1, text, sizeof text, nullptr), 0);
    EXPECT_EQ(QvHidGetVersion(nullptr, &version), 0);
    EXPECT_EQ(version, 7);
}

TEST_F(Reports, WritesGoToDevicesWhoseOutputReportHasThatLength)
{
    listAll({kMi3, kKeyboard, kLight});
    EXPECT_EQ(QvHidGetNumberDevices(nullptr), 3);
    // Path parts match regardless of case, so the upper-case form finds the receiver interface. A
    // part that no path contains counts 0.
    EXPECT_EQ(QvHidGetNumberDevices("VID_0B05&PID_1973&MI_03"), 1);
    EXPECT_EQ(QvHidGetNumberDevices("nowhere"), 0);
    const auto out = outputReport();

    // The one matching device records the 65 bytes unchanged, marked as a plain write rather than
    // a set-output request.
    EXPECT_EQ(QvHidWrite(out.data(), 65, "vid_0b05&pid_1973&MI_03"), 1);
    ASSERT_EQ(GlimSimReportCount(ids[0]), 1);
    int kind = 0;
    EXPECT_EQ(report(ids[0], 0, &kind), out);
    EXPECT_EQ(kind, GLIMSIM_WRITE);

    // The keyboard's output report is 2 bytes long: a 65-byte write fails.
    EXPECT_EQ(QvHidWrite(out.data(), 65, "vid_1234&pid_0001"), 0);
    EXPECT_EQ(GlimSimReportCount(ids[1]), 0);

    // No substring: every device with a 65-byte output report.
    EXPECT_EQ(QvHidWrite(out.data(), 65, nullptr), 1);
    EXPECT_EQ(GlimSimReportCount(ids[0]), 2);
    EXPECT_EQ(GlimSimReportCount(ids[1]), 0);
    EXPECT_EQ(GlimSimReportCount(ids[2]), 1);

    // A device that refuses: 0 when it was the only one.
    GlimSimSetHandler(ids[0], [](void *, int, int, uint8_t *, uint32_t) { return 0; }, nullptr);
    EXPECT_EQ(QvHidWrite(out.data(), 65, "mi_03"), 0);
    EXPECT_EQ(QvHidSetOutput(out.data(), 65, "mi_03"), 0);
    // A null handler gives the simulator back its own answer, so the same set-output now goes
    // through and is the last report recorded.
    GlimSimSetHandler(ids[0], nullptr, nullptr);
    EXPECT_EQ(QvHidSetOutput(out.data(), 65, "mi_03"), 1);
    EXPECT_EQ(report(ids[0], GlimSimReportCount(ids[0]) - 1, &kind), out);
    EXPECT_EQ(kind, GLIMSIM_SET_OUTPUT);
}

TEST_F(Reports, FeatureReportsFollowTheirCollectionAndReadBack)
{
    // kMi2 lists as two collections and kMi3 as one; only the col02 collection carries feature id
    // 9.
    listAll({kMi2, kMi3});
    auto feature = featureReport(0xFE);
    EXPECT_EQ(QvHidSetFeature(feature.data(), 32, nullptr), 1);
    ASSERT_EQ(GlimSimReportCount(ids[0]), 1);  // once: only col02 carries id 9
    EXPECT_EQ(GlimSimReportCount(ids[1]), 0);
    EXPECT_EQ(report(ids[0], 0), feature);

    // Only the id byte is filled in; the rest has to come from the device.
    std::vector<uint8_t> back(32, 0);
    back[0] = 0x09;
    // The read goes into the caller's buffer and comes back equal to the report set above.
    EXPECT_EQ(QvHidGetFeature(back.data(), 32, "col02"), 1);
    EXPECT_EQ(back, feature);

    feature[0] = 0x05;  // an id no listed collection carries
    EXPECT_EQ(QvHidSetFeature(feature.data(), 32, nullptr), 0);
}

// A kernel request carries at most 16383 bytes: a longer one would go out
// cut to its length modulo 16384 (16385 bytes: the id byte alone) and read
// back as a whole report. It is refused before any device is reached.
TEST_F(Reports, ARequestLongerThanTheKernelCarriesReachesNoDevice)
{
    listAll({kMi2, kMi3});
    // 16384 would be cut to 0 bytes, 16385 to 1, and 70000 to 70000 - 65536 = 4464. Each must be
    // refused with no report recorded on either device.
    for (uint32_t length : {16384u, 16385u, 70000u}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> buffer(length, 0);
        buffer[0] = 0x09;
        EXPECT_EQ(QvHidSetFeature(buffer.data(), length, nullptr), 0);
        EXPECT_EQ(QvHidGetFeature(buffer.data(), length, nullptr), 0);
        // Output reports here use id 0, so the id byte is changed before the set-output attempt.
        buffer[0] = 0x00;
        EXPECT_EQ(QvHidSetOutput(buffer.data(), length, nullptr), 0);
        EXPECT_EQ(GlimSimReportCount(ids[0]), 0);
        EXPECT_EQ(GlimSimReportCount(ids[1]), 0);
    }
    // Up to the bound a request still goes out.
    std::vector<uint8_t> most(16383, 0);
    most[0] = 0x09;
    EXPECT_EQ(QvHidSetFeature(most.data(), 16383, nullptr), 1);
    EXPECT_EQ(GlimSimReportCount(ids[0]), 1);
}

// One row of the index rule. It holds the devices in arrival order, the listing filter, the index
// and collection handed to QvHidSetDesiredDevInfo, and each device's expected report count after
// one set-feature.
struct IndexCase {
    const char *name;
    std::vector<Dev> devices;  // in arrival order
    const char *filter;
    uint16_t index, collection;
    std::vector<int> served;   // report count per device afterwards
};

class FeatureIndexRule : public Reports, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(FeatureIndexRule, ServesTheDesiredDevice)
{
    const IndexCase &c = GetParam();
    listAll(c.devices, c.filter);
    // Chooses which listed device a set-feature with no path part goes to.
    QvHidSetDesiredDevInfo(c.index, c.collection);
    auto feature = featureReport(0xEA);
    EXPECT_EQ(QvHidSetFeature(feature.data(), 32, nullptr), 1);
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(GlimSimReportCount(ids[i]), c.served[i]) << "device " << i;
}

// With two col02 devices, index 1 serves the first to arrive and index 2 the second. With the
// feature-only device listed first, index 2 with collection 2 serves that device alone, and 0, 0
// sends the report to all three.
INSTANTIATE_TEST_SUITE_P(
    Index, FeatureIndexRule,
    ::testing::Values(IndexCase{"second_col02", {kMi2, kOtherMi2}, "col02", 2, 2, {0, 1}},
                      IndexCase{"first_col02", {kMi2, kOtherMi2}, "col02", 1, 2, {1, 0}},
                      IndexCase{"uncounted_device_first", {kFeatureOnly, kMi2, kOtherMi2}, "vid_0b05", 2, 2, {1, 0, 0}},
                      IndexCase{"index_zero_serves_all", {kFeatureOnly, kMi2, kOtherMi2}, "vid_0b05", 0, 0, {1, 1, 1}}),
    [](const ::testing::TestParamInfo<IndexCase> &info) { return std::string(info.param.name); });

TEST_F(Reports, StringsAndVersions)
{
    listAll({kMi3, kKeyboard});
    // String index 2 of the receiver interface is set here; the product string comes from the Dev
    // entry.
    GlimSimSetString(ids[0], 2, "Glim Receiver");
    char16_t text[64];
    ASSERT_EQ(QvHidGetProductString(text, sizeof text, "mi_03"), 1);
    EXPECT_EQ(std::u16string(text), u"Receiver");
    ASSERT_EQ(QvHidGetIndexString(2, text, sizeof text, "mi_03"), 1);
    EXPECT_EQ(std::u16string(text), u"Glim Receiver");
    // An index with no string set answers 0.
    EXPECT_EQ(QvHidGetIndexString(7, text, sizeof text, "mi_03"), 0);
    // Cut to the buffer, always terminated.
    ASSERT_EQ(QvHidGetProductString(text, 8, "mi_03"), 1);
    EXPECT_EQ(std::u16string(text), u"Rec");

    uint16_t version = 0;
    // A null output pointer is refused even though the device is found.
    EXPECT_EQ(QvHidGetVersion("mi_03", nullptr), 0);
    EXPECT_EQ(QvHidGetVersion("mi_03", &version), 1);
    EXPECT_EQ(version, 0x0104);
    // With no path part the first listed device answers, the receiver interface added first.
    EXPECT_EQ(QvHidGetVersion(nullptr, &version), 1);  // the first listed
    EXPECT_EQ(version, 0x0104);
    EXPECT_EQ(QvHidGetVersion("vid_1234", &version), 1);
    EXPECT_EQ(version, 0x0200);
}

// What the firmware updater does with a receiver, scripted as a program's
// tests would: the feature report is refused, the output report makes the
// receiver leave for its bootloader, and it comes back later.
TEST_F(Reports, ScriptedReceiverLeavesAndComesBack)
{
    // mkstemp replaces the X's to make a unique file, which is closed at once and rewritten
    // through ofstream. The mark and return files take the same unique prefix, so separate runs do
    // not share them.
    char path[] = "/tmp/glimsimXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string mark = std::string(path) + " away";
    const std::string back = std::string(path) + " back";
    // Two lower-case hex digits per byte, the form the script's descriptor= field is given in.
    auto hex = [](const std::vector<uint8_t> &bytes) {
        std::string out;
        for (uint8_t b : bytes) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", b);
            out += h;
        }
        return out;
    };
    {
        std::ofstream s(path);
        s << "# the receiver's vendor interface and its two-collection interface\n"
          << "device rx vid=0b05 pid=1973 mi=3 interfaces=4 version=0104 product=\"VR receiver\" descriptor="
          << hex(descriptors::vendorNoIds) << "\n"
          << "device rx2 vid=0b05 pid=1973 mi=2 interfaces=4 descriptor=" << hex(descriptors::twoCollections) << "\n"
          << "refuse rx2 feature\n"
          << "leave rx write 0041..08 rx2   # both interfaces go\n"
          << "mark rx \"" << mark << "\"\n"
          << "return rx file \"" << back << "\"\n";
    }
    // The two filters name the receiver interface and the second collection of the other
    // interface.
    const QvHidDeviceFilter f[] = {{"VID_0b05&PID_1973&MI_03", 0, 0, 0}, {"VID_0b05&PID_1973&MI_02&Col02", 0, 0, 0}};
    ASSERT_EQ(QvHidInit(nullptr, f, 2), 1);
    // The loader answers the number of devices the script added. The rest of the test runs with
    // the script file already removed.
    ASSERT_EQ(GlimSimLoadScript(path), 2);
    unlink(path);
    ASSERT_EQ(GlimSimSettle(), 1);
    // The recorder is cleared after the callback is set, so the events counted below come from the
    // leave and the return.
    QvHidSetCallback(&Recorder::callback, 0);
    Recorder::get().reset();
    ASSERT_EQ(QvHidGetNumberDevices(nullptr), 2);

    auto feature = featureReport(0xFE);
    // The script refuses feature requests on rx2, so the set-feature answers 0.
    EXPECT_EQ(QvHidSetFeature(feature.data(), 32, nullptr), 0);
    auto out = outputReport();
    // This write is what the leave line reacts to: both interfaces are removed and the mark file
    // appears.
    EXPECT_EQ(QvHidWrite(out.data(), 65, nullptr), 1);

    // Gone (the mark file says so), then back once the test says so.
    ASSERT_TRUE(Recorder::get().waitEvents(2));
    EXPECT_EQ(access(mark.c_str(), F_OK), 0);
    ASSERT_EQ(GlimSimSettle(), 1);
    EXPECT_EQ(QvHidGetNumberDevices(nullptr), 0);
    // Creating the return file brings both interfaces back, after which the mark file is gone.
    std::ofstream(back).flush();
    ASSERT_TRUE(Recorder::get().waitEvents(4));
    const auto e = Recorder::get().events();
    EXPECT_EQ(e[0].code, QVHID_DEVICE_REMOVED);
    EXPECT_EQ(e[1].code, QVHID_DEVICE_REMOVED);
    EXPECT_EQ(e[2].code, QVHID_DEVICE_ADDED);
    EXPECT_EQ(e[3].code, QVHID_DEVICE_ADDED);
    EXPECT_EQ(QvHidGetNumberDevices(nullptr), 2);
    EXPECT_NE(access(mark.c_str(), F_OK), 0);
    unlink(back.c_str());
}

TEST_F(Reports, ScriptErrorsAreReported)
{
    char path[] = "/tmp/glimsimXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream s(path);
        s << "device rx vid=0b05 descriptor=zz\n";
    }
    // "descriptor=zz" is not hex, so the whole script is refused with -1, as is a path that cannot
    // be opened.
    EXPECT_EQ(GlimSimLoadScript(path), -1);
    unlink(path);
    EXPECT_EQ(GlimSimLoadScript("/nonexistent/script"), -1);
}

// The script names files that the library makes and removes (mark, return):
// a script that another user owns or may change, or that names a file
// relative to the working folder, is not obeyed at all, and stderr says why.
TEST_F(Reports, AScriptOthersCouldHaveWrittenIsRefused)
{
    char folder[] = "/tmp/glimsimXXXXXX";
    // A private folder holds the script, the file the script names, and the captured stderr.
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string script = std::string(folder) + "/hid.script";
    const std::string victim = std::string(folder) + "/victim";
    std::string hex;
    for (uint8_t b : descriptors::vendorNoIds) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", b);
        hex += h;
    }
    const std::string device = "device rx vid=0b05 pid=1973 descriptor=" + hex + "\n";
    const QvHidDeviceFilter f{"vid_0b05", 0, 0, 0};
    ASSERT_EQ(QvHidInit(nullptr, &f, 1), 1);
    // owner 0 keeps the creating user; reason is the text stderr must contain for that row.
    const struct {
        const char *what;
        std::string text;
        mode_t mode;
        uid_t owner;  // 0: ours
        const char *reason;
    } cases[] = {
        {"others may write it", device + "mark rx " + victim + "\n", 0666, 0, "others may change it"},
        {"group may write it", device + "mark rx " + victim + "\n", 0620, 0, "others may change it"},
        {"another user's", device + "mark rx " + victim + "\n", 0644, 65534, "belongs to another user"},
        {"a relative mark", device + "mark rx victim\n", 0600, 0, "not an absolute path"},
        {"a relative return file", device + "return rx file victim\n", 0600, 0, "not an absolute path"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Giving a file to user 65534 needs root, so those rows are skipped otherwise.
        if (c.owner != 0 && geteuid() != 0)
            continue;  // only root can give a file away
        {
            std::ofstream s(script);
            s << c.text;
        }
        // The mode is set after writing, since ofstream creates the file with the default mode.
        ASSERT_EQ(chmod(script.c_str(), c.mode), 0);
        if (c.owner != 0) {
            ASSERT_EQ(chown(script.c_str(), c.owner, c.owner), 0);
        }
        {
            // The named file is rewritten with "kept" every round; the check below shows the
            // refused script left it alone.
            std::ofstream v(victim);
            v << "kept\n";
        }
        // What the library says goes to stderr: caught in a file meanwhile.
        const std::string errors = std::string(folder) + "/stderr";
        // Pending stderr output is flushed before fd 2 is swapped and again before it is restored,
        // so each message lands on the side it was written for.
        fflush(stderr);
        const int saved = dup(2);
        const int caught = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(caught, 0);
        dup2(caught, 2);
        const int added = GlimSimLoadScript(script.c_str());
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        close(caught);
        EXPECT_EQ(added, -1);
        // A refused script adds no device, even once the simulator settles.
        ASSERT_EQ(GlimSimSettle(), 1);
        EXPECT_EQ(QvHidGetNumberDevices(nullptr), 0);
        std::ifstream v(victim);
        std::string kept;
        std::getline(v, kept);
        EXPECT_EQ(kept, "kept");
        std::ifstream e(errors);
        const std::string said((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        // The script is unlinked so the next row creates a fresh file owned by the running user,
        // instead of keeping an earlier row's owner.
        unlink(script.c_str());
    }
    // The same script, ours and closed to others, is obeyed.
    {
        std::ofstream s(script);
        s << device << "mark rx " << victim << "\n";
    }
    // 0644 lets others read but not write, which the loader accepts.
    ASSERT_EQ(chmod(script.c_str(), 0644), 0);
    EXPECT_EQ(GlimSimLoadScript(script.c_str()), 1);
    ASSERT_EQ(GlimSimSettle(), 1);
    EXPECT_EQ(QvHidGetNumberDevices(nullptr), 1);
    unlink(script.c_str());
    unlink(victim.c_str());
    unlink((std::string(folder) + "/stderr").c_str());
    rmdir(folder);
}

} // namespace

// Exports called from several threads while devices come and go, input
// arrives and the library is closed and opened again: afterwards exactly the
// devices present are listed, each with its reader, and no record is left.
TEST_F(Reports, CallsFromSeveralThreadsDuringHotPlugLeaveAWholeList)
{
    // kMi3 lists as one collection, kMi2 as two and the keyboard as one: 4 in all.
    listAll({kMi3, kMi2, kKeyboard});
    const int listed = QvHidGetNumberDevices(nullptr);
    ASSERT_EQ(listed, 4);
    // Readers running before the churn; the count must come back to this.
    const int readers = GlimSimRunningReaders();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            auto out = outputReport();
            auto feature = featureReport(1);
            char16_t text[64];
            uint16_t version = 0;
            while (!stop) {
                // Odd threads write to the receiver interface, even ones to every device with a
                // 65-byte output report. QvHidSetDesiredDevInfo below changes a selection that
                // every thread's calls share.
                QvHidWrite(out.data(), uint32_t(out.size()), t % 2 ? "mi_03" : nullptr);
                QvHidSetFeature(feature.data(), uint32_t(feature.size()), "col02");
                feature[0] = 0x09;
                QvHidGetFeature(feature.data(), uint32_t(feature.size()), nullptr);
                QvHidGetNumberDevices(nullptr);
                QvHidGetProductString(text, sizeof text, "vid_");
                QvHidGetIndexString(2, text, sizeof text, nullptr);
                QvHidGetVersion(nullptr, &version);
                QvHidSetDesiredDevInfo(uint16_t(t), uint16_t(t));
            }
        });
    }
    // Input goes only to the devices listed at the start; ids is not changed while this thread
    // runs.
    threads.emplace_back([&] {
        const uint8_t keys[] = {0, 0, 4, 5, 0, 0, 0, 0};
        while (!stop) {
            for (int id : ids)
                GlimSimSendInput(id, keys, sizeof keys);
        }
    });
    // Forty rounds each plug in two devices for 2 ms and then remove them. Rounds 9, 19, 29 and 39
    // also close and reopen the library while the other threads call.
    for (int round = 0; round < 40; ++round) {
        const int extra = addDevice(kOtherMi2, true);
        const int kb = addDevice(kKeyboard, true);
        usleep(2000);
        GlimSimRemoveDevice(extra, 1);
        GlimSimRemoveDevice(kb, 1);
        if (round % 10 == 9) {
            QvHidClose();
            const QvHidDeviceFilter f{"vid_", 0, 0, 0};
            QvHidInit(nullptr, &f, 1);
        }
    }
    stop = true;
    for (auto &t : threads)
        t.join();
    // After the threads join and the simulator settles, the list, the live records and the running
    // readers must all match the start, and a write must still reach the receiver interface.
    GlimSimSettle();
    EXPECT_EQ(QvHidGetNumberDevices(nullptr), listed);
    EXPECT_EQ(GlimSimLiveRecords(), listed);
    EXPECT_EQ(GlimSimRunningReaders(), readers);
    auto out = outputReport();
    EXPECT_EQ(QvHidWrite(out.data(), uint32_t(out.size()), "mi_03"), 1);
}
