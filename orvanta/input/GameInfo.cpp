#include "GameInfo.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QPixmap>
#include <QStandardPaths>

#include "util/utility.h"
#include "platform/foreground/ForegroundWindow.h"
#include "platform/readfile/RegularFile.h"
#include "platform/foreground/WinePaths.h"
#include "platform/foreground/ProcessScript.h"
#include "platform/process/DesktopEntry.h"
#include "platform/paths/UserDirs.h"
#include "platform/readfile/RegularFile.h"

#include <cctype>

QJsonObject GameInfo::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("AppID"), AppID);
    o.insert(QStringLiteral("GameName"), GameName);
    o.insert(QStringLiteral("InstallDir"), InstallDir);
    o.insert(QStringLiteral("ACFPath"), ACFPath);
    o.insert(QStringLiteral("IconPath"), IconPath);
    o.insert(QStringLiteral("GameProfile"), GameProfile);
    o.insert(QStringLiteral("Checked"), Checked);
    o.insert(QStringLiteral("OpacityVisible"), OpacityVisible);
    return o;
}

GameInfo GameInfo::fromJson(const QJsonObject &o)
{
    GameInfo g;
    g.AppID = o.value(QStringLiteral("AppID")).toString();
    g.GameName = o.value(QStringLiteral("GameName")).toString();
    g.InstallDir = o.value(QStringLiteral("InstallDir")).toString();
    g.ACFPath = o.value(QStringLiteral("ACFPath")).toString();
    g.IconPath = o.value(QStringLiteral("IconPath")).toString();
    g.GameProfile = o.value(QStringLiteral("GameProfile")).toInt(0);
    g.Checked = o.value(QStringLiteral("Checked")).toBool(false);
    g.OpacityVisible = o.value(QStringLiteral("OpacityVisible")).toBool(false);
    return g;
}

bool GameInfo::fromList(const QVariantList &v, GameInfo &out)
{
    if (v.size() <= 7)
        return false;
    GameInfo g;
    g.AppID = v.at(0).toString();
    g.GameName = v.at(1).toString();
    g.InstallDir = v.at(2).toString();
    g.ACFPath = v.at(3).toString();
    g.IconPath = v.at(4).toString();
    g.GameProfile = v.at(5).toInt();
    g.Checked = v.at(6).toBool();
    g.OpacityVisible = v.at(7).toBool();
    out = g;
    return true;
}

QVariantList GameInfo::toList() const
{
    return {AppID, GameName, InstallDir, ACFPath, IconPath, GameProfile, Checked, OpacityVisible};
}

bool loadGameMapFromJson(const QString &filePath, QMap<QString, GameInfo> &outGameMap)
{
    // Only a plain file of a bounded size: a pipe or a huge file at the name
    // must not hold the worker.
    QByteArray bytes;
    QString reason;
    if (!readDataFileText(filePath, bytes, reason)) {
        qWarning() << "無法開啟檔案進行讀取:" << filePath << reason;
        return false;
    }
    QJsonObject root;
    if (!jsonObjectFromBytes(bytes, root, "JSON 解析失敗:", "JSON 格式錯誤：根節點不是一個 Object"))
        return false;
    outGameMap.clear();
    for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
        if (!it.value().isObject())
            continue;
        outGameMap.insert(it.key(), GameInfo::fromJson(it.value().toObject()));
    }
    qDebug() << "成功載入" << outGameMap.size() << "筆遊戲資料！";
    return true;
}

bool saveGameMapToJson(const QString &filePath, const QMap<QString, GameInfo> &gameMap)
{
    QJsonObject root;
    for (auto it = gameMap.constBegin(); it != gameMap.constEnd(); ++it)
        root.insert(it.key(), it.value().toJson());

    const QFileInfo info(filePath);
    if (!info.dir().exists())
        QDir().mkpath(info.absolutePath());
    // Replaced as a whole only once completely written; an unreadable old
    // map is kept aside first.
    if (!writeJsonObjectFile(filePath, root.toVariantMap())) {
        qWarning() << "無法建立 JSON 檔案:" << filePath;
        return false;
    }
    qDebug() << "成功將資料儲存至:" << filePath;
    return true;
}

