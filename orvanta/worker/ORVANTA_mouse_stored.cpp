// Mouse functions on stored data and linked programs: profile resets, the
// battery thresholds, macro deletion and the buttons that lost their macro,
// launch actions, profile names with the game list, adding a program and the
// switch for linked programs.
#include "ORVANTA_mouse_section.h"

#include "input/GameInfo.h"
#include "util/ChangeStep.h"
#include "util/utility.h"

#include <QDebug>
#include <QFileInfo>
#include <QUrl>

#include <exception>

void MouseSection::resetProfile()
{
    result = -1;
    steps = 0;
    qDebug().noquote() << "======================================== Set_Profile_Default ========================================";
    qDebug() << "profileNo: " << value("profileNo");
    const int profile = integer("profileNo");
    if (profile >= 1 && profile <= 5) {
        if (dev.Set_Profile_Default(uint8_t(profile), devpath()))
            ++steps;
        pause();
        // Then selected, as a selection does: the worker's files and the
        // linked-program switch follow the profile the mouse is on, and a
        // reset profile that stayed inactive would part them.
        selectSaveAndFollow(profile);
        const QString folder = perMouseFolder();
        if (!folder.isEmpty()) {
            ensureDirectory(folder);
            ensureDirectory(profileFolder(w.currentMouseProfile));
            const QString profileFile = folder + QStringLiteral("/profile_%1.json").arg(w.currentMouseProfile);
            if (fileExists(profileFile)) {
                const QList<QVariantMap> list = readJsonArrayFile(profileFile);
                if (!list.isEmpty())
                    reply.insert(QStringLiteral("userData"), list.first());
            }
        }
        putLaunchData();
    } else {
        qWarning() << "profileNo out of range (1 to 5):" << profile << "; nothing sent";
        refuse(QStringLiteral("There is no profile %1 (1 to 5): the request was refused.").arg(profile));
    }
    conclude(3);
    reply.insert(QStringLiteral("runFunction"), 16);
}

void MouseSection::storeFailed(const QString &what)
{
    // A setting that only lives in a file is lost when the file is: the
    // page must not show it as kept.
    result = -1;
    qWarning().noquote() << what << "could not be written to the data folder";
    // The last call names everything that failed (storeProfileNames), so it stands.
    reply.insert(QStringLiteral("Refused"), what + QStringLiteral(" could not be saved: the data folder cannot be written."));
}

void MouseSection::takeChange(const ChangeOutcome &outcome, const QString &what)
{
    putChangeHeld(reply, outcome, what);
    result = outcome.held == ChangeHeld::NotApplied ? -1 : 1;
    logOutcome();
}

bool MouseSection::readButtonFrame(uint8_t button, uint8_t (&frame)[5])
{
    if (button < 1 || button > 9)
        return false;
    if (!dev.Get_CurrentProfileButtons(devpath()))
        return false;
    const uint8_t code = uint8_t(dev.deviceData[button - 1]);
    if (!dev.Get_CurrentProfileButtons_RedefineKeyInfo(devpath()))
        return false;
    const int at = 28 + 3 * (button - 1);
    frame[0] = button;
    frame[1] = code;
    frame[2] = uint8_t(dev.deviceData[at]);
    frame[3] = uint8_t(dev.deviceData[at + 1]);
    frame[4] = uint8_t(dev.deviceData[at + 2]);
    return true;
}

void MouseSection::storeBatteryThresholds()
{
    result = 1;
    const QString file = mouseFolder() + QStringLiteral("/BatteryLevelSettings.json");
    // Replaced whole by the writer: a failed write keeps the old thresholds.
    if (!writeJsonArrayFile({w.currentRequest()}, file))
        storeFailed(QStringLiteral("The battery warning levels"));
    // The page passes replies without a function by; it settles each move
    // by its answer, stored or not.
    reply.insert(QStringLiteral("runFunction"), 35);
    logOutcome();
}

