// File, JSON and XML helpers: missing, empty, malformed and unwritable files.
#include "util/utility.h"

#include "PipeRelease.h"
#include "QtModeXml.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using testsupport::LogCapture;
using testsupport::qtReadModes;
using testsupport::readAll;
using testsupport::writeAll;

namespace {

// Fixture for every test below: each test gets its own temporary folder, which QTemporaryDir
// deletes with all its contents when the test ends. Helpers name, fill or block paths inside it,
// so no test touches files outside except the shipped mode file and the process writer.
class UtilFiles : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    // Only builds the path inside the temporary folder and creates nothing, so it is used for
    // files that must be missing or that the code under test creates itself.
    QString path(const QString &name) const { return tmp.filePath(name); }
    // Writes the bytes and returns the path. A failed write is recorded as a non-fatal
    // expectation, so the test goes on. Tables reuse one name, so each call replaces the previous
    // case's file.
    QString file(const QString &name, const QByteArray &bytes) const
    {
        const QString p = path(name);
        EXPECT_TRUE(writeAll(p, bytes));
        return p;
    }
    // A path that exists but cannot be opened as a file, even by root.
    QString directoryInTheWay(const QString &name) const
    {
        // mkpath also creates any missing parents and succeeds if the folder already exists, so a
        // table can call this with the same name on every round.
        const QString p = path(name);
        EXPECT_TRUE(QDir().mkpath(p));
        return p;
    }
};

// ---- readFlagFile / readIntFile / readFirstLine ------------------------------

struct FlagCase {
    // Raw bytes written to the flag file; they may hold a byte-order mark and CR LF line ends.
    const char *content;
    // What readFlagFile must return: 0 or 1 for an accepted flag, -1 for anything refused.
    int expected;
};

// The table pins the exact text rules. Blanks and a CR LF around one digit are trimmed. Only the
// first line counts, so "0\n1" gives 0, and "\r\n1" gives -1 because its first line is empty. A
// leading UTF-8 byte-order mark is skipped. The text is compared, not its value, so "01" and
// "true" are refused. Each refusal is silent: unlike readIntFile, bad content logs nothing here.
TEST_F(UtilFiles, ReadFlagFileAcceptsOnlyATrimmedZeroOrOne)
{
    const FlagCase cases[] = {
        {" 1\r\n", 1}, {"1", 1}, {"0", 0}, {"0\n1", 0}, {"\xEF\xBB\xBF" "1", 1},
        {"01", -1}, {"true", -1}, {"", -1}, {"1 1", -1}, {"\r\n1", -1},
    };
    for (const FlagCase &c : cases) {
        // The capture is made inside the loop, so the empty-log check sees only this case's
        // output.
        LogCapture log;
        EXPECT_EQ(readFlagFile(file("flag.txt", c.content)), c.expected) << c.content;
        EXPECT_TRUE(log.lines().isEmpty()) << c.content;
    }
}

// A missing file and a path that exists but cannot be opened each give -1 with exactly one log
// line, and the two lines differ, so a reader of the log can tell them apart.
TEST_F(UtilFiles, ReadFlagFileLogsMissingApartFromUnreadable)
{
    LogCapture log;
    EXPECT_EQ(readFlagFile(path("missing.txt")), -1);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("errorString：")));
    EXPECT_TRUE(log.contains(QStringLiteral("file does not exist")));

    log.clear();
    EXPECT_EQ(readFlagFile(directoryInTheWay("flag.txt")), -1);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("file exists but cannot be opened")));
}

// One readIntFile case: file bytes, the expected result (-1 when refused) and whether the "not an
// integer" warning must appear.
struct IntCase {
    const char *content;
    int expected;
    bool warns;
};

// Signs and surrounding blanks or line ends are allowed. Inner blanks, hex, decimals and an empty
// file are refused with a warning. 2147483647 is the largest int and is accepted, while 2147483648
// overflows int and is refused like text. A leading byte-order mark is skipped, as in
// readFlagFile.
TEST_F(UtilFiles, ReadIntFileParsesOnlyBaseTenIntegers)
{
    const IntCase cases[] = {
        {"42\n", 42, false},     {"42\r\n", 42, false},   {"  -7 ", -7, false},
        {"+5", 5, false},        {"-1", -1, false},       {"2147483647", 2147483647, false},
        {"4 2", -1, true},       {"", -1, true},          {"abc", -1, true},
        {"0x10", -1, true},      {"1.5", -1, true},       {"2147483648", -1, true},
        {"\xEF\xBB\xBF" "8", 8, false},
    };
    for (const IntCase &c : cases) {
        LogCapture log;
        EXPECT_EQ(readIntFile(file("n.txt", c.content)), c.expected) << c.content;
        EXPECT_EQ(log.contains(QStringLiteral("File content is not an integer:")), c.warns) << c.content;
    }
}

// Unlike readFlagFile, a missing file is silent here and only an unopenable one is logged. Both
// still return -1, so callers cannot tell the two apart from the result.
TEST_F(UtilFiles, ReadIntFileIsSilentOnlyForAMissingFile)
{
    LogCapture log;
    EXPECT_EQ(readIntFile(path("missing.txt")), -1);
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(readIntFile(directoryInTheWay("n.txt")), -1);
    EXPECT_TRUE(log.contains(QStringLiteral("file exists but cannot be opened")));
}

