// Closing the real program's window on a desktop without a system tray: there
// is no tray menu to end it from later, so the close ends it as Exit does.
// With a tray, the close hides the window to it and the program runs on.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LoopbackHttpServer.h"
#include "platform/graphics/GraphicsDevice.h"
#include "ProgramInstance.h"
#include "WindowFit.h"
#include "TestSupport.h"
#include "X11TestWindows.h"

namespace {
bool displayUsable() { return !qEnvironmentVariableIsEmpty("DISPLAY") && x11test::displayReachable(); }

// On the test's X server, which has no tray; no session bus may offer one
// either, and no real server is reached.
QProcessEnvironment windowEnvironment(const QString &home)
{
    QProcessEnvironment env = programEnvironment(home);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.insert("ORVANTA_SERVER_BASEURL", "http://127.0.0.1:9");
    return env;
}

// Until the worker runs and the program's window is shown.
void waitForWindow(Instance &program, long &pid)
{
    ASSERT_TRUE(program.saw("run() ORVANTA Worker Thread ID")) << program.output().constData();
    pid = long(program.process().processId());
    ASSERT_TRUE(testsupport::waitUntil([&] { return x11test::viewableWindowsOf(pid) > 0; }, kProgramWaitMs))
        << program.output().constData();
}

// The tray selection, held as a desktop's panel would hold it and given up
// again at the end: the other tests of the program expect none.
struct HeldTray {
    const unsigned long window = x11test::ownSystemTray();
    ~HeldTray()
    {
        if (window)
            x11test::releaseSystemTray(window);
    }
};
// Waits (bounded) until the program's window shows more than a blank fill.
bool windowIsDrawn(long pid)
{
    return testsupport::waitUntil([&] { return x11test::distinctColoursInWindowsOf(pid) > 8; }, kProgramWaitMs);
}

// Closes the program's window and waits for the program to end.
void closeAndWaitForTheEnd(Instance &program, long pid)
{
    ASSERT_GT(x11test::closeWindowsOf(pid), 0);
    ASSERT_TRUE(program.process().waitForFinished(kProgramWaitMs)) << program.output().constData();
}

// Closes the drawn window to the tray, then a second start brings it back:
// it must be shown and drawn again, not left blank.
void closeToTheTrayAndShowAgain(const QProcessEnvironment &env, Instance &program, long pid)
{
    ASSERT_GT(x11test::closeWindowsOf(pid), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return x11test::viewableWindowsOf(pid) == 0; }, kProgramWaitMs))
        << program.output().constData();
    Instance second(env);
    ASSERT_TRUE(second.process().waitForFinished(kProgramWaitMs));
    EXPECT_EQ(second.process().exitCode(), 0);
    // The main window itself: the close's balloon, mapped late on a loaded
    // machine, is a window of the program too.
    ASSERT_TRUE(testsupport::waitUntil([&] { return x11test::widestViewableWindowOf(pid) > 600; }, kProgramWaitMs))
        << program.output().constData();
    ASSERT_TRUE(windowIsDrawn(pid)) << "the window came back blank";
}

// The program beside a tray, with a server-information answer that arms its
// show-window watch; start() runs it until its first window is drawn.
struct ProgramBesideATray {
    QTemporaryDir home;
    QProcessEnvironment env = windowEnvironment(home.path());
    testsupport::LoopbackHttpServer server;
    HeldTray tray;
    std::unique_ptr<Instance> program;
    long pid = 0;

    void start(const std::vector<std::pair<QString, QString>> &variables)
    {
        ASSERT_TRUE(home.isValid());
        for (const auto &v : variables)
            env.insert(v.first, v.second);
        ASSERT_TRUE(serveServerInformation(server, env, R"({"software":[],"firmware":[],"hyperlink":[]})"));
        ASSERT_NE(tray.window, 0ul) << "the tray selection is taken";
        program = std::make_unique<Instance>(env);
        ASSERT_NO_FATAL_FAILURE(waitForWindow(*program, pid));
        ASSERT_TRUE(windowIsDrawn(pid)) << "the first window was never drawn";
    }
    // Closes the window; the program runs on hidden in the tray.
    void closeToTheTray()
    {
        ASSERT_GT(x11test::closeWindowsOf(pid), 0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return x11test::viewableWindowsOf(pid) == 0; }, kProgramWaitMs));
        ASSERT_TRUE(program->saw("Run the application in background without GUI")) << program->output().constData();
    }
    // Second starts at once, each of which must end well; the hidden window
    // must come back.
    void secondStartsBringTheWindowBack(int count = 1)
    {
        std::vector<std::unique_ptr<Instance>> seconds;
        for (int i = 0; i < count; ++i)
            seconds.push_back(std::make_unique<Instance>(env));
        for (auto &s : seconds) {
            ASSERT_TRUE(s->process().waitForFinished(kProgramWaitMs));
            EXPECT_EQ(s->process().exitCode(), 0) << s->output().constData();
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return x11test::viewableWindowsOf(pid) > 0; }, kProgramWaitMs))
            << "the window did not come back:\n" << program->output().constData();
        EXPECT_EQ(program->process().state(), QProcess::Running);
    }
};
} // namespace

