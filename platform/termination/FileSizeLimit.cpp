/*
 * Ignores SIGXFSZ and SIGPIPE for the process, so those writes fail instead.
 */
#include "platform/termination/FileSizeLimit.h"

#include <csignal>

namespace platform {

void keepRunningPastFileSizeLimit()
{
    ::signal(SIGXFSZ, SIG_IGN);
}

void keepRunningPastClosedReader()
{
    ::signal(SIGPIPE, SIG_IGN);
}

} // namespace platform
