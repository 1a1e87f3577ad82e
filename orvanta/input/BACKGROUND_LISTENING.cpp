/*
 * Runs a worker thread that, depending on the "Control" value the page last sent through
 * receiveDataFromQML, either sends graphics-card readings about once a second or waits for one
 * unsolicited report from a mouse and acts on it. run() reads the request under the lock on each
 * pass and hands over to readingsTurn or mouseTurn. mouseTurn reads one report with
 * OnlyReadOutput, decodes it with decodeReport and fills resultDict, which leaves only through
 * dataChanged. A launch report makes runLaunchAction look up the button in a per-mouse,
 * per-profile JSON file and start a program, open a web page or press a key. Stopping goes through
 * stopFlag and QThread interruption, both checked between short waits.
 */
#include "BACKGROUND_LISTENING.h"
#include "KEYBOARD_HOOK.h"

#include <QDebug>
#include <QHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <exception>
#include <memory>
#include <mutex>

#include "devices/gpu/DEV_GPU.h"
#include "devices/mouse/DEV_MOUSE.h"
#include "platform/hid/HidDevices.h"
#include "platform/keyhook/KeyEvents.h"
#include "platform/keyinject/KeyInjector.h"
#include "platform/paths/AppPaths.h"
#include "platform/process/DesktopEntry.h"
#include "platform/process/ProcessRunner.h"
#include "util/utility.h"

namespace {

// Size of the buffer each read fills and of the array OnlyReadOutput returns; decodeReport only
// looks at bytes 0 to 12 of it.
constexpr int kReportBytes = 64;
// pathOf cuts every path taken from a request to this many bytes, so the path in use and the
// request's path are compared at the same length.
constexpr int kMaxDevPathBytes = 1023;

// Waits up to ms, in short steps, returning early once a stop is asked for.
void pauseUnlessStopped(int ms, const std::function<bool()> &stopped)
{
    // The deadline is fixed before the loop, so time spent in stopped() counts against ms; ms of
    // zero or less returns after one check without sleeping.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopped()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return;
        // Sleeps at most 10 ms per step: with 35 ms left it sleeps 10, 10, 10, then 5, checking
        // stopped() before each step.
        QThread::msleep(static_cast<unsigned long>(left < 10 ? left : 10));
    }
}

// An index past the end yields 0, so decodeReport can probe any position of a short or empty
// report without reading outside it.
uint8_t at(const QByteArray &r, int i)
{
    return i < r.size() ? uint8_t(r.at(i)) : 0;
}

} // namespace

BACKGROUND_LISTENING::BACKGROUND_LISTENING() = default;

BACKGROUND_LISTENING::~BACKGROUND_LISTENING()
{
    // Both stop signals are set before wait() so the loop in run() and the timed reads in
    // OnlyReadOutput see the stop; this wait has no time limit, unlike stopTerminate.
    requestInterruption();
    stopFlag = true;
    qDebug() << "~BACKGROUND_LISTENING()";
    wait();
}

QVariantMap BACKGROUND_LISTENING::getData() const
{
    return data;
}

QVariantList BACKGROUND_LISTENING::getDataList() const
{
    return dataList;
}

// ---- report decoding ------------------------------------------------------------------

int BACKGROUND_LISTENING::launchButtonByPosition(int position)
{
    // Maps report positions 4..12 to the stored "currentButton" value: position 4 gives 1,
    // position 9 gives 0, position 12 gives 9.
    static const int table[9] = {1, 2, 3, 4, 5, 0, 6, 7, 9};
    // decodeReport only passes positions 4..12, so -1 comes only from other callers of this public
    // function.
    if (position < 4 || position > 12)
        return -1;
    return table[position - 4];
}

