/*
 * Converts between UTF-8 and wide strings for the service's log text. Encoding goes through the
 * plain-text library; decoding is done here and never fails, putting U+FFFD in place of each bad
 * sequence.
 */
#include "platform/svclog/Text.h"
#include "platform/plaintext/PlainText.h"

#include <cwchar>

namespace svclog {

std::string toUtf8(const std::wstring &text)
{
    return plaintext::utf8(text);
}

std::string toUtf8(const wchar_t *text)
{
    return text ? toUtf8(std::wstring(text)) : std::string();
}

std::wstring fromUtf8(const std::string &text)
{
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t c;
        int extra;
        if (b < 0x80) {
            c = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        } else {
            // A stray continuation byte or a lead byte above 0xF7 counts as one bad byte, and
            // decoding resumes at the next byte.
            out.push_back(L'\xFFFD');
            ++i;
            continue;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= n || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (!ok) {
            out.push_back(L'\xFFFD');
            // Only the lead byte is skipped, so the bytes E2 82 41 give two U+FFFD and then 'A'.
            ++i;
            continue;
        }
        static const uint32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
        // Overlong forms, values past U+10FFFF and surrogates become U+FFFD: C0 AF decodes to
        // 0x2F, which is below the 0x80 needed for two bytes.
        if (c < minimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        out.push_back(static_cast<wchar_t>(c));
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

std::wstring toLowerAscii(std::wstring text)
{
    for (wchar_t &c : text)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

} // namespace svclog
