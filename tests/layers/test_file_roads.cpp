// Files from outside are read by one road (platform/readfile: plain files
// only, bounded), files are written by the atomic writers and every lock
// wait goes through one bounded road (platform/atomicfile): no product file
// of the four programs opens a file or takes a lock by another road. The few
// openings of devices, sockets' lock files and writers' own files are named
// here with the reason.
#include "ProductCode.h"

#include <QStringList>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using layers::Allowed;
using layers::Match;
using layers::Rule;

// Calls that open a file for reading or wait on a lock.
const Rule kRoads[] = {
    {"std::ifstream / std::fstream", R"(\b(std::)?(basic_)?ifstream\b|\bstd::fstream\b)"},
    // A write goes through the atomic writers (platform/atomicfile, QSaveFile):
    // a stream opened by name writes through a link and waits on a pipe.
    {"std::ofstream", R"(\b(std::)?(basic_)?ofstream\b)"},
    {"std::filebuf", R"(\b(std::)?(basic_)?filebuf\b)"},
    {"fopen", R"(\bf(re)?open(64)?\s*\()"},
    {"a QFile opened for reading", R"((\.|->)open\s*\([^)]*(QIODevice|QFile|QFileDevice)::(ReadOnly|ReadWrite))"},
    // A mode in a variable may be a read: the road cannot be told from here.
    {"a QFile opened with a mode in a variable",
     R"(\w(\.|->)open\s*\(\s*(?!(QIODevice|QFile|QFileDevice|QSaveFile)::)[A-Za-z_][\w:]*\s*(\)|\|))"},
    // A file opened by name for one call: write or read, it follows a link
    // and waits on a pipe.
    {"a QFile opened by name for one call", R"(\bQ(File|SaveFile)\s*\([^;]*\)\s*(\.|->)\s*open\s*\()"},
    {"open(2)",
     R"((^|[^\w])::open(at2?|64|at64)?\s*\(|\bopen(at2?|64|at64)\s*\(|\bcreat(64)?\s*\(|(^|[^\w.>:])open\s*\([^;{}]*\bO_(RDONLY|RDWR|WRONLY)\b)"},
    {"open by system call", R"(\bsyscall\s*\(\s*(SYS|__NR)_(open|openat|openat2|creat|open_by_handle_at|open_tree)\b)"},
    // A try (LOCK_NB) never waits; a release is no wait either.
    {"flock", R"(\bflock\s*\([^)]*\bLOCK_(EX|SH)\b(?![^)]*\bLOCK_NB\b))"},
    {"lockf / fcntl lock", R"(\blockf\s*\(|F_SETLKW?\b|F_OFD_SETLKW?\b)"},
    {"QLockFile", R"(\bQLockFile\b)"},
    // Declared, made with new or as a temporary: each opens its file by name.
    {"QSettings on a file", R"(\bQSettings\s*(\w+\s*)?[({]|\bQSettings\s+\w+\s*;)"},
    {"sqlite3_open", R"(\bsqlite3_open(_v2)?\s*\()"},
    {"libarchive's open by name", R"(\b(archive_)?read_open_filename\s*\()"},
    // Qt's other openers: a file's type told by opening it by name, and a
    // picture read from a path (a literal is a compiled-in resource; sizes
    // and copies open nothing).
    {"QMimeDatabase by name", R"(\bmimeTypeForFile\s*\()"},
    {"a picture from a path",
     R"(\b(QImage|QPixmap|QIcon|QBitmap|QMovie|QSvgRenderer)\s*(\w+\s*)?[({]\s*(?![)}]|\d|QStringLiteral\(""\)|QLatin1String\(""\)|""|QSize\b|Qt::|(const|bool|int|void)\b))"},
    // A reader given a device (a buffer of what the one reader read) opens nothing by name.
    {"QImageReader", R"(\bQImageReader\s*(\w+\s*)?[({]\s*(?![&)}])|\bsetFileName\s*\()"},
    {"QIcon::addFile", R"(\baddFile\s*\()"},
    // QFile::copy opens its source by name.
    {"QFile::copy", R"(\bQFile::copy\s*\(|\b(file|f|source|from)\.copy\s*\()"},
};