BACKGROUND_LISTENING::Decoded BACKGROUND_LISTENING::decodeReport(const QByteArray &r)
{
    Decoded d;
    // The open-error pattern is tested first; it has 0x09 in byte 1 and 0x01 in byte 2, so it
    // never matches the 0x09-in-byte-2 test below.
    if (at(r, 0) == 0xC0 && at(r, 1) == 0x09 && at(r, 2) == 0x01 && at(r, 4) == 0xDD) {
        d.kind = ReportKind::OpenError;
        return d;
    }
    // Every other kind needs 0xC0 in byte 0 and 0x09 in byte 2; anything else, including the
    // all-zero buffer of a read that got nothing, decodes as Nothing with notification false.
    if (at(r, 0) != 0xC0 || at(r, 2) != 0x09)
        return d;
    // Byte 1 selects the kind: 0x0A carries the battery level in byte 5 and the charging state in
    // byte 6, copied unchanged.
    if (at(r, 1) == 0x0A) {
        d.kind = ReportKind::Battery;
        d.btlPercent = at(r, 5);
        d.charging = at(r, 6);
        return d;
    }
    if (at(r, 1) != 0x07)
        return d;
    // Only byte 1 equal to 0x07 reaches here; bytes 4..12 are copied before the scan so mouseTurn
    // can pass them on even when no marker is found.
    d.notification = true;
    for (int i = 0; i < 9; ++i)
        d.data[size_t(i)] = at(r, 4 + i);
    // The first marker found in position order decides the kind: 0xB0 at position 5 and 0x41 at
    // position 7 give Launch for button 2.
    for (int pos = 4; pos <= 12; ++pos) {
        const uint8_t b = at(r, pos);
        if (b == 0x41) {
            d.kind = ReportKind::ProfileCycle;
            return d;
        }
        if (b == 0x47) {
            d.kind = ReportKind::DpiChange;
            return d;
        }
        if (b == 0xB0) {
            d.kind = ReportKind::Launch;
            d.launchButton = launchButtonByPosition(pos);
            return d;
        }
    }
    // A notification without any marker keeps kind Nothing but has notification true.
    return d;
}

// ---- launch actions -------------------------------------------------------------------

quint32 BACKGROUND_LISTENING::singleKeyVirtualKey(const QString &text)
{
    // A key stored under the name the keyboard hook gave it ("F5", "Home",
    // "*", "\u00f6"): the key of that name. Anything else ("Ctrl+Up", a word)
    // would press its first character, which is another key: nothing.
    return platform::keyCodeForName(text.toStdString());
}

QString BACKGROUND_LISTENING::launchDataFilePath(const QString &mcuUuid, int profile)
{
    // The identifier names a folder: letters, digits, '-' and '_' only.
    static const QRegularExpression safeId(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    // The identifier becomes a path component, so only characters the pattern allows pass; an
    // empty identifier or one longer than 128 characters fails too.
    if (!safeId.match(mcuUuid).hasMatch()) {
        qWarning() << "Launch actions: the mouse identifier is not a usable folder name";
        return QString();
    }
    // Only profiles 1 to 5 pass; profile 0, which mouseTurn gets when the request lacks
    // "mouseProfile", returns an empty path.
    if (profile < 1 || profile > 5) {
        qWarning() << "Launch actions: profile" << profile << "is out of range";
        return QString();
    }
    // Example: identifier "A1" and profile 3 give the application data folder followed by
    // /Mouse/A1/profile_3/UserLaunchData.json.
    return platform::appDataDir() + QStringLiteral("/Mouse") + QStringLiteral("/") + mcuUuid
           + QStringLiteral("/profile_") + QString::number(profile) + QStringLiteral("/UserLaunchData.json");
}

void BACKGROUND_LISTENING::runLaunchAction(const QString &mcuUuid, int profile, int button)
{
    qDebug() << "0xB0: Notification, launch software or webside";
    const QString file = launchDataFilePath(mcuUuid, profile);
    // An empty path from launchDataFilePath and a missing file end the same way: nothing is
    // launched.
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        qDebug() << "User settings not found.";
        return;
    }
    const QList<QVariantMap> entries = readJsonArrayFile(file);
    const QVariantMap *entry = nullptr;
    // The first entry whose "currentButton" equals the button wins; an entry without that key
    // reads as 0, the value position 9 produces.
    for (const QVariantMap &e : entries) {
        if (e.value(QStringLiteral("currentButton"), 0).toInt() == button) {
            // entry points into entries, which lives until the function returns, so the pointer
            // stays valid for the reads below.
            entry = &e;
            break;
        }
    }
    // No matching entry: nothing is launched and nothing is logged.
    if (!entry)
        return;
    const QString softwarePath = entry->value(QStringLiteral("software_path")).toString();
    const QString websidePath = entry->value(QStringLiteral("webside_path")).toString();
    const int launch = entry->value(QStringLiteral("launch")).toInt();
    qDebug() << "currentButton:" << button;
    const QString singleKey = entry->value(QStringLiteral("keyFunctionSingleKey")).toString();

    // The "launch" value chooses the action: 2 starts a program, 3 opens websidePath, 4 presses
    // one key; any other value, including a missing key read as 0, is only logged.
    switch (launch) {
    case 2: {
        qDebug() << "=========== launch software ===========";
        qDebug() << "software_path:" << softwarePath;
        // The program file itself, no arguments, no shell; not waited for.
        // An application entry (offered by the file dialog) starts its command.
        bool started = false;
        // A desktop entry file is not run itself; the program, arguments and working directory
        // read from it are started detached, and a failure to read it is logged with the reason.
        if (platform::isDesktopEntryFile(softwarePath)) {
            platform::DesktopCommand command;
            QString why;
            if (platform::desktopEntryCommand(softwarePath, command, why))
                started = platform::processRunner().startDetached(command.program, command.arguments,
                                                                  command.workingDirectory);
            else
                qWarning() << "Application entry not started:" << why;
        } else if (!softwarePath.isEmpty()) {
            // Any other non-empty path starts detached with no arguments and no working directory;
            // an empty path leaves started false.
            started = platform::processRunner().startDetached(softwarePath, QStringList(), QString());
        }
        qDebug() << (started ? "Program executed successfully!" : "Failed to execute program.");
        break;
    }
    case 3:
        qDebug() << "=========== launch webside ===========";
        openUrlInBrowser(websidePath);
        break;
    case 4: {
        qDebug() << "=========== launch keyFunctionSingleKey ===========";
        // The stored key text appears in the log only when key logging is on, here and in the
        // warning below.
        if (keyLoggingEnabled())
            qDebug() << "keyFunctionSingleKey:" << singleKey;
        const quint32 vk = singleKeyVirtualKey(singleKey);
        // singleKeyVirtualKey gives 0 for text that is not one key's name, and then no key is
        // pressed.
        if (vk == 0) {
            qWarning().noquote() << "Launch key of button" << button
                                 << "refused: the stored text is not the name of one key; nothing is pressed"
                                 << (keyLoggingEnabled() ? QStringLiteral("(\"%1\")").arg(singleKey) : QString());
            break;
        }
        windowsSimulateKeyPress(vk);
        break;
    }
    default:
        qDebug() << "Unknown launch type:" << launch;
        break;
    }
}

