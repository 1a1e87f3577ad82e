#pragma once
// The command of an application entry file (".desktop"), as a desktop's
// launcher reads it: program and arguments, no shell.
#include <QString>
#include <QStringList>

namespace platform {

struct DesktopCommand {
    QString program;
    QStringList arguments;
    QString workingDirectory;  // the entry's Path, or empty
};

// True for a file named as an application entry.
bool isDesktopEntryFile(const QString &path);

// The entry's Exec line split into program and arguments, its file and URL
// placeholders dropped. False, with the reason in `error`, for an entry that
// cannot be started this way (no Exec, not an application, a terminal one,
// a line that does not split, a file that cannot be read).
bool desktopEntryCommand(const QString &path, DesktopCommand &out, QString &error);

} // namespace platform
