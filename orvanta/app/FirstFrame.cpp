#include "FirstFrame.h"

#include <QQuickWindow>
#include <QTimer>

#include <memory>
#include <utility>

void afterFirstFrame(QWindow *window, std::function<void()> work, int boundMs)
{
    auto *quick = qobject_cast<QQuickWindow *>(window);
    if (!quick) {
        work();
        return;
    }
    // Shared by the frame's connection and the bound's timer: whichever comes
    // first runs the work, the rest find it gone.
    struct Pending {
        std::function<void()> work;
        QMetaObject::Connection frame;
    };
    auto pending = std::make_shared<Pending>();
    pending->work = std::move(work);
    auto runOnce = [pending] {
        if (!pending->work)
            return;
        QObject::disconnect(pending->frame);
        const std::function<void()> w = std::exchange(pending->work, nullptr);
        w();
    };
    // Queued: with a render thread the signal comes from it, and either way
    // the work waits for the turn after the frame is on screen.
    pending->frame = QObject::connect(quick, &QQuickWindow::frameSwapped, quick, runOnce, Qt::QueuedConnection);
    QTimer::singleShot(boundMs, quick, runOnce);
}
