// Leftovers of interrupted whole-file writes: which files beside a data file
// count as a writer's own stale temporary files.
#include "platform/savefile/StaleSaveFiles.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

class StaleSaveFiles : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString make(const QString &name, bool old = true)
    {
        const QString p = tmp.filePath(name);
        EXPECT_TRUE(testsupport::writeAll(p, "{}"));
        if (old)
            age(p);
        return p;
    }
    static void age(const QString &p)
    {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    QStringList entries() const { return QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name); }
};

TEST_F(StaleSaveFiles, OnlyOwnOldTemporaryFilesOfThatFileGo)
{
    const QString target = make("data.json");
    make("data.json.NDsDCX");            // left by a killed writer: goes
    make("data.json.dlVcic");            // goes
    make("data.json.QwErTy", false);     // written now: stays
    make("data.json.backup");            // a word a person typed: stays
    make("data.json.BACKUP");            // stays
    make("data.json.AbCdE");             // five letters: stays
    make("data.json.AbCd3f");            // not letters only: stays
    make("data.json.damaged");           // kept aside on purpose: stays
    make("other.json.NDsDCX");           // another file's: stays
    make("xdata.json.NDsDCX");           // stays
    const QString linked = make("elsewhere.txt");
    ASSERT_EQ(::symlink(linked.toLocal8Bit().constData(), tmp.filePath("data.json.LnKxYz").toLocal8Bit().constData()), 0);
    ASSERT_TRUE(QDir(tmp.path()).mkdir("data.json.DiRxYz"));

    EXPECT_EQ(platform::removeStaleSaveFileLeftovers(target), 2);
    EXPECT_EQ(entries(), (QStringList{"data.json", "data.json.AbCd3f", "data.json.AbCdE", "data.json.BACKUP",
                                      "data.json.DiRxYz", "data.json.LnKxYz", "data.json.QwErTy", "data.json.backup",
                                      "data.json.damaged", "elsewhere.txt", "other.json.NDsDCX",
                                      "xdata.json.NDsDCX"}));
    // Nothing to do the second time; the file itself need not exist.
    EXPECT_EQ(platform::removeStaleSaveFileLeftovers(target), 0);
    make("new.json.XyZabc");
    EXPECT_EQ(platform::removeStaleSaveFileLeftovers(tmp.filePath("new.json")), 1);
}

TEST_F(StaleSaveFiles, AnotherUsersFileStays)
{
    const QString theirs = make("data.json.NDsDCX");
    if (::chown(theirs.toLocal8Bit().constData(), ::getuid() + 4242, ::getgid()) != 0)
        GTEST_SKIP() << "cannot give a file away here (not root)";
    EXPECT_EQ(platform::removeStaleSaveFileLeftovers(tmp.filePath("data.json")), 0);
    EXPECT_TRUE(QFileInfo::exists(theirs));
}

} // namespace
