// The game map file and the records of added programs, in a temporary folder.
#include <QColor>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>



#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "TestSupport.h"
#include "input/GameInfo.h"

namespace {

GameInfo game(const char *id, const char *name, const char *dir, int profile, bool checked)
{
    GameInfo g;
    g.AppID = QString::fromUtf8(id);
    g.GameName = QString::fromUtf8(name);
    g.InstallDir = QString::fromUtf8(dir);
    g.ACFPath = QStringLiteral("/steam/steamapps/appmanifest_%1.acf").arg(g.AppID);
    g.IconPath = QStringLiteral("/icons/%1.jpg").arg(g.AppID);
    g.GameProfile = profile;
    g.Checked = checked;
    g.OpacityVisible = !checked;
    return g;
}

void expectSame(const GameInfo &a, const GameInfo &b)
{
    EXPECT_EQ(a.toList(), b.toList());
}

class GameMapFile : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString file() const { return tmp.path() + QStringLiteral("/Mouse/UserGameMap.json"); }
    QStringList backups() const
    {
        return QDir(tmp.path() + QStringLiteral("/Mouse")).entryList({QStringLiteral("UserGameMap.json.damaged*")});
    }
};

TEST_F(GameMapFile, RoundTripCreatesTheFolder)
{
    QMap<QString, GameInfo> map;
    map.insert(QStringLiteral("440"), game("440", "Team Fortress 2", "Team Fortress 2", 3, true));
    map.insert(QStringLiteral("9f86d081884c7d65"), game("9f86d081884c7d65", "編輯器", "/opt/編輯器/editor", 0, false));
    ASSERT_TRUE(saveGameMapToJson(file(), map));

    const QJsonObject root = QJsonDocument::fromJson(testsupport::readAll(file())).object();
    EXPECT_EQ(root.value(QStringLiteral("440")).toObject().value(QStringLiteral("GameProfile")).toInt(), 3);
    EXPECT_TRUE(root.value(QStringLiteral("440")).toObject().value(QStringLiteral("Checked")).isBool());

    QMap<QString, GameInfo> loaded;
    ASSERT_TRUE(loadGameMapFromJson(file(), loaded));
    ASSERT_EQ(loaded.keys(), map.keys());
    for (const QString &k : map.keys())
        expectSame(loaded.value(k), map.value(k));
}

TEST_F(GameMapFile, MembersAreReadLeniently)
{
    ASSERT_TRUE(QDir().mkpath(tmp.path() + QStringLiteral("/Mouse")));
    // Stored under the member name; missing keys take defaults; non-objects are ignored.
    ASSERT_TRUE(testsupport::writeAll(file(), R"({"440": {"AppID": "other", "GameName": "TF2"}, "7": 12, "8": "x"})"));
    QMap<QString, GameInfo> loaded;
    ASSERT_TRUE(loadGameMapFromJson(file(), loaded));
    ASSERT_EQ(loaded.keys(), QStringList{QStringLiteral("440")});
    EXPECT_EQ(loaded.value(QStringLiteral("440")).AppID, QStringLiteral("other"));
    EXPECT_EQ(loaded.value(QStringLiteral("440")).GameProfile, 0);
    EXPECT_FALSE(loaded.value(QStringLiteral("440")).Checked);
}

