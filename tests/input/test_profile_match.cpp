// Foreground records as the monitor produces them, matched against a game map
// built the way the worker builds it (scan entries plus added programs).
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "X11TestWindows.h"
#include "input/ForegroundMonitor.h"
#include "platform/foreground/ForegroundWindow.h"
#include "platform/foreground/ProcessScript.h"
#include "platform/process/DesktopEntry.h"
#include "input/GameInfo.h"
#include "worker/ORVANTA.h"

namespace {

TEST(ForegroundToProfile, RecordsOfLinuxAndWindowsPrograms)
{
    QMap<QString, GameInfo> games;
    QVariantMap scan;
    scan.insert(QStringLiteral("440"), QVariantList{QStringLiteral("440"), QStringLiteral("Team Fortress 2"),
                                                    QStringLiteral("Team Fortress 2"), QString(), QString(), 0, false,
                                                    false});
    scan.insert(QStringLiteral("570"), QVariantList{QStringLiteral("570"), QStringLiteral("Dota 2"),
                                                    QStringLiteral("dota 2 beta"), QString(), QString(), 0, false, false});
    scan.insert(QStringLiteral("730"), QVariantList{QStringLiteral("730"), QStringLiteral("Not linked"),
                                                    QStringLiteral("Counter-Strike Global Offensive"), QString(),
                                                    QString(), 0, false, false});
    mergeScanIntoGameMap(scan, games);
    games[QStringLiteral("440")].GameProfile = 3;
    games[QStringLiteral("570")].GameProfile = 4;
    GameInfo added;
    added.AppID = QStringLiteral("0123456789abcdef");
    added.InstallDir = QStringLiteral("/opt/editor/bin/editor");
    added.GameProfile = 2;
    games.insert(added.AppID, added);

    struct Case {
        const char *name;
        const char *exePath;  // as getForegroundAppInfo reports it
        int current;
        bool matched;
        bool write;
        int profile;
    } const cases[] = {
        {"Proton game, Windows path", "Z:\\home\\u\\.steam\\steam\\steamapps\\common\\Team Fortress 2\\hl2.exe", 1, true,
         true, 3},
        {"Proton game, Linux path", "/home/u/.local/share/Steam/steamapps/common/dota 2 beta/game/bin/win64/dota2.exe",
         3, true, true, 4},
        {"native game, already on its profile", "/home/u/.steam/steam/steamapps/common/dota 2 beta/game/dota.sh", 4,
         true, false, 0},
        {"added program", "/opt/editor/bin/editor", 1, true, true, 2},
        {"listed but not linked", "/home/u/.steam/steam/steamapps/common/Counter-Strike Global Offensive/csgo", 3,
         false, true, 1},
        {"unknown program goes back to profile 1", "/usr/bin/konsole", 4, false, true, 1},
        {"unknown program on profile 1", "/usr/bin/konsole", 1, false, false, 0},
        {"unreadable process", "", 2, false, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ForegroundAppInfo record;
        record.ProcessID = 42;
        record.ExePath = c.exePath;
        record.ExeName = exeNameFromPath(record.ExePath);
        const ORVANTA::ProfileSwitch s =
            ORVANTA::decideProfileSwitch(QString::fromStdString(record.ExePath), games, c.current);
        EXPECT_EQ(s.matched, c.matched);
        EXPECT_EQ(s.write, c.write);
        if (c.write) {
            EXPECT_EQ(s.profileNo, c.profile);
        }
    }
}

// A Windows program that the user added from its Linux path in a Wine prefix
// (as the file dialog gives it) against the record of its running Wine
// process, which names it by its Windows path. The process is a stand-in
// loader named like Wine's, with the program's Windows path on its command
// line and the prefix in its environment; its record comes from the real
// /proc reading.
TEST(ForegroundToProfile, ProgramAddedFromItsLinuxPathMatchesItsWineProcess)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = QDir(tmp.path()).canonicalPath();
    const QString prefix = root + QStringLiteral("/pfx");
    const QString exe = prefix + QStringLiteral("/drive_c/Games/App/app.exe");
    ASSERT_TRUE(QDir().mkpath(prefix + QStringLiteral("/drive_c/Games/App")));
    ASSERT_TRUE(QDir().mkpath(prefix + QStringLiteral("/dosdevices")));
    ASSERT_TRUE(testsupport::writeAll(exe, "MZ"));
    ASSERT_EQ(::symlink("../drive_c", (prefix + QStringLiteral("/dosdevices/c:")).toLocal8Bit().constData()), 0);
    ASSERT_EQ(::symlink("/", (prefix + QStringLiteral("/dosdevices/z:")).toLocal8Bit().constData()), 0);
    const QString loader = root + QStringLiteral("/wine64-preloader");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sh"), loader));
    ASSERT_TRUE(QFile::setPermissions(loader, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QMap<QString, GameInfo> games;
    GameInfo added;
    added.AppID = QStringLiteral("0123456789abcdef");
    added.InstallDir = exe;
    added.GameProfile = 5;
    games.insert(added.AppID, added);

    QString zForm = QStringLiteral("Z:") + exe;
    zForm.replace(QLatin1Char('/'), QLatin1Char('\\'));
    for (const QString &windowsPath : {QStringLiteral("C:\\Games\\App\\app.exe"), zForm,
                                       QStringLiteral("c:\\games\\app\\APP.EXE")}) {
        SCOPED_TRACE(windowsPath.toStdString());
        QProcess wine;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WINEPREFIX"), prefix);
        wine.setProcessEnvironment(env);
        wine.start(loader, {QStringLiteral("-c"), QStringLiteral("read line"), windowsPath});
        ASSERT_TRUE(wine.waitForStarted());

        const platform::ProcessImageInfo image = platform::processImage(uint32_t(wine.processId()));
        ForegroundAppInfo record;
        record.ProcessID = uint32_t(wine.processId());
        record.ExePath = image.imagePath;
        record.ExeName = exeNameFromPath(image.imagePath);
        wine.closeWriteChannel();
        wine.waitForFinished();

        EXPECT_EQ(QString::fromStdString(record.ExePath), windowsPath);
        const ORVANTA::ProfileSwitch s =
            ORVANTA::decideProfileSwitch(QString::fromStdString(record.ExePath), games, 1);
        EXPECT_TRUE(s.matched);
        EXPECT_EQ(s.appId, added.AppID);
        EXPECT_EQ(s.profileNo, 5);
    }
    // Another program of the same prefix does not match.
    const ORVANTA::ProfileSwitch other =
        ORVANTA::decideProfileSwitch(QStringLiteral("C:\\Games\\Other\\other.exe"), games, 1);
    EXPECT_FALSE(other.matched);
}

// Running programs read back from /proc, against programs added by their
// file (one picked through a link) and Steam games of similar names.
TEST(ForegroundToProfile, AddedFilesMatchThemselvesOnlyAndGamesMatchWholeFolders)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = QDir(tmp.path()).canonicalPath();
    const auto program = [&](const QString &relative) {
        const QString path = root + QLatin1Char('/') + relative;
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        EXPECT_TRUE(QFile::copy(QStringLiteral("/bin/sh"), path));
        EXPECT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        return path;
    };
    program(QStringLiteral("opt/app/real-app"));
    program(QStringLiteral("opt/app/real-app-helper"));
    program(QStringLiteral("tools/xwin"));
    program(QStringLiteral("tools/xwin-helper"));
    program(QStringLiteral("steam/steamapps/common/Portal/portal"));
    program(QStringLiteral("steam/steamapps/common/Portal 2/portal2"));
    program(QStringLiteral("games/PortalKit/kit"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/bin")));
    ASSERT_EQ(::symlink("../opt/app/real-app", (root + QStringLiteral("/bin/app")).toLocal8Bit().constData()), 0);

    QMap<QString, GameInfo> games;
    const auto add = [&](const char *id, const QString &installDir, const QString &acf, int profile) {
        GameInfo g;
        g.AppID = QString::fromLatin1(id);
        g.InstallDir = installDir;
        g.ACFPath = acf;
        g.GameProfile = profile;
        games.insert(g.AppID, g);
    };
    // Added programs keep the path as picked; the Steam games their folder name.
    add("a1", root + QStringLiteral("/bin/app"), QString(), 2);
    add("a2", root + QStringLiteral("/tools/xwin"), QString(), 3);
    add("400", QStringLiteral("Portal"), root + QStringLiteral("/steam/steamapps/appmanifest_400.acf"), 4);

    struct Case {
        const char *name;
        const char *started;   // what is run, relative to the folder
        bool matched;
        int profile;
    } const cases[] = {
        {"started through the link", "bin/app", true, 2},
        {"started as the link's target", "opt/app/real-app", true, 2},
        {"a program beside the target", "opt/app/real-app-helper", false, 1},
        {"the added program", "tools/xwin", true, 3},
        {"a program whose path begins with it", "tools/xwin-helper", false, 1},
        {"the Steam game", "steam/steamapps/common/Portal/portal", true, 4},
        {"a game whose folder begins with its name", "steam/steamapps/common/Portal 2/portal2", false, 1},
        {"a folder that begins with its name elsewhere", "games/PortalKit/kit", false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess p;
        p.start(root + QLatin1Char('/') + QString::fromLatin1(c.started), {QStringLiteral("-c"), QStringLiteral("read line")});
        ASSERT_TRUE(p.waitForStarted());
        ForegroundAppInfo record;
        record.ProcessID = uint32_t(p.processId());
        record.ExePath = platform::processImage(record.ProcessID).imagePath;
        p.closeWriteChannel();
        p.waitForFinished();
        ASSERT_FALSE(record.ExePath.empty());
        const ORVANTA::ProfileSwitch s =
            ORVANTA::decideProfileSwitch(QString::fromStdString(record.ExePath), games, 5);
        EXPECT_EQ(s.matched, c.matched) << record.ExePath;
        EXPECT_TRUE(s.write);
        EXPECT_EQ(s.profileNo, c.profile);
    }
    // What is stored stays as the user picked it.
    EXPECT_EQ(games.value(QStringLiteral("a1")).InstallDir, root + QStringLiteral("/bin/app"));
    // A manifest's folder name that climbs out of the library links nothing.
    QMap<QString, GameInfo> climbing;
    GameInfo up;
    up.InstallDir = QStringLiteral("..");
    up.ACFPath = root + QStringLiteral("/steam/steamapps/appmanifest_9.acf");
    up.GameProfile = 3;
    climbing.insert(QStringLiteral("9"), up);
    EXPECT_FALSE(ORVANTA::decideProfileSwitch(root + QStringLiteral("/steam/steamapps/common/Portal/portal"), climbing, 1)
                     .matched);
    // Nor does one that names a whole drive.
    for (const char *drive : {"/", "C:\\", "c:", "C:/"}) {
        SCOPED_TRACE(drive);
        climbing.first().InstallDir = QString::fromLatin1(drive);
        EXPECT_FALSE(
            ORVANTA::decideProfileSwitch(root + QStringLiteral("/steam/steamapps/common/Portal/portal"), climbing, 1)
                .matched);
        EXPECT_FALSE(ORVANTA::decideProfileSwitch(QStringLiteral("C:\\Games\\Foo\\foo.exe"), climbing, 1).matched);
    }
    // A folder written into the map by hand still links what lies inside it.
    QMap<QString, GameInfo> folderOnly;
    GameInfo folder;
    folder.InstallDir = root + QStringLiteral("/opt/app/");
    folder.GameProfile = 3;
    folderOnly.insert(QStringLiteral("f"), folder);
    EXPECT_TRUE(ORVANTA::decideProfileSwitch(root + QStringLiteral("/opt/app/real-app-helper"), folderOnly, 1).matched);
    EXPECT_FALSE(ORVANTA::decideProfileSwitch(root + QStringLiteral("/opt/application"), folderOnly, 1).matched);
}

// A file under root that its owner may run, its folders made.
static QString executableFile(const QString &root, const QString &name, const QByteArray &text)
{
    const QString path = root + QLatin1Char('/') + name;
    EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    EXPECT_TRUE(testsupport::writeAll(path, text));
    EXPECT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    return path;
}

// Starts a program in a folder, reads it as the foreground monitor would once
// it is in place (its image and arguments), asks which profile that picks,
// and ends it.
struct StartedProgram {
    bool started = false;
    platform::ProcessImageInfo image;
    ORVANTA::ProfileSwitch s;
};
static StartedProgram startAndDecide(const QString &program, const QStringList &args, const QString &folder,
                                     const QMap<QString, GameInfo> &games)
{
    StartedProgram r;
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(program, args);
    r.started = p.waitForStarted();
    if (!r.started)
        return r;
    r.image = platform::processImage(uint32_t(p.processId()));
    r.s = ORVANTA::decideProfileSwitch(QString::fromStdString(r.image.imagePath), games, 1,
                                       QString::fromStdString(r.image.scriptPath));
    p.kill();
    p.waitForFinished();
    return r;
}

// Programs the linking dialog lets a user pick that the foreground reading
// never names themselves: a shell script (its process is the shell), a
// python script (python3.x) and an application entry (its Exec program).
// The python script makes the active window itself, so the real sampler
// reads it; the others are read back from /proc.
TEST(ForegroundToProfile, ScriptsAndApplicationEntriesMatchWhatTheUserPicked)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = QDir(tmp.path()).canonicalPath();
    const auto file = [&](const QString &name, const QByteArray &text) { return executableFile(root, name, text); };
    const QString shellScript = file(QStringLiteral("bin/tool.sh"), "#!/bin/sh\nread line\n");
    const QString otherScript = file(QStringLiteral("bin/other.sh"), "#!/bin/sh\nread line\n");
    // An entry's program is mostly a binary: a copy of the shell stands in.
    const QString entryProgram = root + QStringLiteral("/opt/My Game/run");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(entryProgram).absolutePath()));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sh"), entryProgram));
    ASSERT_TRUE(QFile::setPermissions(entryProgram, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString entry = file(QStringLiteral("apps/game.desktop"),
                               "[Desktop Entry]\nType=Application\nName=<b>Game</b>\nExec=env GAME_MODE=1 \""
                                   + entryProgram.toUtf8() + "\" --fullscreen %U\n");
    const QString scriptEntry =
        file(QStringLiteral("apps/tool.desktop"), "[Desktop Entry]\nType=Application\nExec=" + shellScript.toUtf8() + "\n");

    QMap<QString, GameInfo> games;
    const auto add = [&](const char *id, const QString &picked, int profile) {
        GameInfo g;
        g.AppID = QString::fromLatin1(id);
        g.InstallDir = picked;
        g.GameProfile = profile;
        games.insert(g.AppID, g);
    };
    add("script", shellScript, 2);
    add("entry", entry, 3);

    struct Case {
        const char *name;
        QString program;
        QStringList args;
        QString folder;  // working folder
        bool matched;
        int profile;
    } const cases[] = {
        {"the script started itself", shellScript, {}, root, true, 2},
        {"the script given to a shell by a relative path", QStringLiteral("/bin/sh"), {QStringLiteral("bin/tool.sh")},
         root, true, 2},
        {"the script given to a shell with an option", QStringLiteral("/bin/sh"), {QStringLiteral("-e"), shellScript},
         root, true, 2},
        {"another script of the same shell", otherScript, {}, root, false, 1},
        {"the entry's program", entryProgram, {QStringLiteral("-c"), QStringLiteral("read line")}, root, true, 3},
        {"a program that only reads the script", QStringLiteral("/usr/bin/tail"),
         {QStringLiteral("-f"), shellScript}, root, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const StartedProgram r = startAndDecide(c.program, c.args, c.folder, games);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.s.matched, c.matched) << r.image.imagePath << " " << r.image.scriptPath;
        EXPECT_EQ(c.matched ? r.s.profileNo : 1, c.profile);
    }

    // An entry whose Exec is the script matches the script's shell process.
    QMap<QString, GameInfo> byEntry;
    GameInfo g;
    g.InstallDir = scriptEntry;
    g.GameProfile = 4;
    byEntry.insert(QStringLiteral("e"), g);
    QProcess shell;
    shell.start(shellScript, QStringList());
    ASSERT_TRUE(shell.waitForStarted());
    const platform::ProcessImageInfo image = platform::processImage(uint32_t(shell.processId()));
    EXPECT_TRUE(ORVANTA::decideProfileSwitch(QString::fromStdString(image.imagePath), byEntry, 1,
                                             QString::fromStdString(image.scriptPath))
                    .matched);
    shell.kill();
    shell.waitForFinished();
    // What is stored stays as the user picked it.
    EXPECT_EQ(games.value(QStringLiteral("entry")).InstallDir, entry);
}

// An entry that starts a shell or another interpreter names its program only
// by the script it hands over: the interpreter alone is in front for every
// script and command it runs, so "sh -c ..." links nothing.
TEST(ForegroundToProfile, AnEntryRunningAnInterpreterMatchesOnlyItsScript)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = QDir(tmp.path()).canonicalPath();
    const auto file = [&](const QString &name, const QByteArray &text) { return executableFile(root, name, text); };
    const QString script = file(QStringLiteral("bin/tool.sh"), "#!/bin/sh\nread line\n");
    const QString otherScript = file(QStringLiteral("bin/other.sh"), "#!/bin/sh\nread line\n");
    QMap<QString, GameInfo> games;
    const auto add = [&](const char *id, const QByteArray &exec, int profile) {
        GameInfo g;
        g.AppID = QString::fromLatin1(id);
        g.InstallDir = file(QStringLiteral("apps/%1.desktop").arg(g.AppID),
                            "[Desktop Entry]\nType=Application\nExec=" + exec + "\n");
        g.GameProfile = profile;
        games.insert(g.AppID, g);
    };
    add("command", "sh -c \"read line\"", 4);
    add("module", "python3 -m http.server", 3);
    add("script", "/bin/sh -e " + script.toUtf8(), 5);
    // A program whose name only starts like an interpreter's is no interpreter.
    const QString ripper = root + QStringLiteral("/opt/rubyripper");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/opt")));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sh"), ripper));
    ASSERT_TRUE(QFile::setPermissions(ripper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    add("ripper", ripper.toUtf8() + " %u", 2);

    struct Case {
        const char *name;
        QString program;
        QStringList args;
        bool matched;
        int profile;
    } const cases[] = {
        {"the entry's script", script, {}, true, 5},
        {"another script of the same shell", otherScript, {}, false, 1},
        {"a shell running a command", QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("read line")},
         false, 1},
        {"a program named like an interpreter", ripper, {QStringLiteral("-c"), QStringLiteral("read line")}, true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const StartedProgram r = startAndDecide(c.program, c.args, root, games);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.s.matched, c.matched) << r.image.imagePath << " " << r.image.scriptPath;
        EXPECT_EQ(c.matched ? r.s.profileNo : 1, c.profile);
    }
    EXPECT_TRUE(desktopEntryProgram(games.value(QStringLiteral("command")).InstallDir).isEmpty());
    EXPECT_TRUE(desktopEntryProgram(games.value(QStringLiteral("module")).InstallDir).isEmpty());
    EXPECT_EQ(desktopEntryProgram(games.value(QStringLiteral("script")).InstallDir), script);
    // An entry reads its interpreter's words as the running process is read:
    // "-" is the shell's end of options, other interpreters' program from
    // standard input; "--" ends the options of all.
    add("sh-dash", "sh - " + script.toUtf8(), 2);
    add("python-stdin", "python3 - " + script.toUtf8(), 2);
    add("perl-command", "perl -e 1 " + script.toUtf8(), 2);
    add("python-end", "python3 -- " + script.toUtf8(), 2);
    EXPECT_EQ(desktopEntryProgram(games.value(QStringLiteral("sh-dash")).InstallDir), script);
    EXPECT_TRUE(desktopEntryProgram(games.value(QStringLiteral("python-stdin")).InstallDir).isEmpty());
    EXPECT_TRUE(desktopEntryProgram(games.value(QStringLiteral("perl-command")).InstallDir).isEmpty());
    EXPECT_EQ(desktopEntryProgram(games.value(QStringLiteral("python-end")).InstallDir), script);
    for (const char *name : {"sh", "dash", "python3", "python3.11", "perl5.36", "lua5.4", "tclsh8.6"})
        EXPECT_TRUE(platform::isScriptInterpreter(name)) << name;
    for (const char *name : {"rubyripper", "luakit", "phpstorm", "python-config", "wishlist", "shotwell"})
        EXPECT_FALSE(platform::isScriptInterpreter(name)) << name;
}

// A python script whose window is in front, through the real sampler.
TEST(ForegroundToProfile, APythonScriptInFrontIsSampledByItsScript)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !x11test::displayReachable())
        GTEST_SKIP() << "no X display";
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString script = QDir(tmp.path()).canonicalPath() + QStringLiteral("/window.py");
    ASSERT_TRUE(testsupport::writeAll(script, R"PY(#!/usr/bin/env python3
import ctypes, os, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 4 + [ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(d)
w = x.XCreateSimpleWindow(d, root, 0, 0, 50, 50, 0, 0, 0)
pid = ctypes.c_long(os.getpid())
x.XChangeProperty(d, w, x.XInternAtom(d, b"_NET_WM_PID", 0), 6, 32, 0, ctypes.byref(pid), 1)
x.XMapWindow(d, w)
active = ctypes.c_long(w)
x.XChangeProperty(d, root, x.XInternAtom(d, b"_NET_ACTIVE_WINDOW", 0), 33, 32, 0, ctypes.byref(active), 1)
x.XSync(d, 0)
print("shown", flush=True)
sys.stdin.readline()
)PY"));
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QMap<QString, GameInfo> games;
    GameInfo g;
    g.InstallDir = script;
    g.GameProfile = 5;
    games.insert(QStringLiteral("py"), g);

    QProcess py;
    py.start(script, QStringList());
    ASSERT_TRUE(py.waitForStarted());
    ASSERT_TRUE(testsupport::waitUntil([&] { return py.canReadLine() || (py.waitForReadyRead(50) && py.canReadLine()); },
                                       testsupport::kChildStartMs));
    ForegroundAppInfo record;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        record = getForegroundAppInfo();
        return record.ProcessID == uint32_t(py.processId());
    }, 10000));
    py.closeWriteChannel();
    py.waitForFinished();
    EXPECT_EQ(QString::fromStdString(record.ScriptPath), script);
    EXPECT_TRUE(QString::fromStdString(record.ExeName).startsWith(QStringLiteral("python"))) << record.ExeName;
    const ORVANTA::ProfileSwitch s = ORVANTA::decideProfileSwitch(QString::fromStdString(record.ExePath), games, 1,
                                                                 QString::fromStdString(record.ScriptPath));
    EXPECT_TRUE(s.matched);
    EXPECT_EQ(s.profileNo, 5);
}

} // namespace

