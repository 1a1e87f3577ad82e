#pragma once
// Whole-file writers (QSaveFile) put the new content under a temporary name
// beside the file, "<name>.XXXXXX", and rename it over the file once it is
// complete. A writer killed in between leaves that temporary file behind for
// ever; the next writer of the same file removes such leftovers.
#include <QString>

namespace platform {

// A temporary file that no writer has touched for this long is not being
// written now: a live writer renames its file away within moments, or keeps
// writing to it.
constexpr int kStaleSaveFileAgeSeconds = 120;

// Removes the leftovers of earlier writers of the file at path: entries of
// its folder named "<file name>." and six letters of both cases (the
// temporary names of QSaveFile; a word a person would type, all lower or all
// upper case, is left alone), that are plain files (not links) owned by this
// user and not written for minAgeSeconds. Returns how many were removed;
// each removal and each failure is logged.
int removeStaleSaveFileLeftovers(const QString &path, int minAgeSeconds = kStaleSaveFileAgeSeconds);

// The same for a file written again and again (a record rewritten on every
// request would pay a walk of its folder each time): after a walk that found
// no leftover at all, one left later is too young to go before
// kStaleSaveFileAgeSeconds have passed, so until then the walk is skipped.
void removeStaleSaveFileLeftoversWhenDue(const QString &path);

} // namespace platform