TEST(ProgramWindow, CloseWithoutASystemTrayEndsTheProgramCleanly)
{
    if (!displayUsable())
        GTEST_SKIP() << "needs an X display (the test script starts Xvfb)";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = windowEnvironment(home.path());

    Instance program(env);
    long pid = 0;
    ASSERT_NO_FATAL_FAILURE(waitForWindow(program, pid));

    ASSERT_NO_FATAL_FAILURE(closeAndWaitForTheEnd(program, pid));
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
    const QByteArray log = program.output();
    EXPECT_TRUE(log.contains("No system tray on this desktop: closing the window ends the program")) << log.constData();
    EXPECT_FALSE(log.contains("Run the application in background without GUI"));
    EXPECT_TRUE(log.contains("~ORVANTA()")) << "the worker was torn down";
    EXPECT_FALSE(instanceNameHeld(programInstanceName(home.path())));
}

TEST(ProgramWindow, CloseWithASystemTrayHidesTheWindowAndRunsOn)
{
    if (!displayUsable())
        GTEST_SKIP() << "needs an X display (the test script starts Xvfb)";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = windowEnvironment(home.path());
    // A tray, as a desktop's panel would hold it.
    const HeldTray tray;
    ASSERT_NE(tray.window, 0ul) << "the tray selection is taken";

    Instance program(env);
    long pid = 0;
    ASSERT_NO_FATAL_FAILURE(waitForWindow(program, pid));
    ASSERT_GT(x11test::closeWindowsOf(pid), 0);
    EXPECT_TRUE(program.saw("Run the application in background without GUI")) << program.output().constData();
    EXPECT_EQ(program.process().state(), QProcess::Running);
    EXPECT_FALSE(program.output().contains("No system tray on this desktop"));
}

// Where no OpenGL context can be made, the window still comes up, drawn by
// the software renderer (the trial context runs beside the start-up).
TEST(ProgramWindow, WithoutOpenGLTheWindowIsDrawnWithTheSoftwareRenderer)
{
    if (!displayUsable())
        GTEST_SKIP() << "needs an X display (the test script starts Xvfb)";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = windowEnvironment(home.path());
    env.insert("ORVANTA_GRAPHICS_RENDERER", "opengl");  // the trial even without graphics hardware
    env.insert("QT_XCB_GL_INTEGRATION", "none");

    Instance program(env);
    long pid = 0;
    ASSERT_NO_FATAL_FAILURE(waitForWindow(program, pid));
    EXPECT_TRUE(program.output().contains("No OpenGL context can be created here; drawing with the software renderer"))
        << program.output().constData();
    ASSERT_NO_FATAL_FAILURE(closeAndWaitForTheEnd(program, pid));
    EXPECT_EQ(program.process().exitCode(), 0);
}

// The window's environment with the OpenGL trial on, bounded at 1 s, and
// the stand-in graphics driver `library` preloaded.
static void openglTrialEnvironment(const char *library, const QString &home, QProcessEnvironment &env)
{
    const QString driver = QDir(testsupport::binDir() + "/../lib").absoluteFilePath(QString::fromLatin1(library));
    ASSERT_TRUE(QFileInfo::exists(driver)) << driver.toStdString();
    env = windowEnvironment(home);
    env.insert("ORVANTA_GRAPHICS_RENDERER", "opengl");
    env.insert("ORVANTA_GRAPHICS_TRIALMAXMS", "1000");
    env.insert("QT_XCB_GL_INTEGRATION", "xcb_glx");
    env.insert("LD_PRELOAD", driver);
    // In a sanitizer build the stand-in comes before the sanitizer's runtime,
    // which it has no use for.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
}

