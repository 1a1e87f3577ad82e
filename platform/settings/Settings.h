#pragma once
// Settings of the control centre that are not user data: where the download
// server is, whether devices are real or simulated, test hooks.
//
// A value is looked up in this order:
//   1. an override set by the program itself (tests, command-line switches);
//   2. the environment variable ORVANTA_<KEY>, with the key upper-cased and
//      every '.' or '-' turned into '_' ("server.baseUrl" -> ORVANTA_SERVER_BASEURL);
//   3. the INI file "settings.ini" in the user's configuration folder for the
//      application (<config home>/<organisation>/<application>, the config
//      home as platform/paths/UserDirs.h resolves it);
//   4. the caller's fallback.
#include <QString>

namespace platform {

QString setting(const QString &key, const QString &fallback = QString());
int settingInt(const QString &key, int fallback);
// A time, size or count limit: a value that is not a whole number from min
// to max (0 or a negative number would mean "at once", "never" or
// "unlimited" to the code that uses it) counts as the fallback, with one log
// line naming the key. Every limit setting is read through this.
int settingLimit(const QString &key, int fallback, int min = 1, int max = 0x7fffffff);
bool settingBool(const QString &key, bool fallback);

void setSettingOverride(const QString &key, const QString &value);
void clearSettingOverrides();

// "devices" = "simulated" selects the simulated backends of every device layer.
bool simulatedDevices();

} // namespace platform
