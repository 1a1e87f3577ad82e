#pragma once
// The controller's log lines: "(Error)" for errors, then " ApoController: "
// and the message; messages name their origin themselves.
#include <string>

namespace ApoLog {

void info(const std::string &message);
void info(const std::wstring &message);
void error(const std::string &message);
void error(const std::wstring &message);
// The narrow variant used by the version report.
void narrow(const std::string &message);

} // namespace ApoLog
