#pragma once
// The worker's graphics-card request (code 1): lighting effects, off, sync,
// refresh, favourites, and the last lighting state file. Kept apart from the
// worker so it can be driven without the worker thread.
#include <QList>
#include <QString>
#include <QVariantMap>

class DEV_GPU;

// As many favourites as the page can show.
constexpr int kMaxGpuFavorites = 7;

struct GpuSectionOutcome {
    QVariantMap reply;          // to emit with dataChanged ("Control" 1)
    bool selectedModeDone = true; // write "selectedMode" -1 into the request
};

// Serves one request. gpuFolder is the "GPU" folder of the application-data
// folder (created when missing); favoriteListPending is the worker's flag.
// Writes "userControlData.json" for the lighting requests 1 to 10.
GpuSectionOutcome serveGpuLightingRequest(const QVariantMap &request, DEV_GPU &gpu, int &favoriteListPending,
                                          const QString &gpuFolder);

// The stored lighting records, each with "gpuIndex" where its card is listed
// by the last discovery (-1 when it is not there); a record from before the
// cards' keys gets the key of the card at its place (and the file is
// rewritten with them).
QList<QVariantMap> gpuStoredCardRecords(const QString &gpuFolder, const DEV_GPU &gpu);

// Puts each listed card back to its stored record, so at the start the card
// holds what the page shows: a change that was not kept is not left on it.
void putStoredCardLooksBack(const QList<QVariantMap> &records, DEV_GPU &gpu);

// Marks a served request done: "Control" -1, and "selectedMode" -1 unless the
// outcome keeps it.
void markGpuRequestDone(QVariantMap &request, const GpuSectionOutcome &outcome);

// The last lighting state file in gpuFolder.
QString gpuLastLightingStatePath(const QString &gpuFolder);
QString gpuFavoritesPath(const QString &gpuFolder);
