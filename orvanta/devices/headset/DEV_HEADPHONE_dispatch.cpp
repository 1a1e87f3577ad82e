// The headset request dispatch: frame, operations 1-10, the settings save
// step and the last-action step.
#include "DEV_HEADPHONE.h"

#include "platform/apo/Com.h"
#include "platform/apo/ComPtr.h"
#include "platform/apo/ZyphonApo.h"
#include "util/ChangeStep.h"
#include "util/utility.h"

#include <QDebug>

#include <cmath>
#include <exception>
#include <vector>

namespace {

// These keys are shared by the page's request (dataFromQML), the reply, and the records of the
// settings file.
const QString kRunFunction = QStringLiteral("runFunction");
const QString kResults = QStringLiteral("RESULTS");
const QString kOption = QStringLiteral("selectZyphonOption");
const QString kModeName = QStringLiteral("ModeName");
const QString kDialog = QStringLiteral("dialogEnhance");
const QString kBass = QStringLiteral("bassControl");
const QString kLastAction = QStringLiteral("getlastAction");
const QString kBeforeOff = QStringLiteral("beforeOFF");
const QString kRefused = QStringLiteral("Refused");

// bandKey(3) is "GEQ_Band3", the key used in records and replies.
QString bandKey(int n) { return QStringLiteral("GEQ_Band%1").arg(n); }
// bandText(3) is "Band3", the substring used to find that band's control in the current mode.
std::wstring bandText(int n) { return L"Band" + std::to_wstring(n); }

// The mode text given to SetOpMode_Zyphon for an option.
std::wstring modeText(int option)
{
    // Options 5, 6 and 7 share one operating mode, "custom", and differ only in the values stored
    // for them. Option 8 is the effects-off mode. Any other option gives an empty text.
    switch (option) {
    case 1: return L"game1";
    case 2: return L"music";
    case 3: return L"movie";
    case 4: return L"voice";
    case 5: case 6: case 7: return L"custom";
    case 8: return L"APO4-Off";
    default: return std::wstring();
    }
}

// A record of one mode (the last-action record is never one, whatever it holds).
bool isModeRecord(const QVariantMap &record, int option)
{
    // A record with a "getlastAction" key is skipped even when its selectZyphonOption equals
    // option. This keeps the last-action record from being read or removed as a mode.
    return !record.contains(kLastAction) && record.value(kOption).toInt() == option;
}

// Options 5 to 7 are the three custom slots; discovery reports them as custom1_Name to
// custom3_Name.
bool isCustom(int option) { return option >= 5 && option <= 7; }

// The outcome of writes on a headset endpoint: "RESULTS" 1 when they went
// through, a failed request otherwise.
void settleWrite(bool ok, QVariantMap &reply, bool &failed)
{
    // A failure only sets failed and leaves RESULTS as it is; run_Headphone_Settings writes
    // RESULTS -1 for a failed request.
    if (ok) {
        reply.insert(kResults, 1);
        qDebug() << "SUCCESS: Operation was successful!";
    } else {
        qWarning() << "ERROR: Operation failed.";
        failed = true;
    }
}

// A band gain in tenths of a dB within the page's -10..10 dB: a hand-edited
// settings file must not drive the equaliser past what the page can show.
int boundedGain(int tenths)
{
    // Example: 150 becomes 100 and -250 becomes -100, each with a warning, while 35 is kept.
    if (tenths < -100 || tenths > 100) {
        qWarning() << "Equaliser gain" << tenths << "is outside -100..100; using the nearest end.";
        return tenths < -100 ? -100 : 100;
    }
    return tenths;
}

// A band of the request (dB, -10..10 on the page) in tenths of a dB. Bounded
// before the scaling: a number past an int's range must not wrap into a gain.
int requestGain(const QVariant &value)
{
    // Example: 3.6 dB rounds to 4 and gives 40; 25 dB is bounded to 10 and gives 100; a value that
    // is not a number, or NaN, gives 0. The gain is rounded to whole dB before scaling, so tenths
    // from the page are dropped.
    bool ok = false;
    const double dB = value.toDouble(&ok);
    if (!ok || std::isnan(dB))
        return 0;
    return qRound(qBound(-10.0, dB, 10.0)) * 10;
}

// What one headset endpoint played before a request: its mode and the value
// of every number control of every mode.
struct PlayedControl {
    // The control's interface is kept so the same control can be read and written again when the
    // endpoint is put back.
    ComPtr<IZyphonAPOControl> control;
    int value = 0;
};
struct PlayedMode {
    // The endpoint is kept with its mode so the mode can be made current again on that same
    // endpoint.
    ComPtr<IZyphonEndpointInfo> endpoint;
    ComPtr<IZyphonOpMode> mode;
    std::wstring name;
    std::vector<PlayedControl> controls;
};

// An empty name is returned for a null mode or a name that cannot be read.
std::wstring modeName(IZyphonOpMode *mode)
{
    BstrHolder name;
    if (!mode || FAILED(mode->GetName(name.put())))
        return std::wstring();
    return name.str();
}

// The requests that change what the headset plays.
bool changesHeadset(int runFunction)
{
    // Only these requests get a snapshot before they run. Requests 1, 4 and 8 do not change what
    // the headset plays, so there is nothing to put back.
    return runFunction == 2 || runFunction == 3 || runFunction == 5 || runFunction == 7 || runFunction == 9
        || runFunction == 10;
}

// Every control of every mode is read, not just the current mode's. A control whose value cannot
// be read is left out, so it is never written back.
void readControls(IZyphonEndpointInfo *endpoint, std::vector<PlayedControl> &out)
{
    ComPtr<IZyphonOpModeEnumerator> modes;
    if (FAILED(endpoint->GetOpModeEnumerator(modes.put())) || !modes)
        return;
    for (;;) {
        ComPtr<IZyphonOpMode> mode;
        if (modes->Next(mode.put()) != S_OK || !mode)
            break;
        ComPtr<IZyphonAPOControlEnumerator> controls;
        if (FAILED(mode->GetControlEnumerator(0, controls.put())) || !controls)
            continue;
        for (;;) {
            PlayedControl one;
            if (controls->Next(one.control.put()) != S_OK || !one.control)
                break;
            if (SUCCEEDED(one.control->GetValue(&one.value)))
                out.push_back(std::move(one));
        }
    }
}

// What every endpoint plays now, read through an enumerator of its own (the
// request's walks use theirs up).
std::vector<PlayedMode> modesPlayed(IZyphonAPOSystem *system)
{
    // A null system, or an enumerator that cannot be had, gives an empty snapshot. An endpoint
    // without a current mode is left out of the snapshot.
    std::vector<PlayedMode> played;
    ComPtr<IZyphonEndpointEnumerator> endpoints;
    if (!system || FAILED(system->GetEndpointEnumerator(endpoints.put())) || !endpoints)
        return played;
    for (;;) {
        PlayedMode one;
        if (endpoints->Next(one.endpoint.put()) != S_OK || !one.endpoint)
            break;
        if (FAILED(one.endpoint->GetCurrentOpMode(one.mode.put())) || !one.mode)
            continue;
        one.name = modeName(one.mode.get());
        readControls(one.endpoint.get(), one.controls);
        played.push_back(std::move(one));
    }
    return played;
}

// Puts back what each endpoint played: the controls that changed, then the
// mode. True when all of it holds again.
bool putModesBack(const std::vector<PlayedMode> &played)
{
    // Controls are written only when their value differs from the snapshot or cannot be read. The
    // mode is switched only when the current mode's name differs from the one stored. Each
    // endpoint is put back even after an earlier one failed.
    bool all = true;
    for (const PlayedMode &one : played) {
        for (const PlayedControl &c : one.controls) {
            int now = 0;
            if (SUCCEEDED(c.control->GetValue(&now)) && now == c.value)
                continue;
            if (FAILED(c.control->SetValue(c.value)))
                all = false;
        }
        ComPtr<IZyphonOpMode> now;
        if (SUCCEEDED(one.endpoint->GetCurrentOpMode(now.put())) && now && modeName(now.get()) == one.name)
            continue;
        if (FAILED(one.endpoint->SetCurrentOpMode(one.mode.get())))
            all = false;
    }
    if (!all)
        qWarning() << "The headset could not be put back as it was before the request.";
    return all;
}

} // namespace

