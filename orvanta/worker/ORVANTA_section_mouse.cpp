// Mouse requests (code 2): the frame around every mouse function, the
// common setter pattern and the dispatch by "runFunction".
#include "ORVANTA_mouse_section.h"

#include "platform/sleep/Sleeper.h"

#include <QDebug>
#include <QRegularExpression>

#include <exception>

// Serves each mouse request (code 2) through a MouseSection built over the worker for that request
// alone. serve clears the reply, sets the device path, records the mouse's identifiers, dispatches
// on "runFunction" and then calls persistStep; it sends the reply and marks the request done.
// Setters count steps, one for the command the mouse took and one for the save, and conclude turns
// a full count into a result of 1. Any exception ends the request without a reply. The two flag
// sets are the save flags passed to Save_Settings, one for mouse settings and one for buttons.
const uint8_t MouseSection::kMouseSettingsFlags[5] = {1, 0, 0, 0, 0};
const uint8_t MouseSection::kButtonFlags[5] = {0, 0, 1, 0, 0};

void ORVANTA::sectionMouse()
{
    try {
        // The section exists only for the duration of this call, so no state from it carries over
        // to the next request.
        MouseSection section(*this);
        section.serve();
    } catch (const std::exception &e) {
        // No reply: what the section had put into the reply map stays unsent.
        qDebug() << "Caught exception: " << e.what();
        markRequestDone();
    } catch (...) {
        qDebug() << "Caught exception: " << "unknown exception";
        markRequestDone();
    }
}

MouseSection::MouseSection(ORVANTA &worker) : w(worker), dev(worker.devMouse), reply(worker.sendInfoDictToQML) {}

bool MouseSection::isWellFormedUuid(const QString &uuid)
{
    // Exactly 32 hexadecimal digits of either case; "^" and "$" anchor the whole string, so a 31-
    // or 33-digit identifier fails. The pattern is built once and reused.
    static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    return re.match(uuid).hasMatch();
}

QString MouseSection::banner(const QString &title)
{
    // The line is 40 '=', a space, the title and a space, padded with '=' to 99 characters. For
    // "Reset" that is 47 characters plus 52 '='. A title long enough to pass 96 still gets 3 '=',
    // so the line runs past 99.
    QString line = QString(40, QLatin1Char('=')) + QLatin1Char(' ') + title + QLatin1Char(' ');
    const int rest = qMax(3, 99 - line.size());
    return line + QString(rest, QLatin1Char('='));
}

// ---- request access ------------------------------------------------------------

int MouseSection::integer(const char *key) const { return w.requestInt(QString::fromLatin1(key)); }

QString MouseSection::text(const char *key) const { return w.requestString(QString::fromLatin1(key)); }

QVariant MouseSection::value(const char *key) const { return w.requestValue(QString::fromLatin1(key)); }

bool MouseSection::argInRange(const char *key, int lo, int hi, int &out) const
{
    // out keeps the value even when it is rejected, so the caller and the messages see the number
    // that was sent.
    out = integer(key);
    if (out < lo || out > hi) {
        qWarning().noquote() << QStringLiteral("\"%1\" out of range: %2 (allowed %3 to %4); nothing is sent")
                                    .arg(QLatin1String(key))
                                    .arg(out)
                                    .arg(lo)
                                    .arg(hi);
        // Our refusal, not the mouse's: "try again" would not help.
        refuse(QStringLiteral("\"%1\" must lie between %2 and %3, not %4: the request was refused.")
                   .arg(QLatin1String(key))
                   .arg(lo)
                   .arg(hi)
                   .arg(out));
        return false;
    }
    return true;
}

void MouseSection::refuse(const QString &why) const
{
    // The first reason stands; later ones are logged only.
    if (!reply.contains(QStringLiteral("Refused")))
        reply.insert(QStringLiteral("Refused"), why);
}

bool MouseSection::argByte(const char *key, uint8_t &out, int lo, int hi) const
{
    // A rejected value leaves out at 0, so a caller that ignores the result never sends the
    // rejected number.
    int v = 0;
    const bool ok = argInRange(key, lo, hi, v);
    out = ok ? uint8_t(v) : 0;
    return ok;
}

bool MouseSection::argDpi(const char *key, uint16_t &out) const
{
    int v = 0;
    const bool ok = argInRange(key, kDpiMin, kDpiMax, v);
    out = ok ? uint16_t(v) : 0;
    return ok;
}

bool MouseSection::argButtonBytes(uint8_t (&b)[5], int count) const
{
    // The keys skip data indexes 2 and 3, so b[2] comes from "profileButtonsData4". Only the first
    // count keys are read, and never more than 5.
    static const char *const keys[5] = {"profileButtonsData0", "profileButtonsData1", "profileButtonsData4",
                                        "profileButtonsData5", "profileButtonsData6"};
    bool ok = true;
    for (int i = 0; i < count && i < 5; ++i)
        ok = argByte(keys[i], b[i]) && ok;
    return ok;
}

// ---- common steps ----------------------------------------------------------------

const char *MouseSection::devpath() const { return dev.devpath; }

void MouseSection::pause(int ms) const { platform::sleepMs(ms); }

bool MouseSection::saveWithRetry(const uint8_t (&flags)[5])
{
    // The save is retried once after a pause. The step counts once if either attempt succeeds, and
    // not at all if both fail.
    bool ok = dev.Save_Settings(flags, devpath());
    if (!ok) {
        pause();
        ok = dev.Save_Settings(flags, devpath());
    }
    if (ok)
        ++steps;
    return ok;
}

