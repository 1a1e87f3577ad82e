/*
 * Watches the system's audio render endpoints through the MMDevice notification interface and
 * turns endpoint changes into DeviceEventPayload records raised to listeners. Start picks one
 * endpoint, either the first active render endpoint whose id matches the given one or the default
 * endpoint. It raises that endpoint's form-factor and speaker records, waits for their delivery
 * and then registers this object for callbacks. Stop unregisters, raises a stop record and drops
 * the listeners. Callbacks open COM for their own scope and read properties through short-lived
 * enumerators; the watched GUID string is shared under m_guidLock.
 */
#include "DeviceWatcherUtility/DeviceWatcher.h"

#include "ComScope.h"
#include "platform/svclog/ServiceLog.h"
#include "platform/svclog/Text.h"

#include <cwchar>

using ZyphonService::ComPtr;
using ZyphonService::ComScope;

namespace DeviceWatcherUtility {
namespace {
// Success needs both a good HRESULT and a non-null pointer; each call makes a new enumerator.
bool createEnumerator(ComPtr<IMMDeviceEnumerator> &enumerator)
{
    return SUCCEEDED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                      enumerator.putVoid()))
           && enumerator;
}

bool openDevice(const std::wstring &id, ComPtr<IMMDevice> &device)
{
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (!createEnumerator(enumerator))
        return false;
    return SUCCEEDED(enumerator->GetDevice(id.c_str(), device.put())) && device;
}

// Copies the id and frees the COM-allocated original; empty when GetId fails, so callers test for
// empty instead of an error code.
std::wstring deviceId(IMMDevice *device)
{
    LPWSTR id = nullptr;
    if (FAILED(device->GetId(&id)) || !id)
        return std::wstring();
    std::wstring result(id);
    CoTaskMemFree(id);
    return result;
}

// Reads one property; false when the device, its store or the value is missing.
bool readProperty(const std::wstring &id, const PROPERTYKEY &key, PROPVARIANT &value)
{
    ComPtr<IMMDevice> device;
    if (!openDevice(id, device))
        return false;
    ComPtr<IPropertyStore> store;
    if (FAILED(device->OpenPropertyStore(STGM_READ, store.put())) || !store)
        return false;
    PropVariantInit(&value);
    if (FAILED(store->GetValue(key, &value)))
        return false;
    // VT_EMPTY means the store has no such property, which also counts as missing.
    return value.vt != VT_EMPTY;
}
} // namespace

// One watcher per process, built on the first call; C++ makes the construction of a function-local
// static thread-safe.
DeviceWatcher &deviceWatcher()
{
    static DeviceWatcher watcher;
    return watcher;
}

// Stops first so the notification registration is gone, then releases any enumerator that Stop
// kept, such as after a failed unregister, and drops the listeners.
DeviceWatcher::~DeviceWatcher()
{
    if (m_registered)
        Stop();
    if (m_enumerator) {
        m_enumerator->Release();
        m_enumerator = nullptr;
    }
    RemoveAllListeners();
}

HRESULT DeviceWatcher::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMMNotificationClient) {
        *ppv = static_cast<IMMNotificationClient *>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// The copy is taken under m_guidLock because Start rewrites the string while callbacks may read
// it.
std::wstring DeviceWatcher::watchedEndpointGuidString() const
{
    std::lock_guard<std::mutex> l(m_guidLock);
    return m_endpointGuidString;
}

// An exact comparison that ignores ASCII case; the size check rejects different lengths before any
// lowering.
bool DeviceWatcher::sameEndpointId(const std::wstring &a, const std::wstring &b)
{
    return a.size() == b.size() && svclog::toLowerAscii(a) == svclog::toLowerAscii(b);
}

// A loose match: true when either lowered id contains the other, so a full endpoint id matches a
// fragment of it such as its GUID part, and the reverse.
bool DeviceWatcher::endpointIdsMatch(const std::wstring &a, const std::wstring &b)
{
    const std::wstring la = svclog::toLowerAscii(a);
    const std::wstring lb = svclog::toLowerAscii(b);
    return la.find(lb) != std::wstring::npos || lb.find(la) != std::wstring::npos;
}

// Asks for the default render endpoint of the multimedia role, the same role
// OnDefaultDeviceChanged filters on; false when none exists or its id is empty.
bool DeviceWatcher::defaultRenderEndpointId(std::wstring &id)
{
    ComScope com;
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (!createEnumerator(enumerator))
        return false;
    ComPtr<IMMDevice> device;
    if (FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, device.put())) || !device)
        return false;
    id = deviceId(device.get());
    return !id.empty();
}

