/*
 * Declares the COM-style interfaces through which a client walks the audio processing object. The
 * system object hands out an endpoint enumerator; each endpoint gives its operating modes, its
 * current mode and its own controls; each mode gives a control enumerator whose controls are read
 * and written as ints or, through IZyphonAPOControl2, as strings. Numbered interfaces extend their
 * predecessor by inheritance, so a later version only appends slots and a pointer to it still
 * serves every earlier one. The class and interface IDs are only declared here with extern, so
 * exactly one translation unit must define them.
 */
#pragma once
// The audio processing object's interfaces. The slot order is the object's
// vtable order after the three IUnknown slots; unused slots are kept so the
// numbering stays that of the component.
#include "platform/apo/ComTypes.h"

// Forward declarations let each interface name the next level of the tree before that level is
// defined, for example IZyphonAPOSystem returning IZyphonEndpointEnumerator.
struct IZyphonEndpointEnumerator;
struct IZyphonEndpointInfo;
struct IZyphonOpModeEnumerator;
struct IZyphonOpMode;
struct IZyphonAPOControlEnumerator;
struct IZyphonAPOControl;

// One entry of a batch write (SetControlValues).
struct ControlValueEntry {
    // The control's name, matched as FindControl matches it.
    BSTR name;
    VARIANT value;  // VT_I4
};

// The object is created by CLSID_ZyphonAPOSystem and asked for IID_IZyphonAPOSystem; the other
// interfaces are reached from it.
extern const CLSID CLSID_ZyphonAPOSystem;           // {7766EC50-C2D3-466F-BC7A-9C339C5908A2}
extern const IID IID_IZyphonAPOSystem;              // {7A00E0CA-5B10-4F6D-8C20-ED4A1A288F32}
extern const IID IID_IZyphonEndpointEnumerator;
extern const IID IID_IZyphonEndpointInfo;
// A caller asks for the highest version it needs: GetEndpointFlag exists only behind
// IID_IZyphonEndpointInfo5.
extern const IID IID_IZyphonEndpointInfo2;          // {7D388587-DE2F-404C-AF92-29CE8D367A75}
extern const IID IID_IZyphonEndpointInfo3;          // {2E2A0698-02F5-4A0B-A8B6-C9525C275FF8}
extern const IID IID_IZyphonEndpointInfo4;          // {35468599-8192-4F61-A766-91DB9EC5F9F2}
extern const IID IID_IZyphonEndpointInfo5;          // {56675F8D-7E62-4FC9-BB79-7C2155EF3786}
extern const IID IID_IZyphonOpModeEnumerator;
extern const IID IID_IZyphonOpMode;
extern const IID IID_IZyphonAPOControlEnumerator;
// FindControl needs at least version 2 of the control enumerator, SetControlValues version 3.
extern const IID IID_IZyphonAPOControlEnumerator2;  // {92D2EF95-D0F3-4823-8AA3-CA62D2DF4267}
extern const IID IID_IZyphonAPOControlEnumerator3;  // {9A1E2988-8764-406D-9D5C-567C50E291DE}
extern const IID IID_IZyphonAPOControl;
extern const IID IID_IZyphonAPOControl2;            // {B3C9AF9E-AFF5-470F-A953-C1C8EDA5E70D}

struct IZyphonAPOSystem : IUnknown {
    // The trailing numbers are vtable slot indexes, counted from the three IUnknown slots at 0 to
    // 2.
    virtual HRESULT GetEndpointEnumerator(IZyphonEndpointEnumerator **enumerator) = 0;  // 3
    virtual HRESULT Initialize(int reserved) = 0;                                     // 4
};

struct IZyphonEndpointEnumerator : IUnknown {
    // S_OK with an endpoint, S_FALSE after the last one.
    virtual HRESULT Next(IZyphonEndpointInfo **endpoint) = 0;                          // 3
    virtual HRESULT Reset() = 0;                                                       // 4
    // The endpoint whose id equals endpointId (case-insensitive).
    virtual HRESULT FindEndpoint(LPCWSTR endpointId, IZyphonEndpointInfo **endpoint) = 0;  // 5
};

