#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QImage>
#include <QImageReader>
#include <QScopedPointer>
#include <QStringList>
#include <QVariantList>

namespace {
QString toResource(const QString &url)
{
    return url.startsWith("qrc:") ? url.mid(3) : url;
}

// Empty when the picture decodes to a non-empty image, else the reader's reason.
std::string decodeError(const QString &path)
{
    QImageReader reader(path);
    if (reader.read().isNull())
        return reader.errorString().isEmpty() ? "no image" : reader.errorString().toStdString();
    return {};
}
} // namespace

// Every table of the resource-path item names a picture that is compiled in
// and can be decoded, in the documented order and count.
TEST(QmlResources, EveryConfigDataPathIsACompiledPicture)
{
    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl("qrc:/ConfigData.qml"));
    QScopedPointer<QObject> config(component.create());
    ASSERT_TRUE(config) << component.errorString().toStdString();

    const struct { const char *table; int count; } tables[] = {
        {"homePageICON", 4}, {"gpuGUI_settingBarICON", 15}, {"gpuGUI_menuBarICON", 6},
        {"gpuGUI_favoriteICON", 10}, {"gpuGUI_otherICON", 27}, {"gpuGUI_devicePageICON", 6},
        {"mouseGUI_ICON", 45}, {"mouseCalibration", 6}, {"headphoneGUI_ICON", 13},
    };
    for (const auto &t : tables) {
        const QVariantList list = config->property(t.table).toList();
        EXPECT_EQ(list.size(), t.count) << t.table;
        for (const QVariant &v : list) {
            const QString path = toResource(v.toString());
            EXPECT_TRUE(QFile::exists(path)) << t.table << " " << path.toStdString();
            EXPECT_EQ(decodeError(path), "") << t.table << " " << path.toStdString();
        }
    }
    EXPECT_TRUE(QFile::exists(toResource(config->property("icon_warning").toString())));
}

// Every picture compiled into the program decodes, whatever its format: a
// missing image plug-in shows up here, not as an empty spot in the window.
TEST(QmlResources, EveryShippedPictureDecodes)
{
    const QStringList formats = {"png", "svg", "gif", "ico", "jpg"};
    int pictures = 0;
    QDirIterator it(QStringLiteral(":/"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.startsWith(QLatin1String(":/qt-project.org")))
            continue;
        if (!formats.contains(QFileInfo(path).suffix().toLower()))
            continue;
        ++pictures;
        EXPECT_EQ(decodeError(path), "") << path.toStdString();
    }
    EXPECT_GT(pictures, 100);
}

// "Back to Default" buttons show a reset picture, not the wireless waves of
// the polling-rate and 2.4 GHz icons.
TEST(QmlResources, BackToDefaultIsNotDrawnAsTheWirelessPicture)
{
    const QImage wireless(QStringLiteral(":/icon/mouse/PollingRate_LOGO.png"));
    ASSERT_FALSE(wireless.isNull());
    for (const char *path : {":/icon/headphone/BTD_LOGO.png", ":/icon/mouse/BTD_LOGO.png"}) {
        const QImage reset(QString::fromLatin1(path));
        ASSERT_FALSE(reset.isNull()) << path;
        EXPECT_NE(reset.convertToFormat(QImage::Format_ARGB32), wireless.convertToFormat(QImage::Format_ARGB32))
            << path << " is the wireless picture";
    }
}

// The button that opens the desktop's mouse settings shows no maker's
// four-pane logo on Linux: its four quadrants are not all one colour block.
TEST(QmlResources, TheDesktopSettingsPictureIsNoFourPaneLogo)
{
    const QImage picture = QImage(QStringLiteral(":/icon/mouse/Windows_icon.png")).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(picture.isNull());
    const int w = picture.width(), h = picture.height();
    const QRgb first = picture.pixel(w / 4, h / 4);
    const bool fourPanes = qAlpha(first) > 200 && picture.pixel(3 * w / 4, h / 4) == first
                           && picture.pixel(w / 4, 3 * h / 4) == first && picture.pixel(3 * w / 4, 3 * h / 4) == first;
    EXPECT_FALSE(fourPanes);
}

TEST(QmlResources, ShellPicturesAndFontsArePresent)
{
    const char *paths[] = {
        ":/rgb_icon/INTRO.gif", ":/icon/icon_notifs.svg", ":/icon/homepage/icon_bell.svg",
        ":/icon/homepage/icon_warning.svg", ":/rgb_icon/05_DevicePage/home_headset.png",
        ":/rgb_icon/05_DevicePage/home_mouse black.png", ":/rgb_icon/05_DevicePage/home_mouse white.png",
        ":/icon/ZT_LOGO_256.ico", ":/icon/ZT_logo_animation_update_page.gif", ":/icon/loading_transparent.gif",
        ":/icon/mouse/icon_systemRunning2.svg", ":/icon/mouse/icon_lowBattery2.svg", ":/Kanit/OFL.txt",
    };
    for (const char *p : paths)
        EXPECT_TRUE(QFile::exists(p)) << p;
    for (const char *w : {"Black", "Bold", "ExtraBold", "ExtraLight", "Italic", "Light", "Medium", "Regular", "SemiBold", "Thin"}) {
        const QString font = QString(":/Kanit/Kanit-%1.ttf").arg(w);
        EXPECT_NE(QFontDatabase::addApplicationFont(font), -1) << font.toStdString();
    }
}

TEST(QmlResources, SharedComponentsLoad)
{
    QQmlEngine engine;
    for (const char *c : {"MText", "MTextLeft", "Triangle", "TriangleCanvas", "RGB_ICON"}) {
        QQmlComponent component(&engine, QUrl(QString("qrc:/components/%1.qml").arg(c)));
        QScopedPointer<QObject> obj(component.create());
        EXPECT_TRUE(obj) << c << " " << component.errorString().toStdString();
    }
}
