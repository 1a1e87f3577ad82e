#pragma once
// A write past the file-size limit (ulimit -f, a unit's LimitFSIZE) fails
// with EFBIG, which the writers report as they do a full disk, instead of
// ending the program with SIGXFSZ. Called first in main by every program of
// the suite. Programs we start get the usual disposition back (the spawner
// resets it). No Qt.
namespace platform {

void keepRunningPastFileSizeLimit();

// A write into a pipe whose reader went away (the log on a terminal's or a
// script's pipe) fails with EPIPE instead of ending the program with
// SIGPIPE. For the programs that must not end mid-work: the control centre,
// the service and the updater (not the command-line tools, which end with
// their reader as such tools do).
void keepRunningPastClosedReader();

} // namespace platform
