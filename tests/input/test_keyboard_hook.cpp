// The keyboard hook's composition and naming rules against scripted key
// sequences, and the desktop source (RECORD) reading back XTest key presses.
#include <QMutex>
#include <QVariantMap>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "input/KEYBOARD_HOOK.h"
#include "platform/keyhook/KeyEvents.h"
#include "platform/keyinject/KeyInjector.h"
#include "X11TestWindows.h"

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
                         [this](const QVariantMap &m) {
                             QMutexLocker l(&lock);
                             list.append(m);
                         },
                         Qt::DirectConnection);
    }
    QList<QVariantMap> all()
    {
        QMutexLocker l(&lock);
        return list;
    }

private:
    QMutex lock;
    QList<QVariantMap> list;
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
    const QString replacement(QChar(0xFFFD));
    struct Case {
        const char *name;
        std::vector<Key> keys;
        QStringList expected;
    } const cases[] = {
        {"Ctrl then C", {{0xA2, 29, true}, {0x43, 46, true}}, {"Ctrl", "Ctrl+C"}},
        {"the last held modifier wins", {{0xA2, 29, true}, {0xA0, 42, true}, {0x41, 30, true}},
         {"Ctrl", "Ctrl+" + replacement, "Shift+A"}},
        {"Ctrl and a function key", {{0xA2, 29, true}, {0x74, 63, true}}, {"Ctrl", "Ctrl+F5"}},
        {"F12 alone", {{0x7B, 88, true}}, {"{"}},
        {"F11 by scan code", {{0x7A, 87, true}}, {"F11"}},
        {"Windows key is kept, not reported", {{0x5B, 91, true}, {0x5B, 91, false}, {0x41, 30, true}}, {"[A"}},
        {"Win held with a key", {{0x5B, 91, true}, {0x45, 18, true}}, {"Win+E"}},
        {"Enter whatever is held", {{0xA2, 29, true}, {0x0D, 28, true}}, {"Ctrl", "Enter"}},
        {"a byte that is not text", {{0xBA, 39, true}}, {replacement}},
        {"Alt and Tab", {{0xA4, 56, true}, {0x09, 15, true}}, {"Alt", "Alt+\t"}},
        {"released modifiers no longer count", {{0xA2, 29, true}, {0xA2, 29, false}, {0x43, 46, true}}, {"Ctrl", "C"}},
        {"right Ctrl", {{0xA3, 29, true}, {0x56, 47, true}}, {"Ctrl", "Ctrl+V"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList got;
        for (const QVariantMap &m : runJob(2, c.keys)) {
            EXPECT_EQ(m.value(QStringLiteral("Control")).toInt(), 2);
            EXPECT_EQ(m.value(QStringLiteral("RESULTS")).toInt(), 1);
            EXPECT_EQ(m.value(QStringLiteral("SendMacroKey")).toInt(), 0);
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
        {"unnamed keys are silent", {{0x2D, 82, true}, {0x2D, 82, false}}, {"Hold F7", "StopMacro"}},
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

TEST(KeyboardHookThread, OtherControlValuesEndAtOnce)
{
    EXPECT_TRUE(runJob(0, {}, false).isEmpty());
    EXPECT_TRUE(runJob(3, {}, false).isEmpty());
}

bool displayUsable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") && x11test::displayReachable();
}

TEST(DesktopKeyboard, XTestKeysReadBackThroughRecord)
{
    if (!displayUsable())
        GTEST_SKIP() << "no X display";
    auto source = platform::makeDesktopKeyEventSource();
    ASSERT_TRUE(source->open());
    std::vector<std::pair<uint32_t, bool>> want = {{0xA2, true}, {0x43, true}, {0x43, false}, {0xA2, false}};
    for (const auto &w : want)
        ASSERT_TRUE(platform::XTestKeyInjector::sendKey(w.first, w.second));
    std::vector<platform::RawKeyEvent> got;
    for (int i = 0; i < 200 && got.size() < want.size(); ++i) {
        platform::RawKeyEvent e;
        if (source->next(e, 50))
            got.push_back(e);
    }
    source->close();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].vk, want[i].first) << i;
        EXPECT_EQ(got[i].down, want[i].second) << i;
    }
    EXPECT_EQ(got[0].scanCode, 29u);  // left Ctrl
    EXPECT_EQ(got[1].scanCode, 46u);  // C
    source->close();  // twice is harmless
}

TEST(DesktopKeyboard, F12IsGrabbedWhileSwallowing)
{
    if (!displayUsable())
        GTEST_SKIP() << "no X display";
    auto source = platform::makeDesktopKeyEventSource();
    ASSERT_TRUE(source->open());
    source->setSwallowF12(true);
    ASSERT_TRUE(platform::keyInjector().pressKey(0x7B));
    std::vector<platform::RawKeyEvent> got;
    for (int i = 0; i < 200 && got.size() < 2; ++i) {
        platform::RawKeyEvent e;
        if (source->next(e, 50))
            got.push_back(e);
    }
    source->close();
    // The hook still sees the key while it is kept from other programs.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].vk, 0x7Bu);
    EXPECT_TRUE(got[0].down);
}

TEST(DesktopKeyboard, RecordingEndToEnd)
{
    if (!displayUsable())
        GTEST_SKIP() << "no X display";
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
    // Presses until the hook is listening and reports one.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        platform::keyInjector().pressKey(0x51);  // Q
        return sawHold(QStringLiteral("Q"));
    }));
    ASSERT_TRUE(platform::XTestKeyInjector::sendKey(0x76, true));  // F7 ends the recording
    EXPECT_TRUE(hook.wait(5000));
    platform::XTestKeyInjector::sendKey(0x76, false);
    EXPECT_EQ(replies.all().last().value(QStringLiteral("StopMacro")).toInt(), 1);
}

TEST(DesktopKeyboard, UnmappedCodesAreSkipped)
{
    if (!displayUsable())
        GTEST_SKIP() << "no X display";
    EXPECT_FALSE(platform::keyInjector().pressKey(0xFF));
}

} // namespace
