// One light for an outside lighting host, driven by 65-byte output reports
// written to every listed device that takes them.
#include "GlimInternal.h"

#include <array>
#include <cstring>

namespace glim {

namespace {

constexpr uint32_t kReportLength = 65;
constexpr auto kFollowUpDelay = std::chrono::milliseconds(20);
// GetLightData copies all of this array, terminator included, and only after checking for at least
// 12 bytes, so the name always fits.
const char kLightName[] = "Vexa Light";
// The device has one light; a caller's count writes the report that many
// times. A count far past any device's lights is refused, not written for
// hours.
constexpr uint32_t kMaxLightWrites = 256;

using Report = std::array<uint8_t, kReportLength>;

// 00 N 5A 03 sub params.. A5, N counting from the 5A to the A5.
Report frame(uint8_t sub, const std::vector<uint8_t> &params)
{
    // Zero-filled, so byte 0 and everything after the A5 stay 0. For the nine colour bytes of a
    // static report N is 13 and the A5 lands at r[14].
    Report r{};
    r[1] = uint8_t(params.size() + 4);
    r[2] = 0x5A;
    r[3] = 0x03;
    r[4] = sub;
    std::copy(params.begin(), params.end(), r.begin() + 5);
    r[5 + params.size()] = 0xA5;
    return r;
}

// Splits 0xRRGGBB into three bytes, dropping the top byte; 0x00112233 gives {0x11, 0x22, 0x33}.
std::vector<uint8_t> rgb(uint32_t c)
{
    return {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
}

// Read without initMutex, so a light call can race an Initialize or teardown on another thread.
bool initialised()
{
    return lib().initialised;
}

// The result of QvHidWrite is used as a truth value: zero counts as a failed write.
int write(const Report &r)
{
    return QvHidWrite(r.data(), kReportLength, nullptr);
}

} // namespace

// The same colour three times gives nine parameter bytes under sub-command 0x00.
Report staticColourReport(uint32_t colour)
{
    std::vector<uint8_t> p;
    for (int i = 0; i < 3; ++i) {
        auto c = rgb(colour);
        p.insert(p.end(), c.begin(), c.end());
    }
    return frame(0x00, p);
}

Report modeReport(const std::vector<uint8_t> &mode)
{
    return frame(0x04, mode);
}

// Only action 1 carries both colours (sub 0x02, six bytes); any other action sends the first
// colour alone under sub 0x01.
Report actionReport(uint32_t action, uint32_t first, uint32_t second)
{
    if (action == 1) {
        auto p = rgb(first);
        auto q = rgb(second);
        p.insert(p.end(), q.begin(), q.end());
        return frame(0x02, p);
    }
    return frame(0x01, rgb(first));
}

// Each call moves the due time to 20 ms from now, so quick repeated actions fire one follow-up.
// The event thread is woken after the lock is dropped so it recomputes its wait.
void armFollowUp()
{
    Library &L = lib();
    {
        std::lock_guard<std::mutex> l(L.timerMutex);
        L.timerArmed = true;
        L.timerDue = std::chrono::steady_clock::now() + kFollowUpDelay;
    }
    wakeEventThread();
}

// lastAction is read once so one firing picks one mode. Action 4 first resends the static colour,
// then the mode. Write results are ignored here.
void fireFollowUp()
{
    Library &L = lib();
    const uint32_t action = L.lastAction;
    std::vector<uint8_t> mode = {0x00, 0x00, 0x01, 0x01, 0x00, 0x01};
    if (action == 1)
        mode = {0x03, 0x00, 0x02, 0x01, 0x00, 0x01};
    else if (action == 2)
        mode = {0x01, 0x00, 0x01, 0x01, 0x00, 0x01};
    else if (action == 4)
        write(staticColourReport(L.lastColor));
    // Every action, including unknown ones, ends with a mode report.
    write(modeReport(mode));
}

} // namespace glim

using namespace glim;

extern "C" {

GLIMDLL_API int GetNumLights(uint32_t *count)
{
    if (!initialised())
        return GLIM_NOT_INITIALIZED;
    if (!count)
        return GLIM_FAILURE;
    *count = 1;
    return GLIM_SUCCESS;
}

GLIMDLL_API int GetLightingCapabilities(uint32_t *capabilities)
{
    if (!initialised())
        return GLIM_NOT_INITIALIZED;
    if (!capabilities)
        return GLIM_FAILURE;
    *capabilities = 7;
    return GLIM_SUCCESS;
}

GLIMDLL_API int GetLightData(uint32_t index, char *name, uint32_t nameBytes, uint32_t *actionMask)
{
    if (!initialised())
        return GLIM_NOT_INITIALIZED;
    if (index != 0)
        return GLIM_NO_SUCH_LIGHT;
    if (!name || nameBytes < 12)
        return GLIM_BUFFER_TOO_SMALL;
    std::memcpy(name, kLightName, sizeof kLightName);
    if (actionMask)
        *actionMask = 0x07FFFFFF;
    return GLIM_SUCCESS;
}

GLIMDLL_API int GetDeviceDescription(char *first, uint32_t firstBytes, char *second, uint32_t secondBytes)
{
    return guarded(GLIM_FAILURE, [&]() -> int {
        if (!initialised())
            return GLIM_NOT_INITIALIZED;
        // 130 UTF-16 units are 260 bytes, the size passed on. The loop stops at 130 units even
        // without a terminator.
        char16_t wide[130] = {};
        if (!QvHidGetProductString(wide, 260, nullptr))
            return GLIM_FAILURE;
        // UTF-16 to UTF-8, the single-byte text of this platform.
        std::string text;
        for (size_t i = 0; i < 130 && wide[i]; ++i) {
            uint32_t cp = wide[i];
            // A high surrogate followed by a low one is joined. D83D DE00 gives 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600. A lone surrogate is encoded as three bytes.
            if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < 130 && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
                ++i;
            }
            if (cp < 0x80) {
                text += char(cp);
            } else if (cp < 0x800) {
                text += char(0xC0 | (cp >> 6));
                text += char(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                text += char(0xE0 | (cp >> 12));
                text += char(0x80 | ((cp >> 6) & 0x3F));
                text += char(0x80 | (cp & 0x3F));
            } else {
                text += char(0xF0 | (cp >> 18));
                text += char(0x80 | ((cp >> 12) & 0x3F));
                text += char(0x80 | ((cp >> 6) & 0x3F));
                text += char(0x80 | (cp & 0x3F));
            }
        }
        if (text.empty())
            return GLIM_FAILURE;
        // Both buffers must hold the text plus two bytes, though only the text and its terminator
        // are copied into each.
        if (!first || !second || firstBytes < text.size() + 2 || secondBytes < text.size() + 2)
            return GLIM_BUFFER_TOO_SMALL;
        std::memcpy(first, text.c_str(), text.size() + 1);
        std::memcpy(second, text.c_str(), text.size() + 1);
        return GLIM_SUCCESS;
    });
}

GLIMDLL_API int SetLightColor(uint32_t, uint32_t count, uint32_t color)
{
    return guarded(GLIM_FAILURE, [&]() -> int {
        if (!initialised())
            return GLIM_NOT_INITIALIZED;
        // Checked before anything is written, so a refused count writes nothing.
        if (count > kMaxLightWrites) {
            logError("SetLightColor: a count of %u lights is past the %u this library writes; nothing is written",
                     unsigned(count), unsigned(kMaxLightWrites));
            return GLIM_NO_SUCH_LIGHT;
        }
        const Report r = staticColourReport(color);
        int result = GLIM_SUCCESS;
        // A count of 0 writes nothing and succeeds. Each pass overwrites result, so the last write
        // decides. With three good writes the answer is GLIM_NO_SUCH_LIGHT, and a failed first
        // write followed by a good second also ends as GLIM_NO_SUCH_LIGHT.
        for (uint32_t i = 0; i < count; ++i) {
            if (i >= 1)
                result = GLIM_NO_SUCH_LIGHT;
            if (!write(r))
                result = GLIM_FAILURE;
        }
        return result;
    });
}

GLIMDLL_API int SetLightActionColor(uint32_t, uint32_t, uint32_t action, uint32_t color1, uint32_t color2)
{
    return guarded(GLIM_FAILURE, [&]() -> int {
        if (!initialised())
            return GLIM_NOT_INITIALIZED;
        const int ok = write(actionReport(action, color1, color2));
        // Stored even when the write failed, and before armFollowUp, so the follow-up on the event
        // thread sees this action and colour.
        lib().lastAction = action;
        lib().lastColor = color1;
        armFollowUp();
        return ok ? GLIM_SUCCESS : GLIM_FAILURE;
    });
}

GLIMDLL_API int RestoreDefaultColors(void)
{
    return guarded(GLIM_FAILURE, [&]() -> int {
        if (!initialised())
            return GLIM_NOT_INITIALIZED;
        return write(modeReport({0x00, 0x00, 0x00, 0x00, 0x00, 0x01})) ? GLIM_SUCCESS : GLIM_FAILURE;
    });
}

} // extern "C"
