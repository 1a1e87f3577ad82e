// Linux paths of files in Wine prefixes and the Windows paths that Wine
// processes name them by: the mapping as a table, and prefixes laid out the
// way Wine lays them out (drive_c, dosdevices links) in a temporary folder.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/foreground/WinePaths.h"

namespace {

using platform::WineDrive;
using Forms = std::vector<std::string>;

TEST(WinePaths, WindowsFormsOfALinuxPath)
{
    const std::vector<WineDrive> prefix = {{'C', "/home/u/.wine/drive_c"}, {'D', "/media/games"}, {'Z', "/"}};
    struct Case {
        const char *path;
        std::vector<WineDrive> drives;
        Forms forms;
    } const cases[] = {
        {"/home/u/.wine/drive_c/Games/App/app.exe", prefix,
         {"C:\\Games\\App\\app.exe", "Z:\\home\\u\\.wine\\drive_c\\Games\\App\\app.exe"}},
        {"/home/u/.wine/drive_c", prefix, {"C:\\", "Z:\\home\\u\\.wine\\drive_c"}},
        {"/media/games/Big Game/big.exe", prefix, {"D:\\Big Game\\big.exe", "Z:\\media\\games\\Big Game\\big.exe"}},
        {"/media/gamesaver/x.exe", prefix, {"Z:\\media\\gamesaver\\x.exe"}},  // not inside D:'s folder
        {"/opt/tool/tool.exe", {{'Z', "/"}}, {"Z:\\opt\\tool\\tool.exe"}},
        {"/opt/tool/tool.exe", {{'C', "/home/u/.wine/drive_c"}}, {}},  // a prefix without Z:
        {"/opt/tool/tool.exe", {{'Q', "relative"}, {'R', ""}}, {}},    // no usable drive
        {"/", {{'Z', "/"}}, {"Z:\\"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(platform::windowsFormsOfLocalPath(c.path, c.drives), c.forms) << c.path;
}

class WinePrefixTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        root = QDir(tmp.path()).canonicalPath().toStdString();
    }
    std::string make(const std::string &relative)
    {
        const std::string path = root + "/" + relative;
        QDir().mkpath(QString::fromStdString(path).section('/', 0, -2));
        EXPECT_TRUE(testsupport::writeAll(QString::fromStdString(path), "MZ"));
        return path;
    }
    void link(const std::string &target, const std::string &relative)
    {
        const std::string at = root + "/" + relative;
        QDir().mkpath(QString::fromStdString(at).section('/', 0, -2));
        ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
    }
    static std::string windows(std::string s)
    {
        for (char &c : s)
            if (c == '/')
                c = '\\';
        return s;
    }
    QTemporaryDir tmp;
    std::string root;
};

TEST_F(WinePrefixTree, DriveLinksOfThePrefixThatHoldsTheFile)
{
    const std::string exe = make("pfx/drive_c/Games/App/app.exe");
    make("library/Big Game/big.exe");
    link("../drive_c", "pfx/dosdevices/c:");
    link("/", "pfx/dosdevices/z:");
    link(root + "/library", "pfx/dosdevices/d:");
    link("/dev/null", "pfx/dosdevices/c::");  // a raw device entry: no drive
    const Forms inPrefix = {"C:\\Games\\App\\app.exe", "Z:" + windows(exe)};
    EXPECT_EQ(platform::windowsFormsOfLocalFile(exe), inPrefix);
    // Reached through the prefix's own links, the file has the same forms.
    EXPECT_EQ(platform::windowsFormsOfLocalFile(root + "/pfx/dosdevices/c:/Games/App/app.exe"), inPrefix);
    EXPECT_EQ(platform::windowsFormsOfLocalFile(root + "/pfx/drive_c/Games/../Games/App/app.exe"), inPrefix);
    // A library outside the prefix is its D: only from inside the prefix;
    // outside every prefix a file has Wine's Z: form alone.
    EXPECT_EQ(platform::windowsFormsOfLocalFile(root + "/library/Big Game/big.exe"),
              (Forms{"Z:" + windows(root + "/library/Big Game/big.exe")}));
    EXPECT_EQ(platform::wineDrivesFor(exe).size(), 3u);
    EXPECT_EQ(platform::windowsFormsOfLocalFile("relative/app.exe"), Forms{});
    EXPECT_EQ(platform::windowsFormsOfLocalFile(""), Forms{});
}

TEST_F(WinePrefixTree, PrefixesWithoutLinksOrWithoutZ)
{
    // Not started yet: no dosdevices, Wine's own C: and Z:.
    const std::string fresh = make("fresh/drive_c/Program Files/Tool/tool.exe");
    EXPECT_EQ(platform::windowsFormsOfLocalFile(fresh),
              (Forms{"C:\\Program Files\\Tool\\tool.exe", "Z:" + windows(fresh)}));
    // The user took Z: away: only C:.
    const std::string closed = make("closed/drive_c/x/x.exe");
    link("../drive_c", "closed/dosdevices/c:");
    EXPECT_EQ(platform::windowsFormsOfLocalFile(closed), Forms{"C:\\x\\x.exe"});
    // A file that does not exist (yet) maps as written.
    EXPECT_EQ(platform::windowsFormsOfLocalFile(root + "/closed/drive_c/gone.exe"), Forms{"C:\\gone.exe"});
}

} // namespace
