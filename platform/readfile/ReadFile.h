#pragma once
// The one road by which files from outside are read, for every program (no
// Qt: the service and GlimDLL use it too). A file is read only when it is a
// plain file (a link to one, at the name or a folder on the way, is followed
// when the reader, root or that file's owner made the link) and only up to a bound: a named pipe
// or a device at the name would hold the reader for ever in the open or the
// first read, and a link to /dev/zero or a huge file would fill the memory.
#include <cstddef>
#include <string>
#include <sys/stat.h>

namespace readfile {

enum class Outcome { Read, Missing, NotRegular, Failed, TooLarge };

// The descriptor of the plain file at path opened read-only (close-on-exec),
// or -1. The open itself never waits: the type is checked on the opened file,
// not on the name before. On -1, outcome and reason say why (for the log).
// When given, st gets the opened file's status.
// With followLinks false a link at the name is refused (a file holding secrets).
// namedBy is the user who gave the name (the owner of the file that holds it),
// or -1: as with a link that user made, the file is opened only when it
// belongs to that user, to root or to the reader.
int openRegular(const std::string &path, Outcome &outcome, std::string &reason, struct stat *st = nullptr,
                bool followLinks = true, long namedBy = -1);

// The whole of a plain file of at most maxBytes. On anything but Read, bytes
// is empty and reason says why.
Outcome readRegular(const std::string &path, size_t maxBytes, std::string &bytes, std::string &reason);

// The first bytes of a plain file, at most maxBytes, however large the file
// is (what a file's type is told by). On anything but Read, bytes is empty.
Outcome readRegularStart(const std::string &path, size_t maxBytes, std::string &bytes, std::string &reason);

// The same on a descriptor opened by openRegular (closed by the caller).
Outcome readOpened(int fd, const struct stat &st, size_t maxBytes, std::string &bytes, std::string &reason);

// A name by which a library that opens files by name reaches the very file
// behind fd (opened by openRegular), whatever its own name holds meanwhile.
std::string pathOfOpened(int fd);

} // namespace readfile
