#pragma once
// Where the control centre keeps and finds its files.
#include <QString>

namespace platform {

// Sets the organisation and application names that the standard locations
// are derived from. Call once, right after the application object exists.
void initApplicationIdentity();

// The user's writable application-data folder (created when missing).
// Tests point XDG_DATA_HOME at a temporary folder.
QString appDataDir();

// The folder of the running program; files shipped "beside the program"
// live here. The setting "programDir" overrides it (tests).
QString programDir();

// Where downloads for the user go (the setting "downloadsDir" overrides it).
QString downloadsDir();

// A private per-user runtime folder (XDG_RUNTIME_DIR, else a 0700 folder in
// the temporary folder, else - that name taken - "runtime" in appDataDir()).
// The same folder on every call and every start.
QString runtimeDir();

} // namespace platform
