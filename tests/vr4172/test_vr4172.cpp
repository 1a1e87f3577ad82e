#include <gtest/gtest.h>

#include "CDlgDFU.h"
#include "TestSupport.h"
#include "UpdaterConfig.h"
#include "platform/process/Spawn.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <clocale>
#include <csignal>
#include <vector>
#include <functional>
#include <map>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A vendor collection with a 32-byte feature report (id 9), as the receiver has.
const char kReceiverDescriptor[] = "0600ff0901a1018509090115002600ff7508951fb102c0";
// The receiver firmware's bootloader-entry guard of the feature report.
const QByteArray kFeatureGuardHex = "5a54562d52582d424f4f544c4f414445522d454e5452592d4755415244" "31";

struct PseudoTerminal {
    int master = -1;
    QString slave;
    PseudoTerminal()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            slave = QString::fromLocal8Bit(ptsname(master));
    }
    ~PseudoTerminal()
    {
        if (master >= 0)
            ::close(master);
    }
};

class UpdaterRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir().mkpath(dir.filePath("INI"));
        QDir().mkpath(dir.filePath("FW"));
        testsupport::writeAll(dir.filePath("INI/Default.ini"),
                              "[cim]\nCompany=Zentavo\nmodel=VR-4172\nBootloaderId=VID_0B05&PID_1974&MI_00\n");
        hidScript = dir.filePath("hid.script");
        portFixture = dir.filePath("ports.txt");
        testsupport::writeAll(portFixture, "");
        testsupport::writeAll(hidScript, "");
    }

    void receiverPresent(bool returnsAfterUpdate = true)
    {
        QFile::remove(dir.filePath("updater-args"));
        QFile::remove(dir.filePath("rx-away"));
        QByteArray s = QByteArray("device rx vid=0b05 pid=1973 mi=3 interfaces=4 product=\"Receiver\" descriptor=")
                       + kReceiverDescriptor + "\n";
        // The receiver leaves for its bootloader after the second entry step
        // with the guard its firmware expects, and only then.
        s += "leave rx feature 09" + kFeatureGuardHex + "ea\n";
        // While it is away its bootloader's port is there (bootloaderPort).
        s += "mark rx " + QFile::encodeName(dir.filePath("rx-away")) + "\n";
        // It comes back once the updater has run (the stand-in writes its arguments).
        if (returnsAfterUpdate)
            s += "return rx file " + QFile::encodeName(dir.filePath("updater-args")) + "\n";
        testsupport::writeAll(hidScript, s);
    }
    // The bootloader's port: listed only while the receiver is away in its
    // bootloader, or (already) from the start.
    void bootloaderPort(bool fromTheStart = false)
    {
        QByteArray line = "USB\\VID_0B05&PID_1974&MI_00\\BTL0001 " + pty.slave.toUtf8();
        if (!fromTheStart)
            line += " while-present=" + QFile::encodeName(dir.filePath("rx-away"));
        testsupport::writeAll(portFixture, line + "\n");
    }
    void package(const char *name = "RX_FW_1.2.zip") { testsupport::writeAll(dir.filePath(QString("FW/") + name), "zip"); }
    void updater(int exitCode)
    {
        const QString path = dir.filePath("FW/UartSecureDFU.exe");
        testsupport::writeAll(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir.filePath("updater-args").toUtf8()
                                        + "'\nexit " + QByteArray::number(exitCode) + "\n");
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // whenLogged: called once, as soon as the output holds that text.
    int run(QString *log = nullptr, const QString &whenLogged = QString(), const std::function<void()> &action = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVANTA_DEVICES", "simulated");
        env.insert("ORVANTA_HID_SCRIPT", hidScript);
        env.insert("ORVANTA_PROGRAMDIR", dir.path());
        env.insert("ORVANTA_SERIALPORTS_FIXTURE", portFixture);
        // A silent run needs no display of its own.
        env.remove("QT_QPA_PLATFORM");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        if (!display.isEmpty())
            env.insert("DISPLAY", QString::fromLatin1(display));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(qEnvironmentVariable("VR4172_BIN"), {"/S"});
        if (onStarted && p.waitForStarted(testsupport::kChildStartMs))
            onStarted(p);
        QByteArray output;
        if (action) {
            while (p.state() != QProcess::NotRunning && !output.contains(whenLogged.toUtf8())) {
                p.waitForReadyRead(60000);
                output += p.readAll();
            }
            if (output.contains(whenLogged.toUtf8()))
                action();
        }
        if (p.state() != QProcess::NotRunning) {
            EXPECT_TRUE(p.waitForFinished(60000));
        }
        output += p.readAll();
        // Without a display the run prints its own lines only, no complaint
        // of the window platform about a window nobody sees.
        EXPECT_FALSE(output.contains("This plugin does not support")) << output.toStdString();
        if (log)
            *log = QString::fromUtf8(output);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -100;
    }

    QTemporaryDir dir;
    QString hidScript;
    QString portFixture;
    PseudoTerminal pty;
    QByteArray display;  // the X server of a run; none: a run without a display
    std::function<void(QProcess &)> onStarted;  // called once the run's program has started
};

} // namespace

// "--help" prints the usage, with the switches, settings and exit codes, and
// ends at once: no dialog, no display, no update.
TEST(UpdaterCommandLine, HelpPrintsTheUsageWithoutOpeningTheDialog)
{
    for (const char *argument : {"--help", "-h", "/?"}) {
        SCOPED_TRACE(argument);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("ORVANTA_DEVICES", "simulated");
        p.setProcessEnvironment(env);
        p.start(qEnvironmentVariable("VR4172_BIN"), {argument});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        EXPECT_TRUE(out.startsWith("Usage: vr4172 [/S]\n")) << out.toStdString();
        for (const char *part : {"--silent", "INI/Default.ini", "BootloaderId", "Exit codes: 0 updated", "4 the update tool",
                                 "6 no firmware package", "7 no receiver"})
            EXPECT_TRUE(out.contains(part)) << part;
    }
}

TEST_F(UpdaterRun, NoReceiverAndNoBootloaderGives7)
{
    package();
    updater(0);
    QString log;
    EXPECT_EQ(run(&log), 7);
    // The whole output: the run's own lines and nothing else.
    EXPECT_EQ(log, "Finding bootloader...\nNo device found!\n");
    EXPECT_FALSE(QFile::exists(dir.filePath("updater-args")));
}

TEST_F(UpdaterRun, NoPackageGives6WithoutEnteringTheBootloader)
{
    receiverPresent();
    bootloaderPort();
    updater(0);
    QString log;
    EXPECT_EQ(run(&log), 6);
    EXPECT_TRUE(log.contains("FW file not exist!")) << log.toStdString();
    EXPECT_FALSE(log.contains("enter bootloader..."));
}

// An instance id is a device's text (a USB serial number): the log shows its
// control characters escaped, not as escape sequences for the terminal, and
// its own backslashes doubled, so the two read apart.
TEST_F(UpdaterRun, DeviceTextsAreLoggedEscaped)
{
    ASSERT_FALSE(pty.slave.isEmpty());
    testsupport::writeAll(portFixture,
                          "USB\\VID_0B05&PID_1974&MI_00\\BTL\x1b]0;title\x07\xc2\x9b" "31m0001 " + pty.slave.toUtf8() + "\n");
    QString log;
    EXPECT_EQ(run(&log), 6) << log.toStdString();
    // Its own backslashes are doubled; the escapes of its bytes are not.
    EXPECT_TRUE(log.contains("USB\\\\VID_0B05&PID_1974&MI_00\\\\BTL\\x1b]0;title\\x07\\u009b31m0001")) << log.toStdString();
    EXPECT_FALSE(log.contains(QChar(0x1b)));
    EXPECT_FALSE(log.contains(QChar(0x9b)));
}