void MouseSection::deleteMacro()
{
    result = 1;
    qDebug().noquote() << "=============== delete macrokey Item, update user settings ==========================";
    qDebug() << value("setDefault");
    const QString name = text("macroName");
    reply.insert(QStringLiteral("runFunction"), 36);
    if (name.isEmpty()) {
        qWarning() << "ERROR: macroName is empty, abort delete.";
        refuse(QStringLiteral("No macro was named: nothing was deleted."));
        result = -1;
        return;
    }
    const QString file = macroFilePath();
    if (!fileExists(file)) {
        // Nothing stored, so nothing to keep: the macro is gone either way.
        qWarning() << "WARN: JSON file does not exist :" << file;
    } else {
        QList<QVariantMap> list = readJsonArrayFile(file);
        if (removeMacroNamed(list, name)) {
            if (writeJsonArrayFile(list, file)) {
                qDebug() << "SUCCESS: Macro item removed :" << name;
            } else {
                // Still in the file, so the next read would bring it back.
                qWarning() << "ERROR: Failed to save JSON file!";
                storeFailed(QStringLiteral("The macro's deletion"));
            }
        } else {
            qWarning() << "WARN: macroName not found :" << name;
        }
    }
    logOutcome();
}

void MouseSection::buttonDefaults()
{
    result = -1;
    steps = 0;
    qDebug() << "delete macrokey Item, update user settings";
    const QVariant setDefault = value("setDefault");
    qDebug() << setDefault;
    reply.insert(QStringLiteral("runFunction"), 37);
    const bool isList = setDefault.type() == QVariant::List || setDefault.type() == QVariant::StringList;
    const QVariantList buttons = isList ? setDefault.toList() : QVariantList();
    for (const QVariant &b : buttons) {
        bool isInt = false;
        const int k = b.toInt(&isInt);
        if (!isInt || k < 0 || k > 255) {
            qWarning() << "setDefault holds a button number out of range:" << b << "; nothing sent";
            refuse(QStringLiteral("Button %1 does not exist: the request was refused.").arg(b.toString()));
            conclude(1);
            return;
        }
    }
    // Each button the mouse took is named in the reply: the page shows its
    // default label for those only, whatever happened to the others.
    QVariantList taken;
    for (int i = 0; i < buttons.size(); ++i) {
        const int k = buttons.at(i).toInt();
        qDebug() << "Item" << i << ":" << buttons.at(i);
        qDebug().noquote() << "======================== Set_CurrentProfileButtons to Default ==========================";
        const uint8_t frame[5] = {uint8_t(k == 8 || k == 9 ? 9 : k), uint8_t(k == 8 || k == 9 ? 66 : 255), 0, 0, 0};
        if (dev.Set_CurrentProfileButtons(frame, devpath())) {
            ++steps;
            taken << k;
        } else {
            qWarning() << "The mouse did not take button" << k << "back to its default";
        }
        pause();
    }
    const bool saved = saveWithRetry(kMouseSettingsFlags);
    reply.insert(QStringLiteral("setDefaultTaken"), saved ? taken : QVariantList());
    conclude(int(buttons.size()) + 1);
}