// Options 1 to 4 take OEM maps 4, 1, 2 and 3, and any option from 5 up takes map 7 under the name
// "Custom". For example, option 3 reads map 2 and is named "Theater". Option 0 or below gives an
// empty map, and keys missing from the OEM map give 0.
QVariantMap DEV_HEADPHONE::factoryDefaults(int option) const
{
    QVariantMap values;
    if (option < 1)
        return values;
    static const char *const names[] = {"", "Gaming", "Music", "Theater", "Voice"};
    static const int maps[] = {0, 4, 1, 2, 3};
    const QVariantMap oem = oemModeMap(option <= 4 ? maps[option] : 7);
    values.insert(kModeName, QString::fromLatin1(option <= 4 ? names[option] : "Custom"));
    auto number = [&oem](const QString &key) { return oem.value(key).toString().trimmed().toInt(); };
    values.insert(kDialog, number(QStringLiteral("SFX:Ostrel-DE Enable")));
    values.insert(kBass, number(QStringLiteral("SFX:Ostrel-Rumblex Enable")));
    for (int n = 0; n < 10; ++n)
        values.insert(bandKey(n), number(QStringLiteral("SFX:Ostrel-GEQ Band%1 Gain").arg(n)));
    return values;
}

QVariantMap DEV_HEADPHONE::run_Headphone_Settings(int runFunction)
{
    Request r;
    // The busy flag is cleared per request so a refusal from an earlier request is not reported
    // again.
    m_changeRefusedBusy = false;
    // RESULTS starts at 1 and the operations may set it again. Any failure ends with RESULTS -1
    // below.
    r.reply.insert(kResults, 1);
    qDebug() << "run() ORVANTA for Headphone";
    r.workingRunFunction = runFunction;
    r.selectedOption = dataFromQML.value(kOption).toInt();
    r.beforeOffOption = dataFromQML.value(kBeforeOff).toInt();
    // Every reply names the request it answers, so the page can tell which one failed.
    r.reply.insert(kRunFunction, runFunction);

    // Every request that reaches the object goes through it; one that did
    // not has failed.
    ChangeOutcome change;
    try {
        QVariantMap firmware;
        // The firmware name is only added when the variant file can be read; a missing file does
        // not fail the request.
        if (readJsonObjectFile(firmwareVariantFilePath(), firmware))
            r.reply.insert(QStringLiteral("HeadphoneFW"), firmware.value(QStringLiteral("name")));

        if (!IsUsbDeviceConnected(m_vid, m_pid)) {
            qCritical() << "USB device is not connect. ";
            r.failed = true;
        } else {
            qDebug() << "USB device is connected.";
            const HRESULT init = CoInitialize(nullptr);
            if (FAILED(init)) {
                qCritical() << "Initialization of COM library failed.";
                r.failed = true;
            } else {
                // comScope is declared before system and endpoints, so those are released in
                // reverse order before CoUninitialize runs, also when an exception leaves the
                // block. The COM library is left only when CoInitialize succeeded.
                struct ComScope {
                    ~ComScope() { CoUninitialize(); }
                } comScope;
                ComPtr<IZyphonAPOSystem> system;
                ComPtr<IZyphonEndpointEnumerator> endpoints;
                m_hr = CoCreateInstance(CLSID_ZyphonAPOSystem, nullptr, CLSCTX_ALL, IID_IZyphonAPOSystem,
                                        reinterpret_cast<void **>(system.put()));
                if (FAILED(m_hr) || !system) {
                    qCritical() << "Failed to create ZyphonAPOSystem instance.";
                    r.failed = true;
                } else if (FAILED(m_hr = system->Initialize(0))) {
                    qCritical() << "Initialization of ZyphonAPOSystem failed.";
                    r.failed = true;
                } else if (FAILED(m_hr = system->GetEndpointEnumerator(endpoints.put())) || !endpoints) {
                    qCritical() << "Failed to enumerate Zyphon endpoints.";
                    r.failed = true;
                } else {
                    r.indexGEQ = dataFromQML.value(QStringLiteral("indexGEQ")).toInt();
                    // The snapshot is taken before the operation so that a request which failed
                    // partway can be put back in the third step below.
                    const std::vector<PlayedMode> before =
                        changesHeadset(r.workingRunFunction) ? modesPlayed(system.get()) : std::vector<PlayedMode>();
                    // Request 4 only reports success, and request 6 is not handled, so it fails
                    // like any other unknown number.
                    switch (r.workingRunFunction) {
                    case 1: operationDiscover(endpoints.get(), r); break;
                    case 2: operationEffectsOn(endpoints.get(), r); break;
                    case 3: operationEffectsOff(endpoints.get(), r); break;
                    case 4: r.reply.insert(kResults, 1); break;
                    case 5: operationSelectMode(endpoints.get(), r); break;
                    case 7: operationSetBand(endpoints.get(), r); break;
                    case 8: operationSaveCustom(r); break;
                    case 9: operationDialogBass(endpoints.get(), r); break;
                    case 10: operationResetEqualiser(endpoints.get(), r); break;
                    default:
                        qWarning() << "Unknown headset request" << r.workingRunFunction;
                        r.failed = true;
                        break;
                    }
                    // One change: the object, then the file. What the object
                    // refused is not stored, and a request it refused halfway
                    // (the mode switched, its settings not; one switch of two)
                    // is put back as it played before. A file that failed leaves the object
                    // playing it, said as not kept.
                    change = applyChange({
                        [&] { return !r.failed; },
                        [&] {
                            // A mode's record is saved when a mode was chosen and it is not the
                            // off option 8, or for any mode selection (request 5). The last action
                            // is written after that, and the step fails if either write failed.
                            if ((r.selectedOption > 0 && r.selectedOption != 8) || r.workingRunFunction == 5)
                                saveStep(r);
                            return lastActionStep(r) && !r.notStored;
                        },
                        [&] { return r.failed && putModesBack(before); },
                    });
                    qDebug() << "Release zyphonApoSystem, endpointEnum, endpointInfo.";
                }
            }
        }
    } catch (const std::exception &e) {
        qCritical() << "Caught exception: " << e.what();
        r.failed = true;
    }
    // The records read during the request are dropped so the next request reads the file afresh.
    m_settingsRecords.clear();
    if (r.failed) {
        // What did not happen is not recorded as the last action either.
        qWarning() << "Headset request" << runFunction << "failed.";
        // This overwrites any RESULTS 1 set by the operations.
        r.reply.insert(kResults, -1);
        if (m_changeRefusedBusy)
            r.reply.insert(kRefused, QStringLiteral("The audio settings are busy: another program is changing them. "
                                                    "Please try again in a moment."));
    } else {
        putChangeHeld(r.reply, change, QStringLiteral("The headset setting"));
    }
    return r.reply;
}

