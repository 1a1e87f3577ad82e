// Information and power: firmware version, chip identifier, model name,
// serial number, battery, ECO and sleep times, pairing.
#include "DEV_MOUSE_protocol.h"

#include <QDebug>

#include <algorithm>

// Sends a bare get of cmd with length and parameter 0. makeFrame warns about an unknown product
// only when warnUnknownProduct is set; Get_MCU_UUID sets it and Get_Firmware_Version does not.
QByteArray DEV_MOUSE::readInfo(const char *name, const char *devpath, uint8_t cmd, bool warnUnknownProduct)
{
    return guarded(name, QByteArray(), [&] {
        Frame f;
        if (!makeFrame(f, warnUnknownProduct ? name : nullptr))
            return QByteArray();
        f.head(kGet, cmd, 0, 0);
        int n = 0;
        const QByteArray r = exchange(f, devpath, QString::fromLatin1(name), &n);
        // Only what came: a cut reply must not look like a whole one.
        return n > 0 ? r.left(n) : QByteArray();
    });
}

QByteArray DEV_MOUSE::Get_Firmware_Version(const char *path)
{
    return readInfo("Get_Firmware_Version", path, 0x81, false);
}

QByteArray DEV_MOUSE::Get_MCU_UUID(const char *path)
{
    return readInfo("Get_MCU_UUID", path, 0x82, true);
}

QByteArray DEV_MOUSE::Get_Model_Name(const char *path)
{
    const char *name = "Get_Model_Name";
    // Asks with length 0x3C. The result is the raw reply, header bytes included, and a reply with
    // no bytes is logged as critical.
    return command(name, path, QByteArray(), [&](Frame &f) {
        f.head(kGet, 0x83, 0x3C, 0);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        if (n == 0) {
            qCritical() << "[Get_Model_Name] Run_Command_Line failed!";
            return QByteArray();
        }
        return r.left(n);
    });
}

bool DEV_MOUSE::Get_Serial_Number(const char *path)
{
    const char *name = "Get_Serial_Number";
    return command(name, path, false, [&](Frame &f) {
        f.head(kGet, 0x84, 0x3C, 0);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        // The text starts at byte 5, so n must exceed 5 for there to be any text.
        if (n <= 5) {
            qWarning() << "[Get_Serial_Number] buf_out size too small";
            return false;
        }
        // The text ends at the first zero: reply bytes 5 onward reading "AB12" and then zeros give
        // "AB12". It is read as Latin-1 and kept only in resultDict; the method returns just
        // success.
        QByteArray bytes = r.mid(5, n - 5);
        const int zero = bytes.indexOf('\0');
        if (zero >= 0)
            bytes.truncate(zero);
        const QString text = QString::fromLatin1(bytes);
        resultDict["SerialNumber"] = text;
        qDebug() << "[Get_Serial_Number] Serial Number:" << text;
        return true;
    });
}

QByteArray DEV_MOUSE::Read_BTL_Percent(const char *path)
{
    // The battery percentage is byte 5; the request carries no length and no data.
    return readStatus("Read_BTL_Percent", path, 0x0A, 0, {},
                      [](const QByteArray &r) { qDebug().noquote() << "Battery:" << u8(r, 5) << "%"; });
}

uint32_t DEV_MOUSE::readByte4(const char *name, const char *path, uint8_t cmd, const char *valueLog, bool *ok)
{
    // ok is cleared before command so that every failure path leaves it false, since the returned
    // 0 alone cannot tell a failure from a real zero.
    if (ok)
        *ok = false;
    return command(name, path, 0u, [&](Frame &f) -> uint32_t {
        f.head(kGet, cmd, 0, 0);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        if (n < 5) {
            qWarning().noquote() << bracket(name, " buf_out size too small");
            return 0;
        }
        // Zero-extended, unlike Read_Calibration_Status, so 0xFF reads as 255.
        const uint32_t v = u8(r, 4);
        qDebug().noquote() << bracket(name, valueLog) << v;
        if (ok)
            *ok = true;
        return v;
    });
}

uint32_t DEV_MOUSE::Read_ECO_Mode(const char *path, bool *ok)
{
    // Reads command 0x12, the same code Set_ECO_Mode writes; Read_LED_OFF_Delay_Time and
    // Set_LED_OFF_Delay_Time share 0x11 in the same way.
    return readByte4("Read_ECO_Mode", path, 0x12, " Read_ECO_minute:", ok);
}

uint32_t DEV_MOUSE::Read_LED_OFF_Delay_Time(const char *path, bool *ok)
{
    return readByte4("Read_LED_OFF_Delay_Time", path, 0x11, " Sleep_minute:", ok);
}

bool DEV_MOUSE::Set_ECO_Mode(uint8_t parameter, const char *path)
{
    return simpleSet("Set_ECO_Mode", path, 0x12, 0x01, 0, {parameter});
}

bool DEV_MOUSE::Set_LED_OFF_Delay_Time(uint8_t delay_minute, const char *path)
{
    return simpleSet("Set_LED_OFF_Delay_Time", path, 0x11, 0x01, 0, {delay_minute});
}

bool DEV_MOUSE::Set_Dongle_to_Pairing_Mode(uint8_t pairing, const char *path)
{
    return simpleSet("Set_Dongle_to_Pairing_Mode", path, 0x09, 0x01, 0, {pairing});
}

bool DEV_MOUSE::Set_Model_Name(const char *path)
{
    // Sends command 0x83 with length 0x3C and no data bytes after the header.
    return simpleSet("Set_Model_Name", path, 0x83, 0x3C, 0, {});
}

bool DEV_MOUSE::Set_Serial_Number(uint8_t length_L, const QByteArray &Data, const char *path)
{
    const char *name = "Set_Serial_Number";
    return guarded(name, false, [&] {
        if (emptyPath(path)) {
            qCritical().noquote() << bracket(name, " devpath is empty!");
            return false;
        }
        // Checked before any frame is built, so an empty Data or a zero length never reaches the
        // device.
        if (Data.isEmpty() || length_L == 0) {
            qCritical() << "[Set_Serial_Number] Data is null or length is 0!";
            return false;
        }
        Frame f;
        if (!makeFrame(f, name))
            return false;
        // The header carries length_L even when fewer bytes are copied: with length_L 20 and 12
        // bytes of Data, the length says 20 but only bytes 4 to 15 are filled. f.room() - 4 keeps
        // the copy inside the frame after the four header bytes.
        f.head(kSet, 0x84, length_L, 0);
        const int count = std::min({int(length_L), Data.size(), f.room() - 4});
        for (int i = 0; i < count; ++i)
            f.set(4 + i, uint8_t(Data.at(i)));
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        return judgeSet(name, r, n, 0x84, true, false);
    });
}
