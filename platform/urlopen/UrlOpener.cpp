#include "platform/Swappable.h"
#include "platform/urlopen/UrlOpener.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QThread>

namespace platform {

bool DesktopUrlOpener::open(const QUrl &url)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return QDesktopServices::openUrl(url);
    // Desktop services belong to the GUI thread; the caller does not wait.
    QMetaObject::invokeMethod(app, [url] { QDesktopServices::openUrl(url); }, Qt::QueuedConnection);
    return true;
}

bool RecordingUrlOpener::open(const QUrl &url)
{
    QMutexLocker l(&m_lock);
    m_opened.append(url);
    return result;
}

QList<QUrl> RecordingUrlOpener::opened() const
{
    QMutexLocker l(&m_lock);
    return m_opened;
}

namespace {
Swappable<UrlOpener, DesktopUrlOpener> g_opener;
}

UrlOpener &urlOpener()
{
    return g_opener.get();
}

void setUrlOpener(UrlOpener *installed)
{
    g_opener.set(installed);
}

} // namespace platform
