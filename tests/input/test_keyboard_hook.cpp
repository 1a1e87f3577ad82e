// The keyboard hook's composition and naming rules against scripted key
// sequences, and the desktop source (RECORD) reading back XTest key presses.
#include <QMutex>
#include <QProcess>
#include <QVariantMap>


#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "GatheredReplies.h"
#include "TestSupport.h"
#include "devices/mouse/DEV_MOUSE.h"
#include "input/BACKGROUND_LISTENING.h"
#include "input/KEYBOARD_HOOK.h"
#include "platform/keyhook/KeyEvents.h"
#include "platform/keyinject/KeyInjector.h"
#include "X11TestWindows.h"

// Last: Xlib's macros would clash with the headers above.
#include <poll.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

struct Key {
    uint32_t vk;
    uint32_t sc;
    bool down;
};

const Key kF7Down{0x76, 65, true};

class Replies : public QObject {
public:
    explicit Replies(KEYBOARD_HOOK &hook)
    {
        QObject::connect(&hook, &KEYBOARD_HOOK::dataChanged, this,
                         [this](const QVariantMap &m) { gathered.add(m); }, Qt::DirectConnection);
    }
    QList<QVariantMap> all() const { return gathered.all(); }

private:
    testsupport::GatheredReplies gathered;
};

// Runs one job of a fresh hook over the scripted keys (ended by F7).
QList<QVariantMap> runJob(int control, const std::vector<Key> &keys, bool endWithF7 = true)
{
    keyboardHookState.reset();
    platform::ScriptedKeyEventSource source;
    for (const Key &k : keys)
        source.pushKey(k.vk, k.sc, k.down);
    if (endWithF7)
        source.pushKey(kF7Down.vk, kF7Down.sc, kF7Down.down);
    KEYBOARD_HOOK hook;
    hook.setKeyEventSource(&source);
    Replies replies(hook);
    hook.receiveDataFromQML({{QStringLiteral("Control"), control}});
    hook.start();
    EXPECT_TRUE(hook.wait(5000));
    EXPECT_EQ(source.closeCount(), source.openCount());
    return replies.all();
}