// The first line is returned as it stands: inner and outer blanks are kept, and only the LF or CR
// LF that ends it is dropped. The bytes are decoded as UTF-8, so the two-, three-byte sequence
// matches the two-character string. An empty file gives a null QString, and so do missing and
// unopenable files, which are each logged with their own reason.
TEST_F(UtilFiles, ReadFirstLineKeepsBlanksAndDropsTheLineEnd)
{
    const struct {
        const char *content;
        QString expected;
    } cases[] = {
        {"first\r\nsecond", QStringLiteral("first")},
        {"first\nsecond", QStringLiteral("first")},
        {"  spaced  \n", QStringLiteral("  spaced  ")},
        {"", QString()},
        {"\xC3\xA4\xE2\x82\xAC\n", QStringLiteral(u"ä€")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(readFirstLine(file("l.txt", c.content)), c.expected) << c.content;

    LogCapture log;
    EXPECT_EQ(readFirstLine(path("missing.txt")), QString());
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to read file:")));
    EXPECT_TRUE(log.contains(QStringLiteral("file does not exist")));
    log.clear();
    EXPECT_EQ(readFirstLine(directoryInTheWay("l.dir")), QString());
    EXPECT_TRUE(log.contains(QStringLiteral("file exists but cannot be opened")));
}

// Bytes this thread has read from files so far, as the kernel counts them.
qint64 bytesReadByThisThread()
{
    // Linux-only per-thread counters. The rchar line counts bytes handed back by read calls, cache
    // hits included, so it measures how much a reader asked for, not disk traffic. Being per
    // thread, other threads' reads do not disturb the count.
    QFile io(QStringLiteral("/proc/thread-self/io"));
    // Without this file, for example off Linux, -1 tells the caller that no counter exists.
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = io.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // "rchar:" is six characters long, so mid(6) leaves the number with its blanks, which
        // trimmed() removes.
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// A flag, number or version file of megabytes (damaged, or something else in
// its place) is read only as far as such a file can reach.
TEST_F(UtilFiles, SmallTextReadersStopEarlyInAHugeFile)
{
    // Eight MiB of digits: a flag or number made of them would be far too long, and no line end
    // ever appears.
    const QByteArray huge(8 * 1024 * 1024, '1');
    const QByteArray blanks(8 * 1024 * 1024, ' ');
    const struct {
        const char *name;
        QByteArray content;
        // Wraps each reader's different return type in a QVariant, so one loop can compare int and
        // QString results.
        std::function<QVariant(const QString &)> read;
        QVariant expected;
        bool warns;
    } cases[] = {
        {"flag, no line end", huge, [](const QString &p) { return QVariant(readFlagFile(p)); }, -1, true},
        {"flag, one then more", "1\n" + huge, [](const QString &p) { return QVariant(readFlagFile(p)); }, 1, false},
        {"int, no line end", huge, [](const QString &p) { return QVariant(readIntFile(p)); }, -1, true},
        {"int, blanks after it", "42" + blanks, [](const QString &p) { return QVariant(readIntFile(p)); }, -1, true},
        {"first line, no line end", huge, [](const QString &p) { return QVariant(readFirstLine(p)); }, QString(), true},
        {"first line, then more", "25.02.02\r\n" + huge, [](const QString &p) { return QVariant(readFirstLine(p)); },
         QStringLiteral("25.02.02"), false},
    };
    for (const auto &c : cases) {
        const QString p = file("big.txt", c.content);
        LogCapture log;
        const qint64 before = bytesReadByThisThread();
        // Reading the counter itself adds a few hundred bytes to the difference, well under the 1
        // MiB bound. If the counter is missing, the whole test stops here instead of comparing
        // against -1.
        ASSERT_GE(before, 0) << "no read counter here";
        EXPECT_EQ(c.read(p), c.expected) << c.name;
        EXPECT_LT(bytesReadByThisThread() - before, 1024 * 1024) << c.name;
        EXPECT_EQ(log.contains(QStringLiteral("File is too long to be read:")), c.warns) << c.name;
    }
}

// ---- writers -----------------------------------------------------------------

struct WriterCase {
    // Label printed with each failed expectation, so the failing writer can be found in the test
    // output.
    const char *name;
    std::function<bool(const QString &)> write;  // false: reported failure
    // Exact bytes the file must hold afterwards, with no BOM and LF line ends only.
    QByteArray expected;
};

// Built fresh for every test that loops over the writers. QVariantMap keeps its keys sorted, so
// although b is inserted first, the JSON lists a, b, c. The double 3.0 is expected back as plain
// 3.
std::vector<WriterCase> writerCases()
{
    QVariantMap object;
    object.insert(QStringLiteral("b"), 1);
    object.insert(QStringLiteral("a"), QStringLiteral("x"));
    object.insert(QStringLiteral("c"), 3.0);
    return {
        {"writeTextFile", [](const QString &p) { return writeTextFile(p, QStringLiteral(u"a\nb €")); },
         QByteArray("a\nb \xE2\x82\xAC")},
        {"writeIntFile",
         [](const QString &p) {
             // writeIntFile returns nothing, so this lambda derives success from the log: the call
             // counts as failed only if its "cannot open or create" line appears.
             LogCapture log;
             writeIntFile(p, -12345);
             return !log.contains(QStringLiteral("無法打開/建立檔案："));
         },
         QByteArray("-12345")},
        {"writeIntFileUtf8", [](const QString &p) { return writeIntFileUtf8(p, 12345); }, QByteArray("12345")},
        {"writeJsonObjectFile", [object](const QString &p) { return writeJsonObjectFile(p, object); },
         QByteArray("{\n    \"a\": \"x\",\n    \"b\": 1,\n    \"c\": 3\n}\n")},
        {"writeJsonArrayFile",
         [object](const QString &p) { return writeJsonArrayFile({object, QVariantMap()}, p); },
         QByteArray("[\n    {\n        \"a\": \"x\",\n        \"b\": 1,\n        \"c\": 3\n    },\n    {\n    }\n]\n")},
        {"writeJsonArrayFile empty", [](const QString &p) { return writeJsonArrayFile({}, p); },
         QByteArray("[\n]\n")},
    };
}

// Each file is first filled with 200 bytes, more than any expected output. A writer that overwrote
// in place without truncating would leave a tail of 'o' bytes, and the comparison would catch it.
TEST_F(UtilFiles, WritersReplaceTheWholeFileWithLfLineEnds)
{
    for (const WriterCase &c : writerCases()) {
        const QString p = file("out.txt", QByteArray(200, 'o'));
        EXPECT_TRUE(c.write(p)) << c.name;
        EXPECT_EQ(readAll(p), c.expected) << c.name;
    }
}

// The same path is made a directory on every round. Each writer must return false, and the
// directory must still be a directory afterwards, so no writer may remove it to make room for the
// file.
TEST_F(UtilFiles, WritersReportAPathThatIsADirectory)
{
    for (const WriterCase &c : writerCases()) {
        const QString p = directoryInTheWay("out.txt");
        EXPECT_FALSE(c.write(p)) << c.name;
        EXPECT_TRUE(QFileInfo(p).isDir()) << c.name;
    }
}

using testsupport::FileSizeLimit;

// Writes are cut off after two bytes, so every writer fails partway. Neither the old "{}" nor the
// folder listing may change: no half-written target, no leftover temporary file, and no damaged
// copy.
TEST_F(UtilFiles, AFailedWriteKeepsTheOldFileAndReportsFailure)
{
    for (const WriterCase &c : writerCases()) {
        // Output of at most two bytes would fit under the limit and succeed; all current cases are
        // longer, the shortest being the 4-byte empty array.
        if (c.expected.size() <= 2)
            continue;
        // Old content that every writer can read (the JSON writers keep an
        // unreadable old file aside).
        const QString p = file("keep.txt", "{}");
        // Assigned inside the inner block, so the size limit is lifted again before the file is
        // read back and the folder is listed.
        bool written;
        {
            // Scoped to this block: its destructor ends the limit before the checks below run.
            FileSizeLimit limit(2);
            written = c.write(p);
        }
        EXPECT_FALSE(written) << c.name;
        EXPECT_EQ(readAll(p), QByteArray("{}")) << c.name;
        // Only the old file may remain. Any temporary file a writer made must be cleaned up after
        // the failed write.
        EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.txt")}) << c.name;
    }
}

// The same call logs a different message when it creates the file than when it replaces one, plus
// a success line naming the content. The final read shows that the second value really replaced
// the first.
TEST_F(UtilFiles, WriteIntFileLogsWhetherItCreatesOrReplaces)
{
    LogCapture log;
    writeIntFile(path("n.txt"), 5);
    EXPECT_TRUE(log.contains(QStringLiteral("檔案不存在，準備建立：")));
    EXPECT_TRUE(log.contains(QStringLiteral("寫入成功，內容為：")));
    log.clear();
    writeIntFile(path("n.txt"), 6);
    EXPECT_TRUE(log.contains(QStringLiteral("檔案已存在，準備覆寫：")));
    EXPECT_EQ(readIntFile(path("n.txt")), 6);
}

// writeJsonObjectFile needs the folder to exist and logs an open failure. writeJsonArrayFile
// creates two missing levels at once. It fails only when directory creation fails, here because a
// plain file named "blocker" sits where the folder must go.
TEST_F(UtilFiles, OnlyTheArrayWriterCreatesAMissingFolder)
{
    LogCapture log;
    EXPECT_FALSE(writeJsonObjectFile(path("new/obj.json"), {{"a", 1}}));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to open file for writing:")));
    EXPECT_TRUE(writeJsonArrayFile({{{"a", 1}}}, path("new/deeper/arr.json")));
    EXPECT_EQ(readJsonArrayFile(path("new/deeper/arr.json")).size(), 1);

    log.clear();
    file("blocker", "x");
    EXPECT_FALSE(writeJsonArrayFile({}, path("blocker/arr.json")));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to create directory:")));
}

// ---- JSON readers ------------------------------------------------------------

// ---- unreadable data files kept aside ---------------------------------------------

TEST_F(UtilFiles, UnreadableFilesAreKeptAsideBeforeTheyAreReplaced)
{
    // Six small objects and a trailing comma before the closing bracket: one stray character is
    // enough to refuse the whole file.
    const QByteArray sixWithTrailingComma = "[{\"n\":1},{\"n\":2},{\"n\":3},{\"n\":4},{\"n\":5},{\"n\":6},]";
    struct Case {
        const char *name;
        QByteArray content;
        JsonFileForm form;
        bool keptAside;
    } const cases[] = {
        {"trailing comma", sixWithTrailingComma, JsonFileForm::ArrayOfObjects, true},
        {"torn write", "[{\"n\": 1}, {\"n\"", JsonFileForm::ArrayOfObjects, true},
        {"array of non-objects", "[1, {\"n\": 2}]", JsonFileForm::ArrayOfObjects, true},
        {"plain number", "7", JsonFileForm::ArrayOfObjects, true},
        {"array where an object belongs", "[{\"n\": 1}]", JsonFileForm::Object, true},
        {"array of objects", "[{\"n\": 1}, {}]", JsonFileForm::ArrayOfObjects, false},
        {"empty array", "[]", JsonFileForm::ArrayOfObjects, false},
        {"lone object", "{\"n\": 1}", JsonFileForm::ArrayOfObjects, false},
        {"object", "{\"n\": 1}", JsonFileForm::Object, false},
        {"empty file", "", JsonFileForm::ArrayOfObjects, false},
        {"blanks only", " \n", JsonFileForm::Object, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Copies are kept once and numbered, so the folder is wiped before each case; otherwise
        // one case's .damaged file would change the name the next case's copy gets.
        QDir(tmp.path()).removeRecursively();
        QDir().mkpath(tmp.path());
        const QString p = file("data.json", c.content);
        EXPECT_TRUE(keepUnreadableFileAside(p, c.form));
        EXPECT_EQ(readAll(p), c.content);  // a copy: the file itself stays until it is replaced
        // The copy always gets the bare ".damaged" suffix first, because the folder was emptied
        // above.
        EXPECT_EQ(QFileInfo::exists(p + ".damaged"), c.keptAside);
        if (c.keptAside) {
            EXPECT_EQ(readAll(p + ".damaged"), c.content);
        }
    }
    // Nothing to copy for a missing file or a directory. Both still return true, so a writer is
    // not held back by them.
    EXPECT_TRUE(keepUnreadableFileAside(path("missing.json"), JsonFileForm::Object));
    EXPECT_FALSE(QFileInfo::exists(path("missing.json.damaged")));
    const QString folder = directoryInTheWay("folder.json");
    EXPECT_TRUE(keepUnreadableFileAside(folder, JsonFileForm::Object));
    EXPECT_FALSE(QFileInfo::exists(folder + ".damaged"));
}

// Kept once: the same damage is not copied again; a different one does not
// replace the copy kept earlier.
TEST_F(UtilFiles, EachDamagedContentIsKeptOnce)
{
    // Same damage twice gives one copy; new damage goes to the next free number, ".damaged.2", and
    // the first copy keeps its old content.
    const QString p = file("names.json", "[{");
    ASSERT_TRUE(keepUnreadableFileAside(p, JsonFileForm::ArrayOfObjects));
    ASSERT_TRUE(keepUnreadableFileAside(p, JsonFileForm::ArrayOfObjects));
    ASSERT_TRUE(writeAll(p, "[{\"other"));
    ASSERT_TRUE(keepUnreadableFileAside(p, JsonFileForm::ArrayOfObjects));
    QDir dir(tmp.path());
    // QDir::Name sorts the listing, so the bare ".damaged" name comes before ".damaged.2".
    EXPECT_EQ(dir.entryList({"names.json.*"}, QDir::Files, QDir::Name),
              (QStringList{"names.json.damaged", "names.json.damaged.2"}));
    EXPECT_EQ(readAll(p + ".damaged"), QByteArray("[{"));
    EXPECT_EQ(readAll(p + ".damaged.2"), QByteArray("[{\"other"));
}

// The writers keep the old file aside themselves; a file they cannot keep
// aside is not replaced.
TEST_F(UtilFiles, JsonWritersKeepAnUnreadableOldFile)
{
    // A trailing comma makes the old list unreadable, so the writer copies it aside before
    // replacing it. The read-back of one map shows that the new content is in place.
    const QString arrayFile = file("list.json", "[{\"a\": 1},]");
    ASSERT_TRUE(writeJsonArrayFile({QVariantMap{{"b", 2}}}, arrayFile));
    EXPECT_EQ(readAll(arrayFile + ".damaged"), QByteArray("[{\"a\": 1},]"));
    EXPECT_EQ(readJsonArrayFile(arrayFile).size(), 1);
    // Only the one copy from the first write may exist; the "list.json.*" pattern would also show
    // any numbered copy or temporary file.
    ASSERT_TRUE(writeJsonArrayFile({QVariantMap{{"c", 3}}}, arrayFile));  // whole now: nothing more kept
    EXPECT_EQ(QDir(tmp.path()).entryList({"list.json.*"}), QStringList{"list.json.damaged"});

    // An array is valid JSON but the wrong form for an object file, so the object writer keeps it
    // aside too.
    const QString objectFile = file("map.json", "[1]");
    ASSERT_TRUE(writeJsonObjectFile(objectFile, QVariantMap{{"k", 1}}));
    EXPECT_EQ(readAll(objectFile + ".damaged"), QByteArray("[1]"));

    // No room for the copy: the damaged file stays as it is.
    const QString stuck = file("stuck.json", "[{");
    // Fills ".damaged" and ".damaged.2" to ".damaged.100", each with different content, so none
    // matches the damage to be kept. The writer must then refuse rather than lose the only copy of
    // "[{".
    for (int n = 1; n <= 100; ++n)
        ASSERT_TRUE(writeAll(stuck + (n == 1 ? QString(".damaged") : QString(".damaged.%1").arg(n)),
                             QByteArray::number(n)));
    EXPECT_FALSE(writeJsonArrayFile({QVariantMap{{"b", 2}}}, stuck));
    EXPECT_EQ(readAll(stuck), QByteArray("[{"));
}

// ---- leftovers of killed writers ---------------------------------------------------

// A real writer process is killed by the system call tracer just before it
// renames its finished temporary file over the old one; the next write of
// that file removes the leftover once no one has touched it for a while.
TEST_F(UtilFiles, TheNextWriteRemovesWhatAKilledWriterLeft)
{
    // findExecutable searches PATH and returns an empty string when strace is absent; the test is
    // skipped then rather than failed.
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is not installed";
    const QString target = file("killed.json", "[]");
    // Kept between attempts so each round starts by deleting the previous round's leftover.
    QDir dir(tmp.path());
    QStringList left;
    // A name of one case only is left alone as a word a person might have
    // typed (one time in 32): the writer is killed again then.
    for (int attempt = 0; attempt < 8; ++attempt) {
        for (const QString &old : left)
            QFile::remove(dir.filePath(old));
        QProcess writer;
        // "-f" follows child processes and "-o /dev/null" drops the trace output. The inject
        // option sends SIGKILL at the first rename-family call, so the writer dies after its
        // temporary file is finished but before it replaces the target.
        writer.start(strace, {"-f", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
                              "inject=rename,renameat,renameat2:signal=KILL", testsupport::binDir() + "/save_writer",
                              target});
        // Allows a minute for the writer under the tracer. A writer that neither ends nor gets
        // killed fails the test here instead of hanging it.
        ASSERT_TRUE(writer.waitForFinished(60000));
        // Each "?" matches exactly one character, so only a name of "killed.json." plus six
        // characters counts as a leftover; ".damaged" copies do not match.
        left = dir.entryList({"killed.json.??????"}, QDir::Files);
        // No leftover means the kill did not take effect on this system, so the test is skipped
        // with the tracer's error output instead of failing.
        if (left.isEmpty())
            GTEST_SKIP() << "the tracer could not stop the writer here: " << writer.readAllStandardError().toStdString();
        // "killed.json." is 12 characters, so mid(12) leaves the six-character suffix.
        const QString suffix = left.first().mid(12);
        // A suffix mixing upper and lower case ends the retries.
        if (suffix != suffix.toLower() && suffix != suffix.toUpper())
            break;
    }
    ASSERT_EQ(left.size(), 1);
    // The target still holds its old bytes, so the killed writer replaced nothing.
    EXPECT_EQ(readAll(target), QByteArray("[]"));  // the old file is whole
    // The leftover holds the writer's complete, readable output, whose first object has "written"
    // set to 1.
    EXPECT_EQ(readJsonArrayFile(dir.filePath(left.first())).value(0).value("written").toInt(), 1);

    // Just left: it could be a writer at work, so it stays.
    ASSERT_TRUE(writeJsonArrayFile({QVariantMap{{"n", 1}}}, target));
    EXPECT_EQ(dir.entryList({"killed.json.??????"}, QDir::Files), left);
    {
        // Opened read-write because setFileTime needs an open file. Backdating by an hour makes
        // the leftover look abandoned to the next writer.
        QFile leftover(dir.filePath(left.first()));
        ASSERT_TRUE(leftover.open(QIODevice::ReadWrite));
        ASSERT_TRUE(leftover.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(writeJsonArrayFile({QVariantMap{{"n", 2}}}, target));
    // The "*" pattern also shows that this write left no copy aside and no temporary file of its
    // own.
    EXPECT_EQ(dir.entryList({"killed.json.*"}, QDir::Files), QStringList());
    EXPECT_EQ(readJsonArrayFile(target).value(0).value("n").toInt(), 2);
}

// A top-level array keeps only its object elements, in order, and drops numbers and strings
// silently. A lone object gives one map. Empty input, torn input, a bare string and trailing text
// after the array all give an empty list with one "Invalid JSON format." line. Valid input logs
// nothing.
TEST_F(UtilFiles, ReadJsonArrayFileKeepsObjectsOnly)
{
    const struct {
        const char *content;
        int maps;
        bool invalid;
    } cases[] = {
        {"[{\"a\":1}, 5, \"s\", {\"b\":2}]", 2, false},
        {"{\"a\":1}", 1, false},
        {"[]", 0, false},
        {"[\r\n  {\"a\": 1}\r\n]\r\n", 1, false},
        {"", 0, true},
        {"[{", 0, true},
        {"\"text\"", 0, true},
        {"[{}] trailing", 0, true},
    };
    for (const auto &c : cases) {
        LogCapture log;
        EXPECT_EQ(readJsonArrayFile(file("a.json", c.content)).size(), c.maps) << c.content;
        EXPECT_EQ(log.contains(QStringLiteral("Invalid JSON format.")), c.invalid) << c.content;
        if (!c.invalid) {
            EXPECT_TRUE(log.lines().isEmpty()) << c.content;
        }
    }
    // From "[{a}, 5, {b}]" the number is skipped and the two maps keep their order: index 0 holds
    // a, index 1 holds b.
    const QList<QVariantMap> maps = readJsonArrayFile(file("a.json", "[{\"a\":1}, 5, {\"b\":2}]"));
    ASSERT_EQ(maps.size(), 2);
    EXPECT_EQ(maps[0].value("a").toInt(), 1);
    EXPECT_EQ(maps[1].value("b").toInt(), 2);
}

// Missing and unopenable files both return an empty list, which is also what a valid "[]" returns;
// only the log says which case happened.
TEST_F(UtilFiles, ReadJsonArrayFileLogsMissingApartFromUnreadable)
{
    LogCapture log;
    EXPECT_TRUE(readJsonArrayFile(path("missing.json")).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("File does not exist: ")));
    log.clear();
    EXPECT_TRUE(readJsonArrayFile(directoryInTheWay("a.json")).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to open file for reading:")));
}

// The output map is replaced as a whole on success, so the preset "keep" key disappears. On any
// failure it is left exactly as passed in. A top-level array and parse errors, including trailing
// text after the object, each log their own message.
TEST_F(UtilFiles, ReadJsonObjectFileSetsTheMapOnlyOnSuccess)
{
    const QVariantMap untouched{{"keep", 1}};
    const struct {
        const char *content;
        bool ok;
        const char *log;
    } cases[] = {
        {"{\"a\": 1, \"b\": [1, 2]}", true, nullptr},
        {"{\r\n    \"a\": 1\r\n}\r\n", true, nullptr},
        {"[1, 2]", false, "JSON is not an object."},
        {"", false, "JSON parse error:"},
        {"{\"a\":", false, "JSON parse error:"},
        {"{\"a\": 1}}", false, "JSON parse error:"},
    };
    for (const auto &c : cases) {
        LogCapture log;
        // Preset with a key no file contains, so the checks can tell a replaced map from one that
        // was merged into or left alone.
        QVariantMap out = untouched;
        EXPECT_EQ(readJsonObjectFile(file("o.json", c.content), out), c.ok) << c.content;
        if (c.ok) {
            EXPECT_EQ(out.value("a").toInt(), 1);
            EXPECT_FALSE(out.contains("keep"));
        } else {
            EXPECT_EQ(out, untouched) << c.content;
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.log))) << c.content;
        }
    }

    LogCapture log;
    QVariantMap out = untouched;
    // A missing file returns false with no log line, unlike the unopenable directory below.
    EXPECT_FALSE(readJsonObjectFile(path("missing.json"), out));
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_FALSE(readJsonObjectFile(directoryInTheWay("o.dir"), out));
    EXPECT_TRUE(log.contains(QStringLiteral("file exists but cannot be opened")));
    EXPECT_EQ(out, untouched);
}

TEST_F(UtilFiles, JsonObjectRoundTripKeepsValues)
{
    // Covers an int, non-ASCII text, a list and a nested map with a boolean. The map read back
    // must compare equal to the one written.
    const QVariantMap map{{"int", 7}, {"text", QStringLiteral(u"Grüße")}, {"list", QVariantList{1, "x"}},
                          {"nested", QVariantMap{{"flag", true}}}};
    ASSERT_TRUE(writeJsonObjectFile(path("r.json"), map));
    QVariantMap back;
    ASSERT_TRUE(readJsonObjectFile(path("r.json"), back));
    EXPECT_EQ(back, map);
}

// ---- operating-mode XML --------------------------------------------------------

TEST_F(UtilFiles, ReadOperatingModeXmlCollectsControlsPerMode)
{
    // Only elements named exactly "operating_mode" start a mode; "Operating_Mode" is ignored
    // because names are case-sensitive. A control outside any mode is dropped, and a control
    // without a name is stored under the empty key. Text is kept with its blanks, other elements
    // inside a mode are skipped, and every value is a string.
    const QList<QVariantMap> modes = readOperatingModeXml(file("m.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<modes>\r\n"
        "  <control name=\"stray\">dropped</control>\r\n"
        "  <operating_mode id=\"1\">\r\n"
        "    <control name=\"a\">1</control>\r\n"
        "    <control name=\"b\"> two </control>\r\n"
        "    <control>unnamed</control>\r\n"
        "  </operating_mode>\r\n"
        "  <Operating_Mode><control name=\"x\">ignored case</control></Operating_Mode>\r\n"
        "  <operating_mode>\r\n"
        "    <control name=\"c\">3</control>\r\n"
        "    <other name=\"d\">4</other>\r\n"
        "  </operating_mode>\r\n"
        "</modes>\r\n"));
    ASSERT_EQ(modes.size(), 2);
    EXPECT_EQ(modes[0], (QVariantMap{{"a", "1"}, {"b", " two "}, {"", "unnamed"}}));
    EXPECT_EQ(modes[1], (QVariantMap{{"c", "3"}}));
    // The value "1" must stay a string rather than be turned into a number.
    EXPECT_EQ(modes[0].value("a").type(), QVariant::String);
}

// On an error the reader returns the modes completed before it and logs an "XML Error:" line.
// Empty or non-XML input gives none. An element inside a control breaks the second mode, but the
// first one is still returned.
TEST_F(UtilFiles, ReadOperatingModeXmlKeepsCompletedModesBeforeAnError)
{
    const struct {
        const char *content;
        int modes;
    } cases[] = {
        {"", 0},
        {"not xml", 0},
        {"<m><operating_mode><control name=\"a\">1</control></operating_mode><operating_mode>", 1},
        {"<m><operating_mode><control name=\"a\">1</control></operating_mode>"
         "<operating_mode><control name=\"b\"><x/></control></operating_mode></m>", 1},
        {"<!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
         "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
         "<m><operating_mode><control name=\"a\">&e;&e;&e;&e;</control></operating_mode></m>", 0},
    };
    for (const auto &c : cases) {
        LogCapture log;
        EXPECT_EQ(readOperatingModeXml(file("m.xml", c.content)).size(), c.modes) << c.content;
        EXPECT_TRUE(log.contains(QStringLiteral("XML Error:"))) << c.content;
    }

    LogCapture log;
    // A missing file is logged both as unopenable and, more precisely, as not existing.
    EXPECT_TRUE(readOperatingModeXml(path("missing.xml")).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to open file:")));
    EXPECT_TRUE(log.contains(QStringLiteral("file does not exist")));
}

QByteArray shippedModeFile()
{
    // SHIPPED_OEM_XML is a path defined at build time. If the file cannot be opened the content is
    // empty, which the check in the loop below turns into a failure instead of a vacuous
    // comparison.
    QFile f(QStringLiteral(SHIPPED_OEM_XML));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct XmlCase {
    const char *name;
    QByteArray content;
};

// One mode holding the given controls, inside a root element.
QByteArray inMode(const QByteArray &controls)
{
    // Wraps control elements in one operating_mode inside a root element, so a case can focus on
    // what the controls contain.
    return "<modes><operating_mode>" + controls + "</operating_mode></modes>";
}

// Both readers give the same modes, and neither refuses.
TEST_F(UtilFiles, ReadOperatingModeXmlReadsWellFormedFilesAsQtDoes)
{
    // Each input is well formed. The Qt-based reference in testsupport produces the expected
    // modes, so entity decoding, CDATA, attribute white-space handling, line-end rules, duplicate
    // names and nested modes all match Qt's reading rather than a hand-written answer.
    const XmlCase cases[] = {
        {"the shipped file", shippedModeFile()},
        {"declaration, comments, PIs, BOM",
         "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8' standalone='yes' ?>\n<!-- head -->\n<?style x?>"
         "<m><?p?><operating_mode><!-- - x --><control name=\"a\">1<!--c-->2<?p data?>3</control>"
         "</operating_mode></m>\n<!-- tail --><?end?>\n"},
        {"entities and character references",
         inMode("<control name=\"&lt;&amp;&gt;&quot;&apos;\">&lt;&amp;&gt;&quot;&apos;</control>"
                "<control name=\"r&#65;&#x42;&#x00e9;\">&#169;&#x1F600;&#9;&#13;&#x85;&#0000065;</control>")},
        {"CDATA", inMode("<control name=\"a\">x<![CDATA[<b>&amp;]]]]>]</control>"
                         "<control name=\"e\"><![CDATA[]]></control>")},
        {"single quotes and white space around =",
         inMode("<control name = 'a\"b' >1</control ><control\n\tname\n=\n\"c'd\"\n/>")},
        {"attribute values: white space to spaces, references kept",
         inMode("<control name=\"a\tb\nc\r\nd\re &#10;&#9;\">x</control>")},
        {"line ends in text", inMode("<control name=\"a\">1\r\n2\r3\n4<![CDATA[5\r\n6]]></control>")},
        {"self-closing and empty", inMode("<control name=\"a\"/><control name=\"b\"></control><control/>"
                                          "<control name=\"\">no name</control>")},
        {"nested unknown elements",
         "<m><x><y a='1'><z/></y><operating_mode><w><control name=\"a\">1</control></w>"
         "<v><u>text<t/></u></v><control name=\"b\">2</control></operating_mode></x></m>"},
        {"controls outside modes and a lone operating_mode",
         "<control name='root'>r</control>"},
        {"controls outside modes",
         "<m><control name='out'>1</control><operating_mode><control name='in'>2</control></operating_mode>"
         "<control name='after'>3</control><operating_mode/></m>"},
        {"modes in modes", "<m><operating_mode><control name='a'>1</control><operating_mode>"
                           "<control name='b'>2</control></operating_mode><control name='c'>3</control>"
                           "</operating_mode></m>"},
        {"UTF-8 names and text",
         inMode("<control name=\"Grüße 音量 😀\">Straße ü 日本</control><é·x é=\"1\"><control name=\"b\">"
                "\xC2\x85\x7F</control></é·x>")},
        {"a name given twice in a mode", inMode("<control name='a'>1</control><control name='a'>2</control>")},
        {"modes repeating names with changed values",
         "<m><operating_mode><control name='a'>1</control><control name='b'>2</control></operating_mode>"
         "<operating_mode><control name='a'>1</control><control name='b'>3</control></operating_mode>"
         "<operating_mode><control name='a'>1</control><control name='b'>3</control></operating_mode>"
         "<operating_mode><control name='b'>3</control><control name='a'>1</control></operating_mode>"
         "<operating_mode><control name='a'>5</control></operating_mode>"
         "<operating_mode><control name='a'>5</control><control name='b'>3</control>"
         "<control name='c'/></operating_mode></m>"},
        {"repeated names with a name twice",
         "<m><operating_mode><control name='a'>1</control><control name='a'>2</control></operating_mode>"
         "<operating_mode><control name='a'>3</control><control name='a'>2</control></operating_mode>"
         "<operating_mode><control name='a'>1</control><control name='a'>4</control></operating_mode></m>"},
        {"references spelled apart, same text",
         "<m><operating_mode><control name='a'>&#65;</control></operating_mode>"
         "<operating_mode><control name='&#97;'>A</control></operating_mode></m>"},
        {"other attributes, default namespace", "<m xmlns='urn:x'><operating_mode id='1' x=\"&lt;\">"
                                                "<control id='2' name='a' z=''>1</control></operating_mode></m>"},
        {"text with > and ]", inMode("<control name='a'>a > b ] ]] ]>]</control>")},
        {"U+FEFF opening a name or a text",
         inMode("<control name='\xEF\xBB\xBF\xEF\xBB\xBF'>\xEF\xBB\xBFx</control><control name='&#xFEFF;b'>&#xFEFF;"
                "&#xFEFF;</control><control name='c'>\xEF\xBB\xBF</control>")},
    };
    for (const XmlCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.content.isEmpty());
        // Starts at true so the case fails unless the reference actually reports that it accepted
        // the input.
        bool qtRefused = true;
        const QList<QVariantMap> expected = qtReadModes(c.content, qtRefused);
        ASSERT_FALSE(qtRefused);
        LogCapture log;
        EXPECT_EQ(readOperatingModeXml(file("m.xml", c.content)), expected);
        // Well-formed input must produce no log line at all. On failure the captured lines are
        // printed to show what was said.
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
    }
}

// Both stop at the fault with the same modes completed before it; ours says
// so, naming the file.
TEST_F(UtilFiles, ReadOperatingModeXmlRefusesMalformedFilesWhereQtDoes)
{
    // One complete mode comes before each fault, so the cases also check that modes finished
    // before the fault are returned just as the reference returns them.
    const QByteArray one = "<m><operating_mode><control name='a'>1</control></operating_mode>";
    const XmlCase cases[] = {
        {"empty", ""},
        {"white space only", " \n "},
        {"declaration only", "<?xml version='1.0'?>"},
        {"not XML", "not xml"},
        {"text before the root", "x<m/>"},
        {"unclosed root", one},
        {"unclosed mode", one + "<operating_mode><control name='b'>2</control>"},
        {"mismatched end tag", one + "<operating_mode></operating_mod></m>"},
        {"end tag of another element", one + "<operating_mode><x></operating_mode></x></m>"},
        {"end tag after the root", one + "</m></m>"},
        {"element after the root", one + "</m><m/>"},
        {"text after the root", one + "</m>x"},
        {"CDATA outside the root", "<![CDATA[x]]><m/>"},
        {"element inside a control", one + "<operating_mode><control name='b'><x/></control></operating_mode></m>"},
        {"comment then element in a control", one + "<operating_mode><control name='b'>1<!--c--><x>2</x></control>"
                                                    "</operating_mode></m>"},
        {"lone &", one + "<operating_mode><control name='b'>a & b</control></operating_mode></m>"},
        {"& without ;", one + "<operating_mode><control name='b'>&amp</control></operating_mode></m>"},
        {"unknown entity", one + "<operating_mode><control name='b'>&nbsp;</control></operating_mode></m>"},
        {"entity in a name", one + "<operating_mode><control name='&e;'>1</control></operating_mode></m>"},
        {"empty character reference", one + "<operating_mode><control name='b'>&#;</control></operating_mode></m>"},
        {"character reference X", one + "<operating_mode><control name='b'>&#X41;</control></operating_mode></m>"},
        {"character reference to NUL", one + "<operating_mode><control name='b'>&#0;</control></operating_mode></m>"},
        {"character reference to a surrogate", one + "<operating_mode><control>&#xD800;</control></operating_mode></m>"},
        {"character reference past U+10FFFF", one + "<operating_mode><control>&#x110000;</control></operating_mode></m>"},
        {"huge character reference", one + "<operating_mode><control>&#99999999999999999999999;</control>"
                                           "</operating_mode></m>"},
        {"< in text", one + "<operating_mode><control name='b'>a < b</control></operating_mode></m>"},
        {"< in an attribute", one + "<operating_mode><control name='<'>1</control></operating_mode></m>"},
        {"]]> in text", one + "<operating_mode><control name='b'>]]></control></operating_mode></m>"},
        {"unquoted attribute", one + "<operating_mode><control name=b>1</control></operating_mode></m>"},
        {"attribute without value", one + "<operating_mode><control name>1</control></operating_mode></m>"},
        {"attributes not apart", one + "<operating_mode><control name='b'id='c'>1</control></operating_mode></m>"},
        {"attribute given twice", one + "<operating_mode><control name='b' name='c'>1</control></operating_mode></m>"},
        {"unclosed attribute", one + "<operating_mode><control name='b>1</control></operating_mode></m>"},
        {"name starting with a digit", one + "<1m/></m>"},
        {"space after <", one + "< operating_mode/></m>"},
        {"space after </", one + "<operating_mode></ operating_mode></m>"},
        {"< at the end", one + "<"},
        {"unclosed start tag", one + "<operating_mode"},
        {"unclosed comment", one + "<!-- </m>"},
        {"-- in a comment", one + "<!-- a -- b --></m>"},
        {"comment ending in ---", one + "<!-- a ---></m>"},
        {"unclosed CDATA", one + "<operating_mode><control name='b'><![CDATA[x</control></operating_mode></m>"},
        {"unclosed PI", one + "<?p x</m>"},
        {"<! of nothing", one + "<!x></m>"},
        {"DOCTYPE inside", one + "<!DOCTYPE m></m>"},
        {"XML declaration late", one + "<?xml version='1.0'?></m>"},
        {"XML declaration after space", " <?xml version='1.0'?><m/>"},
        {"XML declaration in other case", "<?XML version='1.0'?><m/>"},
        {"XML declaration without version", "<?xml encoding='UTF-8'?><m/>"},
        {"XML declaration, version 1.1", "<?xml version='1.1'?><m/>"},
        {"XML declaration, unknown pseudo-attribute", "<?xml version='1.0' x='1'?><m/>"},
        {"XML declaration, standalone maybe", "<?xml version='1.0' standalone='maybe'?><m/>"},
        {"undeclared namespace prefix", "<m><p:operating_mode><control name='a'>1</control></p:operating_mode></m>"},
        {"NUL byte", one + QByteArray("<operating_mode><control name='b'>a\0b</control></operating_mode></m>", 64)},
        {"control character", one + "<operating_mode><control name='b'>a\x01</control></operating_mode></m>"},
        {"control character in a name", one + "<operating_mode><control name='b\x02'>1</control></operating_mode></m>"},
        {"U+FFFE", one + "<operating_mode><control name='b'>\xEF\xBF\xBE</control></operating_mode></m>"},
        {"UTF-8 cut at the end", one + "\xE6"},
        {"not a name character", one + "<a\xC3\x97/></m>"},
        {"entity expansion", "<!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                             "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                             "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
                             "<m><operating_mode><control name=\"a\">&e;&e;&e;&e;</control></operating_mode></m>"},
    };
    // Here the reference must refuse, so it starts at false. The reader must then log exactly one
    // line naming the fault, the file path and a line position.
    for (const XmlCase &c : cases) {
        SCOPED_TRACE(c.name);
        bool qtRefused = false;
        const QList<QVariantMap> expected = qtReadModes(c.content, qtRefused);
        ASSERT_TRUE(qtRefused);
        const QString path = file("m.xml", c.content);
        LogCapture log;
        EXPECT_EQ(readOperatingModeXml(path), expected);
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.contains(QStringLiteral("XML Error:")));
        EXPECT_TRUE(log.contains(path));
        EXPECT_TRUE(log.contains(QStringLiteral("line ")));
    }
}

// Where the two part on purpose. Qt reads a document type (the door to
// entity expansion), encodings other than UTF-8 and namespace prefixes,
// which this file has no use for; ours refuses them. Bytes that are not
// UTF-8 Qt refuses before any mode, as it decodes ahead of its tokens; ours
// keeps the modes completed before them, as for every other fault.
TEST_F(UtilFiles, ReadOperatingModeXmlPartsFromQtOnPurpose)
{
    // Same opening mode as in the previous test, so a fault placed after it shows whether that
    // mode is still returned.
    const QByteArray one = "<m><operating_mode><control name='a'>1</control></operating_mode>";
    const struct {
        const char *name;
        QByteArray content;
        int modes;
        bool qtRefused;
        int qtModes;
        const char *says;
    } cases[] = {
        {"a document type without entities", "<!DOCTYPE m>" + one + "</m>", 0, false, 1, "document type"},
        {"Latin-1", "<?xml version='1.0' encoding='ISO-8859-1'?>" + one + "</m>", 0, false, 1, "encoding"},
        {"a declared namespace prefix",
         "<m xmlns:p='urn:p'><p:operating_mode><control name='a'>1</control></p:operating_mode></m>", 0, false, 1,
         "namespace"},
        {"invalid UTF-8 byte", one + "<operating_mode><control name='b'>\xFF</control>", 1, true, 0, "UTF-8"},
        {"overlong UTF-8", one + "<operating_mode><control name='b'>\xC0\xAF</control>", 1, true, 0, "UTF-8"},
        {"UTF-8 surrogate", one + "<operating_mode><control name='b'>\xED\xA0\x80</control>", 1, true, 0, "UTF-8"},
        {"UTF-8 past U+10FFFF", one + "<operating_mode><control>\xF4\x90\x80\x80</control>", 1, true, 0, "UTF-8"},
        {"truncated UTF-8", one + "<operating_mode><control name='b'>\xE6\x97</control>", 1, true, 0, "UTF-8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts opposite to what the reference should report, so an unchanged flag makes the
        // check fail.
        bool qtRefused = !c.qtRefused;
        EXPECT_EQ(qtReadModes(c.content, qtRefused).size(), c.qtModes);
        EXPECT_EQ(qtRefused, c.qtRefused);
        LogCapture log;
        EXPECT_EQ(readOperatingModeXml(file("m.xml", c.content)).size(), c.modes);
        EXPECT_TRUE(log.contains(QStringLiteral("XML Error:")));
        // The log must name the reason in a word the case chooses, such as "encoding" or "UTF-8".
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.says)));
    }
}

// The position in the log is where an editor shows the fault: CR LF, CR and
// LF each end a line, columns count characters.
TEST_F(UtilFiles, ReadOperatingModeXmlNamesWhereTheFaultIs)
{
    const struct {
        const char *name;
        QByteArray content;
        const char *where;
    } cases[] = {
        {"LF lines", "<m>\n<a>\n  </b></a></m>", "line 3, column 3:"},
        {"CR LF lines", "<m>\r\n<a>\r\n  </b></a></m>", "line 3, column 3:"},
        {"CR lines", "<m>\r<a>\r  </b></a></m>", "line 3, column 3:"},
        {"mixed line ends", "<m>\r\n\r<a>\n\r\n<b>x & y</b></a></m>", "line 5, column 6:"},
        {"UTF-8 before the fault", "<m><\xC3\xA9>\xE6\x97\xA5\xF0\x9F\x98\x80 & y</\xC3\xA9></m>", "line 1, column 10:"},
        {"byte-order mark", "\xEF\xBB\xBF<m>&</m>", "line 1, column 4:"},
        {"fault at the first byte", "x<m/>", "line 1, column 1:"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Every fault here lies before the first mode, so the result is always empty; only the
        // reported position differs.
        EXPECT_TRUE(readOperatingModeXml(file("m.xml", c.content)).isEmpty());
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.where))) << log.lines().join('\n').toStdString();
    }
}