namespace {

// The process of a started launcher that runs the program file `program`:
// the launcher itself once it replaced itself with it, else a descendant,
// else (left) any process of that file, for a program file of the test's
// own that its launcher left running; 0 when none came up.
uint32_t programProcess(qint64 launcher, const QString &program, bool left = false)
{
    const QString wanted = QFileInfo(program).canonicalFilePath();
    uint32_t found = 0;
    std::function<bool(uint32_t, int)> look = [&](uint32_t pid, int depth) {
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() == wanted) {
            // Up once it waits for its input: right after its exec the
            // kernel shows the new program before its arguments.
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            const QByteArray fields = stat.readAll();
            const int close = fields.lastIndexOf(')');
            if (close < 0 || fields.mid(close + 2, 1) != "S")
                return false;
            found = pid;
            return true;
        }
        if (depth > 4)
            return false;
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
        if (!children.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &c : children.readAll().split(' '))
            if (!c.trimmed().isEmpty() && look(c.trimmed().toUInt(), depth + 1))
                return true;
        return false;
    };
    testsupport::waitUntil([&] {
        if (look(uint32_t(launcher), 0))
            return true;
        if (!left)
            return false;
        // One its launcher left behind (started in the background and
        // given up): it is the child of another process now.
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs))
            if (pid.toUInt() != 0 && pid.toUInt() != uint32_t(launcher) && look(pid.toUInt(), 5))
                return true;
        return false;
    }, 30000);
    return found;
}

} // namespace

