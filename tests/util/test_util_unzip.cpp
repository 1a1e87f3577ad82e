// Unpacking firmware archives: archives are built here with libarchive's
// writer, including entries that try to leave the destination.
#include "util/utility.h"

#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testsupport::readAll;
using testsupport::writeAll;

namespace {

// Tests unzipWithPowerShell by building zip archives at run time with libarchive's writer from
// lists of Entry values, unpacking them into temporary folders, and comparing the resulting tree,
// file contents, permissions and standard output. patchFirstEntryMode rewrites bytes of a finished
// zip so that an entry carries a device or socket mode that the writer itself was never asked for.
// The refusal cases check that nothing at all lands in the destination or beside it, and that the
// success message is not printed. StdoutCapture redirects file descriptor 1 to a temporary file
// for its lifetime, so the printed text can be compared.
struct Entry {
    enum Kind { File, Dir, Symlink };
    QByteArray name;
    Kind kind = File;
    QByteArray content;  // file data, or the link target
    // Passed to archive_entry_set_perm; 0755 makes the unpacked file executable, while the default
    // 0644 does not.
    int perm = 0644;
};

// Writes the entries in order into a zip at path; after the first failed step no further entry is
// written, and the result is true only if opening, every header and data write, and closing all
// succeeded.
bool makeZip(const QString &path, const std::vector<Entry> &entries)
{
    archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    bool ok = archive_write_open_filename(a, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    for (const Entry &e : entries) {
        if (!ok)
            break;
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.constData());
        archive_entry_set_perm(entry, e.perm);
        switch (e.kind) {
        case Entry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The size is part of the header, so it is set before archive_write_header;
            // directories and links carry no data.
            archive_entry_set_size(entry, e.content.size());
            break;
        case Entry::Dir:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case Entry::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.constData());
            break;
        }
        ok = archive_write_header(a, entry) == ARCHIVE_OK;
        // An empty file needs no data write, since its header already records size 0.
        if (ok && e.kind == Entry::File && !e.content.isEmpty())
            ok = archive_write_data(a, e.content.constData(), e.content.size()) == e.content.size();
        archive_entry_free(entry);
    }
    // archive_write_close is evaluated first, so the archive is finished and its file closed even
    // when an earlier step failed.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

// Marks the central-directory record of the first entry as made on Unix with
// the given file mode, which is how a device or FIFO entry reaches a zip.
bool patchFirstEntryMode(const QString &path, uint32_t mode)
{
    QByteArray bytes = readAll(path);
    // The first central-directory record belongs to the first entry written; the 42 bytes from its
    // start cover the external attributes at offsets 38 to 41.
    const int at = bytes.indexOf(QByteArray("PK\x01\x02", 4));
    if (at < 0 || at + 42 > bytes.size())
        return false;
    bytes[at + 5] = 3;  // made by: Unix
    // Unix keeps the file mode in the upper 16 bits of the external attributes, so for example
    // S_IFREG | 0644 shifted left by 16 fills the two high bytes.
    const uint32_t external = mode << 16;
    // The value is stored little-endian: byte 38 gets the lowest eight bits and byte 41 the
    // highest.
    for (int i = 0; i < 4; ++i)
        bytes[at + 38 + i] = static_cast<char>((external >> (8 * i)) & 0xFF);
    return writeAll(path, bytes);
}

// Lists every entry below dir, hidden and special files included, as paths relative to dir, sorted
// so the comparison does not depend on traversal order.
QStringList treeOf(const QString &dir)
{
    QStringList names;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        names.append(QDir(dir).relativeFilePath(it.filePath()));
    }
    names.sort();
    return names;
}

// Collects what the process writes to its standard output meanwhile.
class StdoutCapture {
public:
    StdoutCapture()
    {
        // Flushing first sends earlier buffered output to the real stdout; dup keeps the original
        // descriptor, and dup2 then points descriptor 1 at an anonymous temporary file.
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        m_file = std::tmpfile();
        dup2(fileno(m_file), STDOUT_FILENO);
    }
    // The destructor also calls finish, so the real stdout is restored even when a test never
    // calls it.
    ~StdoutCapture() { finish(); }
    QByteArray finish()
    {
        // A negative m_saved marks a finished capture, so later calls return the text already
        // read.
        if (m_saved < 0)
            return m_text;
        // Flushing before restoring lets stdio output still sitting in its buffer reach the
        // temporary file.
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        m_saved = -1;
        // After writing, the file position is at the end, so rewinding is needed to read from the
        // start.
        std::rewind(m_file);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
            m_text.append(buffer, static_cast<int>(n));
        std::fclose(m_file);
        return m_text;
    }

private:
    int m_saved = -1;
    FILE *m_file = nullptr;
    QByteArray m_text;
};

