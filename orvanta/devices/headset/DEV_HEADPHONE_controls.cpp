// Operating modes and controls of the headset's processing-object endpoint,
// the OEM settings writer and the equaliser tool.
#include "DEV_HEADPHONE.h"

#include "platform/apo/ComPtr.h"
#include "platform/apo/OemControls.h"
#include "platform/apo/ZyphonApo.h"
#include "platform/paths/AppPaths.h"
#include "platform/process/ProcessRunner.h"
#include "platform/settings/Settings.h"

#include <QDebug>

namespace {

// Converts a wide string to a QString for the log and for the keys of the OEM maps.
QString q(const std::wstring &text) { return QString::fromStdWString(text); }

// The part of a control name after its last ':' (the whole name without one).
std::wstring lastPart(const std::wstring &name)
{
    // Example: "SFX:Ostrel-DE Enable" gives "Ostrel-DE Enable", and a name with no ':' comes back
    // unchanged.
    const size_t colon = name.rfind(L':');
    return colon == std::wstring::npos ? name : name.substr(colon + 1);
}

// The match is exact in letter case, unlike BSTRContainsIgnoreCase, which the mode and control
// walks use elsewhere in this file.
bool containsCaseSensitive(const std::wstring &text, const std::wstring &part)
{
    return text.find(part) != std::wstring::npos;
}

// Walks the controls whose names match; onControl returns true to stop.
template <class Match, class Fn>
void forControls(HRESULT &hr, IZyphonAPOControlEnumerator *controls, Match match, Fn onControl)
{
    // The walk ends when Next gives anything other than S_OK (such as S_FALSE at the end) or gives
    // no control. A control whose name cannot be read is skipped, not treated as the end. hr is
    // overwritten by every Next call, so after a full walk it holds the end result unless
    // onControl wrote it after the last Next.
    for (;;) {
        ComPtr<IZyphonAPOControl> control;
        hr = controls->Next(control.put());
        if (hr != S_OK || !control)
            break;
        BstrHolder name;
        if (FAILED(control->GetName(name.put())) || !match(name))
            continue;
        if (onControl(control.get()))
            break;
    }
}

} // namespace

// ---- walks over modes whose names contain a text -------------------------------

int DEV_HEADPHONE::SetOpMode_Zyphon(IZyphonEndpointInfo *endpointInfo, const std::wstring &opModeName)
{
    // m_hr starts at E_FAIL so a null endpoint is logged as a failure. Only the first mode whose
    // name contains the text (in any case) is tried; the walk stops there whether or not the
    // switch worked, so the result is 1 only when that one switch succeeded.
    m_hr = E_FAIL;
    int result = -1;
    if (endpointInfo) {
        ComPtr<IZyphonOpModeEnumerator> modes;
        m_hr = endpointInfo->GetOpModeEnumerator(modes.put());
        if (SUCCEEDED(m_hr) && modes) {
            std::wstring wanted = opModeName;
            for (;;) {
                ComPtr<IZyphonOpMode> mode;
                // When no name matches, m_hr ends as Next's end code; if that is S_FALSE, a
                // success code, nothing is logged as failed, but the result stays -1.
                m_hr = modes->Next(mode.put());
                if (m_hr != S_OK || !mode)
                    break;
                BstrHolder name;
                if (FAILED(mode->GetName(name.put())) || !BSTRContainsIgnoreCase(name.get(), wanted.data()))
                    continue;
                // Wrapped in noteChange so a busy refusal is remembered for the reply's "Refused"
                // message.
                m_hr = noteChange(endpointInfo->SetCurrentOpMode(mode.get()));
                if (SUCCEEDED(m_hr)) {
                    qDebug() << "Set Zyphon mode succeeded";
                    result = 1;
                }
                break;
            }
        }
    }
    if (FAILED(m_hr))
        qDebug() << "Set Zyphon mode failed";
    return result;
}