struct IZyphonEndpointInfo : IUnknown {
    virtual HRESULT GetFriendlyName(BSTR *name) = 0;                                   // 3
    virtual HRESULT GetConfigFile(BSTR *file) = 0;                                     // 4
    virtual HRESULT GetRegistryPath(BSTR *path) = 0;                                   // 5
    virtual HRESULT GetOpModeEnumerator(IZyphonOpModeEnumerator **enumerator) = 0;     // 6
    virtual HRESULT GetEndpointId(BSTR *id) = 0;                                       // 7
    virtual HRESULT SetCurrentOpMode(IZyphonOpMode *mode) = 0;                         // 8
    virtual HRESULT GetCurrentOpMode(IZyphonOpMode **mode) = 0;                        // 9
    virtual HRESULT Reserved10() = 0;                                                  // 10
    virtual HRESULT Reserved11() = 0;                                                  // 11
    virtual HRESULT GetEndpointControlEnumerator(IZyphonAPOControlEnumerator **enumerator) = 0;  // 12
};

// Versions 2 to 4 append no slots: their vtables match IZyphonEndpointInfo exactly, and only the
// IID asked for tells them apart.
struct IZyphonEndpointInfo2 : IZyphonEndpointInfo {};
struct IZyphonEndpointInfo3 : IZyphonEndpointInfo2 {};
struct IZyphonEndpointInfo4 : IZyphonEndpointInfo3 {};
// Its first new slot is 13, right after GetEndpointControlEnumerator at 12 in the base.
struct IZyphonEndpointInfo5 : IZyphonEndpointInfo4 {
    virtual HRESULT Reserved13() = 0;                                                  // 13
    virtual HRESULT Reserved14() = 0;                                                  // 14
    virtual HRESULT Reserved15() = 0;                                                  // 15
    virtual HRESULT Reserved16() = 0;                                                  // 16
    virtual HRESULT GetEndpointFlag(int *flag) = 0;                                    // 17
};

struct IZyphonOpModeEnumerator : IUnknown {
    virtual HRESULT Next(IZyphonOpMode **mode) = 0;                                    // 3
};

struct IZyphonOpMode : IUnknown {
    // A mode's controls, as opposed to the endpoint-wide ones from GetEndpointControlEnumerator.
    virtual HRESULT GetControlEnumerator(int reserved, IZyphonAPOControlEnumerator **enumerator) = 0;  // 3
    virtual HRESULT GetName(BSTR *name) = 0;                                           // 4
    virtual HRESULT RestoreDefaults() = 0;                                             // 5
    virtual HRESULT GetProcessingEnabled(int *enabled) = 0;                            // 6
    virtual HRESULT SetProcessingEnabled(int enabled) = 0;                             // 7
    virtual HRESULT GetAutoContentMode(int *on) = 0;                                   // 8
    virtual HRESULT SetAutoContentMode(int on) = 0;                                    // 9
    virtual HRESULT GetDescription(BSTR *text) = 0;                                    // 10
    virtual HRESULT Reserved11() = 0;                                                  // 11
    // The blob is passed as a pointer and a byte count, together with the sample rate in hertz it
    // belongs to.
    virtual HRESULT LoadTuningBlob(const uint8_t *data, uint32_t bytes, uint32_t sampleRateHz) = 0;  // 12
    virtual HRESULT GetTuningDatabasePath(BSTR *path) = 0;                             // 13
};

struct IZyphonAPOControlEnumerator : IUnknown {
    virtual HRESULT Next(IZyphonAPOControl **control) = 0;                             // 3
};

struct IZyphonAPOControlEnumerator2 : IZyphonAPOControlEnumerator {
    // Exact name (case-sensitive).
    virtual HRESULT FindControl(BSTR name, IZyphonAPOControl **control) = 0;           // 4
};

struct IZyphonAPOControlEnumerator3 : IZyphonAPOControlEnumerator2 {
    // Writes count entries in one call; entries points to an array of at least count items, each
    // holding a VT_I4 value.
    virtual HRESULT SetControlValues(const ControlValueEntry *entries, uint32_t count) = 0;  // 5
};

struct IZyphonAPOControl : IUnknown {
    virtual HRESULT GetName(BSTR *name) = 0;                                           // 3
    virtual HRESULT GetValueText(BSTR *text) = 0;                                      // 4
    virtual HRESULT GetAttributeA(int *value) = 0;                                     // 5
    virtual HRESULT GetAttributeB(int *value) = 0;                                     // 6
    // The numeric value; string controls carry their text through GetValueText or
    // IZyphonAPOControl2.
    virtual HRESULT GetValue(int *value) = 0;                                          // 7
    virtual HRESULT SetValue(int value) = 0;                                           // 8
};

// Only string controls offer it.
struct IZyphonAPOControl2 : IZyphonAPOControl {
    // As with any BSTR out-parameter in COM, the caller frees the returned string.
    virtual HRESULT GetStringValue(BSTR *text) = 0;                                    // 9
    virtual HRESULT SetStringValue(BSTR text) = 0;                                     // 10
};
