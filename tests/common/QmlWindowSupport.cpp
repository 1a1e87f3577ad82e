#include "QmlWindowSupport.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QUrl>

#include <gtest/gtest.h>

namespace testsupport {

namespace {
const char kThreadStandIn[] = R"(
import QtQuick 2.15
QtObject {
    property var requests: []
    property int startCount: 0
    property int stopCount: 0
    signal dataChanged(var data)
    signal dataListChanged(var dataList)
    signal started()
    function receiveDataFromQML(m) { requests.push(m) }
    function stopThread() { stopCount++ }
    function stopTerminate() { stopCount++ }
    function start() { startCount++; started() }
    function emitReply(m) { dataChanged(m) }
}
)";
} // namespace

QObject *createThreadStandIn(QQmlEngine *engine)
{
    QQmlComponent component(engine);
    component.setData(kThreadStandIn, QUrl());
    // create() returns null when the QML fails to compile; the check reports why and the null
    // still goes back to the caller.
    QObject *o = component.create();
    EXPECT_NE(o, nullptr) << component.errorString().toStdString();
    if (o)
        o->setParent(engine);
    return o;
}

QVariant evaluateIn(QObject *object, const QString &js)
{
    // The object's own context and scope let bare names such as requests or startCount resolve to
    // its properties.
    QQmlExpression expr(qmlContext(object), object, js);
    const QVariant v = expr.evaluate();
    EXPECT_FALSE(expr.hasError()) << js.toStdString() << ": " << expr.error().toString().toStdString();
    return v;
}

} // namespace testsupport
