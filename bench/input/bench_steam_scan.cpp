// The first game listing as the user gets it: the real worker started with
// the request that lists the games, 2000 installed games without header
// images and an image service whose every fetch fails at once, beside the
// same start with no Steam library, measured in the same run. "late_ms" is
// how much later the listing arrives because of the games and their images.
#include "platform/settings/Settings.h"
#include "worker/ORVANTA.h"
#include "QuietRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

QString g_home;

void writeGames(const QString &steamapps, int count)
{
    QDir().mkpath(steamapps);
    for (int i = 0; i < count; ++i) {
        QFile f(steamapps + QStringLiteral("/appmanifest_%1.acf").arg(10000 + i));
        if (f.open(QIODevice::WriteOnly))
            f.write(QStringLiteral("\"AppState\"\n{\n\t\"appid\"\t\"%1\"\n\t\"name\"\t\"Game %1\"\n"
                                   "\t\"installdir\"\t\"Game%1\"\n}\n").arg(10000 + i).toUtf8());
    }
}

// From the worker's start to its first reply that lists the games.
double firstListingMs(const QString &steamRoot, const QString &dataDir)
{
    QDir(dataDir).removeRecursively();
    qputenv("XDG_DATA_HOME", dataDir.toUtf8());
    platform::setSettingOverride(QStringLiteral("steam.root"), steamRoot);
    ORVANTA w;
    std::atomic<qint64> listedNs{-1};
    QElapsedTimer t;
    QObject::connect(&w, &ORVANTA::dataChanged, &w, [&](const QVariantMap &reply) {
        if (reply.contains(QStringLiteral("gameIDList")) && listedNs < 0)
            listedNs = t.nsecsElapsed();
    }, Qt::DirectConnection);
    w.receiveDataFromQML(QVariantMap{{QStringLiteral("Control"), 0}});
    t.start();
    w.start();
    while (listedNs < 0 && t.elapsed() < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    w.stopThread();
    w.wait();
    return double(listedNs.load()) / 1e6;
}

void BM_FirstListing2000GamesEveryImageFetchFailsAtOnce(benchmark::State &state)
{
    const QString library = g_home + QStringLiteral("/Steam");
    writeGames(library + QStringLiteral("/steamapps"), 2000);
    const QString none = g_home + QStringLiteral("/no-steam");
    double ours = 0, floor = 0;
    for (auto _ : state) {
        ours += firstListingMs(library, g_home + QStringLiteral("/data-ours"));
        floor += firstListingMs(none, g_home + QStringLiteral("/data-floor"));
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["floor_ms"] = floor / n;
    state.counters["late_ms"] = (ours - floor) / n;
}
BENCHMARK(BM_FirstListing2000GamesEveryImageFetchFailsAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    g_home = home.path();
    // No Steam folder of the machine's user is found, nothing leaves the machine.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    platform::setSettingOverride(QStringLiteral("devices"), QStringLiteral("simulated"));
    platform::setSettingOverride(QStringLiteral("server.baseUrl"), QStringLiteral("http://127.0.0.1:9"));
    // A reachable image service without the images: every fetch fails at once.
    platform::setSettingOverride(QStringLiteral("steam.imageBaseUrl"), QStringLiteral("https://127.0.0.1:9"));
    platform::setSettingOverride(QStringLiteral("curl.program"), QStringLiteral("/bin/false"));
    platform::setSettingOverride(QStringLiteral("programDir"), home.path());
    return benchfloor::runQuietly(argc, argv);
}
