#pragma once
// A write past the file-size limit (ulimit -f, a unit's LimitFSIZE) fails
// with EFBIG, which the writers report as they do a full disk, instead of
// ending the program with SIGXFSZ. Called first in main by every program of
// the suite. Programs we start get the usual disposition back (the spawner
// resets it). No Qt.
namespace platform {

void keepRunningPastFileSizeLimit();

} // namespace platform