namespace {
// Shared walk of the two "...ForAllOpModes..._Zyphon" operations.
template <class Fn>
bool forMatchingControls(DEV_HEADPHONE *self, HRESULT &hr, IZyphonEndpointInfo *endpointInfo,
                         const std::wstring &opModeName, const std::wstring &controlName, Fn onControl)
{
    // Returns false only when there is no endpoint or no mode enumerator. It returns true even
    // when no mode or control matched, and the two callers here ignore the result.
    if (!endpointInfo) {
        qDebug() << "GetOpModeEnumerator failed";
        return false;
    }
    ComPtr<IZyphonOpModeEnumerator> modes;
    hr = endpointInfo->GetOpModeEnumerator(modes.put());
    if (FAILED(hr) || !modes) {
        qDebug() << "GetOpModeEnumerator failed";
        return false;
    }
    std::wstring wantedMode = opModeName;
    std::wstring wantedControl = controlName;
    for (;;) {
        ComPtr<IZyphonOpMode> mode;
        hr = modes->Next(mode.put());
        if (hr != S_OK || !mode)
            break;
        BstrHolder modeName;
        // The mode and control names are both matched as substrings in any case. For example,
        // "custom" picks every mode whose name contains "Custom" or "custom".
        if (FAILED(mode->GetName(modeName.put())) || !self->BSTRContainsIgnoreCase(modeName.get(), wantedMode.data()))
            continue;
        ComPtr<IZyphonAPOControlEnumerator> controls;
        // A mode whose control enumerator cannot be got is logged and skipped, and the walk goes
        // on with the next mode.
        hr = mode->GetControlEnumerator(0, controls.put());
        if (FAILED(hr) || !controls) {
            qDebug() << "Failed to get control enumerator.";
            continue;
        }
        // onControl's result is ignored and the inner walk is stopped after the first matching
        // control. Each matching mode therefore hands over at most one control, even when more of
        // its control names contain the text.
        forControls(
            hr, controls.get(),
            [&](const BstrHolder &name) { return self->BSTRContainsIgnoreCase(name.get(), wantedControl.data()); },
            [&](IZyphonAPOControl *control) {
                onControl(control);
                return true;
            });
    }
    return true;
}
} // namespace

int DEV_HEADPHONE::SetZyphonControlForAllOpModes_IntValue_Zyphon(IZyphonEndpointInfo *endpointInfo,
                                                                  const std::wstring &opModeName,
                                                                  const std::wstring &controlName,
                                                                  int controlValue)
{
    // The outcome is gathered over every matching mode. If three modes match and two take the
    // value but one refuses, the result is -1. If no mode matches, written stays false and the
    // result is also -1.
    m_hr = E_FAIL;
    bool written = false;
    bool refused = false;
    forMatchingControls(this, m_hr, endpointInfo, opModeName, controlName, [&](IZyphonAPOControl *control) {
        m_hr = noteChange(control->SetValue(controlValue));
        if (SUCCEEDED(m_hr)) {
            qDebug() << "Set control Value succeeded";
            written = true;
        } else {
            refused = true;
        }
    });
    // One mode that refused is a refused write: the request is put back whole.
    return written && !refused ? 1 : -1;
}

int DEV_HEADPHONE::GetZyphonControlForAllOpModes_IntValue_Zyphon(IZyphonEndpointInfo *endpointInfo,
                                                                  const std::wstring &opModeName,
                                                                  const std::wstring &controlName)
{
    // result keeps the value of the last matching mode whose read succeeded, so with several
    // matching modes the later one wins. It stays -1 when none could be read.
    m_hr = E_FAIL;
    int result = -1;
    forMatchingControls(this, m_hr, endpointInfo, opModeName, controlName, [&](IZyphonAPOControl *control) {
        int value = 0;
        m_hr = control->GetValue(&value);
        if (SUCCEEDED(m_hr)) {
            qDebug() << "Get Value succeeded";
            result = value;
        }
    });
    return result;
}