TEST_F(UpdaterRun, SuccessfulUpdateGives0)
{
    ASSERT_FALSE(pty.slave.isEmpty());
    receiverPresent();
    bootloaderPort();
    package("B_second.zip");
    package("A_first.zip");
    updater(0);
    QString log;
    EXPECT_EQ(run(&log), 0) << log.toStdString();
    EXPECT_TRUE(log.contains("enter bootloader..."));
    EXPECT_TRUE(log.contains("Found bootloader " + pty.slave));
    EXPECT_TRUE(log.contains("Update Successfully")) << log.toStdString();
    // The updater got the port and the first package in name order.
    EXPECT_EQ(testsupport::readAll(dir.filePath("updater-args")),
              (pty.slave + "\n" + dir.filePath("FW/A_first.zip") + "\n").toUtf8());
}

// Run from a script whose reader of the output went away (`vr4172 /S | head`,
// a closed log window): neither the updater nor the flash it started dies of
// the broken pipe. The log lines are lost, the update runs to its end.
TEST_F(UpdaterRun, AClosedOutputPipeEndsNeitherTheUpdaterNorTheFlash)
{
    ASSERT_FALSE(pty.slave.isEmpty());
    receiverPresent();
    bootloaderPort();
    package();
    // The flash writes to its streams before it does its work.
    const QString tool = dir.filePath("FW/UartSecureDFU.exe");
    testsupport::writeAll(tool, "#!/bin/sh\necho flashing\necho flashing >&2\nprintf '%s\\n' \"$@\" > '"
                                    + dir.filePath("updater-args").toUtf8() + "'\nexit 0\n");
    QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QList<QPair<QByteArray, QByteArray>> env = {
        {"ORVANTA_DEVICES", "simulated"}, {"ORVANTA_HID_SCRIPT", hidScript.toUtf8()},
        {"ORVANTA_PROGRAMDIR", dir.path().toUtf8()}, {"ORVANTA_SERIALPORTS_FIXTURE", portFixture.toUtf8()},
        {"QT_QPA_PLATFORM", "offscreen"}};
    QList<QPair<QByteArray, QByteArray>> saved;
    for (const auto &e : env) {
        saved.append({e.first, qgetenv(e.first.constData())});
        qputenv(e.first.constData(), e.second);
    }
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ::close(out[0]);  // nobody reads
    platform::SpawnRequest r;
    r.argv = {QFile::encodeName(qEnvironmentVariable("VR4172_BIN")).toStdString(), "/S"};
    r.output = out[1];
    r.error = out[1];
    const platform::Spawned run = platform::spawnChild(r);
    ::close(out[1]);
    for (const auto &e : saved)
        qputenv(e.first.constData(), e.second);
    ASSERT_TRUE(run.started());
    int status = -1;
    ASSERT_TRUE(platform::waitChild(run.pid, 60000, &status)) << "the updater did not end";
    EXPECT_EQ(status, 0) << "-1: ended by a signal";
    EXPECT_EQ(testsupport::readAll(dir.filePath("updater-args")),
              (pty.slave + "\n" + dir.filePath("FW/RX_FW_1.2.zip") + "\n").toUtf8())
        << "the flash did not run to its end";

    // The usage is the whole output of --help: not written, the run failed.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ::close(out[0]);
    r.argv = {QFile::encodeName(qEnvironmentVariable("VR4172_BIN")).toStdString(), "--help"};
    r.output = out[1];
    r.error = out[1];
    const platform::Spawned help = platform::spawnChild(r);
    ::close(out[1]);
    ASSERT_TRUE(help.started());
    ASSERT_TRUE(platform::waitChild(help.pid, 60000, &status));
    EXPECT_EQ(status, 1);
}

// An updater ended in the middle of a flash (closed, killed) leaves the flash
// running on its own. A second start meanwhile must not start a second flash
// on the same bootloader, whatever the tool did with its streams or however
// it wrapped itself: it says that an update is still running and ends with
// 4, and once the first flash has ended an update starts again.
TEST_F(UpdaterRun, ASecondStartDuringAFlashStartsNoSecondFlash)
{
    ASSERT_FALSE(pty.slave.isEmpty());
    bootloaderPort(true);
    package();
    const QString tool = dir.filePath("FW/UartSecureDFU.exe");
    const QString runs = dir.filePath("runs");
    const QString release = dir.filePath("release");
    const struct { const char *how; const char *start; } cases[] = {
        {"keeps its streams", ""},
        {"closes its input", "exec 0<&-\n"},
        {"closes all its streams", "exec 0<&- 1>&- 2>&-\n"},
        {"wraps itself in timeout", "[ -n \"$WRAPPED\" ] || WRAPPED=1 exec timeout 600 \"$0\" \"$@\"\n"},
        {"goes on in a session of its own", "[ -n \"$WRAPPED\" ] || { WRAPPED=1 setsid \"$0\" \"$@\" & exit 0; }\n"},
    };
    // Its end is seen when no process runs the tool any more.
    const auto toolRunning = [&] {
        for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
            QFile cmdline("/proc/" + pid + "/cmdline");
            if (pid.toInt() > 0 && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(tool.toUtf8()))
                return true;
        }
        return false;
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVANTA_DEVICES", "simulated");
    env.insert("ORVANTA_HID_SCRIPT", hidScript);
    env.insert("ORVANTA_PROGRAMDIR", dir.path());
    env.insert("ORVANTA_SERIALPORTS_FIXTURE", portFixture);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    for (const auto &c : cases) {
        QFile::remove(runs);
        QFile::remove(release);
        // Each run leaves a line, then flashes until the test lets it end.
        testsupport::writeAll(tool, "#!/bin/sh\n" + QByteArray(c.start) + "echo run >> '" + runs.toUtf8()
                                        + "'\nwhile [ ! -e '" + release.toUtf8() + "' ] && [ -d '" + dir.path().toUtf8()
                                        + "' ]; do sleep 0.05; done\nexit 0\n");
        QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        QProcess first;
        first.setProcessEnvironment(env);
        first.start(qEnvironmentVariable("VR4172_BIN"), {"/S"});
        const auto releaseOnAnyWayOut = qScopeGuard([&] { testsupport::writeAll(release, ""); });
        ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::readAll(runs) == "run\n"; }, testsupport::kChildStartMs))
            << c.how;
        first.kill();  // the flash goes on in a session of its own
        ASSERT_TRUE(first.waitForFinished(30000));

        QString log;
        EXPECT_EQ(run(&log), 4) << c.how << ": " << log.toStdString();
        EXPECT_TRUE(log.contains("An update started earlier is still running (its update tool has not ended): "
                                 "this update is not started"))
            << c.how << ": " << log.toStdString();
        EXPECT_EQ(testsupport::readAll(runs), QByteArray("run\n")) << c.how << ": a second flash was started";
        testsupport::writeAll(release, "");
        ASSERT_TRUE(testsupport::waitUntil([&] { return !toolRunning(); })) << c.how;
    }

    // Once the first flash ended, the next start runs the update.
    QFile::remove(runs);
    testsupport::writeAll(tool, "#!/bin/sh\necho run >> '" + runs.toUtf8() + "'\nprintf '%s\\n' \"$@\" > '"
                                    + dir.filePath("updater-args").toUtf8() + "'\nexit 0\n");
    receiverPresent();  // comes back once the flash has written its arguments
    bootloaderPort();
    QString log;
    EXPECT_EQ(run(&log), 0) << log.toStdString();
    EXPECT_TRUE(log.contains("Update Successfully")) << log.toStdString();
    EXPECT_EQ(testsupport::readAll(runs), QByteArray("run\n"));
}

