// The file watch on real folders: what counts as a change of the one file,
// and a folder that is gone or was never there.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/filewatch/BackgroundFileWatch.h"
#include "platform/filewatch/FileWatch.h"

namespace {
std::string path(const QString &p) { return QFile::encodeName(p).toStdString(); }

// Writes the file under another name and renames it into place: one event
// names the file. A write in place is several (modify, close), and a watch's
// thread may take them in two reads.
bool putFile(const QString &file, const QByteArray &bytes)
{
    const QString temporary = file + ".part";
    return testsupport::writeAll(temporary, bytes) &&
           std::rename(path(temporary).c_str(), path(file).c_str()) == 0;
}
} // namespace

TEST(FileWatch, SeesChangesOfItsFileOnly)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/flag.txt";
    platform::FileWatch watch(path(file));
    ASSERT_TRUE(watch.watching());
    EXPECT_TRUE(watch.changedSinceLastLook()) << "the first look";
    EXPECT_FALSE(watch.changedSinceLastLook());

    // inPlace: written where it is, which its stamp may not tell.
    const struct {
        const char *what;
        std::function<void()> act;
        bool changed;
        bool inPlace;
    } steps[] = {
        {"nothing", [] {}, false, false},
        {"created", [&] { testsupport::writeAll(file, "0"); }, true, true},
        {"another file", [&] { testsupport::writeAll(dir.path() + "/other.txt", "x"); }, false, false},
        {"a file whose name starts alike", [&] { testsupport::writeAll(file + ".bak", "x"); }, false, false},
        {"rewritten", [&] { testsupport::writeAll(file, "1"); }, true, true},
        {"replaced by a rename", [&] {
             testsupport::writeAll(dir.path() + "/new.txt", "0");
             std::rename(path(dir.path() + "/new.txt").c_str(), path(file).c_str());
         }, true, false},
        {"its times set", [&] { ::utimensat(AT_FDCWD, path(file).c_str(), nullptr, 0); }, true, false},
        {"removed", [&] { QFile::remove(file); }, true, false},
        {"nothing again", [] {}, false, false},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(watch.changedSinceLastLook(), s.changed);
        EXPECT_EQ(watch.writtenInPlace(), s.inPlace);
        EXPECT_FALSE(watch.writtenInPlace()) << "answered once";
    }
}

TEST(FileWatch, AMissingOrVanishedFolderReadsAsChangedUntilItIsBack)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/data";
    platform::FileWatch watch(path(folder + "/flag.txt"));
    EXPECT_FALSE(watch.watching());
    EXPECT_TRUE(watch.changedSinceLastLook());
    EXPECT_TRUE(watch.changedSinceLastLook()) << "cannot tell: read it";

    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(watch.changedSinceLastLook());  // sets the watch up again
    EXPECT_TRUE(watch.watching());
    EXPECT_FALSE(watch.changedSinceLastLook());

    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_TRUE(watch.changedSinceLastLook());
    EXPECT_FALSE(watch.watching());
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(watch.changedSinceLastLook());
    EXPECT_FALSE(watch.changedSinceLastLook());
    testsupport::writeAll(folder + "/flag.txt", "1");
    EXPECT_TRUE(watch.changedSinceLastLook());
}

