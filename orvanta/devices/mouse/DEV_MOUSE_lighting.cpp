// Lighting: the lighting block read, the effect of one area or all areas
// and the direct colour of one LED or all of them.
#include "DEV_MOUSE_protocol.h"

#include <QDebug>

bool DEV_MOUSE::Get_ARGB_Function_Mode(const char *path)
{
    // The 19 lighting bytes from reply offset 4 go to deviceData[9] to [27]. They sit between the
    // nine button bytes at 0 to 8 and the 27 redefine bytes at 28 to 54, which together fill the
    // 55 slots.
    return readBlock("Get_ARGB_Function_Mode", path, 0x15, 19, [&](const QByteArray &r) {
        for (int j = 0; j < 19; ++j)
            deviceData[9 + j] = u8(r, 4 + j);
    });
}

bool DEV_MOUSE::Set_ARGB_Function_1_Area(int LED_area, uint8_t brightness, uint8_t mode, uint8_t function,
                                         uint8_t cycle_time, const uint8_t (&colour)[3], const char *path)
{
    const char *name = "Set_ARGB_Function_1_Area";
    return command(name, path, false, [&](Frame &f) {
        // The area's six bytes must fit in the frame, after the brightness;
        // checked before any offset is worked out, so no number can wrap.
        if (LED_area < 1 || LED_area > (f.room() - 5) / 6) {
            qWarning().noquote() << bracket(name, " LED_area out of range!");
            return false;
        }
        f.head(kSet, 0x15, 0x12, 0);
        f.set(4, brightness);
        // Areas follow the brightness byte at six bytes apiece: area 1 takes bytes 5 to 10 and
        // area 2 bytes 11 to 16. An area's last byte, 6 × area + 4, stays below room exactly when
        // area ≤ (room − 5) / 6, so a room of 64 allows areas 1 to 9.
        const int o = 6 * LED_area - 1;
        const uint8_t bytes[6] = {mode, function, cycle_time, colour[0], colour[1], colour[2]};
        for (int i = 0; i < 6; ++i)
            f.set(o + i, bytes[i]);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        return judgeSet(name, r, n, 0x15, true, false);
    });
}

bool DEV_MOUSE::Set_ARGB_Function_All_Area(uint8_t brightness, uint8_t mode, uint8_t function, uint8_t cycle_time,
                                           uint8_t R_Color, uint8_t G_Color, uint8_t B_Color, const char *path)
{
    const char *name = "Set_ARGB_Function_All_Area";
    return command(name, path, false, [&](Frame &f) {
        // Length 0x13 marks the all-area form, against 0x12 for one area. The same six bytes are
        // copied to areas 1 to 3 at bytes 5, 11 and 17.
        f.head(kSet, 0x15, 0x13, 0);
        f.set(4, brightness);
        const uint8_t bytes[6] = {mode, function, cycle_time, R_Color, G_Color, B_Color};
        for (int start : {5, 11, 17}) {
            // A copy whose last byte would not fit is skipped with a warning, but the other copies
            // are still written and the frame is still sent.
            if (!f.fits(start + 5)) {
                qWarning().noquote() << bracket(name, " Buffer overflow prevented!");
                continue;
            }
            for (int i = 0; i < 6; ++i)
                f.set(start + i, bytes[i]);
        }
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        return judgeSet(name, r, n, 0x15, true, false);
    });
}

bool DEV_MOUSE::Set_ARGB_Direct_Color(int LED_index, uint8_t brightness, const uint8_t (&colour)[3], const char *path)
{
    const char *name = "Set_ARGB_Direct_Color";
    return command(name, path, false, [&](Frame &f) {
        // LED i takes bytes 3i + 2 to 3i + 4 (LED 1 at 5 to 7, LED 2 at 8 to 10). Its last byte
        // stays in the frame when i ≤ (room − 5) / 3, so a room of 64 allows 19 LEDs.
        if (LED_index < 1 || LED_index > (f.room() - 5) / 3) {
            qWarning().noquote() << bracket(name, " LED_index out of range!");
            return false;
        }
        f.head(kSet, 0x1E, 0x28, 0);
        f.set(4, brightness);
        for (int c = 0; c < 3; ++c)
            f.set(3 * LED_index + 2 + c, colour[c]);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        return judgeSet(name, r, n, 0x1E, true, false);
    });
}

bool DEV_MOUSE::Set_ARGB_Direct_Color_All(uint8_t brightness, const uint8_t (&colour)[3], const char *path)
{
    const char *name = "Set_ARGB_Direct_Color_All";
    return command(name, path, false, [&](Frame &f) {
        f.head(kSet, 0x1E, 0x28, 0);
        f.set(4, brightness);
        // Uses the same layout as Set_ARGB_Direct_Color, repeating the one colour for LEDs 1 to 12
        // and filling bytes 5 to 40.
        for (int led = 1; led <= 12; ++led)
            for (int c = 0; c < 3; ++c)
                f.set(3 * led + 2 + c, colour[c]);
        int n = 0;
        const QByteArray r = exchange(f, path, QString::fromLatin1(name), &n);
        return judgeSet(name, r, n, 0x1E, true, false);
    });
}
