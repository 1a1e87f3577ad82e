// Operating modes and the automatic content mode of the current mode.
#include "ApoControllerSystem.h"

#include "ControllerLog.h"
#include "platform/svclog/Text.h"

using DeviceWatcherUtility::DeviceEventPayload;

namespace ZyphonService {
using namespace apo_helpers;

bool ApoControllerSystem::set_OperatingMode(int mode, int speakerType, bool notify)
{
    // mode indexes kOpModeTags, so it is validated before anything else.
    if (mode < 0 || mode >= kOpModeCount) {
        ApoLog::error("ZyphonService::ApoControllerSystem::Unable to set operating mode, unknown or invalid mode: "
                      + std::to_string(mode));
        return false;
    }
    if (!apoOnDefaultEndpoint)
        return false;
    if (speakerType < 0 || speakerType > 2) {
        ApoLog::error(
            "ZyphonService::ApoControllerSystem::Unable to set operating mode, unknown or invalid speakertype: "
            + std::to_string(speakerType));
        return false;
    }
    bool result = false;
    {
        std::lock_guard<std::mutex> l(apoLock);
        IZyphonEndpointInfo *endpoint = m_defaultEndpoint.get();
        int lastSetMode = kOpModeOff;
        // Only an OEM device switching to Off records the mode it leaves: Automatic when automatic
        // content is on, otherwise the first tag found in the current mode's name. With neither,
        // the value stays Off and nothing is recorded.
        if (oemDevice && mode == kOpModeOff) {
            ComPtr<IZyphonOpMode> current;
            if (currentMode(endpoint, current)) {
                int autoOn = 0;
                if (SUCCEEDED(current->GetAutoContentMode(&autoOn)) && autoOn == 1) {
                    lastSetMode = kOpModeAutomatic;
                } else {
                    std::wstring name;
                    if (modeName(current.get(), name))
                        for (int i = 0; i < kOpModeCount; ++i)
                            if (contains(name, kOpModeTags[i])) {
                                lastSetMode = i;
                                break;
                            }
                }
            }
        }
        std::vector<ComPtr<IZyphonOpMode>> all;
        modes(endpoint, all);
        for (auto &candidate : all) {
            std::wstring name;
            // The first mode whose name holds both the requested tag and "APO4-Headphone" is used.
            // The break below ends the search whether or not selecting it succeeded.
            if (!modeName(candidate.get(), name) || !contains(name, kOpModeTags[mode])
                || !contains(name, L"APO4-Headphone"))
                continue;
            if (SUCCEEDED(endpoint->SetCurrentOpMode(candidate.get()))) {
                // opModeIndex changes only when the endpoint accepted the new mode.
                opModeIndex = mode;
                result = true;
            }
            // The recorded mode is written into the chosen Off mode's own LastSetMode control.
            if (oemDevice && mode == kOpModeOff && lastSetMode != kOpModeOff) {
                ComPtr<IZyphonAPOControl> control;
                if (findControl(candidate.get(), L"APO4-OperatingMode-LastSetMode", control))
                    control->SetValue(lastSetMode);
            }
            ApoLog::info(L"ZyphonService::ApoControllerSystem::Set operating mode: " + std::wstring(kOpModeTags[mode])
                         + L" SpeakerType: " + kSpeakerTags[speakerType]);
            break;
        }
    }
    if (result) {
        bool autoOn = false;
        // Read after the lock is released: getAutomaticContentMode takes apoLock itself, and the
        // mutex is not recursive.
        if (!getAutomaticContentMode(autoOn))
            autoOn = false;
        // An event goes out only when no processing is under way, there is more than one
        // connection, and notify is set. On OEM devices, automatic content must also be on and the
        // mode must not be 0.
        if (!zyphonProcessing && connectionCountCopy > 1 && notify && (!oemDevice || (autoOn && mode != 0))) {
            DeviceEventPayload r = controllerRecord(DeviceWatcherUtility::EventPresetModeChanged);
            r.presetMode = mode;
            // apoOn is 0 only for the Off mode.
            r.apoOn = mode == kOpModeOff ? 0 : 1;
            Raise(r, 0);
            ApoLog::info("ZyphonService::ApoControllerSystem::set_OperatingMode::Preset Mode is changed");
        }
    }
    return result;
}

int ApoControllerSystem::getOperatingMode(bool &found)
{
    std::lock_guard<std::mutex> l(apoLock);
    // With neither a default object nor any entries, found is set false; elsewhere it is set only
    // when a tag matches.
    if (!apoOnDefaultEndpoint && m_entries.empty()) {
        found = false;
        return kNoOpMode;
    }
    ComScope com;
    int result = kNoOpMode;
    ComPtr<IZyphonOpMode> current;
    std::wstring name;
    if (currentMode(activeEndpoint(), current) && modeName(current.get(), name)) {
        // There is no break: when several tags occur in the name, the highest-index match wins.
        for (int i = 0; i < kOpModeCount; ++i) {
            if (contains(name, kOpModeTags[i])) {
                found = true;
                result = i;
            }
        }
    }
    return result;
}

bool ApoControllerSystem::set_AutocontentMode(bool on, bool notify)
{
    std::lock_guard<std::mutex> l(apoLock);
    if (!apoOnDefaultEndpoint && m_entries.empty())
        return false;
    // Without an object on the default endpoint, every entry's current mode is switched. result is
    // reset for each entry, so the answer reflects the last entry only.
    if (!apoOnDefaultEndpoint) {
        bool result = false;
        for (ApoEntry &e : m_entries) {
            result = false;
            ComPtr<IZyphonOpMode> current;
            int value = 0;
            if (currentMode(e.endpoint.get(), current) && SUCCEEDED(current->GetAutoContentMode(&value))) {
                result = true;
                // Written only when the state differs; here success means exactly S_OK.
                if ((value != 0) != on)
                    result = current->SetAutoContentMode(on ? 1 : 0) == S_OK;
            }
        }
        return result;
    }
    ComPtr<IZyphonOpMode> current;
    int value = 0;
    if (!currentMode(m_defaultEndpoint.get(), current) || FAILED(current->GetAutoContentMode(&value)))
        return false;
    // Already in the requested state: returns true with no write, cache update or event.
    if ((value != 0) == on)
        return true;
    if (SUCCEEDED(current->SetAutoContentMode(on ? 1 : 0))) {
        // The cache changes only after the mode has accepted the new state.
        autoContentModeCache = on;
        ApoLog::info(std::string("ZyphonService::ApoControllerSystem::Set Automatic content mode: ")
                     + (on ? "Enabled" : " Disabled"));
        if (notify && !zyphonProcessing && connectionCountCopy > 1) {
            ApoLog::info("ZyphonService::ApoControllerSystem::set_AutocontentMode::Auto content mode is changed");
            DeviceEventPayload r = controllerRecord(DeviceWatcherUtility::EventAutomaticModeSet);
            r.autoContentMode = on ? 1 : 0;
            Raise(r, 0);
        }
        return true;
    }
    ApoLog::error(std::string("ZyphonService::ApoControllerSystem::Set Automatic content mode: ")
                  + (on ? "Enabled" : " Disabled"));
    return false;
}

bool ApoControllerSystem::getAutomaticContentMode(bool &on)
{
    std::lock_guard<std::mutex> l(apoLock);
    if (!apoOnDefaultEndpoint && m_entries.empty())
        return false;
    ComPtr<IZyphonOpMode> current;
    int value = 0;
    // The endpoint comes from activeEndpoint rather than the default endpoint, as in
    // getOperatingMode.
    if (!currentMode(activeEndpoint(), current) || FAILED(current->GetAutoContentMode(&value)))
        return false;
    on = value != 0;
    return true;
}

} // namespace ZyphonService