bool DeviceWatcher::isDefaultRenderEndpoint(const std::wstring &id)
{
    std::wstring def;
    return defaultRenderEndpointId(def) && sameEndpointId(def, id);
}

// Maps the form factor to three classes: 2 for speakers, 1 for headphones or headsets, 3 for
// anything else. On false, formFactor is left unchanged, which is why callers preset it to 3.
bool DeviceWatcher::formFactorOf(const std::wstring &id, int &formFactor)
{
    ComScope com;
    PROPVARIANT value;
    if (!readProperty(id, PKEY_AudioEndpoint_FormFactor, value)) {
        PropVariantClear(&value);
        return false;
    }
    uint32_t raw = value.ulVal;
    PropVariantClear(&value);
    if (raw == Speakers)
        formFactor = 2;
    else if (raw == Headphones || raw == Headset)
        formFactor = 1;
    else
        formFactor = 3;
    return true;
}

// Returns 0 when the property cannot be read. When the physical-speaker mask reads 0, the mix
// format decides: two channels give 3 and any other count gives 0, so a plain two-channel device
// still passes isStereo.
uint32_t DeviceWatcher::readSpeakerMask(const PROPERTYKEY &key, const std::wstring &id)
{
    ComScope com;
    PROPVARIANT value;
    if (!readProperty(id, key, value)) {
        PropVariantClear(&value);
        svclog::error("Error opening property");
        return 0;
    }
    uint32_t mask = value.ulVal;
    PropVariantClear(&value);
    if (key == PKEY_AudioEndpoint_PhysicalSpeakers && mask == 0) {
        ComPtr<IMMDevice> device;
        ComPtr<IAudioClient> client;
        WAVEFORMATEX *format = nullptr;
        if (openDevice(id, device) && SUCCEEDED(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.putVoid()))
            && client && SUCCEEDED(client->GetMixFormat(&format)) && format) {
            mask = format->nChannels == 2 ? 3 : 0;
            CoTaskMemFree(format);
        }
    }
    return mask;
}

// True when either mask is exactly 3; the physical mask is read only when the full-range mask
// differs.
bool DeviceWatcher::isStereo(const std::wstring &id)
{
    return readSpeakerMask(PKEY_AudioEndpoint_FullRangeSpeakers, id) == 3
           || readSpeakerMask(PKEY_AudioEndpoint_PhysicalSpeakers, id) == 3;
}

// Empty unless the property holds a non-null wide string; the text is copied before the variant is
// cleared.
std::wstring DeviceWatcher::endpointGuidString(const std::wstring &id)
{
    ComScope com;
    PROPVARIANT value;
    std::wstring text;
    if (readProperty(id, PKEY_AudioEndpoint_GUID, value) && value.vt == VT_LPWSTR && value.pwszVal)
        text = value.pwszVal;
    PropVariantClear(&value);
    return text;
}

// Reads the braced 38-character form: dashes at indices 9, 14, 19 and 24, and two hex digits of
// either case per byte. For {00112233-4455-6677-8899-AABBCCDDEEFF}, Data1 is 0x00112233, Data2 is
// 0x4455, Data3 is 0x6677 and Data4 holds the bytes 88 through FF in order.
bool DeviceWatcher::parseGuid(const std::wstring &text, GUID &guid)
{
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text[0] != L'{' || text[37] != L'}')
        return false;
    uint8_t bytes[16];
    int n = 0;
    for (size_t i = 1; i < 37;) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text[i] != L'-')
                return false;
            ++i;
            continue;
        }
        int v = 0;
        for (int k = 0; k < 2; ++k, ++i) {
            wchar_t c = text[i];
            int d;
            if (c >= L'0' && c <= L'9')
                d = c - L'0';
            else if (c >= L'a' && c <= L'f')
                d = c - L'a' + 10;
            else if (c >= L'A' && c <= L'F')
                d = c - L'A' + 10;
            else
                return false;
            v = v * 16 + d;
        }
        bytes[n++] = static_cast<uint8_t>(v);
    }
    // The first three fields are assembled big-endian from the text, whatever the machine's byte
    // order.
    guid.Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    guid.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    guid.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = bytes[8 + i];
    return true;
}

std::wstring DeviceWatcher::guidText(const GUID &guid)
{
    return svclog::fromUtf8(guidToString(guid));
}