namespace {
// The environment of one session: the updater's settings, and variables
// set (a value) or unset (nullptr) on top of ours.
QProcessEnvironment sessionEnvironment(const QTemporaryDir &dir, const QString &hidScript, const QString &portFixture,
                                       const std::vector<std::pair<const char *, const char *>> &session)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVANTA_DEVICES", "simulated");
    env.insert("ORVANTA_HID_SCRIPT", hidScript);
    env.insert("ORVANTA_PROGRAMDIR", dir.path());
    env.insert("ORVANTA_SERIALPORTS_FIXTURE", portFixture);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    for (const auto &v : session) {
        if (v.second)
            env.insert(v.first, QString::fromUtf8(v.second).replace("<dir>", dir.path()));
        else
            env.remove(v.first);
    }
    return env;
}

// Runs of the tool so far (each writes a line), and whether one runs now.
bool toolRunsNow(const QString &tool)
{
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (pid.toInt() > 0 && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(tool.toUtf8()))
            return true;
    }
    return false;
}
} // namespace

// Two sessions of one user: a desktop with its runtime folder, and su, sudo,
// cron or ssh without one (then a folder of the temporary folder), or with
// another temporary folder, or the same runtime folder by another spelling.
// The receiver's claim is the user's, whatever the session's folders: while
// the first flashes, the second is refused and starts no second flash.
TEST_F(UpdaterRun, SessionsOfOneUserShareTheReceiversClaimWhateverTheirFolders)
{
    ASSERT_FALSE(pty.slave.isEmpty());
    bootloaderPort(true);
    package();
    for (const char *folder : {"rt-a", "rt-b", "tmp-a", "tmp-b"})
        QDir().mkpath(dir.filePath(folder));
    ASSERT_TRUE(QFile::link(dir.filePath("rt-a"), dir.filePath("rt-link")));
    using Session = std::vector<std::pair<const char *, const char *>>;
    const struct { const char *how; Session first, second; } cases[] = {
        {"runtime folder, then none", {{"XDG_RUNTIME_DIR", "<dir>/rt-a"}, {"TMPDIR", "<dir>/tmp-a"}},
         {{"XDG_RUNTIME_DIR", nullptr}, {"TMPDIR", "<dir>/tmp-b"}}},
        {"none, then a runtime folder", {{"XDG_RUNTIME_DIR", nullptr}, {"TMPDIR", "<dir>/tmp-a"}},
         {{"XDG_RUNTIME_DIR", "<dir>/rt-b"}, {"TMPDIR", nullptr}}},
        {"two runtime folders", {{"XDG_RUNTIME_DIR", "<dir>/rt-a"}}, {{"XDG_RUNTIME_DIR", "<dir>/rt-b"}}},
        {"none, another temporary folder", {{"XDG_RUNTIME_DIR", nullptr}, {"TMPDIR", "<dir>/tmp-a"}},
         {{"XDG_RUNTIME_DIR", nullptr}, {"TMPDIR", nullptr}}},
        {"one folder spelt two ways", {{"XDG_RUNTIME_DIR", "<dir>/rt-a/"}}, {{"XDG_RUNTIME_DIR", "<dir>/rt-link"}}},
    };
    const QString tool = dir.filePath("FW/UartSecureDFU.exe");
    const QString runs = dir.filePath("runs");
    const QString release = dir.filePath("release");
    testsupport::writeAll(tool, "#!/bin/sh\necho run >> '" + runs.toUtf8() + "'\nwhile [ ! -e '" + release.toUtf8()
                                    + "' ] && [ -d '" + dir.path().toUtf8() + "' ]; do sleep 0.05; done\nexit 0\n");
    QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const auto &c : cases) {
        QFile::remove(runs);
        QFile::remove(release);
        QProcess first;
        first.setProcessEnvironment(sessionEnvironment(dir, hidScript, portFixture, c.first));
        first.start(qEnvironmentVariable("VR4172_BIN"), {"/S"});
        const auto releaseOnAnyWayOut = qScopeGuard([&] { testsupport::writeAll(release, ""); });
        ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::readAll(runs) == "run\n"; }, testsupport::kChildStartMs))
            << c.how;

        QProcess second;
        second.setProcessEnvironment(sessionEnvironment(dir, hidScript, portFixture, c.second));
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(qEnvironmentVariable("VR4172_BIN"), {"/S"});
        const bool ended = second.waitForFinished(60000);
        const QString log = QString::fromUtf8(second.readAll());
        EXPECT_TRUE(ended) << c.how << ": the second session flashes beside the first";
        EXPECT_EQ(second.exitCode(), 4) << c.how << ": " << log.toStdString();
        EXPECT_TRUE(log.contains("An update started earlier is still running (its update tool has not ended): "
                                 "this update is not started"))
            << c.how << ": " << log.toStdString();
        EXPECT_EQ(testsupport::readAll(runs), QByteArray("run\n")) << c.how << ": a second flash was started";

        first.kill();  // the flash goes on in a session of its own
        first.waitForFinished(30000);
        testsupport::writeAll(release, "");
        if (!ended) {
            second.kill();
            second.waitForFinished(30000);
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return !toolRunsNow(tool); })) << c.how;
    }
}