void MouseSection::assignLaunch()
{
    result = -1;
    steps = 0;
    reply.insert(QStringLiteral("runFunction"), 40);
    uint8_t button = 0;
    if (!argByte("currentButton", button)) {
        conclude(2);
        return;
    }
    // The launch file is per mouse and per profile: without an identifier
    // there is no place for it, and a button that launches nothing is no help.
    if (perMouseFolder().isEmpty()) {
        qWarning() << "Launch assignment refused: the mouse's chip identifier is not known yet";
        refuse(QStringLiteral("The mouse has not been read yet, so the launch action has no place to be kept: nothing was changed."));
        conclude(2);
        return;
    }

    // The listener reads launch actions of profiles 1 to 5 only: one filed
    // elsewhere would answer success and never run.
    if (!isProfile(w.currentMouseProfile)) {
        qWarning() << "Launch assignment refused: the mouse's profile" << w.currentMouseProfile << "is not 1 to 5";
        refuse(QStringLiteral("The mouse's profile is not known, so the launch action has no place to be kept: nothing was changed."));
        conclude(2);
        return;
    }

    // The page sends a file address; the listener needs the local path.
    const QString sent = text("software_path");
    const QUrl url(sent);
    if (!sent.isEmpty() && url.isLocalFile()) {
        w.setRequestValue(QStringLiteral("software_path"), url.toLocalFile());
    } else if (!sent.isEmpty()) {
        qDebug() << "software_path is not a file address; kept as sent:" << sent;
    }

    w.mouseProfileFolder = profileFolder(w.currentMouseProfile);
    const QString launchFile = w.mouseProfileFolder + QStringLiteral("/UserLaunchData.json");
    qDebug() << "qStr_MCU_UUID: " << w.mouseMcuUuid;
    qDebug() << "mouseProfile: " << w.currentMouseProfile;
    qDebug() << "AppData Folder Path: " << launchFile;
    // The listener runs what the file holds, and the mouse hands the press
    // over only while the button is set so: one without the other is a dead
    // button. The button as the mouse has it now is what a failure puts back.
    uint8_t before[5] = {button, 0, 0, 0, 0};
    if (!readButtonFrame(button, before)) {
        refuse(QStringLiteral("The mouse did not tell how button %1 is set now: the launch action was not set.").arg(button));
        conclude(2);
        return;
    }
    const uint8_t frame[5] = {button, 0, 0, 0, 0};
    const ChangeOutcome outcome = applyChange({
        [&] {
            const bool set = dev.Set_CurrentProfileButtons(frame, devpath());
            pause();
            return dev.Save_Settings(kButtonFlags, devpath()) && set;
        },
        [&] {
            QList<QVariantMap> list;
            if (fileExists(launchFile)) {
                list = readJsonArrayFile(launchFile);
                removeEntriesWithValue(list, QStringLiteral("currentButton"), QVariant(int(button)));
            }
            list.append(w.currentRequest());
            return writeJsonArrayFile(list, launchFile);
        },
        [&] {
            const bool back = dev.Set_CurrentProfileButtons(before, devpath());
            pause();
            return dev.Save_Settings(kButtonFlags, devpath()) && back;
        },
    });
    qDebug() << "currentButton: " << text("currentButton");
    switch (integer("launch")) {
    case 2: qDebug() << "software_path: " << text("software_path"); break;
    case 3: qDebug() << "webside_path: " << text("webside_path"); break;
    case 4:
        if (keyLoggingEnabled())
            qDebug() << "Single Key: " << text("keyFunctionSingleKey");
        break;
    default: break;
    }
    takeChange(outcome, QStringLiteral("The button's launch action"));
    if (outcome.held == ChangeHeld::NotKept) {
        // The mouse hands the press over, but no action is stored for it:
        // not a change that holds until the next start, a button that does
        // nothing until it is set again.
        result = -1;
        reply.insert(QStringLiteral("RESULTS"), -1);
        reply.remove(QStringLiteral("NotKept"));
        reply.insert(QStringLiteral("Refused"),
                     QStringLiteral("The button's launch action could not be saved, and the mouse did not take the "
                                    "button back: it does nothing until it is set again."));
    }
}

