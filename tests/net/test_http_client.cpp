/*
 * Tests the net client's get and download calls against a loopback HTTP server whose routes are
 * set per test as a status, a body and further fields such as whether a length is announced. The
 * fixture gives each test a fresh started server and temporary folder, and sets the low-speed
 * timeout setting to 1 s. TearDown clears every override, so per-test overrides such as the size
 * or time limits do not leak. The tests check URL policy, status and body reading, progress
 * reports, size and time limits and redirect handling. They also check that a failed download
 * leaves an existing file as it was, with no temporary files beside it.
 */
#include <gtest/gtest.h>

#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "platform/net/HttpClient.h"
#include "platform/settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>



using namespace platform;
using testsupport::LoopbackHttpServer;

namespace {
// Converts the std::string URLs that the server returns into the QString that the net calls take.
QString q(const std::string &s) { return QString::fromStdString(s); }
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(dir.isValid());
        // A 1 s low-speed timeout keeps the stalled-route case short; the drip test below relies
        // on bytes still arriving within it.
        setSettingOverride("net.lowSpeedTimeSec", "1");
    }
    void TearDown() override { clearSettingOverrides(); }
    LoopbackHttpServer server;
    QTemporaryDir dir;
};

namespace {
// Reads the process's own memory map (a Linux procfs file) and looks for a mapped libcurl.so path;
// if the file cannot be opened it returns false.
bool libcurlMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libcurl.so");
}
} // namespace

// The transfer library and the dozens under it are not loaded before a
// transfer needs them: the control centre's start downloads nothing. (First
// in this file: the tests after it transfer.)
TEST(HttpLibraryLoading, LibcurlIsLoadedWithTheFirstTransferNotBefore)
{
    EXPECT_FALSE(libcurlMapped());
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    server.setRoute("/a", {200, "a", true, -1, 0, "text/plain"});
    // This is the first transfer in the process, so after it returns the library must show up in
    // the map.
    const net::GetResult r = net::get(q(server.url("/a")));
    EXPECT_TRUE(r.transferred) << r.error.toStdString();
    EXPECT_EQ(r.body, QByteArray("a"));
    EXPECT_TRUE(libcurlMapped());
}

TEST(HttpUrlPolicy, OnlyHttpsOrLoopbackHttp)
{
    const struct { const char *url; bool allowed; } cases[] = {
        {"https://downloads.example.com/a.json", true},
        {"http://127.0.0.1:8080/a", true},
        {"http://localhost/a", true},
        {"http://[::1]/a", true},
        {"http://127.5.6.7/a", true},
        {"http://[::ffff:127.0.0.1]/a", true},
        {"http://10.0.0.1/a", false},
        {"http://128.0.0.1/a", false},
        {"http://[::2]/a", false},
        {"http://[::ffff:10.0.0.1]/a", false},
        {"http://downloads.example.com/a", false},
        {"ftp://127.0.0.1/a", false},
        {"file:///etc/passwd", false},
        {"https:///nohost", false},
        {"not a url", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(net::isAllowedUrl(QUrl(c.url)), c.allowed) << c.url;
}

TEST_F(HttpClientTest, GetReadsBodyAndStatus)
{
    server.setRoute("/doc.json", {200, "{\"software\":[]}", true, -1, 0, "application/json"});
    net::GetResult r = net::get(q(server.url("/doc.json")));
    EXPECT_TRUE(r.transferred);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, QByteArray("{\"software\":[]}"));

    // An error page is still a transfer; the caller decides what a 404 body means.
    net::GetResult missing = net::get(q(server.url("/missing")));
    EXPECT_TRUE(missing.transferred);
    EXPECT_EQ(missing.status, 404);
}

TEST_F(HttpClientTest, GetFailsOnRefusedAddressDeadServerAndOversizedBody)
{
    // Plain http to a non-loopback host breaks the URL policy, so no transfer is reported.
    EXPECT_FALSE(net::get("http://example.com/x").transferred);

    // Starting and then stopping a server yields a loopback URL with nothing listening, so the
    // connection fails and the error text must not be empty.
    LoopbackHttpServer dead;
    ASSERT_TRUE(dead.start());
    const std::string deadUrl = dead.url("/x");
    dead.stop();
    net::GetResult r = net::get(q(deadUrl));
    EXPECT_FALSE(r.transferred);
    EXPECT_FALSE(r.error.isEmpty());

    server.setRoute("/big", {200, std::string(5000, 'x')});
    // The second argument caps the body at 1000 bytes; the 5000-byte body exceeds it, so the
    // result is marked not transferred and carries an empty body rather than a cut one.
    net::GetResult big = net::get(q(server.url("/big")), 1000);
    EXPECT_FALSE(big.transferred);
    EXPECT_TRUE(big.body.isEmpty());
}

TEST_F(HttpClientTest, DownloadReportsProgressAndWritesWholeFile)
{
    // i * 7 wraps modulo 256 when narrowed to char, so the payload holds every byte value
    // including zeros; for example i = 37 gives 259, stored as 3.
    std::string payload(100000, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7);
    server.setRoute("/fw.zip", {200, payload});
    const QString path = dir.filePath("fw.zip");
    std::vector<std::pair<int64_t, int64_t>> steps;
    net::DownloadResult r = net::download(q(server.url("/fw.zip")), path,
                                          [&](int64_t got, int64_t total) { steps.emplace_back(got, total); });
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.contentLength, 100000);
    EXPECT_EQ(testsupport::readAll(path), QByteArray(payload.data(), static_cast<int>(payload.size())));
    ASSERT_FALSE(steps.empty());
    // Each callback reports cumulative bytes, so the values must rise strictly, grow by at most
    // 8192 per call, always carry the announced total of 100000, and end at the full size.
    int64_t previous = 0;
    for (const auto &s : steps) {
        EXPECT_LE(s.first - previous, 8192);  // pieces of at most 8 KiB
        EXPECT_GT(s.first, previous);
        EXPECT_EQ(s.second, 100000);
        previous = s.first;
    }
    EXPECT_EQ(steps.back().first, 100000);
}