// ---- operations 1 to 4 --------------------------------------------------------------------

void DEV_HEADPHONE::operationDiscover(IZyphonEndpointEnumerator *enumerator, Request &r)
{
    m_endpointCount = 0;
    // The walk's lookup (Walk::DiscoveryGuid) decides which endpoints count. The count is kept in
    // m_endpointCount.
    walkHeadsetEndpoints(enumerator, Walk::DiscoveryGuid, [this](IZyphonEndpointInfo *, const QString &name) {
        qDebug() << "Locate the specified Zyphon endpoint: " << name;
        ++m_endpointCount;
        qDebug() << "DEBUG friendlyName:" << name;
    });
    if (m_endpointCount == 0) {
        r.reply.insert(QStringLiteral("headphoneNum"), 0);
        qDebug() << "No any headphone device !!!";
    } else {
        r.reply.insert(QStringLiteral("headphoneNum"), m_endpointCount);
        r.reply.insert(QStringLiteral("headphoneName"), QString::fromLatin1(kHeadsetName));
        bool exists = false;
        m_settingsRecords = readSettingsRecords(exists);
        if (exists) {
            r.reply.insert(QStringLiteral("hasUserData"), 1);
            // Without a last-action record nothing was selected yet: 0.
            int storedLast = 0;
            for (const QVariantMap &record : qAsConst(m_settingsRecords)) {
                if (record.contains(kLastAction)) {
                    storedLast = record.value(kLastAction).toInt();
                    qDebug() << "contains getlastAction:" << storedLast;
                    r.beforeOffOption = record.value(kBeforeOff).toInt();
                    break;
                }
            }
            if (!m_settingsRecords.isEmpty()) {
                // Slots 1 to 3 are options 5 to 7. A slot without a stored record is reported with
                // the name "Custom".
                for (int slot = 1; slot <= 3; ++slot) {
                    const QString key = QStringLiteral("custom%1_Name").arg(slot);
                    QString name = QStringLiteral("Custom");
                    for (const QVariantMap &record : qAsConst(m_settingsRecords)) {
                        if (isModeRecord(record, 4 + slot)) {
                            name = record.value(kModeName).toString();
                            qDebug() << QStringLiteral("contains %1:").arg(key) << name;
                            break;
                        }
                    }
                    r.reply.insert(key, name);
                }
            }
            qDebug() << "lastAction: " << storedLast;
            r.reply.insert(kLastAction, storedLast);
            r.reply.insert(kBeforeOff, r.beforeOffOption);
            // Copies the stored record of the last action's mode into the reply, so the page shows
            // that mode's name, switches and bands. With no last action, or no record for it,
            // nothing is copied.
            for (const QVariantMap &record : qAsConst(m_settingsRecords)) {
                if (storedLast < 1 || !isModeRecord(record, storedLast))
                    continue;
                r.reply.insert(kModeName, record.value(kModeName).toString());
                r.reply.insert(kDialog, record.value(kDialog).toInt());
                r.reply.insert(kBass, record.value(kBass).toInt());
                for (int n = 0; n < 10; ++n) {
                    r.reply.insert(bandKey(n), record.value(bandKey(n)).toInt());
                    qDebug() << (bandKey(n) + QLatin1Char(':')) << record.value(bandKey(n)).toInt();
                }
                break;
            }
        } else {
            r.reply.insert(QStringLiteral("hasUserData"), 0);
            for (int slot = 1; slot <= 3; ++slot)
                r.reply.insert(QStringLiteral("custom%1_Name").arg(slot), QStringLiteral("Custom"));
        }
        qDebug() << "DEBUG headphone_Num:" << m_endpointCount;
        m_settingsRecords.clear();
        r.reply.insert(kResults, 1);
    }
    qDebug().noquote() << QString(67, QLatin1Char('='));
    // The equaliser tool runs on every discovery, with or without endpoints, and its result is not
    // checked.
    SetPEQParameter();
    // With workingRunFunction at 0, lastActionStep writes nothing for a discovery.
    r.workingRunFunction = 0;
    r.reply.insert(kRunFunction, 1);
}

