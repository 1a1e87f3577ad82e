#pragma once
// Opening the desktop's own mouse settings, where the desktop has a known
// settings program for them.
namespace platform {

// True when a mouse settings program was started; false (with a log line)
// when no known one is installed or it did not start.
bool openDesktopMouseSettings();

} // namespace platform