// QML and its scripts open what a URL names: a file's only through the
// worker, which reads it by the one road.
const Rule kScriptRoads[] = {
    {"XMLHttpRequest", R"(\bXMLHttpRequest\b)"},
    {"Qt.openUrlExternally", R"(\bQt\.openUrlExternally\s*\()"},
    {"a file URL", R"(["'`]file:)"},
};

const Allowed kScriptAllowed[] = {
    {"orvanta/qml/js/mouseEditLogic.js", "a file URL",
     "the file dialog's folders; the picked program goes to the worker as a path, which reads it by the one road"},
};

// Each leave names the one call it lets through (`at`, a text of the line the
// call starts on): another opener added to the same file is not let through.
const Allowed kAllowed[] = {
    {"platform/readfile/ReadFile.cpp", "open(2)", "the reading road itself: the walk to a file", "::open(!folder.empty()"},
    {"platform/readfile/ReadFile.cpp", "open(2)", "the reading road itself: each folder of the walk", "step = ::openat(dir, name.c_str()"},
    {"platform/readfile/ReadFile.cpp", "open(2)", "the reading road itself: the file, by its path descriptor", "pathFd = ::openat(dirFd, leaf.c_str()"},
    {"platform/readfile/ReadFile.cpp", "open(2)", "the reading road itself: the file opened, not waiting", "fd = ::open(pathOfOpened(pathFd).c_str()"},
    {"platform/readfile/ReadFile.cpp", "open(2)", "the reading road itself: the file opened, not waiting", "fd = ::openat(dirFd, leaf.c_str(), O_RDONLY | O_NONBLOCK"},
    {"platform/readfile/RegularFile.cpp", "a QFile opened for reading", "wraps the road's descriptor", "file.open(fd, QIODevice::ReadOnly"},
    {"platform/atomicfile/AtomicFile.cpp", "open(2)", "the lock files, not waiting and not following a link", "fd = ::open(lockPath.c_str()"},
    {"platform/atomicfile/AtomicFile.cpp", "open(2)", "a lock file that is there, looked at before it is opened (O_PATH)",
     "const int at = ::open(lockPath.c_str(), O_PATH"},
    {"platform/atomicfile/AtomicFile.cpp", "open(2)", "the plain lock file seen, opened itself, not waiting",
     "fd = ::open(itself.c_str()"},
    {"platform/atomicfile/AtomicFile.cpp", "open(2)", "the writer's own temporary file (O_EXCL)", "fd = ::open(temp.c_str(), flags, mode)"},
    {"platform/atomicfile/AtomicFile.cpp", "open(2)", "the own-file appender, not waiting and not following a link", "const int fd = ::openat(folderFd, name.c_str()"},
    {"platform/atomicfile/AtomicFile.cpp", "lockf / fcntl lock", "the lock's turn, beside the flock, never waited on", "::fcntl(fd, F_SETLK, &lock)"},
    {"platform/paths/OwnFolder.cpp", "open(2)",
     "folders only (O_DIRECTORY), walked below their base without following a link: the own-folder road", "O_DIRECTORY"},
    {"platform/rpc/Server.cpp", "open(2)", "the socket's lock file in the checked runtime folder, not waiting",
     "int lockFd = ::open(lockPath.c_str()"},
    {"apo_sonvexv2_service/ApoRpcServer.cpp", "open(2)",
     "folders only (O_DIRECTORY), the runtime folder's way walked without following another user's link", "int fd = ::open(\"/\", O_RDONLY | O_DIRECTORY"},
    {"apo_sonvexv2_service/ApoRpcServer.cpp", "open(2)",
     "folders only (O_DIRECTORY), the runtime folder's way walked without following another user's link", "const int step = ::openat(fd, name.c_str(),"},
    {"platform/serialports/SerialPorts.cpp", "open(2)", "a tty device, non-blocking", "O_NONBLOCK"},
    {"platform/adlx/LinuxAdlx.cpp", "open(2)", "an i2c-dev device node", "const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR"},
    {"platform/hidraw/HidrawBackend.cpp", "open(2)", "a hidraw device node", "return ::open(sysfs::nodePath(node).c_str(), flags)"},
    {"platform/svcmanager/ServiceManager.cpp", "open(2)", "writes the unit file (O_EXCL)", "O_WRONLY | O_CREAT | O_EXCL"},
    {"platform/process/Spawn.cpp", "open(2)", "/dev/null for a child's streams", "::open(\"/dev/null\", O_RDWR | O_CLOEXEC)"},
    {"platform/process/Spawn.cpp", "open(2)", "/proc, a folder walked for a child's descriptors", "::open(\"/proc\", O_RDONLY | O_DIRECTORY"},
    {"platform/process/Spawn.cpp", "open(2)", "/proc/<pid>/stat, a kernel file read into a fixed buffer", "const int fd = ::open(path, O_RDONLY | O_CLOEXEC)"},
    {"platform/process/Spawn.cpp", "open(2)", "/proc/net/unix, the kernel's socket table, read bounded", "::open(\"/proc/net/unix\", O_RDONLY | O_CLOEXEC)"},
    {"apo_sonvexv2_service/client/apo_rpc_client_main.cpp", "open(2)",
     "only asks whether the configuration may be opened, without waiting; reads nothing", "O_RDONLY | O_CLOEXEC | O_NONBLOCK"},
    {"platform/settings/Settings.cpp", "QSettings on a file",
     "given the very file the reading road opened and found plain (pathOfOpened), never the name", "pathOfOpened"},
    {"apo_sonvexv2_service/HeadphoneDatabaseUtility.cpp", "sqlite3_open",
     "opens the descriptor the reading road checked", "sqlite3_open"},
    {"platform/apo/tool/apo_sim_main.cpp", "sqlite3_open",
     "builds a sample database in memory; the atomic writer stores it", "sqlite3_open"},
    {"orvanta/util/utility.cpp", "libarchive's open by name",
     "the firmware package this program downloaded and checked against its digest", "read_open_filename"},
    {"orvanta/util/utility.cpp", "a QFile opened with a mode in a variable",
     "the whole-file writer's QSaveFile (a temporary file that replaces the file once complete)", "return file.open(mode);"},
    {"orvanta/app/SystemTrayIcon.cpp", "a picture from a path",
     "a compiled-in resource (\":/\") by its name; a file's picture is decoded from what the one reader read", "QIcon"},
};

const layers::Rules &roads()
{
    static const layers::Rules rules(kRoads, QRegularExpression::MultilineOption);
    return rules;
}

TEST(FileRoads, NoProductFileOpensOrLocksByAnotherRoad)
{
    // A leave names its call: one for a whole file would let any new opener in it through.
    for (const Allowed &a : kAllowed)
        EXPECT_TRUE(a.at && *a.at) << a.file << ": " << a.rule << " names no call";
    int scanned = 0;
    const QStringList found = layers::unallowedMatches(roads(), kAllowed, &scanned);
    EXPECT_GT(scanned, 100);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString()
                                 << "\n(outside platform/readfile and platform/atomicfile)";
}

// The QML documents and scripts: lines without their comments, strings kept.
QStringList scriptMatches(const QRegularExpression &pattern, const char *rule, bool allowedToo)
{
    QStringList found;
    for (const layers::SourceFile &f : layers::sourceFiles({"orvanta"}, {"*.qml", "*.js"})) {
        if (!allowedToo && layers::isAllowed(kScriptAllowed, f.rel, rule))
            continue;
        const QStringList lines = f.text.split(QLatin1Char('\n'));
        for (int n = 0; n < lines.size(); ++n)
            if (pattern.match(layers::withoutComment(lines[n])).hasMatch())
                found << QStringLiteral("%1:%2: %3").arg(f.rel).arg(n + 1).arg(QLatin1String(rule));
    }
    return found;
}

TEST(FileRoads, NoQmlOrScriptOpensAFileByAnotherRoad)
{
    QStringList found;
    for (const Rule &r : kScriptRoads)
        found << scriptMatches(QRegularExpression(QLatin1String(r.pattern)), r.name, false);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
    for (const Allowed &a : kScriptAllowed) {
        const auto rule = std::find_if(std::begin(kScriptRoads), std::end(kScriptRoads),
                                       [&](const Rule &r) { return qstrcmp(r.name, a.rule) == 0; });
        ASSERT_NE(rule, std::end(kScriptRoads)) << a.rule;
        const QStringList uses = scriptMatches(QRegularExpression(QLatin1String(rule->pattern)), a.rule, true);
        EXPECT_TRUE(std::any_of(uses.begin(), uses.end(), [&](const QString &u) { return u.startsWith(QLatin1String(a.file)); }))
            << a.file << ": " << a.rule << " (" << a.why << ") is no longer in use";
    }
    // The rule itself, on lines written out.
    const struct {
        const char *line;
        bool road;
    } cases[] = {
        {"    var xhr = new XMLHttpRequest()", true},
        {"    Qt.openUrlExternally(link)", true},
        {"    Image { source: \"file:///home/u/x.png\" }", true},
        {"    img.source = 'file://' + path", true},
        {"    console.warn(\"Not a local program file:\", url)", false},
        {"    Image { source: \"qrc:/icon/a.png\" }", false},
        {"    // Qt.openUrlExternally(link) is not used here", false},
    };
    for (const auto &c : cases) {
        bool hit = false;
        for (const Rule &r : kScriptRoads)
            hit = hit || QRegularExpression(QLatin1String(r.pattern)).match(layers::withoutComment(QLatin1String(c.line))).hasMatch();
        EXPECT_EQ(hit, c.road) << c.line;
    }
}

// Every exception still names a file that takes that road: none outlives its reason.
TEST(FileRoads, EveryExceptionIsStillInUse)
{
    const QStringList unused = layers::unusedLeaves(roads(), kAllowed);
    EXPECT_TRUE(unused.isEmpty()) << unused.join(QLatin1Char('\n')).toStdString();
}

// The rule itself, on lines written out.
TEST(FileRoads, TheRuleTellsTheRoads)
{
    struct Case {
        const char *line;
        const char *road;  // nullptr: none
    };
    const Case cases[] = {
        {"    std::ifstream in(path, std::ios::binary);", "std::ifstream / std::fstream"},
        {"    FILE *f = std::fopen(path.c_str(), \"r\");", "fopen"},
        {"    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))", "a QFile opened for reading"},
        {"    const int fd = ::open(path.c_str(), O_RDONLY);", "open(2)"},
        {"    int fd = open(path, O_RDONLY | O_CLOEXEC);", "open(2)"},
        {"    flock(fd, LOCK_EX);", "flock"},
        {"    flock(fd,\n          LOCK_EX);", "flock"},
        {"    int fd = open(path.c_str(),\n                  O_RDONLY | O_CLOEXEC);", "open(2)"},
        {"    int fd = openat(dirFd, name, O_RDONLY);", "open(2)"},
        {"    if (!file->open(QIODevice::ReadOnly))", "a QFile opened for reading"},
        {"    FILE *f = fopen64(path, \"r\");", "fopen"},
        {"    ::flock(m_fd, LOCK_EX | LOCK_NB)", nullptr},
        {"    flock(b.fd, LOCK_UN);", nullptr},
        {"#include <fstream>", nullptr},
        {"        std::ofstream(markFile).flush();", "std::ofstream"},
        {"    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))", "a QFile opened for reading"},
        {"    fcntl(fd, F_SETLKW, &lock);", "lockf / fcntl lock"},
        {"    QSettings ini(path, QSettings::IniFormat);", "QSettings on a file"},
        {"    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);", "sqlite3_open"},
        {"    if (la().read_open_filename(handle, name, 64 * 1024) != ARCHIVE_OK)", "libarchive's open by name"},
        {"    auto h = platform::hidio::open(path);", nullptr},
        {"    SourceGuard guard(src, src.open());", nullptr},
        {"    if (!file.open(QIODevice::WriteOnly))", nullptr},
        {"    // std::ifstream would wait on a pipe", nullptr},
        {"    log(\"cannot fopen( it\");", nullptr},
        {"    readfile::readRegular(path, 1 << 20, text, reason);", nullptr},
        {"    const QMimeType mime = QMimeDatabase().mimeTypeForFile(fi);", "QMimeDatabase by name"},
        {"    const QMimeType mime = db.mimeTypeForFile(path, QMimeDatabase::MatchContent);", "QMimeDatabase by name"},
        {"    QMimeDatabase().mimeTypeForFileNameAndData(fi.fileName(), head);", nullptr},
        {"    QImage image(path);", "a picture from a path"},
        {"    const QPixmap pm(fileName, \"PNG\");", "a picture from a path"},
        {"    m_tray->setIcon(QIcon(iconPathFromUrl(icon)));", "a picture from a path"},
        {"    QIcon icon{path};", "a picture from a path"},
        {"    QImageReader reader(path);", "QImageReader"},
        {"    reader.setFileName(path);", "QImageReader"},
        {"    QImageReader reader(&buffer);", nullptr},
        {"#include <QImageReader>", nullptr},
        {"    icon.addFile(path);", "QIcon::addFile"},
        {"        if (file.copy(aside)) {", "QFile::copy"},
        {"    QFile::copy(path, aside);", "QFile::copy"},
        {"    QPixmap pm(86, 70);", nullptr},
        {"QPixmap statusPicture(bool success)", nullptr},
        {"    QIcon(QStringLiteral(\":/icon/ZT_LOGO_256.ico\"))", nullptr},
        {"    QPixmap picture;", nullptr},
        {"    QImage image(QSize(4, 4), QImage::Format_ARGB32);", nullptr},
        {"    QIcon icon = QIcon::fromTheme(name);", nullptr},
        {"    const int fd = ::open64(path, O_RDONLY);", "open(2)"},
        {"    int fd = open64(path, O_RDONLY);", "open(2)"},
        {"    int fd = openat64(dir, name, O_RDONLY);", "open(2)"},
        {"    int fd = creat(path, 0644);", "open(2)"},
        {"    const int fd = ::creat(path.c_str(), 0600);", "open(2)"},
        {"    std::filebuf buf;", "std::filebuf"},
        {"    std::basic_filebuf<char> buf;", "std::filebuf"},
        {"    if (!file.open(mode))", "a QFile opened with a mode in a variable"},
        {"    if (!f->open(flags | QIODevice::Text))", "a QFile opened with a mode in a variable"},
        {"    if (QFile(path).open(QIODevice::WriteOnly))", "a QFile opened by name for one call"},
        {"    QFile(path).open(QIODevice::ReadOnly);", "a QFile opened for reading"},
        {"    auto *s = new QSettings(path, QSettings::IniFormat);", "QSettings on a file"},
        {"    const QString v = QSettings(path, QSettings::IniFormat).value(key).toString();", "QSettings on a file"},
        {"    QSettings settings;", "QSettings on a file"},
        {"    QSettings ini{path, QSettings::IniFormat};", "QSettings on a file"},
        {"    const long fd = ::syscall(SYS_openat, AT_FDCWD, path, O_RDONLY);", "open by system call"},
        {"    syscall(__NR_open, path, O_RDONLY);", "open by system call"},
        {"    ::syscall(SYS_close_range, 3U, ~0U, 0U);", nullptr},
        {"    if (!database.open(path, &code, namedBy)) {", nullptr},
        {"    platform::urlOpener().open(url);", nullptr},
        {"    bool create(const QString &path);", nullptr},
        {"    if (!src.open())", nullptr},
        {"    QSettings::Format f = QSettings::IniFormat;", nullptr},
        {"    if (!out.open(QIODevice::WriteOnly)) {", nullptr},
    };
    for (const Case &c : cases) {
        const QList<Match> found = roads().in(QLatin1String(c.line));
        if (!c.road) {
            EXPECT_TRUE(found.isEmpty()) << c.line << " -> " << found.value(0).rule;
            continue;
        }
        bool hit = false;
        for (const Match &f : found)
            hit = hit || qstrcmp(f.rule, c.road) == 0;
        EXPECT_TRUE(hit) << c.line << " is not seen as " << c.road;
    }
}

} // namespace