// Every mode whose name contains the text is restored, and then the current mode is restored as
// well, whether or not it matched. A failure in one mode does not stop the others, and m_hr ends
// with the current mode's result.
void DEV_HEADPHONE::Restore_Default_Factory_Settings(IZyphonEndpointInfo *endpointInfo, const std::wstring &opModeName)
{
    qDebug() << "Restore_Default_Factory_Settings";
    if (!endpointInfo)
        return;
    ComPtr<IZyphonOpModeEnumerator> modes;
    m_hr = endpointInfo->GetOpModeEnumerator(modes.put());
    if (FAILED(m_hr) || !modes) {
        qDebug() << "GetOpModeEnumerator failed";
        return;
    }
    std::wstring wanted = opModeName;
    for (;;) {
        ComPtr<IZyphonOpMode> mode;
        m_hr = modes->Next(mode.put());
        if (m_hr != S_OK || !mode)
            break;
        BstrHolder name;
        if (SUCCEEDED(mode->GetName(name.put())) && BSTRContainsIgnoreCase(name.get(), wanted.data()))
            m_hr = noteChange(mode->RestoreDefaults());
    }
    ComPtr<IZyphonOpMode> current;
    m_hr = endpointInfo->GetCurrentOpMode(current.put());
    if (SUCCEEDED(m_hr) && current)
        m_hr = noteChange(current->RestoreDefaults());
}

// ---- walks over all headphone modes ------------------------------------------------

namespace {
// Walks every operating mode of the endpoint with its name; onMode returns
// true to stop. Failures are logged with prefix in front.
template <class Fn>
void forOpModes(HRESULT &hr, IZyphonEndpointInfo *endpointInfo, const char *prefix, Fn onMode)
{
    // Every failure is logged with prefix in front. A mode whose name cannot be read, or whose
    // name is null, is skipped rather than ending the walk.
    if (!endpointInfo) {
        qDebug().nospace() << prefix << "Endpoint information is Null";
        return;
    }
    ComPtr<IZyphonOpModeEnumerator> modes;
    hr = endpointInfo->GetOpModeEnumerator(modes.put());
    if (FAILED(hr) || !modes) {
        qDebug().nospace() << prefix << "Failed to get operation mode enumerator.";
        return;
    }
    for (;;) {
        ComPtr<IZyphonOpMode> mode;
        hr = modes->Next(mode.put());
        if (hr != S_OK || !mode)
            break;
        BstrHolder name;
        hr = mode->GetName(name.put());
        if (FAILED(hr) || !name) {
            qDebug().nospace() << prefix << "Failed to get operation mode name.";
            continue;
        }
        // The name is handed over as a std::wstring, so callbacks can use plain substring tests.
        if (onMode(mode.get(), name.str()))
            break;
    }
}

// In every headphone mode, walks the controls whose name after the last ':'
// is controlName; onControl returns true when that mode is done.
template <class Fn>
void forHeadphoneControls(HRESULT &hr, IZyphonEndpointInfo *endpointInfo, const std::wstring &speakerTag,
                          const std::wstring &controlName, Fn onControl)
{
    // Only modes whose name contains m_speakerTag, matched in exact case, are used. The callback
    // always returns false, so every tagged mode is visited. onControl only ends the control walk
    // of the current mode.
    forOpModes(hr, endpointInfo, "FAIL: ", [&](IZyphonOpMode *mode, const std::wstring &modeName) {
        if (!containsCaseSensitive(modeName, speakerTag))
            return false;
        ComPtr<IZyphonAPOControlEnumerator> controls;
        hr = mode->GetControlEnumerator(0, controls.put());
        if (FAILED(hr) || !controls) {
            qDebug() << "FAIL: Failed to get control enumerator.";
            return false;
        }
        // Control names are compared whole after their last ':'. So "Ostrel-DE Enable" matches
        // "SFX:Ostrel-DE Enable" but not "Ostrel-DE Enable Level".
        forControls(
            hr, controls.get(), [&](const BstrHolder &name) { return lastPart(name.str()) == controlName; },
            onControl);
        return false;
    });
}
} // namespace

void DEV_HEADPHONE::SetZyphonControlForAllOpModes_IntValue(IZyphonEndpointInfo *endpointInfo,
                                                           const std::wstring &controlName, int controlValue)
{
    // In each tagged mode the value goes to matching controls until one write succeeds. A refused
    // write moves on to the next matching control of that mode, and m_hr ends with the last
    // write's result.
    forHeadphoneControls(m_hr, endpointInfo, m_speakerTag, controlName, [&](IZyphonAPOControl *control) {
        m_hr = noteChange(control->SetValue(controlValue));
        return SUCCEEDED(m_hr);
    });
}