// ---- slots ---------------------------------------------------------------------------

void BACKGROUND_LISTENING::stopThread()
{
    stopTerminate();
}

void BACKGROUND_LISTENING::stopTerminate()
{
    qDebug() << "================================================= Stop() BACKGROUND_LISTENING Thread: "
             << QThread::currentThreadId();
    // stopFlag and the interruption are set before waiting, so run()'s loop and OnlyReadOutput's
    // read loop each see the stop at their next check.
    stopFlag = true;
    requestInterruption();
    quit();
    if (QThread::currentThread() == this)
        return;  // never wait for ourselves
    // Bounded: a caller on the window's thread must not freeze behind a
    // device that holds the listener's turn.
    const unsigned long stopWaitMs = 30000;
    if (!wait(stopWaitMs))
        qWarning() << "The background listener did not stop within" << stopWaitMs
                   << "ms (a device read still runs); it ends by itself when that read does";
}

void BACKGROUND_LISTENING::setData(QVariantMap d)
{
    // Equal values emit nothing, so a property binding is not notified of a value it already has;
    // setDataList does the same.
    if (d == data)
        return;
    data = d;
    emit dataChanged(data);
}

void BACKGROUND_LISTENING::setDataList(QVariantList d)
{
    if (d == dataList)
        return;
    dataList = d;
    emit dataListChanged(dataList);
}

void BACKGROUND_LISTENING::receiveDataFromQML(QVariantMap d)
{
    // The lock pairs with request(), so the worker sees either the whole old map or the whole new
    // one.
    QMutexLocker l(&lock);
    dataFromQML = d;
}

ushort BACKGROUND_LISTENING::QstringToHex(QString str_input)
{
    bool ok = false;
    // Surrounding spaces are trimmed; "2DBF" gives 0x2DBF, while text that does not parse or a
    // value above 0xFFFF such as "10000" gives 0.
    const uint v = str_input.trimmed().toUInt(&ok, 16);
    return ok && v <= 0xFFFF ? ushort(v) : ushort(0);
}