// A file that is a link is written where it points (a save replaces the
// target in its own folder): that folder's changes of the target count, and
// the link pointed elsewhere moves the watch along.
TEST(FileWatch, AFileThatIsALinkIsWatchedWhereItPoints)
{
    const struct {
        const char *what;
        const char *target;  // the final target, below the temporary folder
        std::function<void(const QString &)> link;
    } rows[] = {
        {"a link into another folder", "other/real.txt",
         [](const QString &d) { ASSERT_TRUE(QFile::link("../other/real.txt", d + "/data/flag.txt")); }},
        {"a chain of links through a third folder", "other/real.txt",
         [](const QString &d) {
             ASSERT_TRUE(QDir(d).mkpath("mid"));
             ASSERT_TRUE(QFile::link("../other/real.txt", d + "/mid/link.txt"));
             ASSERT_EQ(::symlink(path(d + "/mid/link.txt").c_str(), path(d + "/data/flag.txt").c_str()), 0);
         }},
        {"a link to a file of its own folder", "data/real.txt",
         [](const QString &d) { ASSERT_TRUE(QFile::link("real.txt", d + "/data/flag.txt")); }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        QTemporaryDir dir;
        const QString d = dir.path();
        ASSERT_TRUE(QDir(d).mkpath("data") && QDir(d).mkpath("other") && QDir(d).mkpath("third"));
        ASSERT_NO_FATAL_FAILURE(r.link(d));
        platform::FileWatch watch(path(d + "/data/flag.txt"));
        ASSERT_TRUE(watch.watching());
        EXPECT_TRUE(watch.changedSinceLastLook()) << "the first look";

        const QString target = d + "/" + r.target;
        ASSERT_TRUE(putFile(target, "1"));
        EXPECT_TRUE(watch.changedSinceLastLook()) << "the target created";
        ASSERT_TRUE(putFile(target, "0"));
        EXPECT_TRUE(watch.changedSinceLastLook()) << "the target replaced";
        testsupport::writeAll(target, "1");
        EXPECT_TRUE(watch.changedSinceLastLook()) << "the target rewritten in place";
        testsupport::writeAll(target + ".bak", "x");
        testsupport::writeAll(d + "/other/else.txt", "x");
        EXPECT_FALSE(watch.changedSinceLastLook()) << "other files beside it";

        // Pointed elsewhere: the new target counts, the old one no more.
        ASSERT_TRUE(QFile::link(d + "/third/real.txt", d + "/data/flag.new"));
        ASSERT_EQ(std::rename(path(d + "/data/flag.new").c_str(), path(d + "/data/flag.txt").c_str()), 0);
        EXPECT_TRUE(watch.changedSinceLastLook()) << "the link replaced";
        EXPECT_FALSE(watch.changedSinceLastLook());
        ASSERT_TRUE(putFile(target, "1"));
        EXPECT_FALSE(watch.changedSinceLastLook()) << "the old target";
        ASSERT_TRUE(putFile(d + "/third/real.txt", "1"));
        EXPECT_TRUE(watch.changedSinceLastLook()) << "the new target";
        EXPECT_TRUE(watch.watching());
    }
}

// A link into a folder that is not there: nothing to watch, every look
// answers true until the folder is there.
TEST(FileWatch, ALinkIntoAMissingFolderReadsAsChangedUntilTheFolderIsThere)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    ASSERT_TRUE(QDir(d).mkpath("data"));
    ASSERT_TRUE(QFile::link("../gone/real.txt", d + "/data/flag.txt"));
    platform::FileWatch watch(path(d + "/data/flag.txt"));
    EXPECT_FALSE(watch.watching());
    EXPECT_TRUE(watch.changedSinceLastLook());
    EXPECT_TRUE(watch.changedSinceLastLook()) << "cannot tell: read it";
    ASSERT_TRUE(QDir(d).mkpath("gone"));
    EXPECT_TRUE(watch.changedSinceLastLook());  // sets the watch up again
    EXPECT_TRUE(watch.watching());
    EXPECT_FALSE(watch.changedSinceLastLook());
    ASSERT_TRUE(putFile(d + "/gone/real.txt", "1"));
    EXPECT_TRUE(watch.changedSinceLastLook());
}