void DEV_HEADPHONE::SetZyphonControlForAllOpModes_StrValue(IZyphonEndpointInfo *endpointInfo,
                                                           const std::wstring &controlName, const QString &QStrValue)
{
    forHeadphoneControls(m_hr, endpointInfo, m_speakerTag, controlName, [&](IZyphonAPOControl *control) {
        // String values need the IZyphonAPOControl2 interface. A matching control without it is
        // passed over and the next matching one is tried.
        ComPtr<IZyphonAPOControl2> stringControl;
        if (FAILED(control->QueryInterface(IID_IZyphonAPOControl2, reinterpret_cast<void **>(stringControl.put())))
            || !stringControl)
            return false;
        const std::wstring text = QStrValue.toStdWString();
        // The BSTR is allocated for this write and freed right after it, whatever the write
        // returned. A failed allocation throws std::bad_alloc instead of writing a null string.
        BSTR value = SysAllocString(text.c_str());
        if (!value)
            throw std::bad_alloc();
        m_hr = noteChange(stringControl->SetStringValue(value));
        SysFreeString(value);
        if (FAILED(m_hr))
            return false;
        qDebug() << "DEBUG: write successfull.";
        return true;
    });
}

void DEV_HEADPHONE::SetOpMode(IZyphonEndpointInfo *endpointInfo, const std::wstring &opModeName, bool AutoContentMode)
{
    // The mode chosen is the first whose name contains both opModeName and m_speakerTag, in exact
    // case. It is made current and its auto content mode is set, and the walk stops there even if
    // the switch failed. m_hr ends with the auto content result.
    forOpModes(m_hr, endpointInfo, "", [&](IZyphonOpMode *mode, const std::wstring &text) {
        if (!containsCaseSensitive(text, opModeName) || !containsCaseSensitive(text, m_speakerTag))
            return false;
        m_hr = noteChange(endpointInfo->SetCurrentOpMode(mode));
        if (FAILED(m_hr))
            qDebug() << "Failure to set operation mode.";
        m_hr = noteChange(mode->SetAutoContentMode(AutoContentMode ? 1 : 0));
        if (FAILED(m_hr))
            qDebug() << "Failed to set auto content mode.";
        qDebug() << q(text) << "AutoContentMode : " << (AutoContentMode ? 1 : 0);
        return true;
    });
}

// ---- the current operating mode ------------------------------------------------------

namespace {
// Walks the controls of the current operating mode whose names contain
// controlName (any case); onControl returns true to stop.
template <class Fn>
void forCurrentModeControls(DEV_HEADPHONE *self, HRESULT &hr, IZyphonEndpointInfo *endpointInfo,
                            const std::wstring &controlName, Fn onControl)
{
    // Only the current operating mode is searched. Names are matched as substrings in any case, so
    // a short text such as "Band1" matches the first control whose name contains it.
    if (!endpointInfo)
        return;
    ComPtr<IZyphonOpMode> mode;
    hr = endpointInfo->GetCurrentOpMode(mode.put());
    if (FAILED(hr) || !mode) {
        qDebug() << "Unavailability of operating modes.";
        return;
    }
    ComPtr<IZyphonAPOControlEnumerator> controls;
    hr = mode->GetControlEnumerator(0, controls.put());
    if (FAILED(hr) || !controls) {
        qDebug() << "Cannot get ControlEnumerator";
        return;
    }
    std::wstring wanted = controlName;
    forControls(
        hr, controls.get(),
        [&](const BstrHolder &name) { return self->BSTRContainsIgnoreCase(name.get(), wanted.data()); }, onControl);
}

// The control finder of the current operating mode; false, logged with
// prefix in front, when a step fails.
bool currentModeFinder(HRESULT &hr, IZyphonEndpointInfo *endpointInfo, const char *prefix,
                       ComPtr<IZyphonAPOControlEnumerator2> &finder)
{
    // The caller must pass a non-null endpointInfo; both callers check it first. The enumerator is
    // queried for IZyphonAPOControlEnumerator2 because only that interface has FindControl.
    ComPtr<IZyphonOpMode> mode;
    hr = endpointInfo->GetCurrentOpMode(mode.put());
    if (FAILED(hr) || !mode) {
        qDebug().nospace() << prefix << "Obtaining an operating mode failure";
        return false;
    }
    ComPtr<IZyphonAPOControlEnumerator> controls;
    hr = mode->GetControlEnumerator(0, controls.put());
    if (FAILED(hr) || !controls) {
        qDebug().nospace() << prefix << "Failed to get control enumerator.";
        return false;
    }
    hr = controls.as(IID_IZyphonAPOControlEnumerator2, finder);
    if (FAILED(hr) || !finder) {
        qDebug().nospace() << prefix << "Cannot get the IZyphonAPOControlEnumerator2 interface.";
        return false;
    }
    return true;
}

// FindControl with the name handed over as a BSTR.
HRESULT findControl(IZyphonAPOControlEnumerator2 *finder, const std::wstring &controlName,
                    ComPtr<IZyphonAPOControl> &control)
{
    // FindControl takes a BSTR, so one is made from the name and freed after the call. An
    // allocation failure throws std::bad_alloc.
    BSTR name = SysAllocString(controlName.c_str());
    if (!name)
        throw std::bad_alloc();
    const HRESULT hr = finder->FindControl(name, control.put());
    SysFreeString(name);
    return hr;
}
} // namespace