// A graphics driver that hangs in the OpenGL trial (a preloaded stand-in
// whose configuration query never returns) holds the start only to the
// trial's bound: the window comes up drawn by the software renderer, the log
// says why, and the program still ends cleanly with the trial left hanging.
TEST(ProgramWindow, AnOpenGLTrialThatHangsGivesTheSoftwareRendererAfterItsBound)
{
    if (!displayUsable())
        GTEST_SKIP() << "needs an X display (the test script starts Xvfb)";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env;
    ASSERT_NO_FATAL_FAILURE(openglTrialEnvironment("libhung_gl_driver.so", home.path(), env));

    Instance program(env);
    long pid = 0;
    ASSERT_NO_FATAL_FAILURE(waitForWindow(program, pid));
    EXPECT_TRUE(program.output().contains("The OpenGL trial did not end within 1000 ms")) << program.output().constData();
    EXPECT_TRUE(windowIsDrawn(pid)) << program.output().constData();
    // A second start on the same driver hands over and ends cleanly, its
    // own trial still hanging.
    Instance second(env);
    ASSERT_TRUE(second.process().waitForFinished(kProgramWaitMs));
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit) << second.output().constData();
    EXPECT_EQ(second.process().exitCode(), 0) << second.output().constData();
    ASSERT_NO_FATAL_FAILURE(closeAndWaitForTheEnd(program, pid));
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
}

// A graphics driver that answers the OpenGL trial only as the program ends
// (a preloaded stand-in that lets its held queries go in its clean-up at
// exit): the trial, given up on at its bound, would then go on in the
// application being destroyed. Each way out (closing the window, SIGTERM,
// a second start handing over) ends by the program's own exit, never by a
// signal; repeated, since the trial and the exit meet by chance.
TEST(ProgramWindow, AnOpenGLTrialAnsweredAtTheExitDoesNotEndTheProgramBySignal)
{
    if (!displayUsable())
        GTEST_SKIP() << "needs an X display (the test script starts Xvfb)";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env;
    ASSERT_NO_FATAL_FAILURE(openglTrialEnvironment("liblate_gl_driver.so", home.path(), env));

    std::map<std::string, int> ended;  // "normal <code>" or "crash" -> runs
    const auto outcome = [](QProcess &p) {
        return p.exitStatus() == QProcess::NormalExit ? "normal " + std::to_string(p.exitCode()) : std::string("crash");
    };
    for (int round = 0; round < 2; ++round) {
        for (const char *way : {"close", "SIGTERM"}) {
            SCOPED_TRACE(way);
            Instance program(env);
            long pid = 0;
            ASSERT_NO_FATAL_FAILURE(waitForWindow(program, pid));
            ASSERT_TRUE(program.saw("The OpenGL trial did not end within 1000 ms")) << program.output().constData();
            if (std::string(way) == "close") {
                // A second start hands over first, its own trial held too.
                Instance second(env);
                ASSERT_TRUE(second.process().waitForFinished(kProgramWaitMs));
                ++ended[outcome(second.process())];
                ASSERT_NO_FATAL_FAILURE(closeAndWaitForTheEnd(program, pid));
            } else {
                program.process().terminate();
                ASSERT_TRUE(program.process().waitForFinished(kProgramWaitMs)) << program.output().constData();
            }
            ++ended[outcome(program.process())];
            if (program.process().exitStatus() != QProcess::NormalExit)
                ADD_FAILURE() << program.output().right(3000).constData();
        }
    }
    EXPECT_EQ(ended, (std::map<std::string, int>{{"normal 0", 6}}));
}

