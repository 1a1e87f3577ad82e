#include "ProgramIconProvider.h"

#include "platform/readfile/RegularFile.h"

#include <QDebug>
#include <QUrl>

namespace {
// A saved program icon is a 64x64 picture; far more is no icon of ours.
constexpr qint64 kMaxIconBytes = 4 * 1024 * 1024;
} // namespace

ProgramIconProvider::ProgramIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage ProgramIconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QString path = QUrl::fromPercentEncoding(id.toUtf8());
    QByteArray bytes;
    QString reason;
    QImage image;
    if (platform::readRegularFile(path, kMaxIconBytes, bytes, reason) == platform::ReadRegular::Read)
        image = QImage::fromData(bytes);
    else
        qDebug().noquote() << "No program icon at" << path << ":" << reason;
    if (!image.isNull() && requestedSize.isValid())
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (size)
        *size = image.size();
    return image;
}
