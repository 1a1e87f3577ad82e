#include "platform/Swappable.h"
#include "platform/urlopen/UrlOpener.h"

#include "platform/process/ProcessRunner.h"

namespace platform {

bool DesktopUrlOpener::open(const QUrl &url)
{
    // The desktop's own opener, started through our one spawner: the desktop
    // services of the toolkit would start it with every descriptor of ours
    // and the signals we ignore.
    if (!url.isValid())
        return false;
    return processRunner().startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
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
    // A list of its own: a shared one would be freed or grown on two threads.
    return QList<QUrl>(m_opened.begin(), m_opened.end());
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
