#pragma once
// Opening the desktop's own mouse settings, where the desktop has a known
// settings program for them.
namespace platform {

// True when a mouse settings program was started; false (with a log line)
// when no known one is installed (noneKnown set) or it did not start.
bool openDesktopMouseSettings(bool *noneKnown = nullptr);

} // namespace platform
