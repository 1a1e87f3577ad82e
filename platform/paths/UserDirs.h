#pragma once
// The one place that reads HOME, XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_RUNTIME_DIR and TMPDIR, for every program of the suite (plain C++: the
// service, GlimDLL and the updater's log library use it without Qt).
//
// The XDG base-directory rules hold: a value that is not an absolute path is
// ignored as if it were unset, so no folder ever follows the working folder.
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {
namespace userdirs {

// $HOME when absolute, else the account's home folder from the user database
// (empty only when neither is usable).
std::string home();

// $XDG_DATA_HOME when absolute, else <home>/.local/share.
std::string dataHome();

// $XDG_CONFIG_HOME when absolute, else <home>/.config.
std::string configHome();

// Where the session looks for autostart entries: <configHome>/autostart,
// empty when there is no absolute folder for it (no usable home).
std::string autostartDir();

// $TMPDIR when absolute, else /tmp.
std::string tempDir();

// The control centre's data folder: <dataHome>/Zentavo/Orvanta (not created).
std::string appDataDir();

// A private per-user runtime folder, the same on every call and every start:
// $XDG_RUNTIME_DIR when absolute and a folder; else <tempDir>/orvanta-runtime-<uid>
// when that is a folder of ours that nobody else may write into (made 0700
// when missing); else "runtime" in appDataDir() (made 0700).
std::string runtimeDir();

// Whether the session gives a runtime folder ($XDG_RUNTIME_DIR absolute and
// a folder): a system service without one keeps its files elsewhere.
bool sessionRuntimeDir();

// "NAME=value" of each of these variables that is set to a relative path and
// so ignored, for the log.
std::vector<std::string> ignoredValues();

// Every setting and environment value that names a file, a folder or a
// program is checked here: a relative one would follow the working folder
// (a firmware tool run from wherever the program was started).
//
// True when value names a place relative to the working folder: not empty and
// not starting with '/'. With bareNameIsProgram, a name without any '/' is a
// program found on PATH (whose relative entries the spawner skips) and
// passes.
bool isRelativePath(const std::string &value, bool bareNameIsProgram = false);

// The log's sentence about a relative value of key, ending with outcome
// ("so it is ignored and the default is used").
std::string relativePathNote(const std::string &key, const std::string &value, const std::string &outcome);

// The environment variable's value when it is unset, empty or an absolute
// path; else empty, with the ignored value in ignored (for the log).
std::string pathFromEnvironment(const char *name, std::string *ignored);

// Makes path and the folders above it that are missing, each with mode (a
// user's own folders: links on the way are followed). True when it is there.
bool makePath(const std::string &path, mode_t mode);

} // namespace userdirs
} // namespace platform