TEST(KeyboardHookCapture, CompositionRules)
{
    struct Case {
        const char *name;
        std::vector<Key> keys;
        QStringList expected;
    } const cases[] = {
        {"Ctrl then C", {{0xA2, 29, true}, {0x43, 46, true}}, {"Ctrl", "Ctrl+C"}},
        // A button takes a modifier and a key: a third key is said, not
        // taken as the last modifier with the key.
        {"two modifiers and a key", {{0xA2, 29, true}, {0xA0, 42, true}, {0x41, 30, true}},
         {"Ctrl", "Ctrl+", "refused: A mouse button takes two keys, a modifier and a key: Ctrl+Shift+A was not taken."}},
        {"two modifiers and a named key", {{0xA0, 42, true}, {0xA4, 56, true}, {0x26, 72, true}},
         {"Shift", "Shift+", "refused: A mouse button takes two keys, a modifier and a key: Shift+Alt+Up was not taken."}},
        {"a modifier released before the key", {{0xA2, 29, true}, {0xA0, 42, true}, {0xA2, 29, false}, {0x41, 30, true}},
         {"Ctrl", "Ctrl+", "Shift+A"}},
        {"Ctrl and a function key", {{0xA2, 29, true}, {0x74, 63, true}}, {"Ctrl", "Ctrl+F5"}},
        {"F12 alone", {{0x7B, 88, true}}, {"F12"}},
        {"F11 by scan code", {{0x7A, 87, true}}, {"F11"}},
        {"Windows key is kept, not reported", {{0x5B, 91, true}, {0x5B, 91, false}, {0x41, 30, true}}, {"[A"}},
        {"Win held with a key", {{0x5B, 91, true}, {0x45, 18, true}}, {"Win+E"}},
        {"Enter whatever is held", {{0xA2, 29, true}, {0x0D, 28, true}}, {"Ctrl", "Enter"}},
        {"a punctuation key alone", {{0xBA, 39, true}}, {";"}},
        {"Alt and Tab", {{0xA4, 56, true}, {0x09, 15, true}}, {"Alt", "Alt+Tab"}},
        // Keys with a name join a combination by it, as the mouse's key
        // table knows them, not by their code's character.
        {"Ctrl and an arrow", {{0xA2, 29, true}, {0x26, 72, true}}, {"Ctrl", "Ctrl+Up"}},
        {"Shift and F12", {{0xA0, 42, true}, {0x7B, 88, true}}, {"Shift", "Shift+F12"}},
        {"Ctrl and Space", {{0xA2, 29, true}, {0x20, 57, true}}, {"Ctrl", "Ctrl+Space"}},
        {"Ctrl and a keypad digit", {{0xA2, 29, true}, {0x61, 79, true}}, {"Ctrl", "Ctrl+1"}},
        {"Ctrl and a punctuation key", {{0xA2, 29, true}, {0xBA, 39, true}}, {"Ctrl", "Ctrl+;"}},
        {"released modifiers no longer count", {{0xA2, 29, true}, {0xA2, 29, false}, {0x43, 46, true}}, {"Ctrl", "C"}},
        {"right Ctrl", {{0xA3, 29, true}, {0x56, 47, true}}, {"Ctrl", "Ctrl+V"}},
        // Keys whose code reads as another key's character go by their
        // name, alone and in a combination; a key without a name adds
        // nothing (the combination is refused when it is applied).
        {"Ctrl and Insert", {{0xA2, 29, true}, {0x2D, 82, true}}, {"Ctrl", "Ctrl+Insert"}},
        {"Ctrl and Home", {{0xA2, 29, true}, {0x24, 71, true}}, {"Ctrl", "Ctrl+Home"}},
        {"Ctrl and Delete", {{0xA2, 29, true}, {0x2E, 83, true}}, {"Ctrl", "Ctrl+Delete"}},
        {"Ctrl and End", {{0xA2, 29, true}, {0x23, 79, true}}, {"Ctrl", "Ctrl+End"}},
        {"Ctrl and Page Up", {{0xA2, 29, true}, {0x21, 73, true}}, {"Ctrl", "Ctrl+PageUp"}},
        {"Ctrl and Page Down", {{0xA2, 29, true}, {0x22, 81, true}}, {"Ctrl", "Ctrl+PageDown"}},
        {"Ctrl and a key without a name (F13)", {{0xA2, 29, true}, {0x7C, 100, true}}, {"Ctrl", "Ctrl+"}},
        {"a key without a name alone (F13)", {{0x7C, 100, true}, {0x41, 30, true}}, {"A"}},
        {"Ctrl and Pause", {{0xA2, 29, true}, {0x13, 69, true}}, {"Ctrl", "Ctrl+Pause"}},
        {"Menu alone", {{0x5D, 93, true}}, {"Menu"}},
        {"keypad 1 with NumLock alone", {{0x61, 79, true}}, {"1"}},
        {"keypad 5 with NumLock alone", {{0x65, 76, true}}, {"5"}},
        {"keypad times alone", {{0x6A, 55, true}}, {"*"}},
        {"keypad plus alone", {{0x6B, 78, true}}, {"+"}},
        {"Home alone", {{0x24, 71, true}}, {"Home"}},
        {"Esc alone", {{0x1B, 1, true}}, {"Esc"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList got;
        for (const QVariantMap &m : runJob(2, c.keys)) {
            EXPECT_EQ(m.value(QStringLiteral("Control")).toInt(), 2);
            EXPECT_EQ(m.value(QStringLiteral("SendMacroKey")).toInt(), 0);
            if (m.contains(QStringLiteral("Refused"))) {
                EXPECT_EQ(m.value(QStringLiteral("RESULTS")).toInt(), -1);
                EXPECT_FALSE(m.contains(QStringLiteral("KeyFunction")));
                got << QStringLiteral("refused: ") + m.value(QStringLiteral("Refused")).toString();
                continue;
            }
            EXPECT_EQ(m.value(QStringLiteral("RESULTS")).toInt(), 1);
            got << m.value(QStringLiteral("KeyFunction")).toString();
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(KeyboardHookRecord, HoldAndReleaseEvents)
{
    struct Case {
        const char *name;
        std::vector<Key> keys;
        QStringList expected;  // "Hold X" / "Release X", then the end notice
    } const cases[] = {
        {"letter", {{0x41, 30, true}, {0x41, 30, false}}, {"Hold A", "Release A", "Hold F7", "StopMacro"}},
        {"right Ctrl by the modifier rule", {{0xA3, 29, true}, {0xA3, 29, false}},
         {"Hold Ctrl", "Release Ctrl", "Hold F7", "StopMacro"}},
        {"keypad digit and punctuation", {{0x65, 76, true}, {0xDC, 43, true}}, {"Hold 5", "Hold \\", "Hold F7", "StopMacro"}},
        {"Alt and Tab: Tab is a system key", {{0xA4, 56, true}, {0x09, 15, true}, {0x09, 15, false}, {0xA4, 56, false}},
         {"Hold Alt", "Release Alt", "Hold F7", "StopMacro"}},
        {"F12 is reported", {{0x7B, 88, true}}, {"Hold F12", "Hold F7", "StopMacro"}},
        {"unnamed keys are silent (F13)", {{0x7C, 100, true}, {0x7C, 100, false}}, {"Hold F7", "StopMacro"}},
        {"Pause, the Windows keys and the ISO key by name",
         {{0x13, 69, true}, {0x5B, 91, true}, {0x5B, 91, false}, {0x5C, 92, false}, {0xE2, 86, true}},
         {"Hold Pause", "Hold LWin", "Release LWin", "Release RWin", "Hold <>", "Hold F7", "StopMacro"}},
        {"Insert and Page Down by name", {{0x2D, 82, true}, {0x22, 81, false}},
         {"Hold Insert", "Release PageDown", "Hold F7", "StopMacro"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList got;
        for (const QVariantMap &m : runJob(1, c.keys)) {
            if (m.value(QStringLiteral("StopMacro")).toInt() == 1) {
                got << QStringLiteral("StopMacro");
                continue;
            }
            EXPECT_EQ(m.value(QStringLiteral("device")).toString(), QStringLiteral("KEYBOARD"));
            EXPECT_EQ(m.value(QStringLiteral("Control")).toInt(), 1);
            EXPECT_EQ(m.value(QStringLiteral("SendMacroKey")).toInt(), 1);
            got << m.value(QStringLiteral("Action")).toString() + QLatin1Char(' ') + m.value(QStringLiteral("Key")).toString();
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(KeyboardHookProc, OnlyF12KeyDownsAreSwallowed)
{
    keyboardHookState.reset();
    platform::RawKeyEvent e;
    e.vk = 0x7B;
    e.scanCode = 88;
    e.down = true;
    EXPECT_TRUE(keyboardHookProc(e));
    e.down = false;
    EXPECT_FALSE(keyboardHookProc(e));
    e.vk = 0x41;
    e.down = true;
    EXPECT_FALSE(keyboardHookProc(e));
    EXPECT_EQ(keyNameTable(0x7B), QStringLiteral("F12"));
    EXPECT_EQ(keyNameTable(0x6F), QStringLiteral("/"));
    EXPECT_TRUE(keyNameTable(0xA1).isEmpty());
}

TEST(KeyboardHookThread, StopsWithoutKeysAndReleasesTheSource)
{
    for (bool installs : {true, false}) {
        SCOPED_TRACE(installs);
        platform::ScriptedKeyEventSource source;
        source.openResult = installs;
        KEYBOARD_HOOK hook;
        hook.setKeyEventSource(&source);
        hook.receiveDataFromQML({{QStringLiteral("Control"), 2}});
        hook.start();
        if (installs) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return source.isOpen(); }));
            EXPECT_TRUE(source.swallowF12());
        }
        hook.stopThread();
        EXPECT_TRUE(hook.wait(5000));
        EXPECT_FALSE(source.isOpen());
        EXPECT_FALSE(source.swallowF12());
    }
}

TEST(KeyboardHookThread, AStopRightAfterStartIsNotLost)
{
    platform::ScriptedKeyEventSource source;
    KEYBOARD_HOOK hook;
    hook.setKeyEventSource(&source);
    Replies replies(hook);
    hook.receiveDataFromQML({{QStringLiteral("Control"), 1}});
    hook.start();
    hook.stopThread();
    ASSERT_TRUE(hook.wait(5000));
    ASSERT_FALSE(replies.all().isEmpty());
    EXPECT_EQ(replies.all().last().value(QStringLiteral("StopMacro")).toInt(), 1);
    // And the next start records again.
    source.pushKey(0x42, 48, true);
    source.pushKey(kF7Down.vk, kF7Down.sc, true);
    hook.start();
    ASSERT_TRUE(hook.wait(5000));
    bool sawB = false;
    for (const QVariantMap &m : replies.all())
        sawB = sawB || m.value(QStringLiteral("Key")).toString() == QStringLiteral("B");
    EXPECT_TRUE(sawB);
}

// The page asks for another job while one runs, twice before a key comes,
// each with a start() that finds the thread running: the thread runs the
// latest.
TEST(KeyboardHookThread, AJobAskedForWhileAnotherRunsIsTheOneThatRuns)
{
    struct Row {
        const char *name;
        std::vector<int> asked;  // after the first, each while the thread runs
        int endsAs;              // the job the key reaches
    };
    const Row rows[] = {
        {"key editor, then recording twice", {2, 1, 1}, 1},
        {"recording, then the key editor twice", {1, 2, 2}, 2},
        {"key editor twice, then recording", {2, 2, 1}, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        keyboardHookState.reset();
        platform::ScriptedKeyEventSource source;
        KEYBOARD_HOOK hook;
        hook.setKeyEventSource(&source);
        Replies replies(hook);
        hook.receiveDataFromQML({{QStringLiteral("Control"), row.asked.front()}});
        hook.start();
        ASSERT_TRUE(testsupport::waitUntil([&] { return source.isOpen(); }));
        for (size_t i = 1; i < row.asked.size(); ++i) {
            hook.receiveDataFromQML({{QStringLiteral("Control"), row.asked[i]}});
            hook.start();
        }
        // Once the latest job has the keyboard (it opens it anew).
        ASSERT_TRUE(testsupport::waitUntil([&] { return source.openCount() == 2 && source.isOpen(); }, 5000))
            << source.openCount() << " opens";
        source.pushKey(0x42, 48, true);
        source.pushKey(0x42, 48, false);
        source.pushKey(kF7Down.vk, kF7Down.sc, true);
        ASSERT_TRUE(hook.wait(5000));
        bool macroB = false, capturedB = false;
        for (const QVariantMap &m : replies.all()) {
            macroB = macroB || (m.value(QStringLiteral("SendMacroKey")).toInt() == 1 && m.value(QStringLiteral("Key")).toString() == QStringLiteral("B"));
            capturedB = capturedB || m.value(QStringLiteral("KeyFunction")).toString().contains(QLatin1Char('B'));
        }
        EXPECT_EQ(macroB, row.endsAs == 1);
        EXPECT_EQ(capturedB, row.endsAs == 2);
        EXPECT_EQ(source.closeCount(), source.openCount());
    }
}

TEST(KeyboardHookThread, OtherControlValuesEndAtOnce)
{
    EXPECT_TRUE(runJob(0, {}, false).isEmpty());
    EXPECT_TRUE(runJob(3, {}, false).isEmpty());
}

bool displayUsable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") && x11test::displayReachable();
}

// An X server of the test's own: its keyboard layout and NumLock are the
// test's to change without disturbing other tests that share the suite's
// display. DISPLAY points at it while it lives.
class PrivateDisplay {
public:
    PrivateDisplay()
    {
        m_oldDisplay = qgetenv("DISPLAY");
        const QByteArray started = testsupport::startPrivateXvfb(
            m_xvfb, {QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("640x480x24")});
        if (started.isEmpty())
            return;
        name = started;
        qputenv("DISPLAY", name);
        d = XOpenDisplay(name.constData());
    }
    ~PrivateDisplay()
    {
        if (d)
            XCloseDisplay(d);
        qputenv("DISPLAY", m_oldDisplay);
        m_xvfb.terminate();
        m_xvfb.waitForFinished();
    }
    KeyCode keycode(KeySym sym) const { return XKeysymToKeycode(d, sym); }
    void key(KeyCode kc, bool down) const
    {
        XTestFakeKeyEvent(d, kc, down ? True : False, CurrentTime);
        XSync(d, False);
    }
    void tap(KeyCode kc) const
    {
        key(kc, true);
        key(kc, false);
    }
    void setNumLock(bool on) const
    {
        // The modifier of the Num_Lock key, read on a connection of the
        // layout in use (ours may hold an older one).
        unsigned int mask = 0;
        if (Display *now = XOpenDisplay(name.constData())) {
            const KeyCode numLock = XKeysymToKeycode(now, XK_Num_Lock);
            if (XModifierKeymap *map = XGetModifierMapping(now)) {
                for (int m = 0; m < 8; ++m)
                    for (int k = 0; k < map->max_keypermod; ++k)
                        if (numLock && map->modifiermap[m * map->max_keypermod + k] == numLock)
                            mask |= 1u << m;
                XFreeModifiermap(map);
            }
            XCloseDisplay(now);
        }
        XkbLockModifiers(d, XkbUseCoreKbd, mask, on ? mask : 0);
        XSync(d, False);
    }
    // A layout as setxkbmap takes it: "de", "us,ru", "tr -variant f".
    bool setLayout(const char *layout) const
    {
        QStringList args{QStringLiteral("-display"), QString::fromLatin1(name)};
        args << QString::fromLatin1(layout).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        return QProcess::execute(QStringLiteral("setxkbmap"), args) == 0;
    }

    // Ends the X server as a crash or a logout would.
    void killServer()
    {
        if (d)
            XCloseDisplay(d);
        d = nullptr;
        m_xvfb.kill();
        m_xvfb.waitForFinished();
    }

    Display *d = nullptr;
    QByteArray name;

private:
    QProcess m_xvfb;
    QByteArray m_oldDisplay;
};

// Taps kc until the hook reports a key named `key`; false after 90 s. A press
// every few turns: a flood of them would only load a busy machine further.
bool tapUntilReported(const PrivateDisplay &x, KeyCode kc, const QString &key, Replies &replies)
{
    int turn = 0;
    return testsupport::waitUntil([&] {
        if (turn++ % 10 == 0)
            x.tap(kc);
        for (const QVariantMap &m : replies.all())
            if (m.value(QStringLiteral("Key")).toString() == key)
                return true;
        return false;
    }, 90000);
}

// The codes a Windows keyboard hook gives these keys, against key presses
// made by key code (not through the code table under test) under US and
// AZERTY layouts, NumLock on and off.
TEST(DesktopKeyboard, KeysAreNamedByWhatTheyTypeInTheLayout)
{
    PrivateDisplay x;
    ASSERT_NE(x.d, nullptr);
    struct Case {
        const char *name;
        const char *layout;
        bool numLock;
        KeySym usKey;  // the key, by what it types in the US layout
        uint32_t vk;
    } const cases[] = {
        {"left Ctrl", "us", false, XK_Control_L, 0xA2},
        {"C", "us", false, XK_c, 0x43},
        {"number row 1", "us", false, XK_1, 0x31},
        {"F12", "us", false, XK_F12, 0x7B},
        {"keypad 1, NumLock on", "us", true, XK_KP_1, 0x61},
        {"keypad 5, NumLock on", "us", true, XK_KP_5, 0x65},
        {"keypad 0, NumLock on", "us", true, XK_KP_0, 0x60},
        {"keypad point, NumLock on", "us", true, XK_KP_Decimal, 0x6E},
        {"keypad 1, NumLock off: End", "us", false, XK_KP_1, 0x23},
        {"keypad 5, NumLock off: Clear", "us", false, XK_KP_5, 0x0C},
        {"keypad plus", "us", false, XK_KP_Add, 0x6B},
        {"AZERTY number row 1 (types &)", "fr", false, XK_1, 0x31},
        {"AZERTY number row 2 (types e acute)", "fr", false, XK_2, 0x32},
        {"AZERTY number row 0 (types a grave)", "fr", false, XK_0, 0x30},
        {"AZERTY A where US has Q", "fr", false, XK_q, 0x41},
        {"AZERTY keypad 9, NumLock on", "fr", true, XK_KP_9, 0x69},
        // The keypad's decimal key (key code 91, Delete without NumLock)
        // types the separator (",") on these: still that key, not Delete.
        {"US keypad decimal, NumLock on", "us", true, XK_KP_Delete, 0x6E},
        {"German keypad decimal, NumLock on", "de", true, XK_KP_Delete, 0x6E},
        {"Russian keypad decimal, NumLock on", "ru", true, XK_KP_Delete, 0x6E},
        {"Brazilian keypad decimal, NumLock on", "br", true, XK_KP_Delete, 0x6E},
        {"German keypad decimal, NumLock off: Delete", "de", false, XK_KP_Delete, 0x2E},
    };
    // Key codes as the US layout places them; the same physical key under
    // another layout.
    ASSERT_TRUE(x.setLayout("us"));
    std::vector<KeyCode> keycodes;
    for (const Case &c : cases)
        keycodes.push_back(x.keycode(c.usKey));
    std::string layout = "us";
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const KeyCode kc = keycodes[i];
        ASSERT_NE(kc, 0);
        if (layout != c.layout) {
            ASSERT_TRUE(x.setLayout(c.layout));
            layout = c.layout;
        }
        x.setNumLock(c.numLock);
        auto source = platform::makeDesktopKeyEventSource();
        ASSERT_TRUE(source->open());
        x.tap(kc);
        std::vector<platform::RawKeyEvent> got;
        for (int i = 0; i < 200 && got.size() < 2; ++i) {
            platform::RawKeyEvent e;
            if (source->next(e, 50))
                got.push_back(e);
        }
        source->close();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].vk, c.vk);
        EXPECT_TRUE(got[0].down);
        EXPECT_EQ(got[1].vk, c.vk);
        EXPECT_FALSE(got[1].down);
    }
    x.setNumLock(false);
}

// Every key the mouse can be given, under Latin and non-Latin layouts and
// with a non-Latin layout first or second: the hook names it by the code a
// Windows hook gives it (letters by their US letter where the layout has no
// Latin letters), and a press of that code by the injector is read back as
// the same code. Keys are pressed by key code, not through the tables under
// test.
TEST(DesktopKeyboard, EveryMouseKeyIsNamedInEveryLayout)
{
    PrivateDisplay x;
    ASSERT_NE(x.d, nullptr);
    ASSERT_TRUE(x.setLayout("us"));
    struct Named {
        KeySym sym;
        uint32_t vk;
        bool punctuation;  // by its US place: its symbol differs between layouts
    };
    std::vector<Named> named = {
        {XK_Return, 0x0D, false}, {XK_Escape, 0x1B, false},     {XK_BackSpace, 0x08, false}, {XK_Tab, 0x09, false},
        {XK_space, 0x20, false},  {XK_Caps_Lock, 0x14, false},  {XK_Left, 0x25, false},      {XK_Up, 0x26, false},
        {XK_Right, 0x27, false},  {XK_Down, 0x28, false},       {XK_Insert, 0x2D, false},    {XK_Home, 0x24, false},
        {XK_Prior, 0x21, false},  {XK_Delete, 0x2E, false},     {XK_End, 0x23, false},       {XK_Next, 0x22, false},
        {XK_Control_L, 0xA2, false}, {XK_Shift_L, 0xA0, false}, {XK_Alt_L, 0xA4, false},
        {XK_minus, 0xBD, true},   {XK_equal, 0xBB, true},       {XK_semicolon, 0xBA, true},  {XK_apostrophe, 0xDE, true},
        {XK_comma, 0xBC, true},   {XK_period, 0xBE, true},      {XK_slash, 0xBF, true},      {XK_bracketleft, 0xDB, true},
        {XK_bracketright, 0xDD, true}, {XK_grave, 0xC0, true},  {XK_backslash, 0xDC, true},
    };
    for (int f = 0; f < 12; ++f)
        named.push_back({KeySym(XK_F1 + f), uint32_t(0x70 + f), false});
    // The US places of letters, digits and punctuation.
    std::map<KeySym, KeyCode> usPlace;
    for (KeySym s = XK_a; s <= XK_z; ++s)
        usPlace[s] = x.keycode(s);
    for (KeySym s = XK_0; s <= XK_9; ++s)
        usPlace[s] = x.keycode(s);
    for (const Named &n : named)
        usPlace[n.sym] = x.keycode(n.sym);

    struct Layout {
        const char *name;
        bool latinFirst;  // letters where this layout types them, else at their US place
    } const layouts[] = {
        {"us", true},     {"de", true},     {"fr", true},     {"ru", false},    {"gr", false},    {"il", false},
        {"ru,us", false}, {"gr,us", false}, {"il,us", false}, {"us,ru", true},  {"us,gr", true},
        {"us,il", true},  {"de,ru", true},  {"fr,gr", true},  {"de,il", true},
    };
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        ASSERT_TRUE(x.setLayout(layout.name));
        // A connection opened after the change reads the new layout.
        Display *now = XOpenDisplay(x.name.constData());
        ASSERT_NE(now, nullptr);
        std::vector<std::pair<KeyCode, uint32_t>> keys;  // key, expected code
        for (KeySym s = XK_a; s <= XK_z; ++s) {
            const KeyCode kc = layout.latinFirst ? XKeysymToKeycode(now, s) : usPlace[s];
            ASSERT_NE(kc, 0) << char(s);
            keys.push_back({kc, uint32_t(s - XK_a + 0x41)});
        }
        for (KeySym s = XK_0; s <= XK_9; ++s)
            keys.push_back({usPlace[s], uint32_t(s)});
        // Latin layouts other than US type other punctuation at these places.
        const bool punctuation = !layout.latinFirst || std::string(layout.name).rfind("us", 0) == 0;
        for (const Named &n : named) {
            if (n.punctuation && !punctuation)
                continue;
            keys.push_back({n.punctuation ? usPlace[n.sym] : XKeysymToKeycode(now, n.sym), n.vk});
        }
        XCloseDisplay(now);

        auto source = platform::makeDesktopKeyEventSource();
        ASSERT_TRUE(source->open());
        const auto readDowns = [&](size_t count) {
            std::vector<uint32_t> got;
            for (int i = 0; i < 2000 && got.size() < count; ++i) {
                platform::RawKeyEvent e;
                if (source->next(e, 50) && e.down)
                    got.push_back(e.vk);
            }
            return got;
        };
        std::vector<uint32_t> expected;
        for (const auto &k : keys) {
            x.tap(k.first);
            expected.push_back(k.second);
        }
        const std::vector<uint32_t> got = readDowns(expected.size());
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(got[i], expected[i]) << "key code " << int(keys[i].first);

        // The injector presses the key the hook names so.
        std::vector<uint32_t> injected;
        for (uint32_t vk = 0x41; vk <= 0x5A; ++vk)
            injected.push_back(vk);
        for (const Named &n : named)
            if (n.vk != 0x14 && (punctuation || !n.punctuation))  // CapsLock would change what follows
                injected.push_back(n.vk);
        for (uint32_t vk : injected)
            EXPECT_TRUE(platform::keyInjector().pressKey(vk)) << vk;
        EXPECT_EQ(readDowns(injected.size()), injected);
        source->close();
    }
}

// A focused window of the test's own: what the X server types for each key
// press, read with XLookupString (not through the tables under test).
class TypingWindow {
public:
    explicit TypingWindow(Display *d) : m_d(d)
    {
        m_w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(d, m_w, KeyPressMask | StructureNotifyMask);
        XMapWindow(d, m_w);
        XEvent ev;
        do {
            if (!next(ev))
                return;
        } while (ev.type != MapNotify);
        XSetInputFocus(d, m_w, RevertToParent, CurrentTime);
        XSync(d, False);
        ready = true;
    }
    ~TypingWindow() { XDestroyWindow(m_d, m_w); XSync(m_d, False); }

    // The key symbol of the next key press but a modifier's; NoSymbol when
    // none came.
    KeySym typed()
    {
        XEvent ev;
        while (next(ev)) {
            if (ev.type != KeyPress)
                continue;
            char buf[16];
            KeySym sym = NoSymbol;
            XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
            if (IsModifierKey(sym) || sym == XK_ISO_Level3_Shift)
                continue;
            return sym;
        }
        return NoSymbol;
    }

    bool ready = false;

private:
    bool next(XEvent &ev)
    {
        return testsupport::waitUntil([&] {
            if (XPending(m_d) > 0) {
                XNextEvent(m_d, &ev);
                return true;
            }
            pollfd p{ConnectionNumber(m_d), POLLIN, 0};
            ::poll(&p, 1, 20);
            return false;
        }, 20000);
    }

    Display *m_d;
    Window m_w = 0;
};

// The key-down codes the source reports, up to count of them.
std::vector<uint32_t> readDowns(platform::KeyEventSource &source, size_t count)
{
    std::vector<uint32_t> got;
    for (int i = 0; i < 4000 && got.size() < count; ++i) {
        platform::RawKeyEvent e;
        if (source.next(e, 50) && e.down)
            got.push_back(e.vk);
    }
    return got;
}

// The HID usage that a keyboard sends for the key of this XKB key name (the
// place on the keyboard, whatever the layout puts there); 0 for a key of the
// keypad or one the test does not know.
uint8_t usageOfPlace(const std::string &place)
{
    static const std::map<std::string, uint8_t> places = [] {
        std::map<std::string, uint8_t> m;
        const char *const rows[][2] = {{"AE", "\x1E\x1F\x20\x21\x22\x23\x24\x25\x26\x27\x2D\x2E\x89"},
                                       {"AD", "\x14\x1A\x08\x15\x17\x1C\x18\x0C\x12\x13\x2F\x30"},
                                       {"AC", "\x04\x16\x07\x09\x0A\x0B\x0D\x0E\x0F\x33\x34"},
                                       {"AB", "\x1D\x1B\x06\x19\x05\x11\x10\x36\x37\x38\x87"}};
        for (const auto &row : rows) {
            const std::string usages = row[1];
            for (size_t i = 0; i < usages.size(); ++i)
                m[std::string(row[0]) + char('0' + (i + 1) / 10) + char('0' + (i + 1) % 10)] = uint8_t(usages[i]);
        }
        const std::pair<const char *, uint8_t> others[] = {
            {"TLDE", 0x35}, {"BKSL", 0x31}, {"LSGT", 0x64}, {"SPCE", 0x2C}, {"RTRN", 0x28}, {"ESC", 0x29},
            {"BKSP", 0x2A}, {"TAB", 0x2B}, {"INS", 0x49}, {"HOME", 0x4A}, {"PGUP", 0x4B}, {"DELE", 0x4C},
            {"END", 0x4D}, {"PGDN", 0x4E}, {"RGHT", 0x4F}, {"LEFT", 0x50}, {"DOWN", 0x51}, {"UP", 0x52},
            {"PRSC", 0x46}, {"SCLK", 0x47}, {"PAUS", 0x48}, {"MENU", 0x65}, {"COMP", 0x65}, {"NMLK", 0x53},
            // The language keys of Japanese and Korean keyboards.
            {"HKTG", 0x88}, {"HENK", 0x8A}, {"MUHE", 0x8B}, {"HNGL", 0x90}, {"HJCV", 0x91}, {"KATA", 0x92},
            {"HIRA", 0x93},
            // The keypad's parentheses, which no other key types plain.
            {"I187", 0xB6}, {"I188", 0xB7}};
        for (const auto &o : others)
            m[o.first] = o.second;
        for (int f = 1; f <= 12; ++f) {
            char name[5];
            std::snprintf(name, sizeof name, "FK%02d", f);
            m[name] = uint8_t(0x3A + f - 1);
        }
        return m;
    }();
    const auto it = places.find(place);
    return it == places.end() ? 0 : it->second;
}

// The keys a test presses on a layout: every key code it maps to a
// character or a dead key, and the other keys of a 105-key keyboard and of
// the Japanese and Korean ones, but the modifiers, the level shifts, the
// keypad and the locks.
bool pressedOnEveryLayout(KeySym plain)
{
    if (plain == NoSymbol || IsModifierKey(plain) || (plain >= 0xfe01 && plain <= 0xfe13))
        return false;
    if (plain < 0xfe00 || (plain >= 0x1000100 && plain <= 0x110ffff) || (plain >= 0xfe50 && plain <= 0xfe8f))
        return true;
    static const std::set<KeySym> others = {
        XK_BackSpace, XK_Tab, XK_Return, XK_Escape, XK_Delete, XK_Home, XK_End, XK_Page_Up, XK_Page_Down,
        XK_Left, XK_Up, XK_Right, XK_Down, XK_Insert, XK_Print, XK_Pause, XK_Menu,
        XK_Henkan_Mode, XK_Muhenkan, XK_Hiragana_Katakana, XK_Katakana, XK_Hiragana, XK_Zenkaku_Hankaku,
        XK_Hangul, XK_Hangul_Hanja};
    return others.count(plain) || (plain >= XK_F1 && plain <= XK_F12);
}

// Every key a layout maps, under layouts where a letter key types what
// another layout's place names (Turkish dotless i, Hungarian "0" left of
// "1", Turkish F, bepo, Neo, German Dvorak, programmer Dvorak,
// Azerbaijani...), where keys beside the US block type characters (the
// Brazilian "/" and the Japanese backslash beside right Shift, the Japanese
// backslash left of Backspace) and the Japanese and Korean language keys:
// the hook gives keys that type different characters different names; the
// injector, asked for a name, presses a key that types what the named key
// typed; and the mouse is given the usage of the key that was pressed and
// reads it back under its name. What a key types is read from the X server
// (a window of ours and XLookupString), never from the tables under test;
// the usage of a key from its place on the keyboard.
TEST(DesktopKeyboard, NoTwoKeysOfALayoutShareANameAndANameTypesItsCharacter)
{
    PrivateDisplay x;
    ASSERT_NE(x.d, nullptr);
    ASSERT_TRUE(x.setLayout("us"));
    DEV_MOUSE mouse;

    const char *const layouts[] = {"us", "de", "fr", "tr", "tr -variant f", "hu", "fr -variant bepo", "de -variant neo",
                                   "de -variant dvorak", "us -variant dvp", "az", "br", "jp", "kr", "es", "it", "pl",
                                   "cz", "ch", "be", "se", "dk", "pt", "ru", "gr", "il", "us,ru", "ru,us"};
    size_t pressedBesideTheUsBlock = 0;
    for (const char *layout : layouts) {
        SCOPED_TRACE(layout);
        ASSERT_TRUE(x.setLayout(layout));
        TypingWindow window(x.d);
        ASSERT_TRUE(window.ready);
        auto source = platform::makeDesktopKeyEventSource();
        ASSERT_TRUE(source->open());
        struct Pressed {
            KeyCode kc;
            KeySym typed;
            uint32_t code;
            uint8_t usage;
        };
        // The keys that shift levels (Neo's Mod3 and Mod4 keys) type nothing.
        Display *now = XOpenDisplay(x.name.constData());
        ASSERT_NE(now, nullptr);
        XkbDescPtr names = XkbGetMap(now, 0, XkbUseCoreKbd);
        ASSERT_NE(names, nullptr);
        ASSERT_EQ(XkbGetNames(now, XkbKeyNamesMask, names), Success);
        std::map<KeySym, std::set<uint8_t>> usagesTyping;
        std::vector<Pressed> pressed;
        for (int kc = names->min_key_code; kc <= names->max_key_code; ++kc) {
            const KeySym plain = XkbKeycodeToKeysym(now, KeyCode(kc), 0, 0);
            if (!pressedOnEveryLayout(plain))
                continue;
            const std::string place(names->names->keys[kc].name, strnlen(names->names->keys[kc].name, XkbKeyNameLength));
            const uint8_t usage = usageOfPlace(place);
            // The keypad's "\u00b1" key and a second Print key: no HID usage
            // sends them.
            ASSERT_TRUE(usage != 0 || place == "I126" || place == "I218") << "key " << kc << " <" << place << "> types "
                                                       << XKeysymToString(plain) << ": the test does not know its usage";
            x.tap(KeyCode(kc));
            const KeySym typed = window.typed();
            const std::vector<uint32_t> code = readDowns(*source, 1);
            ASSERT_EQ(code.size(), 1u) << kc;
            pressed.push_back({KeyCode(kc), typed, code[0], usage});
            if (usage != 0)
                usagesTyping[typed].insert(usage);
            if (place == "AB11" || place == "AE13")
                ++pressedBesideTheUsBlock;
        }
        XkbFreeKeyboard(names, 0, True);
        XCloseDisplay(now);
        std::map<std::string, KeySym> byName;
        for (const Pressed &p : pressed) {
            const std::string name = platform::keyName(p.code);
            SCOPED_TRACE(std::string("key ") + std::to_string(p.kc) + " types " + (XKeysymToString(p.typed) ? XKeysymToString(p.typed) : "?")
                         + ", named " + name);
            ASSERT_FALSE(name.empty());
            const auto seen = byName.emplace(name, p.typed);
            EXPECT_EQ(seen.first->second, p.typed) << "two keys that type different characters share the name";
            // The mouse presses a key that types what the pressed one typed,
            // and has no usage for a key it cannot send.
            const uint8_t given = mouse.getKeyboardUsageID(QString::fromStdString(name));
            if (usagesTyping[p.typed].empty()) {
                EXPECT_EQ(given, 0);
                EXPECT_EQ(mouse.keyWithoutUsage(QString::fromStdString(name)),
                          QStringLiteral("The mouse cannot send the key \"%1\" of this keyboard")
                              .arg(QString::fromStdString(name)));
            } else {
                EXPECT_EQ(usagesTyping[p.typed].count(given), 1u) << "usage " << int(p.usage);
            }
            // A key on a mouse button reads back under the name it was given.
            if (p.usage != 0) {
                EXPECT_EQ(platform::keyNameOfUsage(p.usage), name) << "usage " << int(p.usage);
            }
            // The launch key of that name types the same.
            const uint32_t code = platform::keyCodeForName(name);
            ASSERT_NE(code, 0u);
            ASSERT_TRUE(platform::keyInjector().pressKey(code));
            EXPECT_EQ(window.typed(), p.typed);
            EXPECT_EQ(readDowns(*source, 1), std::vector<uint32_t>{code});
        }
        source->close();
    }
    // Brazilian and Japanese keyboards have them.
    EXPECT_GE(pressedBesideTheUsBlock, 3u);
}

// A name that the layout in use has no key for ("\u0131" recorded on Turkish,
// "\u00f6" on Hungarian, "\u00df" on German, used under US) has no usage: the
// US table's key would type something else. With the layout back, it has.
TEST(DesktopKeyboard, ANameTheLayoutHasNoKeyForHasNoUsage)
{
    PrivateDisplay x;
    ASSERT_NE(x.d, nullptr);
    DEV_MOUSE mouse;
    struct Case {
        const char *layout;
        const char *name;
    } const cases[] = {{"tr", "\u0131"}, {"hu", "\u00f6"}, {"de", "\u00df"}, {"br", "\u00e7"}, {"es", "\u00f1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.name);
        const QString name = QString::fromUtf8(c.name);
        ASSERT_TRUE(x.setLayout(c.layout));
        EXPECT_NE(mouse.getKeyboardUsageID(name), 0);
        ASSERT_TRUE(x.setLayout("us"));
        EXPECT_EQ(mouse.getKeyboardUsageID(name), 0);
        EXPECT_EQ(mouse.keyWithoutUsage(name), QStringLiteral("The mouse has no key \"%1\"").arg(name));
    }
    // Names of keys of the US table that no key of the layout types plain.
    for (const char *name : {"|", "?", ":"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(mouse.getKeyboardUsageID(QString::fromLatin1(name)), 0);
    }
}

// AltGr (the third-level shift of European layouts) is a key of its own:
// recorded as "AltGr", given to the mouse as Right Alt (usage 230, which
// types the AltGr characters on Linux, where Left Alt does not), and the
// injector's AltGr with Q types "@" on the German layout.
TEST(DesktopKeyboard, AltGrCharactersReplayAsTheirCharacter)
{
    PrivateDisplay x;
    ASSERT_NE(x.d, nullptr);
    ASSERT_TRUE(x.setLayout("us"));
    const KeyCode q = x.keycode(XK_q), ralt = x.keycode(XK_Alt_R), esc = x.keycode(XK_Escape), f7 = x.keycode(XK_F7);
    ASSERT_TRUE(x.setLayout("de"));
    TypingWindow window(x.d);
    ASSERT_TRUE(window.ready);
    // What the server types: AltGr+Q is "@" on this layout.
    x.key(ralt, true);
    x.tap(q);
    x.key(ralt, false);
    ASSERT_EQ(window.typed(), KeySym(XK_at));

    keyboardHookState.reset();
    KEYBOARD_HOOK hook;
    Replies replies(hook);
    hook.receiveDataFromQML({{QStringLiteral("Control"), 1}});
    hook.start();
    ASSERT_TRUE(tapUntilReported(x, esc, QStringLiteral("Esc"), replies));
    const int before = replies.all().size();
    x.key(ralt, true);
    x.tap(q);
    x.key(ralt, false);
    x.key(f7, true);
    EXPECT_TRUE(hook.wait(10000));
    x.key(f7, false);
    QStringList events;
    const QList<QVariantMap> all = replies.all();
    for (int i = before; i < all.size(); ++i) {
        const QString key = all[i].value(QStringLiteral("Key")).toString();
        if (!key.isEmpty() && key != QStringLiteral("Esc") && key != QStringLiteral("F7"))
            events << all[i].value(QStringLiteral("Action")).toString() + QLatin1Char(' ') + key;
    }
    EXPECT_EQ(events, (QStringList{"Hold AltGr", "Hold Q", "Release Q", "Release AltGr"}));
    DEV_MOUSE mouse;
    EXPECT_EQ(mouse.getKeyboardUsageID(QStringLiteral("AltGr")), 230);

    // The injector's AltGr held over Q (after the presses above).
    const uint32_t altGr = BACKGROUND_LISTENING::singleKeyVirtualKey(QStringLiteral("AltGr"));
    ASSERT_EQ(altGr, platform::kAltGrCode);
    ASSERT_TRUE(platform::XTestKeyInjector::sendKey(altGr, true));
    ASSERT_TRUE(platform::keyInjector().pressKey(0x51));
    ASSERT_TRUE(platform::XTestKeyInjector::sendKey(altGr, false));
    KeySym typed = NoSymbol;
    for (int i = 0; i < 200 && typed != XK_at && typed != XK_q; ++i)
        typed = window.typed();
    EXPECT_EQ(typed, KeySym(XK_at));
}

// The layout changes while the hook records: the keys after the change are
// named by what they type in the new layout (setxkbmap, and a switch of the
// group in use).
TEST(DesktopKeyboard, RecordingFollowsALayoutChange)
{
    PrivateDisplay x;
    ASSERT_NE(x.d, nullptr);
    ASSERT_TRUE(x.setLayout("us"));
    const KeyCode q = x.keycode(XK_q), w = x.keycode(XK_w);
    auto source = platform::makeDesktopKeyEventSource();
    ASSERT_TRUE(source->open());
    x.tap(q);
    EXPECT_EQ(readDowns(*source, 1), std::vector<uint32_t>{0x51});
    ASSERT_TRUE(x.setLayout("fr"));
    x.tap(q);
    x.tap(w);
    EXPECT_EQ(readDowns(*source, 2), (std::vector<uint32_t>{0x41, 0x5A}));  // AZERTY's A and Z
    ASSERT_TRUE(x.setLayout("us,fr"));
    x.tap(q);
    EXPECT_EQ(readDowns(*source, 1), std::vector<uint32_t>{0x51});
    ASSERT_TRUE(XkbLockGroup(x.d, XkbUseCoreKbd, 1));
    XSync(x.d, False);
    x.tap(q);
    EXPECT_EQ(readDowns(*source, 1), std::vector<uint32_t>{0x41});
    ASSERT_TRUE(XkbLockGroup(x.d, XkbUseCoreKbd, 0));
    XSync(x.d, False);
    x.tap(q);
    EXPECT_EQ(readDowns(*source, 1), std::vector<uint32_t>{0x51});
    source->close();
}

// A recording through the real hook names the keypad digits (NumLock on)
// and the AZERTY number row as digits.
TEST(DesktopKeyboard, RecordingNamesKeypadAndAzertyDigits)
{
    PrivateDisplay x;
    ASSERT_NE(x.d, nullptr);
    const KeyCode kp1 = x.keycode(XK_KP_1), kp5 = x.keycode(XK_KP_5), row2 = x.keycode(XK_2);
    const KeyCode esc = x.keycode(XK_Escape), f7 = x.keycode(XK_F7);
    ASSERT_TRUE(x.setLayout("fr"));
    x.setNumLock(true);

    keyboardHookState.reset();
    KEYBOARD_HOOK hook;
    Replies replies(hook);
    hook.receiveDataFromQML({{QStringLiteral("Control"), 1}});
    hook.start();
    const auto events = [&] {
        QStringList out;
        for (const QVariantMap &m : replies.all()) {
            const QString key = m.value(QStringLiteral("Key")).toString();
            if (!key.isEmpty() && key != QStringLiteral("Esc"))
                out << m.value(QStringLiteral("Action")).toString() + QLatin1Char(' ') + key;
        }
        return out;
    };
    // Esc until the hook is listening and reports one.
    ASSERT_TRUE(tapUntilReported(x, esc, QStringLiteral("Esc"), replies));
    x.tap(kp1);
    x.tap(kp5);
    x.tap(row2);
    x.key(f7, true);  // ends the recording
    EXPECT_TRUE(hook.wait(10000));
    x.key(f7, false);
    x.setNumLock(false);
    EXPECT_EQ(events(), (QStringList{"Hold 1", "Release 1", "Hold 5", "Release 5", "Hold 2", "Release 2", "Hold F7"}));
    EXPECT_EQ(replies.all().last().value(QStringLiteral("StopMacro")).toInt(), 1);
}

// Whether a window of another program gets F12, while the hook swallows it
// and while it does not; the hook sees it either way.
TEST(DesktopKeyboard, F12IsGrabbedWhileSwallowing)
{
    PrivateDisplay x;
    ASSERT_NE(x.d, nullptr);
    const Window w = XCreateSimpleWindow(x.d, DefaultRootWindow(x.d), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(x.d, w, KeyPressMask | StructureNotifyMask);
    XMapWindow(x.d, w);
    const auto nextEvent = [&](XEvent &ev) {
        return testsupport::waitUntil([&] {
            if (XPending(x.d) > 0) {
                XNextEvent(x.d, &ev);
                return true;
            }
            pollfd p{ConnectionNumber(x.d), POLLIN, 0};
            ::poll(&p, 1, 20);
            return false;
        }, 10000);
    };
    XEvent ev;
    do {
        ASSERT_TRUE(nextEvent(ev));
    } while (ev.type != MapNotify);
    XSetInputFocus(x.d, w, RevertToParent, CurrentTime);
    XSync(x.d, False);
    const KeyCode f12 = x.keycode(XK_F12), a = x.keycode(XK_a);

    // The window's key presses up to the A that follows F12.
    const auto windowGetsF12 = [&] {
        x.tap(f12);
        x.tap(a);
        bool sawF12 = false;
        for (;;) {
            XEvent e;
            if (!nextEvent(e))
                ADD_FAILURE() << "the A press never reached the window";
            if (e.type != KeyPress)
                continue;
            if (e.xkey.keycode == f12)
                sawF12 = true;
            if (e.xkey.keycode == a)
                return sawF12;
        }
    };
    auto source = platform::makeDesktopKeyEventSource();
    ASSERT_TRUE(source->open());
    EXPECT_TRUE(windowGetsF12());
    source->setSwallowF12(true);
    EXPECT_FALSE(windowGetsF12());
    source->setSwallowF12(false);
    EXPECT_TRUE(windowGetsF12());

    // The hook's own view: every F12 and A press and release, in order.
    std::vector<platform::RawKeyEvent> got;
    for (int i = 0; i < 400 && got.size() < 12; ++i) {
        platform::RawKeyEvent e;
        if (source->next(e, 50))
            got.push_back(e);
    }
    source->close();
    ASSERT_EQ(got.size(), 12u);
    for (size_t i = 0; i < got.size(); i += 4) {
        EXPECT_EQ(got[i].vk, 0x7Bu) << i;
        EXPECT_TRUE(got[i].down) << i;
        EXPECT_EQ(got[i + 2].vk, 0x41u) << i;
    }
    XDestroyWindow(x.d, w);
}

// On an X server of its own: other programs' keys on the shared display
// must not end or feed this recording.
TEST(DesktopKeyboard, RecordingEndToEnd)
{
    PrivateDisplay x;
    ASSERT_NE(x.d, nullptr);
    const KeyCode q = x.keycode(XK_q), f7 = x.keycode(XK_F7);
    keyboardHookState.reset();
    KEYBOARD_HOOK hook;
    Replies replies(hook);
    hook.receiveDataFromQML({{QStringLiteral("Control"), 1}});
    hook.start();
    auto sawHold = [&](const QString &key) {
        for (const QVariantMap &m : replies.all()) {
            if (m.value(QStringLiteral("Action")).toString() == QStringLiteral("Hold")
                && m.value(QStringLiteral("Key")).toString() == key)
                return true;
        }
        return false;
    };
    // Presses until the hook is listening and reports one (every few turns).
    int turn = 0;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        if (turn++ % 10 == 0)
            x.tap(q);
        return sawHold(QStringLiteral("Q"));
    }, 90000));
    x.key(f7, true);  // F7 ends the recording
    EXPECT_TRUE(hook.wait(10000));
    x.key(f7, false);
    EXPECT_EQ(replies.all().last().value(QStringLiteral("StopMacro")).toInt(), 1);
}

// Key-combination capture on a real X server: Ctrl+Shift+V is said to hold
// more keys than a mouse button takes (not captured as "Shift+V"), and
// Ctrl+V after it is captured.
TEST(DesktopKeyboard, CaptureSaysSoWhenAThirdKeyIsHeld)
{
    PrivateDisplay x;
    ASSERT_NE(x.d, nullptr);
    const KeyCode v = x.keycode(XK_v), ctrl = x.keycode(XK_Control_L), shift = x.keycode(XK_Shift_L),
                  f7 = x.keycode(XK_F7);
    keyboardHookState.reset();
    KEYBOARD_HOOK hook;
    Replies replies(hook);
    hook.receiveDataFromQML({{QStringLiteral("Control"), 2}});
    hook.start();
    const auto captured = [&](const QString &text) {
        for (const QVariantMap &m : replies.all())
            if (m.value(QStringLiteral("KeyFunction")).toString() == text)
                return true;
        return false;
    };
    // Presses until the hook listens (every few turns).
    int turn = 0;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        if (turn++ % 10 == 0) {
            x.key(ctrl, true);
            x.tap(v);
            x.key(ctrl, false);
        }
        return captured(QStringLiteral("Ctrl+V"));
    }, 90000));
    const int before = replies.all().size();
    x.key(ctrl, true);
    x.key(shift, true);
    x.tap(v);
    x.key(shift, false);
    x.key(ctrl, false);
    QString refused;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const QList<QVariantMap> all = replies.all();
        for (int i = before; i < all.size(); ++i)
            if (all[i].contains(QStringLiteral("Refused")))
                refused = all[i].value(QStringLiteral("Refused")).toString();
        return !refused.isEmpty();
    }, 30000));
    EXPECT_EQ(refused.toStdString(), "A mouse button takes two keys, a modifier and a key: Ctrl+Shift+V was not taken.");
    x.key(f7, true);
    EXPECT_TRUE(hook.wait(10000));
    x.key(f7, false);
    const QList<QVariantMap> all = replies.all();
    for (int i = before; i < all.size(); ++i)
        EXPECT_NE(all[i].value(QStringLiteral("KeyFunction")).toString(), QStringLiteral("Shift+V"));
}

