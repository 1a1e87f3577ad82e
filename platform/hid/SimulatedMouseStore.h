#pragma once
// What the simulated mice keep in their own memory, kept in a file so that it
// survives a restart of the program, as a real mouse's settings do. One JSON
// document holds every mouse of a set, keyed by the mouse's path.
#include "platform/hid/SimulatedMouse.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>

namespace platform {
namespace hidio {

// The part of the state a mouse remembers (settings, profiles, lighting,
// macros); identity, battery and the test journals are left out.
QJsonObject rememberedState(const SimulatedMouse::State &s);
// Applies what `o` holds to `s`. A field that is missing or malformed is
// left as it was; false when anything was malformed.
bool applyRememberedState(const QJsonObject &o, SimulatedMouse::State &s);

// Gives the mice what `file` remembers for their paths (a missing file: they
// stay fresh; a damaged one: logged, they stay fresh) and has every accepted
// set command of any of them write the whole set back (atomically).
void rememberInFile(const QList<std::shared_ptr<SimulatedMouse>> &mice, const QString &file);

// The state file of the simulated set the control centre shows: setting
// "hid.stateFile", else "orvanta-mouse-state.json" in the runtime folder.
QString mouseStateFilePath();

} // namespace hidio
} // namespace platform
