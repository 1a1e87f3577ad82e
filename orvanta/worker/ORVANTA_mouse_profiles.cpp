// Mouse functions 1 to 6 and 8 to 10: profile selection, buttons and key
// combinations, the button and macro-key reads, the whole-mouse read for the
// page, saving on the device and the DPI stages.
#include "ORVANTA_mouse_section.h"

#include "util/utility.h"

#include <QDebug>

void MouseSection::selectProfile()
{
    result = -1;
    steps = 0;
    qDebug().noquote() << "======================================== Set_SelectProfile ========================================";
    qDebug() << "profileNo: " << value("profileNo");
    const int profile = integer("profileNo");
    if (profile >= 1 && profile <= 5) {
        // Two steps means the mouse acknowledged the selection and the settings save succeeded,
        // since saveWithRetry counts a step only on success.
        selectSaveAndFollow(profile);
        if (steps == 2)
            result = 1;
        // reply now holds the state map read in selectSaveAndFollow. The identifier must be taken
        // from it before perMouseFolder, which gives an empty path while mouseMcuUuid is not well
        // formed.
        w.mouseMcuUuid = reply.value(QStringLiteral("qStr_MCU_UUID")).toString();
        const QString folder = perMouseFolder();
        if (!folder.isEmpty()) {
            ensureDirectory(folder);
            // Only the folder of the profile the worker now follows is made, which may differ from
            // the requested one; readWholeMouse makes all five.
            ensureDirectory(profileFolder(w.currentMouseProfile));
        }
        putProfileNames(false);
        putLaunchData();
    } else {
        // An out-of-range profile sends nothing to the mouse, so steps stays 0 and result stays
        // -1.
        qWarning() << "profileNo out of range (1 to 5):" << profile << "; nothing sent";
        refuse(QStringLiteral("There is no profile %1 (1 to 5): the request was refused.").arg(profile));
    }
    logOutcome();
    // The page takes the state map as the answer of a whole-mouse read.
    reply.insert(QStringLiteral("runFunction"), 6);
    qDebug() << "dataFromQML runFunction: " << value("runFunction");
    qDebug() << "runFunction: " << 1;
}

// The order is select, 100 ms, save with retry, 100 ms, read the state map, then follow.
// dev.currentProfile is set here only on acknowledgement; followMouseProfile sets it again to the
// final choice.
void MouseSection::selectSaveAndFollow(int profile)
{
    const bool selected = dev.Set_SelectProfile(uint8_t(profile), devpath());
    if (selected) {
        ++steps;
        dev.currentProfile = uint32_t(profile);
    }
    pause();
    saveWithRetry(kMouseSettingsFlags);
    pause();
    // The assignment replaces the whole reply map, so a key inserted before this point is lost.
    // The callers add their own keys afterwards.
    reply = dev.Get_Current_Mouse_Info(devpath());
    followMouseProfile(profile, selected);
}

// The choice runs in this order: a valid reported profile, then the requested one if acknowledged,
// otherwise the old one. Example: requested 4, the mouse reports 0 and acknowledged, giving 4. If
// it reports 2, the result is 2 with a warning. If it is not acknowledged and reports 7, the
// worker stays on the known profile, such as 3.
void MouseSection::followMouseProfile(int requested, bool selected)
{
    int profile = w.currentMouseProfile;
    const int reported = reply.value(QStringLiteral("ProfileNo")).toInt();
    if (isProfile(reported))
        profile = reported;
    else if (selected)
        profile = requested;
    if (profile != requested)
        qWarning() << "The mouse is on profile" << profile << "not" << requested;
    w.currentMouseProfile = profile;
    dev.currentProfile = uint32_t(profile);
    // Done last, so an invalid "ProfileNo" in the map is rewritten to the profile just chosen.
    replyKnownProfile(profile);
}

void MouseSection::replyKnownProfile(int profile)
{
    // The page and the listener take the map's profile: one the mouse did
    // not validly report must not part them from the worker.
    if (reply.contains(QStringLiteral("ProfileNo")) && !isProfile(reply.value(QStringLiteral("ProfileNo")).toInt()))
        reply.insert(QStringLiteral("ProfileNo"), profile);
}