// The X server goes away under the program while its worker's first turn
// runs: the X11 platform ends the program with exit(1) from inside the event
// loop, and with OpenGL the render thread may find it first, in Xlib, whose
// answer is exit(1) on that thread, also after a termination ended the loop,
// while the program waits for its threads or once they have ended, while
// the window goes. Either way the threads are stopped before exit's clean-up
// destroys what they use, and no clean-up runs on the render thread beside
// main's: each run ended with 1 says so, and every run ends by the program's
// own exit, never by a signal.
TEST(ProgramWindow, AnXServerThatGoesAwayEndsTheProgramByItsOwnExit)
{
    if (!displayUsable())
        GTEST_SKIP() << "needs an X display (the test script starts Xvfb)";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const struct {
        const char *renderer;
        bool terminatedFirst;
    } cases[] = {{"auto", false}, {"opengl", false}, {"opengl", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.renderer) + (c.terminatedFirst ? ", terminated first" : ""));
        std::map<std::string, int> ended;  // "normal <code>" or "crash" -> runs
        for (int i = 0; i < 12; ++i) {
            QProcess xvfb;
            const QByteArray display = testsupport::startPrivateXvfb(xvfb, {"-screen", "0", "1440x900x24"});
            ASSERT_FALSE(display.isEmpty()) << "no X server of the test's own";
            QProcessEnvironment env = windowEnvironment(home.path());
            env.insert("DISPLAY", QString::fromLatin1(display));
            env.insert("ORVANTA_GRAPHICS_RENDERER", c.renderer);
            Instance program(env);
            ASSERT_TRUE(program.saw("run() ORVANTA Worker Thread ID")) << program.output().constData();
            // Swept across the worker's first turn.
            QThread::msleep(unsigned(i % 4) * 50);
            if (c.terminatedFirst) {
                program.process().terminate();
                ASSERT_TRUE(program.saw("received: ending the program")) << program.output().constData();
            }
            xvfb.kill();
            xvfb.waitForFinished(kProgramWaitMs);
            ASSERT_TRUE(program.process().waitForFinished(kProgramWaitMs)) << program.output().constData();
            const bool normal = program.process().exitStatus() == QProcess::NormalExit;
            const std::string outcome =
                normal ? "normal " + std::to_string(program.process().exitCode()) : std::string("crash");
            ++ended[outcome];
            if (!normal)
                ADD_FAILURE() << program.output().right(3000).constData();
            else if (outcome == "normal 1" && !program.output().contains("its threads are stopped first")
                     && !program.output().contains("it leaves at once"))
                ADD_FAILURE() << "ended with 1 without stopping its threads first:\n"
                              << program.output().right(3000).constData();
        }
        if (c.terminatedFirst) {
            // Ended by the termination before the X server went, or after.
            EXPECT_EQ(ended["crash"], 0);
            EXPECT_EQ(ended["normal 0"] + ended["normal 1"], 12);
        } else {
            EXPECT_EQ(ended, (std::map<std::string, int>{{"normal 1", 12}}));
        }
    }
}

// No X server to start on, or one that goes away while the program starts:
// held in the OpenGL trial by a stand-in graphics driver that answers only
// once the X server has gone (Xlib then ends it with exit(1) on the trial's
// thread), or as its worker is made, with the software renderer
// (the X11 platform's exit(1) on main, in the start, or in the loop on a
// slow machine). The program ends by its own exit with 1 and says why,
// never by abort's signal, and an end from inside the start stops what
// runs first, not by exit's clean-up beside it.
TEST(ProgramWindow, AnXServerMissingOrGoneDuringTheStartEndsTheProgramByItsOwnExit)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    enum Server { None, GoneInTheTrial, GoneAsTheWorkerIsMade };
    const struct {
        Server server;
        const char *name;
        std::vector<QByteArray> said;  // one of them
    } cases[] = {
        {None, "none", {"could not connect to display"}},
        {GoneInTheTrial, "gone in the OpenGL trial", {"The program is being ended during its start"}},
        {GoneAsTheWorkerIsMade, "gone as the worker is made",
         {"The program is being ended during its start", "The program is being ended from inside its event loop"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess xvfb;
        QByteArray display;
        QProcessEnvironment env = windowEnvironment(home.path());
        if (c.server == None) {
            // A display number no server of this machine listens on.
            for (int n = 59999; display.isEmpty() && n > 59900; --n)
                if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                    display = ":" + QByteArray::number(n);
        } else {
            display = testsupport::startPrivateXvfb(xvfb, {"-screen", "0", "1440x900x24"});
        }
        if (c.server == GoneInTheTrial) {
            ASSERT_NO_FATAL_FAILURE(openglTrialEnvironment("liblost_x_gl_driver.so", home.path(), env));
            // Held only by the X server's end, however slow the machine.
            env.insert("ORVANTA_GRAPHICS_TRIALMAXMS", QString::number(kProgramWaitMs));
        }
        ASSERT_FALSE(display.isEmpty()) << "no X server of the test's own";
        env.insert("DISPLAY", QString::fromLatin1(display));
        Instance program(env);
        if (c.server != None) {
            // The simulated mice are made with the worker, before the window.
            ASSERT_TRUE(program.saw("appDataPath:")) << program.output().constData();
            xvfb.kill();
            xvfb.waitForFinished(kProgramWaitMs);
        }
        ASSERT_TRUE(program.process().waitForFinished(kProgramWaitMs)) << program.output().constData();
        EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit) << program.output().right(3000).constData();
        EXPECT_EQ(program.process().exitCode(), 1);
        const QByteArray output = program.output();
        EXPECT_TRUE(std::any_of(c.said.begin(), c.said.end(), [&](const QByteArray &s) { return output.contains(s); }))
            << output.right(3000).constData();
    }
}

