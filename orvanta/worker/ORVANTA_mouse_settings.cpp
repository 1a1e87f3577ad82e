// Mouse functions that set or read the mouse itself: sensor, lift-off
// distance, calibration, report rates, pairing, sleep and ECO, lighting, the
// plain reads of the page and the firmware-level check.
#include "ORVANTA_mouse_section.h"

#include "util/utility.h"

#include <QDebug>

#include <cstdio>

namespace {

// The block must be whole and byte 5 must not be 0xFA. This only decides whether readProfileInfo
// reads again; the second answer is then used when merely whole.
bool validInfo(const QByteArray &r) { return DEV_MOUSE::isWholePerformanceBlock(r) && replyByte(r, 5) != 0xFA; }

// Snap, lift-off distance and DPI stage of an information reply that is one.
void putSensorState(QVariantMap &reply, const QByteArray &info)
{
    // A short or broken block leaves reply unchanged rather than putting zeros in it.
    if (!DEV_MOUSE::isWholePerformanceBlock(info))
        return;
    reply.insert(QStringLiteral("Snap"), int(replyByte(info, 11)));
    reply.insert(QStringLiteral("LOD"), int(replyByte(info, 12)));
    reply.insert(QStringLiteral("DPI_Level"), int(replyByte(info, 13)));
}

} // namespace

// Each check comes before && ok, so every key is checked and each refusal is logged. All bytes
// take 0 to 255, and the three effect keys are read only with withEffect.
bool MouseSection::argLighting(Lighting &l, bool withEffect) const
{
    bool ok = argByte("brightness", l.brightness);
    if (withEffect) {
        ok = argByte("ARGB_mode", l.mode) && ok;
        ok = argByte("ARGB_function", l.function) && ok;
        ok = argByte("ARGB_cycleTime", l.cycle) && ok;
    }
    ok = argByte("R_Color", l.r) && ok;
    ok = argByte("G_Color", l.g) && ok;
    ok = argByte("B_Color", l.b) && ok;
    return ok;
}