// Programs started the ways Linux users start them, each linked by the file
// the user picks: a launcher script that runs its program as a child, an
// AppImage (the program runs from a temporary mount), "java -jar" with the
// jar picked, a Wine application entry (env WINEPREFIX=... wine C:\...),
// an entry whose env unsets a variable, "python3 -W ignore x.py", "sh -
// script". The real process tree is read as the foreground sampler reads it
// and matched as the worker matches; a link that could never match (a
// script that replaces itself with its program, a sandboxed Flatpak entry)
// is refused when made, with its reason. Beside its launcher, a program
// linked itself gets its own profile, and a nearer launcher's link wins over
// a farther one's, whichever entry's id comes first; a program whose
// program comes from standard input ("python3 - x.py") is not x.py, and one
// that an AppImage's program left running is not the AppImage.
TEST(ForegroundToProfile, LinkedProgramsMatchHoweverTheyAreStartedOrAreRefused)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = QDir(tmp.path()).canonicalPath();
    const auto file = [&](const QString &name, const QByteArray &text) { return executableFile(root, name, text); };
    // A program that waits on its input: a copy of the shell under the
    // program's own name.
    const auto binary = [&](const QString &name) {
        const QString path = root + QLatin1Char('/') + name;
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        EXPECT_TRUE(QFile::copy(QStringLiteral("/bin/sh"), path));
        EXPECT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        return path;
    };
    const QString game = binary(QStringLiteral("opt/game/bin/game"));
    const QByteArray waits = " -c 'read line'";

    struct Case {
        const char *name;
        QString linked;          // what the user picks
        QString program;         // how it is started: a program ...
        QStringList args;
        QString entry;           // ... or an application entry's command
        QStringList env;         // added to the environment
        QString runs;            // the program file whose process owns the window
        bool refused;            // the link is refused when made
        int profile = 4;         // the profile it gets (the link's); 0: none
        // Other links beside it: what the user picked and its profile.
        std::vector<std::pair<QString, int>> others = {};
        QByteArray input = {};   // written to its standard input, then closed
    };
    std::vector<Case> cases;

    // A launcher script that runs its program as a child.
    const QString childScript = file(QStringLiteral("bin/run-child.sh"), "#!/bin/sh\n\"" + game.toUtf8() + "\"" + waits + "\n");
    cases.push_back({"launcher script, program as its child", childScript, childScript, {}, {}, {}, game, false});
    // One that replaces itself with its program: nothing names it then.
    const QString execScript =
        file(QStringLiteral("bin/run-exec.sh"), "#!/bin/sh\ncd \"$(dirname \"$0\")\"\nexec \"" + game.toUtf8() + "\"" + waits + "\n");
    cases.push_back({"launcher script that execs its program", execScript, execScript, {}, {}, {}, game, true});

    // An AppImage: an ELF program (the shell's copy) whose runtime starts the
    // program from a temporary mount, with APPIMAGE naming the image.
    const QString appImage = binary(QStringLiteral("Apps/Game.AppImage"));
    const QString mounted = binary(QStringLiteral("mnt/.mount_GameA1b2C3/usr/bin/game"));
    const QString mount = root + QStringLiteral("/mnt/.mount_GameA1b2C3");
    const QString asRuntime = QStringLiteral("export APPIMAGE=\"$0\" APPDIR=\"%1\"; ").arg(mount);
    cases.push_back({"AppImage", appImage, appImage,
                     {QStringLiteral("-c"), asRuntime + QStringLiteral("exec \"%1\" -c 'read line'").arg(mounted)},
                     {}, {}, mounted, false});
    // A launcher in an AppImage that starts a game installed elsewhere, both
    // linked: the game is itself, the AppImage only what started it.
    const QString launcherImage = binary(QStringLiteral("Apps/Launcher.AppImage"));
    const QString mountedLauncher = binary(QStringLiteral("mnt/.mount_LaunchX9y8Z7/usr/bin/launcher"));
    const QString launcherMount = root + QStringLiteral("/mnt/.mount_LaunchX9y8Z7");
    const QString launcherRuns = QStringLiteral("\"%1\" -c 'read line'; read line").arg(game);
    const QStringList fromLauncherImage = {
        QStringLiteral("-c"), QStringLiteral("export APPIMAGE=\"$0\" APPDIR=\"%1\"; exec \"%2\" -c \"$1\"")
                                  .arg(launcherMount, mountedLauncher),
        launcherImage, launcherRuns};
    cases.push_back({"AppImage launcher starting its linked game", game, launcherImage, fromLauncherImage, {}, {}, game,
                     false, 4, {{launcherImage, 2}}});
    cases.push_back({"AppImage launcher starting a game not linked", launcherImage, launcherImage, fromLauncherImage, {},
                     {}, game, false, 4});
    // The launcher's program leaves the game running on its own: the game
    // has the AppImage's environment but is no longer started from it.
    const QString leftGame = binary(QStringLiteral("opt/left/bin/left"));
    cases.push_back({"game an AppImage launcher left behind", launcherImage, launcherImage,
                     {QStringLiteral("-c"),
                      QStringLiteral("export APPIMAGE=\"$0\" APPDIR=\"%1\"; exec \"%2\" -c \"$1\"")
                          .arg(launcherMount, mountedLauncher),
                      launcherImage, QStringLiteral("exec 3<&0; (\"%1\" -c 'read line' <&3 &); read line").arg(leftGame)},
                     {}, {}, leftGame, false, 0});

    // A linked launcher script beside its own linked program, and two
    // linked launchers, one started by the other: the program's own link,
    // then the nearer launcher's.
    cases.push_back({"launcher script beside its linked program", game, childScript, {}, {}, {}, game, false, 4,
                     {{childScript, 2}}});
    const QString outerScript = file(QStringLiteral("bin/outer.sh"), "#!/bin/sh\n\"" + childScript.toUtf8() + "\"\n");
    cases.push_back({"launcher script started by another", childScript, outerScript, {}, {}, {}, game, false, 4,
                     {{outerScript, 2}}});
    // "sh - script": the script follows the end of the shell's options.
    cases.push_back({"sh - launcher script", childScript, QStringLiteral("/bin/sh"),
                     {QStringLiteral("-"), QStringLiteral("bin/run-child.sh")}, {}, {}, game, false});

    // A Wine application entry: env WINEPREFIX=... wine C:\...\Game.exe. The
    // stand-in wine execs a preloader with the Windows path as its argument,
    // as Wine's own does.
    const QString prefix = root + QStringLiteral("/wine prefix");
    ASSERT_TRUE(QDir().mkpath(prefix + QStringLiteral("/drive_c/Games/Game")));
    ASSERT_TRUE(QDir().mkpath(prefix + QStringLiteral("/dosdevices")));
    ASSERT_EQ(::symlink("../drive_c", (prefix + QStringLiteral("/dosdevices/c:")).toUtf8().constData()), 0);
    const QString exe = file(QStringLiteral("wine prefix/drive_c/Games/Game/Game.exe"), "MZ");
    const QString preloader = binary(QStringLiteral("wine/bin/wine64-preloader"));
    const QString wine = file(QStringLiteral("wine/bin/wine"),
                              "#!/bin/sh\nexec \"" + preloader.toUtf8() + "\" -c 'read line' \"$@\"\n");
    const QString wineEntry = file(QStringLiteral("apps/game-wine.desktop"),
                                   "[Desktop Entry]\nType=Application\nName=Game\nExec=env \"WINEPREFIX=" + prefix.toUtf8()
                                       + "\" \"" + wine.toUtf8() + "\" \"C:\\\\\\\\Games\\\\\\\\Game\\\\\\\\Game.exe\"\n");
    cases.push_back({"Wine application entry", wineEntry, {}, {}, wineEntry, {}, preloader, false});

    // An entry whose env unsets a variable before the program.
    const QString unsetEntry = file(QStringLiteral("apps/game-env.desktop"),
                                    "[Desktop Entry]\nType=Application\nExec=env -u LD_PRELOAD \"" + game.toUtf8()
                                        + "\" -c \"read line\"\n");
    cases.push_back({"entry with env -u", unsetEntry, {}, {}, unsetEntry, {}, game, false});

    // python3 -W ignore x.py, started by hand and by an entry.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    const QString pyScript = file(QStringLiteral("py/x.py"), "import sys\nsys.stdin.readline()\n");
    const QString pyEntry = file(QStringLiteral("apps/game-py.desktop"),
                                 "[Desktop Entry]\nType=Application\nExec=python3 -W ignore \"" + pyScript.toUtf8() + "\"\n");
    QProcess where;
    if (!python.isEmpty()) {
        // The interpreter's own file (python3 may be a wrapper that execs it).
        where.start(python, {QStringLiteral("-c"), QStringLiteral("import os, sys; print(os.path.realpath(sys.executable))")});
        where.waitForFinished(60000);
    }
    const QString interpreter = QString::fromUtf8(where.readAllStandardOutput()).trimmed();
    if (!interpreter.isEmpty()) {
        cases.push_back({"python3 -W ignore x.py", pyScript, python,
                         {QStringLiteral("-W"), QStringLiteral("ignore"), QStringLiteral("py/x.py")}, {}, {}, interpreter, false});
        cases.push_back({"entry running python3 -W ignore x.py", pyEntry, python,
                         {QStringLiteral("-W"), QStringLiteral("ignore"), pyScript}, {}, {}, interpreter, false});
        // The program comes from standard input; x.py is only its argument.
        cases.push_back({"python3 - x.py", pyScript, python, {QStringLiteral("-"), QStringLiteral("py/x.py")}, {}, {},
                         interpreter, false, 0, {}, "import signal\nsignal.pause()\n"});
    }

    // The launchers run as a user starts them: without a library a test run
    // preloads (the thread checker's, which a Java VM does not survive).
    QProcessEnvironment asStarted = QProcessEnvironment::systemEnvironment();
    asStarted.remove(QStringLiteral("LD_PRELOAD"));

    // java -Xmx64m -jar Game.jar, with the jar picked (when Java is here).
    const QString javac = QStandardPaths::findExecutable(QStringLiteral("javac"));
    const QString jarTool = QStandardPaths::findExecutable(QStringLiteral("jar"));
    const QString java = QStandardPaths::findExecutable(QStringLiteral("java"));
    if (!javac.isEmpty() && !jarTool.isEmpty() && !java.isEmpty()) {
        file(QStringLiteral("java/Game.java"), "public class Game { public static void main(String[] a) throws Exception { System.in.read(); } }\n");
        QProcess compile;
        compile.setProcessEnvironment(asStarted);
        compile.start(javac, {root + QStringLiteral("/java/Game.java")});
        ASSERT_TRUE(compile.waitForFinished(120000));
        ASSERT_EQ(compile.exitCode(), 0) << compile.readAllStandardError().constData();
        QProcess jar;
        jar.setProcessEnvironment(asStarted);
        jar.setWorkingDirectory(root + QStringLiteral("/java"));
        jar.start(jarTool, {QStringLiteral("cfe"), QStringLiteral("Game.jar"), QStringLiteral("Game"), QStringLiteral("Game.class")});
        ASSERT_TRUE(jar.waitForFinished(120000));
        ASSERT_EQ(jar.exitCode(), 0);
        const QString jarFile = root + QStringLiteral("/java/Game.jar");
        cases.push_back({"java -jar", jarFile, java,
                         {QStringLiteral("-Xmx64m"), QStringLiteral("-jar"), QStringLiteral("java/Game.jar")}, {}, {},
                         QFileInfo(java).canonicalFilePath(), false});
    } else {
        std::fprintf(stderr, "java -jar not tried: no javac, jar or java here\n");
    }

    // A Flatpak entry: its processes run sandboxed, under another view of
    // the files.
    const QString flatpakEntry = file(QStringLiteral("apps/org.example.Game.desktop"),
                                      "[Desktop Entry]\nType=Application\nExec=/usr/bin/flatpak run --branch=stable "
                                      "--arch=x86_64 --command=game org.example.Game\n");
    cases.push_back({"Flatpak entry", flatpakEntry, {}, {}, {}, {}, {}, true});

    for (const Case &c : cases) {
      // With other links, once with the case's link first in id order and
      // once with it last: ids are hashes of the paths, in no order of use.
      for (const bool linkedFirst : c.others.empty() ? std::vector<bool>{true} : std::vector<bool>{true, false}) {
        SCOPED_TRACE(std::string(c.name) + (linkedFirst ? "" : ", its link last in id order"));
        const QString why = whyLinkCannotMatch(c.linked);
        EXPECT_EQ(!why.isEmpty(), c.refused) << why.toStdString();
        if (c.refused)
            continue;
        QMap<QString, GameInfo> games;
        GameInfo g;
        g.AppID = linkedFirst ? QStringLiteral("0-linked") : QStringLiteral("9-linked");
        g.InstallDir = c.linked;
        g.GameProfile = 4;
        games.insert(g.AppID, g);
        for (size_t i = 0; i < c.others.size(); ++i) {
            GameInfo other;
            other.AppID = QStringLiteral("%1-other").arg(i + 1);
            other.InstallDir = c.others[i].first;
            other.GameProfile = c.others[i].second;
            games.insert(other.AppID, other);
        }
        QString program = c.program;
        QStringList args = c.args;
        if (!c.entry.isEmpty()) {
            platform::DesktopCommand command;
            QString error;
            ASSERT_TRUE(platform::desktopEntryCommand(c.entry, command, error)) << error.toStdString();
            program = command.program;
            args = command.arguments;
        }
        QProcess p;
        p.setWorkingDirectory(root);
        p.setProcessEnvironment(asStarted);
        p.start(program, args);
        ASSERT_TRUE(p.waitForStarted());
        if (!c.input.isEmpty()) {
            p.write(c.input);
            p.closeWriteChannel();
        }
        const uint32_t pid = programProcess(p.processId(), c.runs, c.runs == leftGame);
        EXPECT_NE(pid, 0u) << "the program never came up";
        const platform::ProcessImageInfo image = platform::processImage(pid);
        QStringList launchers;
        for (const std::string &l : image.launcherPaths)
            launchers << QString::fromStdString(l);
        const ORVANTA::ProfileSwitch s = ORVANTA::decideProfileSwitch(
            QString::fromStdString(image.imagePath), games, 1, QString::fromStdString(image.scriptPath), launchers);
        EXPECT_EQ(s.matched, c.profile != 0) << image.imagePath << " script " << image.scriptPath << " launchers "
                                             << launchers.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(s.profileNo, c.profile) << image.imagePath << " script " << image.scriptPath << " launchers "
                                          << launchers.join(QLatin1Char(' ')).toStdString();
        // A program left running on its own is ended by its id.
        if (pid != 0 && pid != uint32_t(p.processId()) && c.runs == leftGame)
            ::kill(pid_t(pid), SIGKILL);
        p.closeWriteChannel();
        p.kill();
        p.waitForFinished();
      }
    }
}
