#pragma once
// Data files are opened only when they are plain files (a link to one is
// followed). A named pipe without a writer or a device at that name would
// hold the reader for ever in the open or the first read.
#include <QFile>
#include <QString>

namespace platform {

enum class OpenRegular { Opened, Missing, NotRegular, Failed };

// Opens file (by its fileName()) read-only. The open itself never waits:
// the type is checked on the opened file, not on the name before. On
// anything but Opened, reason says why (for the log) and file stays closed.
OpenRegular openRegularFileForReading(QFile &file, QString &reason);

} // namespace platform