void MouseSection::setting(int code)
{
    result = -1;
    steps = 0;
    const char *title = "";
    // The title serves only the banner. Code 14 has none and logs its own line, and an unknown
    // code logs a banner with an empty title and sends nothing.
    switch (code) {
    case 11: title = "Set_Sensor_Snap"; break;
    case 12: title = "Set_LOD_Level"; break;
    case 17: title = "Set_Report_Rate"; break;
    case 18: title = "Set_Dongle_to_Pairing_Mode"; break;
    case 23: title = "Set_Model_Name"; break;
    case 25: title = "Set_Serial_Number"; break;
    case 26: title = "Set_LED_OFF_Delay_Time"; break;
    case 28: title = "Set_ECO_Mode"; break;
    case 30: title = "Set_ARGB_Direct_Color"; break;
    case 31: title = "Set_ARGB_Function_Mode 1 Area"; break;
    case 32: title = "Set_ARGB_Function_All_Area"; break;
    case 33: title = "Set_Save_Profile"; break;
    case 100: title = "Set_ARGB_Direct_Color All LED"; break;
    default: break;
    }
    if (code == 14)
        qDebug().noquote() << "======================================== START Calibration =========================================";
    else
        qDebug().noquote() << banner(QString::fromLatin1(title));

    const char *p = devpath();
    bool ok = true;
    switch (code) {
    case 11:
        // Snap always sends 0, reads no request key, and is the only setting saved with the button
        // flags.
        settingPattern(code, kButtonFlags, true, [&] { return dev.Set_Sensor_Snap(0, p); });
        return;
    case 12: {
        uint8_t lod = 0;
        ok = argByte("LOD", lod);
        settingPattern(code, kMouseSettingsFlags, ok, [&] { return dev.Set_LOD_Level(lod, p); });
        return;
    }
    case 14:
        // 1 starts calibration; stopCalibration sends 0.
        settingPattern(code, kMouseSettingsFlags, true, [&] { return dev.Set_to_Calibration(1, p); });
        return;
    case 17: {
        uint8_t wired = 0, wireless = 0;
        ok = argByte("usb_typeID", wired);
        ok = argByte("wifi_typeID", wireless) && ok;
        settingPattern(code, kMouseSettingsFlags, ok, [&] { return dev.Set_Report_Rate(wired, wireless, p); });
        return;
    }
    case 18: {
        uint8_t pairing = 0;
        ok = argByte("pairing", pairing);
        settingPattern(code, kMouseSettingsFlags, ok, [&] { return dev.Set_Dongle_to_Pairing_Mode(pairing, p); });
        return;
    }
    case 23:
        settingPattern(code, kMouseSettingsFlags, true, [&] { return dev.Set_Model_Name(p); });
        return;
    case 25:
        // The request carries no serial number; writing a made-up one would
        // wipe the mouse's own.
        qWarning() << "[Set_Serial_Number] the request carries no serial number; nothing written";
        // argsOk false makes settingPattern send nothing, so result stays -1.
        settingPattern(code, kMouseSettingsFlags, false, [] { return false; });
        return;
    case 26: {
        uint8_t minutes = 0;
        // Unlike the other bytes, the delay must be 1 to 254 minutes.
        ok = argByte("delay_minute", minutes, 1, 254);
        settingPattern(code, kMouseSettingsFlags, ok, [&] { return dev.Set_LED_OFF_Delay_Time(minutes, p); });
        return;
    }
    case 28: {
        uint8_t parameter = 0;
        ok = argByte("parameter", parameter);
        settingPattern(code, kMouseSettingsFlags, ok, [&] { return dev.Set_ECO_Mode(parameter, p); });
        return;
    }
    case 30: {
        const int led = integer("LED_index");
        Lighting l;
        ok = argLighting(l, false);
        settingPattern(code, kMouseSettingsFlags, ok,
                       [&] { return dev.Set_ARGB_Direct_Color(led, l.brightness, l.r, l.g, l.b, p); });
        return;
    }
    case 31: {
        int area = 0;
        // The area is range-checked as an int and passed on as one.
        ok = argInRange("LED_area", 0, 255, area);
        Lighting l;
        ok = argLighting(l, true) && ok;
        settingPattern(code, kMouseSettingsFlags, ok, [&] {
            return dev.Set_ARGB_Function_1_Area(area, l.brightness, l.mode, l.function, l.cycle, l.r, l.g, l.b, p);
        });
        return;
    }
    case 32: {
        Lighting l;
        ok = argLighting(l, true);
        settingPattern(code, kMouseSettingsFlags, ok, [&] {
            return dev.Set_ARGB_Function_All_Area(l.brightness, l.mode, l.function, l.cycle, l.r, l.g, l.b, p);
        });
        // Only the all-area effect records a colour, and only once settingPattern has set result
        // to 1.
        if (result == 1)
            noteLightingSet(l.r, l.g, l.b, l.mode);
        return;
    }
    case 33: {
        uint8_t mouseF = 0, lightingF = 0, buttonF = 0, macroF = 0;
        ok = argByte("mouse_F", mouseF);
        ok = argByte("lighting_F", lightingF) && ok;
        ok = argByte("button_F", buttonF) && ok;
        ok = argByte("macro_F", macroF) && ok;
        settingPattern(code, kMouseSettingsFlags, ok,
                       [&] { return dev.Set_Save_Profile(mouseF, lightingF, buttonF, macroF, p); });
        return;
    }
    case 100: {
        Lighting l;
        ok = argLighting(l, false);
        settingPattern(code, kMouseSettingsFlags, ok,
                       [&] { return dev.Set_ARGB_Direct_Color_All(l.brightness, l.r, l.g, l.b, p); });
        return;
    }
    default:
        return;
    }
}

