#include "platform/net/HttpClient.h"

#include "platform/savefile/StaleSaveFiles.h"
#include "platform/settings/Settings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <arpa/inet.h>
#include <netinet/in.h>

// The calls go through the table below, not through curl.h's checking macros.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "platform/libload/LibraryFunctions.h"

namespace platform {
namespace net {
namespace {

// libcurl and what it pulls in (TLS, LDAP, SSH, IDN, ...) are loaded with the
// first transfer instead of before the window: a start downloads nothing.
struct Curl {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    QString error;  // why it could not be loaded; empty once loaded
};

const Curl &curl()
{
    return functionsOnFirstUse<Curl, LibraryFunctions>(QStringLiteral("curl"), 4, [](LibraryFunctions &lib, Curl &c) {
        lib.get("curl_global_init", c.global_init);
        lib.get("curl_easy_init", c.easy_init);
        lib.get("curl_easy_cleanup", c.easy_cleanup);
        lib.get("curl_easy_setopt", c.easy_setopt);
        lib.get("curl_easy_getinfo", c.easy_getinfo);
        lib.get("curl_easy_perform", c.easy_perform);
        lib.get("curl_easy_strerror", c.easy_strerror);
        lib.get("curl_slist_append", c.slist_append);
        if (lib.error().isEmpty() && c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            lib.fail(QStringLiteral("libcurl did not start"));
        if (!lib.error().isEmpty())
            qWarning().noquote() << lib.error();
    });
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Parsed here rather than by Qt's network module, which would load it and
    // the Kerberos libraries under it before the first window.
    const QByteArray text = host.toLatin1();
    if (text.size() != host.size() || text.size() >= INET6_ADDRSTRLEN)
        return false;
    in_addr v4{};
    if (::inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.constData(), &v6) != 1)
        return false;
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

struct Easy {
    CURL *handle = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Easy() { handle = curl().error.isEmpty() ? curl().easy_init() : nullptr; }
    ~Easy() { if (handle) curl().easy_cleanup(handle); }
    // Why there is no handle.
    static QString failure() { return curl().error.isEmpty() ? QStringLiteral("cannot create a transfer") : curl().error; }
    Easy(const Easy &) = delete;
    Easy &operator=(const Easy &) = delete;
};

void applyCommonOptions(Easy &e, const QByteArray &url)
{
    CURL *h = e.handle;
    curl().easy_setopt(h, CURLOPT_URL, url.constData());
    curl().easy_setopt(h, CURLOPT_ERRORBUFFER, e.errorBuffer);
    curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    // Redirects only ever go to https.
    curl().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl().easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(settingLimit(QStringLiteral("net.maxRedirects"), 5, 0, 50)));
    curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settingLimit(QStringLiteral("net.connectTimeoutSec"), 15)));
    curl().easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl().easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settingLimit(QStringLiteral("net.lowSpeedTimeSec"), 30)));
    curl().easy_setopt(h, CURLOPT_USERAGENT, "Orvanta");
    // Always a fresh copy from the server.
    static struct curl_slist *headers = curl().slist_append(nullptr, "Cache-Control: no-cache");
    curl().easy_setopt(h, CURLOPT_HTTPHEADER, headers);
}

QString curlError(const Easy &e, CURLcode code)
{
    const QString detail = QString::fromUtf8(e.errorBuffer);
    return detail.isEmpty() ? QString::fromUtf8(curl().easy_strerror(code)) : detail;
}

struct MemorySink {
    QByteArray *body;
    int64_t maxBytes;
    bool overflow = false;
};

size_t writeToMemory(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<MemorySink *>(user);
    const size_t n = size * count;
    if (static_cast<int64_t>(sink->body->size()) + static_cast<int64_t>(n) > sink->maxBytes) {
        sink->overflow = true;
        return 0;  // aborts the transfer
    }
    sink->body->append(data, static_cast<int>(n));
    return n;
}

struct FileSink {
    QFileDevice *file;
    Easy *easy;
    const ProgressFn *progress;
    int64_t maxBytes;
    int64_t received = 0;
    bool writeFailed = false;
    bool tooLarge = false;
};

size_t writeToFile(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<FileSink *>(user);
    const size_t n = size * count;
    if (sink->received + static_cast<int64_t>(n) > sink->maxBytes) {
        sink->tooLarge = true;
        return 0;  // aborts the transfer
    }
    if (sink->file->write(data, static_cast<qint64>(n)) != static_cast<qint64>(n)) {
        sink->writeFailed = true;
        return 0;
    }
    sink->received += static_cast<int64_t>(n);
    if (*sink->progress) {
        curl_off_t length = -1;
        curl().easy_getinfo(sink->easy->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        (*sink->progress)(sink->received, length >= 0 ? static_cast<int64_t>(length) : -1);
    }
    return n;
}

} // namespace

int64_t maxDownloadBytes()
{
    // Far above the largest installer or firmware package; a server that
    // sends more is broken or hostile, and must not fill the disk.
    return qint64(settingLimit(QStringLiteral("net.maxDownloadMiB"), 1024)) * 1024 * 1024;
}

long maxGetSeconds()
{
    return settingLimit(QStringLiteral("net.maxGetSec"), 120);
}

long maxDownloadSeconds()
{
    return settingLimit(QStringLiteral("net.maxDownloadSec"), 21600, 1, 86400);
}

bool isAllowedUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