TEST_F(UtilFiles, ReadOperatingModeXmlReadsTheShippedFile)
{
    LogCapture log;
    const QList<QVariantMap> modes = readOperatingModeXml(QStringLiteral(SHIPPED_OEM_XML));
    // The shipped file holds nine modes of 71 controls each. The two spot checks pin values in the
    // first mode, and a clean log shows that it reads without complaint.
    ASSERT_EQ(modes.size(), 9);
    for (const QVariantMap &mode : modes)
        EXPECT_EQ(mode.size(), 71);
    EXPECT_EQ(modes[0].value("APO4-Operating Mode").toString(), "APO4-Automatic");
    EXPECT_EQ(modes[0].value("SFX:Ostrel-Headphone Name").toString(), "Zentavo Selvane KD20");
    EXPECT_TRUE(log.lines().isEmpty());
}

// A deep nest or a long run of one thing is read in one pass, without
// recursion: a stack overflow or quadratic time would show here.
TEST_F(UtilFiles, ReadOperatingModeXmlReadsDeepAndWideFiles)
{
    // 200000 nested elements: a reader that recursed per element would likely overflow the stack
    // at this depth.
    const int depth = 200000;
    const QByteArray deep = "<m>" + QByteArray("<a>").repeated(depth) + "<operating_mode><control name='x'>1</control>"
        "</operating_mode>" + QByteArray("</a>").repeated(depth) + "</m>";
    EXPECT_EQ(readOperatingModeXml(file("deep.xml", deep)).size(), 1);
    {
        LogCapture log;
        // The same depth left open must end in an ordinary XML error, not a crash, with nothing
        // returned.
        EXPECT_TRUE(readOperatingModeXml(file("open.xml", "<m>" + QByteArray("<a>").repeated(depth))).isEmpty());
        EXPECT_TRUE(log.contains(QStringLiteral("XML Error:")));
    }
    QByteArray attributes;
    // One root start tag with 100000 distinct attributes. A check for repeated names that compared
    // each attribute with all earlier ones would take billions of steps.
    for (int i = 0; i < 100000; ++i)
        attributes += " a" + QByteArray::number(i) + "=''";
    EXPECT_EQ(readOperatingModeXml(file("wide.xml", "<m" + attributes + "><operating_mode/></m>")).size(), 1);
    LogCapture log;
    // The repeat of a5 comes last, after all 100000 others, so it is found only if every earlier
    // name is remembered.
    EXPECT_TRUE(readOperatingModeXml(file("twice.xml", "<m" + attributes + " a5=''/>")).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("given twice")));
}