void parseAndSaveGameData(const QVariantMap &dataFromQML, QMap<QString, GameInfo> &gameMap)
{
    if (!dataFromQML.contains(QStringLiteral("AppIDList")))
        return;
    const QVariantList ids = dataFromQML.value(QStringLiteral("AppIDList")).toList();
    for (const QVariant &idValue : ids) {
        const QString id = idValue.toString();
        if (id.isEmpty() || !dataFromQML.contains(id))
            continue;
        GameInfo g;
        if (!GameInfo::fromList(dataFromQML.value(id).toList(), g))
            continue;
        if (gameMap.contains(id))
            qDebug() << "[更新資料] AppID 既存在，更新欄位:" << id;
        else
            qDebug() << "[新增資料] 發現新 AppID:" << id;
        gameMap.insert(id, g);
        qDebug() << "================== 儲存成功的 Game Data ==================";
        qDebug() << "AppID:      " << g.AppID;
        qDebug() << "GameName:   " << g.GameName;
        qDebug() << "GameProfile:" << g.GameProfile;
        qDebug() << "Checked:    " << g.Checked;
        qDebug() << "=======================================================";
    }
}

void mergeScanIntoGameMap(const QVariantMap &scanResult, QMap<QString, GameInfo> &gameMap)
{
    for (auto it = scanResult.constBegin(); it != scanResult.constEnd(); ++it) {
        if (gameMap.contains(it.key()))
            continue;
        GameInfo g;
        if (GameInfo::fromList(it.value().toList(), g))
            gameMap.insert(it.key(), g);
    }
}

AppInfo appInfoFromExe(const QString &exePath, const QString &iconFolder)
{
    AppInfo info;
    const QFileInfo fi(exePath);
    if (exePath.isEmpty() || !fi.exists() || !fi.isFile())
        return info;

    QString canonical = fi.canonicalFilePath();
    if (canonical.isEmpty())
        canonical = fi.absoluteFilePath();
    const QByteArray digest =
        QCryptographicHash::hash(canonical.toLower().toUtf8(), QCryptographicHash::Sha256).toHex();
    info.appID = QString::fromLatin1(digest.left(16));

    // The desktop has no per-file program icons: the icon of the file's type,
    // told by its name and its first bytes as the one reader read them (a
    // pipe or a device swapped in at the name is not opened, nor waited on).
    QByteArray head;
    QString why;
    if (platform::readRegularFileStart(exePath, 4096, head, why) != platform::ReadRegular::Read) {
        qWarning() << "The program" << exePath << "is not read:" << why;
        return AppInfo();
    }
    const QMimeType mime = QMimeDatabase().mimeTypeForFileNameAndData(fi.fileName(), head);
    info.icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));

    const std::string path = canonical.toStdString();
    QString name = QString::fromStdString(platform::versionString(path, "FileDescription")).trimmed();
    if (name.isEmpty())
        name = QString::fromStdString(platform::versionString(path, "ProductName")).trimmed();
    if (name.isEmpty())
        name = fi.completeBaseName();
    info.appName = name;

    if (!QDir(iconFolder).exists())
        QDir().mkpath(iconFolder);
    // Named after the whole path too: two programs of one name in different
    // folders keep their own icons (the name cut short: a long one would not
    // fit a file name with it). Entries stored under the older
    // "<name>.png" keep the path they hold.
    const QByteArray pathDigest = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex();
    const QString iconFile = QStringLiteral("%1/%2-%3.png")
                                 .arg(iconFolder, fi.completeBaseName().left(64),
                                      QString::fromLatin1(pathDigest.left(16)));
    if (!info.icon.isNull()) {
        const QPixmap pixmap = info.icon.pixmap(64, 64, QIcon::Normal);
        QByteArray png;
        QBuffer buffer(&png);
        if (!pixmap.isNull() && buffer.open(QIODevice::WriteOnly) && pixmap.save(&buffer, "PNG")
            && writeBinaryFile(iconFile, png))
            info.iconPath = iconFile;
    }
    return info;
}