int DEV_HEADPHONE::GetGEQControlValue(IZyphonEndpointInfo *endpointInfo, const std::wstring &controlName)
{
    // Returns the value of the first matching control in the current mode whose read succeeds. A
    // control whose read fails is passed over, and -1 means no control was found or read.
    int result = -1;
    forCurrentModeControls(this, m_hr, endpointInfo, controlName, [&](IZyphonAPOControl *control) {
        int value = 0;
        m_hr = control->GetValue(&value);
        if (FAILED(m_hr))
            return false;
        result = value;
        return true;
    });
    return result;
}

void DEV_HEADPHONE::SetGEQControlValue(IZyphonEndpointInfo *endpointInfo, const std::wstring &controlName, int controlValue)
{
    qDebug() << "SetGEQControlValue: " << q(controlName);
    // The callback always returns false, so every control of the current mode whose name contains
    // the text gets the value. m_hr ends with the last write's result.
    forCurrentModeControls(this, m_hr, endpointInfo, controlName, [&](IZyphonAPOControl *control) {
        m_hr = noteChange(control->SetValue(controlValue));
        return false;
    });
}

int DEV_HEADPHONE::GetDialogEnhancementAndBassControlValue(IZyphonEndpointInfo *endpointInfo,
                                                            const std::wstring &controlName)
{
    // Unlike GetGEQControlValue, this looks up the control by its full name, such as
    // "SFX:Ostrel-DE Enable", through FindControl. It returns -1 on a null endpoint or on any
    // failed step.
    ComPtr<IZyphonAPOControlEnumerator2> finder;
    if (!endpointInfo || !currentModeFinder(m_hr, endpointInfo, "", finder))
        return -1;
    ComPtr<IZyphonAPOControl> control;
    m_hr = findControl(finder.get(), controlName, control);
    if (FAILED(m_hr) || !control) {
        qDebug() << "Failure to locate control " << q(controlName);
        return -1;
    }
    int value = 0;
    m_hr = control->GetValue(&value);
    if (FAILED(m_hr)) {
        qDebug() << "Get Failed " << q(controlName);
        return -1;
    }
    return value;
}

void DEV_HEADPHONE::SetDialogEnhancementAndBassControls(IZyphonEndpointInfo *endpointInfo,
                                                        const std::wstring &controlName, long value)
{
    if (!endpointInfo) {
        qDebug() << "FAIL: Endpoint information is Null";
        return;
    }
    ComPtr<IZyphonAPOControlEnumerator2> finder;
    if (!currentModeFinder(m_hr, endpointInfo, "FAIL: ", finder))
        return;
    // The finder comes from the current mode before this loop. Each pass below looks up the same
    // name through that same finder, so the control it finds is written once for each mode the
    // enumerator lists, and m_hr ends with the last write.
    ComPtr<IZyphonOpModeEnumerator> modes;
    m_hr = endpointInfo->GetOpModeEnumerator(modes.put());
    if (FAILED(m_hr) || !modes) {
        qDebug() << "FAIL: Failed to get operation mode enumerator.";
        return;
    }
    for (;;) {
        ComPtr<IZyphonOpMode> listed;
        if (modes->Next(listed.put()) != S_OK || !listed)
            break;
        ComPtr<IZyphonAPOControl> control;
        m_hr = findControl(finder.get(), controlName, control);
        if (SUCCEEDED(m_hr) && control)
            m_hr = noteChange(control->SetValue(static_cast<int>(value)));
    }
}

