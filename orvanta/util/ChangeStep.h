#pragma once
// A change the user makes is one step: the device first, then the file that
// brings it back at the next start. Whatever fails, the step answers what now
// holds, and every writing request of the worker answers through it, so the
// device, the file and the page agree after any failure.
#include <QString>
#include <QVariantMap>

#include <functional>

enum class ChangeHeld {
    Kept,        // the device took it and the file keeps it
    NotKept,     // the device took it; the next start will not bring it back
    NotApplied,  // nothing changed (what was done was put back)
};

struct ChangeStep {
    // The device write; empty for a change that lives in a file only.
    std::function<bool()> device;
    // The file write; empty for a change the device keeps itself.
    std::function<bool()> file;
    // Puts the device back as it was; tried when the file failed, and when
    // the device write failed (a device that did not answer may still have
    // taken it). Empty when the device cannot be put back.
    std::function<bool()> undo;
};

struct ChangeOutcome {
    ChangeHeld held = ChangeHeld::NotApplied;
    bool fileFailed = false;  // the file was the step that failed
};

// Runs the step: the file only once the device took the change. A file that
// fails is followed by the undo; when that is not possible the change stays
// applied but not kept.
ChangeOutcome applyChange(const ChangeStep &step);

// The reply of a change: "RESULTS" 1 while the device holds it, -1 when not;
// "NotKept" 1 and the notice ("Refused") when it holds it only until the next
// start. what names the change ("The lighting"). A change the file refused
// and that was put back says so; a reply that already holds a reason keeps it.
void putChangeHeld(QVariantMap &reply, const ChangeOutcome &outcome, const QString &what);

// The notice of a change the device holds but the file could not keep.
QString notKeptNotice(const QString &what);
// The notice of a change that the file refused and that was undone.
QString notStoredNotice(const QString &what);