void BACKGROUND_LISTENING::windowsSimulateKeyPress(quint32 wVk)
{
    if (!platform::keyInjector().pressKey(wVk))
        qWarning() << "The key could not be pressed: the desktop did not take it";
}

QByteArray BACKGROUND_LISTENING::OnlyReadOutput(const char *devpath)
{
    // The result always has 64 bytes and starts zeroed, so a missing path, a failed open, a stop,
    // a newer request or a read error all return a buffer that decodeReport reads as Nothing.
    QByteArray result(kReportBytes, '\0');
    if (!devpath || !*devpath) {
        qDebug() << "BACKGROUND_LISTENING OnlyReadOutput(): devpath is null / empty";
        return result;
    }
    std::unique_ptr<platform::hidio::Handle> handle;
    {
        // Opening and closing the handle are done under DEV_MOUSE::hidMutex; the reads between
        // them are not.
        std::lock_guard<std::mutex> l(DEV_MOUSE::hidMutex);
        handle = platform::hidio::open(QByteArray(devpath));
    }
    if (!handle) {
        qDebug() << "BACKGROUND_LISTENING OnlyReadOutput(): hid_open_path() failed";
        // mouseTurn checks this after the call to report the lost device and stop the thread.
        errorOpenDevice = 1;
        return result;
    }
    try {
        uint8_t buf[kReportBytes] = {};
        // Short timed reads without the lock, so a stop is seen within one slice
        // and the worker's own exchanges go on meanwhile. A page that asks for
        // another mouse or for readings meanwhile gets it within one slice too.
        const QByteArray reading(devpath);
        // The loop ends on a stop, on a newer request whose Control is not 2 or whose path
        // differs, on a read error, or after the first read that returns data.
        while (!stopRequested() && !readingSuperseded(reading)) {
            const auto start = std::chrono::steady_clock::now();
            const int n = handle->read(buf, sizeof buf, kReadSliceMs);
            if (n < 0) {
                qDebug() << "OnlyReadOutput(): hid_read() failed";
                break;
            }
            if (n > 0) {
                // Only the n bytes read are copied; a 10-byte report leaves bytes 10..63 of result
                // at 0.
                std::memcpy(result.data(), buf, size_t(n));
                qDebug() << "\n==================== BACKGROUND_LISTENING: Read" << n << "bytes ====================";
                for (int i = 0; i < n; i += 16) {
                    QString line;
                    for (int j = i; j < n && j < i + 16; ++j)
                        line += QStringLiteral("%1 ").arg(buf[j], 2, 16, QLatin1Char('0')).toUpper();
                    qDebug().noquote() << line.trimmed();
                }
                // One report per call: the first non-empty read ends the loop.
                break;
            }
            // A backend that answers at once when nothing is there: keep the slice.
            const auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            // Example: a read that comes back empty after 5 ms waits the other 45 ms, so each pass
            // takes about kReadSliceMs.
            if (spent < kReadSliceMs)
                pauseUnlessStopped(int(kReadSliceMs - spent), [this] { return stopRequested(); });
        }
    } catch (const std::exception &e) {
        qCritical() << "OnlyReadOutput(): Exception caught:" << e.what();
    }
    {
        std::lock_guard<std::mutex> l(DEV_MOUSE::hidMutex);
        handle.reset();
    }
    return result;
}

// ---- the thread ------------------------------------------------------------------------

bool BACKGROUND_LISTENING::stopRequested() const
{
    // Either signal counts; the destructor, stopTerminate and a lost device in mouseTurn set both.
    return stopFlag.load() || isInterruptionRequested();
}

QVariantMap BACKGROUND_LISTENING::request() const
{
    // Returns a copy taken under the lock, so callers read it afterwards without holding the lock.
    QMutexLocker l(&lock);
    return dataFromQML;
}

namespace {
QByteArray pathOf(const QVariantMap &request)
{
    // A missing "currentHID_Path" gives an empty array, which callers treat as keeping the current
    // path rather than naming another mouse.
    return request.value(QStringLiteral("currentHID_Path")).toString().toUtf8().left(kMaxDevPathBytes);
}
} // namespace

bool BACKGROUND_LISTENING::readingSuperseded(const QByteArray &devpath) const
{
    const QVariantMap latest = request();
    // Any Control other than 2, including a missing one read as 0, means reports of this mouse are
    // no longer wanted.
    if (latest.value(QStringLiteral("Control"), 0).toInt() != 2)
        return true;
    const QByteArray path = pathOf(latest);
    // An empty path in the latest request does not supersede the reading.
    return !path.isEmpty() && path != devpath;
}

