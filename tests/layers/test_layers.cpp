// The control centre's folders stand in layers, util <- devices <- input <-
// worker <- app: a file includes only from its own folder or from below, and
// the device folders do not include one another.
#include "ProductCode.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

struct Layer {
    const char *folder;
    int rank;
};

const Layer kLayers[] = {
    {"util", 0}, {"devices", 1}, {"input", 2}, {"worker", 3}, {"app", 4},
};

int rankOf(const QString &top)
{
    for (const Layer &l : kLayers)
        if (top == QLatin1String(l.folder))
            return l.rank;
    return -1;
}

struct Include {
    QString file;    // relative to orvanta/
    QString target;  // as written between the quotes
};

QString orvantaDir() { return testsupport::sourceDir() + "/orvanta"; }

QList<Include> includesUnder(const QString &folder)
{
    static const QRegularExpression re(QStringLiteral("^\\s*#\\s*include\\s+\"([^\"]+)\""));
    const QString orvanta = QStringLiteral("orvanta/");
    QList<Include> out;
    for (const layers::SourceFile &f : layers::sourceFiles({orvanta + folder}, {"*.h", "*.cpp"}))
        for (const QString &line : f.text.split(QLatin1Char('\n'))) {
            const auto m = re.match(line);
            if (m.hasMatch())
                out.append({f.rel.mid(orvanta.size()), m.captured(1)});
        }
    return out;
}

// The folder a file lives in, as its includes name it: "devices/mouse" for
// devices, the top folder otherwise.
QString unitOf(const QString &rel)
{
    const QStringList parts = rel.split('/');
    if (parts.value(0) == QLatin1String("devices") && parts.size() > 2)
        return parts.mid(0, 2).join('/');
    return parts.value(0);
}

// Empty when the include keeps to the layers; otherwise why not.
QString climb(const Include &inc)
{
    const QString own = unitOf(inc.file);
    const int ownRank = rankOf(own.section('/', 0, 0));
    if (!inc.target.contains('/')) {
        // A bare name must be the folder's own file: reached through another
        // folder's include path it would hide a climb.
        const QString beside = QFileInfo(orvantaDir() + "/" + inc.file).dir().filePath(inc.target);
        return QFileInfo::exists(beside) ? QString() : QStringLiteral("bare include not in its own folder");
    }
    const QString top = inc.target.section('/', 0, 0);
    const int rank = rankOf(top);
    if (rank < 0)
        return QString(); // platform/ and the other trees below the control centre
    if (rank > ownRank)
        return QStringLiteral("climbs from %1 to %2").arg(own, top);
    if (top == QLatin1String("devices") && own.startsWith(QLatin1String("devices/"))
        && unitOf(inc.target) != own)
        return QStringLiteral("reaches sideways from %1 to %2").arg(own, unitOf(inc.target));
    return QString();
}

TEST(Layers, EveryFolderIsScanned)
{
    for (const Layer &l : kLayers)
        EXPECT_FALSE(includesUnder(QLatin1String(l.folder)).isEmpty()) << l.folder;
}

TEST(Layers, NoIncludeClimbs)
{
    for (const Layer &l : kLayers)
        for (const Include &inc : includesUnder(QLatin1String(l.folder))) {
            const QString why = climb(inc);
            EXPECT_TRUE(why.isEmpty()) << inc.file.toStdString() << ": \"" << inc.target.toStdString()
                                       << "\" " << why.toStdString();
        }
}

