// Sensor and performance: the performance block, DPI stages, report rates,
// lift-off distance, angle snapping and calibration.
#include "DEV_MOUSE_protocol.h"

#include <QDebug>

// Asks with command 0x06, length 4 and data 06 01 05 05. The callback only logs a profile number
// outside 1 to 5 (byte 8) or a stage above 4 (byte 13), and it never changes the reply.
// byteAtIndex gives 255 for a missing byte, which falls in both logged ranges.
QByteArray DEV_MOUSE::Read_Mouse_Information(const char *path)
{
    return readStatus("Read_Mouse_Information", path, 0x06, 0x04, {0x06, 0x01, 0x05, 0x05}, [&](const QByteArray &r) {
        const unsigned profile = byteAtIndex(r, 8), stage = byteAtIndex(r, 13);
        if (profile < 1 || profile > 5)
            qDebug() << "ProfileNo:" << profile;
        if (stage > 4)
            qDebug() << "DPI_Level:" << stage;
    });
}

bool DEV_MOUSE::isWholePerformanceBlock(const QByteArray &r)
{
    // The size test comes first, so the three header reads only run on a reply of at least 49
    // bytes. A 48-byte reply with the right header still counts as not whole.
    return r.size() >= kPerformanceBlockSize && u8(r, 0) == kGet && u8(r, 1) == 0x06 && u8(r, 2) == 0x30;
}

bool DEV_MOUSE::Set_DPI_Level(uint8_t DPI_Quantity, uint8_t DPI_Level, const char *path)
{
    // The quantity goes in the header's parameter slot and the level in byte 4, under the same
    // length 0x25 that Set_DPI_Status uses.
    return simpleSet("Set_DPI_Level", path, 0x06, 0x25, DPI_Quantity, {DPI_Level});
}

bool DEV_MOUSE::Set_DPI_Status(uint8_t DPI_Quantity, uint8_t DPI_Level, uint8_t Update_DPI,
                               const uint8_t (&stages)[5][4], const uint8_t (&colours)[5][3], const char *path)
{
    const char *name = "Set_DPI_Status";
    return command(name, path, false, [&](Frame &f) {
        // Layout: byte 4 is the level, byte 5 the update flag, bytes 6 to 25 hold five stages of
        // four bytes and bytes 26 to 40 hold five colours of three. For example, stage 2's X high
        // byte lands at 6 + 8 + 1 = 15 and stage 4's blue at 26 + 12 + 2 = 40.
        f.head(kSet, 0x06, 0x25, DPI_Quantity);
        f.set(4, DPI_Level);
        f.set(5, Update_DPI);
        for (int k = 0; k < 5; ++k)
            for (int e = 0; e < 4; ++e)
                f.set(6 + 4 * k + e, stages[k][e]);
        for (int k = 0; k < 5; ++k)
            for (int c = 0; c < 3; ++c)
                f.set(26 + 3 * k + c, colours[k][c]);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        // The short-reply warning only logs; judgeSet still decides the result.
        if (n < 6)
            qWarning() << "[Set_DPI_Status] buf_out size too small!";
        return judgeSet(name, r, n, 0x06, false, false);
    });
}

bool DEV_MOUSE::Set_DPI_Status(uint8_t DPI_Quantity, uint8_t DPI_Level, uint8_t Update_DPI,
                               const uint16_t (&dpiX)[5], const uint16_t (&dpiY)[5], const uint8_t (&colours)[5][3],
                               const char *path)
{
    uint8_t stages[5][4];
    for (int k = 0; k < 5; ++k) {
        // Little-endian: 1600 (0x0640) becomes low byte 0x40, then high byte 0x06.
        stages[k][0] = uint8_t(dpiX[k] & 0xFF);
        stages[k][1] = uint8_t(dpiX[k] >> 8);
        stages[k][2] = uint8_t(dpiY[k] & 0xFF);
        stages[k][3] = uint8_t(dpiY[k] >> 8);
    }
    return Set_DPI_Status(DPI_Quantity, DPI_Level, Update_DPI, stages, colours, path);
}

bool DEV_MOUSE::Set_Report_Rate(uint8_t usb_typeID, uint8_t wifi_typeID, const char *path)
{
    // The USB type goes in byte 4 and the wireless type in byte 5.
    return simpleSet("Set_Report_Rate", path, 0x04, 0x02, 0, {usb_typeID, wifi_typeID});
}

bool DEV_MOUSE::Set_LOD_Level(uint8_t LOD, const char *path)
{
    return simpleSet("Set_LOD_Level", path, 0x07, 0x01, 0, {LOD});
}

bool DEV_MOUSE::Set_Sensor_Snap(uint8_t snap, const char *path)
{
    const char *name = "Set_Sensor_Snap";
    return command(name, path, false, [&](Frame &f) {
        f.head(kSet, 0x05, 0x01, 0);
        f.set(4, snap);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        if (n < 6)
            qWarning() << "[Set_Sensor_Snap] buf_out size too small!";
        return judgeSet(name, r, n, 0x05, false, false);
    });
}

bool DEV_MOUSE::Set_to_Calibration(uint8_t calib_control, const char *path)
{
    return simpleSet("Set_to_Calibration", path, 0x08, 0x01, 0, {calib_control});
}

uint32_t DEV_MOUSE::Read_Calibration_Status(const char *path, bool *ok)
{
    const char *name = "Read_Calibration_Status";
    if (ok)
        *ok = false;
    return command(name, path, 0xFFFFFFFFu, [&](Frame &f) -> uint32_t {
        f.head(kGet, 0x08, 0, 0);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        if (n < 5) {
            qWarning() << "[Read_Calibration_Status] buf_out size too small";
            return 0xFFFFFFFFu;
        }
        // Byte 4 is sign-extended, so 0xFF becomes 0xFFFFFFFF, the same as the failure value, and
        // only ok tells them apart. ok is cleared before command runs, so every failure leaves it
        // false.
        const uint32_t v = uint32_t(int32_t(int8_t(r.at(4))));
        qDebug() << "[Read_Calibration_Status] Result Status(0:Finished / 1:Running / 2:Timeout Fail):" << int32_t(v);
        if (ok)
            *ok = true;
        return v;
    });
}