class UtilUnzip : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    // Writes the archive under the fixture's temporary folder; a failed write is reported without
    // stopping the test, and the path is returned either way.
    QString zip(const std::vector<Entry> &entries, const QString &name = QStringLiteral("pkg.zip"))
    {
        const QString p = tmp.filePath(name);
        EXPECT_TRUE(makeZip(p, entries));
        return p;
    }
};

TEST_F(UtilUnzip, UnpacksFilesAndFoldersIntoADestinationWithAnApostrophe)
{
    const QString archive = zip({
        {"FW/", Entry::Dir, {}},
        {"FW/nxp.bin", Entry::File, QByteArray("\x00\x01\x02\xFF", 4)},
        {"FW/tools/FW.sh", Entry::File, "#!/bin/sh\n", 0755},
        {"./readme.txt", Entry::File, "hello"},
        {"empty/", Entry::Dir, {}},
        {"win\\sub\\file.txt", Entry::File, "w"},
    });
    const QString dest = tmp.filePath("Mouse/it's here");
    StdoutCapture out;
    ASSERT_TRUE(unzipWithPowerShell(archive, dest));
    // A single line, Success, is printed on standard output after unpacking.
    EXPECT_EQ(out.finish(), QByteArray("Success\n"));
    // Backslash separators become folders (win/sub), the leading ./ is dropped, and the empty
    // folder is kept.
    EXPECT_EQ(treeOf(dest), (QStringList{"FW", "FW/nxp.bin", "FW/tools", "FW/tools/FW.sh", "empty", "readme.txt",
                                         "win", "win/sub", "win/sub/file.txt"}));
    EXPECT_EQ(readAll(dest + "/FW/nxp.bin"), QByteArray("\x00\x01\x02\xFF", 4));
    // Permissions from the archive are applied: 0755 gives an executable file and 0644 does not.
    EXPECT_TRUE(QFileInfo(dest + "/FW/tools/FW.sh").isExecutable());
    EXPECT_FALSE(QFileInfo(dest + "/readme.txt").isExecutable());
}

TEST_F(UtilUnzip, ExistingFilesAreReplaced)
{
    const QString dest = tmp.filePath("out");
    // The new content is shorter than the old, so equality shows the file was truncated rather
    // than overwritten in place; other.txt, absent from the archive, is left alone.
    writeAll(dest + "/FW/nxp.bin", "old and longer content");
    writeAll(dest + "/other.txt", "stays");
    ASSERT_TRUE(unzipWithPowerShell(zip({{"FW/nxp.bin", Entry::File, "new"}}), dest));
    EXPECT_EQ(readAll(dest + "/FW/nxp.bin"), QByteArray("new"));
    EXPECT_EQ(readAll(dest + "/other.txt"), QByteArray("stays"));
}

TEST_F(UtilUnzip, UnsafeArchivesAreRefusedWholeBeforeAnythingIsWritten)
{
    const QString outsideName = QStringLiteral("escaped-%1").arg(QFileInfo(tmp.path()).fileName());
    const QByteArray absolute = QFile::encodeName(tmp.filePath("absolute.txt"));
    const struct {
        const char *what;
        Entry bad;
    } cases[] = {
        {"parent folder", {"../escaped.txt", Entry::File, "x"}},
        {"parent inside a path", {"FW/../../escaped.txt", Entry::File, "x"}},
        {"backslash parent", {"..\\escaped.txt", Entry::File, "x"}},
        {"absolute path", {absolute, Entry::File, "x"}},
        {"drive letter", {"C:/Windows/escaped.txt", Entry::File, "x"}},
        {"symbolic link", {"FW/link", Entry::Symlink, "/etc/passwd"}},
        {"relative symbolic link", {"FW/link", Entry::Symlink, "../../.."}},
    };
    for (const auto &c : cases) {
        // The destination sits two levels under tmp, so one or two .. steps would land in dest or
        // in tmp, and both are checked below.
        const QString dest = tmp.filePath("dest/inner");
        // Clearing dest each round keeps files left by a previous case from affecting this one.
        QDir(tmp.filePath("dest")).removeRecursively();
        // A good entry comes first, so its absence proves the archive is checked as a whole before
        // anything is written.
        const QString archive = zip({{"FW/good.bin", Entry::File, "good"}, c.bad});
        StdoutCapture out;
        EXPECT_FALSE(unzipWithPowerShell(archive, dest)) << c.what;
        // A refused archive prints nothing.
        EXPECT_EQ(out.finish(), QByteArray()) << c.what;
        EXPECT_FALSE(QFileInfo::exists(dest + "/FW/good.bin")) << c.what;
        EXPECT_FALSE(QFileInfo::exists(tmp.filePath("dest/escaped.txt"))) << c.what;
        EXPECT_FALSE(QFileInfo::exists(tmp.filePath("escaped.txt"))) << c.what;
        EXPECT_FALSE(QFileInfo::exists(tmp.filePath("absolute.txt"))) << c.what;
    }
}

