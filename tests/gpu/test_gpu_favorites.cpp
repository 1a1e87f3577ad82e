/*
 * Checks DEV_GPU's favourites store, a JSON array file: addNewUserFavorite appends to it,
 * getUserFavoriteInfo reads it back as a list of maps, and removeUserFavoriteIndex rewrites it
 * without one element. Each test works in its own temporary folder that contains a GPU subfolder.
 * The tests cover ordering, bad indexes, missing or malformed files and writes that cannot
 * complete, checking either the file bytes or the list read back.
 */
#include "DEV_GPU.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>



namespace {
// Builds a favourite from n whose name, mode, brightness and blue channel all vary with n, so
// entries can be told apart after a removal; mode cycles through 1 to 8.
QVariantMap favourite(int n)
{
    QVariantMap m;
    m["selectedMode"] = 13;
    m["mode"] = n % 8 + 1;
    m["name"] = QString::number(n + 1) + " Breathing";
    m["gpuIndex"] = 0;
    m["iconSource"] = "qrc:/images/fav.png";
    m["brightness"] = 200 + n;
    m["speed"] = 40;
    m["r_color"] = 255;
    m["g_color"] = 0;
    m["b_color"] = n;
    m["hexColor"] = "#FF0000";
    m["Control"] = 1;
    m["on_off"] = 1;
    return m;
}

class Favourites : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.path() + "/GPU/userFavoriteData.json"; }
    // Only the folder is created; the file itself does not exist until the first add.
    void SetUp() override { QDir().mkpath(dir.path() + "/GPU"); }
    DEV_GPU gpu;
};
} // namespace

TEST_F(Favourites, AddListAndRemoveKeepFileOrder)
{
    EXPECT_TRUE(gpu.getUserFavoriteInfo(path()).isEmpty());
    gpu.addNewUserFavorite(path(), favourite(0));
    const QJsonDocument doc = QJsonDocument::fromJson(testsupport::readAll(path()));
    ASSERT_TRUE(doc.isArray());
    EXPECT_EQ(doc.array().size(), 1);
    EXPECT_TRUE(testsupport::readAll(path()).contains("\n    {"));  // indented

    for (int n = 1; n < 4; ++n)
        gpu.addNewUserFavorite(path(), favourite(n));
    QVariantList list = gpu.getUserFavoriteInfo(path());
    ASSERT_EQ(list.size(), 4);
    // The entry read back compares equal to the map it was added from.
    EXPECT_EQ(list[0].toMap(), favourite(0));
    EXPECT_EQ(list[3].toMap().value("name").toString(), QString("4 Breathing"));

    testsupport::LogCapture log;
    gpu.removeUserFavoriteIndex(path(), 1);
    EXPECT_TRUE(log.contains("Element at index"));
    list = gpu.getUserFavoriteInfo(path());
    ASSERT_EQ(list.size(), 3);
    // Removing index 1 drops favourite(1); the remaining entries keep their order, shown by
    // b_color 0, 2, 3.
    EXPECT_EQ(list[0].toMap().value("b_color").toInt(), 0);
    EXPECT_EQ(list[1].toMap().value("b_color").toInt(), 2);
    EXPECT_EQ(list[2].toMap().value("b_color").toInt(), 3);
}

TEST_F(Favourites, AnIndexOutsideTheListRemovesNothing)
{
    for (int n = 0; n < 7; ++n)
        gpu.addNewUserFavorite(path(), favourite(n));
    const QByteArray before = testsupport::readAll(path());
    // 7 is one past the end of the 7-element list; negative and far-off indexes are refused the
    // same way, and the file bytes stay as they were.
    for (int index : {7, -1, 100}) {
        testsupport::LogCapture log;
        gpu.removeUserFavoriteIndex(path(), index);
        EXPECT_TRUE(log.contains("Invalid index to remove."));
        EXPECT_EQ(testsupport::readAll(path()), before);
    }
}

TEST_F(Favourites, RemovingFromAMissingFileWritesNothing)
{
    gpu.removeUserFavoriteIndex(path(), 0);
    // Removing from a missing file does not create it.
    EXPECT_FALSE(QFileInfo::exists(path()));
}

TEST_F(Favourites, OddFileContents)
{
    // One top-level object is one favourite.
    testsupport::writeAll(path(), R"({"name": "1 Blink", "mode": 6})");
    QVariantList list = gpu.getUserFavoriteInfo(path());
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].toMap().value("mode").toInt(), 6);

    // Elements that are not objects are dropped on the next rewrite.
    testsupport::writeAll(path(), R"([{"mode": 1}, 5, "x", {"mode": 2}])");
    EXPECT_EQ(gpu.getUserFavoriteInfo(path()).size(), 2);
    // Index 9 removes nothing, yet afterwards the file holds only the two objects, in their
    // original order.
    gpu.removeUserFavoriteIndex(path(), 9);
    const QJsonDocument doc = QJsonDocument::fromJson(testsupport::readAll(path()));
    ASSERT_EQ(doc.array().size(), 2);
    EXPECT_EQ(doc.array().at(1).toObject().value("mode").toInt(), 2);

    // Not JSON: reads as empty; the next add starts a new list.
    testsupport::writeAll(path(), "not json {");
    EXPECT_TRUE(gpu.getUserFavoriteInfo(path()).isEmpty());
    gpu.addNewUserFavorite(path(), favourite(0));
    EXPECT_EQ(gpu.getUserFavoriteInfo(path()).size(), 1);
}

TEST_F(Favourites, AnUnwritableFileKeepsItsContent)
{
    gpu.addNewUserFavorite(path(), favourite(0));
    const QString folder = dir.path() + "/GPU";
    // The folder is made read-only for its owner so the write fails; permissions are restored
    // before any check so the temporary folder can still be cleaned up.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    testsupport::LogCapture log;
    gpu.addNewUserFavorite(path(), favourite(1));
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // When the write succeeds anyway, the failure path cannot be exercised, so the test skips
    // rather than fails.
    if (!log.contains("Failed to open file for writing:"))
        GTEST_SKIP() << "running with rights that ignore folder permissions";
    EXPECT_EQ(gpu.getUserFavoriteInfo(path()).size(), 1);
}

TEST_F(Favourites, AFailedWriteKeepsTheOldList)
{
    gpu.addNewUserFavorite(path(), favourite(0));
    const QByteArray before = testsupport::readAll(path());
    {
        // Every write past two bytes fails, even for root.
        testsupport::FileSizeLimit limit(2);
        gpu.addNewUserFavorite(path(), favourite(1));
    }
    // The file still holds exactly its bytes from before the failed add.
    EXPECT_EQ(testsupport::readAll(path()), before);
}
