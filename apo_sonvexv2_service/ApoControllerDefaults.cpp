// Restoring defaults, the factory reset and the bypass-count mirror.
#include "ApoControllerSystem.h"

#include "ControllerLog.h"
#include "DeviceWatcherUtility/DeviceWatcher.h"
#include "ServiceState.h"
#include "platform/svclog/Text.h"

using DeviceWatcherUtility::DeviceEventPayload;
using DeviceWatcherUtility::DeviceWatcher;

namespace ZyphonService {
using namespace apo_helpers;

bool ApoControllerSystem::readEndpointControlText(const std::wstring &name, std::wstring &text,
                                                  IZyphonEndpointInfo *endpoint)
{
    // A null endpoint means the default one. The control is looked up among the endpoint's own
    // controls, not a mode's. Callers hold apoLock.
    if (!endpoint)
        endpoint = m_defaultEndpoint.get();
    if (!endpoint)
        return false;
    ComPtr<IZyphonAPOControlEnumerator> enumerator;
    ComPtr<IZyphonAPOControlEnumerator2> enumerator2;
    if (FAILED(endpoint->GetEndpointControlEnumerator(enumerator.put())) || !enumerator
        || FAILED(enumerator->QueryInterface(IID_IZyphonAPOControlEnumerator2, enumerator2.putVoid())) || !enumerator2)
        return false;
    BSTR bname = SysAllocStringLen(name.data(), static_cast<uint32_t>(name.size()));
    if (!bname)
        return false;
    ComPtr<IZyphonAPOControl> control;
    HRESULT hr = enumerator2->FindControl(bname, control.put());
    SysFreeString(bname);
    Bstr value;
    // A null value text counts as failure, so success always leaves text set, though possibly
    // empty.
    if (FAILED(hr) || !control || FAILED(control->GetValueText(value.put())) || !value.get())
        return false;
    text = value.str();
    return true;
}

void ApoControllerSystem::resetToDefault()
{
    if (!apoOnDefaultEndpoint)
        return;
    std::lock_guard<std::mutex> l(apoLock);
    std::vector<ComPtr<IZyphonOpMode>> all;
    // If the modes cannot be listed, nothing is restored and no event is raised.
    if (!modes(m_defaultEndpoint.get(), all))
        return;
    ComPtr<IZyphonOpMode> current;
    // The current mode is restored and re-selected first, then restored again in the loop below
    // along with every other mode.
    if (currentMode(m_defaultEndpoint.get(), current)) {
        current->RestoreDefaults();
        m_defaultEndpoint->SetCurrentOpMode(current.get());
    }
    for (auto &mode : all)
        if (FAILED(mode->RestoreDefaults()))
            ApoLog::error("Reset to default failed");
    // The event is raised while apoLock is still held.
    DeviceEventPayload r = controllerRecord(DeviceWatcherUtility::EventDefaultsRestored);
    Raise(r, 0);
}

bool ApoControllerSystem::parseOpModeText(const std::wstring &text, int &index)
{
    // Uses exact comparison, unlike the substring matching used on mode names. index is left
    // unchanged when no tag matches.
    for (int i = 0; i < kOpModeCount; ++i) {
        if (text == kOpModeTags[i]) {
            index = i;
            return true;
        }
    }
    return false;
}

bool ApoControllerSystem::resetToFactoryDefaults(const std::wstring *id, bool selectDefaultMode)
{
    std::lock_guard<std::mutex> l(apoLock);
    ApoLog::info("ZyphonService::ApoControllerSystem::Resetting to factory defaults");
    bool status = true;
    if (m_entries.empty() || !apoOnDefaultEndpoint) {
        status = false;
    } else {
        for (ApoEntry &entry : m_entries) {
            // With an id, only matching entries are reset; a null id resets every entry.
            if (id && !DeviceWatcher::endpointIdsMatch(entry.id, *id))
                continue;
            status = true;
            int ff = 3;
            DeviceWatcher::formFactorOf(entry.id, ff);
            IZyphonEndpointInfo *endpoint = entry.endpoint.get();
            // ff starts at 3. An entry whose form factor is not filled in, or is 3, is skipped, as
            // is one lacking an endpoint.
            if (ff == 3 || !endpoint)
                continue;
            ApoLog::info(L"ZyphonService::ApoControllerSystem::Reset device - : " + entry.id);
            std::vector<ComPtr<IZyphonOpMode>> all;
            if (!modes(endpoint, all)) {
                ApoLog::error(L"ZyphonService::ApoControllerSystem::Unable to get operating mode for : " + entry.id);
                status = false;
                // A failure to list modes ends the loop, so later entries are not reset.
                break;
            }
            // -1 means no mode is selected. It stays -1 when selectDefaultMode is false or the
            // endpoint control cannot be read, and becomes 0 when the text matches no tag.
            int defaultMode = -1;
            if (selectDefaultMode) {
                std::wstring text;
                if (readEndpointControlText(L"APO4-Operating Mode", text, endpoint)) {
                    if (!parseOpModeText(text, defaultMode)) {
                        ApoLog::info("ZyphonService::ApoControllerSystem::Warning! Can't parse OpMode string, "
                                     "setting Music mode");
                        defaultMode = 0;
                    }
                }
            }
            for (auto &mode : all) {
                if (FAILED(mode->RestoreDefaults())) {
                    ApoLog::error("ZyphonService::ApoControllerSystem::Reset to default failed");
                    status = false;
                }
                std::wstring name;
                // A mode becomes current only when its name holds both the parsed operating-mode
                // tag and the tag for this form factor.
                if (defaultMode >= 0 && modeName(mode.get(), name) && contains(name, kOpModeTags[defaultMode])
                    && contains(name, kSpeakerTags[ff])) {
                    endpoint->SetCurrentOpMode(mode.get());
                    ApoLog::info(L"ZyphonService::ApoControllerSystem::Setting Default Operating mode for endpointtype="
                                 + std::wstring(kSpeakerTags[ff]) + L"ModeName=" + name);
                }
            }
            ComPtr<IZyphonOpMode> current;
            if (!currentMode(endpoint, current)) {
                ApoLog::error("ZyphonService::ApoControllerSystem::Unbale to get operating mode for reset");
                status = false;
            } else {
                // The current mode is restored once more after the loop, and on OEM devices its
                // automatic content is switched off.
                current->RestoreDefaults();
                if (oemDevice)
                    current->SetAutoContentMode(0);
                // Without default selection, the restored current mode is set current again.
                if (!selectDefaultMode)
                    endpoint->SetCurrentOpMode(current.get());
            }
        }
        DeviceEventPayload r = controllerRecord(DeviceWatcherUtility::EventDefaultsRestored);
        Raise(r, 0);
    }
    ApoLog::info("ZyphonService::ApoControllerSystem::Reset to default status - " + std::to_string(status ? 1 : 0));
    return status;
}

bool ApoControllerSystem::bypassCountPropertyPresent()
{
    std::vector<std::wstring> ids;
    {
        // Ids are copied under the lock so that the state file is read without holding apoLock.
        std::lock_guard<std::mutex> l(apoLock);
        for (const ApoEntry &e : m_entries)
            ids.push_back(e.id);
    }
    const svcstate::StateFile state = serviceState();
    for (const std::wstring &id : ids) {
        std::wstring guid = DeviceWatcher::endpointGuidString(id);
        if (guid.empty())
            continue;
        // Only a 32-bit count is the property; other text in a hand-edited
        // file is not, as a registry value of another type would not be.
        uint32_t count = 0;
        // The first endpoint with a readable 32-bit count settles the answer; endpoints with an
        // empty GUID string are skipped.
        if (state.readUInt32(bypassCountPropertyName(svclog::toUtf8(guid)), count))
            return true;
    }
    return false;
}

void ApoControllerSystem::mirrorBypassCount()
{
    // If a per-endpoint count is already present, nothing is mirrored.
    if (!apoOnDefaultEndpoint || bypassCountPropertyPresent())
        return;
    std::wstring text;
    {
        std::lock_guard<std::mutex> l(apoLock);
        if (!readEndpointControlText(L"APO4-Bypass Count", text, nullptr))
            return;
    }
    if (text.empty())
        return;
    uint64_t value = 0;
    // Only leading decimal digits are read: "12a3" gives 12. Past 32 bits only the low 32 bits are
    // kept, so "4294967296" gives 0.
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            break;
        value = value * 10 + static_cast<uint64_t>(c - L'0');
        if (value > 0xFFFFFFFFull)
            value &= 0xFFFFFFFFull;
    }
    svcstate::StateFile state = serviceState();
    // The count is written under the fixed name "BypassCount"; a failed write is only logged.
    if (!state.writeUInt32("BypassCount", static_cast<uint32_t>(value)))
        ApoLog::error("ZyphonService::ApoControllerSystem::The bypass count is not kept in " + state.path() + ": "
                      + state.error());
}

bool ApoControllerSystem::loadTuningBlob(const uint8_t *data, uint32_t size, uint32_t sampleRateHz)
{
    if (!apoOnDefaultEndpoint)
        return false;
    std::lock_guard<std::mutex> l(apoLock);
    ComPtr<IZyphonOpMode> current;
    // The blob goes only to the current mode of the default endpoint, under apoLock.
    return currentMode(m_defaultEndpoint.get(), current) && SUCCEEDED(current->LoadTuningBlob(data, size, sampleRateHz));
}

} // namespace ZyphonService
