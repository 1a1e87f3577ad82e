// Tray icon and menu types of module "my.util" 1.0, and the title-bar decision.
#include <QGuiApplication>
#include <QMenu>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/settings/Settings.h"

#include "FirstFrame.h"
#include "SceneGraph.h"
#include "SystemTrayIcon.h"
#include "TestSupport.h"
#include "WindowTitleBar.h"

TEST(TrayIconUrl, BecomesTheIconPath)
{
    struct Case {
        QUrl url;
        QString path;
    };
    const QList<Case> cases = {
        {QUrl("qrc:/icon/ZT_LOGO_256.ico"), ":/icon/ZT_LOGO_256.ico"},
        {QUrl(":/icon/plain.svg"), ":/icon/plain.svg"},
        {QUrl::fromLocalFile("/tmp/some icon.png"), "/tmp/some icon.png"},
        {QUrl("icon/relative.png"), "icon/relative.png"},
        {QUrl(), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(iconPathFromUrl(c.url), c.path) << c.url.toString().toStdString();
}

TEST(SystemTrayIconType, SettersEmitOnlyOnChange)
{
    SystemTrayIcon tray;
    QSignalSpy icon(&tray, &SystemTrayIcon::iconChanged);
    QSignalSpy tip(&tray, &SystemTrayIcon::toolTipChanged);
    QSignalSpy menu(&tray, &SystemTrayIcon::menuChanged);
    MyMenu m;

    tray.setIcon(QUrl("qrc:/icon/ZT_LOGO_256.ico"));
    tray.setIcon(QUrl("qrc:/icon/ZT_LOGO_256.ico"));
    tray.setToolTip("Orvanta");
    tray.setToolTip("Orvanta");
    tray.setMenu(&m);
    tray.setMenu(&m);
    EXPECT_EQ(icon.count(), 1);
    EXPECT_EQ(tip.count(), 1);
    EXPECT_EQ(menu.count(), 1);
    EXPECT_EQ(tray.toolTip(), "Orvanta");
    EXPECT_EQ(tray.trayIcon()->toolTip(), "Orvanta");
    EXPECT_EQ(tray.menu(), &m);

    MyAction action;
    QSignalSpy actionIcon(&action, &MyAction::iconChanged);
    action.setIcon(QUrl("qrc:/icon/a.svg"));
    action.setIcon(QUrl("qrc:/icon/a.svg"));
    EXPECT_EQ(actionIcon.count(), 1);
}

TEST(SystemTrayIconType, TrayIconFollowsTheItemAndActivationReasons)
{
    SystemTrayIcon tray;
    EXPECT_FALSE(tray.isVisible());
    EXPECT_FALSE(tray.trayIcon()->isVisible());
    tray.setVisible(true);
    EXPECT_TRUE(tray.trayIcon()->isVisible());
    tray.setVisible(false);
    EXPECT_FALSE(tray.trayIcon()->isVisible());

    QSignalSpy trigger(&tray, &SystemTrayIcon::trigger);
    tray.onActivated(QSystemTrayIcon::Context);  // no menu: nothing
    tray.onActivated(QSystemTrayIcon::MiddleClick);
    EXPECT_EQ(trigger.count(), 0);
    tray.onActivated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(trigger.count(), 1);
    tray.onActivated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(trigger.count(), 2);
}

TEST(MyMenuType, QmlChildrenBecomeMenuEntriesInOrder)
{
    registerTrayTypes();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick 2.15
        import my.util 1.0
        MyMenu {
            width: 180
            MyAction { text: "Open" }
            MySeparator {}
            MyMenu { MyAction { text: "Inner" } }
        })",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto *menu = qobject_cast<MyMenu *>(object.get());
    ASSERT_TRUE(menu);
    const QList<QAction *> actions = menu->menu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Open");
    EXPECT_TRUE(actions[1]->isSeparator());
    ASSERT_TRUE(actions[2]->menu());
    ASSERT_EQ(actions[2]->menu()->actions().size(), 1);
    EXPECT_EQ(actions[2]->menu()->actions()[0]->text(), "Inner");
    EXPECT_EQ(object->property("width").toInt(), 180);
    EXPECT_EQ(menu->menu()->width(), 180);

    QSignalSpy height(menu, &MyMenu::heightChanged);
    menu->setHeight(77);
    menu->setHeight(77);
    EXPECT_EQ(height.count(), 1);
}

TEST(MyMenuType, TrayWithMenuFromQml)
{
    registerTrayTypes();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick 2.15
        import my.util 1.0
        Item {
            property alias tray: tray
            property bool canHide: tray.available
            SystemTrayIcon {
                id: tray
                visible: true
                toolTip: "Orvanta"
                icon: "qrc:/icon/ZT_LOGO_256.ico"
                menu: MyMenu { MyAction { text: "Exit" } }
            }
        })",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto *tray = qobject_cast<SystemTrayIcon *>(object->property("tray").value<QObject *>());
    ASSERT_TRUE(tray);
    EXPECT_TRUE(tray->trayIcon()->isVisible());
    ASSERT_TRUE(tray->menu());
    EXPECT_EQ(tray->menu()->menu()->actions().size(), 1);
    EXPECT_EQ(tray->icon(), QUrl("qrc:/icon/ZT_LOGO_256.ico"));
    // Readable from the QML whether a tray exists to hide into: the test
    // platform has none, so the page must not offer to hide into one.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    EXPECT_FALSE(object->property("canHide").toBool());
}

