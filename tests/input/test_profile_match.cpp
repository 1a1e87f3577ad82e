// Foreground records as the monitor produces them, matched against a game map
// built the way the worker builds it (scan entries plus added programs).
#include <gtest/gtest.h>

#include "input/ForegroundMonitor.h"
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

} // namespace
