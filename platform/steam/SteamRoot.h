#pragma once
// Where the Steam client is installed on this machine.
#include <QString>
#include <QStringList>

namespace platform {

// Candidate folders in lookup order: the setting "steam.root" first, then
// ~/.steam/steam, ~/.steam/root, ~/.local/share/Steam and the Flatpak folder.
QStringList steamRootCandidates();

// The first candidate that is an existing folder, canonicalised; empty when none.
QString steamRoot();

// The secure base address of the store's image service (setting "steam.imageBaseUrl").
QString steamImageBaseUrl();

// Up to maxBytes of a manifest that is a regular file (links followed).
// False, without waiting, for anything else: a pipe nobody writes to would
// hold the reader for ever.
bool readManifestFile(const QString &path, qint64 maxBytes, QByteArray &out);

} // namespace platform
