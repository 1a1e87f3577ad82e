// The control centre's folders stand in layers, util <- devices <- input <-
// worker <- app: a file includes only from its own folder or from below, and
// the device folders do not include one another.
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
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
    QList<Include> out;
    const QDir root(orvantaDir());
    QDirIterator it(root.filePath(folder), {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString rel = root.relativeFilePath(path);
        for (const QByteArray &line : f.readAll().split('\n')) {
            const auto m = re.match(QString::fromUtf8(line));
            if (m.hasMatch())
                out.append({rel, m.captured(1)});
        }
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

} // namespace
