/*
 * Fetches Steam header images with curl into the image folder and decides, scan by scan, which
 * missing images are worth a download. fetchHeaderImage runs one curl download into a .part file
 * and sorts the result into four outcomes. HeaderImageFetcher calls it game by game, cuts each
 * download's time limit to what is left of the scan budget, and stops fetching for the rest of the
 * scan after the first Unreachable or CannotFetch outcome. FailedImageMemory loads a JSON map of
 * AppID to failure time from the image folder when it is built, is updated by the fetcher after
 * each Failed or Fetched outcome, and is written back only by finish, which belongs after the last
 * fetch.
 */
#include "SteamImages.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include <cstdio>
#include <memory>

#include "SteamLibrary.h"
#include "util/utility.h"
#include "platform/paths/PathSettings.h"
#include "platform/process/ProcessRunner.h"
#include "platform/settings/Settings.h"
#include "platform/steam/SteamRoot.h"

namespace steam {
namespace {

void printLine(const QString &text) { printConsoleLine(text); }

// curl's exit codes for "no connection to the service": proxy or host not
// resolved, no connection, time-out, TLS handshake failed, nothing received.
bool connectionFailure(int curlExit)
{
    switch (curlExit) {
    case 5: case 6: case 7: case 28: case 35: case 52: case 55: case 56:
        return true;
    default:
        return false;
    }
}

} // namespace

FetchOutcome fetchHeaderImage(const QString &appId, const QString &imageFolder, int timeoutMs,
                              const std::atomic<bool> *stop)
{
    // Only 1 to 20 decimal digits pass, so the AppID cannot bring a path separator into the file
    // name or extra text into the URL.
    if (!isValidAppId(appId))
        return FetchOutcome::Failed;
    const QString file = imageFolder + QLatin1Char('/') + appId + QStringLiteral(".jpg");
    printLine(QStringLiteral("正在背景執行下載 (AppID: %1)...").arg(appId));

    const QString base = platform::steamImageBaseUrl();
    // Any address other than https is treated as a problem on this side, so the scan stops
    // fetching instead of remembering the AppID as failed; this matches the --proto =https given
    // to curl below.
    if (!base.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        qWarning() << "Header images need an https image service address; got" << base;
        printLine(QStringLiteral("Invalid Icon Image"));
        return FetchOutcome::CannotFetch;
    }
    // Written under a temporary name: an aborted or too small download never
    // takes the place of a usable image.
    const QString partial = file + QStringLiteral(".part");
    // A leftover .part from an interrupted earlier run is removed first, so the size check below
    // only ever sees bytes from this download.
    QFile::remove(partial);
    // curl ends itself at its limits (a clear exit code); the runner's own
    // limit is the backstop for a curl that hangs anyway.
    const int seconds = qMax(1, (timeoutMs + 999) / 1000);
    platform::ProcessRequest req;
    req.program = platform::programSetting(QStringLiteral("curl.program"), QStringLiteral("curl"));
    const QString url = base + QStringLiteral("/store_item_assets/steam/apps/") + appId + QStringLiteral("/header.jpg");
    // With -f, curl exits non-zero on an HTTP error status instead of saving the error page, so a
    // missing image shows up as an exit code and not as a small file.
    req.arguments << QStringLiteral("-s") << QStringLiteral("-f") << QStringLiteral("--proto") << QStringLiteral("=https")
                  << QStringLiteral("--connect-timeout") << QString::number(qMin(seconds, 3))
                  << QStringLiteral("--max-time") << QString::number(seconds)
                  << QStringLiteral("-o") << partial << url;
    // Example: timeoutMs 2500 gives curl --max-time 3 and --connect-timeout 3, and the runner 3500
    // ms, so curl normally ends first and reports its own exit code.
    req.timeoutMs = timeoutMs + 1000;
    req.cancel = stop;
    const platform::ProcessResult result = platform::processRunner().run(req);

    const QFileInfo info(partial);
    if (result.started && result.finished && result.exitCode == 0 && info.exists()
        && info.size() >= kMinimumHeaderImageBytes) {
        // The old target is removed first because QFile::rename does not overwrite an existing
        // file; if the rename still fails, control falls through and the partial file is deleted.
        QFile::remove(file);
        if (QFile::rename(partial, file)) {
            printLine(QStringLiteral("? 【成功】遊戲 %1 的圖片已儲存至 %2").arg(appId, file));
            return FetchOutcome::Fetched;
        }
        qWarning() << "Could not move the header image into place:" << file;
    }
    QFile::remove(partial);
    // A stop is checked before any other outcome and reported as Unreachable, so the fetcher ends
    // the scan's fetching without remembering the AppID as failed.
    if (stop && stop->load()) {
        qDebug() << "The header-image download was stopped:" << appId;
        return FetchOutcome::Unreachable;
    }
    printLine(QStringLiteral("Invalid Icon Image"));
    // The order decides the outcome: a program that never started is CannotFetch; an unfinished
    // run or a connection exit code is Unreachable; any other result, such as an HTTP error under
    // -f, a file that is too small or a failed rename, is Failed.
    if (!result.started) {
        qWarning() << "The image download program could not be started:" << req.program << result.errorText;
        return FetchOutcome::CannotFetch;
    }
    if (!result.finished || connectionFailure(result.exitCode)) {
        qWarning() << "The header-image service cannot be reached (curl exit code" << result.exitCode << ")";
        return FetchOutcome::Unreachable;
    }
    return FetchOutcome::Failed;
}

ImageFetchLimits ImageFetchLimits::fromSettings()
{
    ImageFetchLimits l;
    l.perImageMs = platform::settingLimit(QStringLiteral("steam.imageTimeoutMs"), l.perImageMs);
    l.budgetMs = platform::settingLimit(QStringLiteral("steam.imageBudgetMs"), l.budgetMs, 0);
    // The timer starts here, so the budget counts from when the limits are built. The shared_ptr
    // lets every copy of the limits, including the fetcher's own copy, read the same start.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    l.elapsedMs = [timer] { return timer->elapsed(); };
    l.nowSecs = [] { return QDateTime::currentSecsSinceEpoch(); };
    return l;
}

// A missing file means no failures. An unreadable file leaves the map empty. Entries whose time is
// not an integer or whose key is not a valid AppID are dropped and m_changed is set, so the next
// save rewrites the file without them.
FailedImageMemory::FailedImageMemory(const QString &imageFolder, qint64 nowSecs, qint64 retryAfterSecs)
    : m_path(imageFolder + QLatin1Char('/') + fileName()), m_now(nowSecs), m_retryAfter(retryAfterSecs)
{
    QVariantMap stored;
    if (!QFileInfo::exists(m_path))
        return;
    if (!readJsonObjectFile(m_path, stored)) {
        qWarning() << "The list of failed header images is damaged; every missing image is tried again:" << m_path;
        return;
    }
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        bool ok = false;
        const qint64 at = it.value().toLongLong(&ok);
        if (ok && isValidAppId(it.key()))
            m_failedAt.insert(it.key(), at);
        else
            m_changed = true;
    }
}

