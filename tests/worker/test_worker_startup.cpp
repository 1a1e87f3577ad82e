// Start-up files, the show-at-start flag and start with login (codes 12, 13).
#include "WorkerTestSupport.h"

#include <QProcess>
#include <QTemporaryDir>

#include "platform/paths/UserDirs.h"

#include <sys/stat.h>

#include "PipeRelease.h"

namespace {
QVariantMap control(int code)
{
    return QVariantMap{{"Control", code}};
}

// A Steam library of the given games and a stand-in for curl whose script
// body follows a line that finds its "-o" file in $out; images are fetched
// with the given limits into an empty image folder.
void useSteamStandIn(const QString &steamRoot, const QStringList &appIds, const QByteArray &curlBody,
                     const QString &appData, const char *limitMs = nullptr)
{
    for (const QString &id : appIds)
        writeAll(steamRoot + QStringLiteral("/steamapps/appmanifest_%1.acf").arg(id),
                 QStringLiteral("\"AppState\"\n{\n\t\"appid\"\t\"%1\"\n\t\"name\"\t\"Game %1\"\n"
                                "\t\"installdir\"\t\"Game%1\"\n}\n").arg(id).toUtf8());
    const QString curl = steamRoot + "/curl";
    writeAll(curl, "#!/bin/sh\n"
                   "out=''; prev=''\n"
                   "for a in \"$@\"; do [ \"$prev\" = -o ] && out=\"$a\"; prev=\"$a\"; done\n" + curlBody);
    QFile::setPermissions(curl, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    platform::setSettingOverride("steam.root", steamRoot);
    platform::setSettingOverride("steam.imageBaseUrl", "https://127.0.0.1:9");
    platform::setSettingOverride("curl.program", curl);
    if (limitMs) {
        platform::setSettingOverride("steam.imageTimeoutMs", limitMs);
        platform::setSettingOverride("steam.imageBudgetMs", limitMs);
    }
    QDir(appData + "/steamAppData").removeRecursively();
}

// A scratch folder holding home/ and cwd/. The named folder variable, HOME
// and the working folder are put back when the test leaves.
struct ScratchSession {
    explicit ScratchSession(const char *variable) : variable(variable), saved(qgetenv(variable)) {}
    ~ScratchSession()
    {
        QDir::setCurrent(savedCwd);
        qputenv(variable, saved);
        qputenv("HOME", savedHome);
    }
    QTemporaryDir place;
    const QString home = place.path() + "/home";
    const QString cwd = place.path() + "/cwd";
    const char *variable;
    QByteArray saved, savedHome = qgetenv("HOME");
    QString savedCwd = QDir::currentPath();
};
} // namespace

class WorkerStartup : public WorkerFixture {
protected:
    void SetUp() override
    {
        WorkerFixture::SetUp();
        ASSERT_TRUE(programDir.isValid());
        platform::setSettingOverride("programDir", programDir.path());
        setForegroundSampler([] { return ForegroundAppInfo(); });
    }
    void TearDown() override
    {
        stopForegroundMonitor();
        setForegroundSampler(nullptr);
        WorkerFixture::TearDown();
    }
    void putScript(const QString &name, const QByteArray &body)
    {
        writeAll(programDir.path() + "/" + name, "#!/bin/sh\n" + body + "\n");
    }
    QTemporaryDir programDir;
};

TEST_F(WorkerStartup, StartWithLoginStateIsRepairedAtStart)
{
    struct Case {
        const char *name;
        QByteArray content;  // empty name: no file
        QByteArray after;
    };
    const QList<Case> cases = {
        // Off until the switch made the autostart entry.
        {"missing", QByteArray(), "0"},
        {"failed registration", "-1", "0"},
        {"out of range", "2", "0"},
        {"a word", "yes", "0"},
        {"off", "0", "0"},
        {"on with line end", "1\n", "1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(file("startApp.txt"));
        if (!c.content.isNull())
            writeAll(file("startApp.txt"), c.content);
        ORVANTA w;
        w.runStartupSteps();
        EXPECT_EQ(testsupport::readAll(file("startApp.txt")), c.after);
    }
}

TEST_F(WorkerStartup, ShowAtStartFlagReachesTheFirstReply)
{
    struct Case {
        QByteArray content;  // null: no file
        int expected;
    };
    const QList<Case> cases = {{QByteArray(), 0}, {"1", 1}, {" 1 \r\n", 1}, {"0", 0}, {"yes", 0}, {"11", 0}, {"", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content.toStdString());
        QFile::remove(file("FSA.txt"));
        if (!c.content.isNull())
            writeAll(file("FSA.txt"), c.content);
        ORVANTA w;
        EXPECT_EQ(w.checkAndResetFSA(), c.expected);
        w.runStartupSteps();
        EXPECT_EQ(w.sendInfoDictToQML.value("firstrStartAppShowGUI").toInt(), c.expected);
        // The flag is only read, never changed.
        if (!c.content.isNull()) {
            EXPECT_EQ(testsupport::readAll(file("FSA.txt")), c.content);
        }
    }
}

// A pipe at the flag's name (nobody writes to it) must not hold the start.
TEST_F(WorkerStartup, AShowAtStartFlagThatIsAPipeDoesNotHoldTheStart)
{
    QFile::remove(file("FSA.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(file("FSA.txt")).constData(), 0600), 0);
    int flag = -1;
    EXPECT_TRUE(testsupport::returnsWithoutAWriter(file("FSA.txt"), [&] {
        ORVANTA w;
        flag = w.checkAndResetFSA();
    })) << "the start waited on the pipe";
    EXPECT_EQ(flag, 0);
    QFile::remove(file("FSA.txt"));
}

TEST_F(WorkerStartup, RunWithOrWithoutGuiStoresTheFlag)
{
    ORVANTA w;
    w.runWithOrWithoutGUI("1");
    EXPECT_EQ(testsupport::readAll(file("FSA.txt")), QByteArray("1"));
    EXPECT_EQ(w.checkAndResetFSA(), 1);
    w.runWithOrWithoutGUI("not a number");
    EXPECT_EQ(testsupport::readAll(file("FSA.txt")), QByteArray("0"));
}

class MonitorCountingWorker : public ORVANTA {
public:
    int starts = 0;
    void startForegroundMonitor() override { ++starts; }
};

TEST_F(WorkerStartup, MonitorStartsOnlyWhenItsFlagFileSaysSo)
{
    for (const QByteArray &content :
         {QByteArray(), QByteArray("0"), QByteArray("garbage"), QByteArray(" 1\r\n"), QByteArray("1")}) {
        SCOPED_TRACE(content.toStdString());
        QFile::remove(file("controlMonitorThread.txt"));
        if (!content.isNull())
            writeAll(file("controlMonitorThread.txt"), content);
        MonitorCountingWorker w;
        w.runStartupSteps();
        EXPECT_EQ(w.starts, content.trimmed() == "1" ? 1 : 0);
    }
}

TEST_F(WorkerStartup, StartWithLoginOnAndOffFollowTheScriptResult)
{
    struct Case {
        const char *name;
        int code;
        const char *script;  // nullptr: the script is missing
        QByteArray before;
        int replied;
        QByteArray after;
    };
    const QList<Case> cases = {
        {"on, script succeeds", 12, "exit 0", "0", 1, "1"},
        {"on, script fails", 12, "echo nope >&2; exit 3", "0", -1, "-1"},
        {"on, script missing", 12, nullptr, "0", -1, "-1"},
        {"off, script succeeds", 13, "exit 0", "1", 0, "0"},
        {"off, script fails", 13, "exit 1", "1", 1, "1"},
        {"off, script missing", 13, nullptr, "1", 1, "1"},
        {"off, script fails, file holds -1", 13, "exit 1", "-1", -1, "-1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = c.code == 12 ? "create_task.bat" : "remove_task.bat";
        QFile::remove(programDir.path() + "/create_task.bat");
        QFile::remove(programDir.path() + "/remove_task.bat");
        if (c.script)
            putScript(name, c.script);
        writeAll(file("startApp.txt"), c.before);

        ORVANTA w;
        w.receiveDataFromQML(control(c.code));
        QSignalSpy spy(&w, &ORVANTA::dataChanged);
        w.runTurn();
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(lastReply(spy).value("Control").toInt(), c.code);
        EXPECT_EQ(lastReply(spy).value("StartwithWindows").toInt(), c.replied);
        EXPECT_EQ(testsupport::readAll(file("startApp.txt")), c.after);
        EXPECT_EQ(heldRequest(w).value("Control").toInt(), -1);
    }
}

TEST_F(WorkerStartup, ScriptsRunAsOneArgumentAndOnlyFromTheProgramFolder)
{
    // A script name with a separator or a blank-and-quote path is never
    // handed to a shell as a command line.
    putScript("create_task.bat", "printf '%s' \"$0\" > \"$(dirname \"$0\")/ran\"");
    ORVANTA w;
    EXPECT_TRUE(w.RunBatAsAdmin("create_task.bat"));
    EXPECT_EQ(testsupport::readAll(programDir.path() + "/ran"),
              (programDir.path() + "/create_task.bat").toUtf8());
    EXPECT_FALSE(w.RunBatAsAdmin("../create_task.bat"));
    EXPECT_FALSE(w.RunBatAsAdmin("sub/create_task.bat"));
    EXPECT_FALSE(w.RunBatAsAdmin(""));
}

// A time limit of 0, a negative one or a word in the settings is a mistake:
// the script still gets the default time instead of being ended as it starts.
TEST_F(WorkerStartup, AScriptTimeLimitOutOfRangeMeansTheDefault)
{
    putScript("create_task.bat", "sleep 0.3; printf done > \"$(dirname \"$0\")/ran\"");
    for (const char *limit : {"0", "-1", "soon"}) {
        QFile::remove(programDir.path() + "/ran");
        platform::setSettingOverride("startWithLogin.timeoutMs", limit);
        testsupport::LogCapture log;
        ORVANTA w;
        EXPECT_TRUE(w.RunBatAsAdmin("create_task.bat")) << limit;
        EXPECT_EQ(testsupport::readAll(programDir.path() + "/ran"), QByteArray("done")) << limit;
        EXPECT_EQ(log.count("startWithLogin.timeoutMs"), 1) << limit;
    }
}

// The shipped scripts add and remove an autostart entry for the program.
TEST_F(WorkerStartup, ShippedScriptsAddAndRemoveTheAutostartEntry)
{
    const QString src = testsupport::sourceDir() + "/orvanta/app/";
    for (const char *name : {"create_task.bat", "remove_task.bat"})
        ASSERT_TRUE(QFile::copy(src + name, programDir.path() + "/" + name));
    const QString entry = qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/orvanta.desktop";
    QFile::remove(entry);

    ORVANTA w;
    QSignalSpy spy(&w, &ORVANTA::dataChanged);
    w.receiveDataFromQML(control(12));
    w.runTurn();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(lastReply(spy).value("StartwithWindows").toInt(), 1);
    const QByteArray text = testsupport::readAll(entry);
    EXPECT_TRUE(text.contains("[Desktop Entry]"));
    EXPECT_TRUE(text.contains(("Exec=\"" + programDir.path() + "/Orvanta\"").toUtf8())) << text.constData();

    w.receiveDataFromQML(control(13));
    w.runTurn();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(lastReply(spy).value("StartwithWindows").toInt(), 0);
    EXPECT_FALSE(QFile::exists(entry));
}

// Start with login is the autostart entry and the file the switch is shown
// from: when the file cannot be written, the entry is put back as it was, so
// the switch, the entry and the next start agree.
TEST_F(WorkerStartup, StartWithLoginTheFileCouldNotKeepIsPutBack)
{
    const QString src = testsupport::sourceDir() + "/orvanta/app/";
    for (const char *name : {"create_task.bat", "remove_task.bat"})
        ASSERT_TRUE(QFile::copy(src + name, programDir.path() + "/" + name));
    const QString entry = qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/orvanta.desktop";
    struct Case {
        const char *name;
        int code;
        bool entryBefore;
    };
    for (const Case &c : {Case{"on", 12, false}, Case{"off", 13, true}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(entry);
        QFile::remove(file("startApp.txt"));
        QDir().rmdir(file("startApp.txt"));
        if (c.entryBefore) {
            ORVANTA on;
            QSignalSpy spy(&on, &ORVANTA::dataChanged);
            on.receiveDataFromQML(control(12));
            on.runTurn();
            ASSERT_TRUE(QFile::exists(entry));
        }
        // A folder where the file goes: nothing can be written there.
        QFile::remove(file("startApp.txt"));
        ASSERT_TRUE(QDir().mkpath(file("startApp.txt")));
        ORVANTA w;
        QSignalSpy spy(&w, &ORVANTA::dataChanged);
        w.receiveDataFromQML(control(c.code));
        w.runTurn();
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(lastReply(spy).value("RESULTS").toInt(), -1);
        EXPECT_TRUE(lastReply(spy).value("Refused").toString().contains("could not be saved"));
        EXPECT_EQ(lastReply(spy).value("StartwithWindows").toInt(), c.entryBefore ? 1 : 0);
        EXPECT_EQ(QFile::exists(entry), c.entryBefore) << "the entry is as before";
        QDir().rmdir(file("startApp.txt"));
    }
    QFile::remove(entry);
}

// The autostart folder comes from the one resolver of the user's folders: a
// relative XDG_CONFIG_HOME or HOME is ignored (the account's home stands for
// the latter), and nothing is ever written into the working folder. The
// scripts read no variable themselves: they write where the program says.
TEST_F(WorkerStartup, AutostartEntryGoesOnlyWhereTheSessionLooks)
{
    const QString src = testsupport::sourceDir() + "/orvanta/app/";
    ScratchSession s("XDG_CONFIG_HOME");
    ASSERT_TRUE(s.place.isValid());
    ASSERT_TRUE(QDir().mkpath(s.cwd));
    ASSERT_TRUE(QDir::setCurrent(s.cwd));
    qunsetenv("HOME");
    const QString accountAutostart = QFile::decodeName(platform::userdirs::home().c_str()) + "/.config/autostart";
    qputenv("HOME", s.savedHome);

    struct Case {
        const char *name;
        const char *xdg;   // nullptr: unset
        QString homeDir;   // null: unset
        QString entry;     // where the entry goes
        bool shipped;      // the shipped scripts (else a stand-in that notes its argument)
    };
    const QList<Case> cases = {
        {"absolute XDG_CONFIG_HOME", "@/xdg", s.home, s.place.path() + "/xdg/autostart/orvanta.desktop", true},
        {"empty XDG_CONFIG_HOME", "", s.home, s.home + "/.config/autostart/orvanta.desktop", true},
        {"relative XDG_CONFIG_HOME", "rel", s.home, s.home + "/.config/autostart/orvanta.desktop", true},
        // The account's own folder is not written by a test: the scripts' argument is checked.
        {"relative XDG_CONFIG_HOME, relative HOME", "rel", "relhome", accountAutostart, false},
        {"no XDG_CONFIG_HOME, relative HOME", nullptr, "relhome", accountAutostart, false},
        {"neither set", nullptr, QString(), accountAutostart, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(s.place.path() + "/xdg").removeRecursively();
        QDir(s.home).removeRecursively();
        for (const char *name : {"create_task.bat", "remove_task.bat"}) {
            QFile::remove(programDir.path() + "/" + name);
            if (c.shipped)
                ASSERT_TRUE(QFile::copy(src + name, programDir.path() + "/" + name));
            else
                putScript(name, "printf '%s' \"$1\" > \"$(dirname \"$0\")/argument\"");
        }
        QFile::remove(programDir.path() + "/argument");
        if (!c.xdg)
            qunsetenv("XDG_CONFIG_HOME");
        else if (c.xdg[0] == '@')
            qputenv("XDG_CONFIG_HOME", (s.place.path() + (c.xdg + 1)).toUtf8());
        else
            qputenv("XDG_CONFIG_HOME", c.xdg);
        if (c.homeDir.isNull())
            qunsetenv("HOME");
        else
            qputenv("HOME", c.homeDir.toUtf8());

        ORVANTA w;
        QSignalSpy spy(&w, &ORVANTA::dataChanged);
        w.receiveDataFromQML(control(12));
        w.runTurn();
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(lastReply(spy).value("StartwithWindows").toInt(), 1);
        if (c.shipped) {
            EXPECT_TRUE(testsupport::readAll(c.entry).contains("[Desktop Entry]"));
        } else {
            EXPECT_EQ(testsupport::readAll(programDir.path() + "/argument"), c.entry.toUtf8());
            QFile::remove(programDir.path() + "/argument");
        }
        w.receiveDataFromQML(control(13));
        w.runTurn();
        ASSERT_EQ(spy.count(), 2);
        EXPECT_EQ(lastReply(spy).value("StartwithWindows").toInt(), 0);
        if (c.shipped)
            EXPECT_FALSE(QFile::exists(c.entry));
        else
            EXPECT_EQ(testsupport::readAll(programDir.path() + "/argument"), c.entry.toUtf8());
        EXPECT_TRUE(QDir(s.cwd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
            << QDir(s.cwd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(' ').toStdString();
        QDir(s.cwd).removeRecursively();
        QDir().mkpath(s.cwd);
    }
}

// Run by hand or by an older program, without the folder, the scripts refuse
// rather than guess one from the environment.
TEST_F(WorkerStartup, ShippedScriptsRefuseWithoutAnAbsoluteFolder)
{
    const QString src = testsupport::sourceDir() + "/orvanta/app/";
    for (const char *name : {"create_task.bat", "remove_task.bat"}) {
        SCOPED_TRACE(name);
        for (const QStringList &args : {QStringList{}, QStringList{""}, QStringList{"relative/autostart"}}) {
            QProcess sh;
            sh.setWorkingDirectory(programDir.path());
            sh.start("/bin/sh", QStringList{src + name} + args);
            ASSERT_TRUE(sh.waitForFinished(30000));
            EXPECT_NE(sh.exitCode(), 0) << args.join(',').toStdString();
            EXPECT_TRUE(QDir(programDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        }
    }
}

// The data folder follows the XDG rules too: a relative XDG_DATA_HOME is
// ignored, so the mouse files, macros and links do not follow the folder the
// program happened to be started from.
TEST_F(WorkerStartup, DataFolderIsAbsoluteWhateverTheEnvironmentHolds)
{
    ScratchSession s("XDG_DATA_HOME");
    ASSERT_TRUE(s.place.isValid());
    ASSERT_TRUE(QDir().mkpath(s.cwd));
    ASSERT_TRUE(QDir::setCurrent(s.cwd));
    qputenv("HOME", s.home.toUtf8());

    const QString suffix = QString(appData).mid(QFile::decodeName(s.saved).size());
    ASSERT_TRUE(suffix.startsWith('/')) << suffix.toStdString();
    const struct {
        const char *xdg;
        QString expected;
    } cases[] = {
        {"@/xdg", s.place.path() + "/xdg" + suffix},
        {"", s.home + "/.local/share" + suffix},
        {"rel", s.home + "/.local/share" + suffix},
        {"./rel/", s.home + "/.local/share" + suffix},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.xdg);
        qputenv("XDG_DATA_HOME", c.xdg[0] == '@' ? (s.place.path() + (c.xdg + 1)).toUtf8() : QByteArray(c.xdg));
        ORVANTA w;
        EXPECT_EQ(w.appDataPath, c.expected);
        EXPECT_TRUE(QDir(c.expected).exists());
        EXPECT_TRUE(QDir(s.cwd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }
}

// The games are listed at once; their header images come afterwards (not
// fetched beside the first listing: thousands of failing fetches would take
// the processor from it), and a later listing shows them. The stand-in for
// curl holds each fetch until the test lets it go, as a slow image service
// would.
TEST_F(WorkerStartup, SteamGamesAreListedBeforeTheirImagesWhichALaterListingShows)
{
    QTemporaryDir steam;
    ASSERT_TRUE(steam.isValid());
    const QString go = steam.path() + "/go";
    const QString began = steam.path() + "/began";
    useSteamStandIn(steam.path(), {"10", "20"},
                    "touch '" + began.toUtf8() + "'\n"
                    "i=0; while [ ! -e '" + go.toUtf8() + "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                    "head -c 4096 /dev/zero > \"$out\"\n",
                    appData, "60000");
    QFile::remove(appData + "/Mouse/UserGameMap.json");

    ORVANTA w;
    FakeForegroundSource none;
    w.setForegroundSource(&none);
    QMutex lock;
    QList<QVariantMap> listings;
    QList<bool> fetchBegun;  // as each listing went out
    QObject::connect(&w, &ORVANTA::dataChanged, [&](const QVariantMap &m) {
        QMutexLocker l(&lock);
        if (m.contains("gameIDList")) {
            listings.append(m);
            fetchBegun.append(QFile::exists(began));
        }
    });
    auto count = [&] {
        QMutexLocker l(&lock);
        return listings.size();
    };
    w.receiveDataFromQML(control(0));
    w.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return count() == 1; }, 20000))
        << "the listing waited for the images";
    {
        QMutexLocker l(&lock);
        EXPECT_FALSE(fetchBegun[0]) << "the images were fetched beside the first listing";
        for (const char *id : {"10", "20"})
            EXPECT_TRUE(listings[0].value(id).toMap().value("IconPath").toString().endsWith("app_default_icon.svg"))
                << id;
    }

    writeAll(go, "");
    const QString image10 = appData + "/steamAppData/10.jpg";
    const QString image20 = appData + "/steamAppData/20.jpg";
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(image10) && QFile::exists(image20); }));
    w.receiveDataFromQML(control(0));
    ASSERT_TRUE(testsupport::waitUntil([&] { return count() == 2; }));
    {
        QMutexLocker l(&lock);
        EXPECT_EQ(listings[1].value("10").toMap().value("IconPath").toString(), image10);
        EXPECT_EQ(listings[1].value("20").toMap().value("IconPath").toString(), image20);
    }
    w.stopThread();
    ASSERT_TRUE(w.wait(30000));
}

// Start-up steps and the first listing run without the loop (as some
// callers do) still leave no image fetch running when the worker goes.
TEST_F(WorkerStartup, AWorkerGoingDuringAnImageFetchWaitsForIt)
{
    QTemporaryDir steam;
    ASSERT_TRUE(steam.isValid());
    const QString started = steam.path() + "/started";
    useSteamStandIn(steam.path(), {"30"}, "touch '" + started.toUtf8() + "'\nsleep 1\nexit 22\n", appData);
    {
        ORVANTA w;
        FakeForegroundSource none;
        w.setForegroundSource(&none);
        w.runStartupSteps();
        w.receiveDataFromQML(control(0));
        w.runTurn();
        ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(started); }));
    }
    SUCCEED() << "the worker went without leaving its fetch thread running";
}

// An image service that stops answering mid-download: the worker that goes
// ends the download instead of waiting out its time limit, and leaves no
// partial file behind.
TEST_F(WorkerStartup, AWorkerGoingEndsAnImageDownloadThatHangs)
{
    QTemporaryDir steam;
    ASSERT_TRUE(steam.isValid());
    const QString started = steam.path() + "/started";
    useSteamStandIn(steam.path(), {"40"},
                    "head -c 100 /dev/zero > \"$out\"\n"
                    "touch '" + started.toUtf8() + "'\n"
                    "exec sleep 600\n",
                    appData, "90000");

    ORVANTA w;
    FakeForegroundSource none;
    w.setForegroundSource(&none);
    w.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(started); }, 20000));
    w.stopThread();
    EXPECT_TRUE(w.wait(30000)) << "the worker waited for the image download's time limit";
    EXPECT_FALSE(QFile::exists(appData + "/steamAppData/40.jpg.part"));
    EXPECT_FALSE(QFile::exists(appData + "/steamAppData/40.jpg"));
}