void DEV_HEADPHONE::operationEffectsOn(IZyphonEndpointEnumerator *enumerator, Request &r)
{
    r.reply.insert(kRunFunction, 2);
    qDebug() << "------------ sendPEQParameter ------------";
    SetPEQParameter();
    qDebug() << "------------ CheckZyphonStatus & Start Zyphon ------------";
    int switched = 0;
    // Every endpoint found must switch to music. One refusal fails the whole request, and so does
    // finding no endpoint at all.
    walkHeadsetEndpoints(enumerator, Walk::DefaultLookup, [this, &r, &switched](IZyphonEndpointInfo *endpoint, const QString &) {
        if (SetOpMode_Zyphon(endpoint, L"music") == 1)
            ++switched;
        else
            r.failed = true;
    });
    if (switched == 0)
        r.failed = true;
    // On without a mode chosen plays Music: the last action says so, or the
    // next start would restore "off" and switch the effects off again.
    r.musicWithoutOption = !r.failed && r.selectedOption < 1;
    r.reply.insert(kResults, 1);
}

void DEV_HEADPHONE::operationEffectsOff(IZyphonEndpointEnumerator *enumerator, Request &r)
{
    r.reply.insert(kRunFunction, 3);
    qDebug() << "------------CheckZyphonStatus & STOP Zyphon ------------";
    int switched = 0;
    walkHeadsetEndpoints(enumerator, Walk::DefaultLookup, [this, &r, &switched](IZyphonEndpointInfo *endpoint, const QString &) {
        if (SetOpMode_Zyphon(endpoint, L"APO4-Off") == 1)
            ++switched;
        else
            r.failed = true;
        // Option 8 is set inside the walk, so it only applies when an endpoint was found.
        // beforeOFF is taken from the request, so the mode to return to is the one the page sent.
        r.selectedOption = 8;
        r.beforeOffOption = dataFromQML.value(kBeforeOff).toInt();
    });
    if (switched == 0)
        r.failed = true;
    qDebug() << "------------ sendPEQParameter ------------";
    SetPEQParameter();
    r.reply.insert(kResults, 1);
}

