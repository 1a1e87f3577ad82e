// The control centre's entry point: one running instance per user, the QML
// engine with the tray types and the three thread objects, the main worker.
#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QIcon>
#include <QList>
#include <QMutexLocker>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlError>
#include <QQuickWindow>
#include <QVariantMap>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "AppExit.h"
#include "FirstFrame.h"
#include "ProgramIconProvider.h"
#include "SceneGraph.h"
#include "SingleInstance.h"
#include "SystemTrayIcon.h"
#include "WindowFit.h"
#include "WindowTitleBar.h"
#include "input/BACKGROUND_LISTENING.h"
#include "input/KEYBOARD_HOOK.h"
#include "platform/paths/AppPaths.h"
#include "platform/graphics/LostDisplay.h"
#include "platform/plaintext/PlainMessages.h"
#include "platform/process/ToolRun.h"
#include "platform/termination/TerminationSignals.h"
#include "util/utility.h"
#include "worker/ORVANTA.h"

namespace {

// What the first view does not need: the window icon (decoding the .ico
// loads the image plugins), the tray icon, and the show-window flag's reset
// (a durable write). A "1" written since the start came from a second start
// meanwhile: it stays for the worker to answer. A "1" the last session left
// is told from it by the file's time: a second start replaces the file.
struct FlagAtStart {
    int value = -1;
    QDateTime written;
};

void finishStartAfterFirstFrame(const QString &flagFile, const FlagAtStart &atStart)
{
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon/ZT_LOGO_256.ico")));
    SystemTrayIcon::release();
    // A blind "0" would race a second start's "1": its rename can land
    // between our read and ours, and the request is lost. So a missing flag
    // is made only where nothing is yet, and only a "1" the last session
    // left is replaced.
    if (!QFileInfo::exists(flagFile)) {
        createTextFileIfAbsent(flagFile, QStringLiteral("0"));
        return;
    }
    QString unreadable;
    if (atStart.value != 1 || readFlagFile(flagFile, &unreadable) != 1
        || QFileInfo(flagFile).lastModified() != atStart.written)
        return;
    writeTextFile(flagFile, QStringLiteral("0"));
}

} // namespace