// Function 2: five bytes from the request, sent with the button save flags. Refused arguments send
// nothing.
void MouseSection::assignButton()
{
    result = -1;
    steps = 0;
    qDebug().noquote() << "======================================== Set_CurrentProfileButtons ================================";
    uint8_t b[5] = {};
    const bool ok = argButtonBytes(b);
    settingPattern(2, kButtonFlags, ok, [&] { return dev.Set_CurrentProfileButtons(b, devpath()); });
    // This echo is added whether or not the command was sent or succeeded.
    reply.insert(QStringLiteral("profileButtonsData1"), integer("profileButtonsData1"));
}

void MouseSection::assignKeyCombination()
{
    result = -1;
    steps = 0;
    // Only a combination (SingleKey 0) is handled here; any other value returns with result -1 and
    // nothing sent.
    if (integer("SingleKey") != 0)
        return;
    qDebug().noquote() << "======================================== Set_CurrentProfileButtons Re defined Key =================";
    uint8_t b[5] = {};
    // Only the first three bytes come from request keys; bytes 3 and 4 are usage IDs looked up
    // from key names.
    bool ok = argButtonBytes(b, 3);
    b[3] = dev.getKeyboardUsageID(text("profileButtonsData5"));
    // A second key of -1 means no second key, so byte 4 is 0 and is not treated as a missing key.
    const bool noKey = integer("profileButtonsData6") == -1;
    b[4] = noKey ? 0 : dev.getKeyboardUsageID(text("profileButtonsData6"));
    // A name the mouse has no key for would put another key, or the
    // modifier alone, on the button.
    if (ok && (b[3] == 0 || (!noKey && b[4] == 0))) {
        // The first key is checked first, so when both names lack a usage ID the refusal names
        // profileButtonsData5.
        const QString missing = b[3] == 0 ? text("profileButtonsData5") : text("profileButtonsData6");
        qWarning() << "Key combination refused: the mouse has no key for one of its names";
        refuse(dev.keyWithoutUsage(missing) + QStringLiteral(": the request was refused."));
        ok = false;
    }
    settingPattern(3, kButtonFlags, ok, [&] { return dev.Set_CurrentProfileButtons(b, devpath()); });
}

void MouseSection::readButtons()
{
    result = -1;
    qDebug().noquote() << "======================================== Get_CurrentProfileButtons ================================";
    // Unlike most functions, runFunction is set before the read; result follows only the read's
    // success and steps is untouched.
    reply.insert(QStringLiteral("runFunction"), 4);
    result = dev.Get_CurrentProfileButtons(devpath()) ? 1 : -1;
    logOutcome();
}

void MouseSection::readMacroKeys()
{
    result = -1;
    qDebug().noquote() << "======================================== Get_CurrentProfileButtons_MacroKeyInfo ===================";
    reply.insert(QStringLiteral("runFunction"), 5);
    result = dev.Get_CurrentProfileButtons_MacroKeyInfo(devpath()) ? 1 : -1;
    logOutcome();
}

