#pragma once
// Helpers for tests that run the real main window in a QML engine.
#include <QString>
#include <QVariant>

class QObject;
class QQmlEngine;

namespace testsupport {

// A QML stand-in for a thread object ("background_listen", "keyboardHook"):
// records requests (`requests`), start and stop calls (`startCount`,
// `stopCount`) and answers with emitReply(map). Owned by the engine.
QObject *createThreadStandIn(QQmlEngine *engine);

// Evaluates a JavaScript expression in the context of a QML object; a script
// error fails the running test.
QVariant evaluateIn(QObject *object, const QString &js);

} // namespace testsupport