namespace {

QString slashed(const QString &path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(p);
}

bool isWindowsForm(const QString &p)
{
    return p.size() >= 2 && p.at(1) == QLatin1Char(':') && p.at(0).isLetter();
}

bool isAbsoluteForm(const QString &p)
{
    return p.startsWith(QLatin1Char('/')) || isWindowsForm(p);
}

Qt::CaseSensitivity caseOf(const QString &p)
{
    return isWindowsForm(p) ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

// The target of a link (every level), or the path as given when it names
// nothing that exists.
QString resolved(const QString &p)
{
    if (!p.startsWith(QLatin1Char('/')))
        return p;
    const QString c = QFileInfo(p).canonicalFilePath();
    return c.isEmpty() ? p : c;
}

bool samePath(const QString &a, const QString &b)
{
    return a.compare(b, caseOf(a)) == 0;
}

// path lies inside folder (a proper descendant).
bool inside(const QString &path, const QString &folder)
{
    if (folder.isEmpty() || path.size() <= folder.size() + 1)
        return false;
    const QString head = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(head, caseOf(path));
}

// The Windows forms under which a Wine process names a local file.
QStringList windowsForms(const QString &localPath)
{
    QStringList out;
    if (!localPath.startsWith(QLatin1Char('/')))
        return out;
    for (const std::string &form : platform::windowsFormsOfLocalFile(localPath.toStdString()))
        out << slashed(QString::fromStdString(form));
    return out;
}

bool programFileMatches(const QString &file, const QString &exe)
{
    if (samePath(exe, file))
        return true;
    if (isWindowsForm(exe)) {
        for (const QString &form : windowsForms(file))
            if (samePath(exe, form))
                return true;
        return false;
    }
    return !isWindowsForm(file) && resolved(exe) == resolved(file);
}

// A bare folder name (or a short relative path) as whole folders of the path.
bool holdsFolderNamed(const QString &exe, const QString &name)
{
    const QStringList want = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList parts = exe.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (want.isEmpty() || parts.isEmpty())
        return false;
    parts.removeLast();  // the program itself is no folder of its own
    const Qt::CaseSensitivity cs = caseOf(exe);
    for (int i = 0; i + want.size() <= parts.size(); ++i) {
        int k = 0;
        while (k < want.size() && parts.at(i + k).compare(want.at(k), cs) == 0)
            ++k;
        if (k == want.size())
            return true;
    }
    return false;
}

bool folderMatches(const GameInfo &g, const QString &folder, const QString &exe)
{
    if (isAbsoluteForm(folder)) {
        // A whole drive ("/", "C:") in a damaged manifest is no game's folder:
        // it would link every program.
        if (folder == QLatin1String("/") || (isWindowsForm(folder) && folder.size() <= 3))
            return false;
        if (inside(exe, folder))
            return true;
        if (isWindowsForm(exe)) {
            for (const QString &form : windowsForms(resolved(folder)))
                if (inside(exe, form))
                    return true;
            return false;
        }
        return inside(resolved(exe), resolved(folder));
    }
    // A name that climbs out of the library ("..") names no game folder.
    const QStringList steps = folder.split(QLatin1Char('/'));
    if (steps.contains(QStringLiteral("..")) || steps.contains(QStringLiteral(".")))
        return false;
    if (holdsFolderNamed(exe, folder))
        return true;
    // The real install folder beside the manifest, for a library reached
    // through links under other names.
    if (g.ACFPath.isEmpty() || isWindowsForm(exe))
        return false;
    const QString installed = QFileInfo(g.ACFPath).absolutePath() + QStringLiteral("/common/") + folder;
    if (!QFileInfo(installed).isDir())
        return false;
    return inside(resolved(exe), resolved(installed));
}

} // namespace

namespace {

// What an entry's command starts, and why it names no program file when it
// does not.
struct EntryProgram {
    QString program;
    QString why;
};

EntryProgram entryProgram(const QString &entryPath)
{
    EntryProgram out;
    platform::DesktopCommand command;
    QString error;
    if (!platform::desktopEntryCommand(entryPath, command, error)) {
        out.why = error;
        return out;
    }
    QStringList words = QStringList{command.program} + command.arguments;
    const auto relative = [&](const QString &file) {
        if (file.startsWith(QLatin1Char('/')) || !command.workingDirectory.startsWith(QLatin1Char('/')))
            return file;
        return command.workingDirectory + QLatin1Char('/') + file;
    };
    // "env [-u NAME] [NAME=value]... program" starts the program.
    QString winePrefix;
    if (QFileInfo(words.first()).fileName() == QLatin1String("env")) {
        words.removeFirst();
        while (!words.isEmpty()) {
            const QString w = words.first();
            if (w == QLatin1String("-u") || w == QLatin1String("--unset") || w == QLatin1String("-C")
                || w == QLatin1String("--chdir")) {
                words.removeFirst();  // and its value
                if (!words.isEmpty())
                    words.removeFirst();
                continue;
            }
            if (w.startsWith(QLatin1String("WINEPREFIX=")))
                winePrefix = w.mid(11);
            if (!w.contains(QLatin1Char('=')) && !w.startsWith(QLatin1Char('-')))
                break;
            words.removeFirst();
        }
    }
    if (words.isEmpty() || words.first().isEmpty()) {
        out.why = QStringLiteral("its command names no program");
        return out;
    }
    const QString program = words.first();
    const QString name = QFileInfo(program).fileName();
    words.removeFirst();
    // A sandboxed application runs in a process tree of its own, under
    // another view of the files: nothing here tells its processes apart.
    if (name == QLatin1String("flatpak") || name == QLatin1String("snap")) {
        out.why = QStringLiteral("it starts a sandboxed application (%1), whose processes cannot be told apart here").arg(name);
        return out;
    }
    // Wine runs the Windows program the entry names; its process carries
    // that Windows path, found in the entry's prefix.
    if (name.startsWith(QLatin1String("wine"))) {
        for (const QString &w : words) {
            if (!w.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
                continue;
            if (w.startsWith(QLatin1Char('/'))) {
                out.program = QDir::cleanPath(w);
                return out;
            }
            if (winePrefix.isEmpty())
                winePrefix = QString::fromStdString(platform::userdirs::home()) + QStringLiteral("/.wine");
            const QString local = QString::fromStdString(
                platform::localPathForWindowsImage(w.toStdString(), winePrefix.toStdString()));
            if (!local.isEmpty() && QFileInfo(local).isFile()) {
                out.program = QDir::cleanPath(local);
                return out;
            }
            out.why = QStringLiteral("the Windows program it names is not in its Wine prefix");
            return out;
        }
        out.why = QStringLiteral("it starts Wine without a Windows program");
        return out;
    }
    // "java [options] -jar Game.jar": the jar.
    if (name == QLatin1String("java")) {
        const int jar = words.indexOf(QStringLiteral("-jar"));
        if (jar >= 0 && jar + 1 < words.size() && QFileInfo(relative(words.at(jar + 1))).isFile()) {
            out.program = QDir::cleanPath(relative(words.at(jar + 1)));
            return out;
        }
        out.why = QStringLiteral("it starts Java without a jar file");
        return out;
    }
    // A shell or another interpreter is in front for every script it runs:
    // the entry names what it starts only by its script file. "sh -c ..."
    // or "python3 -m ..." name none, and such an entry links nothing.
    if (platform::isScriptInterpreter(name.toStdString())) {
        // Read as the running interpreter's arguments are.
        std::vector<std::string> args;
        for (const QString &w : words)
            args.push_back(w.toStdString());
        const QString word = QString::fromStdString(platform::scriptArgument(name.toStdString(), args));
        const QString script = word.isEmpty() ? QString() : relative(word);
        if (!script.startsWith(QLatin1Char('/')) || !QFileInfo(script).isFile()) {
            out.why = QStringLiteral("it runs an interpreter on no script file");
            return out;
        }
        out.program = QDir::cleanPath(script);
        return out;
    }
    if (program.startsWith(QLatin1Char('/')))
        out.program = QDir::cleanPath(program);
    else if (!program.contains(QLatin1Char('/')))
        out.program = QStandardPaths::findExecutable(program);
    if (out.program.isEmpty())
        out.why = QStringLiteral("its program is not found");
    return out;
}

// A script that replaces itself with another program ("exec game"): once it
// runs, nothing names the script any more.
bool scriptExecsAnotherProgram(const QString &path)
{
    QFile file(path);
    QString reason;
    if (platform::openRegularFileForReading(file, reason) != platform::OpenRegular::Opened)
        return false;
    const QByteArray head = file.read(64 * 1024);
    if (!head.startsWith("#!"))
        return false;
    for (const QByteArray &raw : head.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("exec ") || line.startsWith("exec\t")) {
            // "exec >log 2>&1" only redirects.
            const QByteArray rest = line.mid(5).trimmed();
            if (!rest.isEmpty() && rest.at(0) != '>' && rest.at(0) != '<' && !std::isdigit(static_cast<unsigned char>(rest.at(0))))
                return true;
        }
    }
    return false;
}

} // namespace

QString desktopEntryProgram(const QString &entryPath)
{
    const EntryProgram e = entryProgram(entryPath);
    if (e.program.isEmpty())
        qWarning().noquote() << "Application entry not used for linking:" << e.why;
    return e.program;
}

QString whyLinkCannotMatch(const QString &picked)
{
    QString program = picked;
    if (picked.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive)) {
        const EntryProgram e = entryProgram(picked);
        if (e.program.isEmpty())
            return QStringLiteral("The application entry cannot be linked: %1.").arg(e.why);
        program = e.program;
    }
    if (scriptExecsAnotherProgram(program))
        return QStringLiteral("The script cannot be linked: it replaces itself with another program (exec), "
                              "so only that program runs. Link that program instead.");
    return QString();
}