// Held until the window's first frame (the program's start), the QML's tray
// makes no tray icon; release makes it with what the QML set meanwhile.
TEST(MyMenuType, AHeldTrayIsMadeOnReleaseWithWhatTheQmlSet)
{
    registerTrayTypes();
    SystemTrayIcon::holdUntilReleased();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick 2.15
        import my.util 1.0
        SystemTrayIcon {
            visible: true
            toolTip: "Orvanta"
            icon: "qrc:/icon/ZT_LOGO_256.ico"
            menu: MyMenu {
                MyAction { text: "Exit"; icon: "qrc:/icon/ZT_LOGO_256.ico" }
                MySeparator {}
                MyMenu { MyAction { text: "About" } }
            }
        })",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto *tray = qobject_cast<SystemTrayIcon *>(object.get());
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->trayIcon(), nullptr) << "made before its release";
    EXPECT_EQ(tray->toolTip(), "Orvanta");
    EXPECT_EQ(tray->trayX(), 0);
    ASSERT_TRUE(tray->menu());
    const QList<MyAction *> actions = tray->menu()->findChildren<MyAction *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(actions.size(), 1);
    EXPECT_TRUE(actions.first()->QAction::icon().isNull()) << "decoded before its release";

    SystemTrayIcon::release();
    ASSERT_NE(tray->trayIcon(), nullptr);
    EXPECT_TRUE(tray->trayIcon()->isVisible());
    EXPECT_EQ(tray->trayIcon()->toolTip(), "Orvanta");
    EXPECT_FALSE(tray->trayIcon()->icon().isNull());
    EXPECT_FALSE(actions.first()->QAction::icon().isNull());
    // The menu's entries in the QML's order, the submenu with its own.
    const QList<QAction *> entries = tray->menu()->menu()->actions();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0]->text(), "Exit");
    EXPECT_TRUE(entries[1]->isSeparator());
    ASSERT_TRUE(entries[2]->menu());
    ASSERT_EQ(entries[2]->menu()->actions().size(), 1);
    EXPECT_EQ(entries[2]->menu()->actions().first()->text(), "About");
    // Released, a tray made later has its icon at once.
    SystemTrayIcon later;
    EXPECT_NE(later.trayIcon(), nullptr);
}

// A message shown while held makes the icon at once: it is not lost.
TEST(SystemTrayIconType, AMessageWhileHeldMakesTheIcon)
{
    SystemTrayIcon::holdUntilReleased();
    SystemTrayIcon tray;
    tray.setToolTip("Orvanta");
    EXPECT_EQ(tray.trayIcon(), nullptr);
    tray.showMessage("Orvanta", "runs in the background");
    ASSERT_NE(tray.trayIcon(), nullptr);
    EXPECT_EQ(tray.trayIcon()->toolTip(), "Orvanta");
    SystemTrayIcon::release();
}