void BACKGROUND_LISTENING::setRequestValueFor(const QByteArray &devpath, const QString &key, const QVariant &value)
{
    QMutexLocker l(&lock);
    // A newer request, for another mouse, is not changed by this one's end.
    const QByteArray path = pathOf(dataFromQML);
    if (!path.isEmpty() && path != devpath)
        return;
    // With "Control" set to -1 here, run() finds neither 1 nor 2 on its next pass and only waits.
    dataFromQML.insert(key, value);
}

void BACKGROUND_LISTENING::emitReply()
{
    // Sends a copy of resultDict as it stands, with every key any earlier turn left in it.
    emit dataChanged(QVariantMap(resultDict));
}

void BACKGROUND_LISTENING::readingsTurn(DEV_GPU &gpu)
{
    std::printf("============================== Backround Listen GPU =======================================\n");
    std::fflush(stdout);
    try {
        // The index is read from the latest request each turn; a missing key gives index 0.
        const int index = request().value(QStringLiteral("CurrentGPUIndex")).toInt();
        qDebug() << " CurrentGPUIndex: " << index;
        // The whole map is replaced, then "Control" 1 is added so the page can tell readings from
        // mouse replies.
        resultDict = gpu.realtime_getGPU_Information(index);
        resultDict.insert(QStringLiteral("Control"), 1);
        emitReply();
        // This pause sets the rate of readings and ends early on a stop.
        pauseUnlessStopped(1000, [this] { return stopRequested(); });
    } catch (const std::exception &e) {
        qCritical() << "Caught exception: " << e.what();
    }
}

