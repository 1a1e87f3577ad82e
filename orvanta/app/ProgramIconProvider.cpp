#include "ProgramIconProvider.h"

#include "platform/readfile/RegularFile.h"

#include <QBuffer>
#include <QDebug>
#include <QImageReader>
#include <QUrl>

namespace {
// A saved program icon is a 64x64 picture; far more is no icon of ours.
constexpr qint64 kMaxIconBytes = 4 * 1024 * 1024;
constexpr int kMaxIconSide = 1024;
} // namespace

ProgramIconProvider::ProgramIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage ProgramIconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QString path = QUrl::fromPercentEncoding(id.toUtf8());
    QByteArray bytes;
    QString reason;
    QImage image;
    if (platform::readRegularFile(path, kMaxIconBytes, bytes, reason) == platform::ReadRegular::Read) {
        // A small file may still hold a huge picture: its size is looked at
        // before a pixel is decoded.
        QBuffer buffer(&bytes);  // the reader opens it
        QImageReader reader(&buffer);
        const QSize claimed = reader.size();
        if (claimed.isValid() && claimed.width() <= kMaxIconSide && claimed.height() <= kMaxIconSide)
            image = reader.read();
        else
            qWarning().noquote() << "The program icon" << path << "is no picture of an icon's size; not shown";
    } else {
        qDebug().noquote() << "No program icon at" << path << ":" << reason;
    }
    if (!image.isNull() && requestedSize.isValid())
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (size)
        *size = image.size();
    return image;
}
