// Named controls of the processing object: integer and string controls,
// writes into many operating modes, equaliser batches, the description.
#include "ApoControllerSystem.h"

#include "ControllerLog.h"
#include "platform/apo/SimulatedApo.h"
#include "platform/svclog/Text.h"

#include <cwchar>

namespace ZyphonService {
using namespace apo_helpers;

namespace {
// Wraps SysAllocStringLen so that a failed allocation throws std::bad_alloc instead of returning
// null. The caller owns the BSTR and must free it.
BSTR allocBstr(const std::wstring &text)
{
    BSTR b = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
    if (!b)
        throw std::bad_alloc();
    return b;
}

// True only when the query succeeds and also yields a non-null interface; out then holds the
// string-capable interface.
bool stringControl(IZyphonAPOControl *control, ComPtr<IZyphonAPOControl2> &out)
{
    return control && SUCCEEDED(control->QueryInterface(IID_IZyphonAPOControl2, out.putVoid())) && out;
}

// The processing object gives each integer control its range as attribute
// A (lowest) and B (highest). A value outside a range it gives is refused
// before any mode is written, and the log says why; a control without a
// range (A not below B) takes any value.
bool inRange(IZyphonAPOControl *control, const std::wstring &name, int value)
{
    int lowest = 0;
    int highest = 0;
    // With A=0 and B=10 the value 11 reaches the refusal. A=5 and B=5 counts as no range and
    // accepts any value, and so does a failed attribute read.
    if (FAILED(control->GetAttributeA(&lowest)) || FAILED(control->GetAttributeB(&highest)) || lowest >= highest
        || (value >= lowest && value <= highest))
        return true;
    ApoLog::error(L"ZyphonService::ApoControllerSystem::Refused the value " + std::to_wstring(value) + L" for "
                  + name + L": it is outside the control's range " + std::to_wstring(lowest) + L" to "
                  + std::to_wstring(highest) + L"; nothing was set");
    return false;
}

// Whether the value fits the control in every mode that the write reaches.
bool inRangeEverywhere(const std::vector<IZyphonOpMode *> &modes, const std::wstring &name, int value)
{
    // A mode lacking the control is skipped rather than refused; only a found control whose range
    // excludes the value stops the whole write.
    for (IZyphonOpMode *mode : modes) {
        ComPtr<IZyphonAPOControl> control;
        if (findControl(mode, name, control) && !inRange(control.get(), name, value))
            return false;
    }
    return true;
}

bool setString(IZyphonOpMode *mode, const std::wstring &name, const std::wstring &text)
{
    // The text is stored and read back as a C string: a NUL would cut it.
    if (text.find(L'\0') != std::wstring::npos) {
        ApoLog::error(L"ZyphonService::ApoControllerSystem::Refused a text with a NUL character for " + name);
        return false;
    }
    ComPtr<IZyphonAPOControl> control;
    ComPtr<IZyphonAPOControl2> control2;
    if (!findControl(mode, name, control) || !stringControl(control.get(), control2))
        return false;
    // allocBstr may throw before anything is written. Once allocated, the string is freed whether
    // or not the set succeeds.
    BSTR b = allocBstr(text);
    HRESULT hr = control2->SetStringValue(b);
    SysFreeString(b);
    return SUCCEEDED(hr);
}
} // namespace

// After a write whose control name holds a trigger: when the endpoint asks for
// it, switch the current mode's automatic content mode on again.
void ApoControllerSystem::reapplyAutoContent(const std::wstring &name, const std::vector<const wchar_t *> &triggers)
{
    // Callers in this file call this with apoLock already held; this function takes no lock
    // itself.
    IZyphonEndpointInfo *endpoint = m_defaultEndpoint.get();
    if (!endpoint)
        return;
    ComPtr<IZyphonEndpointInfo2> e2;
    ComPtr<IZyphonEndpointInfo3> e3;
    ComPtr<IZyphonEndpointInfo4> e4;
    ComPtr<IZyphonEndpointInfo5> e5;
    int flag = 0;
    // Each interface is reached from the one before it, ending at the fifth endpoint interface,
    // whose flag decides. Any failed query or a zero flag leaves the mode untouched.
    if (FAILED(endpoint->QueryInterface(IID_IZyphonEndpointInfo2, e2.putVoid())) || !e2
        || FAILED(e2->QueryInterface(IID_IZyphonEndpointInfo3, e3.putVoid())) || !e3
        || FAILED(e3->QueryInterface(IID_IZyphonEndpointInfo4, e4.putVoid())) || !e4
        || FAILED(e4->QueryInterface(IID_IZyphonEndpointInfo5, e5.putVoid())) || !e5
        || FAILED(e5->GetEndpointFlag(&flag)) || flag == 0)
        return;
    bool triggered = false;
    // Triggers are matched as substrings of the control name, so the trigger "GEQ" also fires for
    // any name holding "GEQ Band".
    for (const wchar_t *t : triggers)
        if (contains(name, t))
            triggered = true;
    if (!triggered)
        return;
    ComPtr<IZyphonOpMode> current;
    int on = 0;
    // Automatic content is set to 1 again only when it is already on; a mode with it off is left
    // off.
    if (currentMode(endpoint, current) && SUCCEEDED(current->GetAutoContentMode(&on)) && on == 1)
        current->SetAutoContentMode(1);
}

bool ApoControllerSystem::setControl(const std::wstring &name, int value)
{
    if (!apoOnDefaultEndpoint)
        return false;
    // Routed before apoLock is taken. The headphone variant locks the same non-recursive mutex
    // itself, so taking it here first would deadlock.
    if (contains(name, L"PEREQ MODE"))
        return setControlInHeadphoneModes(name, value);
    std::lock_guard<std::mutex> l(apoLock);
    ComPtr<IZyphonOpMode> current;
    ComPtr<IZyphonAPOControl> control;
    // Only the current mode of the default endpoint is written, and the range check runs before
    // SetValue.
    if (!currentMode(m_defaultEndpoint.get(), current) || !findControl(current.get(), name, control)
        || !inRange(control.get(), name, value) || FAILED(control->SetValue(value)))
        return false;
    ApoLog::info("ZyphonService::ApoControllerSystem::Succeeded");
    return true;
}

bool ApoControllerSystem::setControlInHeadphoneModes(const std::wstring &name, int value)
{
    if (!apoOnDefaultEndpoint)
        return false;
    std::lock_guard<std::mutex> l(apoLock);
    bool some = false;
    std::vector<ComPtr<IZyphonOpMode>> all;
    modes(m_defaultEndpoint.get(), all);
    std::vector<IZyphonOpMode *> written;  // held by all
    // Modes are chosen by name: those containing "APO4-Headphone" but not "APO4-Off". A mode whose
    // name cannot be read is skipped.
    for (auto &mode : all) {
        std::wstring modeNameText;
        if (!modeName(mode.get(), modeNameText) || contains(modeNameText, L"APO4-Off")
            || !contains(modeNameText, L"APO4-Headphone"))
            continue;
        written.push_back(mode.get());
    }
    // Ranges are checked in every selected mode before any write, so an out-of-range value changes
    // no mode at all.
    if (!inRangeEverywhere(written, name, value))
        return false;
    for (IZyphonOpMode *mode : written) {
        ComPtr<IZyphonAPOControl> control;
        if (findControl(mode, name, control) && SUCCEEDED(control->SetValue(value)))
            some = true;
    }
    reapplyAutoContent(name, {L"PEREQ MODE"});
    // True when at least one mode took the value, even if other modes lacked the control or
    // refused the write.
    return some;
}

bool ApoControllerSystem::SetControLValueFromFormFactor(const std::wstring &name, const std::wstring &text,
                                                         int speakerType)
{
    if (!apoOnDefaultEndpoint)
        return false;
    // speakerType indexes kSpeakerTags, so only 0, 1 and 2 are accepted.
    if (speakerType < 0 || speakerType > 2)
        return false;
    std::lock_guard<std::mutex> l(apoLock);
    bool some = false;
    bool failed = false;
    std::vector<ComPtr<IZyphonOpMode>> all;
    modes(m_defaultEndpoint.get(), all);
    for (auto &mode : all) {
        std::wstring modeNameText;
        if (!modeName(mode.get(), modeNameText) || contains(modeNameText, L"APO4-Off")
            || !contains(modeNameText, kSpeakerTags[speakerType]))
            continue;
        // A mode whose name matches but which lacks the control, or refuses the text, marks the
        // whole call as failed.
        if (setString(mode.get(), name, text)) {
            some = true;
            ApoLog::info("ZyphonService::ApoControllerSystem::SetControLValueFromFormFactor Succeeded");
        } else {
            failed = true;
        }
    }
    reapplyAutoContent(name, {L"Headphone Name", L"PEREQ", L"HPEQ Blob"});
    // Returns true only when some mode was written and none failed. The auto-content reapply above
    // runs even when nothing was written.
    return some && !failed;
}

bool ApoControllerSystem::setStringControlForOpMode(const std::wstring &name, const std::wstring &text, int mode)
{
    // mode indexes kOpModeTags and also picks the tag that mode names must contain.
    if (mode < 0 || mode >= kOpModeCount)
        return false;
    const std::wstring tag = kOpModeTags[mode];
    ApoLog::info(L"ZyphonService::ApoControllerSystem::Setting Control: " + name + L" for op mode: " + tag);
    // Built before the lock so that the same line serves both the no-object case and a failure
    // after the writes.
    const std::wstring failedLine = L"ZyphonService::ApoControllerSystem::Failed Setting Control: " + name
                                    + L" for op mode: " + tag;
    if (!apoOnDefaultEndpoint) {
        ApoLog::error(failedLine);
        ApoLog::error("ZyphonService::ApoControllerSystem::APO doesn't exist");
        return false;
    }
    bool some = false;
    bool failed = false;
    {
        std::lock_guard<std::mutex> l(apoLock);
        std::vector<IZyphonEndpointInfo *> endpoints;
        // The Off tag on a non-OEM device is written on every bound endpoint; any other case
        // touches only the default endpoint.
        if (mode == kOpModeOff && !oemDevice) {
            for (ApoEntry &e : m_entries)
                endpoints.push_back(e.endpoint.get());
        } else {
            endpoints.push_back(m_defaultEndpoint.get());
        }
        for (IZyphonEndpointInfo *endpoint : endpoints) {
            std::vector<ComPtr<IZyphonOpMode>> all;
            modes(endpoint, all);
            for (auto &m : all) {
                std::wstring modeNameText;
                if (!modeName(m.get(), modeNameText) || !contains(modeNameText, tag.c_str()))
                    continue;
                if (setString(m.get(), name, text)) {
                    some = true;
                    ApoLog::info("ZyphonService::ApoControllerSystem::Succeeded");
                } else {
                    failed = true;
                }
            }
        }
    }
    // Failures are logged but do not change the answer: any one successful write makes the call
    // return true.
    if (!some || failed)
        ApoLog::error(failedLine);
    return some;
}

bool ApoControllerSystem::setStringControl(const std::wstring &name, const std::wstring &text)
{
    if (!apoOnDefaultEndpoint)
        return false;
    std::lock_guard<std::mutex> l(apoLock);
    ComPtr<IZyphonOpMode> current;
    // Only the current mode of the default endpoint receives the text.
    if (!currentMode(m_defaultEndpoint.get(), current) || !setString(current.get(), name, text))
        return false;
    ApoLog::info("ZyphonService::ApoControllerSystem::Succeeded");
    return true;
}

bool ApoControllerSystem::getStringControl(const std::wstring &name, std::wstring &text)
{
    if (!apoOnDefaultEndpoint)
        return false;
    std::lock_guard<std::mutex> l(apoLock);
    ComPtr<IZyphonOpMode> current;
    ComPtr<IZyphonAPOControl> control;
    ComPtr<IZyphonAPOControl2> control2;
    Bstr value;
    // Reading needs the string-capable interface. A control without it makes the call fail rather
    // than return empty text.
    if (!currentMode(m_defaultEndpoint.get(), current) || !findControl(current.get(), name, control)
        || !stringControl(control.get(), control2) || FAILED(control2->GetStringValue(value.put())))
        return false;
    text = value.str();
    ApoLog::info("ZyphonService::ApoControllerSystem::Succeeded");
    return true;
}

namespace {
// The endpoint is read under the lock: a rebind replaces it under that lock.
template <typename Getter>
int readControl(std::mutex &lock, const ComPtr<IZyphonEndpointInfo> &defaultEndpoint, const std::wstring &name,
                bool &ok, Getter get)
{
    // ok is cleared before anything else. The 0 returned on failure cannot be told apart from a
    // real 0, so callers must check ok.
    ok = false;
    std::lock_guard<std::mutex> l(lock);
    IZyphonEndpointInfo *endpoint = defaultEndpoint.get();
    ComPtr<IZyphonOpMode> current;
    ComPtr<IZyphonAPOControl> control;
    int value = 0;
    if (!currentMode(endpoint, current) || !findControl(current.get(), name, control)
        || FAILED(get(control.get(), &value)))
        return 0;
    ok = true;
    return value;
}
} // namespace

int ApoControllerSystem::getControlValue(const std::wstring &name, bool &ok)
{
    ok = false;
    if (!apoOnDefaultEndpoint)
        return 0;
    // The lambda selects which reading is taken; readControl does the locking, the mode lookup and
    // the control lookup.
    return readControl(apoLock, m_defaultEndpoint, name, ok,
                       [](IZyphonAPOControl *c, int *v) { return c->GetValue(v); });
}

int ApoControllerSystem::getControlAttributeB(const std::wstring &name, bool &ok)
{
    ok = false;
    if (!apoOnDefaultEndpoint)
        return 0;
    return readControl(apoLock, m_defaultEndpoint, name, ok,
                       [](IZyphonAPOControl *c, int *v) { return c->GetAttributeB(v); });
}

int ApoControllerSystem::getControlAttributeA(const std::wstring &name, bool &ok)
{
    ok = false;
    if (!apoOnDefaultEndpoint)
        return 0;
    return readControl(apoLock, m_defaultEndpoint, name, ok,
                       [](IZyphonAPOControl *c, int *v) { return c->GetAttributeA(v); });
}

bool ApoControllerSystem::setControlForAllOpModes(const std::wstring &name, int value)
{
    bool missing = false;
    // The caller does not learn whether a control was missing; only the combined answer is
    // returned.
    return setControlForAllOpModesEx(name, value, missing);
}

bool ApoControllerSystem::setControlForAllOpModesEx(const std::wstring &name, int value, bool &missing)
{
    missing = false;
    if (!apoOnDefaultEndpoint)
        return false;
    std::lock_guard<std::mutex> l(apoLock);
    // In batch mode a "GEQ Band" value is range-checked against the current mode only and then
    // queued. Nothing is written until the batch is applied.
    if (batchMode && !name.empty() && contains(name, L"GEQ Band")) {
        ComPtr<IZyphonOpMode> current;
        ComPtr<IZyphonAPOControl> control;
        if (!currentMode(m_defaultEndpoint.get(), current) || !findControl(current.get(), name, control)
            || !inRange(control.get(), name, value))
            return false;
        ControlValueEntry entry;
        // The queued entry owns this BSTR until clearBatch frees it.
        entry.name = allocBstr(name);
        entry.value.vt = VT_I4;
        entry.value.lVal = value;
        m_batch.push_back(entry);
        return true;
    }
    // If no mode takes the value, the group is never committed below.
    apo::sim::ChangeGroup group;  // one write of the object's state for all modes
    bool some = false;
    bool failed = false;
    bool writeFailed = false;
    // Off modes are written only for the LastSetMode control; every other name skips them.
    const bool includeOff = contains(name, L"APO4-OperatingMode-LastSetMode");
    std::vector<ComPtr<IZyphonOpMode>> all;
    modes(m_defaultEndpoint.get(), all);
    std::vector<IZyphonOpMode *> written;  // held by all
    for (auto &mode : all) {
        std::wstring modeNameText;
        // The result is ignored: a mode whose name cannot be read has empty text and is therefore
        // written.
        modeName(mode.get(), modeNameText);
        if (contains(modeNameText, L"APO4-Off") && !includeOff)
            continue;
        written.push_back(mode.get());
    }
    if (!inRangeEverywhere(written, name, value))
        return false;
    // Example with two modes: one lacks the control and the other takes the value. Then some,
    // failed and missing are all true, and the call returns false with missing set.
    for (IZyphonOpMode *mode : written) {
        ComPtr<IZyphonAPOControl> control;
        if (!findControl(mode, name, control)) {
            missing = true;
            failed = true;  // a control that cannot be found is a failed write
            continue;
        }
        if (SUCCEEDED(control->SetValue(value))) {
            some = true;
        } else {
            failed = true;
            writeFailed = true;
        }
    }
    reapplyAutoContent(name, {L"GEQ"});
    // Saved here, not when the group ends: a value that was not stored is
    // no success, and the answer goes out before the group would end.
    if (some && !group.commit()) {
        ApoLog::error(L"ZyphonService::SetControlForAllOpModes: the state could not be stored: " + name);
        failed = true;
        writeFailed = true;
    }
    // missing stays true only when every failure was a control that could not be found. A refused
    // write or a failed commit clears it.
    if (writeFailed)
        missing = false;
    return some && !failed;
}

void ApoControllerSystem::clearBatch()
{
    // Each queued name was allocated by allocBstr and is freed here; callers hold apoLock.
    for (ControlValueEntry &e : m_batch)
        SysFreeString(e.name);
    m_batch.clear();
}

void ApoControllerSystem::beginBatch()
{
    std::lock_guard<std::mutex> l(apoLock);
    batchMode = true;
    // Entries left from an earlier batch that never ended are dropped, not applied.
    clearBatch();
}

void ApoControllerSystem::endBatch()
{
    // Applied and emptied in one hold of the lock: a batch begun meanwhile
    // by another client must not lose its entries to this clear.
    std::lock_guard<std::mutex> l(apoLock);
    batchMode = false;
    applyBatchLocked();
    clearBatch();
}

void ApoControllerSystem::applyBatch()
{
    std::lock_guard<std::mutex> l(apoLock);
    // Applies without clearing, so the same entries are applied again at endBatch.
    applyBatchLocked();
}

void ApoControllerSystem::applyBatchLocked()
{
    // Requires apoLock to be held. An empty batch or a missing default endpoint does nothing, not
    // even a commit.
    if (m_batch.empty() || !m_defaultEndpoint)
        return;
    apo::sim::ChangeGroup group;  // the whole batch is one write of the object's state
    auto setValues = [this](IZyphonOpMode *mode) {
        ComPtr<IZyphonAPOControlEnumerator> enumerator;
        ComPtr<IZyphonAPOControlEnumerator2> enumerator2;
        ComPtr<IZyphonAPOControlEnumerator3> enumerator3;
        // The batch reaches a mode only through its third enumerator interface. A mode missing any
        // step in this chain receives nothing, and no error is reported.
        if (SUCCEEDED(mode->GetControlEnumerator(0, enumerator.put())) && enumerator
            && SUCCEEDED(enumerator->QueryInterface(IID_IZyphonAPOControlEnumerator2, enumerator2.putVoid()))
            && enumerator2
            && SUCCEEDED(enumerator2->QueryInterface(IID_IZyphonAPOControlEnumerator3, enumerator3.putVoid()))
            && enumerator3)
            enumerator3->SetControlValues(m_batch.data(), static_cast<uint32_t>(m_batch.size()));
    };
    ComPtr<IZyphonOpMode> current;
    std::wstring currentName;
    // Without a current mode the function returns before the commit, so nothing is stored.
    if (!currentMode(m_defaultEndpoint.get(), current))
        return;
    modeName(current.get(), currentName);
    if (!contains(currentName, L"APO4-Off"))
        setValues(current.get());
    std::vector<ComPtr<IZyphonOpMode>> all;
    modes(m_defaultEndpoint.get(), all);
    for (auto &mode : all) {
        std::wstring name;
        // The current mode was written first and is skipped here by name equality, as are Off
        // modes, so each other mode is written once.
        if (!modeName(mode.get(), name) || name == currentName || contains(name, L"APO4-Off"))
            continue;
        setValues(mode.get());
    }
    int on = 0;
    // Automatic content is set to 1 again only where it is already on, here with no endpoint-flag
    // or trigger check.
    if (SUCCEEDED(current->GetAutoContentMode(&on)) && on == 1)
        current->SetAutoContentMode(1);
    // The batch's end has no answer to carry a failure: it is logged.
    if (!group.commit())
        ApoLog::error(L"ZyphonService::EndBatch: the batch could not be stored");
}

bool ApoControllerSystem::getDescription(std::wstring &text)
{
    if (!apoOnDefaultEndpoint)
        return false;
    std::lock_guard<std::mutex> l(apoLock);
    ComPtr<IZyphonOpMode> current;
    Bstr description;
    // Only exactly S_OK counts; another success code such as S_FALSE makes the call fail.
    if (!currentMode(m_defaultEndpoint.get(), current) || current->GetDescription(description.put()) != S_OK)
        return false;
    text = description.str();
    return true;
}

} // namespace ZyphonService
