/*
 * Walks the text one UTF-8 sequence at a time. sequenceAt gives the length and code point of a
 * valid sequence, and escaped copies it unchanged unless it is a control, the backslash or a C1
 * control. A byte that starts no valid sequence is escaped alone, and the walk moves on by one
 * byte. appendUtf8 and utf8 go the other way, from code points to UTF-8.
 */
#include "platform/plaintext/PlainText.h"

#include <cstdint>
#include <cstdio>

namespace plaintext {
namespace {

void escapeByte(std::string &out, unsigned char c)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
}

// The length of the valid UTF-8 sequence at s[i] (1 to 4) with its code
// point, or 0 when the bytes there are not one.
size_t sequenceAt(const std::string &s, size_t i, uint32_t &cp)
{
    const auto b = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n;
    uint32_t min;
    if (c < 0x80)
        return cp = c, 1;
    if ((c & 0xE0) == 0xC0)
        n = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0)
        n = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0)
        n = 4, cp = c & 0x07, min = 0x10000;
    else
        return 0;
    // A sequence cut off by the end of the text is invalid, so its lead byte is escaped and each
    // byte after it is then judged on its own.
    if (s.size() - i < n)
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (b(i + k) & 0x3F);
    }
    // Refuses overlong forms, values past U+10FFFF and surrogates. For C0 80: n is 2, cp starts at
    // 0 with min 0x80, and the continuation adds 0, so cp 0 is below min and the pair is rejected.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

std::string escaped(const std::string &utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0;
        const size_t n = sequenceAt(utf8, i, cp);
        if (n == 0) {
            escapeByte(out, static_cast<unsigned char>(utf8[i]));
            ++i;
            continue;
        }
        // cp is below 0x80 here, so the escape shows the byte itself; a newline becomes \x0a.
        if ((cp < 0x20 && cp != '\t') || cp == 0x7F) {
            escapeByte(out, static_cast<unsigned char>(cp));
        } else if (cp == '\\') {
            // Doubled, so a name holding the text "\x1b" reads apart from an escaped byte.
            out += "\\\\";
        } else if (cp >= 0x80 && cp <= 0x9F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(cp));
            out += buf;
        } else {
            out.append(utf8, i, n);
        }
        i += n;
    }
    return out;
}

void appendUtf8(std::string &out, char32_t c)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string utf8(const std::wstring &text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text)
        appendUtf8(out, static_cast<char32_t>(static_cast<uint32_t>(wc)));
    return out;
}

} // namespace plaintext