// Two starts at once, from two sessions of the user: one flashes, the other
// is refused. The first is held between its claim and its tool's start (in
// the bootloader entry), where the second start comes; then starts at the
// same moment, a few times over.
TEST_F(UpdaterRun, TwoStartsRacedInsideTheClaimToStartWindowFlashOnce)
{
    ASSERT_FALSE(pty.slave.isEmpty());
    package();
    QDir().mkpath(dir.filePath("rt-a"));
    const QString tool = dir.filePath("FW/UartSecureDFU.exe");
    const QString runs = dir.filePath("runs");
    const QString release = dir.filePath("release");
    // It writes its arguments once let go, and the receiver then comes back.
    testsupport::writeAll(tool, "#!/bin/sh\necho run >> '" + runs.toUtf8() + "'\nwhile [ ! -e '" + release.toUtf8()
                                    + "' ] && [ -d '" + dir.path().toUtf8() + "' ]; do sleep 0.05; done\nprintf '%s\\n' \"$@\" > '"
                                    + dir.filePath("updater-args").toUtf8() + "'\nexit 0\n");
    QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const auto releaseOnAnyWayOut = qScopeGuard([&] { testsupport::writeAll(release, ""); });
    const std::vector<std::pair<const char *, const char *>> desktop = {{"XDG_RUNTIME_DIR", "<dir>/rt-a"}};
    const std::vector<std::pair<const char *, const char *>> noSession = {{"XDG_RUNTIME_DIR", nullptr}};
    {
        receiverPresent();
        bootloaderPort();
        QProcess first;
        first.setProcessEnvironment(sessionEnvironment(dir, hidScript, portFixture, desktop));
        first.setProcessChannelMode(QProcess::MergedChannels);
        first.start(qEnvironmentVariable("VR4172_BIN"), {"/S"});
        QByteArray output;
        // Claimed, and now waiting for the receiver's bootloader: its tool
        // starts at the earliest half a second later.
        while (first.state() != QProcess::NotRunning && !output.contains("enter bootloader...")) {
            first.waitForReadyRead(1000);
            output += first.readAll();
        }
        ASSERT_TRUE(output.contains("enter bootloader...")) << output.toStdString();
        ASSERT_EQ(::kill(pid_t(first.processId()), SIGSTOP), 0);
        ASSERT_TRUE(testsupport::readAll(runs).isEmpty()) << "held only after its tool started";

        QProcess second;
        second.setProcessEnvironment(sessionEnvironment(dir, hidScript, portFixture, noSession));
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(qEnvironmentVariable("VR4172_BIN"), {"/S"});
        const bool ended = second.waitForFinished(60000);
        const QString log = QString::fromUtf8(second.readAll());
        EXPECT_TRUE(ended) << "the second start flashes beside the first";
        EXPECT_EQ(second.exitCode(), 4) << log.toStdString();
        EXPECT_TRUE(log.contains("An update started earlier is still running")) << log.toStdString();
        EXPECT_TRUE(testsupport::readAll(runs).isEmpty()) << "the second start flashed";
        if (!ended) {
            testsupport::writeAll(release, "");
            second.kill();
            second.waitForFinished(30000);
        }

        ::kill(pid_t(first.processId()), SIGCONT);
        EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::readAll(runs) == "run\n"; }, testsupport::kChildStartMs));
        testsupport::writeAll(release, "");
        EXPECT_TRUE(first.waitForFinished(90000));
        output += first.readAll();
        EXPECT_EQ(first.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("Update Successfully")) << output.toStdString();
        EXPECT_EQ(testsupport::readAll(runs), QByteArray("run\n"));
        ASSERT_TRUE(testsupport::waitUntil([&] { return !toolRunsNow(tool); }));
    }
    // Both at the same moment, the bootloader there from the start.
    bootloaderPort(true);
    for (int round = 0; round < 5; ++round) {
        QFile::remove(runs);
        QFile::remove(release);
        QProcess a, b;
        a.setProcessEnvironment(sessionEnvironment(dir, hidScript, portFixture, desktop));
        b.setProcessEnvironment(sessionEnvironment(dir, hidScript, portFixture, noSession));
        a.start(qEnvironmentVariable("VR4172_BIN"), {"/S"});
        b.start(qEnvironmentVariable("VR4172_BIN"), {"/S"});
        // One is refused while the other's tool waits to be let go.
        ASSERT_TRUE(testsupport::waitUntil([&] { return a.state() == QProcess::NotRunning || b.state() == QProcess::NotRunning
                                                        || (a.waitForFinished(10), b.waitForFinished(10), false); },
                                           testsupport::kChildStartMs))
            << "round " << round << ": neither start was refused";
        QProcess &refused = a.state() == QProcess::NotRunning ? a : b;
        QProcess &flashing = &refused == &a ? b : a;
        EXPECT_EQ(refused.exitCode(), 4) << "round " << round;
        EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::readAll(runs) == "run\n"; }, testsupport::kChildStartMs))
            << "round " << round;
        testsupport::writeAll(release, "");
        flashing.kill();
        flashing.waitForFinished(30000);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !toolRunsNow(tool); })) << "round " << round;
        EXPECT_EQ(testsupport::readAll(runs), QByteArray("run\n")) << "round " << round << ": two flashes";
    }
}

TEST_F(UpdaterRun, UpdaterFailuresGive4)
{
    const struct { int exitCode; bool present; const char *line; } cases[] = {
        {2, true, nullptr},
        {1, true, "Failed to write COM port."},
        {0, false, "Failed to launch program "},
    };
    for (const auto &c : cases) {
        QFile::remove(dir.filePath("FW/UartSecureDFU.exe"));
        receiverPresent();
        bootloaderPort();
        package();
        if (c.present)
            updater(c.exitCode);
        QString log;
        EXPECT_EQ(run(&log), 4) << c.exitCode;
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line)) << log.toStdString();
        }
        EXPECT_FALSE(log.contains("Update Successfully"));
    }
}

// The receiver comes back (a thread of the simulated devices) just as a failed
// update ends the updater: when the tool has written its arguments, or when
// the failure is logged. The updater still ends by its own exit, never by a
// signal from a thread at work while exit takes the program apart. Repeated,
// since the two meet by chance.
TEST_F(UpdaterRun, FailedUpdatesAlwaysEndByTheirOwnExit)
{
    std::map<int, int> outcomes;  // exit code (-100: ended by a signal) -> runs
    for (int i = 0; i < 16; ++i) {
        // As in the set-up above: it returns after the tool wrote its arguments.
        receiverPresent();
        bootloaderPort();
        package();
        updater(2);
        ++outcomes[run()];
        // Or a moment after the failure is logged, that moment swept across
        // the updater's way out.
        receiverPresent(false);
        QFile::remove(dir.filePath("rx-back"));
        testsupport::writeAll(hidScript, testsupport::readAll(hidScript) + "return rx file "
                                             + QFile::encodeName(dir.filePath("rx-back")) + "\n");
        updater(1);
        ++outcomes[run(nullptr, "Failed to write COM port.", [&] {
            QThread::msleep(unsigned(i % 4) * 4);
            testsupport::writeAll(dir.filePath("rx-back"), "");
        })];
    }
    EXPECT_EQ(outcomes, (std::map<int, int>{{4, 32}}));
}

