#pragma once
// Hands an address to the desktop's default handler. Swappable for a fake.
#include <QList>
#include <QMutex>
#include <QUrl>

namespace platform {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool open(const QUrl &url) = 0;
};

// The desktop's opener (xdg-open), started as a program of its own.
class DesktopUrlOpener : public UrlOpener {
public:
    bool open(const QUrl &url) override;
};

class RecordingUrlOpener : public UrlOpener {
public:
    bool result = true;
    bool open(const QUrl &url) override;
    QList<QUrl> opened() const;

private:
    mutable QMutex m_lock;
    QList<QUrl> m_opened;
};

UrlOpener &urlOpener();
void setUrlOpener(UrlOpener *opener);  // nullptr restores the desktop one

} // namespace platform
