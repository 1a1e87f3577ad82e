#pragma once
// The small COM vocabulary that the clients of the audio processing object
// speak: result codes, class and interface ids, wide strings allocated by the
// callee and freed by the caller. No Qt here: the service uses it too.
#include <cstddef>
#include <cstdint>
#include <string>

typedef int32_t HRESULT;
typedef wchar_t OLECHAR;
typedef OLECHAR *BSTR;
typedef const wchar_t *LPCWSTR;
typedef wchar_t *LPWSTR;
typedef uint32_t ULONG;
typedef uint32_t DWORD;

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_FAIL ((HRESULT)0x80004005)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define E_NOTFOUND ((HRESULT)0x80070490)
// HRESULT_FROM_WIN32(ERROR_BUSY): another process holds what the change needs.
#define E_BUSY_STATE ((HRESULT)0x800700AA)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

// In-process server | in-process handler | local server | remote server.
#define CLSCTX_ALL 23u

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID &REFIID;
typedef const GUID &REFCLSID;

inline bool operator==(const GUID &a, const GUID &b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
inline bool operator!=(const GUID &a, const GUID &b) { return !(a == b); }

// Text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case).
std::string guidToString(const GUID &guid);

// Every interface starts with these three slots.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void **ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

extern const IID IID_IUnknown;

// Strings handed out by the object; the caller frees them.
BSTR SysAllocString(const OLECHAR *text);
BSTR SysAllocStringLen(const OLECHAR *text, uint32_t length);
void SysFreeString(BSTR text);
uint32_t SysStringLen(BSTR text);

void *CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(void *memory);

// Variant holding what the controls take: a 32-bit integer.
enum : uint16_t { VT_EMPTY = 0, VT_I4 = 3 };
struct VARIANT {
    uint16_t vt = VT_EMPTY;
    int32_t lVal = 0;
};
