#pragma once
// Strings of the version resource of a Windows program file (PE format).
#include <string>

namespace platform {

// The value of "\StringFileInfo\<lang><codepage>\<name>" for the first
// translation of the file's version resource, as UTF-8; empty when the file
// is not a Windows program or has no such value.
std::string peVersionString(const std::string &path, const std::string &name);

} // namespace platform