// A run on an X server that is not there, or that goes away during the flash
// (the X11 platform ends the program with exit(1), or by a fatal message at
// the start), ends by the updater's own exit with 1, never by a signal, and
// not by exit's clean-up beside the thread that waits for the tool: also
// when the tool ends just as the X server goes. A tool at work goes on to
// its end and holds the update's lock until then.
TEST_F(UpdaterRun, AnXServerMissingOrGoneDuringTheUpdateEndsTheUpdaterByItsOwnExit)
{
    const QString toolPath = dir.filePath("FW/UartSecureDFU.exe");
    auto tool = [&](const QByteArray &body) {
        testsupport::writeAll(toolPath, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir.filePath("updater-args").toUtf8()
                                            + "'\necho 'the tool writes'\n" + body);
        QFile::setPermissions(toolPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    const QByteArray go = QFile::encodeName(dir.filePath("tool-go"));
    const QByteArray ended = QFile::encodeName(dir.filePath("tool-ended"));
    package();
    {
        SCOPED_TRACE("no X server");
        receiverPresent();
        bootloaderPort();
        updater(0);
        // A display number no server of this machine listens on.
        for (int n = 59999; display.isEmpty() && n > 59900; --n)
            if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                display = ":" + QByteArray::number(n);
        QString log;
        EXPECT_EQ(run(&log), 1) << log.toStdString();
        EXPECT_TRUE(log.contains("could not connect to display")) << log.toStdString();
        EXPECT_FALSE(QFile::exists(dir.filePath("updater-args"))) << "no update without a display";
    }
    {
        SCOPED_TRACE("gone during the flash");
        receiverPresent();
        bootloaderPort();
        // The tool writes until it is let go (bounded, should the test fail).
        tool("i=0\nwhile [ ! -e '" + go + "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n: > '" + ended
             + "'\nexit 0\n");
        QProcess xvfb;
        display = testsupport::startPrivateXvfb(xvfb);
        if (display.isEmpty())
            GTEST_SKIP() << "no Xvfb to start";
        QString log;
        EXPECT_EQ(run(&log, "the tool writes", [&] {
            xvfb.kill();
            xvfb.waitForFinished(60000);
        }), 1) << log.toStdString();
        EXPECT_TRUE(log.contains("The updater is ended by its window system")) << log.toStdString();
        EXPECT_FALSE(QFile::exists(QString::fromLocal8Bit(ended))) << "the flash was cut short";
        // The tool still writes: a second update is refused, as ours.
        display.clear();
        QString second;
        EXPECT_EQ(run(&second), 4) << second.toStdString();
        EXPECT_TRUE(second.contains("An update started earlier is still running")) << second.toStdString();
        testsupport::writeAll(QString::fromLocal8Bit(go), "");
        EXPECT_TRUE(testsupport::waitUntil([&] { return QFile::exists(QString::fromLocal8Bit(ended)); }, 60000))
            << "the flash did not go on to its end";
    }
    {
        SCOPED_TRACE("gone as the tool ends");
        // The tool ends as the X server's socket goes, the updater's waiting
        // thread with it, while the X11 platform ends the program: repeated,
        // since the two meet by chance.
        std::map<int, int> outcomes;  // exit code (-100: ended by a signal) -> runs
        for (int i = 0; i < 8; ++i) {
            receiverPresent();
            bootloaderPort();
            QProcess xvfb;
            display = testsupport::startPrivateXvfb(xvfb);
            ASSERT_FALSE(display.isEmpty());
            // Its own server, by process: another server of the machine may take
            // the display number, and with it the socket's name, at once.
            const QByteArray toolEnded = QFile::encodeName(dir.filePath(QStringLiteral("tool-ended-%1").arg(i)));
            tool("i=0\nwhile kill -0 " + QByteArray::number(xvfb.processId()) + " 2>/dev/null && [ $i -lt 60000 ]; do "
                 "sleep 0.001; i=$((i+1)); done\n: > '" + toolEnded + "'\nexit 0\n");
            QString log;
            ++outcomes[run(&log, "the tool writes", [&] {
                QThread::msleep(unsigned(i % 4) * 5);
                xvfb.terminate();
                xvfb.waitForFinished(60000);
            })];
            // The tool holds the update's claim to its own end, which may come
            // after the updater's: the next run waits for it, or it would be
            // refused as a second update.
            EXPECT_TRUE(testsupport::waitUntil([&] { return QFile::exists(QString::fromLocal8Bit(toolEnded)); }, 120000))
                << "run " << i << ": the tool did not end";
        }
        display.clear();
        EXPECT_EQ(outcomes[-100], 0);
        EXPECT_EQ(outcomes[1], 8);
    }
}

// The X server goes away while the updater makes its window (silent runs
// make one too): the run ends by its own exit with 1, never by a signal from
// a graphics library that the dialog has no use for. Repeated, the moment
// swept from when the dialog is built (it reads its settings file first),
// since the two meet by chance. Earlier, inside the X11 platform's own
// connection set-up, a lost server can still crash the library: not swept.
TEST_F(UpdaterRun, AnXServerGoneWhileTheWindowIsMadeEndsTheUpdaterByItsOwnExit)
{
    package();
    updater(0);
    const QByteArray ini = QFile::encodeName(dir.filePath("INI/Default.ini"));
    std::map<int, int> outcomes;  // exit code (-100: ended by a signal) -> runs
    const int runs = 24;
    for (int i = 0; i < runs; ++i) {
        receiverPresent();
        bootloaderPort();
        QProcess xvfb;
        display = testsupport::startPrivateXvfb(xvfb);
        if (display.isEmpty())
            GTEST_SKIP() << "no Xvfb to start";
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        const auto closeWatch = qScopeGuard([&] { ::close(watch); });
        ASSERT_GE(inotify_add_watch(watch, ini.constData(), IN_OPEN), 0);
        onStarted = [&](QProcess &p) {
            testsupport::waitUntil([&] {
                char events[4096];
                return ::read(watch, events, sizeof events) > 0 || p.state() != QProcess::Running;
            }, testsupport::kChildStartMs);
            QThread::msleep(unsigned(i % 12) * 25);
            if (i % 2)
                xvfb.kill();
            else
                xvfb.terminate();
            xvfb.waitForFinished(60000);
        };
        ++outcomes[run()];
    }
    onStarted = {};
    display.clear();
    EXPECT_EQ(outcomes[-100], 0);
    // Some runs may finish the update before the server goes.
    EXPECT_EQ(outcomes[1] + outcomes[0], runs);
}

// A tool that runs past firmware.toolMaxSec is ended by the updater itself:
// the log says that our limit ended it, not that the receiver failed.
TEST_F(UpdaterRun, AToolEndedAtTheTimeLimitIsToldAsOurs)
{
    receiverPresent();
    bootloaderPort();
    package();
    const QString path = dir.filePath("FW/UartSecureDFU.exe");
    testsupport::writeAll(path, "#!/bin/sh\nexec sleep 120\n");
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("ORVANTA_FIRMWARE_TOOLMAXSEC", "1");
    QString log;
    const int code = run(&log);
    qunsetenv("ORVANTA_FIRMWARE_TOOLMAXSEC");
    EXPECT_EQ(code, 4) << log.toStdString();
    EXPECT_TRUE(log.contains("The update tool ran longer than the limit of 1 s (firmware.toolMaxSec) and was ended: "
                             "the update failed"))
        << log.toStdString();
    EXPECT_FALSE(log.contains("Failed to write COM port."));
}

// The tool's host alone is killed in the middle of a flash, by a plain tool
// and by one run through a wrapper that resets its environment (as sudo
// does): the updater does not end while the tool still flashes (it would let
// the receiver's claim go with a flash running), nor report the update ended
// without saying why; a second start meanwhile is refused. It waits until
// all the tool started has ended and says its host was ended.
TEST_F(UpdaterRun, AnUpdateWhoseHostAloneIsKilledIsWaitedForToItsEnd)
{
    ASSERT_FALSE(pty.slave.isEmpty());
    bootloaderPort(true);
    package();
    const QString tool = dir.filePath("FW/UartSecureDFU.exe");
    const QByteArray d = dir.path().toUtf8();
    const struct { const char *how; const char *start; } cases[] = {
        {"plain", ""},
        {"under a wrapper that resets its environment",
         "[ -n \"$WRAPPED\" ] || exec env -i WRAPPED=1 PATH=\"$PATH\" /bin/sh \"$0\" \"$@\"\n"},
    };
    for (const auto &c : cases) {
        for (const char *file : {"host", "progress", "go", "last", "runs"})
            QFile::remove(dir.filePath(file));
        testsupport::writeAll(tool, "#!/bin/sh\n" + QByteArray(c.start) + "echo run >> '" + d + "/runs'\necho $PPID > '" + d + "/host'\n"
                                    "i=1\nwhile [ $i -le 40 ]; do\n"
                                    "  echo \"block $i\"\n  echo $i > '" + d + "/progress'\n"
                                    "  if [ $i = 5 ]; then while [ ! -e '" + d + "/go' ] && [ -d '" + d + "' ]; do sleep 0.02; done; fi\n"
                                    "  sleep 0.01\n  i=$((i+1))\ndone\n"
                                    "( sleep 0.5; echo done > '" + d + "/last' ) &\nexit 0\n");
        QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QString log;
        QString secondLog;
        int secondCode = -100;
        const int code = run(&log, "Updating...", [&] {
            ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::readAll(dir.filePath("progress")) == "5\n"; },
                                               testsupport::kChildStartMs));
            const pid_t host = pid_t(testsupport::readAll(dir.filePath("host")).trimmed().toInt());
            ASSERT_GT(host, 1);
            ASSERT_EQ(::kill(host, SIGKILL), 0);
            // Its host is gone: the flash still runs, and no second one starts.
            QProcess second;
            second.setProcessEnvironment(sessionEnvironment(dir, hidScript, portFixture, {}));
            second.setProcessChannelMode(QProcess::MergedChannels);
            second.start(qEnvironmentVariable("VR4172_BIN"), {"/S"});
            if (second.waitForFinished(60000))
                secondCode = second.exitCode();
            else
                second.kill();
            second.waitForFinished(10000);
            secondLog = QString::fromUtf8(second.readAll());
            testsupport::writeAll(dir.filePath("go"), "");
        });
        const bool lastBeforeEnd = testsupport::readAll(dir.filePath("last")) == "done\n";
        testsupport::writeAll(dir.filePath("go"), "");
        EXPECT_EQ(secondCode, 4) << c.how << ": " << secondLog.toStdString();
        EXPECT_TRUE(secondLog.contains("An update started earlier is still running")) << c.how << ": " << secondLog.toStdString();
        EXPECT_TRUE(lastBeforeEnd) << c.how << ": the updater ended while its update tool still ran: " << log.toStdString();
        EXPECT_EQ(testsupport::readAll(dir.filePath("progress")), QByteArray("40\n")) << c.how << ": the flash was cut off";
        EXPECT_EQ(code, 4) << c.how << ": " << log.toStdString();
        EXPECT_TRUE(log.contains("The update tool's host was ended during the update")) << c.how << ": " << log.toStdString();
        EXPECT_TRUE(testsupport::waitUntil([&] { return !toolRunsNow(tool) && testsupport::readAll(dir.filePath("last")) == "done\n"; }))
            << c.how;
        EXPECT_EQ(testsupport::readAll(dir.filePath("runs")), QByteArray("run\n")) << c.how << ": two flashes of one receiver";
    }
}