// The rule itself, on cases written out.
TEST(Layers, TheRuleTellsDownwardsFromUpwards)
{
    struct Case {
        const char *file;
        const char *target;
        bool allowed;
    };
    const Case cases[] = {
        {"worker/ORVANTA.h", "devices/mouse/DEV_MOUSE.h", true},
        {"worker/ORVANTA_startup.cpp", "input/SteamLibrary.h", true},
        {"app/main.cpp", "worker/ORVANTA.h", true},
        {"devices/mouse/DEV_MOUSE.cpp", "util/utility.h", true},
        {"devices/mouse/DEV_MOUSE.cpp", "platform/hid/HidDevices.h", true},
        {"devices/mouse/DEV_MOUSE_dpi.cpp", "DEV_MOUSE_protocol.h", true},
        {"devices/mouse/DEV_MOUSE.cpp", "app/AppExit.h", false},
        {"devices/gpu/DEV_GPU.cpp", "input/GameInfo.h", false},
        {"devices/gpu/DEV_GPU.cpp", "devices/mouse/DEV_MOUSE.h", false},
        {"util/utility.cpp", "devices/mouse/DEV_MOUSE.h", false},
        {"input/GameInfo.cpp", "worker/ORVANTA.h", false},
        {"worker/ORVANTA.cpp", "DEV_MOUSE.h", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(climb({QLatin1String(c.file), QLatin1String(c.target)}).isEmpty(), c.allowed)
            << c.file << " -> " << c.target;
}

// ---- child processes ------------------------------------------------------

// Every program the four programs start goes through the one spawner
// (platform/process/Spawn.cpp), which alone gives a child its rules
// (descriptors, signals, group, what happens when we end). Any other road
// to a child process is named here, in the window's scripts too: the
// toolkit's desktop services start the opener by a road of their own.
const char kSpawner[] = "platform/process/Spawn.cpp";

// Empty when the line starts no child process by another road; otherwise the road.
QString otherRoad(const QString &line)
{
    // The names that only start programs count wherever they stand (a call,
    // a pointer taken, a type alias); the words that are also ordinary
    // (system, clone, ...) only as a call or a pointer taken.
    static const QRegularExpression roads(QStringLiteral(
        "(\\bQProcess\\b|\\bQDesktopServices\\b|\\bopenUrlExternally\\b"
        "|\\b(?:v?fork|posix_spawnp?|pidfd_spawnp?|exec(?:v|l|ve|vp|vpe|le|lp|veat)|fexecve|g_spawn_\\w+)\\b"
        "|\\b(?:clone3?|popen|system|wordexp)\\s*\\(|(?:[=(,]|\\breturn)\\s*&\\s*(?:::\\s*)?(?:std\\s*::\\s*)?(?:clone3?|popen|system|wordexp)\\b"
        "|\\b(?:SYS|__NR)_(?:v?fork|clone3?|execveat|execve)\\b)"));
    const auto m = roads.match(layers::codeOnly(line));
    return m.hasMatch() ? m.captured(1) : QString();
}

// Each line of the product files (`names`) but the road's own that takes
// another road, as "file:line: road".
QStringList otherRoadsIn(const QStringList &names, const char *own, QString (*roadOf)(const QString &), int *scanned)
{
    QStringList found;
    const auto notOwn = [own](const QString &rel) { return rel != QLatin1String(own); };
    for (const layers::SourceFile &f : layers::sourceFiles(layers::productFolders(), names, notOwn)) {
        ++*scanned;
        found << layers::roadsOnLines(f, roadOf);
    }
    return found;
}

TEST(ChildProcesses, OnlyTheSpawnerStartsPrograms)
{
    int scanned = 0;
    const QStringList found = otherRoadsIn(layers::kCodeAndScripts, kSpawner, otherRoad, &scanned);
    EXPECT_GT(scanned, 100);
    EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(testsupport::sourceDir() + QLatin1Char('/') + QLatin1String(kSpawner)));
}

// The rule itself, on lines written out.
TEST(ChildProcesses, TheRuleTellsOtherRoads)
{
    const struct { const char *line; bool road; } cases[] = {
        {"    QProcess p;", true},
        {"#include <QProcess>", true},
        {"    const pid_t pid = ::fork();", true},
        {"    if (vfork() == 0)", true},
        {"    std::system(command.c_str());", true},
        {"    FILE *f = popen(\"ls\", \"r\");", true},
        {"    ::execvp(argv[0], argv);", true},
        {"    posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);", true},
        {"    QDesktopServices::openUrl(url);", true},
        {"            Qt.openUrlExternally(url)", true},
        {"            if (!orvanta_worker.openLink(url))", false},
        {"    g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, &pid, &error);", true},
        {"    wordexp(line, &words, 0);", true},
        {"    ::syscall(SYS_clone3, &args, sizeof args);", true},
        {"    ::syscall(__NR_clone, SIGCHLD, 0, 0, 0, 0);", true},
        {"    using Opener = QDesktopServices;", true},
        {"#include <QDesktopServices>", true},
        {"    int (*run)(const char *, char *const *) = execv;", true},
        {"    auto run = &::execv;", true},
        {"    pidfd_spawnp(&fd, args[0], nullptr, nullptr, args.data(), environ);", true},
        {"    auto start = &std::system;", true},
        {"            var open = Qt.openUrlExternally", true},
        {"    const QString systemName = QSysInfo::productType();", false},
        {"    item->clone = true;", false},
        {"    const bool sysKeyDown = event.down && system;", false},
        {"    explicit LinuxAdlx(IADLXSystem &system);", false},
        {"    ::syscall(SYS_pidfd_open, pid, 0);", false},
        {"    SystemProcessRunner runner;", false},
        {"    QProcessEnvironment env;", false},
        {"    platform::spawnChild(request);", false},
        {"    // the old road was QProcess::startDetached()", false},
        {"    qWarning() << \"could not fork()\";", false},
        {"    const QString filesystem(path);", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(!otherRoad(QString::fromUtf8(c.line)).isEmpty(), c.road) << c.line;
}

// Libraries loaded on first use go through the one loader
// (platform/libload/SharedLibrary.h), which names what failed; any other road
// to loading a library at run time is named here.
const char kLoader[] = "platform/libload/SharedLibrary.h";

// Empty when the line loads no library by another road; otherwise the road.
QString otherLoaderRoad(const QString &line)
{
    static const QRegularExpression roads(
        QStringLiteral("(\\bQLibrary\\b|\\bQPluginLoader\\b|\\b(?:dlopen|dlmopen|dlsym|dlvsym)\\s*\\()"));
    const auto m = roads.match(layers::codeOnly(line));
    return m.hasMatch() ? m.captured(1) : QString();
}

TEST(LibraryLoading, OnlyTheLoaderLoadsLibraries)
{
    int scanned = 0;
    const QStringList found = otherRoadsIn(layers::kCode, kLoader, otherLoaderRoad, &scanned);
    EXPECT_GT(scanned, 100);
    EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(testsupport::sourceDir() + QLatin1Char('/') + QLatin1String(kLoader)));
}

// The rule itself, on lines written out.
TEST(LibraryLoading, TheRuleTellsOtherRoads)
{
    const struct { const char *line; bool road; } cases[] = {
        {"    void *h = dlopen(\"libfoo.so.1\", RTLD_NOW);", true},
        {"    auto f = reinterpret_cast<F>(::dlsym(h, \"foo\"));", true},
        {"    QLibrary lib(QStringLiteral(\"curl\"), 4);", true},
        {"#include <QLibrary>", true},
        {"    QPluginLoader loader(path);", true},
        {"    platform::SharedLibrary lib(\"Xtst\", 6);", false},
        {"    platform::LibraryFunctions lib(QStringLiteral(\"archive\"), 13);", false},
        {"    // loaded once, never with dlopen() elsewhere", false},
        {"    qWarning() << \"dlopen( failed\";", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(!otherLoaderRoad(QString::fromUtf8(c.line)).isEmpty(), c.road) << c.line;
}

} // namespace