// Closed to the tray, the window gives back its scene graph and OpenGL
// context; shown again by a second start, it is drawn anew, not left blank.
TEST(ProgramWindow, AWindowShownAgainFromTheTrayIsDrawnAgain)
{
    if (!displayUsable())
        GTEST_SKIP() << "needs an X display (the test script starts Xvfb)";
    ProgramBesideATray t;
    ASSERT_NO_FATAL_FAILURE(t.start({{"ORVANTA_GRAPHICS_RENDERER", "opengl"}}));
    Instance &program = *t.program;
    ASSERT_NO_FATAL_FAILURE(closeToTheTrayAndShowAgain(t.env, program, t.pid));
    EXPECT_TRUE(program.saw("Run the application in background without GUI")) << program.output().constData();
    EXPECT_TRUE(program.saw("A second start asked for the main window")) << program.output().constData();
    EXPECT_EQ(program.process().state(), QProcess::Running);
}

TEST(WindowFit, TheDesignSizeShrinksOnlyOnASmallerScreen)
{
    const QSize design(1440, 810), minimum(1365, 768);
    // [free area] -> [size, minimum]
    const struct {
        QRect available;
        QSize size, min;
    } rows[] = {
        {QRect(0, 0, 1440, 900), design, minimum},
        {QRect(0, 0, 1920, 1050), design, minimum},
        {QRect(0, 0, 1280, 800), QSize(1280, 720), QSize(1280, 720)},
        {QRect(0, 27, 1366, 741), QSize(1317, 741), QSize(1317, 741)},
        {QRect(), design, minimum},
    };
    for (const auto &r : rows) {
        const FittedWindow f = fitWindowSize(design, minimum, r.available);
        EXPECT_EQ(f.size, r.size) << r.available.width() << "x" << r.available.height();
        EXPECT_EQ(f.minimum, r.min) << r.available.width() << "x" << r.available.height();
    }
}

// A 1280 x 800 screen, smaller than the window's design size: the whole
// window (its information button at the right end) stays on the screen.
TEST(ProgramWindow, OnAScreenSmallerThanTheDesignTheWindowStaysOnIt)
{
    if (!displayUsable())
        GTEST_SKIP() << "needs an X display (the test script starts Xvfb)";
    QProcess xvfb;
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    if (!xvfb.waitForStarted(10000))
        GTEST_SKIP() << "no Xvfb to start";
    QByteArray number;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        number += xvfb.readAllStandardOutput();
        return number.contains('\n') || xvfb.state() == QProcess::NotRunning;
    }, kProgramWaitMs));
    const std::string display = ":" + number.trimmed().toStdString();
    ASSERT_GT(display.size(), 1u);
    struct Stop {
        QProcess &p;
        ~Stop() { p.terminate(); p.waitForFinished(5000); }
    } stop{xvfb};

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = windowEnvironment(home.path());
    env.insert("DISPLAY", QString::fromStdString(display));
    Instance program(env);
    ASSERT_TRUE(program.saw("run() ORVANTA Worker Thread ID")) << program.output().constData();
    const long pid = long(program.process().processId());
    x11test::Bounds window, screen;
    ASSERT_TRUE(testsupport::waitUntil([&] { return x11test::windowBoundsOn(display, pid, window, screen); }, kProgramWaitMs))
        << program.output().constData();
    EXPECT_EQ(screen.width, 1280);
    EXPECT_LE(window.x + window.width, screen.width) << window.width << "x" << window.height << "+" << window.x;
    EXPECT_LE(window.y + window.height, screen.height) << window.width << "x" << window.height << "+" << window.y;
    EXPECT_GE(window.x, 0);
    EXPECT_GE(window.y, 0);
}

