#pragma once
// Holds one reference to a COM object and releases it when it goes out of
// scope, so every early return releases what was obtained.
#include "platform/apo/ComTypes.h"

#include <utility>

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr &) = delete;
    ComPtr &operator=(const ComPtr &) = delete;
    ComPtr(ComPtr &&other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ComPtr &operator=(ComPtr &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_p = std::exchange(other.m_p, nullptr);
        }
        return *this;
    }

    T *get() const { return m_p; }
    T *operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // For out-parameters: releases what is held first.
    T **put()
    {
        reset();
        return &m_p;
    }
    void reset()
    {
        if (m_p) {
            m_p->Release();
            m_p = nullptr;
        }
    }
    // QueryInterface into another holder.
    template <class U>
    HRESULT as(REFIID iid, ComPtr<U> &out) const
    {
        if (!m_p)
            return E_POINTER;
        return m_p->QueryInterface(iid, reinterpret_cast<void **>(out.put()));
    }

private:
    T *m_p = nullptr;
};

// Frees a BSTR when it goes out of scope.
class BstrHolder {
public:
    BstrHolder() = default;
    ~BstrHolder() { SysFreeString(m_s); }
    BstrHolder(const BstrHolder &) = delete;
    BstrHolder &operator=(const BstrHolder &) = delete;
    BSTR *put()
    {
        SysFreeString(m_s);
        m_s = nullptr;
        return &m_s;
    }
    BSTR get() const { return m_s; }
    std::wstring str() const { return m_s ? std::wstring(m_s, SysStringLen(m_s)) : std::wstring(); }
    explicit operator bool() const { return m_s != nullptr; }

private:
    BSTR m_s = nullptr;
};