// Mappings change while the source records: the server tells every client
// (MappingNotify), the recording connection too, and the keys pressed after
// it still arrive. Before, that one event stopped the recording for good:
// the pointer's button map here; a first XTest key press, which switches the
// keyboard device, did the same when it came while the hook connected (the
// recording that sometimes caught nothing).
TEST(DesktopKeyboard, RecordingGoesOnAfterTheMappingsChange)
{
    PrivateDisplay x;
    ASSERT_NE(x.d, nullptr);
    const KeyCode q = x.keycode(XK_q), w = x.keycode(XK_w);
    auto source = platform::makeDesktopKeyEventSource();
    ASSERT_TRUE(source->open());
    const auto downs = [&](size_t count) {
        std::vector<uint32_t> got;
        for (int i = 0; i < 200 && got.size() < count; ++i) {
            platform::RawKeyEvent e;
            if (source->next(e, 50) && e.down)
                got.push_back(e.vk);
        }
        return got;
    };
    x.tap(q);
    EXPECT_EQ(downs(1), std::vector<uint32_t>{0x51});
    unsigned char buttons[32];
    const int count = XGetPointerMapping(x.d, buttons, int(sizeof buttons));
    ASSERT_GE(count, 3);
    for (int turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE(turn);
        std::swap(buttons[0], buttons[2]);
        ASSERT_EQ(XSetPointerMapping(x.d, buttons, count), MappingSuccess);
        XSync(x.d, False);
        x.tap(w);
        x.tap(q);
        EXPECT_EQ(downs(2), (std::vector<uint32_t>{0x57, 0x51}));
    }
    ASSERT_TRUE(x.setLayout("de"));
    x.tap(w);
    EXPECT_EQ(downs(1), std::vector<uint32_t>{0x57});
    source->close();
}