void MouseSection::conclude(int needed)
{
    // Only an exact match sets result to 1. Any other count leaves result as the caller set it,
    // which is -1 at the start of each function shown.
    if (steps == needed) {
        result = 1;
        qDebug() << "SUCCESS: Operation was successful!";
    } else {
        qWarning() << "ERROR: Operation failed.";
    }
}

void MouseSection::logOutcome() const
{
    if (result == 1)
        qDebug() << "SUCCESS: Operation was successful!";
    else
        qWarning() << "ERROR: Operation failed.";
}

void MouseSection::settingPattern(int code, const uint8_t (&flags)[5], bool argsOk,
                                  const std::function<bool()> &command)
{
    // Arguments that fail their checks send nothing and count no steps, so conclude(2) fails. A
    // command the mouse refused is still followed by a save, but that gives only one of the two
    // steps.
    if (argsOk) {
        if (command())
            ++steps;
        pause();
        saveWithRetry(flags);
    }
    conclude(2);
    reply.insert(QStringLiteral("runFunction"), code);
}

// ---- the frame -------------------------------------------------------------------

void MouseSection::rememberMouse()
{
    // A request without identifiers keeps the ones the device object holds.
    if (text("currentHID_Path") != w.lastUsedMouse.value(QStringLiteral("currentHID_Path")).toString()
        || !text("Vendor_ID").isEmpty())
        w.lastUsedMouse.clear();
    // Keys whose value is empty as text are skipped, so they keep what the map already held unless
    // it was just cleared.
    for (const QString &key : ORVANTA::mouseDeviceKeys()) {
        const QVariant v = w.requestValue(key);
        if (!v.toString().isEmpty())
            w.lastUsedMouse.insert(key, v);
    }
}

void MouseSection::serve()
{
    // Each request starts from an empty reply with RESULTS and openGUI at -1. Keys a function does
    // not set never come from the previous reply.
    reply.clear();
    reply.insert(QStringLiteral("RESULTS"), -1);
    reply.insert(QStringLiteral("openGUI"), -1);
    result = -1;
    steps = 0;
    // Every request gets a fresh buffer of 1200 zero bytes.
    macroBuffer = QByteArray(1200, '\0');

    // A path that does not fit the device's path field is refused whole: a
    // cut path would name another device or none.
    dev.setDevicePath(text("currentHID_Path").toUtf8());
    const int code = integer("runFunction");

    // Without a device path no function runs and nothing is persisted, so a positive code is
    // answered with RESULTS -1.
    if (devpath()[0] != '\0') {
        rememberMouse();
        if (!text("Vendor_ID").isEmpty()) {
            dev.vendor_id = DEV_MOUSE::QstringToHex(text("Vendor_ID"));
            dev.product_id = DEV_MOUSE::QstringToHex(text("Product_ID"));
            dev.usage_page = DEV_MOUSE::QstringToHex(text("Usage_Page"));
            dev.usage = DEV_MOUSE::QstringToHex(text("Usage"));
        }
        runFunction(code);
        persistStep(code);
    } else if (code > 0) {
        qWarning() << "Mouse request" << code << "without a device path: nothing sent";
    }

    // A code below 1 is marked 1 in the reply but is never sent; the request is only marked done.
    if (code < 1) {
        reply.insert(QStringLiteral("RESULTS"), 1);
    } else {
        reply.insert(QStringLiteral("RESULTS"), result);
        // Which of the page's requests this answers: another may wait behind
        // it, and one that waited may have been replaced by a later one.
        if (value("requestId").isValid())
            reply.insert(QStringLiteral("requestId"), value("requestId"));
        // And which mouse: the window may show another one by now.
        if (devpath()[0] != '\0')
            reply.insert(QStringLiteral("currentHID_Path"), text("currentHID_Path"));
        w.sendReply(2);
        // result is put back to -1 after sending, so a later read of it does not see this
        // request's success.
        result = -1;
    }
    w.markRequestDone();
}

void MouseSection::runFunction(int code)
{
    // Codes handled by setting and plainRead receive their own code, which those functions use as
    // the request's identity. Any other positive code is logged and answered with -1.
    switch (code) {
    case 1: selectProfile(); break;
    case 2: assignButton(); break;
    case 3: assignKeyCombination(); break;
    case 4: readButtons(); break;
    case 5: readMacroKeys(); break;
    case 6: readWholeMouse(); break;
    case 7: writeMacro(); break;
    case 8: saveSettings(); break;
    case 9: selectDpiStage(); break;
    case 10: writeDpiTable(); break;
    case 13: readPerformance(); break;
    case 15: stopCalibration(); break;
    case 16: resetProfile(); break;
    case 34: readAfterCalibration(); break;
    case 35: storeBatteryThresholds(); break;
    case 36: deleteMacro(); break;
    case 37: buttonDefaults(); break;
    case 40: assignLaunch(); break;
    case 41: storeProfileNames(); break;
    case 45: firmwareCheck(); break;
    case 47: addProgram(); break;
    case 48: linkedProgramSwitch(); break;
    case 999: resetAll(); break;
    case 11: case 12: case 14: case 17: case 18: case 23: case 25: case 26: case 28:
    case 30: case 31: case 32: case 33: case 100:
        setting(code);
        break;
    case 19: case 20: case 21: case 22: case 24: case 27: case 29: case 38: case 39:
    case 42: case 43: case 44:
        plainRead(code);
        break;
    default:
        if (code > 0)
            qWarning() << "Mouse request: no function" << code;
        break;
    }
}
