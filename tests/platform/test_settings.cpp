/*
 * Checks how settings are looked up and how the program's folders are resolved: override before
 * environment before the settings file before the caller's fallback, hand-written file lines,
 * typed and bounded values, path-valued settings that reject relative values, user and runtime
 * folders, and the recording sleeper. The settings overrides, environment variables and working
 * folder are process-wide. Each check therefore clears overrides, restores the variables it
 * changes (often through ScopedEnv) and returns to the original working folder, so the order the
 * tests run in does not matter.
 */
#include <gtest/gtest.h>

#include "platform/hid/SimulatedMouseStore.h"
#include "platform/paths/AppPaths.h"
#include "platform/paths/PathSettings.h"
#include "platform/steam/SteamRoot.h"
#include "TestSupport.h"
#include "platform/paths/UserDirs.h"
#include "platform/settings/Settings.h"
#include "platform/sleep/Sleeper.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <pwd.h>
#include <csignal>
#include <chrono>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace platform;

TEST(Settings, OverrideThenEnvironmentThenFileThenFallback)
{
    // Clear first so an override left behind by an earlier check cannot hide the file and
    // environment values read below.
    clearSettingOverrides();
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QDir().mkpath(dir);
    {
        // Kept in its own scope so the QSettings object is destroyed, and its values written to
        // disk, before setting() reads the file.
        QSettings ini(dir + "/settings.ini", QSettings::IniFormat);
        ini.setValue("fromFile", "file");
        ini.setValue("server.baseUrl", "https://file.example");
    }
    EXPECT_EQ(setting("fromFile"), "file");
    EXPECT_EQ(setting("missing", "fb"), "fb");

    // The environment name is the key in upper case with the dot turned into an underscore, behind
    // a fixed prefix; it must win over the file's value.
    qputenv("ORVANTA_SERVER_BASEURL", "https://env.example");
    EXPECT_EQ(setting("server.baseUrl"), "https://env.example");
    setSettingOverride("server.baseUrl", "https://override.example");
    EXPECT_EQ(setting("server.baseUrl"), "https://override.example");
    // Removing the override and then the variable uncovers each layer in turn, ending with the
    // file's value.
    clearSettingOverrides();
    qunsetenv("ORVANTA_SERVER_BASEURL");
    EXPECT_EQ(setting("server.baseUrl"), "https://file.example");
}

TEST(Settings, FileValuesAreReadAsWritten)
{
    clearSettingOverrides();
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QDir().mkpath(dir);
    const QString path = dir + "/settings.ini";
    // The file is removed first so keys written by the previous check cannot answer for these
    // cases.
    QFile::remove(path);
    // As a user writes the file by hand; a comma must not lose the value.
    const struct { const char *line; const char *key; const char *value; } cases[] = {
        {"steam.root=/home/Smith, John/.steam", "steam.root", "/home/Smith, John/.steam"},
        {"server.baseUrl = https://dl.example/a,b", "server.baseUrl", "https://dl.example/a,b"},
        {"quoted=\"a, b\"", "quoted", "a, b"},
        {"plain=value", "plain", "value"},
    };
    // A second group, [other], holds another steam.root; only the [General] value may be returned.
    QByteArray text = "[General]\n";
    for (const auto &c : cases)
        text += QByteArray(c.line) + "\n";
    text += "[other]\nsteam.root=not this one\n";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // Each key is read with a fallback, so a key dropped during parsing shows as "fallback"
    // instead of the expected value.
    for (const auto &c : cases)
        EXPECT_EQ(setting(c.key, "fallback"), QString(c.value)) << c.line;
    QFile::remove(path);
}