// Two replies go out mid-way through w.sendReply(2): the firmware levels (runFunction 46), then
// battery and monitor state (runFunction 299). After that, reply is replaced by the state map,
// which ends as runFunction 6. Result is 1 whatever the individual reads return.
void MouseSection::readWholeMouse()
{
    qDebug() << "";
    qDebug() << "";
    qDebug().noquote() << "=============================== Get_Current_Mouse_Info ============================";
    result = 1;
    steps = 0;

    const QByteArray fw = dev.Get_Firmware_Version(devpath());
    // Byte 6 is read, so at least 7 bytes are needed.
    if (fw.size() < 7)
        qCritical() << "[Get_Firmware_Version] reply too short:" << fw.size() << "bytes; levels unknown";
    // A cut reply counts as no levels (0), never as the bytes it lacks.
    const unsigned nxp = fw.size() < 7 ? 0 : replyByte(fw, 4), rf = fw.size() < 7 ? 0 : replyByte(fw, 6);
    qDebug() << "NXP_FW_L: " << nxp;
    qDebug() << "RF_FW_L: " << rf;
    reply.insert(QStringLiteral("Mouse_FW_Update"), 0);
    // Levels outside both ranges are sent as 0 with no server check. Example: nxp 40, or rf 80,
    // gives 0 and 0, and "Mouse_FW_Update" stays 0.
    if (nxp >= 41 && nxp <= 79 && rf >= 31 && rf <= 79) {
        flagFirmwareUpdate(nxp, rf);
        reply.insert(QStringLiteral("NXP_FW_L"), nxp);
        reply.insert(QStringLiteral("RF_FW_L"), rf);
    } else {
        reply.insert(QStringLiteral("NXP_FW_L"), 0);
        reply.insert(QStringLiteral("RF_FW_L"), 0);
    }
    qDebug() << "sendInfoDictToQML NXP_FW_L: " << reply.value(QStringLiteral("NXP_FW_L"));
    qDebug() << "sendInfoDictToQML RF_FW_L: " << reply.value(QStringLiteral("RF_FW_L"));
    reply.insert(QStringLiteral("RESULTS"), 1);
    reply.insert(QStringLiteral("runFunction"), 46);
    w.sendReply(2);
    pause();

    int profile = 0;
    // This also puts "ProfileNo" into reply, but that copy is lost when the state map replaces
    // reply below; only profile itself is used later.
    readProfileInfo(profile);

    pause();
    const QByteArray battery = dev.Read_BTL_Percent(devpath());
    // Bytes 5 and 6 are read, so more than 6 bytes are needed.
    if (battery.size() > 6) {
        const unsigned level = replyByte(battery, 5), charging = replyByte(battery, 6);
        // A level byte of 0xFA is shown as 100; any other byte is shown as it came.
        reply.insert(QStringLiteral("BTL_Percent"), level == 0xFA ? 100u : level);
        qDebug() << "charging_STA decimal_BTL: " << charging;
        reply.insert(QStringLiteral("charging_STA"), charging);
    } else {
        // No level is better than a shown 0 %.
        qCritical() << "Read_BTL_Percent: no battery reply; level not shown";
    }

    const QString switchFile = w.monitorFlagFilePath();
    if (fileExists(switchFile) && readFlagFile(switchFile) == 1)
        reply.insert(QStringLiteral("controlMonitorThread"), 1);

    reply.insert(QStringLiteral("RESULTS"), 1);
    reply.insert(QStringLiteral("runFunction"), 299);
    w.sendReply(2);
    pause();

    // From here the reply holds only the state map; the keys sent in the two earlier replies are
    // gone.
    reply = dev.Get_Current_Mouse_Info(devpath());
    pause();

    // The worker follows the profile read by Read_Mouse_Information. replyKnownProfile only
    // rewrites a state-map "ProfileNo" outside 1 to 5, so a different valid one is left in the
    // map.
    w.currentMouseProfile = profile;
    replyKnownProfile(profile);
    w.mouseMcuUuid = reply.value(QStringLiteral("qStr_MCU_UUID")).toString();
    dev.currentUuid = w.mouseMcuUuid;
    dev.currentProfile = uint32_t(profile);
    // This needs both the state map's ARGB keys and the identifier set just above.
    putLastLitColour();

    const QString folder = perMouseFolder();
    if (!folder.isEmpty()) {
        ensureDirectory(folder);
        for (int p = 1; p <= 5; ++p)
            ensureDirectory(profileFolder(p));
    }
    reply.insert(QStringLiteral("runFunction"), 6);
    putProfileNames(true);
    qDebug() << "mouseProfile: " << profile;
    qDebug() << "qStr_MCU_UUID: " << w.mouseMcuUuid;
    putLaunchData();
    putStoredMacros(true);
    qDebug() << "SUCCESS: Operation was successful!";
    result = 1;
}

void MouseSection::saveSettings()
{
    result = -1;
    qDebug().noquote() << "======================================== Save_Settings ============================================";
    // One try only, unlike saveWithRetry, and no step is counted.
    result = dev.Save_Settings(kMouseSettingsFlags, devpath()) ? 1 : -1;
    logOutcome();
    reply.insert(QStringLiteral("runFunction"), 8);
}

