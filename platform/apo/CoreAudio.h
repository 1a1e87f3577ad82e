#pragma once
// The render endpoints of the machine as the multimedia device enumerator
// shows them: default endpoint, endpoint list, the properties the clients read
// (form factor, speaker masks, endpoint GUID, hardware text, friendly name),
// the mix format, and change notifications. Backed by the simulated
// processing object's state, where the endpoints are described.
#include "platform/apo/ComTypes.h"

struct IMMDevice;
struct IMMDeviceCollection;
struct IMMNotificationClient;
struct IPropertyStore;

extern const CLSID CLSID_MMDeviceEnumerator;   // {BCDE0395-E52F-467C-8E3D-C4579291692E}
extern const IID IID_IMMDeviceEnumerator;      // {A95664D2-9614-4F35-A746-DE8DB63617E6}
extern const IID IID_IMMNotificationClient;    // {7991EEC9-7E89-4D85-8390-6C703CEC60C0}
extern const IID IID_IAudioClient;             // {1CB9AD4C-DBFA-4C32-B178-C2F568A703B2}

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2 };

#define DEVICE_STATE_ACTIVE 0x1u
#define DEVICE_STATE_DISABLED 0x2u
#define DEVICE_STATE_NOTPRESENT 0x4u
#define DEVICE_STATE_UNPLUGGED 0x8u
#define DEVICE_STATEMASK_ALL 0xFu

#define STGM_READ 0x0u

struct PROPERTYKEY {
    GUID fmtid;
    DWORD pid;
};
inline bool operator==(const PROPERTYKEY &a, const PROPERTYKEY &b) { return a.fmtid == b.fmtid && a.pid == b.pid; }

extern const PROPERTYKEY PKEY_AudioEndpoint_FormFactor;        // {1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},0
extern const PROPERTYKEY PKEY_AudioEndpoint_PhysicalSpeakers;  // ...,3
extern const PROPERTYKEY PKEY_AudioEndpoint_GUID;              // ...,4
extern const PROPERTYKEY PKEY_AudioEndpoint_FullRangeSpeakers; // ...,6
extern const PROPERTYKEY PKEY_Device_FriendlyName;             // {A45C254E-DF1C-4EFD-8020-67D146A850E0},14
extern const PROPERTYKEY PKEY_Device_HardwareText;             // {B3F8FA53-0004-438E-9003-51A46E139BFC},2

// Endpoint form factors as the property reports them.
enum EndpointFormFactor {
    RemoteNetworkDevice = 0, Speakers = 1, LineLevel = 2, Headphones = 3, Microphone = 4,
    Headset = 5, Handset = 6, UnknownDigitalPassthrough = 7, SPDIF = 8,
    DigitalAudioDisplayDevice = 9, UnknownFormFactor = 10
};

enum : uint16_t { VT_UI4 = 19, VT_LPWSTR = 31 };
struct PROPVARIANT {
    uint16_t vt = VT_EMPTY;
    uint32_t ulVal = 0;
    LPWSTR pwszVal = nullptr;  // CoTaskMemAlloc'ed; PropVariantClear frees it
};
void PropVariantInit(PROPVARIANT *value);
HRESULT PropVariantClear(PROPVARIANT *value);

struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};

struct IPropertyStore : IUnknown {
    // S_OK with VT_EMPTY when the endpoint has no such value.
    virtual HRESULT GetValue(const PROPERTYKEY &key, PROPVARIANT *value) = 0;
};

struct IAudioClient : IUnknown {
    // *format is CoTaskMemAlloc'ed.
    virtual HRESULT GetMixFormat(WAVEFORMATEX **format) = 0;
};

struct IMMDevice : IUnknown {
    virtual HRESULT Activate(REFIID iid, DWORD clsContext, void *params, void **ppv) = 0;
    virtual HRESULT OpenPropertyStore(DWORD access, IPropertyStore **store) = 0;
    virtual HRESULT GetId(LPWSTR *id) = 0;  // free with CoTaskMemFree
    virtual HRESULT GetState(DWORD *state) = 0;
};

struct IMMDeviceCollection : IUnknown {
    virtual HRESULT GetCount(uint32_t *count) = 0;
    virtual HRESULT Item(uint32_t index, IMMDevice **device) = 0;
};

// Called on a notification thread of the layer (or on the thread that made
// the change in this process); must not block for long.
struct IMMNotificationClient : IUnknown {
    virtual HRESULT OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) = 0;
    virtual HRESULT OnDeviceAdded(LPCWSTR deviceId) = 0;
    virtual HRESULT OnDeviceRemoved(LPCWSTR deviceId) = 0;
    virtual HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR defaultDeviceId) = 0;
    virtual HRESULT OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key) = 0;
};

struct IMMDeviceEnumerator : IUnknown {
    virtual HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD stateMask, IMMDeviceCollection **devices) = 0;
    // E_NOTFOUND when there is no default render endpoint.
    virtual HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice **device) = 0;
    virtual HRESULT GetDevice(LPCWSTR id, IMMDevice **device) = 0;
    virtual HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient *client) = 0;
    virtual HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient *client) = 0;
};
