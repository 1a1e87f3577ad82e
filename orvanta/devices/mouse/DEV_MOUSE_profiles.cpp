// Profiles, buttons and macros: the button reads and writes, profile
// selection, the save frames, the profile default and the macro data.
#include "DEV_MOUSE_protocol.h"

#include "util/utility.h"

#include <QDebug>

bool DEV_MOUSE::Get_CurrentProfileButtons(const char *path)
{
    // The nine button bytes from reply offset 4 fill deviceData[0] to [8].
    return readBlock("Get_CurrentProfileButtons", path, 0x02, 9, [&](const QByteArray &r) {
        for (int i = 0; i < 9; ++i)
            deviceData[i] = u8(r, 4 + i);
    });
}

bool DEV_MOUSE::Get_CurrentProfileButtons_MacroKeyInfo(const char *path)
{
    // Unlike the other two button reads, these nine bytes go to resultDict["resultList"] as a
    // list, not into deviceData.
    return readBlock("Get_CurrentProfileButtons_MacroKeyInfo", path, 0x03, 9, [&](const QByteArray &r) {
        int32_t values[9];
        for (int i = 0; i < 9; ++i)
            values[i] = int32_t(u8(r, 4 + i));
        resultDict["resultList"] = toVariantList(values, 9);
    });
}

bool DEV_MOUSE::Get_CurrentProfileButtons_RedefineKeyInfo(const char *path)
{
    // The 27 bytes fill deviceData[28] to [54], the last slots of the array.
    return readBlock("Get_CurrentProfileButtons_RedefineKeyInfo", path, 0x04, 27, [&](const QByteArray &r) {
        for (int j = 0; j < 27; ++j)
            deviceData[28 + j] = u8(r, 4 + j);
    });
}

bool DEV_MOUSE::Set_CurrentProfileButtons(const uint8_t (&d)[5], const char *path)
{
    const char *name = "Set_CurrentProfileButtons";
    return command(name, path, false, [&](Frame &f) {
        f.head(kSet, 0x1A, 0x07, 0);
        // d[0] and d[1] go to bytes 4 and 5, and d[2] to d[4] go to bytes 8 to 10; bytes 6 and 7
        // are not set here. The call passes tooSmallLog true, where Set_DPI_Status and
        // Set_Sensor_Snap, which warn of a short reply themselves, pass false.
        f.set(4, d[0]);
        f.set(5, d[1]);
        f.set(8, d[2]);
        f.set(9, d[3]);
        f.set(10, d[4]);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        return judgeSet(name, r, n, 0x1A, false, true);
    });
}

bool DEV_MOUSE::Set_SelectProfile(uint8_t profile, const char *path)
{
    return simpleSet("Set_SelectProfile", path, 0x03, 0x01, 0, {profile});
}

bool DEV_MOUSE::Set_Save_Profile(uint8_t mouse_F, uint8_t lighting_F, uint8_t button_F, uint8_t macro_F,
                                 const char *path)
{
    // The guard word takes data bytes 4 and 5, the four flags bytes 6 to 9 and a zero byte 10,
    // under length 7.
    return simpleSet("Set_Save_Profile", path, 0x60, 0x07, 0,
                     {kSaveGuardWord[0], kSaveGuardWord[1], mouse_F, lighting_F, button_F, macro_F, 0});
}

// Builds the same save frame as Set_Save_Profile but puts a fifth flag at byte 10 in place of the
// zero. It judges the reply itself: success only when at least six bytes came and byte 5 is kAck.
// makeFrame gets no name, so an unknown product fails without the warning.
bool DEV_MOUSE::Save_Settings(const uint8_t (&flags)[5], const char *path)
{
    const char *name = "Save_Settings";
    return guarded(name, false, [&] {
        if (emptyPath(path)) {
            qCritical().noquote() << bracket(name, " devpath is empty!");
            return false;
        }
        Frame f;
        if (!makeFrame(f, nullptr))
            return false;
        f.head(kSet, 0x60, 0x07, 0);
        f.set(4, kSaveGuardWord[0]);
        f.set(5, kSaveGuardWord[1]);
        for (int i = 0; i < 5; ++i)
            f.set(6 + i, flags[i]);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        if (n >= 6 && u8(r, 5) == kAck) {
            qDebug() << "[Save_Settings] Check results: SUCCESS";
            return true;
        }
        qCritical() << "[Save_Settings] Check results: ERROR";
        return false;
    });
}