void MouseSection::selectDpiStage()
{
    result = -1;
    steps = 0;
    qDebug().noquote() << "======================================== Set_DPI_Level ============================================";
    uint8_t count = 0, index = 0;
    // Count must be 1 to 5 and the stage index 0 to 4.
    bool ok = argByte("DPI_Quantity", count, 1, 5);
    // The check comes before && ok, so both checks always run and each refusal is logged.
    ok = argByte("DPI_Level", index, 0, 4) && ok;
    qDebug() << "DPI_Quantity: " << count;
    qDebug() << "DPI_Level: " << index;
    if (ok) {
        pause();
        bool sent = dev.Set_DPI_Level(count, index, devpath());
        // A failed send is retried once after 100 ms; either success counts one step.
        if (!sent) {
            pause();
            sent = dev.Set_DPI_Level(count, index, devpath());
        }
        if (sent)
            ++steps;
        pause();
        saveWithRetry(kMouseSettingsFlags);
    }
    // This runs even after a refusal; steps is then 0, so result stays -1.
    conclude(2);
    reply.insert(QStringLiteral("runFunction"), 9);
}

// Three steps are needed: the stage selection, the DPI table and the save. Any refused argument
// sends nothing.
void MouseSection::writeDpiTable()
{
    qDebug() << "";
    qDebug() << "";
    qDebug().noquote() << "=============== Set_DPIStatus ===============";
    result = -1;
    steps = 0;
    uint8_t count = 0, index = 0, update = 0;
    bool ok = argByte("DPI_Quantity", count, 1, 5);
    ok = argByte("DPI_Level", index, 0, 4) && ok;
    ok = argByte("Update_DPI", update) && ok;
    for (const char *key : {"DPI_Quantity", "DPI_Level", "Update_DPI", "DPI1_X", "DPI1_Y", "DPI2_X", "DPI2_Y",
                            "DPI3_X", "DPI3_Y", "DPI4_X", "DPI4_Y", "DPI5_X", "DPI5_Y"})
        qDebug().noquote() << QString::fromLatin1(key) + QLatin1Char(':') << value(key).toString();

    uint8_t stages[5][4] = {};
    uint8_t colours[5][3] = {};
    bool dpiOk = true;
    for (int k = 0; k < 5; ++k) {
        const QByteArray p = "DPI" + QByteArray::number(k + 1) + "_";
        uint16_t x = 0, y = 0;
        // Checks are written before && dpiOk, so all ten DPI values are checked and logged; DPI
        // failures are tracked apart from the others for their own refusal text.
        dpiOk = argDpi((p + "X").constData(), x) && dpiOk;
        dpiOk = argDpi((p + "Y").constData(), y) && dpiOk;
        uint8_t hi = 0, lo = 0;
        splitUint16(x, hi, lo);
        // Each stage is stored as X low, X high, Y low, Y high: the order in which readPerformance
        // rebuilds X and Y as byte o | byte o+1 << 8.
        stages[k][0] = lo;
        stages[k][1] = hi;
        splitUint16(y, hi, lo);
        stages[k][2] = lo;
        stages[k][3] = hi;
    }
    for (int k = 0; k < 5; ++k) {
        const QByteArray p = "DPI" + QByteArray::number(k + 1) + "_LED_";
        ok = argByte((p + "R").constData(), colours[k][0]) && ok;
        ok = argByte((p + "G").constData(), colours[k][1]) && ok;
        ok = argByte((p + "B").constData(), colours[k][2]) && ok;
    }
    // The refusal names kDpiMin to kDpiMax (100 to 26000).
    if (!dpiOk)
        reply.insert(QStringLiteral("Refused"),
                     QStringLiteral("DPI values must lie between %1 and %2; nothing was sent to the mouse.")
                         .arg(kDpiMin)
                         .arg(kDpiMax));
    ok = ok && dpiOk;
    if (ok) {
        // No retry here, unlike selectDpiStage; each acknowledged command counts a step.
        if (dev.Set_DPI_Level(count, index, devpath()))
            ++steps;
        pause();
        if (dev.Set_DPI_Status(count, index, update, stages, colours, devpath()))
            ++steps;
        pause();
        saveWithRetry(kMouseSettingsFlags);
    }
    conclude(3);
    reply.insert(QStringLiteral("runFunction"), 10);
}
