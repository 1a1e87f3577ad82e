#pragma once
// The keyboard hook: a thread that the pages drive through "keyboardHook".
// Each start does one job chosen by "Control": 1 records a macro (every key
// press and release as a "Hold"/"Release" event), 2 captures one key
// combination such as Ctrl+C. F7 held ends a job; F12 presses are kept from
// other programs while a job runs.
#include <QMutex>
#include <QThread>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "util/utility.h"  // keyLoggingEnabled

namespace platform {
class KeyEventSource;
struct RawKeyEvent;
}

// Hook-thread state shared by the hook procedure and the two job loops.
struct KeyboardHookState {
    std::string shortcutText;  // the combination being composed (bytes)
    // A combination of more keys than a mouse button takes ("Ctrl+Shift+V"),
    // said once instead of a shortcut text; empty when none.
    std::string tooManyKeys;
    QString pressedKeyName;
    bool pressedKeyPending = false;
    QString releasedKeyName;
    bool releasedKeyPending = false;
    // Keys held down, by virtual-key code, as seen from the events so far.
    bool held[256] = {};
    bool altGrHeld = false;  // the third-level shift, which has no code below 256

    bool isHeld(uint32_t vk) const;  // the generic 0x10/0x11/0x12 mean either side
    void reset();
};
extern KeyboardHookState keyboardHookState;

// One keyboard event through the hook procedure; true when it is swallowed
// (F12 key-downs).
bool keyboardHookProc(const platform::RawKeyEvent &event);

// The macro key name of a virtual-key code; empty when it has none.
QString keyNameTable(uint32_t vk);

class KEYBOARD_HOOK : public QThread {
    Q_OBJECT
    Q_PROPERTY(QVariantMap data READ getData WRITE setData NOTIFY dataChanged)

public:
    KEYBOARD_HOOK();
    ~KEYBOARD_HOOK() override;

    Q_INVOKABLE QVariantMap getData() const;

    // Where key events come from (not owned); nullptr: the desktop's keyboard.
    void setKeyEventSource(platform::KeyEventSource *source);

signals:
    void dataChanged(QVariantMap data);

public slots:
    void stopThread();
    void setData(QVariantMap data);
    void receiveDataFromQML(QVariantMap data);
    void software_macro_key_record();
    void mouse_key_function_get_key();

protected:
    void run() override;

private:
    platform::KeyEventSource &source();
    // Takes one event (waiting at most waitMs) through the hook procedure;
    // false when the source has ended.
    bool pumpOne(int waitMs);

    std::atomic<bool> macroLoopActive{true};
    QVariantMap keyPressDict;
    QVariantMap keyReleaseDict;
    QVariantMap resultDict;
    QVariantMap dataFromQML;
    std::atomic<bool> captureLoopActive{true};
    // The "Control" of the latest request: the job the thread runs.
    std::atomic<int> askedControl{0};
    QVariantMap data;
    mutable QMutex lock;
    platform::KeyEventSource *m_source = nullptr;
    std::unique_ptr<platform::KeyEventSource> m_desktopSource;
};