// The X server ends while the hook records: the recording ends and says
// so, and the program goes on.
TEST(DesktopKeyboard, RecordingEndsWhenTheXServerGoes)
{
    PrivateDisplay x;
    ASSERT_NE(x.d, nullptr);
    const KeyCode q = x.keycode(XK_q);
    keyboardHookState.reset();
    KEYBOARD_HOOK hook;
    Replies replies(hook);
    hook.receiveDataFromQML({{QStringLiteral("Control"), 1}});
    hook.start();
    ASSERT_TRUE(tapUntilReported(x, q, QStringLiteral("Q"), replies));
    x.killServer();
    ASSERT_TRUE(hook.wait(20000));
    EXPECT_EQ(replies.all().last().value(QStringLiteral("StopMacro")).toInt(), 1);
}

// The X server that key presses went to goes away: the next press fails
// without ending the program, and a later one reaches the display DISPLAY
// then names. In a process of its own, whose first connection is that server.
TEST(DesktopKeyboardDeathTest, KeyPressesOutliveTheirXServer)
{
    if (!displayUsable())
        GTEST_SKIP() << "no X display";
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const QByteArray suiteDisplay = qgetenv("DISPLAY");
    EXPECT_EXIT(
        {
            {
                PrivateDisplay x;
                if (!x.d || !platform::keyInjector().pressKey(0x41))
                    std::_Exit(2);
                x.killServer();
                // Its number is free again, and a server another test or
                // program starts now may take it: the press must find no
                // server to connect anew to, whatever starts meanwhile.
                qunsetenv("DISPLAY");
                if (platform::keyInjector().pressKey(0x41))
                    std::_Exit(3);
            }
            qputenv("DISPLAY", suiteDisplay);
            std::_Exit(platform::keyInjector().pressKey(0xA0) ? 0 : 4);  // Shift: types nothing
        },
        ::testing::ExitedWithCode(0), "");
}