// ---- operations 5 and 7 ----------------------------------------------------------------------

void DEV_HEADPHONE::operationSelectMode(IZyphonEndpointEnumerator *enumerator, Request &r)
{
    r.reply.insert(kRunFunction, 5);
    qDebug() << m_settingsFilePath << "control mode: music, movie, voice, game1, game2, game3, custom";
    int found = 0;
    walkHeadsetEndpoints(enumerator, Walk::NameOnly, [this, &r, &found](IZyphonEndpointInfo *endpoint, const QString &name) {
        ++found;
        qDebug() << "Locate the specified Zyphon endpoint: " << name;
        // beforeOFF becomes the selected option, so the last action records this mode as the one
        // to go back to after effects are off.
        r.beforeOffOption = r.selectedOption;
        qDebug() << "selectMode: " << r.selectedOption << "beforeOFF: " << r.beforeOffOption;
        const int option = r.selectedOption;
        if (option >= 1 && option <= 7) {
            const std::wstring mode = modeText(option);
            const int switched = SetOpMode_Zyphon(endpoint, mode);
            // "Ostrel-GEQ Enable" is set to 1 in every mode whose name contains the mode text,
            // such as "custom" for options 5 to 7.
            const int enabled = SetZyphonControlForAllOpModes_IntValue_Zyphon(endpoint, mode, L"Ostrel-GEQ Enable", 1);
            bool exists = false;
            QList<QVariantMap> stored;
            if (isCustom(option)) {
                qDebug() << m_settingsFilePath;
                stored = readSettingsRecords(exists);
                bool hasRecord = false;
                for (const QVariantMap &record : qAsConst(stored))
                    hasRecord = hasRecord || isModeRecord(record, option);
                // The defaults are added only to this in-memory list so the bands and switches
                // below use them. The file itself is written later by saveStep.
                if (exists && !hasRecord) {
                    // The save step gives the page and the file this mode's
                    // defaults; the shared custom mode must play them too,
                    // not what another custom mode left there.
                    QVariantMap defaults = factoryDefaults(option);
                    defaults.insert(kOption, option);
                    stored.append(defaults);
                }
            }
            // Presets get a flat equaliser. A custom mode gets each band from its stored record,
            // bounded to -100..100, and a band is written only when it differs. Each band is then
            // read back into the reply, so the page shows what the headset holds.
            for (int n = 0; n < 10; ++n) {
                const int value = GetGEQControlValue(endpoint, bandText(n));
                if (!isCustom(option)) {
                    // Presets play with a flat equaliser.
                    if (value != 0)
                        SetGEQControlValue(endpoint, bandText(n), 0);
                } else {
                    for (const QVariantMap &record : qAsConst(stored)) {
                        if (!isModeRecord(record, option))
                            continue;
                        const int storedValue = boundedGain(record.value(bandKey(n)).toInt());
                        if (storedValue != value)
                            SetGEQControlValue(endpoint, bandText(n), storedValue);
                    }
                }
                const int readBack = GetGEQControlValue(endpoint, bandText(n));
                r.reply.insert(bandKey(n), readBack);
                qDebug() << "DEBUG: Ostrel-GEQ Band" << n << " Gain = " << readBack << " dB";
            }
            if (isCustom(option)) {
                for (const QVariantMap &record : qAsConst(stored)) {
                    if (!isModeRecord(record, option))
                        continue;
                    // The switches are on (1) or off (0), whatever number the file holds.
                    const int dialog = record.value(kDialog).toInt() > 0 ? 1 : 0;
                    const int bass = record.value(kBass).toInt() > 0 ? 1 : 0;
                    SetZyphonControlForAllOpModes_IntValue_Zyphon(endpoint, L"APO4-Custom", L"Ostrel-DE Enable", dialog);
                    SetZyphonControlForAllOpModes_IntValue_Zyphon(endpoint, L"APO4-Custom", L"Ostrel-Rumblex Enable", bass);
                    break;
                }
            }
            // The read-back switches are reported, or -1 when they could not be read.
            const int dialog = GetGEQControlValue(endpoint, L"Ostrel-DE Enable");
            const int bass = GetGEQControlValue(endpoint, L"Ostrel-Rumblex Enable");
            r.reply.insert(kDialog, dialog < 0 ? -1 : dialog);
            r.reply.insert(kBass, bass < 0 ? -1 : bass);
            qDebug() << "SFX:Ostrel-DE Enable: " << dialog;
            qDebug() << "SFX:Ostrel-Rumblex Enable: " << bass;
            // Success here depends on the mode switch and the equaliser enable only; the band and
            // switch writes are not checked.
            settleWrite(switched == 1 && enabled == 1, r.reply, r.failed);
        } else if (option == 8) {
            // Option 8 switches effects off; the equaliser and switches are left as they are.
            if (SetOpMode_Zyphon(endpoint, L"APO4-Off") != 1)
                r.failed = true;
            r.reply.insert(kResults, 1);
        } else {
            qWarning() << "No headset mode" << option;
            r.failed = true;
        }
    });
    if (found == 0) {
        qWarning() << "No headset endpoint to select the mode on.";
        r.failed = true;
    }
    // The equaliser tool runs only when the page did not ask for an equaliser reset.
    if (dataFromQML.value(QStringLiteral("resetGEQ")).toInt() == 1) {
        r.reply.insert(QStringLiteral("resetGEQ"), 1);
    } else {
        r.reply.insert(QStringLiteral("resetGEQ"), 0);
        SetPEQParameter();
    }
    r.reply.insert(kResults, 1);
    r.reply.insert(kRunFunction, 5);
}

