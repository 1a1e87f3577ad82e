// Makes the README's pictures from the running control centre: the real main
// window with its worker, background listener and keyboard hook, on whatever
// devices the settings give (the simulated ones under scripts/screenshots.sh).
// It opens each page as a click on the carousel does, waits until the page's
// requests are answered and nothing moves, and saves the window as PNG.
//
//   orvanta_screenshots OUTPUT_FOLDER [WIDTHxHEIGHT] [--every-view]
// The size defaults to 1440x810. --every-view adds the information page, the
// hardware monitor, the headset editor and the mouse's other tabs, for a walk
// through every view at a size.
#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMutexLocker>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickWindow>
#include <QSize>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <functional>
#include <memory>

#include "AppExit.h"
#include "ProgramIconProvider.h"
#include "SystemTrayIcon.h"
#include "input/BACKGROUND_LISTENING.h"
#include "input/KEYBOARD_HOOK.h"
#include "platform/plaintext/PlainMessages.h"
#include "worker/ORVANTA.h"

namespace {

QObject *g_root = nullptr;

QVariant eval(const QString &js)
{
    QQmlExpression expression(qmlContext(g_root), g_root, js);
    const QVariant value = expression.evaluate();
    if (expression.hasError())
        qWarning().noquote() << "screenshots:" << js << expression.error().toString();
    return value;
}

// Runs the event loop until the condition holds; false after the bound.
bool waitFor(const std::function<bool()> &condition, int boundMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > boundMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return true;
}

// Lets the window run for a while: animations end, pictures load.
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
}

ORVANTA *g_worker = nullptr;

// The worker serves nothing: every request was answered, or it only watches
// for a second start of the program (Control 5).
bool workerIdle()
{
    return !g_worker->requestPending();
}

// No busy cover on the window and no request in the worker, for a few looks
// in a row: a reply that asks for more has been answered too.
bool idle()
{
    for (int look = 0; look < 5; ++look) {
        if (!workerIdle()
            || !eval("viewsBuilt && (maskMainGUI === null || !maskMainGUI.visible)"
                     " && (dynamicLoader === null || dynamicLoader.item === null)").toBool())
            return false;
        settle(100);
    }
    return true;
}

int carouselItemOfType(int deviceType)
{
    return eval(QStringLiteral("(function(){ for (var i = 0; i < mainPathViewModel.count; ++i)"
                               " if (mainPathViewModel.get(i).deviceType === %1) return i; return -1 })()")
                    .arg(deviceType))
        .toInt();
}

