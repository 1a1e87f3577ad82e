#pragma once
// The pictures of linked programs ("image://programicon/<path>"): the icon
// file saved when a program was added, read as every data file is (a plain
// file, bounded). A missing or unreadable one gives no image, and the page
// shows its generic program picture instead.
#include <QQuickImageProvider>

class ProgramIconProvider : public QQuickImageProvider {
public:
    ProgramIconProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};