// firmware.toolMaxSec at 0 or below counts as the default: the flash is not
// ended as it starts.
TEST_F(UpdaterRun, ALimitOfZeroOrLessDoesNotEndTheFlashAtOnce)
{
    bootloaderPort();
    package();
    const QString path = dir.filePath("FW/UartSecureDFU.exe");
    // The receiver comes back once the stand-in has written its arguments.
    testsupport::writeAll(path, "#!/bin/sh\nsleep 0.3\nprintf '%s\\n' \"$@\" > '" + dir.filePath("updater-args").toUtf8()
                                    + "'\nexit 0\n");
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const char *limit : {"0", "-1"}) {
        receiverPresent();
        qputenv("ORVANTA_FIRMWARE_TOOLMAXSEC", limit);
        QString log;
        const int code = run(&log);
        qunsetenv("ORVANTA_FIRMWARE_TOOLMAXSEC");
        EXPECT_EQ(code, 0) << limit << ": " << log.toStdString();
        EXPECT_TRUE(log.contains("Update Successfully")) << limit << ": " << log.toStdString();
    }
}

TEST_F(UpdaterRun, ReceiverThatCannotEnterTheBootloaderGives7)
{
    receiverPresent();
    // Feature reports refused, and the output report cannot be written either.
    testsupport::writeAll(hidScript, testsupport::readAll(hidScript) + "refuse rx feature\nrefuse rx write\n");
    package();
    updater(0);
    QString log;
    EXPECT_EQ(run(&log), 7);
    EXPECT_TRUE(log.contains("Failed to enter bootloader!")) << log.toStdString();
}