// Reports the processing flag of the current mode only. Any failure, including a null endpoint,
// also gives false.
bool DEV_HEADPHONE::CheckZyphonStatus(IZyphonEndpointInfo *endpointInfo)
{
    if (!endpointInfo) {
        qDebug() << "Endpoint information is NULL";
        return false;
    }
    ComPtr<IZyphonOpMode> mode;
    m_hr = endpointInfo->GetCurrentOpMode(mode.put());
    if (FAILED(m_hr) || !mode) {
        qDebug() << "Obtaining an operating mode failure ,Unable to check Zyphon status";
        return false;
    }
    int enabled = 0;
    m_hr = mode->GetProcessingEnabled(&enabled);
    if (FAILED(m_hr)) {
        qDebug() << "Unable to check Zyphon on status";
        return false;
    }
    qDebug() << (enabled ? "[Zyphon ON]" : "[Zyphon OFF]");
    return enabled != 0;
}

void DEV_HEADPHONE::ToggleZyphonProcessing(IZyphonEndpointInfo *endpointInfo, bool enable)
{
    if (!endpointInfo)
        return;
    ComPtr<IZyphonOpMode> mode;
    m_hr = E_FAIL;
    m_hr = endpointInfo->GetCurrentOpMode(mode.put());
    if (FAILED(m_hr) || !mode) {
        qDebug() << "Obtaining an operating mode failure ,Unable to change Zyphon processing status";
        return;
    }
    // Processing and the auto content mode are set to the same on or off state. A failure of the
    // first write is logged but does not skip the second, and m_hr ends with the second write's
    // result.
    const char *suffix = enable ? " Zyphon [ON]" : " Zyphon [OFF]";
    m_hr = E_FAIL;
    m_hr = noteChange(mode->SetProcessingEnabled(enable ? 1 : 0));
    if (SUCCEEDED(m_hr))
        qDebug() << "Zyphon APO" << suffix;
    else
        qDebug() << "Unable to change Zyphon status.";
    m_hr = E_FAIL;
    m_hr = noteChange(mode->SetAutoContentMode(enable ? 1 : 0));
    if (SUCCEEDED(m_hr))
        qDebug() << "AutoContentMode" << suffix;
    else
        qDebug() << "Cannot change the auto mode status.";
}

void DEV_HEADPHONE::ToggleZyphonProcessing_update(IZyphonEndpointInfo *endpointInfo, bool enable)
{
    if (!endpointInfo)
        return;
    // The enumerator is only obtained as a check; the switch itself is made on the current mode by
    // ToggleZyphonProcessing.
    ComPtr<IZyphonOpModeEnumerator> modes;
    m_hr = endpointInfo->GetOpModeEnumerator(modes.put());
    if (FAILED(m_hr) || !modes) {
        qDebug() << "GetOpModeEnumerator failed.";
        return;
    }
    ToggleZyphonProcessing(endpointInfo, enable);
}

void DEV_HEADPHONE::Start_ToggleZyphonProcessing(IZyphonEndpointInfo *endpointInfo)
{
    ToggleZyphonProcessing(endpointInfo, true);
}