void MouseSection::storeProfileNames()
{
    result = 1;
    // Only a request that carries a game list changes the links: a plain
    // rename neither writes nor reports them.
    const bool withGames = w.currentRequest().contains(QStringLiteral("AppIDList"));
    bool gamesStored = true;
    if (withGames) {
        // The links live in the worker's map and its file: a change the file
        // refused leaves the map as it was, or a later save would store it.
        const auto gamesBefore = w.gameMap;
        w.parseAndSaveGameData(w.currentRequest());
        const ChangeOutcome games =
            applyChange({{}, [&] { return w.saveStorageToJson(mouseFolder() + QStringLiteral("/UserGameMap.json")); }, {}});
        gamesStored = games.held == ChangeHeld::Kept;
        if (!gamesStored)
            w.gameMap = gamesBefore;
    }
    QStringList notSaved;  // what this request could not store, by the names the reply gives
    const QString folder = perMouseFolder();
    if (folder.isEmpty()) {
        qWarning() << "Profile names not stored: the mouse's chip identifier is not known yet";
        refuse(QStringLiteral("The mouse has not been read yet, so its profile names have no place to be kept."));
        result = -1;
        notSaved << QStringLiteral("profileNames");
    } else {
        // Replaced whole by the writer: a failed write keeps the old names.
        const QString file = folder + QStringLiteral("/UserProfileName.json");
        QVariantMap names;
        names.insert(QStringLiteral("profileName"), value("profileName"));
        if (!writeJsonArrayFile({names}, file)) {
            notSaved << QStringLiteral("profileNames");
            storeFailed(QStringLiteral("The profile names"));
        }
    }
    if (!gamesStored) {
        notSaved << QStringLiteral("linkedPrograms");
        // One notice for both: the second failure does not hide the first.
        storeFailed(notSaved.size() == 2 && !folder.isEmpty() ? QStringLiteral("The profile names and the linked programs")
                                                              : QStringLiteral("The linked programs"));
    }
    if (!notSaved.isEmpty())
        reply.insert(QStringLiteral("NotSaved"), notSaved);
    else
        reply.remove(QStringLiteral("NotSaved"));
    reply.insert(QStringLiteral("CheckBoxChanged"), 0);
    reply.insert(QStringLiteral("currentProfileName"), text("currentProfileName"));
    reply.insert(QStringLiteral("runFunction"), 41);
    reply.insert(QStringLiteral("controlMonitorThread"), 0);
    if (withGames)
        qDebug() << "================== AppIDList ==================";
}

void MouseSection::addProgram()
{
    qDebug().noquote() << "================================= addOtherApplicationFileDialog ===================";
    const QString exePath = text("selectExePath");
    const AppInfo info = appInfoFromExe(exePath, w.appDataPath + QStringLiteral("/AppIcon"));
    qDebug() << "App Name:" << info.appName;
    qDebug() << "App iconPath:" << info.iconPath;
    qDebug() << "App appID:" << info.appID;
    reply.insert(QStringLiteral("runFunction"), 47);
    reply.insert(QStringLiteral("AppInfo_ExePath"), exePath);
    if (info.appID.isEmpty()) {
        // Gone since it was chosen, or a folder: an entry under an empty
        // identifier would pass every later such choice off as known.
        qWarning() << "Not a program file that exists:" << exePath << "; nothing added";
        reply.insert(QStringLiteral("newApp"), 0);
        reply.insert(QStringLiteral("Refused"), QStringLiteral("The chosen file is not a program file that exists."));
        result = -1;
        return;
    }
    // A link that could never switch the profile is refused now, with the
    // reason, rather than kept and silently never matched.
    const QString cannotMatch = whyLinkCannotMatch(exePath);
    if (!cannotMatch.isEmpty()) {
        qWarning().noquote() << "Program not linked:" << cannotMatch;
        reply.insert(QStringLiteral("newApp"), 0);
        reply.insert(QStringLiteral("Refused"), cannotMatch);
        result = -1;
        return;
    }
    GameInfo game;
    game.AppID = info.appID;
    game.GameName = info.appName;
    game.InstallDir = exePath;
    game.IconPath = info.iconPath;
    if (w.gameMap.contains(info.appID)) {
        qDebug() << "App 已存在，跳過新增:" << info.appID;
        reply.insert(QStringLiteral("newApp"), 0);
        result = 1;
    } else {
        w.gameMap.insert(info.appID, game);
        if (w.saveStorageToJson(mouseFolder() + QStringLiteral("/UserGameMap.json"))) {
            reply.insert(QStringLiteral("newApp"), 1);
            qDebug() << "成功新增 App:" << info.appID;
            result = 1;
        } else {
            // Not kept in memory either, so that adding it again tries again.
            w.gameMap.remove(info.appID);
            reply.insert(QStringLiteral("newApp"), 0);
            storeFailed(QStringLiteral("The program"));
        }
    }
    reply.insert(QStringLiteral("AppInfo_appID"), info.appID);
    reply.insert(QStringLiteral("AppInfo_appName"), info.appName);
    reply.insert(QStringLiteral("AppInfo_iconPath"), info.iconPath);
}

