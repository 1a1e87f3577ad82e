// The floor of the control centre's start: a Qt Quick Controls 2 window of
// the same size, and nothing else.
#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick 2.12\nimport QtQuick.Controls 2.12\n"
                    "ApplicationWindow { visible: true; width: 1440; height: 810; title: \"floor\" }\n");
    return engine.rootObjects().isEmpty() ? 1 : app.exec();
}