bool save(QQuickWindow *window, const QString &folder, const QString &name)
{
    settle(1500);
    const QImage image = window->grabWindow();
    const QString path = QDir(folder).filePath(name);
    if (image.isNull() || !image.save(path, "PNG")) {
        std::fprintf(stderr, "screenshots: could not save %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

bool openPage(int deviceType, const char *loader)
{
    const int item = carouselItemOfType(deviceType);
    if (item < 0) {
        std::fprintf(stderr, "screenshots: no device of type %d on the carousel\n", deviceType);
        return false;
    }
    eval(QStringLiteral("chooseDevice(%1)").arg(item));
    return waitFor([&] { return eval(QStringLiteral("%1.item !== null").arg(QLatin1String(loader))).toBool() && idle(); }, 30000);
}

bool backToCarousel()
{
    eval("goBack()");
    return waitFor([] { return eval("dev_Type === -1 && mainPathViewModel.count > 0").toBool() && idle(); }, 30000);
}

} // namespace

int main(int argc, char *argv[])
{
    plaintext::installQtMessageHandler();
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QApplication app(argc, argv);
    QSize windowSize(1440, 810);
    bool everyView = false;
    if (argc >= 3 && QLatin1String(argv[argc - 1]) == QLatin1String("--every-view")) {
        everyView = true;
        --argc;
    }
    if (argc == 3) {
        const QStringList parts = QString::fromLocal8Bit(argv[2]).split(QLatin1Char('x'));
        bool wOk = false, hOk = false;
        if (parts.size() == 2)
            windowSize = QSize(parts[0].toInt(&wOk), parts[1].toInt(&hOk));
        if (!wOk || !hOk || windowSize.width() < 320 || windowSize.height() < 200
            || windowSize.width() > 7680 || windowSize.height() > 4320) {
            std::fprintf(stderr, "orvanta_screenshots: the size is WIDTHxHEIGHT, from 320x200 to 7680x4320\n");
            return 2;
        }
    }
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: orvanta_screenshots OUTPUT_FOLDER [WIDTHxHEIGHT] [--every-view]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    qRegisterMetaType<QList<QVariantMap>>("QList<QVariantMap>");
    registerTrayTypes();

    QQmlApplicationEngine engine;
    auto worker = std::make_unique<ORVANTA>();
    g_worker = worker.get();
    auto listener = std::make_unique<BACKGROUND_LISTENING>();
    auto hook = std::make_unique<KEYBOARD_HOOK>();
    engine.rootContext()->setContextProperty(QStringLiteral("orvanta_worker"), worker.get());
    engine.rootContext()->setContextProperty(QStringLiteral("background_listen"), listener.get());
    engine.rootContext()->setContextProperty(QStringLiteral("keyboardHook"), hook.get());
    engine.addImageProvider(QStringLiteral("programicon"), new ProgramIconProvider);
    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    if (engine.rootObjects().isEmpty()) {
        std::fprintf(stderr, "screenshots: the main window could not be loaded\n");
        return 1;
    }
    g_root = engine.rootObjects().first();
    auto *window = qobject_cast<QQuickWindow *>(g_root);
    // By default the window's design size: the pictures show it as it was drawn.
    window->resize(windowSize);
    window->setPosition(0, 0);
    window->show();
    {
        QMutexLocker l(&worker->requestMapLock);
        worker->dataFromQML.insert(QStringLiteral("Control"), 0);
    }
    worker->start(QThread::InheritPriority);
    SystemTrayIcon::release();

    bool ok = waitFor([] { return eval("dev_Type === -1 && mainPathViewModel.count > 0").toBool() && idle(); }, 60000);
    ok = ok && save(window, folder, QStringLiteral("screenshot-main.png"));
    if (ok && everyView) {
        eval("infoPage.visible = true");
        ok = waitFor(idle, 30000) && save(window, folder, QStringLiteral("screenshot-information.png"));
        eval("infoPage.visible = false");
    }
    ok = ok && openPage(1, "dynamicPageGPU") && save(window, folder, QStringLiteral("screenshot-gpu.png"));
    if (ok && everyView) {
        eval("dynamicPageGPU.item.hardwareMonitor.open()");
        ok = waitFor(idle, 30000) && save(window, folder, QStringLiteral("screenshot-gpu-monitor.png"));
        eval("dynamicPageGPU.item.hardwareMonitor.close()");
    }
    ok = ok && backToCarousel();
    ok = ok && openPage(2, "dynamicPageMouse") && save(window, folder, QStringLiteral("screenshot-mouse.png"));
    for (int tab = 2; ok && everyView && tab <= 3; ++tab) {
        eval(QStringLiteral("dynamicPageMouse.item.selectTab(%1)").arg(tab));
        ok = waitFor(idle, 30000) && save(window, folder, QStringLiteral("screenshot-mouse-tab%1.png").arg(tab));
    }
    if (ok) {
        eval("dynamicPageMouse.item.showSettings(true)");
        waitFor([] { return eval("dynamicPageMouse.item.settingsShown").toBool(); }, 30000);
        ok = waitFor(idle, 30000) && save(window, folder, QStringLiteral("screenshot-mouse-settings.png"));
    }
    ok = ok && backToCarousel();
    ok = ok && openPage(3, "dynamicPageHeadphone") && save(window, folder, QStringLiteral("screenshot-headset.png"));
    if (ok && everyView) {
        eval("dynamicPageHeadphone.item.clickTile(5)");
        waitFor([] { return eval("dynamicPageHeadphone.item.editorShown").toBool(); }, 30000);
        ok = waitFor(idle, 30000) && save(window, folder, QStringLiteral("screenshot-headset-editor.png"));
    }
    if (!ok)
        std::fprintf(stderr, "screenshots: the window did not reach every page\n");

    hook->stopThread();
    listener->stopThread();
    worker->stopThread();
    const bool ended = waitForThreadToEnd(hook.get(), exitWaitMs(), "The keyboard hook")
                       && waitForThreadToEnd(listener.get(), exitWaitMs(), "The background listener")
                       && waitForThreadToEnd(worker.get(), exitWaitMs(), "The worker");
    if (!ended)
        std::_Exit(ok ? 0 : 1);
    engine.clearComponentCache();
    return ok ? 0 : 1;
}
