#pragma once
// Games and programs that can be linked to a mouse profile, the game-map file
// "UserGameMap.json" and the record built for a program the user adds.
//
// The game map belongs to the worker and is only touched on its thread; these
// functions hold no state of their own.
#include <QIcon>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVariantMap>

struct GameInfo {
    QString AppID;
    QString GameName;
    QString InstallDir;
    QString ACFPath;
    QString IconPath;
    int GameProfile = 0;        // 0 not linked, 1 to 5 the mouse profile
    bool Checked = false;
    bool OpacityVisible = false;

    QJsonObject toJson() const;
    static GameInfo fromJson(const QJsonObject &object);
    // From the eight values of a scan entry or of a page's list, in field
    // order; false (and out untouched) when the list has 7 values or fewer.
    static bool fromList(const QVariantList &values, GameInfo &out);
    QVariantList toList() const;
};

struct AppInfo {
    QIcon icon;
    QString appID;
    QString appName;
    QString iconPath;
};

// Reads "UserGameMap.json"; on success replaces outGameMap and returns true.
// A missing, unreadable or damaged file leaves outGameMap as it was; the save
// that replaces a damaged file keeps it aside first.
bool loadGameMapFromJson(const QString &filePath, QMap<QString, GameInfo> &outGameMap);

// Writes the whole map (indented UTF-8 JSON keyed by AppID), creating the
// folder when missing. Written to a temporary file and renamed into place.
bool saveGameMapToJson(const QString &filePath, const QMap<QString, GameInfo> &gameMap);

// Merges the entries of a page request ("AppIDList" and one list per AppID)
// into gameMap. Does not write the file.
void parseAndSaveGameData(const QVariantMap &dataFromQML, QMap<QString, GameInfo> &gameMap);

// The record of a program file the user picks for linking; empty fields when
// the file does not exist. The 64 x 64 icon goes to iconFolder.
AppInfo appInfoFromExe(const QString &exePath, const QString &iconFolder);

// Whether a running program, by the path the foreground reading gives
// (a Linux path, or the Windows path of a Wine process), is this linked
// entry's. A program added by its file is that file only; a Steam game is any
// program inside its install folder, a whole folder, not a name prefix.
// Symbolic links are resolved on both sides; Linux paths compare exactly,
// Windows paths without regard to case.
// A program added as a script is matched by the script its interpreter runs
// (scriptPath, from the foreground reading); one added as an application
// entry (".desktop") by the program its Exec key starts.
bool gameMatchesProgram(const GameInfo &game, const QString &exePath, const QString &scriptPath = QString(),
                        const QStringList &launchers = QStringList());
// How near the match is: 0 when the program (or the script it runs) is the
// entry's, n when the entry is the n-th launcher of `launchers` (nearest
// first), -1 when it does not match. A program matched as itself goes before
// one matched by what started it, and a nearer launcher before a farther one.
int gameMatchDistance(const GameInfo &game, const QString &exePath, const QString &scriptPath = QString(),
                      const QStringList &launchers = QStringList());
// Why a program file the user picks to link could never be matched when it
// runs (a script that replaces itself with another program, an entry whose
// command names no program file, a sandboxed application); empty when it can.
QString whyLinkCannotMatch(const QString &picked);

// The program an application entry (".desktop" file) starts: the first word
// of its Exec key, looked up on PATH when it is a bare name, or the script
// file an interpreter there runs; empty when the file is no readable entry or
// its interpreter is given no script file ("sh -c ...").
QString desktopEntryProgram(const QString &entryPath);

// The scan result entries (AppID -> eight values) added to gameMap for every
// AppID it does not hold yet.
void mergeScanIntoGameMap(const QVariantMap &scanResult, QMap<QString, GameInfo> &gameMap);
