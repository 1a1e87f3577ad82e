/*
 * Scope-bound ownership for COM resources: ComScope pairs CoInitializeEx with CoUninitialize on
 * one thread, ComPtr holds one interface reference and releases it, and Bstr frees a BSTR. None of
 * them can be copied, so two owners never release the same resource.
 */
#pragma once
// COM initialised for the lifetime of a scope on the calling thread.
#include "platform/apo/Com.h"

#include <string>

namespace ZyphonService {

class ComScope {
public:
    // CoInitializeEx returns S_FALSE when the thread already has COM with the same model. That
    // counts as success, and the destructor balances it. A different model fails, and then COM is
    // left untouched.
    explicit ComScope(DWORD model = COINIT_MULTITHREADED) : m_hr(CoInitializeEx(nullptr, model)) {}
    ~ComScope()
    {
        if (SUCCEEDED(m_hr))
            CoUninitialize();
    }
    ComScope(const ComScope &) = delete;
    ComScope &operator=(const ComScope &) = delete;
    bool ok() const { return SUCCEEDED(m_hr); }
    HRESULT result() const { return m_hr; }

private:
    HRESULT m_hr;
};

// Releases a COM object when the scope ends.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    // Adopts p without an AddRef: the pointer's existing reference becomes this object's.
    explicit ComPtr(T *p) : m_p(p) {}
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr &) = delete;
    ComPtr &operator=(const ComPtr &) = delete;
    ComPtr(ComPtr &&o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    ComPtr &operator=(ComPtr &&o) noexcept
    {
        if (this != &o) {
            reset();
            m_p = o.m_p;
            o.m_p = nullptr;
        }
        return *this;
    }
    void reset(T *p = nullptr)
    {
        if (m_p)
            m_p->Release();
        m_p = p;
    }
    T *get() const { return m_p; }
    T *operator->() const { return m_p; }
    // Releases the held object first, so passing put() as an out-parameter never leaks the old
    // reference.
    T **put()
    {
        reset();
        return &m_p;
    }
    void **putVoid() { return reinterpret_cast<void **>(put()); }
    explicit operator bool() const { return m_p != nullptr; }
    T *take()
    {
        T *p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    T *m_p = nullptr;
};

// A BSTR freed when the scope ends.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(BSTR b) : m_b(b) {}
    ~Bstr() { SysFreeString(m_b); }
    Bstr(const Bstr &) = delete;
    Bstr &operator=(const Bstr &) = delete;
    BSTR *put()
    {
        SysFreeString(m_b);
        m_b = nullptr;
        return &m_b;
    }
    BSTR get() const { return m_b; }
    // The length comes from SysStringLen, so embedded nulls are kept; a null BSTR gives an empty
    // string.
    std::wstring str() const { return m_b ? std::wstring(m_b, SysStringLen(m_b)) : std::wstring(); }

private:
    BSTR m_b = nullptr;
};

} // namespace ZyphonService