// The same watch with its own thread taking the events: a change is seen a
// moment after it is made, and a look with nothing new answers false.
TEST(BackgroundFileWatch, SeesEachChangeOfItsFileOnceItsThreadTookIt)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/flag.txt";
    std::atomic<int> told{0};  // a poller that waits is told of each change
    platform::BackgroundFileWatch watch(path(file), [&told] { ++told; });
    ASSERT_TRUE(watch.inBackground());
    EXPECT_TRUE(watch.changedSinceLastLook()) << "the first look";
    EXPECT_FALSE(watch.changedSinceLastLook());

    const struct {
        const char *what;
        std::function<void()> act;
        bool oneEvent;
    } changes[] = {
        {"created", [&] { ASSERT_TRUE(putFile(file, "0")); }, true},
        {"rewritten in place", [&] { testsupport::writeAll(file, "1"); }, false},
        {"replaced by a rename", [&] { ASSERT_TRUE(putFile(file, "0")); }, true},
        {"removed", [&] { QFile::remove(file); }, true},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.what);
        const int toldBefore = told;
        c.act();
        ASSERT_TRUE(testsupport::waitUntil([&] { return told > toldBefore; }));
        EXPECT_TRUE(watch.mayHaveChanged());
        EXPECT_TRUE(watch.changedSinceLastLook());
        if (c.oneEvent)
            EXPECT_FALSE(watch.changedSinceLastLook()) << "seen once";
        else
            EXPECT_TRUE(testsupport::waitUntil([&] { return !watch.changedSinceLastLook(); })) << "settles";
    }
    EXPECT_TRUE(watch.inBackground());
}

TEST(BackgroundFileWatch, AMissingOrVanishedFolderReadsAsChangedUntilItIsBack)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/data";
    platform::BackgroundFileWatch watch(path(folder + "/flag.txt"));
    EXPECT_TRUE(watch.changedSinceLastLook());
    EXPECT_TRUE(watch.changedSinceLastLook()) << "cannot tell: read it";

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(QDir().mkpath(folder));
        EXPECT_TRUE(watch.changedSinceLastLook());  // sets the watch up again
        EXPECT_FALSE(watch.changedSinceLastLook());
        ASSERT_TRUE(putFile(folder + "/flag.txt", "1"));
        EXPECT_TRUE(testsupport::waitUntil([&] { return watch.changedSinceLastLook(); }));
        EXPECT_FALSE(watch.changedSinceLastLook());

        // The file goes, then its folder: two events, maybe taken apart. Once
        // the folder's is taken, every look answers true.
        ASSERT_TRUE(QDir(folder).removeRecursively());
        EXPECT_TRUE(testsupport::waitUntil([&] {
            return watch.changedSinceLastLook() && watch.changedSinceLastLook();
        }));
        EXPECT_TRUE(watch.changedSinceLastLook()) << "gone: every look reads";
    }
    EXPECT_TRUE(watch.inBackground());
}

