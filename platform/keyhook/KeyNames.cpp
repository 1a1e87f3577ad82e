// Macro key names of key codes, and back. No Qt and no X11 in this file.
#include "KeyEvents.h"

#include <string>
#include <unordered_map>

namespace platform {

namespace {

void appendUtf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// The one code point of a UTF-8 text; 0 when it holds another count or is
// not UTF-8.
uint32_t singleCodePoint(const std::string &s)
{
    if (s.empty())
        return 0;
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    size_t n = 0;
    uint32_t cp = 0;
    if (b(0) < 0x80) {
        n = 1;
        cp = b(0);
    } else if ((b(0) & 0xE0) == 0xC0) {
        n = 2;
        cp = b(0) & 0x1F;
    } else if ((b(0) & 0xF0) == 0xE0) {
        n = 3;
        cp = b(0) & 0x0F;
    } else if ((b(0) & 0xF8) == 0xF0) {
        n = 4;
        cp = b(0) & 0x07;
    } else {
        return 0;
    }
    if (s.size() != n)
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return cp;
}

// A character that names a key: printable, not a control.
bool namesKey(uint32_t cp)
{
    return cp > 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0) && cp <= 0x10FFFF;
}

} // namespace

std::string keyName(uint32_t vk)
{
    if (vk >= kCharacterCode) {
        const uint32_t cp = vk - kCharacterCode;
        std::string s;
        if (namesKey(cp))
            appendUtf8(s, cp);
        return s;
    }
    if (vk >= 0x30 && vk <= 0x39)
        return std::string(1, char(vk));
    if (vk >= 0x60 && vk <= 0x69)
        return std::string(1, char('0' + (vk - 0x60)));
    if (vk >= 0x41 && vk <= 0x5A)
        return std::string(1, char(vk));
    if (vk >= 0x70 && vk <= 0x7B)
        return "F" + std::to_string(vk - 0x70 + 1);
    switch (vk) {
    case 0x08: return "Backspace";
    case 0x09: return "Tab";
    case 0x0D: return "Enter";
    case 0x14: return "CapsLock";
    case 0x1B: return "Esc";
    case 0x20: return "Space";
    // The mouse's key table has these; their codes read as other keys'
    // characters ("$" for Home), so they go by name.
    case 0x21: return "PageUp";
    case 0x22: return "PageDown";
    case 0x23: return "End";
    case 0x24: return "Home";
    case 0x2D: return "Insert";
    case 0x2E: return "Delete";
    case 0x25: return "Left";
    case 0x26: return "Up";
    case 0x27: return "Right";
    case 0x28: return "Down";
    case 0x6A: return "*";
    case 0x6B: return "+";
    case 0x6D: case 0xBD: return "-";
    case 0x6E: case 0xBE: return ".";
    case 0x6F: case 0xBF: return "/";
    case 0xA0: return "Shift";
    case 0xA2: return "Ctrl";
    case 0xBA: return ";";
    case 0xBB: return "=";
    case 0xBC: return ",";
    case 0xC0: return "`";
    case 0xDB: return "[";
    case 0xDC: return "\\";
    case 0xDD: return "]";
    case 0xDE: return "'";
    // The rest of a 105-key keyboard, so that a macro keeps every key
    // pressed while it was recorded.
    case 0x0C: return "Clear";  // keypad 5 without NumLock
    case 0x13: return "Pause";
    case 0x2C: return "PrintScreen";
    case 0x5B: return "LWin";
    case 0x5C: return "RWin";
    case 0x5D: return "Menu";
    case 0x90: return "NumLock";
    case 0x91: return "ScrollLock";
    case 0xE2: return "<>";  // the ISO key beside left Shift
    case kAltGrCode: return "AltGr";
    // The language keys of Japanese and Korean keyboards.
    case 0x15: return "Hangul";
    case 0x19: return "Hanja";
    case 0x1C: return "Henkan";
    case 0x1D: return "Muhenkan";
    case 0xF1: return "Katakana";
    case 0xF2: return "Hiragana";
    case 0xF3: return "HiraganaKatakana";
    case 0xF4: return "ZenkakuHankaku";
    default: return std::string();
    }
}

uint32_t keyCodeForName(const std::string &text)
{
    static const std::unordered_map<std::string, uint32_t> named = [] {
        std::unordered_map<std::string, uint32_t> h;
        for (int n = 1; n <= 24; ++n)
            h.emplace("F" + std::to_string(n), uint32_t(0x70 + n - 1));
        h.emplace(keyName(kAltGrCode), kAltGrCode);
        // The main keys before the keypad's ("1", "-", "."), and of two
        // main codes the lower.
        for (uint32_t vk = 0xFF; vk >= 1; --vk) {
            const bool keypad = vk >= 0x60 && vk <= 0x6F;
            const std::string name = keyName(vk);
            if (!name.empty() && !(keypad && h.count(name)))
                h[name] = vk;
        }
        // The modifiers by their generic codes.
        h["Shift"] = 0x10;
        h["Ctrl"] = 0x11;
        h["Alt"] = 0x12;
        return h;
    }();
    std::string key = text;
    if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z')
        key[0] = char(key[0] - 'a' + 'A');
    const auto it = named.find(key);
    if (it != named.end())
        return it->second;
    // One character: the key that types it ("\u00f6", "#"). Anything else
    // ("Ctrl+Up", a word) names no one key.
    const uint32_t cp = singleCodePoint(text);
    return namesKey(cp) ? kCharacterCode + cp : 0;
}

} // namespace platform