void DEV_HEADPHONE::operationSetBand(IZyphonEndpointEnumerator *enumerator, Request &r)
{
    qDebug() << "------------ SetOpMode ------------";
    r.reply.insert(kRunFunction, 7);
    r.reply.insert(kOption, r.selectedOption);
    int found = 0;
    walkHeadsetEndpoints(enumerator, Walk::NameOnly, [this, &r, &found](IZyphonEndpointInfo *endpoint, const QString &name) {
        ++found;
        qDebug() << "Locate the specified Zyphon endpoint: " << name;
        qDebug() << "selectMode: " << r.selectedOption;
        const int option = r.selectedOption;
        std::wstring operatingModeName;
        int switched = -1;
        // A preset switches the mode and reports all ten bands as 0. Its success is the switch
        // alone, and the OEM operating-mode name is only logged.
        if (option >= 1 && option <= 4) {
            static const char *const labels[] = {"", "Gaming", "Music", "Theater", "Voice"};
            static const int maps[] = {0, 4, 1, 2, 3};
            switched = SetOpMode_Zyphon(endpoint, modeText(option));
            qDebug() << "APO4-Operating Mode: ";
            operatingModeName = oemModeMap(maps[option]).value(QStringLiteral("APO4-Operating Mode")).toString().toStdWString();
            r.reply.insert(kModeName, QString::fromLatin1(labels[option]));
            for (int n = 0; n < 10; ++n)
                r.reply.insert(bandKey(n), 0);
        } else if (isCustom(option)) {
            switched = SetOpMode_Zyphon(endpoint, L"custom");
            qDebug() << "APO4-Operating Mode: ";
            // The custom modes use the OEM map held in m_oemMode7 for their operating-mode name.
            operatingModeName = m_oemMode7.value(QStringLiteral("APO4-Operating Mode")).toString().toStdWString();
            r.reply.insert(kOption, option);
            r.reply.insert(QStringLiteral("indexGEQ"), dataFromQML.value(QStringLiteral("indexGEQ")).toInt());
            r.reply.insert(kModeName, dataFromQML.value(kModeName).toString());
            for (int n = 0; n < 10; ++n)
                r.reply.insert(bandKey(n), requestGain(dataFromQML.value(bandKey(n))));
        } else {
            qWarning() << "No headset mode" << option;
            r.failed = true;
            return;
        }
        qDebug() << QString::fromStdWString(operatingModeName);
        if (!isCustom(option)) {
            if (switched != 1)
                r.failed = true;
            return;
        }
        qDebug() << "indexGEQ: " << r.indexGEQ << QString::fromStdWString(operatingModeName);
        if (operatingModeName.empty()) {
            // Without the OEM file an empty name would match every mode.
            operatingModeName = L"APO4-Custom";
            qWarning() << "No operating-mode name for the custom mode in the OEM file; writing the custom modes.";
        }
        const int enabled = SetZyphonControlForAllOpModes_IntValue_Zyphon(endpoint, operatingModeName, L"Ostrel-GEQ Enable", 1);
        int band = -1;
        // Only the band named by indexGEQ is written. An index outside 0..9 leaves band at -1, so
        // the request fails.
        if (r.indexGEQ >= 0 && r.indexGEQ <= 9) {
            const std::wstring control = L"Ostrel-GEQ Band" + std::to_wstring(r.indexGEQ) + L" Gain";
            band = SetZyphonControlForAllOpModes_IntValue_Zyphon(endpoint, operatingModeName, control,
                                                                 r.reply.value(bandKey(r.indexGEQ)).toInt());
        }
        settleWrite(switched == 1 && enabled == 1 && band == 1, r.reply, r.failed);
    });
    if (found == 0) {
        qWarning() << "No headset endpoint to set the band on.";
        r.failed = true;
    }
    m_settingsRecords.clear();
}

