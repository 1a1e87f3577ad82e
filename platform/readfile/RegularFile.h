#pragma once
// Data files are opened only when they are plain files (a link to one is
// followed). A named pipe without a writer or a device at that name would
// hold the reader for ever in the open or the first read.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace platform {

enum class OpenRegular { Opened, Missing, NotRegular, Failed };

// Opens file (by its fileName()) read-only. The open itself never waits:
// the type is checked on the opened file, not on the name before. On
// anything but Opened, reason says why (for the log) and file stays closed.
OpenRegular openRegularFileForReading(QFile &file, QString &reason);

enum class ReadRegular { Read, Missing, NotRegular, Failed, TooLarge };

// The whole of a plain file of at most maxBytes, opened as above, in a few
// system calls (a record rewritten on every request is read this way). On
// anything but Read, bytes is empty and reason says why.
ReadRegular readRegularFile(const QString &path, qint64 maxBytes, QByteArray &bytes, QString &reason);

// The first bytes of a plain file, at most maxBytes, however large it is
// (what a file's type is told by), opened as above.
ReadRegular readRegularFileStart(const QString &path, qint64 maxBytes, QByteArray &bytes, QString &reason);

} // namespace platform