int main(int argc, char *argv[])
{
    platform::holdTerminationSignals();
    // Log lines carry names of devices, games and windows. A fatal one (no
    // X server to start on, none left for the OpenGL trial) ends the program
    // with 1 as a lost X server does, not by abort's signal.
    plaintext::installQtMessageHandler(platform::leaveFromAnyThread);
    platform::keepRunningPastFileSizeLimit();
    platform::keepRunningPastClosedReader();
    // Qt's own high-DPI scaling stays off: the QML lays itself out in pixels.
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    // The widget windows (tray menu, balloon, file dialogs) hold no OpenGL
    // children: kept on plain raster surfaces, showing one loads no GL driver.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);

    QApplication app(argc, argv);
    // Ended by exit(1) of the X11 platform (the X server went away) on main,
    // or by Xlib's on a thread of the start (the OpenGL trial), at any
    // moment until the threads have been waited for: the leave stops what
    // runs by then, before exit's clean-up could destroy what it uses.
    std::optional<platform::LeaveBeforeExitCleanUp> exitWithoutCleanUp;
    exitWithoutCleanUp.emplace([] {
        qWarning() << "The program is being ended during its start, before its threads exist: it leaves at once";
        platform::leaveAtOnce(1);
    }, 3 * exitWaitMs() + 10000);
    // Logout or `kill` ends the program as Exit in the tray menu does, also
    // while it starts and while it ends: the default action would end it by
    // the signal with its threads at work. A request before the event loop
    // runs is kept and answered when the start reaches it.
    platform::TerminationSignals termination;
    bool terminationRequested = false;
    QObject::connect(&termination, &platform::TerminationSignals::terminationRequested, &app, [&](int signalNumber) {
        qDebug() << "Signal" << signalNumber << "received: ending the program";
        terminationRequested = true;
        QCoreApplication::exit(0);
    });
    platform::initApplicationIdentity();
    // The OpenGL trial runs beside the rest of the start-up.
    SceneGraphChoice sceneGraph;

    qRegisterMetaType<QList<QVariantMap>>("QList<QVariantMap>");

    QQmlApplicationEngine engine;
    registerTrayTypes();
    SystemTrayIcon::holdUntilReleased();

    const QString appData = platform::appDataDir();
    ensureDirectory(appData);
    const QString flagFile = appData + QLatin1Char('/') + QLatin1String(kFlagFileName);

    SingleInstanceGuard instance{QString::fromLatin1(kInstanceKey)};
    const SingleInstanceGuard::Outcome outcome = instance.tryAcquire();
    if (outcome == SingleInstanceGuard::HeldElsewhere) {
        // Another instance runs: ask it for its window and end.
        signalRunningInstance(flagFile);
        // An OpenGL trial held up in the driver past its bound would go on
        // in the application while it is destroyed.
        if (sceneGraph.trialStillRunning())
            platform::leaveAtOnce(0);
        return 0;
    }
    if (outcome == SingleInstanceGuard::Unavailable) {
        // Two instances unguarded would drive the same devices at once.
        qCritical() << "Not started: the single-instance guard cannot be had (see above), and another instance "
                       "could be running";
        if (sceneGraph.trialStillRunning())
            platform::leaveAtOnce(1);
        return 1;
    }
    QString flagUnreadable;  // a missing file is no request
    FlagAtStart flagAtStart;
    flagAtStart.written = QFileInfo(flagFile).lastModified();
    flagAtStart.value = readFlagFile(flagFile, &flagUnreadable);

    auto worker = std::make_unique<ORVANTA>();
    engine.rootContext()->setContextProperty(QStringLiteral("orvanta_worker"), worker.get());
    auto listener = std::make_unique<BACKGROUND_LISTENING>();
    engine.rootContext()->setContextProperty(QStringLiteral("background_listen"), listener.get());
    auto hook = std::make_unique<KEYBOARD_HOOK>();
    engine.rootContext()->setContextProperty(QStringLiteral("keyboardHook"), hook.get());

    // The threads stopped and waited for within the bound, then away with 1:
    // for an end from inside the loop, from a thread, or while the program
    // starts or ends.
    const auto stopThreadsAndLeave = [&] {
        hook->stopThread();
        listener->stopThread();
        worker->stopThread();
        waitForThreadToEnd(hook.get(), exitWaitMs(), "The keyboard hook");
        waitForThreadToEnd(listener.get(), exitWaitMs(), "The background listener");
        waitForThreadToEnd(worker.get(), exitWaitMs(), "The ORVANTA worker");
        platform::leaveAtOnce(1);
    };
    exitWithoutCleanUp->setLeave([&] {
        qWarning() << "The program is being ended during its start: its threads are stopped first";
        stopThreadsAndLeave();
    });

    engine.addImageProvider(QStringLiteral("programicon"), new ProgramIconProvider);
    const QUrl mainQml(QStringLiteral("qrc:/main.qml"));
    // Compiling the documents makes no window, so it runs while the trial
    // goes on.
    QQmlComponent compiled(&engine, mainQml);
    sceneGraph.finish();
    // The window is fitted and asked to show between its creation and its
    // completion, so it maps as it completes, before its items are laid out.
    std::unique_ptr<QObject> rootObject(compiled.isReady() ? compiled.beginCreate(engine.rootContext()) : nullptr);
    auto *window = qobject_cast<QWindow *>(rootObject.get());
    if (auto *quickWindow = qobject_cast<QQuickWindow *>(window)) {
        // The render thread that finds the X server gone ends the program
        // as main's exit from the loop does, not by exit's clean-up there.
        QObject::connect(quickWindow, &QQuickWindow::sceneGraphInitialized, quickWindow, [quickWindow] {
            platform::sendLostDisplayTo(quickWindow->openglContext(), [] {
                qWarning() << "The X server went away under the drawing of the window: the program ends";
                platform::leaveFromAnyThread(1);
            });
        }, Qt::DirectConnection);
    }
    if (window) {
        applyDarkTitleBar(window);
        releaseGraphicsWhileHidden(window);
        fitWindowToScreen(window);
        // Shown at every start, as soon as it is built.
        window->setProperty("visible", true);
    }
    if (rootObject)
        compiled.completeCreate();
    else
        for (const QQmlError &error : compiled.errors())
            qCritical().noquote() << error.toString();

    int exitCode = -1;
    if (rootObject) {
        {
            // The first turn enumerates the devices.
            QMutexLocker l(&worker->requestMapLock);
            worker->dataFromQML.insert(QStringLiteral("Control"), 0);
        }
        // The worker's first turn (the version check with the network library,
        // the devices' libraries) is nothing the first frame shows: it starts
        // after it, so that on few cores it does not compete with the frame.
        ORVANTA *startedWorker = worker.get();
        auto finishStart = [startedWorker, flagFile, flagAtStart] {
            qDebug() << "The window is drawn: the worker starts";
            startedWorker->start(QThread::InheritPriority);
            finishStartAfterFirstFrame(flagFile, flagAtStart);
        };
        if (window)
            afterFirstFrame(window, finishStart);
        else
            finishStart();
        QObject::connect(&termination, &platform::TerminationSignals::terminationRequested, &app, [&] {
            listener->stopThread();
            worker->stopThread();
        });
        // Ended by exit(1) of the X11 platform from inside the loop (the X server
        // went away): the threads are stopped as below, and it leaves with 1.
        exitWithoutCleanUp->setLeave([&] {
            qWarning() << "The program is being ended from inside its event loop: its threads are stopped first";
            stopThreadsAndLeave();
        });
        exitCode = terminationRequested ? 0 : app.exec();
    } else {
        qCritical() << "The main window could not be loaded";
    }

    // Every thread is asked to end first, then each is waited for within
    // the bound: a thread still running past it is left to the process's end.
    bool inputEnded = false;
    bool workerEnded = false;
    {
        // The render thread may find the X server gone meanwhile: it leaves
        // as an end from inside the loop does, not by exit's clean-up there.
        exitWithoutCleanUp->setLeave([&] {
            qWarning() << "The program is being ended while it ends: its threads are stopped first";
            stopThreadsAndLeave();
        });
        hook->stopThread();
        listener->stopThread();
        worker->stopThread();
        inputEnded = waitForThreadToEnd(hook.get(), exitWaitMs(), "The keyboard hook")
                     && waitForThreadToEnd(listener.get(), exitWaitMs(), "The background listener");
        const QString toolOutput = platform::runningToolOutput();
        if (!toolOutput.isEmpty())
            qWarning().noquote() << "A firmware tool is running: the program waits for it up to" << exitWaitMs()
                                 << "ms, and it runs on to its end if the program ends first; its output goes to"
                                 << toolOutput;
        workerEnded = waitForThreadToEnd(worker.get(), exitWaitMs(), "The ORVANTA worker");
        exitWithoutCleanUp.reset();
    }
    // Destroying a running thread object would crash, and an OpenGL trial
    // still in the driver goes on in the application: leave at once.
    if (!workerEnded || !inputEnded || sceneGraph.trialStillRunning())
        platform::leaveAtOnce(exitCode);
    hook.reset();
    listener.reset();
    worker.reset();
    instance.release();
    return exitCode;
}