bool DEV_MOUSE::Save_MacroKeyData(uint8_t mouse_F, uint8_t lighting_F, uint8_t button_F, uint8_t macro_F,
                                  const char *path)
{
    const char *name = "Save_MacroKeyData";
    // Sends the same frame as Set_Save_Profile. Each reply that reaches the check also sets
    // MouseInfoDict["CheckResults"]: 1 on kAck at byte 5 and 0 otherwise.
    return command(name, path, false, [&](Frame &f) {
        f.head(kSet, 0x60, 0x07, 0);
        const uint8_t data[7] = {kSaveGuardWord[0], kSaveGuardWord[1], mouse_F, lighting_F, button_F, macro_F, 0};
        for (int i = 0; i < 7; ++i)
            f.set(4 + i, data[i]);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        if (n >= 6 && u8(r, 5) == kAck) {
            MouseInfoDict["CheckResults"] = 1;
            qDebug() << "[Save_MacroKeyData] Success";
            return true;
        }
        MouseInfoDict["CheckResults"] = 0;
        qCritical() << "[Save_MacroKeyData] ERROR or invalid response";
        return false;
    });
}

bool DEV_MOUSE::Set_Profile_Default(uint8_t profile, const char *path)
{
    // The eight guard bytes fill data bytes 4 to 11 under length 8, and the profile travels in the
    // header's parameter slot.
    std::initializer_list<uint8_t> guard = {kProfileDefaultGuard[0], kProfileDefaultGuard[1],
                                            kProfileDefaultGuard[2], kProfileDefaultGuard[3],
                                            kProfileDefaultGuard[4], kProfileDefaultGuard[5],
                                            kProfileDefaultGuard[6], kProfileDefaultGuard[7]};
    return simpleSet("Set_Profile_Default", path, 0x62, 0x08, profile, guard);
}

bool DEV_MOUSE::Set_MacroKeyData(uint8_t macroKey, uint8_t b_length, uint8_t serial_No, const QByteArray &block,
                                 const char *path)
{
    const char *name = "Set_MacroKeyData";
    return guarded(name, false, [&] {
        if (emptyPath(path)) {
            qCritical().noquote() << bracket(name, " devpath is empty!");
            return false;
        }
        // An over-long block is refused before any frame is built. A shorter block fills bytes 4
        // to 3 + size, and a full 60-byte block ends at byte 63.
        if (block.size() > 60) {
            qWarning().noquote() << bracket(name, " block longer than 60 bytes:") << block.size();
            return false;
        }
        Frame f;
        if (!makeFrame(f, name))
            return false;
        // macroKey is the command byte itself, with b_length and serial_No in the header's length
        // and parameter slots.
        f.head(kSet, macroKey, b_length, serial_No);
        for (int i = 0; i < block.size(); ++i)
            f.set(4 + i, uint8_t(block.at(i)));
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        // No reply and a reply shorter than six bytes are logged differently. Both fail without
        // touching resultDict, which only an answered frame sets to SUCCESS or ERROR according to
        // byte 5.
        if (n == 0) {
            qCritical() << "[Set_MacroKeyData] Run_Command_Line failed!";
            return false;
        }
        if (n < 6) {
            qWarning() << "[Set_MacroKeyData] buf_out size too small!";
            return false;
        }
        if (u8(r, 5) == kAck) {
            qDebug().noquote() << QString::number(u8(r, 5)) + ": SUCCESS";
            resultDict["checkResult"] = "SUCCESS";
            return true;
        }
        qDebug().noquote() << QString::number(u8(r, 5)) + ": ERROR";
        resultDict["checkResult"] = "ERROR";
        return false;
    });
}

QByteArray DEV_MOUSE::Get_MacroKeyData(uint8_t macroKey, const char *path)
{
    const char *name = "Get_MacroKeyData";
    return command(name, path, QByteArray(), [&](Frame &f) {
        // A get whose command byte is macroKey, with length and parameter 0. The result is the raw
        // reply, header included, cut to the bytes read.
        f.head(kGet, macroKey, 0, 0);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        if (n == 0) {
            qWarning() << "[Get_MacroKeyData] No data returned";
            return QByteArray();
        }
        qDebug() << "[Get_MacroKeyData] Data size:" << n;
        return r.left(n);
    });
}
