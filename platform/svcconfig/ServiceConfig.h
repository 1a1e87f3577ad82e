#pragma once
// The service's settings: one "key = value" file, by default
// "/etc/zyphon-apo-service/service.conf"; the environment variable
// ZYPHON_APO_SERVICE_CONFIG names another file. Lines starting with '#' are
// comments. A file that a user other than root or the service's user owns or
// may write is not obeyed at all (every key takes its default). Secrets are
// only taken from a file that nobody but the service's user can read.
#include <string>
#include <vector>

namespace svcconfig {

// The environment variable naming another settings file (an absolute path;
// a relative one is ignored, and the service does not start: pathProblems()).
constexpr const char *kConfigVariable = "ZYPHON_APO_SERVICE_CONFIG";
constexpr const char *kDefaultConfigPath = "/etc/zyphon-apo-service/service.conf";
std::string configPath();

// The value of key, or fallback when the file or the key is missing.
std::string value(const std::string &key, const std::string &fallback = std::string());
int intValue(const std::string &key, int fallback);
// An integer setting from min to max: fallback when the key is missing; false,
// with a sentence naming the key, the value and the range in why, when the
// value is not a whole number in that range.
bool intSetting(const std::string &key, int fallback, int min, int max, int &out, std::string &why);

// A setting that names a file or a folder (or, with program, a program:
// also a bare name found on PATH): fallback when it is missing, blank or a
// relative path, which would follow the working folder.
std::string pathValue(const std::string &key, const std::string &fallback = std::string(), bool program = false);
// One sentence for each path setting (and the variables naming the settings
// file and the processing object's state file) that holds a relative path;
// the service does not start with any.
std::vector<std::string> pathProblems();

// Reads a secret into out. False, with the reason in why, when the file is
// missing, is readable by group or others, belongs to another user, or lacks
// the key. The caller wipes out after use (wipe()).
bool readSecret(const std::string &key, std::string &out, std::string &why);

// Why the configuration file is not obeyed, as a sentence naming it; empty
// when it is (or when it is missing).
std::string distrust();

// What is wrong with the configuration file, one sentence each, naming the
// file: it is missing or unreadable, it is not obeyed (see distrust()), a
// line is not "key = value", or it holds
// secrets but others may read it or it belongs to another user (they are then
// ignored). Empty when all is well.
std::vector<std::string> problems();

// Overwrites the bytes of text before it is released.
void wipe(std::string &text);

// Tests and command-line switches: a value that wins over the file.
void setOverride(const std::string &key, const std::string &value);
void clearOverrides();

} // namespace svcconfig