TEST_F(UtilUnzip, DeviceAndSocketEntriesAreRefused)
{
    const struct {
        const char *what;
        uint32_t mode;
    } cases[] = {
        {"character device", S_IFCHR | 0644},
        {"block device", S_IFBLK | 0644},
        {"socket", S_IFSOCK | 0644},
    };
    for (const auto &c : cases) {
        // The entry is built as a regular file, and its recorded mode is then changed to the
        // case's file type.
        const QString archive = zip({{"dev/null0", Entry::File, "x"}});
        ASSERT_TRUE(patchFirstEntryMode(archive, c.mode)) << c.what;
        // The mode number in the folder name gives each case its own destination.
        const QString dest = tmp.filePath(QStringLiteral("devdest-%1").arg(c.mode));
        EXPECT_FALSE(unzipWithPowerShell(archive, dest)) << c.what;
        EXPECT_FALSE(QFileInfo::exists(dest + "/dev/null0")) << c.what;
    }
    // The same patch with a regular-file mode still unpacks: the test bytes are right.
    const QString archive = zip({{"dev/null0", Entry::File, "x"}});
    // S_IFREG | 0644 goes through the same patch, so the refusals above come from the mode and not
    // from damage done by patching.
    ASSERT_TRUE(patchFirstEntryMode(archive, S_IFREG | 0644));
    EXPECT_TRUE(unzipWithPowerShell(archive, tmp.filePath("regdest")));
    EXPECT_EQ(readAll(tmp.filePath("regdest/dev/null0")), QByteArray("x"));
}

TEST_F(UtilUnzip, ALinkAlreadyInTheDestinationIsNotFollowed)
{
    QTemporaryDir outside;
    const QString dest = tmp.filePath("linked");
    QDir().mkpath(dest);
    // FW inside the destination is a link to outside, so writing FW/nxp.bin through it would put a
    // file there.
    ASSERT_TRUE(QFile::link(outside.path(), dest + "/FW"));
    EXPECT_FALSE(unzipWithPowerShell(zip({{"FW/nxp.bin", Entry::File, "x"}}), dest));
    // The archive is refused and the outside folder stays empty.
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
}

TEST_F(UtilUnzip, MissingAndDamagedArchives)
{
    const QString dest = tmp.filePath("d");
    // A missing archive, an empty archive path and an empty destination all fail.
    EXPECT_FALSE(unzipWithPowerShell(tmp.filePath("missing.zip"), dest));
    EXPECT_FALSE(unzipWithPowerShell(QString(), dest));
    EXPECT_FALSE(unzipWithPowerShell(zip({{"a", Entry::File, "x"}}), QString()));

    // 300 bytes of 'g' contain no zip structure.
    writeAll(tmp.filePath("garbage.zip"), QByteArray(300, 'g'));
    EXPECT_FALSE(unzipWithPowerShell(tmp.filePath("garbage.zip"), dest));

    // A zip cut off before its central directory, as an interrupted download.
    QByteArray noise(4096, '\0');
    // Fills the 4096 bytes with varying values rather than zeros.
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 7919 + (i >> 3) * 104729) & 0xFF);
    const QString whole = zip({{"big.bin", Entry::File, noise}, {"small.txt", Entry::File, "s"}},
                              QStringLiteral("whole.zip"));
    // The intact archive unpacks byte for byte, so the failure below comes from the cut alone.
    EXPECT_TRUE(unzipWithPowerShell(whole, tmp.filePath("whole")));
    EXPECT_EQ(readAll(tmp.filePath("whole/big.bin")), noise);
    const QByteArray bytes = readAll(whole);
    // Dropping the last 60 bytes removes the archive's end, where zip keeps the record that
    // locates its central directory.
    writeAll(tmp.filePath("cut.zip"), bytes.left(bytes.size() - 60));
    EXPECT_FALSE(unzipWithPowerShell(tmp.filePath("cut.zip"), dest));
    // The failed unpack leaves no partial big.bin behind.
    EXPECT_FALSE(QFileInfo::exists(dest + "/big.bin"));

}

} // namespace
