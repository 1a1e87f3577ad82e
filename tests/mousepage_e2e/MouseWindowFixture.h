// The real main window and the real worker serving one turn at a time, with
// a simulated wired mouse behind the HID seam; shared by the mouse page tests.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "ProgramIconProvider.h"
#include "QmlWindowSupport.h"
#include "TestSupport.h"
#include "platform/hid/SimulatedMouse.h"
#include "platform/settings/Settings.h"
#include "platform/sleep/Sleeper.h"
#include "worker/ORVANTA.h"

namespace mousewindow {

class NoForeground : public ForegroundSource {
public:
    bool tryTake(ForegroundAppInfo &) override { return false; }
    // So that a worker on its own thread can wait idle.
    bool mayHaveRecord() const override { return false; }
};

// The two ways a mouse fails a set: it refuses it, or it does not answer.
struct MouseFault {
    const char *name;
    bool silent, reject;
};
inline constexpr MouseFault kMouseFaults[] = {{"refused", false, true}, {"silent", true, false}};

class MouseWindowFixture : public ::testing::Test {
protected:
    // The settings, the simulated mouse at path and the worker.
    void startWorker(const char *path)
    {
        platform::clearSettingOverrides();
        platform::setSettingOverride("devices", "simulated");
        // Nothing here may reach a real server.
        platform::setSettingOverride("server.baseUrl", "http://127.0.0.1:9");
        platform::setSleeper(&sleeper);
        backend = std::make_shared<platform::hidio::SimulatedHidBackend>();
        mouse = backend->addMouse(path, 0x5038, platform::hidio::BusUsb);
        platform::hidio::setBackend(backend);

        worker = std::make_unique<ORVANTA>();
        worker->appDataPath = dir.path();
        worker->devMouse.appDataPath = dir.path();
        worker->setForegroundSource(&none);
        QDir().mkpath(dir.path() + "/Mouse");
    }
    // The engine and the listener stand-in; the window is loaded by
    // loadMainWindow once the keyboard hook is there.
    void startEngine()
    {
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImportPath(QStringLiteral(MOUSEPAGE_E2E_IMPORTS));
        // As the program: linked programs' pictures through their provider.
        engine->addImageProvider(QStringLiteral("programicon"), new ProgramIconProvider);
        listener = testsupport::createThreadStandIn(engine.get());
    }
    void loadMainWindow(QObject *keyboardHook)
    {
        engine->rootContext()->setContextProperty("orvanta_worker", worker.get());
        engine->rootContext()->setContextProperty("background_listen", listener);
        engine->rootContext()->setContextProperty("keyboardHook", keyboardHook);
        engine->load(QUrl(QStringLiteral("qrc:/main.qml")));
        ASSERT_EQ(engine->rootObjects().size(), 1);
        root = engine->rootObjects().first();
    }
    void TearDown() override
    {
        engine.reset();
        worker.reset();
        platform::hidio::setBackend(nullptr);
        platform::setSleeper(nullptr);
        platform::clearSettingOverrides();
    }

    QVariant eval(const QString &js) { return testsupport::evaluateIn(root, js); }
    // One worker turn on the oldest request still to be served; its replies
    // reach the window at once (same thread).
    void serveOne()
    {
        worker->runTurn();
        QCoreApplication::processEvents();
    }
    // Turns until the window's requests are all served, in the order sent (a
    // reply's follow-up requests too).
    void serve()
    {
        serveOne();
        for (int i = 0; i < 64; ++i) {
            if (!worker->requestPending())
                return;
            serveOne();
        }
        ADD_FAILURE() << "the window kept sending requests";
    }
    QVariantMap lastRequest()
    {
        return worker->lastRequestReceived();
    }

    QTemporaryDir dir;
    platform::RecordingSleeper sleeper;
    NoForeground none;
    std::shared_ptr<platform::hidio::SimulatedHidBackend> backend;
    std::shared_ptr<platform::hidio::SimulatedMouse> mouse;
    // The mouse fails the next sets as f says, until its faults are cleared.
    void failSets(const MouseFault &f)
    {
        auto faulty = mouse->faults();
        faulty.silent = f.silent;
        faulty.rejectSets = f.reject;
        mouse->setFaults(faulty);
    }
    std::unique_ptr<ORVANTA> worker;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QObject *listener = nullptr;
    QObject *root = nullptr;
};

} // namespace mousewindow
