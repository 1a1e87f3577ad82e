#include "SceneGraph.h"

#include "AppExit.h"

#include <QDebug>
#include <QOpenGLContext>
#include <QPixmapCache>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "platform/graphics/GraphicsDevice.h"
#include "platform/settings/Settings.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

bool openGLContextCanBeMade()
{
    // The first window asks this too, with a throw-away context, before it
    // picks its render loop; asked here first, the answer is kept and the
    // driver loads beside the rest of the start-up, not on the main thread.
    QOpenGLContext::supportsThreadedOpenGL();
    QOpenGLContext trial;
    return trial.create();
}

} // namespace

// Shared by the trial's thread and the start-up: a trial that outlives its
// bound (a driver that hangs) keeps it alive on its own.
struct SceneGraphChoice::Trial {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    bool works = false;
};

SceneGraphChoice::SceneGraphChoice(std::function<bool()> trial) : m_makeContext(std::move(trial))
{
    if (!m_makeContext)
        m_makeContext = openGLContextCanBeMade;
    choose();
}

void SceneGraphChoice::choose()
{
    m_needed = qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND");
    if (!m_needed) {
        // Said in the log, so a report from such a system shows why no OpenGL is used.
        qWarning() << "The renderer is chosen by QT_QUICK_BACKEND:" << qgetenv("QT_QUICK_BACKEND").constData();
        return;
    }
    // "auto": OpenGL where there is graphics hardware; "opengl" or "software"
    // choose for the user.
    // Read as the other settings' words are, whatever their case.
    const QString asked =
        platform::setting(QStringLiteral("graphics.renderer"), QStringLiteral("auto")).trimmed().toLower();
    if (asked == QLatin1String("software")) {
        m_software = QStringLiteral("the setting graphics.renderer asks for it");
        return;
    }
    if (asked != QLatin1String("opengl")) {
        if (asked != QLatin1String("auto") && !asked.isEmpty())
            qWarning() << "Unknown graphics.renderer" << asked << "- choosing as for \"auto\"";
        if (!platform::hasGraphicsRenderDevice()) {
            // OpenGL would be a rasteriser on the processor: slower to start
            // and heavier while hidden than the software renderer.
            m_software = QString::fromLatin1(platform::noGraphicsDeviceReason());
            return;
        }
    }
    m_trialMs = platform::settingLimit(QStringLiteral("graphics.trialMaxMs"), 10000, 1, 600000);
    try {
        auto trial = std::make_shared<Trial>();
        std::thread trialThread([trial, make = m_makeContext] {
            bool works = false;
            {
                // Xlib answers an X server that goes away meanwhile with
                // exit(1) here: its clean-up would run beside main's start.
                platform::LeaveOnExitFromThisThread exitLeaves;
                works = make();
            }
            std::lock_guard<std::mutex> l(trial->lock);
            trial->works = works;
            trial->done = true;
            trial->ended.notify_all();
        });
        // Detached: a context made in the graphics driver cannot be stopped from
        // outside. finish() and the destructor wait for its end within
        // graphics.trialMaxMs; only a trial held up in the driver past that is
        // left to it, and then the program leaves without destroying the
        // application the trial uses (trialStillRunning()). Of ours it uses
        // only the shared trial.
        trialThread.detach();
        m_trial = std::move(trial);
    } catch (const std::system_error &e) {
        // No thread to be had: finish() makes the trial itself.
        qWarning() << "The OpenGL trial runs on the main thread:" << e.what();
    }
}

SceneGraphChoice::~SceneGraphChoice()
{
    trialStillRunning();
}

bool SceneGraphChoice::trialStillRunning()
{
    // A trial never asked for (a second start ends first) may still make its
    // context while the application goes away: its end is waited for, within
    // the same bound. One that finish() gave up on is not waited for again.
    if (!m_trial)
        return false;
    std::unique_lock<std::mutex> l(m_trial->lock);
    if (!m_finished && !m_trial->done)
        m_trial->ended.wait_for(l, std::chrono::milliseconds(m_trialMs), [this] { return m_trial->done; });
    return !m_trial->done;
}

bool SceneGraphChoice::finish()
{
    if (m_finished || !m_needed)
        return false;
    m_finished = true;
    if (!m_software.isEmpty()) {
        qInfo().noquote() << "Drawing with the software renderer:" << m_software;
    } else {
        bool works = false;
        if (m_trial) {
            std::unique_lock<std::mutex> l(m_trial->lock);
            if (!m_trial->ended.wait_for(l, std::chrono::milliseconds(m_trialMs), [this] { return m_trial->done; })) {
                qWarning() << "The OpenGL trial did not end within" << m_trialMs
                           << "ms (the graphics driver does not answer); drawing with the software renderer";
                QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
                return true;
            }
            works = m_trial->works;
        } else {
            works = m_makeContext();
        }
        if (works)
            return false;
        qWarning() << "No OpenGL context can be created here; drawing with the software renderer";
    }
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    return true;
}

bool chooseSceneGraphBackend()
{
    SceneGraphChoice choice;
    return choice.finish();
}

void releaseGraphicsWhileHidden(QWindow *window)
{
    if (auto *quick = qobject_cast<QQuickWindow *>(window)) {
        quick->setPersistentSceneGraph(false);
        quick->setPersistentOpenGLContext(false);
        // Cached pixmaps (icons drawn at a size) are drawn again when needed;
        // an empty cache also stops its expiry timer, which would otherwise
        // wake the hidden program.
        QObject::connect(quick, &QWindow::visibleChanged, quick, [](bool visible) {
            if (!visible)
                QPixmapCache::clear();
        });
    }
}
