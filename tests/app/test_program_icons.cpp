// The linked programs' pictures come through the same reading road as every
// data file: plain files of bounded size only, and no picture larger than an
// icon is decoded.
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ProgramIconProvider.h"
#include "TestSupport.h"

namespace {

quint32 crc32Of(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray bigEndian(quint32 v)
{
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
}

// The start of a PNG that claims a picture of side x side pixels.
QByteArray pngClaiming(quint32 side)
{
    QByteArray ihdr = "IHDR" + bigEndian(side) + bigEndian(side) + QByteArray("\x08\x06\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + bigEndian(13) + ihdr + bigEndian(crc32Of(ihdr));
}

} // namespace

TEST(ProgramIcons, OnlyPlainFilesOfAnIconsSizeAreShown)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage red(64, 64, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    const QString icon = dir.filePath("tool.png");
    ASSERT_TRUE(red.save(icon));
    // Far past an icon: one that decodes (a few kilobytes of one colour), and
    // one that only claims it.
    QImage large(1500, 1500, QImage::Format_RGB32);
    large.fill(QColor(0, 0, 255));
    ASSERT_TRUE(large.save(dir.filePath("large.png")));
    ASSERT_TRUE(testsupport::writeAll(dir.filePath("huge.png"), pngClaiming(30000)));
    ASSERT_TRUE(testsupport::writeAll(dir.filePath("noise.png"), QByteArray(512, '\x5a')));
    const QString fifo = dir.filePath("pipe.png");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.png"));

    const struct {
        const char *name;
        bool shown;
    } cases[] = {{"tool.png", true}, {"large.png", false}, {"huge.png", false}, {"noise.png", false}, {"pipe.png", false},
                 {"folder.png", false}, {"missing.png", false}};
    ProgramIconProvider provider;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QSize size;
        const QString id = QString::fromLatin1(QUrl::toPercentEncoding(dir.filePath(QLatin1String(c.name))));
        const QImage image = provider.requestImage(id, &size, QSize(22, 22));
        EXPECT_EQ(!image.isNull(), c.shown);
        if (c.shown) {
            EXPECT_EQ(size, QSize(22, 22));
            EXPECT_EQ(QColor(image.pixel(11, 11)), QColor(255, 0, 0));
        }
    }
}