void MouseSection::plainRead(int code)
{
    const char *p = devpath();
    // Most cases log, read and fall through to runFunction and logOutcome below. Only codes 24 and
    // 39 make result follow the call. Code 20 and codes 42 to 44 return early, and an unknown code
    // changes nothing.
    switch (code) {
    case 19:
        qDebug().noquote() << banner(QStringLiteral("Read_BTL_Percent"));
        dev.Read_BTL_Percent(p);
        result = 1;
        break;
    case 20:
        // Nothing is read and no runFunction is put in the reply.
        result = 1;
        return;
    case 21:
        dev.Get_MCU_UUID(p);
        result = 1;
        break;
    case 22:
        qDebug().noquote() << banner(QStringLiteral("Get_Model_Name"));
        dev.Get_Model_Name(p);
        result = 1;
        break;
    case 24:
        qDebug().noquote() << banner(QStringLiteral("Get_Serial_Number"));
        result = dev.Get_Serial_Number(p) ? 1 : -1;
        break;
    case 27:
        qDebug().noquote() << banner(QStringLiteral("Read_LED_OFF_Delay_Time"));
        dev.Read_LED_OFF_Delay_Time(p);
        result = 1;
        break;
    case 29:
        qDebug().noquote() << banner(QStringLiteral("Read_ECO_Mode"));
        dev.Read_ECO_Mode(p);
        result = 1;
        break;
    case 38:
        qDebug().noquote() << "======================================== stopKeyFunction ============================================";
        result = 1;
        break;
    case 39:
        qDebug().noquote() << "======================================== Open_Windows_System_Setting ============================================";
    {
        bool noneKnown = false;
        // The call sets noneKnown when it finds no settings program, giving the page a reason
        // along with result -1.
        result = dev.Open_Windows_System_Setting(&noneKnown) ? 1 : -1;
        if (noneKnown)
            reply.insert(QStringLiteral("Refused"), QStringLiteral("No mouse settings program of this desktop was found."));
        break;
    }
    case 42:
        qDebug().noquote() << "================================= Get_Current_Mouse_Info 2 ===================";
        // The second state map replaces reply; putLastLitColour may then add the "LastLit" keys
        // when it shows black.
        reply = dev.Get_Current_Mouse_Info2(p);
        putLastLitColour();
        result = 1;
        return;
    case 43:
        qDebug().noquote() << "================================= Get_CurrentMouse_ARGB_Info ===================";
        reply = dev.Get_CurrentMouse_ARGB_Info(p);
        putLastLitColour();
        result = 1;
        return;
    case 44: {
        qDebug().noquote() << "================================= Read_ECO_Mode Read_LED_OFF_Delay_Time ===================";
        bool ecoOk = false, sleepOk = false;
        const uint32_t eco = dev.Read_ECO_Mode(p, &ecoOk);
        pause();
        const uint32_t sleepMinutes = dev.Read_LED_OFF_Delay_Time(p, &sleepOk);
        // A read without a reply is no setting of 0: only what came is sent.
        if (ecoOk)
            reply.insert(QStringLiteral("Read_ECO"), uint(eco));
        if (sleepOk)
            reply.insert(QStringLiteral("Read_Sleep"), uint(sleepMinutes));
        reply.insert(QStringLiteral("runFunction"), 44);
        // Result is 1 only when both reads answered, though a single answer is still sent.
        result = ecoOk && sleepOk ? 1 : -1;
        return;
    }
    default:
        return;
    }
    reply.insert(QStringLiteral("runFunction"), code);
    logOutcome();
}

QByteArray MouseSection::readProfileInfo(int &profile)
{
    // Without a block the profile stays the one the worker knows (3 before
    // any read), not a guess that would part the worker from the mouse.
    profile = w.currentMouseProfile;
    int stage = 0;
    // There are at most two reads, the second only when the first is not valid. Example: a first
    // block with 0xFA at byte 5 is read again; a whole second block with byte 8 = 2 gives profile
    // 2, and a short one leaves the known profile.
    QByteArray info = dev.Read_Mouse_Information(devpath());
    pause();
    if (!validInfo(info))
        info = dev.Read_Mouse_Information(devpath());
    if (DEV_MOUSE::isWholePerformanceBlock(info)) {
        const int reported = int(replyByte(info, 8));
        if (isProfile(reported))
            profile = reported;
        else
            qWarning() << "The mouse reports profile" << reported << "(not 1 to 5); staying on" << profile;
        stage = int(replyByte(info, 13));
    }
    // The stage is a byte, so only a value above 4 is logged.
    if (stage < 0 || stage > 4)
        qDebug() << "DPI_Level: " << stage;
    // This is always inserted, holding the known profile when no valid one was read.
    reply.insert(QStringLiteral("ProfileNo"), profile);
    return info;
}