// ---- what data-file readers refuse ------------------------------------------------

// A named pipe nobody writes to (or a link to one, or to an endless device)
// at a data file's name: every reader answers as for an unreadable file, at
// once, and says why.
TEST_F(UtilFiles, ReadersRefuseWhatIsNotAPlainFile)
{
    const QString pipe = path("pipe");
    // A FIFO with no writer: a plain open for reading would wait for a writer that never comes.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(pipe, path("link-to-pipe")));
    // /dev/zero never ends, so a reader that followed the link and read to the end would never
    // stop.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path("link-to-device")));
    const struct {
        const char *name;
        std::function<bool(const QString &)> failed;
    } readers[] = {
        {"readJsonObjectFile", [](const QString &p) { QVariantMap m; return !readJsonObjectFile(p, m) && m.isEmpty(); }},
        {"readJsonArrayFile", [](const QString &p) {
             // Starts true so the reader must clear it itself. A refused file must be reported as
             // not whole, unlike a valid empty list.
             bool whole = true;
             return readJsonArrayFile(p, &whole).isEmpty() && !whole;
         }},
        {"readOperatingModeXml", [](const QString &p) { return readOperatingModeXml(p).isEmpty(); }},
        {"readFlagFile", [](const QString &p) { return readFlagFile(p) == -1; }},
        {"readIntFile", [](const QString &p) { return readIntFile(p) == -1; }},
        {"readFirstLine", [](const QString &p) { return readFirstLine(p).isEmpty(); }},
    };
    for (const char *name : {"pipe", "link-to-pipe", "link-to-device"}) {
        for (const auto &r : readers) {
            SCOPED_TRACE(std::string(name) + " " + r.name);
            LogCapture log;
            bool failed = false;
            // The helper takes the pipe and the call; it must report true, meaning the call came
            // back while no writer had the pipe open. The log must name the cause as "not a
            // regular file".
            EXPECT_TRUE(testsupport::returnsWithoutAWriter(pipe, [&] { failed = r.failed(path(name)); }));
            EXPECT_TRUE(failed);
            EXPECT_TRUE(log.contains(QStringLiteral("is not a regular file")));
        }
        // Nothing there a writer could lose: nothing is copied aside.
        EXPECT_TRUE(testsupport::returnsWithoutAWriter(
            pipe, [&] { EXPECT_TRUE(keepUnreadableFileAside(path(name), JsonFileForm::ArrayOfObjects)); }));
        // Checked for each name, including the links, so a link is not followed into making a copy
        // either.
        EXPECT_FALSE(QFileInfo::exists(path(name) + ".damaged"));
    }
    // A damaged copy's name taken by a pipe does not hold the keeper either.
    const QString damaged = file("d.json", "[{");
    // A FIFO takes the first copy name. The keeper must pass over it without opening it and put
    // the copy at ".damaged.2".
    ASSERT_EQ(::mkfifo(QFile::encodeName(damaged + ".damaged").constData(), 0600), 0);
    EXPECT_TRUE(testsupport::returnsWithoutAWriter(
        damaged + ".damaged", [&] { EXPECT_TRUE(keepUnreadableFileAside(damaged, JsonFileForm::ArrayOfObjects)); }));
    EXPECT_EQ(readAll(damaged + ".damaged.2"), QByteArray("[{"));

    // A link to a plain file is followed, as always.
    ASSERT_TRUE(QFile::link(file("real.json", "[{\"a\": 1}]"), path("link.json")));
    bool whole = false;
    // Passing the flag's address requests the whole-file report, which is true here because the
    // linked plain file is valid.
    EXPECT_EQ(readJsonArrayFile(path("link.json"), &whole).size(), 1);
    EXPECT_TRUE(whole);
}

