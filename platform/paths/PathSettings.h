#pragma once
// The control centre's settings that name a file, a folder or a program. A
// relative value would follow the working folder, so it is ignored as if
// unset, with a log line naming the key (UserDirs.h holds the check that
// every program of the suite shares). Values are taken without surrounding
// blanks.
#include <QString>

namespace platform {

// The value of key when it is an absolute path; fallback when it is unset,
// blank or relative.
QString pathSetting(const QString &key, const QString &fallback = QString());

// A program: an absolute path or a bare name (found on PATH).
QString programSetting(const QString &key, const QString &fallback);

// A file or an address: an http(s) address, a file: address or a path, the
// last two absolute; empty otherwise.
QString pathOrAddressSetting(const QString &key);

} // namespace platform
