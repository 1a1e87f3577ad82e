#pragma once
// UTF-8 <-> wide text for the service, which keeps the processing object's
// wide strings but logs and talks to its clients in UTF-8.
#include <string>

namespace svclog {

std::string toUtf8(const std::wstring &text);
std::string toUtf8(const wchar_t *text);
// Invalid sequences become U+FFFD.
std::wstring fromUtf8(const std::string &text);

// ASCII-only lower-casing, as endpoint ids are compared.
std::wstring toLowerAscii(std::wstring text);

} // namespace svclog