// Returns an all-zero GUID when the endpoint has no GUID string or the string does not parse.
GUID DeviceWatcher::guidOfEndpoint(const std::wstring &id)
{
    std::wstring text = endpointGuidString(id);
    svclog::debug("ZyphonService::DeviceWatcher::GUID from endpoint-GUID string " + svclog::toUtf8(text));
    GUID guid{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    if (text.empty())
        return guid;
    if (!parseGuid(text, guid)) {
        svclog::debug("Failed to obtain GUID from endpoint-GUID string");
        guid = GUID{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    }
    return guid;
}

// The base record every event starts from; callers overwrite formFactor, stereoConfig and whatever
// else they report. A null id leaves endpointGuid unset by this method.
DeviceEventPayload DeviceWatcher::watcherRecord(DeviceEventType type, LPCWSTR id) const
{
    DeviceEventPayload r;
    r.eventType = type;
    r.formFactor = 3;
    r.presetMode = 9;
    r.apoOn = 1;
    r.isDefaultEndpoint = 1;
    if (id)
        r.endpointGuid = guidOfEndpoint(id);
    return r;
}

// Only render-flow, multimedia-role changes count. When the new default's form factor can be read,
// two records follow: the change with that form factor, then a speaker record whose stereo flag is
// also cached in m_stereo. Otherwise only the change record is raised, with form factor 3.
HRESULT DeviceWatcher::OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR defaultDeviceId)
{
    if (flow != eRender || role != eMultimedia || !defaultDeviceId)
        return S_OK;
    ComScope com;
    const std::wstring id(defaultDeviceId);
    int formFactor = 3;
    if (formFactorOf(id, formFactor)) {
        DeviceEventPayload r = watcherRecord(EventDefaultDeviceChanged, defaultDeviceId);
        r.formFactor = formFactor;
        r.stereoConfig = 0;
        Raise(r, 10);
        bool st = isStereo(id);
        m_stereo = st;
        DeviceEventPayload s = watcherRecord(EventSpeakerConfigChanged, defaultDeviceId);
        s.formFactor = 3;
        s.stereoConfig = st ? 1 : 0;
        Raise(s, 10);
    } else {
        DeviceEventPayload r = watcherRecord(EventDefaultDeviceChanged, defaultDeviceId);
        r.formFactor = 3;
        Raise(r, 10);
    }
    return S_OK;
}

// While unbound, a state change counts only for the current default endpoint. While bound to an
// id, it counts when the device id contains the watched GUID string, ignoring case.
HRESULT DeviceWatcher::OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState)
{
    if (!deviceId)
        return S_OK;
    ComScope com;
    const std::wstring id(deviceId);
    bool counted;
    if (!m_boundToDeviceId) {
        counted = isDefaultRenderEndpoint(id);
    } else {
        const std::wstring guid = svclog::toLowerAscii(watchedEndpointGuidString());
        counted = svclog::toLowerAscii(id).find(guid) != std::wstring::npos;
    }
    if (counted) {
        DeviceEventPayload r = watcherRecord(EventDeviceStateChanged, deviceId);
        r.deviceState = newState;
        Raise(r, 0);
    }
    return S_OK;
}

// Every added endpoint is reported, with no filter on flow or default.
HRESULT DeviceWatcher::OnDeviceAdded(LPCWSTR deviceId)
{
    if (!deviceId)
        return S_OK;
    ComScope com;
    Raise(watcherRecord(EventEndpointAdded, deviceId), 0);
    return S_OK;
}

// Removals are not reported; this returns E_NOTIMPL rather than S_OK.
HRESULT DeviceWatcher::OnDeviceRemoved(LPCWSTR)
{
    return E_NOTIMPL;
}

HRESULT DeviceWatcher::OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key)
{
    if (!deviceId)
        return S_OK;
    ComScope com;
    const std::wstring id(deviceId);
    const bool isDefault = isDefaultRenderEndpoint(id);
    int formFactor = 3;
    if (isDefault && key == PKEY_AudioEndpoint_FormFactor && formFactorOf(id, formFactor)) {
        DeviceEventPayload r = watcherRecord(EventFormFactorChanged, deviceId);
        r.formFactor = formFactor;
        Raise(r, 0);
    }
    // Past this point, only the default endpoint goes on to the speaker check, or any endpoint
    // while the watcher is bound to an id.
    if (!isDefault && !m_boundToDeviceId)
        return S_OK;
    // A change to either speaker mask recomputes stereo from both masks, caches it in m_stereo and
    // raises a speaker record with form factor 3.
    if (key == PKEY_AudioEndpoint_FullRangeSpeakers || key == PKEY_AudioEndpoint_PhysicalSpeakers) {
        bool st = isStereo(id);
        m_stereo = st;
        if (!st)
            svclog::debug("ZyphonService::DeviceWatcher:: 5.1 configuration is set");
        DeviceEventPayload r = watcherRecord(EventSpeakerConfigChanged, deviceId);
        r.formFactor = 3;
        r.stereoConfig = st ? 1 : 0;
        Raise(r, 0);
    }
    return S_OK;
}

