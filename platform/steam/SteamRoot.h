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

} // namespace platform