// However the renderer comes about (chosen by the user, or by the program
// past a driver that cannot be loaded), the window comes up drawn, and the
// log says which renderer the user asked for.
TEST(ProgramWindow, UnderEachRendererTheWindowComesUpDrawn)
{
    if (!displayUsable())
        GTEST_SKIP() << "needs an X display (the test script starts Xvfb)";
    const struct {
        const char *variable, *value, *logged;
    } rows[] = {
        {"QT_QUICK_BACKEND", "software", "The renderer is chosen by QT_QUICK_BACKEND: software"},
        {"ORVANTA_GRAPHICS_RENDERER", "software",
         "Drawing with the software renderer: the setting graphics.renderer asks for it"},
        {"ORVANTA_GRAPHICS_RENDERER", " Software ",
         "Drawing with the software renderer: the setting graphics.renderer asks for it"},
        {"ORVANTA_GRAPHICS_RENDERER", "opengl", nullptr},
        {"MESA_LOADER_DRIVER_OVERRIDE", "nonexistent", nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.variable) + "=" + r.value);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment env = windowEnvironment(home.path());
        if (qstrcmp(r.variable, "ORVANTA_GRAPHICS_RENDERER") != 0)
            env.insert("ORVANTA_GRAPHICS_RENDERER", "opengl");  // past the hardware check
        env.insert(r.variable, r.value);
        Instance program(env);
        long pid = 0;
        ASSERT_NO_FATAL_FAILURE(waitForWindow(program, pid));
        EXPECT_TRUE(windowIsDrawn(pid)) << "the window stayed blank";
        if (r.logged) {
            EXPECT_TRUE(program.output().contains(r.logged)) << program.output().constData();
        }
        ASSERT_NO_FATAL_FAILURE(closeAndWaitForTheEnd(program, pid));
        EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process().exitCode(), 0);
    }
}

// Drawn by the software renderer, the window is closed to the tray and
// brought back again and again; each time it gives back its scene graph and
// is drawn anew.
TEST(ProgramWindow, UnderTheSoftwareRendererAWindowShownAgainIsDrawnEachTime)
{
    if (!displayUsable())
        GTEST_SKIP() << "needs an X display (the test script starts Xvfb)";
    ProgramBesideATray t;
    ASSERT_NO_FATAL_FAILURE(t.start({{"QT_XCB_GL_INTEGRATION", "none"}}));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NO_FATAL_FAILURE(closeToTheTrayAndShowAgain(t.env, *t.program, t.pid));
    }
    EXPECT_EQ(t.program->process().state(), QProcess::Running);
}

// Without graphics hardware the window is drawn by the software renderer
// from the start, and no OpenGL driver (a rasteriser with a compiler and a
// thread per core) is loaded at all: not for the window, not for the tray's
// balloon, not when the window comes back.
TEST(ProgramWindow, WithoutGraphicsHardwareNoOpenGLDriverIsLoaded)
{
    if (!displayUsable())
        GTEST_SKIP() << "needs an X display (the test script starts Xvfb)";
    if (platform::hasGraphicsRenderDevice())
        GTEST_SKIP() << "this machine has graphics hardware";
    ProgramBesideATray t;
    ASSERT_NO_FATAL_FAILURE(t.start({}));
    Instance &program = *t.program;
    EXPECT_TRUE(program.output().contains(
        "Drawing with the software renderer: there is no graphics device (no render node in /dev/dri)"))
        << program.output().constData();
    const auto driverLoaded = [pid = t.pid] {
        QFile maps(QString("/proc/%1/maps").arg(pid));
        if (!maps.open(QIODevice::ReadOnly))
            return QByteArray("(maps unreadable)");
        for (const QByteArray &line : maps.readAll().split('\n')) {
            if (line.contains("libGLX_mesa") || line.contains("_dri.so") || line.contains("libLLVM"))
                return line;
        }
        return QByteArray();
    };
    EXPECT_EQ(driverLoaded(), QByteArray()) << "with the window shown";
    // The close shows the tray's balloon, a widget window of its own.
    ASSERT_NO_FATAL_FAILURE(closeToTheTrayAndShowAgain(t.env, program, t.pid));
    EXPECT_TRUE(program.saw("Run the application in background without GUI")) << program.output().constData();
    EXPECT_EQ(driverLoaded(), QByteArray()) << "after the tray and back";
}