// ---- operations 8, 9 and 10 --------------------------------------------------------------------

void DEV_HEADPHONE::operationSaveCustom(Request &r)
{
    r.reply.insert(kResults, 1);
    r.reply.insert(kRunFunction, 8);
    qDebug() << "------------  Save Update GEQ ------------";
    if (!isCustom(r.selectedOption)) {
        qWarning() << "Only a custom mode is saved, not mode" << r.selectedOption;
        r.failed = true;
        return;
    }
    r.reply.insert(kRunFunction, 8);
    r.reply.insert(kOption, r.selectedOption);
    r.reply.insert(kModeName, dataFromQML.value(kModeName).toString());
    r.reply.insert(kDialog, dataFromQML.value(kDialog).toInt());
    r.reply.insert(kBass, dataFromQML.value(kBass).toInt());
    for (int n = 0; n < 10; ++n)
        r.reply.insert(bandKey(n), requestGain(dataFromQML.value(bandKey(n))));

    bool exists = false;
    QList<QVariantMap> records = readSettingsRecords(exists);
    // Only the first record of this custom option is removed before the new one is added.
    for (int i = 0; i < records.size(); ++i) {
        if (isModeRecord(records.at(i), r.selectedOption)) {
            records.removeAt(i);
            break;
        }
    }
    // The stored record is the whole reply, including RESULTS, runFunction and the option, with
    // the bands in tenths of a dB.
    QVariantMap record = r.reply;
    record.remove(kLastAction);
    records.append(record);
    // The custom mode lives in the file only: one it did not take is not saved.
    const ChangeOutcome change = applyChange({{}, [&] { return writeSettingsRecords(records); }, {}});
    if (change.held != ChangeHeld::Kept) {
        qCritical() << "The custom mode could not be stored in" << m_settingsFilePath;
        putChangeHeld(r.reply, change, QStringLiteral("The custom mode"));
        r.failed = true;
    }
}

void DEV_HEADPHONE::operationDialogBass(IZyphonEndpointEnumerator *enumerator, Request &r)
{
    r.reply.insert(kRunFunction, 9);
    int found = 0;
    walkHeadsetEndpoints(enumerator, Walk::NameOnly, [this, &r, &found](IZyphonEndpointInfo *endpoint, const QString &name) {
        ++found;
        qDebug() << "Locate the specified Zyphon endpoint: " << name;
        qDebug() << "selectMode: " << r.selectedOption;
        int count = 0;
        const int dialog = dataFromQML.value(kDialog).toInt();
        const int bass = dataFromQML.value(kBass).toInt();
        // The reply carries the switches only for a custom mode; the record that saveStep writes
        // is built from this reply.
        if (isCustom(r.selectedOption)) {
            r.reply.insert(kDialog, dialog);
            r.reply.insert(kBass, bass);
        }
        // The page sends -1 for off; the object takes 0.
        if (SetZyphonControlForAllOpModes_IntValue_Zyphon(endpoint, L"APO4-Custom", L"Ostrel-DE Enable", dialog > 0 ? 1 : 0) == 1)
            ++count;
        if (SetZyphonControlForAllOpModes_IntValue_Zyphon(endpoint, L"APO4-Custom", L"Ostrel-Rumblex Enable", bass > 0 ? 1 : 0) == 1)
            ++count;
        // The values read back are only logged and not put in the reply.
        qDebug() << "SFX:Ostrel-DE Enable: " << GetDialogEnhancementAndBassControlValue(endpoint, L"SFX:Ostrel-DE Enable");
        qDebug() << "SFX:Ostrel-Rumblex Enable: "
                 << GetDialogEnhancementAndBassControlValue(endpoint, L"SFX:Ostrel-Rumblex Enable");
        settleWrite(count == 2, r.reply, r.failed);
    });
    if (found == 0) {
        qWarning() << "No headset endpoint for the dialog and bass switches.";
        r.failed = true;
    }
    r.reply.insert(kOption, r.selectedOption);
    // When a mode is chosen and it is not 8, the file step of run_Headphone_Settings runs saveStep
    // again for this request. It reads the file as this call left it.
    if (!r.failed)
        saveStep(r);
}

