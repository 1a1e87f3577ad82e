// The start-up Steam scan that the worker's first device listing waits for:
// 2000 installed games without header images and an image service that
// refuses connections (real curl), beside the same start with no Steam
// library, measured in the same run. "late_ms" is how much later the first
// listing arrives because of the games.
#include "input/SteamLibrary.h"
#include "platform/settings/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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

double scanMs(const QString &steamRoot)
{
    platform::setSettingOverride(QStringLiteral("steam.root"), steamRoot);
    QElapsedTimer t;
    t.start();
    benchmark::DoNotOptimize(scanSteamLibrary());
    return double(t.nsecsElapsed()) / 1e6;
}

void BM_Scan2000GamesWithoutImagesServiceUnreachable(benchmark::State &state)
{
    const QString library = g_home + QStringLiteral("/Steam");
    writeGames(library + QStringLiteral("/steamapps"), 2000);
    const QString none = g_home + QStringLiteral("/no-steam");
    double ours = 0, floor = 0;
    for (auto _ : state) {
        ours += scanMs(library);
        state.PauseTiming();
        floor += scanMs(none);
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["floor_ms"] = floor / n;
    state.counters["late_ms"] = (ours - floor) / n;
}
BENCHMARK(BM_Scan2000GamesWithoutImagesServiceUnreachable)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    g_home = home.path();
    // No Steam folder of the machine's user is found, nothing leaves the machine.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    platform::setSettingOverride(QStringLiteral("steam.imageBaseUrl"), QStringLiteral("https://127.0.0.1:9"));
    platform::setSettingOverride(QStringLiteral("programDir"), home.path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
