/*
 * Runs a ChangeStep in order (device write, then file write, then undo if either fails) and turns
 * the resulting ChangeOutcome into a worker reply. applyChange decides what now holds, and
 * putChangeHeld writes RESULTS, NotKept and Refused from it.
 */
#include "ChangeStep.h"

#include <QDebug>

ChangeOutcome applyChange(const ChangeStep &step)
{
    // A failed device write still runs the undo, since the device may have taken the change; the
    // undo's result is ignored and the file is never written.
    if (step.device && !step.device()) {
        if (step.undo)
            step.undo();
        qWarning() << "The device did not take the change: nothing is stored";
        return {ChangeHeld::NotApplied, false};
    }
    // A step with no file write counts as kept.
    if (!step.file || step.file())
        return {ChangeHeld::Kept, false};
    // A file-only change that fails has nothing to put back.
    if (!step.device) {
        qWarning() << "The change could not be stored: nothing changed";
        return {ChangeHeld::NotApplied, true};
    }
    if (step.undo && step.undo()) {
        qWarning() << "The change could not be stored: the device was put back";
        return {ChangeHeld::NotApplied, true};
    }
    qWarning() << "The change could not be stored: the device holds it until the next start";
    return {ChangeHeld::NotKept, true};
}

QString notKeptNotice(const QString &what)
{
    return what + QStringLiteral(" was applied now, but not kept for the next start: the data folder cannot be written.");
}

QString notStoredNotice(const QString &what)
{
    return what + QStringLiteral(" could not be saved: the data folder cannot be written. Nothing was changed.");
}

void putChangeHeld(QVariantMap &reply, const ChangeOutcome &outcome, const QString &what)
{
    // Removed first so that a reused reply never keeps a NotKept from an earlier change.
    reply.remove(QStringLiteral("NotKept"));
    switch (outcome.held) {
    case ChangeHeld::Kept:
        reply.insert(QStringLiteral("RESULTS"), 1);
        break;
    case ChangeHeld::NotKept:
        reply.insert(QStringLiteral("RESULTS"), 1);
        reply.insert(QStringLiteral("NotKept"), 1);
        reply.insert(QStringLiteral("Refused"), notKeptNotice(what));
        qWarning().noquote() << notKeptNotice(what);
        break;
    case ChangeHeld::NotApplied:
        reply.insert(QStringLiteral("RESULTS"), -1);
        // A reason the caller already put in the reply wins over the stored-notice text.
        if (outcome.fileFailed && !reply.contains(QStringLiteral("Refused")))
            reply.insert(QStringLiteral("Refused"), notStoredNotice(what));
        break;
    }
}