// A whole, valid data file up to 16 MiB is read; one byte more and it is
// refused as unreadable, and kept aside (once) before it is replaced.
TEST_F(UtilFiles, DataFilesPastTheBoundAreRefusedAndKeptAside)
{
    // 16 MiB, 16777216 bytes; the log message below names this number.
    const int bound = 16 * 1024 * 1024;
    // Pads with spaces between head and tail to exactly the given size. Spaces are allowed white
    // space in JSON and between XML elements, so only the size changes, not the content.
    const auto padded = [](const QByteArray &head, const QByteArray &tail, int size) {
        return head + QByteArray(size - head.size() - tail.size(), ' ') + tail;
    };
    const struct {
        const char *name;
        QByteArray head;
        QByteArray tail;
        std::function<bool(const QString &)> read;
    } cases[] = {
        {"array", "[{\"n\": 1}", "]", [](const QString &p) {
             bool whole = false;
             return readJsonArrayFile(p, &whole).size() == 1 && whole;
         }},
        {"object", "{\"n\": 1", "}", [](const QString &p) {
             QVariantMap m;
             return readJsonObjectFile(p, m) && m.value("n").toInt() == 1;
         }},
        {"xml", "<modes><operating_mode><control name=\"a\">1</control></operating_mode>", "</modes>",
         [](const QString &p) { return readOperatingModeXml(p).size() == 1; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A file of exactly the bound must be read normally with no size warning.
        const QString p = file(QStringLiteral("at-bound.") + c.name, padded(c.head, c.tail, bound));
        LogCapture log;
        EXPECT_TRUE(c.read(p));
        EXPECT_FALSE(log.contains(QStringLiteral("larger than")));
        // One byte more of padding: the same reader must now refuse the file and name the bound in
        // its log.
        ASSERT_TRUE(writeAll(p, padded(c.head, c.tail, bound + 1)));
        EXPECT_FALSE(c.read(p));
        EXPECT_TRUE(log.contains(QStringLiteral("larger than 16777216 bytes")));
    }

    const QString p = file("big.json", padded("[{\"n\": 1}", "]", bound + 1));
    // Called twice on the oversized file: the first call copies all bound + 1 bytes to ".damaged",
    // and the second sees the same content and adds no ".damaged.2".
    ASSERT_TRUE(keepUnreadableFileAside(p, JsonFileForm::ArrayOfObjects));
    ASSERT_TRUE(keepUnreadableFileAside(p, JsonFileForm::ArrayOfObjects));
    EXPECT_EQ(QFileInfo(p + ".damaged").size(), bound + 1);
    EXPECT_FALSE(QFileInfo::exists(p + ".damaged.2"));
    // Writing over the oversized file succeeds, and the copy kept earlier still holds the old
    // bytes unchanged.
    ASSERT_TRUE(writeJsonArrayFile({QVariantMap{{"n", 2}}}, p));
    EXPECT_EQ(readJsonArrayFile(p).value(0).value("n").toInt(), 2);
    EXPECT_EQ(readAll(p + ".damaged"), padded("[{\"n\": 1}", "]", bound + 1));
}

// ---- folders -------------------------------------------------------------------

TEST_F(UtilFiles, FileExistsSeesFilesAndFolders)
{
    // Both plain files and folders count as existing, a missing path does not, and neither does an
    // empty path.
    EXPECT_TRUE(fileExists(file("f", "x")));
    EXPECT_TRUE(fileExists(tmp.path()));
    EXPECT_FALSE(fileExists(path("missing")));
    EXPECT_FALSE(fileExists(QString()));
}

// Parents are created in one call. A second call on the existing folder logs nothing. A plain file
// in the way makes creation fail with a logged message.
TEST_F(UtilFiles, EnsureDirectoryCreatesParentsAndLogsFailure)
{
    LogCapture log;
    ensureDirectory(path("a/b/c"));
    EXPECT_TRUE(QFileInfo(path("a/b/c")).isDir());
    ensureDirectory(path("a/b/c"));
    EXPECT_TRUE(log.lines().isEmpty());
    file("plain", "x");
    ensureDirectory(path("plain/sub"));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to create directory: ")));
}

TEST_F(UtilFiles, ClearDirectoryEmptiesButKeepsTheFolderAndLinkTargets)
{
    QTemporaryDir outside;
    writeAll(outside.filePath("precious.txt"), "keep");
    const QString dir = path("clear");
    writeAll(dir + "/a.txt", "a");
    writeAll(dir + "/sub/b.txt", "b");
    writeAll(dir + "/sub/deeper/c.txt", "c");
    writeAll(dir + "/.hidden", "h");
    // Links inside the folder point outside it, to a folder and to a file. Clearing must remove
    // the links themselves, not what they point to.
    QFile::link(outside.path(), dir + "/linkdir");
    QFile::link(outside.filePath("precious.txt"), dir + "/linkfile");

    EXPECT_TRUE(clearDirectory(dir));
    EXPECT_TRUE(QFileInfo(dir).isDir());
    // Everything goes except ".hidden": the entry list used by clearDirectory does not include
    // hidden entries, while this listing asks for them.
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral(".hidden")});
    EXPECT_EQ(readAll(outside.filePath("precious.txt")), QByteArray("keep"));

    LogCapture log;
    // A missing folder is a failure, not an already-empty success, and it is logged.
    EXPECT_FALSE(clearDirectory(path("missing")));
    EXPECT_TRUE(log.contains(QStringLiteral("Directory does not exist:")));
}

TEST_F(UtilFiles, RemoveFileLogsEachOutcome)
{
    LogCapture log;
    // The three calls walk through success, a file already gone, and a path that cannot be removed
    // as a file. Each logs its own message.
    removeFile(file("gone.txt", "x"));
    EXPECT_FALSE(QFileInfo::exists(path("gone.txt")));
    EXPECT_TRUE(log.contains(QStringLiteral("File removed successfully: ")));
    log.clear();
    removeFile(path("gone.txt"));
    EXPECT_TRUE(log.contains(QStringLiteral("File does not exist: ")));
    log.clear();
    // A directory is not removed by removeFile. It logs a failure with an error text, and the
    // directory stays.
    removeFile(directoryInTheWay("dir"));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to remove file: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: ")));
    EXPECT_TRUE(QFileInfo(path("dir")).isDir());
}

} // namespace