// The folder's owner swaps a named pipe in for settings.ini, and back,
// while the program reads its settings: every read takes the file the one
// reader found plain, or none; none waits on the pipe. The reads run in a
// child of their own, so that one held for ever ends the child, not the test.
TEST(Settings, APipeSwappedInForTheFileHoldsNoRead)
{
    clearSettingOverrides();
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QDir().mkpath(dir);
    // Encoded to bytes because the swapping below uses POSIX calls directly.
    const QByteArray path = QFile::encodeName(dir + "/settings.ini");
    const QByteArray plain = path + ".plain";
    const QByteArray pipe = path + ".pipe";
    {
        QFile f(QFile::decodeName(plain));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\nplain=value\n");
    }
    ::unlink(pipe.constData());
    // Opening a FIFO for reading blocks until a writer appears, so a read that opened it would
    // hang.
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    // A hard link gives settings.ini the plain file's content while the .plain name stays for
    // later swaps.
    ASSERT_EQ(::link(plain.constData(), path.constData()), 0);
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    // The child does all the reading; a read stuck on the pipe holds only the child, which is
    // killed below.
    const pid_t reader = ::fork();
    if (reader == 0) {
        ::close(done[0]);
        int wrong = 0;
        for (int i = 0; i < 3000; ++i) {
            const QString v = setting("plain", "fallback");
            // Each result must be the file's value or the fallback (when the pipe is in place);
            // anything else counts as wrong.
            wrong += v != QLatin1String("value") && v != QLatin1String("fallback");
        }
        ::_exit(wrong == 0 ? 0 : 1);
    }
    ::close(done[1]);
    // Swapped back and forth (each rename is whole) until the reader ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    pid_t ended = 0;
    bool pipeThere = false;
    // WNOHANG polls without blocking; swapping goes on until the child exits or 60 seconds pass.
    while ((ended = ::waitpid(reader, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        // Alternates: if the pipe is at the name now, the plain file goes back in, and the other
        // way round.
        const QByteArray next = pipeThere ? plain : pipe;
        // A hard link's copy renamed over the name: the original stays for the next swap.
        const QByteArray spare = path + ".next";
        ::unlink(spare.constData());
        // rename replaces the name in one step, so a reader always finds either the old entry or
        // the new one. If link or rename fails, pipeThere stays as it is and the same swap is
        // tried again.
        if (::link(next.constData(), spare.constData()) == 0 && ::rename(spare.constData(), path.constData()) == 0)
            pipeThere = !pipeThere;
    }
    // ended is still 0 only when the deadline passed with the child alive, which means a read is
    // held; it is killed and reaped.
    if (ended == 0) {
        ::kill(reader, SIGKILL);
        ::waitpid(reader, &status, 0);
    }
    ::close(done[0]);
    // A nonzero ended means the child finished before the deadline.
    EXPECT_NE(ended, 0) << "a read of the settings waited on the pipe";
    // The exit status is only checked when the child ended by itself; after a kill the failure is
    // already reported above.
    EXPECT_TRUE(ended == 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    // Removes every name used, including a .next link left behind by a failed rename.
    for (const QByteArray &name : {path, plain, pipe, QByteArray(path + ".next")})
        ::unlink(name.constData());
}

TEST(Settings, TypedValues)
{
    // Worked cases with int default -7 and bool default true: "true" is not a number, so the int
    // read gives -7; "junk" is not a bool word, so the bool read gives true; " 42 " is trimmed to
    // 42.
    const struct { QString text; int asInt; bool asBool; } cases[] = {
        {"1", 1, true}, {"0", 0, false}, {"true", -7, true}, {"off", -7, false}, {"junk", -7, true}, {" 42 ", 42, true},
    };
    for (const auto &c : cases) {
        setSettingOverride("typed", c.text);
        EXPECT_EQ(settingInt("typed", -7), c.asInt) << c.text.toStdString();
        EXPECT_EQ(settingBool("typed", true), c.asBool) << c.text.toStdString();
    }
    clearSettingOverrides();
}

TEST(Settings, LimitsOutOfRangeTakeTheDefaultAndSaySo)
{
    // With default 30: an empty value gives 30 silently; an out-of-range, non-integer or
    // int-overflowing value gives 30 and one log line naming the key. Bounds are inclusive, so
    // "100" in 1..100 and "0" in 0..100 are kept.
    const struct { const char *text; int min; int max; int value; bool told; } cases[] = {
        {"", 1, 100, 30, false},     {"5", 1, 100, 5, false},  {" 100 ", 1, 100, 100, false},
        {"0", 1, 100, 30, true},     {"0", 0, 100, 0, false},  {"-1", 0, 100, 30, true},
        {"101", 1, 100, 30, true},   {"junk", 1, 100, 30, true}, {"1.5", 1, 100, 30, true},
        {"99999999999", 1, 0x7fffffff, 30, true},
    };
    for (const auto &c : cases) {
        setSettingOverride("net.lowSpeedTimeSec", c.text);
        // A new capture for each case, so the count covers only this call's log lines.
        testsupport::LogCapture log;
        EXPECT_EQ(settingLimit("net.lowSpeedTimeSec", 30, c.min, c.max), c.value) << c.text;
        EXPECT_EQ(log.count("net.lowSpeedTimeSec"), c.told ? 1 : 0) << c.text;
    }
    clearSettingOverrides();
}

TEST(Settings, SimulatedDevicesSwitch)
{
    // "Simulated" switches on simulated devices; another word such as "real" switches them off.
    setSettingOverride("devices", "Simulated");
    EXPECT_TRUE(simulatedDevices());
    setSettingOverride("devices", "real");
    EXPECT_FALSE(simulatedDevices());
    clearSettingOverrides();
}

TEST(AppPaths, DataFolderFollowsXdgAndExists)
{
    const QString dir = appDataDir();
    // The data folder must lie under XDG_DATA_HOME and must already exist when it is returned.
    EXPECT_TRUE(dir.startsWith(qEnvironmentVariable("XDG_DATA_HOME"))) << dir.toStdString();
    EXPECT_TRUE(QDir(dir).exists());
    // An override for programDir is returned as given.
    setSettingOverride("programDir", "/opt/x");
    EXPECT_EQ(programDir(), "/opt/x");
    clearSettingOverrides();
}

namespace {
// Sets or removes environment variables for one scope.
class ScopedEnv {
public:
    // Only the first value seen for a name is saved, so repeated set calls still restore what was
    // there before the scope.
    void set(const char *name, const char *value)
    {
        if (!m_saved.contains(name))
            m_saved.insert(name, qgetenv(name));
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv()
    {
        // A null saved value means the variable was unset, since qgetenv returns a null array for
        // a missing variable, so it is removed instead of being set to empty.
        for (auto it = m_saved.constBegin(); it != m_saved.constEnd(); ++it)
            if (it.value().isNull())
                qunsetenv(it.key().constData());
            else
                qputenv(it.key().constData(), it.value());
    }

private:
    QHash<QByteArray, QByteArray> m_saved;
};

// Reads the home folder from the account database, independent of HOME; returns an empty string if
// the uid has no entry.
QString accountHome()
{
    const passwd *pw = ::getpwuid(::getuid());
    return pw ? QString::fromLocal8Bit(pw->pw_dir) : QString();
}
} // namespace

// A value that is not an absolute path is ignored as if unset, by every
// folder the resolver gives; an absolute one is taken as it is.
TEST(UserDirs, RelativeValuesAreIgnoredAsIfUnset)
{
    // Gives a real absolute path that the cases expect to be taken unchanged.
    QTemporaryDir abs;
    ASSERT_TRUE(abs.isValid());
    const QByteArray a = QFile::encodeName(abs.path());
    struct Case {
        const char *variable;
        const char *value;  // nullptr: unset
        std::function<std::string()> folder;
        QString expected;
    };
    // A fake HOME, so defaults derived from it can be predicted exactly.
    const QString home = abs.path() + "/home";
    // Relative or empty values fall back to the HOME-based default, or /tmp for TMPDIR; absolute
    // values are returned as is. The app data folder adds the vendor and app subfolders to the
    // data home.
    const Case cases[] = {
        {"XDG_DATA_HOME", "relative/data", userdirs::dataHome, home + "/.local/share"},
        {"XDG_DATA_HOME", "", userdirs::dataHome, home + "/.local/share"},
        {"XDG_DATA_HOME", a.constData(), userdirs::dataHome, abs.path()},
        {"XDG_DATA_HOME", "relative/data", userdirs::appDataDir, home + "/.local/share/Zentavo/Orvanta"},
        {"XDG_CONFIG_HOME", "cfg", userdirs::configHome, home + "/.config"},
        {"XDG_CONFIG_HOME", "./cfg", userdirs::configHome, home + "/.config"},
        {"XDG_CONFIG_HOME", a.constData(), userdirs::configHome, abs.path()},
        {"TMPDIR", "tmp", userdirs::tempDir, "/tmp"},
        {"TMPDIR", nullptr, userdirs::tempDir, "/tmp"},
        {"TMPDIR", a.constData(), userdirs::tempDir, abs.path()},
        {"XDG_RUNTIME_DIR", a.constData(), userdirs::runtimeDir, abs.path()},
    };
    // A fresh ScopedEnv per case: HOME is pinned and both XDG variables are cleared, so only the
    // case's own variable differs, and everything is restored when the iteration ends.
    for (const Case &c : cases) {
        ScopedEnv env;
        env.set("HOME", QFile::encodeName(home).constData());
        env.set("XDG_DATA_HOME", nullptr);
        env.set("XDG_CONFIG_HOME", nullptr);
        env.set(c.variable, c.value);
        EXPECT_EQ(c.folder(), c.expected.toStdString()) << c.variable << "=" << (c.value ? c.value : "(unset)");
    }

    // A relative HOME gives way to the account's home folder.
    ScopedEnv env;
    // "h" is relative, so both home() and the config folder derived from it must come from the
    // account's home folder.
    env.set("HOME", "h");
    env.set("XDG_DATA_HOME", nullptr);
    env.set("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(userdirs::home(), accountHome().toStdString());
    EXPECT_EQ(userdirs::configHome(), (accountHome() + "/.config").toStdString());
}

// Settings that name a file, a folder or a program: a relative value, which
// would follow the working folder (there is one of that name here), is
// ignored with a log line naming the key, and the default is used.
TEST(PathSettings, RelativeValuesAreIgnoredWithALogLineNamingTheKey)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString cwd = QDir::currentPath();
    // The temporary folder becomes the working folder, and each relative value below names
    // something that really exists there.
    ASSERT_TRUE(QDir::setCurrent(tmp.path()));
    for (const char *made : {"tools", "steam", "sys", "bin"})
        ASSERT_TRUE(QDir().mkpath(made));
    for (const char *made : {"mice.json", "apo.txt", "ports.txt", "manifest.txt", "bin/curl"})
        ASSERT_TRUE(testsupport::writeAll(tmp.path() + '/' + made, "x"));
    ScopedEnv env;
    // Places the default mouse-state file inside tmp, which gives the expected value for
    // hid.stateFile.
    env.set("XDG_RUNTIME_DIR", QFile::encodeName(tmp.path()).constData());
    struct Case {
        const char *key;
        const char *value;
        std::function<QString()> read;
        QString expected;  // what the reader gives: its default
    };
    // Expected values are the readers' defaults; "file:manifest.txt" has no absolute path either,
    // so it is rejected like a bare name.
    const Case cases[] = {
        {"programDir", "tools", [] { return programDir(); }, QCoreApplication::applicationDirPath()},
        {"programDir", "./tools", [] { return programDir(); }, QCoreApplication::applicationDirPath()},
        {"steam.root", "steam", [] { return steamRootCandidates().value(0); },
         QFile::decodeName(QByteArray::fromStdString(userdirs::home())) + "/.steam/steam"},
        {"hid.stateFile", "mice.json", [] { return hidio::mouseStateFilePath(); },
         tmp.path() + "/orvanta-mouse-state.json"},
        {"apo.stateFile", "apo.txt", [] { return pathSetting("apo.stateFile"); }, QString()},
        {"usb.sysfsRoot", "sys", [] { return pathSetting("usb.sysfsRoot", "/sys/bus/usb/devices"); },
         "/sys/bus/usb/devices"},
        {"serialports.fixture", "ports.txt", [] { return pathSetting("serialports.fixture"); }, QString()},
        {"update.manifest", "manifest.txt", [] { return pathOrAddressSetting("update.manifest"); }, QString()},
        {"update.manifest", "file:manifest.txt", [] { return pathOrAddressSetting("update.manifest"); }, QString()},
        {"curl.program", "bin/curl", [] { return programSetting("curl.program", "curl"); }, "curl"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        // Started before the override is set, so the rejection's log line is captured.
        testsupport::LogCapture log;
        setSettingOverride(QString::fromLatin1(c.key), QString::fromLatin1(c.value));
        EXPECT_EQ(c.read().toStdString(), c.expected.toStdString());
        clearSettingOverrides();
        // The log line must quote both the key and the rejected value.
        EXPECT_TRUE(log.contains(QStringLiteral("The setting %1 = \"%2\" is not an absolute path, so it is ignored")
                                     .arg(QLatin1String(c.key), QLatin1String(c.value))));
    }
    // What is absolute, a bare program name and an address are taken.
    const struct {
        const char *key;
        QString value;
        std::function<QString()> read;
    } taken[] = {
        {"programDir", tmp.path() + "/tools", [] { return programDir(); }},
        {"steam.root", tmp.path() + "/steam", [] { return steamRootCandidates().value(0); }},
        {"hid.stateFile", " " + tmp.path() + "/mice.json", [] { return hidio::mouseStateFilePath(); }},
        {"curl.program", "curl2", [] { return programSetting("curl.program", "curl"); }},
        {"update.manifest", "https://example.invalid/m.txt", [] { return pathOrAddressSetting("update.manifest"); }},
        {"update.manifest", "file://" + tmp.path() + "/manifest.txt",
         [] { return pathOrAddressSetting("update.manifest"); }},
    };
    // A leading space in a value is trimmed before use, so results are compared with the trimmed
    // value.
    for (const auto &t : taken) {
        SCOPED_TRACE(t.key);
        setSettingOverride(QString::fromLatin1(t.key), t.value);
        EXPECT_EQ(t.read().toStdString(), t.value.trimmed().toStdString());
        clearSettingOverrides();
    }
    QDir::setCurrent(cwd);
}

// A relative XDG_RUNTIME_DIR is not taken for the runtime folder: the one of
// a session without it is, the same from any working folder.
TEST(UserDirs, ARelativeRuntimeFolderIsTheSameAsNone)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ScopedEnv env;
    env.set("TMPDIR", QFile::encodeName(tmp.path()).constData());
    env.set("XDG_RUNTIME_DIR", nullptr);
    // With no XDG_RUNTIME_DIR the folder is TMPDIR/orvanta-runtime-<uid>; for uid 1000 that is
    // tmp/orvanta-runtime-1000.
    const QString none = runtimeDir();
    EXPECT_EQ(none.toStdString(), (tmp.path() + "/orvanta-runtime-" + QString::number(getuid())).toStdString());
    const QString cwd = QDir::currentPath();
    // rt really exists under the new working folder, so a resolver that followed the relative
    // value would find a folder there.
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/w/rt"));
    ASSERT_TRUE(QDir::setCurrent(tmp.path() + "/w"));
    env.set("XDG_RUNTIME_DIR", "rt");
    const QString relative = runtimeDir();
    // The working folder is restored before the comparison, so a failed check does not leave it
    // changed.
    QDir::setCurrent(cwd);
    EXPECT_EQ(relative.toStdString(), none.toStdString());
}

TEST(Sleeper, RecordingSleeperDoesNotSleep)
{
    RecordingSleeper rec;
    // Installs the recorder so sleepMs records waits instead of sleeping; it is removed afterwards
    // so the global does not point at a stack object.
    setSleeper(&rec);
    sleepMs(100);
    sleepMs(100);
    setSleeper(nullptr);
    EXPECT_EQ(rec.waits(), (QList<int>{100, 100}));
    EXPECT_EQ(rec.totalMs(), 200);
}

TEST(AppPaths, RuntimeFolderIsPrivateEvenWhenTheUsualNameIsTaken)
{
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTmp = qgetenv("TMPDIR");
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    const QString usual = tmp.path() + "/orvanta-runtime-" + QString::number(getuid());
    // Owner and others get full access, so others can write into the folder at the usual name.
    const auto publicFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::WriteOther | QFileDevice::ReadOther | QFileDevice::ExeOther;
    // Taken by a folder others may write into (as another user's folder would be).
    ASSERT_TRUE(QDir().mkpath(usual));
    QFile::setPermissions(usual, publicFolder);
    // The usual name must be refused, and the folder chosen must lie outside TMPDIR and be
    // writable by neither group nor others.
    const QString taken = runtimeDir();
    EXPECT_NE(taken, usual);
    EXPECT_FALSE(taken.startsWith(tmp.path()));
    EXPECT_FALSE(QFileInfo(taken).permissions() & (QFileDevice::WriteOther | QFileDevice::WriteGroup));
    // Found again by every later call, and nothing else left in the temporary folder.
    EXPECT_EQ(runtimeDir(), taken);
    EXPECT_EQ(runtimeDir(), taken);
    // TMPDIR may hold only the usual entry, so refusing it created nothing there.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              QStringList{QFileInfo(usual).fileName()});
    // A link in its place is not followed either.
    QDir(usual).removeRecursively();
    // The usual name now points at TMPDIR itself; runtimeDir must not use it.
    ASSERT_TRUE(QFile::link(tmp.path(), usual));
    EXPECT_EQ(runtimeDir(), taken);
    QFile::remove(usual);

    // With nothing at the usual name, the folder is created there and made private.
    const QString fresh = runtimeDir();
    EXPECT_EQ(fresh, usual);
    EXPECT_FALSE(QFileInfo(fresh).permissions() & (QFileDevice::WriteOther | QFileDevice::WriteGroup));
    EXPECT_EQ(runtimeDir(), fresh);
    qputenv("TMPDIR", savedTmp);
    if (savedTmp.isNull())
        qunsetenv("TMPDIR");
    qputenv("XDG_RUNTIME_DIR", saved);
}

TEST(AppPaths, RuntimeFolderIsOursEvenWhenNoTemporaryFolderCanBeMade)
{
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    // A temporary folder where nothing can be created, not even by root.
    qputenv("TMPDIR", "/proc");
    // The environment is restored right after the call, before any check runs.
    const QString dir = runtimeDir();
    qputenv("TMPDIR", savedTmp);
    if (savedTmp.isNull())
        qunsetenv("TMPDIR");
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    if (savedRuntime.isNull())
        qunsetenv("XDG_RUNTIME_DIR");

    // Even with no usable TMPDIR, the result must be a real directory owned by this user, with no
    // group or other write, outside /proc.
    const QFileInfo info(dir);
    EXPECT_TRUE(info.isDir()) << dir.toStdString();
    EXPECT_FALSE(info.isSymLink());
    EXPECT_EQ(info.ownerId(), getuid());
    EXPECT_FALSE(info.permissions() & (QFileDevice::WriteOther | QFileDevice::WriteGroup));
    EXPECT_FALSE(dir.startsWith("/proc"));
}

// The fallback runtime folder is made private; a link at its name (or at one
// of its data folders) is not followed by that: what it points to keeps its mode.
TEST(AppPaths, RuntimeFallbackChangesNothingThroughALink)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString data = root.filePath("data");
    const QString shared = root.filePath("shared");
    ASSERT_TRUE(QDir().mkpath(data + "/Zentavo/Orvanta"));
    ASSERT_TRUE(QDir().mkpath(shared));
    // 01777 is sticky and world-writable; any chmod made through the link would change these bits.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    // The fallback runtime path is a symlink to that shared folder.
    ASSERT_TRUE(QFile::link(shared, data + "/Zentavo/Orvanta/runtime"));
    QString dir;
    {
        ScopedEnv env;
        env.set("XDG_RUNTIME_DIR", nullptr);
        env.set("TMPDIR", "/proc");  // nothing can be made there: the fallback is taken
        // Sets the data home, so the fallback lands at data's app subfolder plus "runtime".
        env.set("XDG_DATA_HOME", QFile::encodeName(data).constData());
        dir = runtimeDir();
    }

    EXPECT_EQ(dir, data + "/Zentavo/Orvanta/runtime");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(shared).constData(), &st), 0);
    // Masking with 07777 keeps the permission and sticky bits; they must still be 01777.
    EXPECT_EQ(st.st_mode & 07777, 01777u) << "changed through the link";
}