namespace {
// The thread of the program named `name`, or 0.
long threadNamed(long pid, const QByteArray &name)
{
    const QDir tasks(QString("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid) + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return tid.toLong();
    }
    return 0;
}

// How often the kernel switched the thread out: a thread that never woke
// keeps its counts.
QByteArray contextSwitches(long pid, long tid)
{
    QByteArray counts;
    for (const QByteArray &line : testsupport::readAll(QString("/proc/%1/task/%2/status").arg(pid).arg(tid)).split('\n')) {
        if (line.contains("ctxt_switches"))
            counts += line.simplified() + ' ';
    }
    return counts;
}
} // namespace

// The program beside a tray, its window closed to it.
class ProgramInTheTray : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!displayUsable())
            GTEST_SKIP() << "needs an X display (the test script starts Xvfb)";
        ASSERT_NO_FATAL_FAILURE(t.start({}));
        ASSERT_NO_FATAL_FAILURE(t.closeToTheTray());
    }
    ProgramBesideATray t;
};

// Hidden in the tray, the worker's request stays armed for hours; with
// nothing to do its thread waits until something arrives, and does not wake
// at all meanwhile. A second start still brings the window back: the flag
// file's change ends the wait.
TEST_F(ProgramInTheTray, HiddenInTheTrayTheWorkerSleepsUntilASecondStart)
{
    const long worker = threadNamed(t.pid, "ORVANTA");
    ASSERT_NE(worker, 0) << "no worker thread";

    // Once the close's last request is served (a loaded machine may take a
    // while), the thread is not switched in for 2 s: twenty turns of 100 ms,
    // had it kept waking.
    ASSERT_FALSE(contextSwitches(t.pid, worker).isEmpty());
    EXPECT_TRUE(testsupport::waitUntil([&] {
        const QByteArray before = contextSwitches(t.pid, worker);
        QThread::msleep(2000);
        return contextSwitches(t.pid, worker) == before;
    }, kProgramWaitMs)) << "the hidden worker kept waking";

    ASSERT_NO_FATAL_FAILURE(t.secondStartsBringTheWindowBack());
}

// Hidden in the tray, the user moves the program's data away (the folder
// above its data folder renamed); a second start makes the data folder again
// and asks there for the window, which must come back.
TEST_F(ProgramInTheTray, ASecondStartBringsTheWindowBackAfterTheDataFolderWasMovedAway)
{

    const QDir data(t.env.value("XDG_DATA_HOME"));
    const QStringList above = data.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(above.size(), 1) << above.join(' ').toStdString();
    ASSERT_TRUE(QDir(data).rename(above[0], above[0] + ".moved"));

    ASSERT_NO_FATAL_FAILURE(t.secondStartsBringTheWindowBack());
}

// The flag file made a link into another folder (the user keeps the data
// elsewhere): a second start writes where the link points, and the hidden
// window must still come back; the link stays as the user made it.
TEST_F(ProgramInTheTray, ASecondStartBringsTheWindowBackThroughAFlagFileThatIsALink)
{

    QDirIterator found(t.env.value("XDG_DATA_HOME"), {"orvanta.txt"}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(found.hasNext());
    const QString flag = found.next();
    const QString elsewhere = t.home.path() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(testsupport::writeAll(elsewhere + "/orvanta.txt", "0"));
    ASSERT_TRUE(QFile::link(elsewhere + "/orvanta.txt", flag + ".link"));
    ASSERT_TRUE(QFile::rename(flag + ".link", flag) || (QFile::remove(flag) && QFile::rename(flag + ".link", flag)));
    ASSERT_TRUE(QFileInfo(flag).isSymLink());

    ASSERT_NO_FATAL_FAILURE(t.secondStartsBringTheWindowBack());
    EXPECT_TRUE(QFileInfo(flag).isSymLink()) << "the user's link was replaced";
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::readAll(elsewhere + "/orvanta.txt") == "0"; }, kProgramWaitMs))
        << "the request was not taken back";
}