bool BACKGROUND_LISTENING::mouseTurn(QByteArray &devpath)
{
    // mouseTurn only inserts, so keys of earlier mouse reports such as "btl_percent" or "Data0"
    // stay in later replies until readingsTurn replaces the map.
    resultDict.insert(QStringLiteral("Control"), 2);
    try {
        QVariantMap req = request();
        // A request without a path keeps devpath from the previous turn; devpath lives in run()
        // across turns.
        const QByteArray path = pathOf(req);
        if (!path.isEmpty())
            devpath = path;

        // Both error markers are cleared before the read, so only this read's failure is reported.
        errorOpenDevice = 0;
        resultDict.insert(QStringLiteral("ErrorOpenDevice"), 0);
        const QByteArray report = OnlyReadOutput(devpath.constData());
        // The read may have waited long: the profile and identity the page
        // set meanwhile are the ones a report of this mouse is taken with.
        const QVariantMap latest = request();
        const QByteArray latestPath = pathOf(latest);
        // The newer request is used only if it still names this path or names none; otherwise the
        // request from before the read stays.
        if (latestPath.isEmpty() || latestPath == devpath)
            req = latest;
        const int mouseProfile = req.value(QStringLiteral("mouseProfile")).toInt();
        vendor_id = QstringToHex(req.value(QStringLiteral("vendor_id")).toString());
        product_id = QstringToHex(req.value(QStringLiteral("product_id")).toString());
        // Delay -1 and an empty function are the defaults each reply of this turn starts from;
        // only the profile-cycle case changes Delay.
        resultDict.insert(QStringLiteral("Delay"), -1);
        resultDict.insert(QStringLiteral("function"), QString());

        bool endNow = false;
        // errorOpenDevice is 1 here only when OnlyReadOutput could not open the device, and then
        // the zeroed report is not decoded.
        if (errorOpenDevice == 0) {
            const Decoded d = decodeReport(report);
            if (d.kind == ReportKind::OpenError) {
                // An open-error report is handled below exactly like a failed open.
                errorOpenDevice = 1;
            } else if (d.kind == ReportKind::Battery) {
                qDebug() << "BTL_Percent/Charging";
                resultDict.insert(QStringLiteral("function"), QStringLiteral("Update_BTL"));
                resultDict.insert(QStringLiteral("btl_percent"), d.btlPercent);
                resultDict.insert(QStringLiteral("check_charging"), d.charging);
                qDebug() << "Charging:" << d.charging;
                qDebug() << "BTL_Percent:" << d.btlPercent;
                emitReply();
            } else if (d.notification) {
                qDebug() << "Notification Button";
                // Data0..Data8 are inserted for every notification, but they leave only with a
                // profile-cycle or DPI reply; a launch or an unknown marker sends no reply.
                for (int i = 0; i < 9; ++i)
                    resultDict.insert(QStringLiteral("Data%1").arg(i), d.data[size_t(i)]);
                if (d.kind == ReportKind::ProfileCycle) {
                    qDebug() << "Backround Profile Cycle";
                    resultDict.insert(QStringLiteral("function"), QStringLiteral("Profile_Cycle"));
                    resultDict.insert(QStringLiteral("Delay"), 1);
                    emitReply();
                    // endNow makes mouseTurn return false, which ends run()'s loop, and so the
                    // thread, right after this reply and without the 100 ms pause below.
                    endNow = true;
                } else if (d.kind == ReportKind::DpiChange) {
                    qDebug() << "0x47: DPI Change";
                    qDebug() << "vendor_id: " << req.value(QStringLiteral("vendor_id")).toString();
                    qDebug() << "product_id: " << req.value(QStringLiteral("product_id")).toString();
                    qDebug() << "devpath: " << devpath;
                    qDebug() << "Backround DPI Change";
                    resultDict.insert(QStringLiteral("function"), QStringLiteral("DPI_Change"));
                    emitReply();
                    endNow = true;
                } else if (d.kind == ReportKind::Launch) {
                    // The identifier and profile come from req, which is the newer request if it
                    // still names this mouse.
                    runLaunchAction(req.value(QStringLiteral("qStr_MCU_UUID")).toString(), mouseProfile,
                                    d.launchButton);
                }
            }
        }
        if (endNow)
            return false;

        if (errorOpenDevice == 1 && readingSuperseded(devpath)) {
            // The page asked for another mouse meanwhile: this one's loss is not
            // told as the new one's, and the listening goes on with the new one.
            qDebug() << "A mouse the page no longer listens to could not be read";
            errorOpenDevice = 0;
        }
        // A failure on the mouse still asked for is reported once with "ErrorOpenDevice" 1, the
        // request's Control becomes -1 only if it still names this path, and the thread is told to
        // stop.
        if (errorOpenDevice == 1) {
            resultDict.insert(QStringLiteral("ErrorOpenDevice"), 1);
            emitReply();
            errorOpenDevice = 0;
            setRequestValueFor(devpath, QStringLiteral("Control"), -1);
            qDebug() << "================================================= Stop() BACKGROUND_LISTENING Thread: "
                     << QThread::currentThreadId();
            stopFlag = true;
            requestInterruption();
        }
        // After a lost device the interruption just requested makes this pause return at once.
        pauseUnlessStopped(100, [this] { return isInterruptionRequested(); });
    } catch (const std::exception &e) {
        qDebug() << "Caught exception: " << e.what();
    }
    // true lets run() go on, unless the stop signals set above end its loop.
    return true;
}

void BACKGROUND_LISTENING::run()
{
    qDebug() << "BACKGROUND_LISTENING::run() Worker Thread ID: " << QThread::currentThreadId();
    try {
        // The graphics-card object is created once per run and lives until run() returns, shared
        // by every readings turn.
        DEV_GPU gpu;
        // stopFlag is cleared at the start so a stop left from an earlier run does not end this
        // one at once.
        stopFlag = false;
        QByteArray devpath;
        while (!isInterruptionRequested()) {
            // Control is read afresh on every pass, so the page switches between readings and
            // mouse without restarting the thread.
            const int control = request().value(QStringLiteral("Control"), 0).toInt();
            bool goOn = true;
            // Control 1 runs a readings turn and 2 a mouse turn; any other value, including -1
            // after a lost mouse, waits 100 ms and looks again.
            if (control == 1)
                readingsTurn(gpu);
            else if (control == 2)
                goOn = mouseTurn(devpath);
            else
                pauseUnlessStopped(100, [this] { return stopRequested(); });
            if (!goOn)
                break;
            // stopFlag alone also ends the loop, and it is cleared on the way out.
            if (stopFlag) {
                qDebug() << " Stop() BACKGROUND_LISTENING Thread: " << QThread::currentThreadId();
                stopFlag = false;
                break;
            }
        }
        // A last fixed 100 ms pause that no stop shortens, before run() returns.
        pauseUnlessStopped(100, [] { return false; });
    } catch (const std::exception &e) {
        qDebug() << "Caught exception: " << e.what();
    }
}