TEST_F(GameMapFile, UnreadableFilesLeaveTheMapAndAreKeptAsideOnceWhenReplaced)
{
    QMap<QString, GameInfo> held;
    held.insert(QStringLiteral("1"), game("1", "Held", "held", 2, true));

    QMap<QString, GameInfo> out = held;
    EXPECT_FALSE(loadGameMapFromJson(file(), out));  // missing
    EXPECT_EQ(out.keys(), held.keys());
    EXPECT_TRUE(backups().isEmpty());

    ASSERT_TRUE(QDir().mkpath(tmp.path() + QStringLiteral("/Mouse")));
    const struct {
        const char *name;
        QByteArray content;
    } damaged[] = {{"truncated", R"({"440": {"AppID": "440", "GameProf)"}, {"array root", "[1, 2]"}};
    for (const auto &c : damaged) {
        SCOPED_TRACE(c.name);
        for (const QString &b : backups())
            QFile::remove(tmp.path() + QStringLiteral("/Mouse/") + b);
        ASSERT_TRUE(testsupport::writeAll(file(), c.content));
        out = held;
        EXPECT_FALSE(loadGameMapFromJson(file(), out));
        EXPECT_EQ(out.keys(), held.keys());
        EXPECT_TRUE(backups().isEmpty());  // reading alone changes nothing
        EXPECT_EQ(testsupport::readAll(file()), c.content);
        ASSERT_TRUE(saveGameMapToJson(file(), held));
        ASSERT_TRUE(saveGameMapToJson(file(), held));
        EXPECT_EQ(backups(), QStringList{QStringLiteral("UserGameMap.json.damaged")});
        EXPECT_EQ(testsupport::readAll(file() + QStringLiteral(".damaged")), c.content);
    }
}

TEST_F(GameMapFile, UnwritableFolderFails)
{
    QMap<QString, GameInfo> map;
    map.insert(QStringLiteral("1"), game("1", "A", "a", 0, false));
    ASSERT_TRUE(testsupport::writeAll(tmp.path() + QStringLiteral("/plainfile"), "x"));
    EXPECT_FALSE(saveGameMapToJson(tmp.path() + QStringLiteral("/plainfile/UserGameMap.json"), map));
}

TEST_F(GameMapFile, AFailedWriteKeepsTheOldMap)
{
    QMap<QString, GameInfo> map;
    map.insert(QStringLiteral("10"), game("10", "Old", "/games/old", 1, true));
    ASSERT_TRUE(saveGameMapToJson(file(), map));
    const QByteArray before = testsupport::readAll(file());
    map.insert(QStringLiteral("20"), game("20", "New", "/games/new", 2, false));
    bool saved = true;
    {
        // Every write past two bytes fails, even for root.
        testsupport::FileSizeLimit limit(2);
        saved = saveGameMapToJson(file(), map);
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(testsupport::readAll(file()), before);
}

TEST(GameMapMerge, PageEntriesReplaceOrAdd)
{
    QMap<QString, GameInfo> map;
    map.insert(QStringLiteral("440"), game("440", "TF2", "tf", 0, false));

    QVariantMap request;
    request.insert(QStringLiteral("AppIDList"), QVariantList{QStringLiteral("440"), QStringLiteral("570"),
                                                             QStringLiteral("short"), QStringLiteral("absent")});
    request.insert(QStringLiteral("440"),
                   QVariantList{QStringLiteral("440"), QStringLiteral("TF2"), QStringLiteral("tf"), QString(), QString(), 4,
                                true, false});
    // Stored under the list's id, with the element as its AppID field.
    request.insert(QStringLiteral("570"),
                   QVariantList{QStringLiteral("x570"), QStringLiteral("Dota"), QStringLiteral("dota"), QString(),
                                QString(), 2, true, true});
    request.insert(QStringLiteral("short"), QVariantList{1, 2, 3, 4, 5, 6, 7});
    parseAndSaveGameData(request, map);

    EXPECT_EQ(map.keys(), (QStringList{QStringLiteral("440"), QStringLiteral("570")}));
    EXPECT_EQ(map.value(QStringLiteral("440")).GameProfile, 4);
    EXPECT_TRUE(map.value(QStringLiteral("440")).Checked);
    EXPECT_EQ(map.value(QStringLiteral("570")).AppID, QStringLiteral("x570"));

    QMap<QString, GameInfo> untouched = map;
    parseAndSaveGameData(QVariantMap{{QStringLiteral("440"), QVariantList()}}, untouched);
    EXPECT_EQ(untouched.keys(), map.keys());
}

TEST(GameMapMerge, ScanAddsOnlyNewAppIds)
{
    QMap<QString, GameInfo> map;
    map.insert(QStringLiteral("440"), game("440", "Linked", "tf", 3, true));
    QVariantMap scan;
    scan.insert(QStringLiteral("440"), game("440", "Scanned", "tf", 0, false).toList());
    scan.insert(QStringLiteral("570"), game("570", "Dota", "dota", 0, false).toList());
    mergeScanIntoGameMap(scan, map);
    EXPECT_EQ(map.value(QStringLiteral("440")).GameName, QStringLiteral("Linked"));
    EXPECT_EQ(map.value(QStringLiteral("440")).GameProfile, 3);
    EXPECT_EQ(map.value(QStringLiteral("570")).GameName, QStringLiteral("Dota"));
}

// The folder's owner swaps the chosen program for a named pipe and back, over
// and over (a second process): every look at it returns, whatever it found
// at the name; a pipe is never opened and waited on.
TEST(AddedProgram, AProgramSwappedForAPipeIsNeverWaitedOn)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string folder = tmp.path().toStdString();
    const std::string game = folder + "/game";
    const std::string plain = folder + "/plain";
    const std::string pipe = folder + "/pipe";
    ASSERT_TRUE(testsupport::writeAll(QString::fromStdString(plain), "#!/bin/sh\nexit 0\n"));
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    ASSERT_EQ(::link(plain.c_str(), game.c_str()), 0);
    const pid_t swapper = ::fork();
    if (swapper == 0) {
        const std::string aside = folder + "/aside";
        for (;;)
            for (const std::string *next : {&pipe, &plain}) {
                if (::link(next->c_str(), aside.c_str()) != 0 || ::rename(aside.c_str(), game.c_str()) != 0)
                    ::_exit(1);
            }
    }
    ASSERT_GT(swapper, 0);
    const QString icons = tmp.path() + QStringLiteral("/AppIcon");
    bool allReturned = true;
    for (int i = 0; i < 200 && allReturned; ++i) {
        std::atomic<bool> done{false};
        std::thread look([&] {
            appInfoFromExe(QString::fromStdString(game), icons);
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        allReturned = done;
        if (!done) {
            // Let the waiting open go: a writer comes and leaves at once.
            ::kill(swapper, SIGKILL);
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
        }
        look.join();
    }
    ::kill(swapper, SIGKILL);
    int status = 0;
    ::waitpid(swapper, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the swapper stopped early";
    EXPECT_TRUE(allReturned) << "a look at the program waited on the pipe";
}

TEST(AddedProgram, IdFromTheLowerCaseCanonicalPath)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir().mkpath(tmp.path() + QStringLiteral("/a")));
    ASSERT_TRUE(QDir().mkpath(tmp.path() + QStringLiteral("/b")));
    ASSERT_TRUE(testsupport::writeAll(tmp.path() + QStringLiteral("/a/Tool.sh"), "#!/bin/sh\n"));
    ASSERT_TRUE(testsupport::writeAll(tmp.path() + QStringLiteral("/b/Tool.sh"), "#!/bin/sh\n"));
    const QString icons = tmp.path() + QStringLiteral("/AppIcon");

    const AppInfo a = appInfoFromExe(tmp.path() + QStringLiteral("/a/Tool.sh"), icons);
    const AppInfo again = appInfoFromExe(tmp.path() + QStringLiteral("/a/../a/Tool.sh"), icons);
    const AppInfo b = appInfoFromExe(tmp.path() + QStringLiteral("/b/Tool.sh"), icons);
    EXPECT_EQ(a.appID.size(), 16);
    EXPECT_EQ(a.appID, again.appID);
    EXPECT_NE(a.appID, b.appID);
    EXPECT_EQ(a.appName, QStringLiteral("Tool"));
    EXPECT_TRUE(QDir(icons).exists());

    const AppInfo none = appInfoFromExe(tmp.path() + QStringLiteral("/missing.exe"), icons);
    EXPECT_TRUE(none.appID.isEmpty());
    EXPECT_TRUE(none.appName.isEmpty());
    EXPECT_TRUE(none.iconPath.isEmpty());
}

// The program's icon as the desktop's icon theme has it for the file's type,
// saved as a 64 x 64 PNG named after the program and its path; none without a
// theme icon.
TEST(AddedProgram, IconOfTheFileTypeIsSavedFromTheTheme)
{
    QTemporaryDir tmp;
    const QString theme = tmp.path() + QStringLiteral("/themes/fixture");
    ASSERT_TRUE(QDir().mkpath(theme + QStringLiteral("/64x64/mimetypes")));
    ASSERT_TRUE(testsupport::writeAll(theme + QStringLiteral("/index.theme"),
                                      "[Icon Theme]\nName=fixture\nDirectories=64x64/mimetypes\n\n"
                                      "[64x64/mimetypes]\nSize=64\nType=Fixed\nContext=MimeTypes\n"));
    QImage red(64, 64, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    ASSERT_TRUE(red.save(theme + QStringLiteral("/64x64/mimetypes/application-x-shellscript.png")));
    ASSERT_TRUE(testsupport::writeAll(tmp.path() + QStringLiteral("/Tool.sh"), "#!/bin/sh\n"));
    ASSERT_TRUE(QDir().mkpath(tmp.path() + QStringLiteral("/other")));
    ASSERT_TRUE(testsupport::writeAll(tmp.path() + QStringLiteral("/other/Tool.sh"), "#!/bin/sh\n"));
    ASSERT_TRUE(testsupport::writeAll(tmp.path() + QStringLiteral("/Data.zzqx"), QByteArray(64, '\x01')));
    const QString icons = tmp.path() + QStringLiteral("/AppIcon");
    // The icon's name: the program's name and its whole path's digest.
    auto iconOf = [&](const QString &exe) {
        const QString canonical = QFileInfo(exe).canonicalFilePath();
        return icons + QStringLiteral("/Tool-")
               + QString::fromLatin1(
                   QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16))
               + QStringLiteral(".png");
    };
    // A file that may not be written in place is replaced whole, as the
    // one writer does, not written into.
    ASSERT_TRUE(QDir().mkpath(icons));
    ASSERT_TRUE(testsupport::writeAll(iconOf(tmp.path() + QStringLiteral("/Tool.sh")), "stale"));
    ASSERT_TRUE(QFile::setPermissions(iconOf(tmp.path() + QStringLiteral("/Tool.sh")), QFileDevice::ReadOwner));

    const QStringList oldPaths = QIcon::themeSearchPaths();
    const QString oldTheme = QIcon::themeName();
    QIcon::setThemeSearchPaths({tmp.path() + QStringLiteral("/themes")});
    QIcon::setThemeName(QStringLiteral("fixture"));
    const AppInfo script = appInfoFromExe(tmp.path() + QStringLiteral("/Tool.sh"), icons);
    const AppInfo sameName = appInfoFromExe(tmp.path() + QStringLiteral("/other/Tool.sh"), icons);
    const AppInfo unknown = appInfoFromExe(tmp.path() + QStringLiteral("/Data.zzqx"), icons);
    QIcon::setThemeName(oldTheme);
    QIcon::setThemeSearchPaths(oldPaths);

    EXPECT_EQ(script.iconPath, iconOf(tmp.path() + QStringLiteral("/Tool.sh")));
    EXPECT_EQ(sameName.iconPath, iconOf(tmp.path() + QStringLiteral("/other/Tool.sh")));
    EXPECT_NE(script.iconPath, sameName.iconPath) << "two programs of one name keep their own icons";
    for (const QString &path : {script.iconPath, sameName.iconPath}) {
        SCOPED_TRACE(path.toStdString());
        const QImage saved(path, "PNG");
        ASSERT_FALSE(saved.isNull());
        EXPECT_EQ(saved.size(), QSize(64, 64));
        EXPECT_EQ(QColor(saved.pixel(32, 32)), QColor(255, 0, 0));
    }
    EXPECT_FALSE(QFile::exists(icons + QStringLiteral("/Tool.png")));

    EXPECT_FALSE(unknown.appID.isEmpty());
    EXPECT_TRUE(unknown.iconPath.isEmpty());
    EXPECT_FALSE(QFile::exists(icons + QStringLiteral("/Data.png")));
}

} // namespace
