#include "SceneGraph.h"

#include <QDebug>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>

bool chooseSceneGraphBackend()
{
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        return false;
    QOpenGLContext probe;
    if (probe.create())
        return false;
    qWarning() << "No OpenGL context can be created here; drawing with the software renderer";
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    return true;
}