// The layout is byte 6 the stage count, 11 snap, 12 lift-off distance, 13 the stage, then five
// 7-byte stage records from byte 14: X low, X high, Y low, Y high, R, G, B.
void MouseSection::readPerformance()
{
    result = -1;
    int profile = 0;
    const QByteArray info = readProfileInfo(profile);
    reply.insert(QStringLiteral("runFunction"), 13);
    if (!DEV_MOUSE::isWholePerformanceBlock(info)) {
        // Zeros in place of the stages would be shown and sent back.
        qCritical() << "Read_Mouse_Information: no whole performance block (" << info.size() << "bytes); nothing shown";
        logOutcome();
        return;
    }
    result = 1;
    reply.insert(QStringLiteral("DPI_Quantity"), int(replyByte(info, 6)));
    reply.insert(QStringLiteral("Snap"), int(replyByte(info, 11)));
    reply.insert(QStringLiteral("LOD"), int(replyByte(info, 12)));
    reply.insert(QStringLiteral("DPI_Level"), int(replyByte(info, 13)));
    for (int k = 1; k <= 5; ++k) {
        // Example: stage 3 starts at 14 + 14 = 28. Bytes 0x40 and 0x06 there give X = 0x40 | 0x06
        // << 8 = 1600.
        const int o = 14 + 7 * (k - 1);
        const QString prefix = QStringLiteral("DPI%1_").arg(k);
        reply.insert(prefix + "X", uint(replyByte(info, o) | (replyByte(info, o + 1) << 8)));
        reply.insert(prefix + "Y", uint(replyByte(info, o + 2) | (replyByte(info, o + 3) << 8)));
        reply.insert(prefix + "LED_R", uint(replyByte(info, o + 4)));
        reply.insert(prefix + "LED_G", uint(replyByte(info, o + 5)));
        reply.insert(prefix + "LED_B", uint(replyByte(info, o + 6)));
    }
    reply.insert(QStringLiteral("runFunction"), 13);
    qDebug() << "SUCCESS: Operation was successful!";
}

void MouseSection::stopCalibration()
{
    result = -1;
    steps = 0;
    qDebug().noquote() << "======================================== STOP Calibration ========================================";
    // Three steps are needed: calibration off, lift-off distance 1 and the save. The last two are
    // sent only when the status read returns 0, so any other status leaves result -1.
    if (dev.Set_to_Calibration(0, devpath()))
        ++steps;
    pause();
    qDebug() << "Current HID path: " << devpath();
    const uint32_t status = dev.Read_Calibration_Status(devpath());
    if (status == 0) {
        pause();
        if (dev.Set_LOD_Level(1, devpath()))
            ++steps;
        pause();
        // A direct save without retry.
        if (dev.Save_Settings(kMouseSettingsFlags, devpath()))
            ++steps;
    }
    pause();
    // The sensor state and "Calib_status" are reported whatever the outcome.
    putSensorState(reply, dev.Read_Mouse_Information(devpath()));
    conclude(3);
    reply.insert(QStringLiteral("runFunction"), 15);
    reply.insert(QStringLiteral("Calib_status"), uint(status));
}

void MouseSection::readAfterCalibration()
{
    qDebug().noquote() << "======================================== Save Calibration =================================";
    // Only the sensor state is reported; result is set to -1 whatever the read gives.
    putSensorState(reply, dev.Read_Mouse_Information(devpath()));
    reply.insert(QStringLiteral("runFunction"), 34);
    result = -1;
    qWarning() << "ERROR: Operation failed.";
}