TEST_F(HttpClientTest, DownloadWithoutLengthCompletesWithUnknownTotal)
{
    // The third field false means no length is announced, so both the result's length and every
    // progress total read -1.
    server.setRoute("/nolen", {200, std::string(20000, 'a'), false});
    const QString path = dir.filePath("nolen.bin");
    int64_t lastTotal = 0;
    net::DownloadResult r = net::download(q(server.url("/nolen")), path, [&](int64_t, int64_t total) { lastTotal = total; });
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.contentLength, -1);
    EXPECT_EQ(lastTotal, -1);
    EXPECT_EQ(QFile(path).size(), 20000);
}

TEST_F(HttpClientTest, FailedDownloadsNeverReplaceTheExistingFile)
{
    server.setRoute("/truncated", {200, std::string(50000, 'b'), true, 10000});
    server.setRoute("/error", {500, "<html>boom</html>"});
    server.setRoute("/stall", {200, std::string(100, 'c'), true, -1, 3000});
    // The cases cover a body cut short against its announced length, a 500 status, a 404 from an
    // unrouted path, and a route held back longer than the 1 s low-speed timeout.
    const struct { const char *route; } cases[] = {{"/truncated"}, {"/error"}, {"/missing"}, {"/stall"}};
    for (const auto &c : cases) {
        const QString path = dir.filePath("keep.bin");
        ASSERT_TRUE(testsupport::writeAll(path, "old contents"));
        net::DownloadResult r = net::download(q(server.url(c.route)), path);
        EXPECT_FALSE(r.ok) << c.route;
        EXPECT_FALSE(r.error.isEmpty()) << c.route;
        EXPECT_EQ(testsupport::readAll(path), QByteArray("old contents")) << c.route;
        // No temporary leftovers beside it.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1) << c.route;
    }
}

TEST_F(HttpClientTest, DownloadsPastTheSizeLimitAreRefused)
{
    // The limit is 1 MiB, that is 1048576 bytes. A body one byte over is refused whether or not
    // its length is announced, while a body of exactly 1048576 bytes passes, so the limit is
    // inclusive.
    setSettingOverride("net.maxDownloadMiB", "1");
    const std::string big(1024 * 1024 + 1, 'z');
    server.setRoute("/announced", {200, big});
    server.setRoute("/unannounced", {200, big, false});
    server.setRoute("/fits", {200, std::string(1024 * 1024, 'z')});
    const struct { const char *route; bool ok; } cases[] = {{"/announced", false}, {"/unannounced", false}, {"/fits", true}};
    for (const auto &c : cases) {
        const QString path = dir.filePath("sized.bin");
        // Removing the file first lets the exists check reflect only this case's outcome.
        QFile::remove(path);
        // The capture is created inside the loop, so it holds only the log lines from this case's
        // download.
        testsupport::LogCapture log;
        const net::DownloadResult r = net::download(q(server.url(c.route)), path);
        EXPECT_EQ(r.ok, c.ok) << c.route << " " << r.error.toStdString();
        EXPECT_EQ(QFile::exists(path), c.ok) << c.route;
        if (!c.ok) {
            EXPECT_TRUE(r.error.contains("larger than the limit")) << c.route << " " << r.error.toStdString();
            EXPECT_TRUE(log.contains("larger than the limit")) << c.route;
            // Receiving no more than the limit shows the unannounced download stops at the cap
            // rather than reading the whole body first.
            EXPECT_LE(r.bytesReceived, 1024 * 1024) << c.route;
        }
    }
}

