#pragma once
// Where the control centre keeps and finds its files; every folder comes
// from the one resolver of the user's folders (UserDirs.h).
#include <QString>

namespace platform {

// Sets the organisation and application names that the standard locations
// are derived from. Call once, right after the application object exists.
void initApplicationIdentity();

// The user's writable application-data folder (created when missing):
// <data home>/<organisation>/<application>, the data home as UserDirs.h
// resolves it. Tests point XDG_DATA_HOME at a temporary folder.
QString appDataDir();

// The folder of the running program; files shipped "beside the program"
// live here. The setting "programDir" overrides it (tests).
QString programDir();

// A private per-user runtime folder (userdirs::runtimeDir()).
QString runtimeDir();

} // namespace platform