// m_registrationLock serialises Start against Stop. The bound flag is cleared first, so a search
// that finds nothing leaves state changes judged against the default endpoint.
bool DeviceWatcher::Start(const wchar_t *endpointId)
{
    std::lock_guard<std::mutex> reg(m_registrationLock);
    ComScope com;
    m_boundToDeviceId = false;
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (!createEnumerator(enumerator))
        return false;

    ComPtr<IMMDevice> target;
    const bool withId = endpointId != nullptr;
    // Only active render endpoints are searched, in enumeration order. The first loose match is
    // taken, so when two endpoints share the given fragment, the earlier one wins.
    if (withId) {
        const std::wstring wanted(endpointId);
        ComPtr<IMMDeviceCollection> devices;
        uint32_t count = 0;
        if (SUCCEEDED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, devices.put())) && devices
            && SUCCEEDED(devices->GetCount(&count))) {
            for (uint32_t i = 0; i < count; ++i) {
                ComPtr<IMMDevice> device;
                if (FAILED(devices->Item(i, device.put())) || !device)
                    continue;
                std::wstring id = deviceId(device.get());
                if (!id.empty() && endpointIdsMatch(id, wanted)) {
                    svclog::debug("ZyphonService::DeviceWatcher::Start::Device ID provided by 3rd party App Found");
                    m_boundToDeviceId = true;
                    target = std::move(device);
                    break;
                }
            }
        }
    } else {
        svclog::debug("ZyphonService::DeviceWatcher::Start::No Device ID provided by 3rd party App");
        // The result is not checked: a failure leaves target empty and skips the initial records
        // below.
        enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, target.put());
    }

    std::wstring targetId = target ? deviceId(target.get()) : std::wstring();
    if (!targetId.empty()) {
        svclog::debug("ZyphonService::DeviceWatcher::Start::AudioEndpoint MMDevice is Found");
        {
            // The GUID string is read before m_guidLock is taken, so the lock is never held across
            // the property query.
            std::wstring guid = endpointGuidString(targetId);
            std::lock_guard<std::mutex> l(m_guidLock);
            m_endpointGuidString = guid;
        }
        int formFactor = 3;
        formFactorOf(targetId, formFactor);
        DeviceEventPayload r = watcherRecord(EventFormFactorChanged, targetId.c_str());
        r.formFactor = formFactor;
        r.stereoConfig = 0;
        // isDefaultEndpoint is 0 whenever an id was given and matched, even if that endpoint is
        // also the default.
        r.isDefaultEndpoint = withId ? 0 : 1;
        Raise(r, 0);
        bool st = isStereo(targetId);
        m_stereo = st;
        DeviceEventPayload s = r;
        s.eventType = EventSpeakerConfigChanged;
        s.stereoConfig = st ? 1 : 0;
        Raise(s, 0);
        // The watch starts once its first records are with the controller
        // (as when raising waited for them), so that clients that come after
        // the start-up are not told of it. Bounded: two records, two attempts each.
        if (!WaitForDelivery(std::chrono::seconds(5)))
            svclog::debug("(Warning) ZyphonService::DeviceWatcher::Start::The first records are still on their way");
    }

    // Any enumerator from an earlier Start is released before the new registration takes its
    // place.
    if (m_enumerator) {
        m_enumerator->Release();
        m_enumerator = nullptr;
    }
    // On success, the enumerator's reference moves into m_enumerator until Stop or the destructor.
    // On failure, the local ComPtr releases it and m_registered keeps its value.
    if (SUCCEEDED(enumerator->RegisterEndpointNotificationCallback(this))) {
        m_enumerator = enumerator.take();
        m_registered = true;
        return true;
    }
    return false;
}

// Needs a prior successful Start. The stop record and the listener removal happen whatever
// unregistering returned. When it fails, the registration state and enumerator are kept, so Stop
// can be called again.
bool DeviceWatcher::Stop()
{
    std::lock_guard<std::mutex> reg(m_registrationLock);
    if (!m_registered || !m_enumerator)
        return false;
    ComScope com;
    HRESULT hr = m_enumerator->UnregisterEndpointNotificationCallback(this);
    DeviceEventPayload r;
    r.eventType = EventStopListening;
    r.formFactor = 3;
    r.stopListener = 0;
    Raise(r, 0);
    RemoveAllListeners();
    if (SUCCEEDED(hr)) {
        m_registered = false;
        m_enumerator->Release();
        m_enumerator = nullptr;
    }
    return SUCCEEDED(hr);
}

} // namespace DeviceWatcherUtility