// Example with a retry time of 86400 s: a failure stored at 1000 counts as recent for a now of
// 1000 to 87399, and not at 87400 or at 999.
bool FailedImageMemory::recentlyFailed(const QString &appId) const
{
    const auto it = m_failedAt.constFind(appId);
    // A failure "in the future" (the clock was set back) counts as old.
    return it != m_failedAt.cend() && m_now >= it.value() && m_now - it.value() < m_retryAfter;
}

void FailedImageMemory::remember(const QString &appId)
{
    m_failedAt.insert(appId, m_now);
    m_changed = true;
}

void FailedImageMemory::forget(const QString &appId)
{
    // The change flag is only raised when an entry is actually removed; forgetting an AppID that
    // was never stored leaves it as it was.
    m_changed = m_failedAt.remove(appId) > 0 || m_changed;
}

// Only AppIDs that are in this scan and still recent are kept. The write is skipped only when
// nothing changed and the filter dropped nothing. An empty result deletes the file instead of
// writing an empty object.
void FailedImageMemory::save(const QList<QString> &present)
{
    QVariantMap out;
    for (const QString &appId : present) {
        if (recentlyFailed(appId))
            out.insert(appId, m_failedAt.value(appId));
    }
    if (!m_changed && out.size() == m_failedAt.size())
        return;
    if (out.isEmpty())
        QFile::remove(m_path);
    else if (!writeJsonObjectFile(m_path, out))
        qWarning() << "The list of failed header images could not be written:" << m_path;
}

// The memory reads limits.nowSecs() once here, so every check and every remembered failure in this
// fetcher uses that one time. Both clocks must be set, as fromSettings sets them.
HeaderImageFetcher::HeaderImageFetcher(const QString &imageFolder, const ImageFetchLimits &limits,
                                       const std::atomic<bool> *stop)
    : m_imageFolder(imageFolder), m_limits(limits), m_stop(stop), m_memory(imageFolder, limits.nowSecs(), limits.retryAfterSecs)
{
}

bool HeaderImageFetcher::fetch(const QString &appId)
{
    // After a stop, every later call is counted as skipped without a download, and so is an AppID
    // that failed recently.
    if (m_stopped || m_memory.recentlyFailed(appId)) {
        ++m_skipped;
        return false;
    }
    // Example with 5000 per image and a budget of 10000: after 7000 ms the next image gets 3000
    // ms, and from 10000 ms on nothing more is fetched.
    const qint64 left = m_limits.budgetMs - m_limits.elapsedMs();
    if (left <= 0) {
        qWarning() << "The header-image time budget of" << m_limits.budgetMs
                   << "ms is spent: the games left keep the default icon until a later start";
        m_stopped = true;
        ++m_skipped;
        return false;
    }
    switch (fetchHeaderImage(appId, m_imageFolder, int(qMin<qint64>(m_limits.perImageMs, left)), m_stop)) {
    case FetchOutcome::Fetched:
        m_memory.forget(appId);
        return true;
    case FetchOutcome::Failed:
        // The service has no image for it: asking again today would not help.
        m_memory.remember(appId);
        return false;
    case FetchOutcome::Unreachable:
    case FetchOutcome::CannotFetch:
        // Not the game's fault: it is tried again at the next start.
        qWarning() << "No more header images are fetched in this scan";
        m_stopped = true;
        return false;
    }
    return false;
}

// Pass every AppID of the scan, so the failures of games that are still installed are kept.
void HeaderImageFetcher::finish(const QList<QString> &present)
{
    if (m_skipped > 0)
        qDebug() << m_skipped << "missing header images were not fetched in this scan";
    m_memory.save(present);
}

} // namespace steam
