/*
 * Turns raw key events into the shared keyboardHookState and runs, on the KEYBOARD_HOOK thread,
 * the job the page asked for last: recording macro keys (Control 1) or capturing one key function
 * for a mouse button (Control 2). Each job opens the key source, pumps one event per turn through
 * keyboardHookProc, which updates the held keys, the pending press and release names and the
 * shortcut text, and then turns that state into dataChanged maps. A job ends when F7 is held, the
 * source is lost, askedControl changes, its loop flag is cleared or the thread is asked to stop.
 * The state is global, and the pumping and the reading happen on the job's own thread.
 */
#include "KEYBOARD_HOOK.h"

#include <QDebug>

#include <cstdio>
#include <exception>

#include "platform/keyhook/KeyEvents.h"
#include "platform/settings/Settings.h"

KeyboardHookState keyboardHookState;

namespace {

constexpr uint32_t VK_TAB = 0x09;
constexpr uint32_t VK_RETURN = 0x0D;
constexpr uint32_t VK_SHIFT = 0x10;
constexpr uint32_t VK_CONTROL = 0x11;
constexpr uint32_t VK_MENU = 0x12;
constexpr uint32_t VK_LWIN = 0x5B;
constexpr uint32_t VK_RWIN = 0x5C;
constexpr uint32_t VK_F7 = 0x76;
constexpr uint32_t VK_F10 = 0x79;
constexpr uint32_t VK_F12 = 0x7B;
constexpr uint32_t VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3, VK_LMENU = 0xA4,
                   VK_RMENU = 0xA5;

void printKeys(const char *format, unsigned value)
{
    if (keyLoggingEnabled()) {
        std::printf(format, value);
        std::fflush(stdout);
    }
}

void printText(const char *text)
{
    if (keyLoggingEnabled()) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
}

// The F-key text of a scan code (F1 to F11), or null.
const char *functionKeyName(uint32_t sc)
{
    // Indexed by scan code minus 59, so scan code 61 gives names[2], "F3"; scan code 87 is handled
    // apart because it does not follow the run.
    static const char *names[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10"};
    if (sc >= 59 && sc <= 68)
        return names[sc - 59];
    if (sc == 87)
        return "F11";
    return nullptr;
}

} // namespace

// A key pressed alone: letters and digits as their character; a key whose
// code reads as another key's character (keypad 1 as "a", Home as "$") by
// its name; Backspace and Space as their characters, which the key editor
// drops; a key without a name gives nothing. The Windows keys keep their
// code's character, which the capture never reports alone.
static std::string singleKeyText(uint32_t vk)
{
    // In these ranges the code equals the ASCII character it stands for (0x41 gives "A", 0x35
    // gives "5"), so char(vk) is the text.
    const bool ownCharacter = (vk >= 0x30 && vk <= 0x39) || (vk >= 0x41 && vk <= 0x5A) || vk == 0x08 || vk == 0x20
                              || vk == 0x5B || vk == 0x5C;
    if (ownCharacter)
        return std::string(1, char(vk));
    return keyNameTable(vk).toStdString();
}

bool KeyboardHookState::isHeld(uint32_t vk) const
{
    // The generic Shift, Ctrl and Alt codes read as held when either side's code or the generic
    // code is held. Codes of 256 and up, other than platform::kAltGrCode, always read as not held.
    switch (vk) {
    case VK_SHIFT: return held[VK_LSHIFT] || held[VK_RSHIFT] || held[VK_SHIFT];
    case VK_CONTROL: return held[VK_LCONTROL] || held[VK_RCONTROL] || held[VK_CONTROL];
    case VK_MENU: return held[VK_LMENU] || held[VK_RMENU] || held[VK_MENU];
    case platform::kAltGrCode: return altGrHeld;
    default: return vk < 256 && held[vk];
    }
}

// Assigning a default-constructed state clears every field at once, including the held table and
// all pending flags.
void KeyboardHookState::reset()
{
    *this = KeyboardHookState();
}

QString keyNameTable(uint32_t vk)
{
    return QString::fromStdString(platform::keyName(vk));
}

bool keyboardHookProc(const platform::RawKeyEvent &event)
{
    KeyboardHookState &st = keyboardHookState;
    const uint32_t vk = event.vk;
    const uint32_t sc = event.scanCode;
    const bool isAlt = vk == VK_MENU || vk == VK_LMENU || vk == VK_RMENU;
    // Keys pressed while Alt is held, Alt itself and F10 arrive as system keys.
    const bool system = isAlt || vk == VK_F10 || st.isHeld(VK_MENU);
    // A release while Alt is held is neither keyDown nor keyUp, so it skips the key-up log and the
    // name-table release below. Only the modifier table, which tests event.down directly, still
    // records it.
    const bool keyDown = event.down && !system;
    const bool sysKeyDown = event.down && system;
    const bool keyUp = !event.down && !system;

    if (keyDown || sysKeyDown) {
        std::string &text = st.shortcutText;
        // The held state is the one before this event, as the system reports it.
        if (st.isHeld(VK_CONTROL))
            text = "Ctrl+";
        if (st.isHeld(VK_SHIFT))
            text = "Shift+";
        if (st.isHeld(VK_MENU))
            text = "Alt+";
        if (st.isHeld(VK_TAB))
            text = "Tab+";
        if (st.isHeld(VK_LWIN) || st.isHeld(VK_RWIN)) {
            text = "Win+";
            if (keyLoggingEnabled()) {
                std::printf("keyFunction: %s\n", text.c_str());
                std::fflush(stdout);
            }
        }
        if (!text.empty()) {
            const bool modifier = vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU || (vk >= VK_LSHIFT && vk <= VK_RMENU);
            // A key with a name is added by it ("Ctrl+Up", not the code's
            // character "Ctrl+&"): the mouse's key table knows the names.
            // A key without a name adds nothing: its code's character would
            // name another key ("Ctrl+-" for Insert), and "Ctrl+" alone is
            // refused when it is applied.
            const QString keyName = modifier ? QString() : keyNameTable(vk);
            // Scan codes 91 and 92 add nothing to the prefix. A function key is added by its
            // F-name even when the key table would name it.
            if (const char *f = functionKeyName(sc))
                text += f;
            else if (sc == 91 || sc == 92)
                ;
            else if (!keyName.isEmpty())
                text += keyName.toStdString();
        } else {
            // With no modifier held, the text is the key alone. Scan codes 15, 29, 42 and 56 are
            // then named Tab, Ctrl, Shift and Alt, replacing whatever singleKeyText gave.
            text = singleKeyText(vk);
            if (const char *f = functionKeyName(sc))
                text = f;
            else if (sc == 15)
                text = "Tab";
            else if (sc == 29)
                text = "Ctrl";
            else if (sc == 42)
                text = "Shift";
            else if (sc == 56)
                text = "Alt";
        }
        // Enter replaces any prefix, so Ctrl+Enter also reads as "Enter". Enter is also exempt
        // from the refusal below.
        if (vk == VK_RETURN) {
            text = "Enter";
            printText("Enter key pressed!\n");
        }
        // A mouse button takes a modifier and a key: with two modifiers held
        // the text above kept only the last ("Shift+V" for Ctrl+Shift+V),
        // which is said rather than taken.
        const bool modifierKey = vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU
                                 || (vk >= VK_LSHIFT && vk <= VK_RMENU) || vk == VK_LWIN || vk == VK_RWIN;
        std::string held;
        int heldCount = 0;
        // Collected in a fixed order independent of the text above. The Win entry counts either
        // Windows key.
        const std::pair<uint32_t, const char *> modifierNames[] = {
            {VK_CONTROL, "Ctrl"}, {VK_SHIFT, "Shift"}, {VK_MENU, "Alt"}, {VK_TAB, "Tab"}, {VK_LWIN, "Win"}};
        for (const auto &m : modifierNames) {
            if (st.isHeld(m.first) || (m.first == VK_LWIN && st.isHeld(VK_RWIN))) {
                held += std::string(m.second) + "+";
                ++heldCount;
            }
        }
        // Example: with Ctrl and Shift held, pressing V leaves text "Shift+V" and held
        // "Ctrl+Shift+", so tooManyKeys becomes "Ctrl+Shift+V". Text is cleared so the capture
        // loop emits no shortcut. Pressing a modifier itself while others are held is never
        // refused.
        if (heldCount >= 2 && !modifierKey && vk != VK_RETURN) {
            const size_t plus = text.find('+');
            st.tooManyKeys = held + (plus == std::string::npos ? text : text.substr(plus + 1));
            text.clear();
        }
    }

    if (keyDown) {
        printKeys("Key Down: %u\n", vk);
        // Returns before the modifier table, the name table and the held update, so a plain F12
        // press never marks F12 as held. pumpOne ignores the returned value.
        if (vk == VK_F12) {
            st.pressedKeyName = QStringLiteral("F12");
            st.pressedKeyPending = true;
            return true;  // kept from other programs
        }
    }
    if (keyUp)
        printKeys("Key Up: %u\n", vk);

    struct Modifier {
        uint32_t vk;
        const char *down;
        const char *up;
        const char *name;
    };
    static const Modifier modifiers[] = {
        {VK_MENU, "Alt key Pressed!\n", "Alt key Released!\n", "Alt"},
        {VK_LMENU, "Left Alt Pressed!\n", "Left Alt Released!\n", "Alt"},
        {VK_RMENU, "Right Alt Pressed!\n", "Right Alt Released!\n", "Alt"},
        {VK_CONTROL, "Ctrl key Pressed!\n", "Ctrl key Released!\n", "Ctrl"},
        {VK_LCONTROL, "Left Ctrl Pressed!\n", "Left Ctrl Released!\n", "Ctrl"},
        {VK_RCONTROL, "Right Ctrl Pressed!\n", "Right Ctrl Released!\n", "Ctrl"},
        {VK_SHIFT, "Shift key Pressed!\n", "Shift key Released!\n", "Shift"},
        {VK_LSHIFT, "Left Shift Pressed!\n", "Left Shift Released!\n", "Shift"},
        {VK_RSHIFT, "Right Shift Pressed!\n", "Right Shift Released!\n", "Shift"},
    };
    // Both the generic and the side-specific codes are listed, so a left or right modifier and its
    // generic form report the same name.
    for (const Modifier &m : modifiers) {
        if (m.vk != vk)
            continue;
        if (event.down) {
            printText(m.down);
            st.pressedKeyName = QString::fromLatin1(m.name);
            st.pressedKeyPending = true;
        } else {
            printText(m.up);
            st.releasedKeyName = QString::fromLatin1(m.name);
            st.releasedKeyPending = true;
        }
    }

    // For events that are not system keys, a name from the key table replaces the modifier name
    // just set, when the table has one.
    const QString name = keyNameTable(vk);
    if (!name.isEmpty()) {
        if (keyDown) {
            st.pressedKeyName = name;
            st.pressedKeyPending = true;
        } else if (keyUp) {
            st.releasedKeyName = name;
            st.releasedKeyPending = true;
        }
    }

    // Updated last, which is what makes every isHeld check above see the state before this event.
    if (vk < 256)
        st.held[vk] = event.down;
    else if (vk == platform::kAltGrCode)
        st.altGrHeld = event.down;
    return false;
}

// ---- KEYBOARD_HOOK -----------------------------------------------------------------

namespace {

// Releases the keyboard source on every way out of a job.
class SourceGuard {
public:
    SourceGuard(platform::KeyEventSource &s, bool opened) : m_source(s), m_opened(opened) {}
    // Runs even when open() failed, so F12 swallowing is always switched off and close() always
    // called when a job leaves.
    ~SourceGuard()
    {
        m_source.setSwallowF12(false);
        m_source.close();
    }
    bool opened() const { return m_opened; }

private:
    platform::KeyEventSource &m_source;
    bool m_opened;
};

} // namespace

KEYBOARD_HOOK::KEYBOARD_HOOK() = default;

// Clearing both loop flags and requesting interruption makes the running job's loop condition
// fail. wait() then blocks until run() returns.
KEYBOARD_HOOK::~KEYBOARD_HOOK()
{
    macroLoopActive = false;
    captureLoopActive = false;
    requestInterruption();
    qDebug() << "~KEYBOARD_HOOK()";
    wait();
}

QVariantMap KEYBOARD_HOOK::getData() const
{
    return data;
}

void KEYBOARD_HOOK::setKeyEventSource(platform::KeyEventSource *s)
{
    m_source = s;
}

platform::KeyEventSource &KEYBOARD_HOOK::source()
{
    if (m_source)
        return *m_source;
    if (!m_desktopSource)
        m_desktopSource = platform::makeDesktopKeyEventSource();
    return *m_desktopSource;
}

void KEYBOARD_HOOK::stopThread()
{
    qDebug() << "================================================= Stop() KEYBOARD_HOOK Thread: "
             << QThread::currentThreadId();
    // Same stop as the destructor, but waits at most 1000 ms and may return while the thread is
    // still running.
    macroLoopActive = false;
    captureLoopActive = false;
    requestInterruption();
    quit();
    wait(1000);
}

void KEYBOARD_HOOK::setData(QVariantMap d)
{
    // An equal map emits nothing, so listeners only see real changes.
    if (d == data)
        return;
    data = d;
    emit dataChanged(data);
}

void KEYBOARD_HOOK::receiveDataFromQML(QVariantMap d)
{
    QMutexLocker l(&lock);
    dataFromQML = d;
    // askedControl is what run() and both job loops compare against: a new value ends the current
    // job, and run() then starts the one asked for.
    askedControl = d.value(QStringLiteral("Control")).toInt();
}

bool KEYBOARD_HOOK::pumpOne(int waitMs)
{
    platform::RawKeyEvent event;
    if (!source().next(event, waitMs)) {
        if (waitMs > 0)
            QThread::msleep(1);  // a source without events does not wait by itself
        return false;
    }
    keyboardHookProc(event);
    return true;
}

void KEYBOARD_HOOK::software_macro_key_record()
{
    macroLoopActive = true;
    qDebug() << "Start Macro Commands Record";
    KeyboardHookState &st = keyboardHookState;
    // Keys held before recording started must not count as held, or F7 already down would end the
    // loop at once.
    std::fill(std::begin(st.held), std::end(st.held), false);
    st.altGrHeld = false;
    platform::KeyEventSource &src = source();
    SourceGuard guard(src, src.open());
    if (guard.opened())
        src.setSwallowF12(true);
    // StopMacro stays 0 in resultDict while recording; the page is told of the end only by the 1
    // emitted after the loop.
    resultDict.insert(QStringLiteral("StopMacro"), 0);

    // A stop that came in after start() but before this point is seen here:
    // the thread's interruption request stays set until the next start().
    while (macroLoopActive && askedControl == 1 && !(QThread::currentThread() == this && isInterruptionRequested())) {
        if (st.pressedKeyPending && !st.pressedKeyName.isEmpty()) {
            if (keyLoggingEnabled())
                qDebug() << "KeyPress: " << st.pressedKeyName;
            keyPressDict.insert(QStringLiteral("Action"), QStringLiteral("Hold"));
            keyPressDict.insert(QStringLiteral("device"), QStringLiteral("KEYBOARD"));
            keyPressDict.insert(QStringLiteral("SendMacroKey"), 1);
            keyPressDict.insert(QStringLiteral("Key"), st.pressedKeyName);
            keyPressDict.insert(QStringLiteral("runKeyFunction"), 0);
            keyPressDict.insert(QStringLiteral("Control"), 1);
            // Clearing the release flag here too means a press and a release pending in the same
            // turn emit only the press.
            st.pressedKeyPending = false;
            st.releasedKeyPending = false;
            st.shortcutText.clear();
            st.pressedKeyName.clear();
            // keyPressDict is a member reused on every press; a copy is emitted so later inserts
            // do not change what listeners got.
            emit dataChanged(QVariantMap(keyPressDict));
        }
        if (st.releasedKeyPending && !st.releasedKeyName.isEmpty()) {
            if (keyLoggingEnabled())
                qDebug() << "KeyRelease: " << st.releasedKeyName;
            keyReleaseDict.insert(QStringLiteral("Action"), QStringLiteral("Release"));
            keyReleaseDict.insert(QStringLiteral("device"), QStringLiteral("KEYBOARD"));
            keyReleaseDict.insert(QStringLiteral("SendMacroKey"), 1);
            keyReleaseDict.insert(QStringLiteral("Key"), st.releasedKeyName);
            keyReleaseDict.insert(QStringLiteral("runKeyFunction"), 0);
            keyReleaseDict.insert(QStringLiteral("Control"), 1);
            st.pressedKeyPending = false;
            st.releasedKeyPending = false;
            st.shortcutText.clear();
            st.releasedKeyName.clear();
            emit dataChanged(QVariantMap(keyReleaseDict));
        }
        if (!macroLoopActive) {
            qDebug() << "Stop MacroKeyRecord";
            break;
        }
        // Checked before pumping, so the turn after F7 goes down first emits that press, when it
        // produced a name, and then stops.
        if (st.isHeld(VK_F7))
            break;
        pumpOne(1);
        if (src.lost()) {
            qWarning() << "Macro recording ends: the keyboard can no longer be watched (its display is gone)";
            break;
        }
    }
    qDebug() << "KEYBOARD_HOOK Stop Macro Commands Record";
    resultDict.insert(QStringLiteral("StopMacro"), 1);
    emit dataChanged(QVariantMap(resultDict));
    // Reset at once so the next recording starts from StopMacro 0.
    resultDict.insert(QStringLiteral("StopMacro"), 0);
}

void KEYBOARD_HOOK::mouse_key_function_get_key()
{
    captureLoopActive = true;
    qDebug() << "############################### run KEYBOARDFUNCTION ###############################";
    resultDict.clear();
    resultDict.insert(QStringLiteral("Control"), 2);
    KeyboardHookState &st = keyboardHookState;
    std::fill(std::begin(st.held), std::end(st.held), false);
    st.altGrHeld = false;
    st.tooManyKeys.clear();
    platform::KeyEventSource &src = source();
    SourceGuard guard(src, src.open());
    // A failed open is only reported; the loop still runs, pumping a source that has nothing to
    // give.
    if (!guard.opened())
        std::fprintf(stderr, "Failed to install hook!\n");
    else
        src.setSwallowF12(true);
    if (keyLoggingEnabled()) {
        std::printf("%s\n", st.shortcutText.c_str());
        std::fflush(stdout);
    }

    while (captureLoopActive && askedControl == 2 && !(QThread::currentThread() == this && isInterruptionRequested())) {
        // The capture reads only shortcutText and tooManyKeys. Press and release names are dropped
        // every turn so they cannot build up.
        st.pressedKeyPending = false;
        st.releasedKeyPending = false;
        st.pressedKeyName.clear();
        st.releasedKeyName.clear();
        // Refused combinations are sent as their own map with RESULTS -1. resultDict is left
        // untouched, so the last accepted key function keeps its value.
        if (!st.tooManyKeys.empty()) {
            const QString combination = QString::fromUtf8(st.tooManyKeys.data(), int(st.tooManyKeys.size()));
            qWarning().noquote() << "Key combination not taken:" << combination << "holds more than two keys";
            QVariantMap refused;
            refused.insert(QStringLiteral("Control"), 2);
            refused.insert(QStringLiteral("runKeyFunction"), 0);
            refused.insert(QStringLiteral("SendMacroKey"), 0);
            refused.insert(QStringLiteral("RESULTS"), -1);
            refused.insert(QStringLiteral("Refused"),
                           QStringLiteral("A mouse button takes two keys, a modifier and a key: %1 was not taken.")
                               .arg(combination));
            emit dataChanged(refused);
            st.tooManyKeys.clear();
        }
        // A shortcut text of "[" is never emitted.
        if (!st.shortcutText.empty() && st.shortcutText != "[") {
            if (keyLoggingEnabled()) {
                std::printf("keyboard shortcut: %s\n", st.shortcutText.c_str());
                std::fflush(stdout);
            }
            resultDict.insert(QStringLiteral("runKeyFunction"), 0);
            resultDict.insert(QStringLiteral("SendMacroKey"), 0);
            resultDict.insert(QStringLiteral("KeyFunction"),
                              QString::fromUtf8(st.shortcutText.data(), int(st.shortcutText.size())));
            resultDict.insert(QStringLiteral("RESULTS"), 1);
            resultDict.insert(QStringLiteral("Control"), 2);
            emit dataChanged(QVariantMap(resultDict));
            st.shortcutText.clear();
        }
        pumpOne(1);
        // Checked right after the pump, while F7's own shortcut text is only emitted at the top of
        // the next turn, so pressing F7 ends the capture without sending "F7".
        if (st.isHeld(VK_F7))
            break;
        if (src.lost()) {
            qWarning() << "Key capture ends: the keyboard can no longer be watched (its display is gone)";
            break;
        }
    }
    qDebug() << "KEYBOARD_HOOK Stop listen key function ";
}

void KEYBOARD_HOOK::run()
{
    qDebug() << "KEYBOARD_HOOK::run() Worker Thread ID: " << QThread::currentThreadId();
    try {
        // The job the page asked for last: one asked for while another runs
        // (start() does nothing on a running thread) ends that one and runs.
        for (;;) {
            // Read once per turn: a job ended by F7 or a lost source leaves askedControl
            // unchanged, which ends run(). Any value other than 1 or 2 also ends it.
            const int control = askedControl;
            if (control == 1)
                software_macro_key_record();
            else if (control == 2)
                mouse_key_function_get_key();
            else
                break;
            // A changed askedControl with no interruption means the page asked for another job
            // while this one ran, so the loop runs that job.
            if (askedControl == control || isInterruptionRequested())
                break;
        }
    } catch (const std::exception &e) {
        // Any exception from a job is logged here and the thread ends normally instead of letting
        // it leave run().
        qDebug() << "Caught exception: " << e.what();
    } catch (...) {
        qDebug() << "Caught exception: " << "unknown";
    }
}