void MouseSection::flagFirmwareUpdate(unsigned nxp, unsigned rf)
{
    // The server is asked on every call. An empty answer marks the check failed and leaves
    // "Mouse_FW_Update" as the caller set it (0 in both callers).
    w.serverVersionMap = w.check_NewVersionFromServer();
    // Without the server's list there is no verdict: the page must not say "up to date".
    if (w.serverVersionMap.isEmpty())
        reply.insert(QStringLiteral("Mouse_FW_CheckFailed"), 1);
    for (const QVariant &item : w.serverVersionMap.value(QStringLiteral("firmware"))) {
        const QVariantMap m = item.toMap();
        const QString name = m.value(QStringLiteral("name")).toString();
        const int version = m.value(QStringLiteral("version")).toInt();
        // Any server version other than the read level flags an update, older or newer. Example:
        // rf 35 and "Mouse-RF" 36 gives 1. Entries with other names are ignored.
        if ((name == QLatin1String("Mouse-RF") && version != int(rf)) ||
            (name == QLatin1String("Mouse-NXP") && version != int(nxp)))
            reply.insert(QStringLiteral("Mouse_FW_Update"), 1);
    }
}

void MouseSection::firmwareCheck()
{
    result = 1;
    qDebug().noquote() << "============ Retry Get_Firmware_Version ===========";
    const QByteArray fw = dev.Get_Firmware_Version(devpath());
    reply.insert(QStringLiteral("runFunction"), 45);
    // A short reply sends only runFunction, with no levels.
    if (fw.size() < 7) {
        result = -1;
        qCritical() << "[Get_Firmware_Version] reply too short:" << fw.size() << "bytes; no levels";
        return;
    }
    const unsigned nxp = replyByte(fw, 4), rf = replyByte(fw, 6);
    reply.insert(QStringLiteral("Mouse_FW_Update"), 0);
    // Unlike readWholeMouse, the levels are sent as read, and the server is asked only for nxp 51
    // to 79; rf is not range-checked.
    if (nxp > 50 && nxp < 80) {
        std::printf("NXP_FW_L 在 50 到 80 之間，目前值為 %u\n", nxp);
        std::fflush(stdout);
        flagFirmwareUpdate(nxp, rf);
    }
    reply.insert(QStringLiteral("NXP_FW_L"), nxp);
    reply.insert(QStringLiteral("RF_FW_L"), rf);
    reply.insert(QStringLiteral("runFunction"), 45);
}

// ---- the colour that lit ------------------------------------------------------------

namespace {
// Eleven characters fit "LastLit_R" and its terminating null.
const char kLitKeys[3][11] = {"LastLit_R", "LastLit_G", "LastLit_B"};
// The effects the lighting panel offers; another byte is kept as none.
bool isLitEffect(unsigned effect) { return effect >= 1 && effect <= 8; }
// 0xEERRGGBB: the effect (0 when none is known) above the colour.
quint32 packLit(unsigned r, unsigned g, unsigned b, unsigned effect)
{
    return (quint32(isLitEffect(effect) ? effect : 0) << 24) | (quint32(r & 0xFF) << 16) | (quint32(g & 0xFF) << 8)
           | (b & 0xFF);
}
// A colour that lights is remembered for the mouse with its effect; black
// (the light off, which the mouse keeps as Single Color) is not.
bool rememberIfLit(QHash<QString, quint32> &colours, const QString &key, unsigned r, unsigned g, unsigned b,
                   unsigned effect)
{
    // Black stores nothing and returns false, so the callers fall back to a remembered colour.
    if (!(r || g || b))
        return false;
    colours.insert(key, packLit(r, g, b, effect));
    return true;
}
} // namespace

QString MouseSection::litColourKey() const
{
    // The mouse's own identifier, as its file: a device node is reused by
    // whichever mouse is plugged in next.
    return isWellFormedUuid(w.mouseMcuUuid) ? w.mouseMcuUuid : QString();
}

QString MouseSection::litColourFile() const
{
    const QString folder = perMouseFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/LastLitColour.json");
}