void MouseSection::linkedProgramSwitch()
{
    result = 1;
    qDebug().noquote() << "======================================== APP Specific Profile ============================================";
    const int on = integer("controlMonitorThread");
    qDebug() << "controlMonitorThread: " << QString::number(on);
    if (on != 0 && on != 1) {
        qWarning() << "controlMonitorThread must be 0 or 1, not" << on << "; nothing changed";
        refuse(QStringLiteral("\"controlMonitorThread\" must be 0 or 1, not %1: the request was refused.").arg(on));
        result = -1;
        qWarning() << "ERROR: Operation failed.";
        return;
    }
    // The monitor runs as the file says, now and at the next start: a write
    // that fails puts the monitor back as the file still has it (the page
    // may have stopped it already).
    const int before = readFlagFile(w.monitorFlagFilePath()) == 1 ? 1 : 0;
    // A monitor thread that cannot be started is a failed step, not an end
    // of the request without a reply.
    const auto monitor = [&](int value) {
        try {
            w.controlMonitorThread(value);
            return true;
        } catch (const std::exception &e) {
            qCritical() << "controlMonitorThread:" << e.what();
            return false;
        }
    };
    const ChangeOutcome change = applyChange({
        [&] { return monitor(on); },
        [&] { return writeIntFileUtf8(w.monitorFlagFilePath(), on); },
        [&] { return monitor(before); },
    });
    takeChange(change, QStringLiteral("The switch for linked programs"));
    if (change.held != ChangeHeld::Kept) {
        // The page passes replies without a function by; this one it must see.
        reply.insert(QStringLiteral("runFunction"), 48);
        reply.insert(QStringLiteral("controlMonitorThread"), change.held == ChangeHeld::NotApplied ? before : on);
    }
}

void MouseSection::resetAll()
{
    result = -1;
    steps = 0;
    qDebug().noquote() << "======================================== Reset All Profile ===================================";
    for (uint8_t profile : {1, 2, 4, 5}) {
        if (dev.Set_Profile_Default(profile, devpath()))
            ++steps;
        pause();
    }
    if (dev.Set_Profile_Default(3, devpath()))
        ++steps;

    const QString folder = perMouseFolder();
    reply.insert(QStringLiteral("runFunction"), 999);
    if (folder.isEmpty()) {
        qWarning() << "Stored data of the mouse kept: no well-formed chip identifier names its folder";
    } else if (steps != 5) {
        // A profile the mouse kept (it went away, or refused) still has its
        // buttons handed to launch actions and its name: those stay.
        qWarning() << "Stored data of the mouse kept: only" << steps << "of its five profiles were reset";
    }
    if (steps != 5)
        return;
    // The mouse is reset; its names and launch actions go with it. A folder
    // that could not be cleared brings them back at the next start.
    const ChangeOutcome change = applyChange({
        [] { return true; },
        [&] {
            // No folder holds nothing to come back.
            if (folder.isEmpty() || !QFileInfo(folder).isDir() || clearDirectory(folder))
                return true;
            qWarning() << "Failed to clear directory.";
            return false;
        },
        {},
    });
    takeChange(change, QStringLiteral("The reset"));
    if (change.held == ChangeHeld::NotKept) {
        // What the folder still holds is what the next start shows: the page
        // shows the same names now, and says why they stayed.
        putProfileNames(false);
        reply.insert(QStringLiteral("Refused"),
                     QStringLiteral("The reset was applied to the mouse, but not kept for the next start: the data "
                                    "stored for it could not be removed, so its profile names stay as shown."));
    }
}