// Another folder taking the watched folder's path sends the old one no
// event: the watch must still find the file's changes at its path.
TEST(BackgroundFileWatch, AnotherFolderAtThePathIsWatchedInstead)
{
    const struct {
        const char *what;
        const char *file;     // below the temporary folder
        const char *oldFile;  // a file of the folder watched before the swap
        std::function<void(const QString &)> before, swap;
    } rows[] = {
        {"a linked folder pointed elsewhere", "data/flag.txt", "one/other.txt",
         [](const QString &d) {
             ASSERT_TRUE(QDir(d).mkpath("one") && QDir(d).mkpath("two"));
             ASSERT_TRUE(QFile::link("one", d + "/data"));
         },
         [](const QString &d) {
             ASSERT_TRUE(QFile::link("two", d + "/data.new"));
             ASSERT_EQ(std::rename(path(d + "/data.new").c_str(), path(d + "/data").c_str()), 0);
         }},
        {"a linked folder replaced by a folder", "data/flag.txt", "one/other.txt",
         [](const QString &d) {
             ASSERT_TRUE(QDir(d).mkpath("one"));
             ASSERT_TRUE(QFile::link("one", d + "/data"));
         },
         [](const QString &d) {
             ASSERT_TRUE(QFile::remove(d + "/data"));
             ASSERT_TRUE(QDir(d).mkpath("data"));
         }},
        {"a folder above renamed and the path made again", "org/data/flag.txt", "org.old/data/other.txt",
         [](const QString &d) { ASSERT_TRUE(QDir(d).mkpath("org/data")); },
         [](const QString &d) {
             ASSERT_TRUE(QDir(d).rename("org", "org.old"));
             ASSERT_TRUE(QDir(d).mkpath("org/data"));
         }},
    };
    // All at once: a swap is found at the thread's next ask, not at once.
    struct Row {
        QTemporaryDir dir;
        std::unique_ptr<platform::BackgroundFileWatch> watch;
    } made[std::size(rows)];
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].what);
        ASSERT_NO_FATAL_FAILURE(rows[i].before(made[i].dir.path()));
        made[i].watch = std::make_unique<platform::BackgroundFileWatch>(path(made[i].dir.path() + "/" + rows[i].file));
        ASSERT_TRUE(made[i].watch->inBackground());
        EXPECT_TRUE(made[i].watch->changedSinceLastLook()) << "the first look";
        EXPECT_FALSE(made[i].watch->changedSinceLastLook());
        ASSERT_NO_FATAL_FAILURE(rows[i].swap(made[i].dir.path()));
    }
    // The old folders stay busy meanwhile: their events must not put the
    // question off.
    std::atomic<bool> swapsSeen{false};
    std::thread busy([&] {
        while (!swapsSeen) {
            for (size_t i = 0; i < std::size(rows); ++i)
                testsupport::writeAll(made[i].dir.path() + "/" + rows[i].oldFile, "x");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].what);
        platform::BackgroundFileWatch &watch = *made[i].watch;
        EXPECT_TRUE(testsupport::waitUntil([&] { return watch.changedSinceLastLook(); }))
            << "the swap itself: the file at the path may differ";
    }
    swapsSeen = true;
    busy.join();
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_FALSE(made[i].watch->changedSinceLastLook()) << rows[i].what;
    for (size_t i = 0; i < std::size(rows); ++i)
        testsupport::writeAll(made[i].dir.path() + "/" + rows[i].file, "1");
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].what);
        platform::BackgroundFileWatch &watch = *made[i].watch;
        EXPECT_TRUE(testsupport::waitUntil([&] { return watch.changedSinceLastLook(); }))
            << "a write in the folder now at the path";
        EXPECT_TRUE(watch.inBackground());
    }
}

using testsupport::inAChildWithoutThreads;
using testsupport::kCannotLimit;

// Where no thread can be started, each look reads the watch itself: it still
// sees the file's changes, and another folder taken to the file's path.
TEST(BackgroundFileWatch, WithoutAThreadEachLookReadsTheWatchItself)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("one") && QDir(dir.path()).mkpath("two"));
    ASSERT_TRUE(QFile::link("one", dir.path() + "/data"));
    const QString d = dir.path();
    for (const QString &folder : {d, d + "/one", d + "/two"})
        ASSERT_EQ(::chmod(path(folder).c_str(), 0777), 0);  // the child may be another user
    const std::string failed = inAChildWithoutThreads([&] {
        std::string f;
        const auto check = [&f](bool ok, const char *what) {
            if (!ok)
                f += std::string(" ") + what + ";";
        };
        const auto put = [](const QString &file, const char *text) {
            FILE *out = std::fopen(path(file).c_str(), "w");
            if (out) {
                std::fputs(text, out);
                std::fclose(out);
            }
        };
        platform::BackgroundFileWatch watch(path(d + "/data/flag.txt"));
        if (watch.inBackground())
            return std::string(kCannotLimit);  // the limit does not hold for this user
        check(watch.changedSinceLastLook(), "the first look");
        check(!watch.changedSinceLastLook(), "nothing changed");
        put(d + "/data/flag.txt", "1");
        check(watch.changedSinceLastLook(), "written");
        check(!watch.changedSinceLastLook(), "seen once");
        check(::symlink("two", path(d + "/data.new").c_str()) == 0
                  && std::rename(path(d + "/data.new").c_str(), path(d + "/data").c_str()) == 0,
              "the link could not be changed");
        check(watch.changedSinceLastLook(), "another folder at the path");
        check(!watch.changedSinceLastLook(), "the other folder seen once");
        put(d + "/data/flag.txt", "1");
        check(watch.changedSinceLastLook(), "written in the other folder");
        check(!watch.inBackground(), "still without a thread");
        return f;
    });
    if (failed == kCannotLimit)
        GTEST_SKIP() << "a child process cannot be kept from starting threads here";
    EXPECT_EQ(failed, "");
}