void MouseSection::putLastLitColour()
{
    // Only an ARGB state map is handled, using colour bytes DATA4 to 6 and the effect in DATA1. A
    // lit colour is only remembered in w.mouseLitColours and adds nothing to reply; black adds the
    // remembered colour.
    if (!reply.contains(QStringLiteral("Get_ARGB_DATA0")))
        return;
    const unsigned r = reply.value(QStringLiteral("Get_ARGB_DATA4")).toUInt();
    const unsigned g = reply.value(QStringLiteral("Get_ARGB_DATA5")).toUInt();
    const unsigned b = reply.value(QStringLiteral("Get_ARGB_DATA6")).toUInt();
    const unsigned effect = reply.value(QStringLiteral("Get_ARGB_DATA1")).toUInt();
    const QString key = litColourKey();
    if (key.isEmpty() || rememberIfLit(w.mouseLitColours, key, r, g, b, effect))
        return;
    // The colour held in memory wins. The file's first entry is read only when memory has none,
    // and is not put back into memory, so it is read again on the next black map.
    quint32 lit = w.mouseLitColours.value(key, 0);
    const QString file = litColourFile();
    if (lit == 0 && !file.isEmpty() && fileExists(file)) {
        const QList<QVariantMap> list = readJsonArrayFile(file);
        if (!list.isEmpty()) {
            const QVariantMap m = list.first();
            bool okR = false, okG = false, okB = false;
            const int fr = m.value(QStringLiteral("R")).toInt(&okR), fg = m.value(QStringLiteral("G")).toInt(&okG),
                      fb = m.value(QStringLiteral("B")).toInt(&okB);
            const auto inByte = [](int v) { return v >= 0 && v <= 255; };
            // Files of before the effect was kept have none: the colour alone.
            bool okE = false;
            const int fe = m.value(QStringLiteral("Effect")).toInt(&okE);
            // A non-numeric or out-of-range colour rejects the entry; a missing or bad effect
            // keeps the colour with effect 0.
            if (okR && okG && okB && inByte(fr) && inByte(fg) && inByte(fb))
                lit = packLit(unsigned(fr), unsigned(fg), unsigned(fb), okE && inByte(fe) ? unsigned(fe) : 0);
            else
                qWarning() << "The mouse's last lit colour in" << file << "is no colour; not used";
        }
    }
    // A file colour of 0, 0, 0 without an effect packs to 0 and so shows nothing.
    if (lit == 0)
        return;
    reply.insert(QString::fromLatin1(kLitKeys[0]), uint((lit >> 16) & 0xFF));
    reply.insert(QString::fromLatin1(kLitKeys[1]), uint((lit >> 8) & 0xFF));
    reply.insert(QString::fromLatin1(kLitKeys[2]), uint(lit & 0xFF));
    // The effect key is added only for 1 to 8.
    if (isLitEffect(lit >> 24))
        reply.insert(QStringLiteral("LastLit_Effect"), uint(lit >> 24));
}

void MouseSection::noteLightingSet(uint8_t r, uint8_t g, uint8_t b, uint8_t effect)
{
    const QString key = litColourKey();
    // A lit colour only updates memory and writes no file. The file is written only when black is
    // set, from the colour held in memory.
    if (key.isEmpty() || rememberIfLit(w.mouseLitColours, key, r, g, b, effect))
        return;
    const quint32 lit = w.mouseLitColours.value(key, 0);
    const QString file = litColourFile();
    // Black set before any colour was lit in this run leaves the file as it was.
    if (lit == 0 || file.isEmpty())
        return;
    QVariantMap m;
    m.insert(QStringLiteral("R"), uint((lit >> 16) & 0xFF));
    m.insert(QStringLiteral("G"), uint((lit >> 8) & 0xFF));
    m.insert(QStringLiteral("B"), uint(lit & 0xFF));
    if (isLitEffect(lit >> 24))
        m.insert(QStringLiteral("Effect"), uint(lit >> 24));
    // Only a convenience for "on" after a restart: the light went off as asked.
    if (!writeJsonArrayFile({m}, file))
        qWarning() << "The mouse's last lit colour could not be kept in" << file;
}
