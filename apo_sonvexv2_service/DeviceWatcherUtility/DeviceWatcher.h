#pragma once
// Turns endpoint notifications into device event records on the watcher's own
// source, and answers the endpoint queries of the controller and the RPC
// procedures (default endpoint, form factor, stereo, endpoint GUID).
#include "DeviceWatcherUtility/EventMechanism.h"
#include "platform/apo/CoreAudio.h"

#include <atomic>
#include <mutex>
#include <string>

namespace DeviceWatcherUtility {

class DeviceWatcher : public IMMNotificationClient, public EventSource {
public:
    DeviceWatcher() = default;
    ~DeviceWatcher() override;

    HRESULT QueryInterface(REFIID riid, void **ppv) override;
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) override;
    HRESULT OnDeviceAdded(LPCWSTR deviceId) override;
    HRESULT OnDeviceRemoved(LPCWSTR deviceId) override;
    HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR defaultDeviceId) override;
    HRESULT OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key) override;

    // Without an id the default render endpoint is watched.
    bool Start(const wchar_t *endpointId);
    bool Stop();

    bool stereo() const { return m_stereo; }
    bool boundToDeviceId() const { return m_boundToDeviceId; }
    bool registered() const { return m_registered; }
    std::wstring watchedEndpointGuidString() const;

    // Endpoint ids compare as the system compares them, ignoring case:
    // sameEndpointId is equality, endpointIdsMatch holds when either id
    // contains the other.
    static bool sameEndpointId(const std::wstring &a, const std::wstring &b);
    static bool endpointIdsMatch(const std::wstring &a, const std::wstring &b);

    // Endpoint queries; each opens its own device enumerator.
    static bool isDefaultRenderEndpoint(const std::wstring &id);
    static bool defaultRenderEndpointId(std::wstring &id);
    static bool formFactorOf(const std::wstring &id, int &formFactor);
    static uint32_t readSpeakerMask(const PROPERTYKEY &key, const std::wstring &id);
    static bool isStereo(const std::wstring &id);
    static std::wstring endpointGuidString(const std::wstring &id);
    static GUID guidOfEndpoint(const std::wstring &id);
    static bool parseGuid(const std::wstring &text, GUID &guid);
    static std::wstring guidText(const GUID &guid);

private:
    DeviceEventPayload watcherRecord(DeviceEventType type, LPCWSTR id) const;

    std::atomic<bool> m_stereo{true};
    std::atomic<bool> m_boundToDeviceId{false};
    mutable std::mutex m_guidLock;
    std::wstring m_endpointGuidString;
    std::atomic<bool> m_registered{false};
    std::mutex m_registrationLock;
    IMMDeviceEnumerator *m_enumerator = nullptr;
};

// The service's one watcher.
DeviceWatcher &deviceWatcher();

} // namespace DeviceWatcherUtility
