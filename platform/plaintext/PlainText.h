#pragma once
// Text from outside (names a client sent, device and file texts, paths) as
// it may go into a log line or onto a terminal: control characters (but the
// tab), C1 controls and bytes that are not UTF-8 are written as escapes
// (\x1b, \u009b) and a backslash is doubled, so a text stays on its line,
// cannot move or colour a terminal or start a forged log line, and reads the
// same way back. No Qt: the service and GlimDLL use it.
#include <string>

namespace plaintext {

std::string escaped(const std::string &utf8);

// Wide text (UTF-32 here) as UTF-8; a value that is no character (a
// surrogate, past U+10FFFF) becomes U+FFFD.
std::string utf8(const std::wstring &text);

// One code point appended as UTF-8 (no character becomes U+FFFD, as above).
void appendUtf8(std::string &out, char32_t codePoint);

} // namespace plaintext
