// Qt Quick Test runner for every tests/qml/tst_*.qml file.
//
// Each tst_*.qml file runs in its own QML engine; qmlEngineAvailable() below
// is called once per file, so every file starts with fresh fakes.
//
// Context properties every test sees (the names main() gives the real ones):
//   orvanta_worker     FakeWorker        (dataList is a map)
//   background_listen  FakeListener      (dataList is a list)
//   keyboardHook       FakeKeyboardHook  (no dataList)
// Each records what the QML does with it: `requests` (every request map
// given to receiveDataFromQML, oldest first), `lastRequest`, `requestCount`,
// `clearRequests()`, `calls` / `callCount(name)` / `clearCalls()` (start,
// stopThread, stopTerminate and the other recorded slots), `running`,
// `startCount`, `stopCount`, and the signal `requestReceived(request)`.
// A test answers with `emitReply(map)` (dataChanged) and, where the real
// object has a dataList, `emitListReply(value)` (dataListChanged). The
// worker fake gives a reply the Qt types the real worker uses (FakeWorker):
// a test writes only replies the worker can produce; where the type of a key
// matters across the seam, a test in tests/*_e2e runs the real worker.
// Call clearRequests()/clearCalls() in a TestCase's init() when needed.
//
// Adding to the harness:
//   - Another fake object: write it in FakeWorkerObjects.h/.cpp (or a file
//     of its own in this folder, added to CMakeLists.txt), then add one line
//     to kContextFakes below. Give its slots and signals the exact
//     signatures of the real class so that a QML page that works against
//     the fake works against the real object.
//   - A change to a fake's behaviour for one test: add a property or
//     invokable to the fake instead of a new registration.
//   - QML types (for example the "my.util" tray types once they exist):
//     register them in registerTypes() below; it runs once, before any
//     test file is loaded. Link the library that holds them in
//     CMakeLists.txt.
//   - QML documents of the program are reachable as qrc:/... (the
//     orvanta_qml resources are linked in).
#include "FakeWorkerObjects.h"

#include <QDir>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

#include <functional>

namespace {

struct ContextFake {
    const char *name;
    std::function<QObject *(QObject *parent)> create;
};

const ContextFake kContextFakes[] = {
    {"orvanta_worker", [](QObject *parent) { return new FakeWorker(parent); }},
    {"background_listen", [](QObject *parent) { return new FakeListener(parent); }},
    {"keyboardHook", [](QObject *parent) { return new FakeKeyboardHook(parent); }},
};

void registerTypes()
{
    qRegisterMetaType<QList<QVariantMap>>("QList<QVariantMap>");
}

} // namespace

class QmlTestSetup : public QObject {
    Q_OBJECT

public:
    QmlTestSetup()
    {
        // Runs before the application object exists: keep the tests away
        // from the user's own data and settings.
        if (m_home.isValid()) {
            qputenv("XDG_DATA_HOME", QDir(m_home.path()).filePath(QStringLiteral("data")).toUtf8());
            qputenv("XDG_CONFIG_HOME", QDir(m_home.path()).filePath(QStringLiteral("config")).toUtf8());
            qputenv("XDG_CACHE_HOME", QDir(m_home.path()).filePath(QStringLiteral("cache")).toUtf8());
        }
    }

public slots:
    void applicationAvailable() { registerTypes(); }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        for (const ContextFake &fake : kContextFakes)
            engine->rootContext()->setContextProperty(QString::fromLatin1(fake.name), fake.create(engine));
    }

private:
    QTemporaryDir m_home;
};

QUICK_TEST_MAIN_WITH_SETUP(orvanta_qml_tests, QmlTestSetup)

#include "tst_qml_main.moc"