TEST(TitleBar, AttributeDependsOnVersion)
{
    struct Case {
        int major, build, attribute;
        quint32 value;
    };
    const QList<Case> cases = {
        {10, 19045, 20, 1}, {10, 21999, 20, 1}, {10, 22000, 35, 0x070707},
        {10, 22631, 35, 0x070707}, {11, 10, 20, 1}, {6, 9600, 35, 0x070707},
    };
    for (const Case &c : cases) {
        const TitleBarAttribute a = titleBarAttributeFor(c.major, c.build);
        EXPECT_EQ(a.attribute, c.attribute) << c.major << "." << c.build;
        EXPECT_EQ(a.value, c.value) << c.major << "." << c.build;
    }
    // No desktop here offers the attribute: nothing is set.
    EXPECT_FALSE(setWindowManagerAttribute(nullptr, 20, 1));
}

// The start's deferred work waits for the window's first frame, runs once,
// and runs after its bound when no frame ever comes.
TEST(FirstFrame, WorkRunsOnceAfterTheFirstFrameOrAfterItsBound)
{
    // Drawn by the processor, as on a machine without graphics hardware.
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    QQuickWindow window;
    int runs = 0;
    afterFirstFrame(&window, [&] { ++runs; }, 600000);
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0) << "ran before a frame";
    window.resize(64, 64);
    window.show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return runs > 0; }, 60000)) << "no frame came";
    window.update();
    QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
    ASSERT_TRUE(frames.wait(60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);

    QQuickWindow never;  // never shown: no frame
    bool ran = false;
    afterFirstFrame(&never, [&] { ran = true; }, 10);
    EXPECT_TRUE(testsupport::waitUntil([&] { return ran; }, 60000));

    bool direct = false;
    afterFirstFrame(nullptr, [&] { direct = true; });
    EXPECT_TRUE(direct) << "a window that is no Qt Quick window runs it at once";
}

// An OpenGL trial that never answers (a graphics driver that hangs in its
// set-up) holds the start up no longer than its bound: the software renderer
// is chosen and the log says why. The trial's thread is left to its driver.
TEST(SceneGraph, AnOpenGLTrialThatHangsGivesTheSoftwareRendererAfterItsBound)
{
    const QByteArray backend = qgetenv("QT_QUICK_BACKEND");
    qunsetenv("QT_QUICK_BACKEND");
    platform::setSettingOverride("graphics.renderer", "opengl");
    platform::setSettingOverride("graphics.trialMaxMs", "300");
    QQuickWindow::setSceneGraphBackend(QString());
    // The stand-in driver answers only when the test lets it (or after a
    // minute, so a start without the bound fails instead of hanging).
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
        std::atomic<bool> entered{false};
    };
    auto gate = std::make_shared<Gate>();
    testsupport::LogCapture log;
    bool software = false;
    {
        SceneGraphChoice choice([gate] {
            gate->entered = true;
            std::unique_lock<std::mutex> l(gate->lock);
            gate->opened.wait_for(l, std::chrono::minutes(1), [&] { return gate->open; });
            return true;
        });
        software = choice.finish();
    }
    EXPECT_TRUE(gate->entered.load());
    EXPECT_TRUE(software);
    EXPECT_EQ(QQuickWindow::sceneGraphBackend(), QString("software"));
    EXPECT_TRUE(log.contains("The OpenGL trial did not end within 300 ms")) << log.lines().join('\n').toStdString();
    {
        std::lock_guard<std::mutex> l(gate->lock);
        gate->open = true;
    }
    gate->opened.notify_all();

    // A trial that answers in time decides as before.
    log.clear();
    QQuickWindow::setSceneGraphBackend(QString());
    SceneGraphChoice failing([] { return false; });
    EXPECT_TRUE(failing.finish());
    EXPECT_TRUE(log.contains("No OpenGL context can be created here")) << log.lines().join('\n').toStdString();
    QQuickWindow::setSceneGraphBackend(QString());
    SceneGraphChoice working([] { return true; });
    EXPECT_FALSE(working.finish());

    platform::clearSettingOverrides();
    if (!backend.isNull())
        qputenv("QT_QUICK_BACKEND", backend);
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
}