TEST_F(HttpClientTest, DownloadIntoMissingFolderFails)
{
    server.setRoute("/f", {200, "x"});
    net::DownloadResult r = net::download(q(server.url("/f")), dir.filePath("no/such/folder/f"));
    EXPECT_FALSE(r.ok);
    // A missing parent folder fails when the file is created, before any body is kept, and the
    // error begins with this exact prefix.
    EXPECT_TRUE(r.error.startsWith("Failed to create file: "));
}

using testsupport::FileSizeLimit;

// A small body stays in the file's write buffer until the very end: a disk
// that fills up then must still fail the download, not save a cut file.
TEST_F(HttpClientTest, AWriteThatFailsAtTheEndKeepsTheOldFile)
{
    const struct { const char *route; bool sendLength; } cases[] = {{"/len", true}, {"/nolen", false}};
    for (const auto &c : cases) {
        server.setRoute(c.route, {200, std::string(10000, 'z'), c.sendLength});
        const QString path = dir.filePath("keep.bin");
        ASSERT_TRUE(testsupport::writeAll(path, "old contents"));
        net::DownloadResult r;
        {
            // The 4096-byte file size cap is below the 10000-byte body, and the inner block lifts
            // it again before the old file is read back.
            FileSizeLimit limit(4096);
            r = net::download(q(server.url(c.route)), path);
        }
        EXPECT_FALSE(r.ok) << c.route;
        EXPECT_FALSE(r.error.isEmpty()) << c.route;
        EXPECT_EQ(testsupport::readAll(path), QByteArray("old contents")) << c.route;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1) << c.route;
    }
}

// A server that drips its body just fast enough for the low-speed limit
// (a byte every 20 ms, announced or not) holds a download no longer than
// its bound: it fails, says why, and the old file stays.
TEST_F(HttpClientTest, ADownloadThatDripsPastItsTimeBoundFailsAndKeepsTheOldFile)
{
    // The whole-download bound is 1 s, separate from the low-speed timeout: one byte every 20 ms
    // is 50 bytes a second, enough to keep the transfer from counting as stalled.
    setSettingOverride("net.maxDownloadSec", "1");
    for (const bool announced : {true, false}) {
        LoopbackHttpServer::Response drip{200, std::string(20000, 'd'), announced};
        drip.trickleMs = 20;  // some 400 s for the whole body
        server.setRoute("/drip", drip);
        const QString path = dir.filePath("keep.bin");
        ASSERT_TRUE(testsupport::writeAll(path, "old contents"));
        testsupport::LogCapture log;
        const net::DownloadResult r = net::download(q(server.url("/drip")), path);
        EXPECT_FALSE(r.ok) << announced;
        EXPECT_TRUE(r.error.contains("took longer than 1 s")) << announced << " " << r.error.toStdString();
        EXPECT_TRUE(log.contains("took longer than 1 s")) << announced;
        // A byte count above zero shows the bound cut the transfer in mid-body, not at connect.
        EXPECT_GT(r.bytesReceived, 0) << announced;
        EXPECT_EQ(testsupport::readAll(path), QByteArray("old contents")) << announced;
    }
}

// A server's redirect is followed only to https: one to plain http (even
// on this machine), to a file or to another scheme fails the transfer, and
// a download leaves nothing behind.
TEST_F(HttpClientTest, RedirectsAreFollowedOnlyToHttps)
{
    server.setRoute("/real", {200, "the file"});
    // The first target is this server over plain http, which get allows when called directly; as a
    // redirect target it must still be refused, like remote http, file and ftp.
    const std::string targets[] = {server.url("/real"), "http://example.com/real", "file:///etc/passwd",
                                   "ftp://127.0.0.1/real"};
    for (const std::string &target : targets) {
        LoopbackHttpServer::Response moved{302, "moved"};
        moved.location = target;
        server.setRoute("/moved", moved);
        const net::GetResult got = net::get(q(server.url("/moved")));
        // The transfer must neither end on the real body nor report the 200 that the target route
        // would give.
        EXPECT_NE(got.body, QByteArray("the file")) << target;
        EXPECT_NE(got.status, 200) << target;
        const QString path = dir.filePath("moved.bin");
        const net::DownloadResult r = net::download(q(server.url("/moved")), path);
        EXPECT_FALSE(r.ok) << target;
        // No file existed at this path before, so a refused redirect must not create one.
        EXPECT_FALSE(QFile::exists(path)) << target;
    }
}