// A settings file that our reader refuses (not a plain file, past its size
// bound) is not taken silently: the log names it and says why, and the run
// goes on with the defaults. A named pipe does not hold the start up.
TEST_F(UpdaterRun, ARefusedSettingsFileIsNamedInTheLog)
{
    const QString ini = dir.filePath("INI/Default.ini");
    const struct {
        const char *what;
        const char *reason;
    } cases[] = {
        {"pipe", "it is not a regular file"},
        {"folder", "it is not a regular file"},
        {"large", "is larger than 1048576 bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(ini);
        QDir(ini).removeRecursively();
        if (QByteArray(c.what) == "pipe") {
            ASSERT_EQ(::mkfifo(QFile::encodeName(ini).constData(), 0600), 0);
        } else if (QByteArray(c.what) == "folder") {
            ASSERT_TRUE(QDir().mkpath(ini));
        } else {
            ASSERT_TRUE(testsupport::writeAll(ini, "[CIM]\nCompany=Zentavo\n" + QByteArray(1 << 20, ';')));
        }
        QString log;
        EXPECT_EQ(run(&log), 7) << log.toStdString();
        EXPECT_TRUE(log.contains("The settings file " + ini + " is not used (")) << log.toStdString();
        EXPECT_TRUE(log.contains(c.reason)) << log.toStdString();
        EXPECT_EQ(log.count("The settings file "), 1) << log.toStdString();
    }
}

TEST(UpdaterConfig, SilentSwitchesAndIniKeys)
{
    const struct { const char *arg; bool silent; } switches[] = {
        {"/S", true}, {"-s", true}, {"-silent", true}, {"--SILENT", true},
        {"", false}, {"/x", false}, {"status", false}, {"C:\\Users\\sam", false},
    };
    for (const auto &c : switches)
        EXPECT_EQ(isSilentSwitch(c.arg), c.silent) << c.arg;

    QTemporaryDir dir;
    EXPECT_TRUE(UpdaterConfig::load(dir.path()).company.isEmpty()) << "no file gives empty texts";
    testsupport::writeAll(dir.filePath("INI/Default.ini"),
                          "[Other]\nCompany=Wrong\n[CIM]\nfwupdateid = VID_1234\nCOMPANY=Zentavo\nModel=\"VR 4172\"\n"
                          "BootloaderId=" + QByteArray(300, 'x') + "\n");
    const UpdaterConfig c = UpdaterConfig::load(dir.path());
    EXPECT_EQ(c.fwUpdateId, "VID_1234");
    EXPECT_EQ(c.company, "Zentavo");
    EXPECT_EQ(c.model, "VR 4172");
    EXPECT_EQ(c.bootloaderId.size(), 259);
}

TEST(UpdaterConfig, PackageIsTheFirstZipByName)
{
    QTemporaryDir dir;
    EXPECT_TRUE(CDlgDFU::FindPackage(dir.path()).isEmpty());
    for (const char *n : {"FW/c.zip", "FW/a.zip", "FW/b.bin"})
        testsupport::writeAll(dir.filePath(n), "x");
    EXPECT_EQ(CDlgDFU::FindPackage(dir.path()), "a.zip");
}

namespace {
using LogFn = void (*)(const wchar_t *, ...);

// The built library's two exports, loaded for one test and unloaded after it.
struct LogLibrary {
    LogLibrary()
        : lib(dlopen(qPrintable(qEnvironmentVariable("VR4172_LOG_LIB")), RTLD_NOW)),
          toAppData(lib ? reinterpret_cast<LogFn>(dlsym(lib, "_log_to_user_appdata")) : nullptr),
          toCaller(lib ? reinterpret_cast<LogFn>(dlsym(lib, "_log_to_caller_folder")) : nullptr)
    {
    }
    ~LogLibrary()
    {
        if (lib)
            dlclose(lib);
    }
    LogLibrary(const LogLibrary &) = delete;
    LogLibrary &operator=(const LogLibrary &) = delete;
    bool loaded() const { return toAppData && toCaller; }

    void *lib;
    LogFn toAppData;
    LogFn toCaller;
};

// This program's name, as the exports see their caller.
QString callerStem() { return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(); }

// Today's log of this program under a data folder.
QString appDataLogFile(const QTemporaryDir &data)
{
    return data.filePath("Drennic_ATE/vr4172_" + callerStem() + "_" + QDate::currentDate().toString("MMdd") + ".txt");
}
} // namespace

TEST(UpdaterLogExports, AppendTimeStampedLinesPerCallerAndDay)
{
    LogLibrary exports;
    ASSERT_TRUE(exports.loaded()) << dlerror();
    const LogFn toAppData = exports.toAppData, toCaller = exports.toCaller;

    QTemporaryDir data;
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    toAppData(L"start %d\n", 42);
    toAppData(L"done\n");
    qputenv("XDG_DATA_HOME", oldXdg);

    const QString caller = callerStem();
    const QString file = appDataLogFile(data);
    const QString text = QString::fromUtf8(testsupport::readAll(file));
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << file.toStdString();
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\tstart 42$").match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith("\tdone"));

    toCaller(L"caller line\n");
    const QString callerFile = QCoreApplication::applicationDirPath() + "/Log/Refs/vr4172_" + caller + "_"
                               + QDate::currentDate().toString("MMdd") + ".txt";
    EXPECT_TRUE(QString::fromUtf8(testsupport::readAll(callerFile)).contains("\tcaller line\n"));
    QFile::remove(callerFile);
}

// The log's folder may be one that others reach (the caller's program folder):
// what they leave at the log's name (a link to another file, a named pipe,
// a file of theirs) is not written to, and the call does not wait on it.
TEST(UpdaterLogExports, WhatOthersLeaveAtTheLogsNameIsNotWrittenTo)
{
    LogLibrary exports;
    ASSERT_TRUE(exports.loaded()) << dlerror();
    const LogFn toAppData = exports.toAppData, toCaller = exports.toCaller;

    QTemporaryDir data;
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath("victim.txt");
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const QString day = QDate::currentDate().toString("MMdd");
    const QString callerFile =
        QCoreApplication::applicationDirPath() + "/Log/Refs/vr4172_" + callerStem() + "_" + day + ".txt";
    QDir().mkpath(QFileInfo(callerFile).path());
    QDir().mkpath(QFileInfo(appDataLogFile(data)).path());
    struct Log {
        LogFn fn;
        QString file;
    };
    const Log logs[] = {{toAppData, appDataLogFile(data)}, {toCaller, callerFile}};
    enum Planted { Link, Pipe, OthersFile };
    for (const Log &log : logs) {
        for (Planted planted : {Link, Pipe, OthersFile}) {
            SCOPED_TRACE(log.file.toStdString() + " " + std::to_string(int(planted)));
            QFile::remove(log.file);
            testsupport::writeAll(victim, "kept\n");
            int reader = -1;
            if (planted == Link) {
                ASSERT_TRUE(QFile::link(victim, log.file));
            } else if (planted == Pipe) {
                ASSERT_EQ(::mkfifo(QFile::encodeName(log.file).constData(), 0666), 0);
                // With a reader there, a writer would get through: it must not try.
                reader = ::open(QFile::encodeName(log.file).constData(), O_RDONLY | O_NONBLOCK);
                ASSERT_GE(reader, 0);
            } else {
                if (::geteuid() != 0)
                    continue;  // only root can give a file away
                testsupport::writeAll(log.file, "theirs\n");
                ASSERT_EQ(::chown(QFile::encodeName(log.file).constData(), 65534, 65534), 0);
            }
            log.fn(L"planted %d\n", int(planted));
            EXPECT_EQ(testsupport::readAll(victim), QByteArray("kept\n"));
            if (planted == Pipe) {
                char byte;
                EXPECT_LE(::read(reader, &byte, 1), 0) << "a line went into the pipe";
                ::close(reader);
            }
            if (planted == OthersFile) {
                EXPECT_EQ(testsupport::readAll(log.file), QByteArray("theirs\n"));
            }
            QFile::remove(log.file);
        }
    }
    // With nothing in the way the line is written.
    toCaller(L"after\n");
    EXPECT_TRUE(testsupport::readAll(callerFile).endsWith("\tafter\n"));
    QFile::remove(callerFile);
    qputenv("XDG_DATA_HOME", oldXdg);
}

TEST(UpdaterLogExports, CharactersOutsideTheEncodingBecomeQuestionMarks)
{
    LogLibrary exports;
    ASSERT_TRUE(exports.loaded()) << dlerror();
    const LogFn toAppData = exports.toAppData;

    QTemporaryDir data;
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    // A caller that never chose a locale has the plain ASCII one.
    const std::string oldLocale = setlocale(LC_CTYPE, nullptr);
    setlocale(LC_CTYPE, "C");
    toAppData(L"Gr\u00FC\u00DFe %d\n", 7);
    setlocale(LC_CTYPE, oldLocale.c_str());
    qputenv("XDG_DATA_HOME", oldXdg);

    const QString file = appDataLogFile(data);
    EXPECT_TRUE(testsupport::readAll(file).endsWith("\tGr??e 7\n")) << testsupport::readAll(file).toStdString();
}

TEST(UpdaterLogExports, AnEntryThatCannotBeFormattedIsStillAWholeMarkedLine)
{
    LogLibrary exports;
    ASSERT_TRUE(exports.loaded()) << dlerror();
    const LogFn toAppData = exports.toAppData;

    QTemporaryDir data;
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const std::string oldLocale = setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const std::wstring longText(5000, L'x');
    toAppData(L"bad %s\n", "\xff\xfe");     // not UTF-8
    toAppData(L"long %ls\r\n", longText.c_str());  // more than a line holds
    toAppData(L"after\n");
    setlocale(LC_CTYPE, oldLocale.c_str());
    qputenv("XDG_DATA_HOME", oldXdg);

    const QString file = appDataLogFile(data);
    const QByteArray text = testsupport::readAll(file);
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_EQ(lines.size(), 4) << text.toStdString();
    const QRegularExpression stamp("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\t");
    EXPECT_TRUE(stamp.match(QString::fromUtf8(lines[0])).hasMatch());
    EXPECT_TRUE(lines[0].contains("\tbad ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("[entry cut: it could not be formatted in full]")) << lines[0].toStdString();
    EXPECT_TRUE(stamp.match(QString::fromUtf8(lines[1])).hasMatch());
    EXPECT_TRUE(lines[1].contains("\tlong xxx"));
    EXPECT_TRUE(lines[1].endsWith("[entry cut: it could not be formatted in full]\r")) << "the caller's own line end";
    EXPECT_TRUE(stamp.match(QString::fromUtf8(lines[2])).hasMatch());
    EXPECT_TRUE(lines[2].endsWith("\tafter"));
    EXPECT_TRUE(lines[3].isEmpty());
}

// The export goes to the user's data folder whatever folder the caller runs
// in: a relative XDG_DATA_HOME counts as unset (then $HOME/.local/share).
TEST(UpdaterLogExports, ARelativeDataFolderIsIgnored)
{
    LogLibrary exports;
    ASSERT_TRUE(exports.loaded()) << dlerror();
    const LogFn toAppData = exports.toAppData;

    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString home = root.filePath("home");
    const QString work = root.filePath("work");
    const QString absolute = root.filePath("data");
    ASSERT_TRUE(QDir().mkpath(work));
    struct Case {
        QByteArray xdg;  // empty: unset
        QString expectedBase;
    };
    const Case cases[] = {
        {"relative/data", home + "/.local/share"},
        {"", home + "/.local/share"},
        {absolute.toUtf8(), absolute},
    };
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    const QByteArray oldHome = qgetenv("HOME");
    const QString oldCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work));
    qputenv("HOME", home.toUtf8());
    for (const Case &c : cases) {
        if (c.xdg.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", c.xdg);
        toAppData(L"where %d\n", 1);
        const QString file = c.expectedBase + "/Drennic_ATE/vr4172_" + callerStem() + "_"
                             + QDate::currentDate().toString("MMdd") + ".txt";
        EXPECT_TRUE(testsupport::readAll(file).endsWith("\twhere 1\n")) << c.xdg.constData() << " " << file.toStdString();
        EXPECT_TRUE(QDir(work).isEmpty()) << c.xdg.constData() << ": written under the working folder";
        QDir(home).removeRecursively();
    }
    QDir::setCurrent(oldCwd);
    qputenv("HOME", oldHome);
    qputenv("XDG_DATA_HOME", oldXdg);
    if (oldXdg.isNull())
        qunsetenv("XDG_DATA_HOME");
}

TEST(UpdaterLogExports, CallerStemIsTheWholeFileName)
{
    // A caller whose name starts with "lib" keeps it in the file name.
    QTemporaryDir dir;
    const QString copy = dir.filePath("librarian");
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(copy, {"--gtest_filter=UpdaterLogExports.AppendTimeStampedLinesPerCallerAndDay"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath("Log/Refs")));
}

TEST(UpdaterConfig, WindowsWrittenIniFiles)
{
    const QByteArray ini = "[CIM]\r\nCompany=Zentavo\r\nBootloaderId=VID_0B05&PID_1974&MI_00\r\n";
    QByteArray utf16("\xFF\xFE", 2);
    for (QChar ch : QString::fromLatin1(ini)) {
        utf16.append(char(ch.unicode() & 0xFF));
        utf16.append(char(ch.unicode() >> 8));
    }
    const struct { const char *what; QByteArray bytes; } cases[] = {
        {"plain", ini},
        {"utf-8 with a byte-order mark", QByteArray("\xEF\xBB\xBF") + ini},
        {"utf-16 with a byte-order mark", utf16},
    };
    for (const auto &c : cases) {
        QTemporaryDir dir;
        testsupport::writeAll(dir.filePath("INI/Default.ini"), c.bytes);
        const UpdaterConfig cfg = UpdaterConfig::load(dir.path());
        EXPECT_EQ(cfg.company, "Zentavo") << c.what;
        EXPECT_EQ(cfg.bootloaderId, "VID_0B05&PID_1974&MI_00") << c.what;
    }
}

// Run by the copies of this program below: one entry through each export.
TEST(UpdaterLogExports, DISABLED_OneEntryOfACopy)
{
    LogLibrary exports;
    ASSERT_TRUE(exports.loaded()) << dlerror();
    const LogFn toAppData = exports.toAppData, toCaller = exports.toCaller;
    // The test's own start set a private data folder; the copy's is given.
    qputenv("XDG_DATA_HOME", qgetenv("VR4172_COPY_DATA"));
    toCaller(L"from the copy\n");
    toAppData(L"from the copy\n");
}

// The caller's folder may be one that others can write into (a shared
// program folder): the logs go only into real folders of ours there, made
// 0700 when missing. A link at a folder's name, another user's folder or a
// file is refused, nothing is written through it, and the caller's standard
// error says that the log refused it.
TEST(UpdaterLogExports, LogsGoOnlyIntoRealFoldersOfOurOwn)
{
    enum Planted { Nothing, LogIsLink, RefsIsLink, LogIsOthers, LogIsFile, OurOpenLog, DataFolderIsLink };
    const struct {
        Planted planted;
        const char *refusal;  // empty: written
    } cases[] = {
        {Nothing, ""},
        {OurOpenLog, ""},
        {LogIsLink, "Log is a symbolic link, not a folder of ours"},
        {RefsIsLink, "Log/Refs is a symbolic link, not a folder of ours"},
        {LogIsOthers, "Log belongs to another user (uid 65534)"},
        {LogIsFile, "Log is not a folder"},
        {DataFolderIsLink, "Drennic_ATE is a symbolic link, not a folder of ours"},
    };
    const QString day = QDate::currentDate().toString("MMdd");
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.planted));
        if (c.planted == LogIsOthers && ::geteuid() != 0)
            continue;  // only root can give a folder away
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString program = root.filePath("caller/tool");
        const QString data = root.filePath("data");
        const QString elsewhere = root.filePath("elsewhere");
        ASSERT_TRUE(QDir().mkpath(root.filePath("caller")));
        ASSERT_TRUE(QDir().mkpath(data));
        ASSERT_TRUE(QDir().mkpath(elsewhere + "/Refs"));
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), program));
        const QString log = root.filePath("caller/Log");
        switch (c.planted) {
        case Nothing:
            break;
        case OurOpenLog:
            ASSERT_TRUE(QDir().mkpath(log));
            ASSERT_EQ(::chmod(QFile::encodeName(log).constData(), 0755), 0);
            break;
        case LogIsLink:
            ASSERT_TRUE(QFile::link(elsewhere, log));
            break;
        case RefsIsLink:
            ASSERT_TRUE(QDir().mkpath(log));
            ASSERT_TRUE(QFile::link(elsewhere + "/Refs", log + "/Refs"));
            break;
        case LogIsOthers:
            ASSERT_TRUE(QDir().mkpath(log + "/Refs"));
            ASSERT_EQ(::chown(QFile::encodeName(log).constData(), 65534, 65534), 0);
            break;
        case LogIsFile:
            ASSERT_TRUE(testsupport::writeAll(log, "a file\n"));
            break;
        case DataFolderIsLink:
            ASSERT_TRUE(QFile::link(elsewhere, data + "/Drennic_ATE"));
            break;
        }
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VR4172_COPY_DATA", data);
        p.setProcessEnvironment(env);
        p.start(program, {"--gtest_also_run_disabled_tests", "--gtest_filter=UpdaterLogExports.DISABLED_OneEntryOfACopy"});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString();
        const QString errors = QString::fromUtf8(p.readAllStandardError());

        const QString name = "vr4172_tool_" + day + ".txt";
        const QString callerLog = log + "/Refs/" + name;
        const QString dataLog = data + "/Drennic_ATE/" + name;
        const bool callerRefused = c.planted != Nothing && c.planted != OurOpenLog && c.planted != DataFolderIsLink;
        const bool dataRefused = c.planted == DataFolderIsLink;
        EXPECT_EQ(testsupport::readAll(callerLog).endsWith("\tfrom the copy\n"), !callerRefused);
        EXPECT_EQ(testsupport::readAll(dataLog).endsWith("\tfrom the copy\n"), !dataRefused);
        // Nothing went through a link, nothing into another user's folder.
        EXPECT_TRUE(QDir(elsewhere).entryList(QDir::Files).isEmpty());
        EXPECT_TRUE(QDir(elsewhere + "/Refs").entryList(QDir::Files).isEmpty());
        if (c.planted == LogIsOthers) {
            EXPECT_FALSE(QFile::exists(log + "/Refs/" + name));
        }
        if (c.planted == LogIsFile) {
            EXPECT_EQ(testsupport::readAll(log), QByteArray("a file\n"));
        }
        if (*c.refusal) {
            EXPECT_TRUE(errors.contains("vr4172 log: ")) << errors.toStdString();
            EXPECT_TRUE(errors.contains(c.refusal)) << errors.toStdString();
            EXPECT_TRUE(errors.contains("the entry is not written")) << errors.toStdString();
        } else {
            EXPECT_FALSE(errors.contains("vr4172 log: ")) << errors.toStdString();
        }
        // Made where missing: private; one that was there keeps its mode.
        struct stat st {};
        if (c.planted == Nothing) {
            for (const QString &made : {log, log + "/Refs", data + "/Drennic_ATE"}) {
                ASSERT_EQ(::lstat(QFile::encodeName(made).constData(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0700u) << made.toStdString();
            }
        }
        if (c.planted == OurOpenLog) {
            ASSERT_EQ(::lstat(QFile::encodeName(log).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0755u);
        }
    }
}