// Every key of a 105-key keyboard, pressed by key code while a macro is
// recorded through the real hook under US, German and French layouts, is
// recorded by a name that both players take: the mouse's key table (the
// macro played by the mouse) and the launch key's injector, which presses a
// key the hook names the same again. Before, the ISO key beside left Shift,
// the Windows keys, Menu, Pause, Print and the locks were dropped.
TEST(DesktopKeyboard, RecordingNamesEveryKeyOfA105KeyKeyboard)
{
    PrivateDisplay x;
    ASSERT_NE(x.d, nullptr);
    ASSERT_TRUE(x.setLayout("us"));
    // F7 ends a recording and F10 comes as a system key: left out.
    std::vector<KeySym> syms = {XK_Escape, XK_F1, XK_F2, XK_F3, XK_F4, XK_F5, XK_F6, XK_F8, XK_F9, XK_F11, XK_F12,
                                XK_Print, XK_Scroll_Lock, XK_Pause, XK_grave, XK_minus, XK_equal, XK_BackSpace,
                                XK_Tab, XK_bracketleft, XK_bracketright, XK_Return, XK_Caps_Lock, XK_Caps_Lock,
                                XK_semicolon, XK_apostrophe, XK_backslash, XK_Shift_L, XK_comma, XK_period, XK_slash,
                                XK_Shift_R, XK_Control_L, XK_Super_L, XK_Alt_L, XK_space, XK_Alt_R, XK_Super_R,
                                XK_Menu, XK_Control_R, XK_Insert, XK_Home, XK_Prior, XK_Delete, XK_End, XK_Next,
                                XK_Up, XK_Left, XK_Down, XK_Right, XK_KP_Divide, XK_KP_Multiply, XK_KP_Subtract,
                                XK_KP_Add, XK_KP_Enter, XK_KP_Home, XK_KP_Up, XK_KP_Prior, XK_KP_Left, XK_KP_Begin,
                                XK_KP_Right, XK_KP_End, XK_KP_Down, XK_KP_Next, XK_KP_Insert, XK_KP_Delete,
                                XK_Num_Lock, XK_Num_Lock};
    for (KeySym s = XK_a; s <= XK_z; ++s)
        syms.push_back(s);
    for (KeySym s = XK_0; s <= XK_9; ++s)
        syms.push_back(s);
    std::vector<std::pair<KeyCode, std::string>> keys;  // key code, what it is
    for (KeySym s : syms) {
        const KeyCode kc = x.keycode(s);
        ASSERT_NE(kc, 0) << XKeysymToString(s);
        keys.push_back({kc, XKeysymToString(s)});
    }
    const KeyCode lsgt = 94;  // the ISO key beside left Shift, by its place
    keys.push_back({lsgt, "LSGT"});
    const KeyCode esc = x.keycode(XK_Escape), f7 = x.keycode(XK_F7);
    const std::map<std::string, QString> exact = {{"LSGT", "<>"},    {"Super_L", "LWin"},          {"Super_R", "RWin"},
                                                  {"Menu", "Menu"},  {"Pause", "Pause"},           {"Print", "PrintScreen"},
                                                  {"KP_Begin", "Clear"}, {"Scroll_Lock", "ScrollLock"}};
    DEV_MOUSE mouse;

    for (const char *layout : {"us", "de", "fr"}) {
        SCOPED_TRACE(layout);
        ASSERT_TRUE(x.setLayout(layout));
        keyboardHookState.reset();
        KEYBOARD_HOOK hook;
        Replies replies(hook);
        hook.receiveDataFromQML({{QStringLiteral("Control"), 1}});
        hook.start();
        // Esc marks the end of each press: every Esc tapped is counted, so
        // a press's replies are all in once the hook reported that many.
        int escTaps = 0;
        const auto escReleases = [&] {
            int n = 0;
            for (const QVariantMap &m : replies.all())
                n += m.value(QStringLiteral("Key")).toString() == QStringLiteral("Esc")
                     && m.value(QStringLiteral("Action")).toString() == QStringLiteral("Release");
            return n;
        };
        ASSERT_TRUE(tapUntilReported(x, esc, QStringLiteral("Esc"), replies));
        // Once F8 is in, every Esc tapped before it is too.
        const KeyCode f8 = x.keycode(XK_F8);
        x.tap(f8);
        ASSERT_TRUE(testsupport::waitUntil([&] {
            for (const QVariantMap &m : replies.all())
                if (m.value(QStringLiteral("Key")).toString() == QStringLiteral("F8")
                    && m.value(QStringLiteral("Action")).toString() == QStringLiteral("Release"))
                    return true;
            return false;
        }, 30000));
        escTaps = escReleases();
        // What a press gave, without the Esc after it.
        // The injector's presses come on a connection of their own and may
        // come after the Esc: its hold and release are waited for too (a
        // key without a name costs the wait).
        const auto after = [&](const std::function<void()> &press) {
            const int before = replies.all().size();
            press();
            x.tap(esc);
            ++escTaps;
            QStringList got;
            testsupport::waitUntil([&] {
                got.clear();
                const QList<QVariantMap> all = replies.all();
                for (int i = before; i < all.size(); ++i) {
                    const QString key = all[i].value(QStringLiteral("Key")).toString();
                    if (key != QStringLiteral("Esc"))
                        got << all[i].value(QStringLiteral("Action")).toString() + ' ' + key;
                }
                return escReleases() == escTaps && got.size() >= 2;
            }, 20000);
            return got;
        };
        std::set<QString> names;
        for (const auto &k : keys) {
            SCOPED_TRACE(k.second);
            if (k.first == esc)
                continue;
            const QStringList got = after([&] { x.tap(k.first); });
            ASSERT_EQ(got.size(), 2) << got.join(QStringLiteral(", ")).toStdString();
            const QString name = got[0].mid(5);
            EXPECT_EQ(got[0], QStringLiteral("Hold ") + name);
            EXPECT_EQ(got[1], QStringLiteral("Release ") + name);
            EXPECT_FALSE(name.isEmpty());
            const auto e = exact.find(k.second);
            if (e != exact.end()) {
                EXPECT_EQ(name, e->second);
            }
            EXPECT_NE(mouse.getKeyboardUsageID(name), 0) << "the mouse's key table has no " << name.toStdString();
            EXPECT_NE(BACKGROUND_LISTENING::singleKeyVirtualKey(name), 0) << name.toStdString();
            names.insert(name);
        }
        // The launch key's player presses a key the hook names alike.
        for (const QString &name : names) {
            SCOPED_TRACE(name.toStdString());
            if (name == QStringLiteral("CapsLock") || name == QStringLiteral("NumLock"))
                continue;  // would change what the keys after it give
            const quint32 vk = BACKGROUND_LISTENING::singleKeyVirtualKey(name);
            const QStringList got = after([&] { EXPECT_TRUE(platform::keyInjector().pressKey(vk)); });
            ASSERT_FALSE(got.isEmpty());
            EXPECT_EQ(got[0], QStringLiteral("Hold ") + name);
        }
        x.key(f7, true);  // ends the recording
        EXPECT_TRUE(hook.wait(10000));
        x.key(f7, false);
    }
}

TEST(DesktopKeyboard, UnmappedCodesAreSkipped)
{
    if (!displayUsable())
        GTEST_SKIP() << "no X display";
    EXPECT_FALSE(platform::keyInjector().pressKey(0xFF));
    // A character no key types plain (US "{" is shifted "["): nothing is
    // pressed, not the key that types another character.
    EXPECT_FALSE(platform::keyInjector().pressKey(platform::kCharacterCode + '{'));
}

} // namespace