void DEV_HEADPHONE::Get_GEQ_DE_Bass_Info(IZyphonEndpointInfo *endpointInfo)
{
    GetGEQControlValue(endpointInfo, L"Ostrel-GEQ Enable");
    const int bassEnable = GetDialogEnhancementAndBassControlValue(endpointInfo, L"SFX:Ostrel-Rumblex Enable");
    const int bassLevel = GetDialogEnhancementAndBassControlValue(endpointInfo, L"SFX:Ostrel-Rumblex Bass Level");
    const int deEnable = GetDialogEnhancementAndBassControlValue(endpointInfo, L"SFX:Ostrel-DE Enable");
    const int deLevel = GetDialogEnhancementAndBassControlValue(endpointInfo, L"SFX:Ostrel-DE Level");
    qDebug() << "[BASS CONTROLS]";
    qDebug() << "SFX:Ostrel-Rumblex Enable: " << bassEnable;
    qDebug() << "SFX:Ostrel-Rumblex Bass Level: " << bassLevel;
    qDebug() << "[DIALOG ENHANCHEMENT CONTROLS]";
    qDebug() << "SFX:Ostrel-DE Enable: " << deEnable;
    qDebug() << "SFX:Ostrel-DE Level: " << deLevel;
    // Bands are named "Ostrel-GEQ Band0 Gain" to "Ostrel-GEQ Band9 Gain". Each one is read by
    // substring match in the current mode, and -1 is logged when it cannot be read.
    for (int n = 0; n < 10; ++n) {
        const std::wstring name = L"Ostrel-GEQ Band" + std::to_wstring(n) + L" Gain";
        qDebug() << (q(name) + QStringLiteral(" = ")) << GetGEQControlValue(endpointInfo, name) << " dB";
    }
}

// ---- OEM operating-mode settings ---------------------------------------------------------

void DEV_HEADPHONE::Zyphon_Operating_Mode_Settings(IZyphonEndpointInfo *endpoint_Info, const QVariantMap &APO4_Mode, int)
{
    qDebug() << "Zyphon Operating Settings";
    // The first ten entries of apo::kOemStringControls are written as strings to every tagged
    // mode. A key missing from APO4_Mode writes an empty string.
    for (int row = 0; row < 10; ++row) {
        const std::wstring name = apo::kOemStringControls[row];
        // The stereo mode is the one key without the "SFX:" prefix.
        const QString key = row == 0 ? q(name) : QStringLiteral("SFX:") + q(name);
        SetZyphonControlForAllOpModes_StrValue(endpoint_Info, name, APO4_Mode.value(key).toString());
    }
    for (const wchar_t *control : apo::kOemIntControls) {
        const std::wstring name = control;
        bool ok = false;
        // The value is trimmed and read in base 10. A missing or non-numeric value writes 0: for
        // example, " 5 " writes 5 and "abc" writes 0.
        int value = APO4_Mode.value(QStringLiteral("SFX:") + q(name)).toString().trimmed().toInt(&ok, 10);
        SetZyphonControlForAllOpModes_IntValue(endpoint_Info, name, ok ? value : 0);
    }
    qDebug() << "The Zyphon Operating Settings are completed.";
}

// ---- the equaliser tool ----------------------------------------------------------------------

int DEV_HEADPHONE::SetPEQParameter()
{
    // The tool is looked up under the program directory. The call below blocks until the tool ends
    // or its time bound runs out.
    const QString path = platform::programDir() + QStringLiteral("/initialPEQ/initialPEQ.exe");
    qDebug() << "Executable Path:" << path;
    platform::ProcessRequest request;
    request.program = path;
    // Bounded: the worker thread must not hang on a tool that never ends.
    request.timeoutMs = platform::settingLimit(QStringLiteral("headset.peqTimeoutMs"), kPeqTimeoutMs);
    const platform::ProcessResult result = platform::processRunner().run(request);
    // A tool that never started and one that started but did not end normally both give -1, each
    // logged with the runner's error text.
    if (!result.started) {
        qDebug() << "Failed to run the program via run_Software." << "Error:" << result.errorNumber << result.errorText;
        return -1;
    }
    if (!result.finished) {
        // Killed after the bound, or crashed.
        qWarning() << "The equaliser tool did not end normally within" << request.timeoutMs << "ms:" << result.errorText;
        return -1;
    }
    qDebug() << "Run PEQ successfully !";
    return 1;
}

HRESULT DEV_HEADPHONE::noteChange(HRESULT hr)
{
    // Only E_BUSY_STATE sets the flag, and nothing here clears it. run_Headphone_Settings resets
    // it at the start of each request. hr is returned unchanged so a call can be wrapped in place.
    if (hr == E_BUSY_STATE)
        m_changeRefusedBusy = true;
    return hr;
}
