#pragma once
// How the Steam scan fetches header images without holding up the start: a
// short limit per image, a budget per scan, no more fetches once the image
// service cannot be reached, and AppIDs that the service had no image for are
// left alone for a day.
#include <QHash>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>

namespace steam {

enum class FetchOutcome {
    Fetched,       // the image is in place
    Failed,        // the service answered, but with no usable image for this AppID
    Unreachable,   // no connection to the service: later fetches would fail alike
    CannotFetch,   // our side cannot fetch at all (no curl, an address that is not https)
};

// One fetch of <imageFolder>/<AppID>.jpg, ended after timeoutMs.
// A `stop` that turns true ends a download under way (no image, as on a time-out).
FetchOutcome fetchHeaderImage(const QString &appId, const QString &imageFolder, int timeoutMs,
                              const std::atomic<bool> *stop = nullptr);

struct ImageFetchLimits {
    int perImageMs = 5000;   // setting "steam.imageTimeoutMs"
    int budgetMs = 10000;    // setting "steam.imageBudgetMs": all fetches of one scan
    qint64 retryAfterSecs = 24 * 60 * 60;
    std::function<qint64()> elapsedMs;  // monotonic, from the scan's start
    std::function<qint64()> nowSecs;    // wall clock, for the failure memory

    // The settings, with the real clocks.
    static ImageFetchLimits fromSettings();
};

// The AppIDs whose fetch failed and when, kept in the image folder.
class FailedImageMemory {
public:
    FailedImageMemory(const QString &imageFolder, qint64 nowSecs, qint64 retryAfterSecs);
    // True when the AppID failed less than retryAfterSecs ago.
    bool recentlyFailed(const QString &appId) const;
    void remember(const QString &appId);
    void forget(const QString &appId);
    // Writes the file when something changed; only AppIDs of `present` are kept.
    void save(const QList<QString> &present);

    static QString fileName() { return QStringLiteral("failedHeaderImages.json"); }

private:
    QString m_path;
    qint64 m_now;
    qint64 m_retryAfter;
    QHash<QString, qint64> m_failedAt;
    bool m_changed = false;
};

// Decides, game by game in the scan's order, whether a missing image is
// fetched, and keeps the memory.
class HeaderImageFetcher {
public:
    HeaderImageFetcher(const QString &imageFolder, const ImageFetchLimits &limits,
                       const std::atomic<bool> *stop = nullptr);
    // True when the image is in place after this call.
    bool fetch(const QString &appId);
    // Writes the failure memory (AppIDs of `present` only).
    void finish(const QList<QString> &present);

private:
    QString m_imageFolder;
    ImageFetchLimits m_limits;
    const std::atomic<bool> *m_stop;
    FailedImageMemory m_memory;
    bool m_stopped = false;
    int m_skipped = 0;
};

} // namespace steam
