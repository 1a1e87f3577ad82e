/*
 * Writes controller messages to the service log with a fixed prefix; the wide overloads convert to
 * UTF-8 and forward to the narrow ones, so both widths produce identical lines.
 */
#include "ControllerLog.h"

#include "platform/svclog/ServiceLog.h"
#include "platform/svclog/Text.h"

namespace ApoLog {

void info(const std::string &message)
{
    svclog::write(svclog::Level::Info, " ApoController: " + message);
}

void info(const std::wstring &message)
{
    info(svclog::toUtf8(message));
}

void error(const std::string &message)
{
    svclog::write(svclog::Level::Error, "(Error) ApoController: " + message);
}

void error(const std::wstring &message)
{
    error(svclog::toUtf8(message));
}

void narrow(const std::string &message)
{
    svclog::write(svclog::Level::Info, " ApoController: " + message);
}

} // namespace ApoLog
