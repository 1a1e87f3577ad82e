#pragma once
// Blocking HTTP client for the version document and the downloads.
// Only https is spoken, except plain http to a loopback host (tests and
// local mirrors). Certificates and host names are always verified; every
// transfer has a connect timeout and a low-speed limit so a dead or stalled
// server cannot hold the caller forever.
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>

namespace platform {
namespace net {

struct GetResult {
    bool transferred = false;  // a response arrived and was read to its end
    long status = 0;           // HTTP status, 0 when none arrived
    QByteArray body;
    QString error;             // why the transfer failed, empty otherwise
};

struct DownloadResult {
    bool ok = false;             // 2xx, the whole body, and the file in place
    long status = 0;
    int64_t bytesReceived = 0;
    int64_t contentLength = -1;  // -1 when the server did not say
    QString error;
};

// Called for each piece written (at most 8 KiB): bytes so far and the
// announced length (-1 when unknown).
using ProgressFn = std::function<void(int64_t received, int64_t total)>;

// True for https addresses and for http addresses of a loopback host.
bool isAllowedUrl(const QUrl &url);

// GET into memory. maxBytes bounds the body (the transfer fails beyond it),
// maxGetSeconds() the whole exchange.
GetResult get(const QString &url, int64_t maxBytes = 16 * 1024 * 1024);

// GET into savePath, within maxDownloadSeconds(). The body goes to a temporary file beside it that
// replaces savePath only when the transfer is complete (2xx status, and the
// full announced length); a failure never leaves a partial file or touches
// an existing one.
DownloadResult download(const QString &url, const QString &savePath, const ProgressFn &progress = ProgressFn());

// The most bytes one download may bring ("net.maxDownloadMiB", 1024 MiB): a
// longer body, or a longer announced length, fails the download.
int64_t maxDownloadBytes();

// The longest a GET into memory may take ("net.maxGetSec", 120 s).
long maxGetSeconds();

// The longest a download may take ("net.maxDownloadSec", 21600 s, at most a
// day): a server that drips its body just fast enough for the low-speed
// limit must not hold the caller for days.
long maxDownloadSeconds();

// Settings (platform/settings): "net.connectTimeoutSec" (15),
// "net.lowSpeedTimeSec" (30: a transfer slower than 1 byte/s for that long
// is aborted), "net.maxRedirects" (5).

} // namespace net
} // namespace platform