GetResult get(const QString &url, int64_t maxBytes)
{
    GetResult r;
    const QUrl parsed(url, QUrl::StrictMode);
    if (!isAllowedUrl(parsed)) {
        r.error = QStringLiteral("address refused (only https): ") + url;
        return r;
    }
    Easy e;
    if (!e.handle) {
        r.error = Easy::failure();
        return r;
    }
    applyCommonOptions(e, parsed.toEncoded());
    MemorySink sink{&r.body, maxBytes};
    curl().easy_setopt(e.handle, CURLOPT_WRITEFUNCTION, writeToMemory);
    curl().easy_setopt(e.handle, CURLOPT_WRITEDATA, &sink);
    curl().easy_setopt(e.handle, CURLOPT_BUFFERSIZE, 262144L);
    // A document is small: a server that trickles it a byte at a time (fast
    // enough for the low-speed limit) must still not hold the caller for ever.
    const long maxSeconds = maxGetSeconds();
    curl().easy_setopt(e.handle, CURLOPT_TIMEOUT, maxSeconds);
    const CURLcode code = curl().easy_perform(e.handle);
    curl().easy_getinfo(e.handle, CURLINFO_RESPONSE_CODE, &r.status);
    if (code != CURLE_OK) {
        if (sink.overflow)
            r.error = QStringLiteral("response larger than %1 bytes").arg(maxBytes);
        else if (code == CURLE_OPERATION_TIMEDOUT && !r.body.isEmpty())
            r.error = QStringLiteral("refused: the response took longer than %1 s").arg(maxSeconds);
        else
            r.error = curlError(e, code);
        if (code == CURLE_OPERATION_TIMEDOUT)
            qWarning().noquote() << "Request" << url << "failed:" << r.error;
        r.body.clear();
        return r;
    }
    r.transferred = true;
    return r;
}

DownloadResult download(const QString &url, const QString &savePath, const ProgressFn &progress)
{
    DownloadResult r;
    const QUrl parsed(url, QUrl::StrictMode);
    if (!isAllowedUrl(parsed)) {
        r.error = QStringLiteral("address refused (only https): ") + url;
        return r;
    }
    if (!QFileInfo(QFileInfo(savePath).absolutePath()).isDir()) {
        r.error = QStringLiteral("Failed to create file: ") + savePath;
        return r;
    }
    QSaveFile file(savePath);
    removeStaleSaveFileLeftovers(savePath);
    if (!file.open(QIODevice::WriteOnly)) {
        r.error = QStringLiteral("Failed to create file: ") + savePath;
        return r;
    }
    Easy e;
    if (!e.handle) {
        file.cancelWriting();
        r.error = Easy::failure();
        return r;
    }
    applyCommonOptions(e, parsed.toEncoded());
    const int64_t maxBytes = maxDownloadBytes();
    FileSink sink{&file, &e, &progress, maxBytes};
    // An announced length past the bound is refused before any byte is written.
    curl().easy_setopt(e.handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    curl().easy_setopt(e.handle, CURLOPT_WRITEFUNCTION, writeToFile);
    curl().easy_setopt(e.handle, CURLOPT_WRITEDATA, &sink);
    curl().easy_setopt(e.handle, CURLOPT_BUFFERSIZE, 8192L);
    // A 4xx/5xx page is not the file.
    curl().easy_setopt(e.handle, CURLOPT_FAILONERROR, 1L);
    const long maxSeconds = maxDownloadSeconds();
    curl().easy_setopt(e.handle, CURLOPT_TIMEOUT, maxSeconds);
    const CURLcode code = curl().easy_perform(e.handle);
    // Too slow and too long share a code: the transfer's own time (which
    // the library checks in whole milliseconds) tells them apart.
    curl_off_t tookUs = 0;
    curl().easy_getinfo(e.handle, CURLINFO_TOTAL_TIME_T, &tookUs);
    const bool tookTooLong = code == CURLE_OPERATION_TIMEDOUT && tookUs >= curl_off_t(maxSeconds) * 1000000 - 1000;
    curl().easy_getinfo(e.handle, CURLINFO_RESPONSE_CODE, &r.status);
    curl_off_t length = -1;
    curl().easy_getinfo(e.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    r.contentLength = length >= 0 ? static_cast<int64_t>(length) : -1;
    r.bytesReceived = sink.received;
    if (code != CURLE_OK) {
        file.cancelWriting();
        if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
            r.error = QStringLiteral("refused: the download is larger than the limit of %1 bytes").arg(maxBytes);
            qWarning().noquote() << "Download" << url << r.error;
        } else if (tookTooLong) {
            r.error = QStringLiteral("refused: the download took longer than %1 s").arg(maxSeconds);
            qWarning().noquote() << "Download" << url << r.error;
        } else {
            r.error = sink.writeFailed ? QStringLiteral("cannot write ") + savePath : curlError(e, code);
        }
        return r;
    }
    if (r.status < 200 || r.status > 299) {
        file.cancelWriting();
        r.error = QStringLiteral("HTTP status %1").arg(r.status);
        return r;
    }
    if (r.contentLength >= 0 && r.bytesReceived != r.contentLength) {
        file.cancelWriting();
        r.error = QStringLiteral("incomplete transfer: %1 of %2 bytes").arg(r.bytesReceived).arg(r.contentLength);
        return r;
    }
    // commit() alone misses a write that fails while the last buffered
    // piece is flushed (a full disk) and would put a cut file in place.
    if (!file.flush() || !file.commit()) {
        file.cancelWriting();
        r.error = QStringLiteral("cannot write ") + savePath + QStringLiteral(": ") + file.errorString();
        return r;
    }
    r.ok = true;
    return r;
}

} // namespace net
} // namespace platform
