#include "SceneGraph.h"

#include <QDebug>
#include <QOpenGLContext>
#include <QPixmapCache>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "platform/graphics/GraphicsDevice.h"
#include "platform/settings/Settings.h"

#include <system_error>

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

SceneGraphChoice::SceneGraphChoice()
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
    try {
        m_trial = std::thread([this] { m_glWorks = openGLContextCanBeMade(); });
    } catch (const std::system_error &e) {
        // No thread to be had: finish() makes the trial itself.
        qWarning() << "The OpenGL trial runs on the main thread:" << e.what();
    }
}

SceneGraphChoice::~SceneGraphChoice()
{
    if (m_trial.joinable())
        m_trial.join();
}

bool SceneGraphChoice::finish()
{
    if (m_finished || !m_needed)
        return false;
    m_finished = true;
    if (!m_software.isEmpty()) {
        qInfo().noquote() << "Drawing with the software renderer:" << m_software;
    } else {
        if (m_trial.joinable())
            m_trial.join();
        else
            m_glWorks = openGLContextCanBeMade();
        if (m_glWorks)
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
