// Text from outside as it reaches a log line or a terminal.
#include "platform/plaintext/PlainText.h"

#include <gtest/gtest.h>

namespace {

TEST(PlainText, ControlsAndBrokenBytesBecomeEscapes)
{
    struct Case {
        std::string in;
        const char *out;
    };
    const Case cases[] = {
        {"plain text, Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x8e\xa7", "plain text, Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x8e\xa7"},
        {"a\nb\r\tc\x0b\x0c", "a\\x0ab\\x0d\tc\\x0b\\x0c"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
        {"c1 \xc2\x9b" "2J \xc2\x80 \xc2\x9f \xc2\xa0", "c1 \\u009b2J \\u0080 \\u009f \xc2\xa0"},
        {"lone \x9b byte", "lone \\x9b byte"},
        {"overlong \xc0\x8a", "overlong \\xc0\\x8a"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
        {"past U+10FFFF \xf4\x90\x80\x80", "past U+10FFFF \\xf4\\x90\\x80\\x80"},
        // A backslash is doubled: the text "\x1b" in a name reads apart from an escaped byte.
        {"name \\x1b[2J", "name \\\\x1b[2J"},
        {"byte \x1b, text \\x1b", "byte \\x1b, text \\\\x1b"},
        {"USB\\VID_0B05&PID_1974\\1-3", "USB\\\\VID_0B05&PID_1974\\\\1-3"},
        {"\\", "\\\\"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(plaintext::escaped(c.in), c.out) << c.out;
}

// Wide text as the processing object and the service keep it, as UTF-8.
TEST(PlainText, WideTextBecomesUtf8)
{
    struct Case {
        std::wstring in;
        const char *out;
    };
    const Case cases[] = {
        {L"plain", "plain"},
        {L"Gr\u00fc\u00dfe \u20ac \U0001F3A7", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x8e\xa7"},
        {std::wstring(1, wchar_t(0x7f)) + wchar_t(0x80) + wchar_t(0x7ff) + wchar_t(0x800) + wchar_t(0xffff),
         "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"},
        {std::wstring(1, wchar_t(0xd800)) + wchar_t(0x110000), "\xef\xbf\xbd\xef\xbf\xbd"},
        {L"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(plaintext::utf8(c.in), c.out) << c.out;
}

} // namespace
