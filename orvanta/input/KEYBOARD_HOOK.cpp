#include "KEYBOARD_HOOK.h"

#include <QDebug>

#include "platform/keyhook/KeyEvents.h"

KeyboardHookState keyboardHookState;

bool KeyboardHookState::isHeld(uint32_t) const { return false; }
void KeyboardHookState::reset() { *this = KeyboardHookState(); }
bool keyboardHookProc(const platform::RawKeyEvent &) { return false; }
QString keyNameTable(uint32_t) { return QString(); }

KEYBOARD_HOOK::KEYBOARD_HOOK() = default;
KEYBOARD_HOOK::~KEYBOARD_HOOK()
{
    macroLoopActive = false;
    captureLoopActive = false;
    requestInterruption();
    qDebug() << "~KEYBOARD_HOOK()";
    wait();
}
QVariantMap KEYBOARD_HOOK::getData() const { return data; }
void KEYBOARD_HOOK::setKeyEventSource(platform::KeyEventSource *s) { m_source = s; }
void KEYBOARD_HOOK::stopThread()
{
    macroLoopActive = false;
    captureLoopActive = false;
    requestInterruption();
    quit();
    wait(1000);
}
void KEYBOARD_HOOK::setData(QVariantMap d)
{
    if (d == data)
        return;
    data = d;
    emit dataChanged(data);
}
void KEYBOARD_HOOK::receiveDataFromQML(QVariantMap d)
{
    QMutexLocker l(&lock);
    dataFromQML = d;
}
void KEYBOARD_HOOK::software_macro_key_record() {}
void KEYBOARD_HOOK::mouse_key_function_get_key() {}
void KEYBOARD_HOOK::run() {}
bool KEYBOARD_HOOK::pumpOne(int) { return false; }