// Hidden in the tray, the worker waits for something to arrive: a
// termination signal ends the program cleanly, the worker torn down.
TEST_F(ProgramInTheTray, HiddenInTheTrayATerminationSignalEndsTheProgramCleanly)
{
    t.program->process().terminate();
    ASSERT_TRUE(t.program->process().waitForFinished(kProgramWaitMs)) << t.program->output().constData();
    EXPECT_EQ(t.program->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(t.program->process().exitCode(), 0);
    EXPECT_TRUE(t.program->output().contains("~ORVANTA()")) << "the worker was torn down";
    EXPECT_FALSE(t.program->output().contains("a section is still running")) << t.program->output().constData();
}

// Hidden in the tray: several second starts at once (a launcher clicked
// twice) bring the window back, and the program runs on.
TEST_F(ProgramInTheTray, HiddenInTheTraySeveralSecondStartsAtOnceBringTheWindowBack)
{

    ASSERT_NO_FATAL_FAILURE(t.secondStartsBringTheWindowBack(4));
}

// Hidden in the tray, a click on the tray's icon brings the window back,
// drawn; the icon asked the tray to dock it once, and stays the one icon.
TEST_F(ProgramInTheTray, AClickOnTheTrayIconBringsTheWindowBack)
{
    std::vector<unsigned long> icons;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !(icons = x11test::dockRequests(t.tray.window)).empty(); },
                                       kProgramWaitMs))
        << "the tray icon never asked to be docked";
    x11test::clickWindow(icons.back(), 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return x11test::viewableWindowsOf(t.pid) > 0; }, kProgramWaitMs))
        << t.program->output().constData();
    EXPECT_TRUE(windowIsDrawn(t.pid)) << "the window came back blank";
    EXPECT_EQ(x11test::dockRequests(t.tray.window).size(), 1u);
    EXPECT_EQ(t.program->process().state(), QProcess::Running);
}

// Hidden in the tray, the icon's menu (a right click) ends the program with
// its one entry, Exit, cleanly.
TEST_F(ProgramInTheTray, TheTrayMenusExitEndsTheProgramCleanly)
{
    std::vector<unsigned long> icons;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !(icons = x11test::dockRequests(t.tray.window)).empty(); },
                                       kProgramWaitMs));
    x11test::clickWindow(icons.back(), 3);
    std::vector<unsigned long> menus;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !(menus = x11test::viewableWindowIdsOf(t.pid)).empty(); },
                                       kProgramWaitMs))
        << "no menu came up:\n" << t.program->output().constData();
    x11test::clickWindowMiddle(menus.front(), 1);
    ASSERT_TRUE(t.program->process().waitForFinished(kProgramWaitMs)) << t.program->output().constData();
    EXPECT_EQ(t.program->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(t.program->process().exitCode(), 0) << t.program->output().constData();
}

// The tray used as soon as its icon docks, while the start goes on (the
// worker's first listing, the views' build): a left click shows the window,
// the menu's Exit ends the program cleanly.
TEST(ProgramWindow, TheTrayUsedAsSoonAsItsIconDocksShowsAndEnds)
{
    if (!displayUsable())
        GTEST_SKIP() << "needs an X display (the test script starts Xvfb)";
    ProgramBesideATray t;
    ASSERT_TRUE(t.home.isValid());
    ASSERT_TRUE(serveServerInformation(t.server, t.env, R"({"software":[],"firmware":[],"hyperlink":[]})"));
    ASSERT_NE(t.tray.window, 0ul) << "the tray selection is taken";
    Instance program(t.env);
    std::vector<unsigned long> icons;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !(icons = x11test::dockRequests(t.tray.window)).empty(); },
                                       kProgramWaitMs))
        << program.output().constData();
    const long pid = long(program.process().processId());
    x11test::clickWindow(icons.back(), 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return x11test::viewableWindowsOf(pid) > 0; }, kProgramWaitMs))
        << program.output().constData();
    // The menu comes up as a window of its own beside the main window.
    const std::vector<unsigned long> before = x11test::viewableWindowIdsOf(pid);
    x11test::clickWindow(icons.back(), 3);
    unsigned long menu = 0;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        for (unsigned long w : x11test::viewableWindowIdsOf(pid))
            if (std::find(before.begin(), before.end(), w) == before.end())
                menu = w;
        return menu != 0;
    }, kProgramWaitMs)) << program.output().constData();
    x11test::clickWindowMiddle(menu, 1);
    ASSERT_TRUE(program.process().waitForFinished(kProgramWaitMs)) << program.output().constData();
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0) << program.output().constData();
}