bool gameMatchesProgram(const GameInfo &game, const QString &exePath, const QString &scriptPath,
                        const QStringList &launchers)
{
    return gameMatchDistance(game, exePath, scriptPath, launchers) >= 0;
}

int gameMatchDistance(const GameInfo &game, const QString &exePath, const QString &scriptPath,
                      const QStringList &launchers)
{
    if (game.InstallDir.isEmpty() || exePath.isEmpty())
        return -1;
    const QString exe = slashed(exePath);
    const QString dir = slashed(game.InstallDir);
    // The page adds a program by its file; the Steam scan records folders
    // (and a hand-edited map may name a folder of its own).
    const bool programFile = game.ACFPath.isEmpty() && isAbsoluteForm(dir)
                             && !(dir.startsWith(QLatin1Char('/')) && QFileInfo(dir).isDir());
    if (!programFile)
        return folderMatches(game, dir, exe) ? 0 : -1;
    // What the user picked: a program, a script its interpreter runs, or an
    // application entry whose Exec program (or script) runs.
    QString program = dir;
    if (dir.startsWith(QLatin1Char('/')) && dir.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive)) {
        program = desktopEntryProgram(dir);
        if (program.isEmpty())
            return -1;
    }
    if (programFileMatches(program, exe)
        || (scriptPath.startsWith(QLatin1Char('/')) && programFileMatches(program, slashed(scriptPath))))
        return 0;
    // The AppImage or launcher script the program was started from.
    for (int i = 0; i < launchers.size(); ++i) {
        const QString &l = launchers[i];
        if (l.startsWith(QLatin1Char('/')) && programFileMatches(program, slashed(l)))
            return i + 1;
    }
    return -1;
}