void DEV_HEADPHONE::operationResetEqualiser(IZyphonEndpointEnumerator *enumerator, Request &r)
{
    qDebug() << "------------ reset GEQ ------------";
    r.reply.insert(kOption, r.selectedOption);
    int found = 0;
    walkHeadsetEndpoints(enumerator, Walk::NameOnly, [this, &r, &found](IZyphonEndpointInfo *endpoint, const QString &name) {
        ++found;
        qDebug() << "Locate the specified Zyphon endpoint: " << name;
        // The other client may have changed the current mode since the editor
        // opened: the reset belongs to the custom mode being edited.
        if (isCustom(r.selectedOption) && SetOpMode_Zyphon(endpoint, modeText(r.selectedOption)) != 1) {
            qWarning() << "ERROR: Operation failed.";
            r.failed = true;
            return;
        }
        // Each band is zeroed only when it is not already 0, then read back. A band that reads
        // back anything but 0, including -1 for a band that could not be read, fails the request.
        for (int n = 0; n < 10; ++n) {
            r.reply.insert(bandKey(n), 0);
            if (GetGEQControlValue(endpoint, bandText(n)) != 0)
                SetGEQControlValue(endpoint, bandText(n), 0);
            const int readBack = GetGEQControlValue(endpoint, bandText(n));
            r.reply.insert(bandKey(n), readBack);
            qDebug() << "DEBUG: Ostrel-GEQ Band" << n << " Gain = " << readBack << " dB";
            if (readBack != 0)
                r.failed = true;
        }
    });
    if (found == 0) {
        qWarning() << "No headset endpoint to reset the equaliser on.";
        r.failed = true;
    }
    r.reply.insert(kResults, 1);
    r.reply.insert(kRunFunction, 10);
}

// ---- the settings file ------------------------------------------------------------------------------

void DEV_HEADPHONE::saveStep(Request &r)
{
    r.reply.insert(kOption, r.selectedOption);
    bool exists = false;
    QList<QVariantMap> records;
    // When there is no file, no records are read and the reply is stored as the only record
    // besides the last action.
    if (fileExists(m_settingsFilePath)) {
        qDebug() << m_settingsFilePath;
        records = readSettingsRecords(exists);
        bool matched = false;
        // Every record of the selected mode is removed, and i is not advanced after a removal.
        // When more than one matches, the last one's values end up in the reply. The values are
        // copied before removeAt, while record still refers to a live element.
        for (int i = 0; i < records.size();) {
            const QVariantMap &record = records.at(i);
            if (!isModeRecord(record, r.selectedOption)) {
                ++i;
                continue;
            }
            matched = true;
            if (record.contains(kModeName))
                r.reply.insert(kModeName, record.value(kModeName));
            r.reply.insert(kDialog, record.value(kDialog).toInt());
            r.reply.insert(kBass, record.value(kBass).toInt());
            for (int n = 0; n < 10; ++n)
                r.reply.insert(bandKey(n), record.value(bandKey(n)).toInt());
            records.removeAt(i);
        }
        // A mode with no stored record takes its factory defaults into the reply, so the page and
        // the file start from them.
        if (!matched) {
            const QVariantMap defaults = factoryDefaults(r.selectedOption);
            for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
                r.reply.insert(it.key(), it.value());
        }
    }
    QVariantMap record = r.reply;
    record.remove(kLastAction);  // the last action lives in its own record only
    records.append(record);
    // A failed write marks the request as not stored, and the file step of run_Headphone_Settings
    // then fails.
    if (!writeSettingsRecords(records)) {
        qWarning() << "The headset's settings could not be written to" << m_settingsFilePath;
        r.notStored = true;
    }
}

bool DEV_HEADPHONE::lastActionStep(Request &r)
{
    // A request that switched effects on without a mode records option 2, Music. Otherwise the
    // selected option is recorded as it stands.
    const int option = r.selectedOption < 1 && r.musicWithoutOption ? 2 : r.selectedOption;
    // Discovery and requests without a mode write no last action and count as written.
    if (r.workingRunFunction <= 1 || option < 1)
        return true;
    // A file removed meanwhile is made again: a change reported kept is kept.
    bool exists = false;
    QList<QVariantMap> records = readSettingsRecords(exists);
    bool found = false;
    // Every last-action record is updated, so if there are several, they all hold the same values.
    for (QVariantMap &record : records) {
        if (record.contains(kLastAction)) {
            record.insert(kLastAction, option);
            record.insert(kBeforeOff, r.beforeOffOption);
            found = true;
        }
    }
    // When no last-action record exists yet, one is added. This also happens when the file itself
    // was missing and readSettingsRecords gave no records.
    if (!found) {
        QVariantMap record;
        record.insert(kLastAction, option);
        record.insert(kBeforeOff, r.beforeOffOption);
        records.append(record);
    }
    if (!writeSettingsRecords(records)) {
        qWarning() << "The headset's last action could not be written to" << m_settingsFilePath;
        return false;
    }
    qDebug() << "saveDataList_ToFile";
    return true;
}
