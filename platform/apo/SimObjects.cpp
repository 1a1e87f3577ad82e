// The COM objects of the simulated processing object and of the multimedia
// device enumerator. Every object names what it stands for by id (endpoint id,
// mode name, control name) and looks it up in the current state on each call,
// so a change made by another process is seen by the next call.
#include "platform/apo/Com.h"
#include "platform/apo/CoreAudio.h"
#include "platform/apo/SimStore.h"
#include "platform/apo/ZyphonApo.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <vector>

using namespace apo::sim;

namespace {

// Gives each object an atomic reference count that starts at one for its creator; the Release that
// takes it to zero deletes the object. Every class below makes its destructor private, so objects
// can only be made with new and only Release ends them.
#define SIM_REFCOUNT                                                         \
    std::atomic<ULONG> m_refs{1};                                            \
    ULONG AddRef() override { return ++m_refs; }                             \
    ULONG Release() override                                                 \
    {                                                                        \
        const ULONG r = --m_refs;                                            \
        if (r == 0)                                                          \
            delete this;                                                     \
        return r;                                                            \
    }

// Stores the object in the caller's out-pointer after the caller has already added the reference;
// the static type T has already fixed which interface address is stored.
template <class T>
HRESULT hand(T *object, void **out)
{
    *out = object;
    return S_OK;
}

// QueryInterface of an object that answers to the ids given, all as I.
template <class I>
HRESULT answer(I *self, REFIID iid, void **ppv, std::initializer_list<IID> ids)
{
    // The out-pointer is cleared first, so a caller sees null with E_NOINTERFACE; only a matching
    // id adds a reference.
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    for (const IID &id : ids) {
        if (iid == id) {
            self->AddRef();
            return hand(self, ppv);
        }
    }
    return E_NOINTERFACE;
}

// Next of an enumerator over a list taken when it was made: S_FALSE past the end.
template <class Out, class Item, class Make>
HRESULT nextItem(Out **out, const char *faultName, const std::vector<Item> &items, size_t &pos, Make make)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // An injected fault is answered before the cursor moves, so the same item comes out on the
    // next call once the fault is gone.
    if (HRESULT f = takeFault(faultName))
        return f;
    // pos is the enumerator's own cursor; past the end it stays put and every further call answers
    // S_FALSE with a null item.
    if (pos >= items.size())
        return S_FALSE;
    *out = make(items[pos++]);
    return S_OK;
}

HRESULT putString(const std::wstring &text, BSTR *out)
{
    if (!out)
        return E_POINTER;
    *out = SysAllocString(text.c_str());
    return *out ? S_OK : E_OUTOFMEMORY;
}

std::string u8(const std::wstring &text) { return toUtf8(text); }

// Exact name match; when two modes share a name the first one wins.
OpMode *findMode(Endpoint &e, const std::wstring &name)
{
    for (auto &m : e.modes)
        if (m.name == name)
            return &m;
    return nullptr;
}

const OpMode *findMode(const Endpoint &e, const std::wstring &name)
{
    // The const overload reuses the mutable search and hands back a const pointer, so nothing is
    // written through it.
    return findMode(const_cast<Endpoint &>(e), name);
}

// Exact name match over one control list; the first control with that name wins.
Control *findControlIn(std::vector<Control> &controls, const std::wstring &name)
{
    for (auto &c : controls)
        if (c.name == name)
            return &c;
    return nullptr;
}

const Control *findControlIn(const std::vector<Control> &controls, const std::wstring &name)
{
    return findControlIn(const_cast<std::vector<Control> &>(controls), name);
}

// One value of the live endpoint; E_FAIL when it is gone.
template <class T, class Pick>
HRESULT endpointValue(const std::wstring &id, T *out, Pick pick)
{
    if (!out)
        return E_POINTER;
    // Stays E_FAIL when no endpoint with this id is in the state read now; pick runs only on a
    // found endpoint.
    HRESULT hr = E_FAIL;
    withStateConst([&](const State &s) {
        if (const Endpoint *e = s.findEndpoint(id)) {
            *out = pick(*e);
            hr = S_OK;
        }
    });
    return hr;
}

// Where a control lives: an endpoint's own controls or an operating mode's.
struct ControlHome {
    // The id of the endpoint the control belongs to.
    std::wstring endpointId;
    // The mode name, ignored when endpointLevel is set.
    std::wstring modeName;
    // True for an endpoint's own controls, false for a mode's controls.
    bool endpointLevel = false;

    // Resolved against the given state on every call; null when the endpoint, or for a mode-level
    // home the mode, is gone.
    std::vector<Control> *controls(State &s) const
    {
        Endpoint *e = s.findEndpoint(endpointId);
        if (!e)
            return nullptr;
        if (endpointLevel)
            return &e->endpointControls;
        OpMode *m = findMode(*e, modeName);
        return m ? &m->controls : nullptr;
    }
    const std::vector<Control> *controls(const State &s) const { return controls(const_cast<State &>(s)); }
    // Text for the call log; for example endpoint E1 and mode Music give "E1|Music", and an
    // endpoint-level home gives "E1|endpoint".
    std::string where() const { return u8(endpointId) + "|" + (endpointLevel ? std::string("endpoint") : u8(modeName)); }
};

// Reads the live control (without the writers' lock: the file is only ever
// replaced whole); E_FAIL when the object or control is gone.
HRESULT readControl(const ControlHome &home, const std::wstring &name, const std::function<HRESULT(const Control &)> &fn)
{
    // hr stays E_FAIL unless the control is found; then it is whatever fn answers.
    HRESULT hr = E_FAIL;
    withStateConst([&](const State &s) {
        const std::vector<Control> *list = home.controls(s);
        if (const Control *c = list ? findControlIn(*list, name) : nullptr)
            hr = fn(*c);
    });
    return hr;
}

// Runs fn with the live control; E_FAIL when the object or control is gone.
HRESULT onControl(const ControlHome &home, const std::wstring &name, const std::function<HRESULT(Control &, bool &)> &fn)
{
    HRESULT hr = E_FAIL;
    const bool saved = withState([&](State &s) {
        std::vector<Control> *list = home.controls(s);
        Control *c = list ? findControlIn(*list, name) : nullptr;
        // changed stays false when the control is missing or fn reports no difference; withState
        // receives this flag and its answer becomes saved.
        bool changed = false;
        if (c)
            hr = fn(*c, changed);
        return changed;
    });
    // A change that could not be saved is a failure, not a success.
    return saved || FAILED(hr) ? hr : unsavedChangeResult();
}

// ---- controls ------------------------------------------------------------------

class SimControl : public IZyphonAPOControl2 {
public:
    // isString fixes which interfaces the object answers; the value itself is never held here.
    SimControl(ControlHome home, std::wstring name, bool isString)
        : m_home(std::move(home)), m_name(std::move(name)), m_isString(isString) {}
    SIM_REFCOUNT

    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // Every control answers the base interface; only a string control answers the second one,
        // so a failed query tells a caller the control is an integer.
        if (iid == IID_IUnknown || iid == IID_IZyphonAPOControl) {
            AddRef();
            return hand(static_cast<IZyphonAPOControl *>(this), ppv);
        }
        if (iid == IID_IZyphonAPOControl2 && m_isString) {
            AddRef();
            return hand(static_cast<IZyphonAPOControl2 *>(this), ppv);
        }
        return E_NOINTERFACE;
    }
    HRESULT GetName(BSTR *name) override { return putString(m_name, name); }
    HRESULT GetValueText(BSTR *text) override
    {
        if (!text)
            return E_POINTER;
        std::wstring value;
        HRESULT hr = readControl(m_home, m_name, [&](const Control &c) {
            // An integer control shows its value in decimal, for example -3 gives "-3"; a string
            // control gives its text.
            value = c.isString ? c.text : std::to_wstring(c.value);
            return S_OK;
        });
        return SUCCEEDED(hr) ? putString(value, text) : hr;
    }
    // The attribute getters go through readInt without a fault check, unlike GetValue.
    HRESULT GetAttributeA(int *value) override { return readInt(value, [](const Control &c) { return c.attributeA; }); }
    HRESULT GetAttributeB(int *value) override { return readInt(value, [](const Control &c) { return c.attributeB; }); }
    HRESULT GetValue(int *value) override
    {
        if (HRESULT f = takeFault("GetValue"))
            return f;
        return readInt(value, [](const Control &c) { return c.value; });
    }
    HRESULT SetValue(int value) override
    {
        // Logging comes before the fault check, so a call that an injected fault fails still shows
        // in the log.
        logCall("SetValue " + m_home.where() + "|" + u8(m_name) + " " + std::to_string(value));
        if (HRESULT f = takeFault("SetValue"))
            return f;
        return onControl(m_home, m_name, [&](Control &c, bool &changed) {
            // Writing the same value back reports no change.
            changed = c.value != value;
            c.value = value;
            // An integer control keeps its text in step with the number; SetValue leaves a string
            // control's text as it was.
            if (!c.isString)
                c.text = std::to_wstring(value);
            return S_OK;
        });
    }
    HRESULT GetStringValue(BSTR *text) override
    {
        if (!text)
            return E_POINTER;
        std::wstring value;
        HRESULT hr = readControl(m_home, m_name, [&](const Control &c) {
            value = c.text;
            return S_OK;
        });
        return SUCCEEDED(hr) ? putString(value, text) : hr;
    }
    HRESULT SetStringValue(BSTR text) override
    {
        // The length comes from the string header, so embedded null characters are kept; a null
        // BSTR writes an empty string.
        const std::wstring value = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
        logCall("SetStringValue " + m_home.where() + "|" + u8(m_name) + " " + u8(value));
        if (HRESULT f = takeFault("SetStringValue"))
            return f;
        return onControl(m_home, m_name, [&](Control &c, bool &changed) {
            changed = c.text != value;
            c.text = value;
            return S_OK;
        });
    }

private:
    ~SimControl() = default;
    // pick is a plain function pointer, so each getter passes a lambda without captures.
    HRESULT readInt(int *out, int32_t (*pick)(const Control &))
    {
        if (!out)
            return E_POINTER;
        return readControl(m_home, m_name, [&](const Control &c) {
            *out = pick(c);
            return S_OK;
        });
    }
    ControlHome m_home;
    std::wstring m_name;
    bool m_isString;
};

// Hands out controls from the name list taken when it was made, while each control it creates
// still looks itself up live.
class SimControlEnumerator : public IZyphonAPOControlEnumerator3 {
public:
    SimControlEnumerator(ControlHome home, std::vector<std::pair<std::wstring, bool>> controls)
        : m_home(std::move(home)), m_controls(std::move(controls)) {}
    SIM_REFCOUNT

    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // All three enumerator ids are answered by this one object, each through its own interface
        // pointer.
        if (iid == IID_IUnknown || iid == IID_IZyphonAPOControlEnumerator || iid == IID_IZyphonAPOControlEnumerator2
            || iid == IID_IZyphonAPOControlEnumerator3) {
            AddRef();
            if (iid == IID_IZyphonAPOControlEnumerator3)
                return hand(static_cast<IZyphonAPOControlEnumerator3 *>(this), ppv);
            if (iid == IID_IZyphonAPOControlEnumerator2)
                return hand(static_cast<IZyphonAPOControlEnumerator2 *>(this), ppv);
            return hand(static_cast<IZyphonAPOControlEnumerator *>(this), ppv);
        }
        return E_NOINTERFACE;
    }
    HRESULT Next(IZyphonAPOControl **control) override
    {
        return nextItem(control, "ControlEnumerator.Next", m_controls, m_pos,
                        [&](const std::pair<std::wstring, bool> &c) {
                            // Each Next builds a new control object for the caller; nothing is
                            // shared between calls.
                            return new SimControl(m_home, c.first, c.second);
                        });
    }
    HRESULT FindControl(BSTR name, IZyphonAPOControl **control) override
    {
        if (!control)
            return E_POINTER;
        *control = nullptr;
        if (HRESULT f = takeFault("FindControl"))
            return f;
        // The length comes from the string header; a null name searches for the empty name.
        const std::wstring wanted = name ? std::wstring(name, SysStringLen(name)) : std::wstring();
        // The search runs over the names taken at creation, not the live list: a control added
        // since is not found, and a removed one still yields an object whose calls then fail with
        // E_FAIL.
        for (const auto &c : m_controls) {
            if (c.first == wanted) {
                *control = new SimControl(m_home, c.first, c.second);
                return S_OK;
            }
        }
        return E_NOTFOUND;
    }
    HRESULT SetControlValues(const ControlValueEntry *entries, uint32_t count) override
    {
        logCall("SetControlValues " + m_home.where() + " " + std::to_string(count));
        if (HRESULT f = takeFault("SetControlValues"))
            return f;
        // A null array is accepted only with a zero count.
        if (!entries && count)
            return E_POINTER;
        HRESULT hr = E_FAIL;
        const bool saved = withState([&](State &s) {
            std::vector<Control> *list = m_home.controls(s);
            // A vanished endpoint or mode leaves hr at E_FAIL and reports no change.
            if (!list)
                return false;
            hr = S_OK;
            bool changed = false;
            // Each entry is applied on its own. An unknown name or a value that is not VT_I4 marks
            // the whole call E_INVALIDARG, but the other entries are still written: for entries
            // good, bad, good, two values are written and E_INVALIDARG is answered.
            for (uint32_t i = 0; i < count; ++i) {
                // A null entry name is searched as the empty name.
                const std::wstring name = entries[i].name ? std::wstring(entries[i].name, SysStringLen(entries[i].name)) : L"";
                Control *c = findControlIn(*list, name);
                if (!c || entries[i].value.vt != VT_I4) {
                    hr = E_INVALIDARG;
                    continue;
                }
                // One real change among the entries is enough to mark the batch as changed.
                changed = changed || c->value != entries[i].value.lVal;
                c->value = entries[i].value.lVal;
                // As in SetValue, an integer control's text follows its number; a string control
                // only has its value field set here.
                if (!c->isString)
                    c->text = std::to_wstring(c->value);
            }
            return changed;
        });
        // A change that could not be saved is a failure, not a success.
        return saved || FAILED(hr) ? hr : unsavedChangeResult();
    }

private:
    ~SimControlEnumerator() = default;
    ControlHome m_home;
    std::vector<std::pair<std::wstring, bool>> m_controls;
    size_t m_pos = 0;
};

HRESULT makeControlEnumerator(const ControlHome &home, IZyphonAPOControlEnumerator **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    std::vector<std::pair<std::wstring, bool>> names;
    bool found = false;
    withStateConst([&](const State &cs) {
        // The const_cast only lets the shared controls() overload run; the lambda writes nothing
        // into the state.
        State &s = const_cast<State &>(cs);
        if (std::vector<Control> *list = home.controls(s)) {
            found = true;
            for (const auto &c : *list)
                names.emplace_back(c.name, c.isString);
        }
    });
    // E_FAIL when the endpoint or mode is gone; one that exists with no controls still yields an
    // empty enumerator.
    if (!found)
        return E_FAIL;
    *out = new SimControlEnumerator(home, std::move(names));
    return S_OK;
}

// ---- operating modes -------------------------------------------------------------

class SimOpMode : public IZyphonOpMode {
public:
    SimOpMode(std::wstring endpointId, std::wstring name) : m_endpointId(std::move(endpointId)), m_name(std::move(name)) {}
    SIM_REFCOUNT

    const std::wstring &endpointId() const { return m_endpointId; }
    const std::wstring &name() const { return m_name; }

    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        return answer<IZyphonOpMode>(this, iid, ppv, {IID_IUnknown, IID_IZyphonOpMode});
    }
    // The int argument is ignored; a fresh enumerator over the mode's live control list is built
    // on every call.
    HRESULT GetControlEnumerator(int, IZyphonAPOControlEnumerator **enumerator) override
    {
        if (HRESULT f = takeFault("GetControlEnumerator"))
            return f;
        return makeControlEnumerator(ControlHome{m_endpointId, m_name, false}, enumerator);
    }
    HRESULT GetName(BSTR *name) override
    {
        if (HRESULT f = takeFault("OpMode.GetName"))
            return f;
        return putString(m_name, name);
    }
    HRESULT RestoreDefaults() override
    {
        logCall("RestoreDefaults " + u8(m_endpointId) + "|" + u8(m_name));
        if (HRESULT f = takeFault("RestoreDefaults"))
            return f;
        // Resets both value and text of every control to its defaults; changed is set when any
        // control differed in either.
        return onMode([](OpMode &m, bool &changed) {
            for (auto &c : m.controls) {
                changed = changed || c.value != c.defaultValue || c.text != c.defaultText;
                c.value = c.defaultValue;
                c.text = c.defaultText;
            }
            return S_OK;
        });
    }
    HRESULT GetProcessingEnabled(int *enabled) override
    {
        if (!enabled)
            return E_POINTER;
        // Unlike the auto-content getter, this getter checks no injected fault.
        return readMode([&](const OpMode &m) { *enabled = m.processingEnabled; return S_OK; });
    }
    HRESULT SetProcessingEnabled(int enabled) override
    {
        return setSwitch("SetProcessingEnabled", &OpMode::processingEnabled, enabled);
    }
    HRESULT GetAutoContentMode(int *on) override
    {
        if (!on)
            return E_POINTER;
        if (HRESULT f = takeFault("GetAutoContentMode"))
            return f;
        return readMode([&](const OpMode &m) { *on = m.autoContentMode; return S_OK; });
    }
    HRESULT SetAutoContentMode(int on) override
    {
        return setSwitch("SetAutoContentMode", &OpMode::autoContentMode, on);
    }
    HRESULT GetDescription(BSTR *text) override
    {
        std::wstring value;
        HRESULT hr = readMode([&](const OpMode &m) { value = m.description; return S_OK; });
        return SUCCEEDED(hr) ? putString(value, text) : hr;
    }
    // Reserved slot, E_NOTIMPL.
    HRESULT Reserved11() override { return E_NOTIMPL; }
    HRESULT LoadTuningBlob(const uint8_t *data, uint32_t bytes, uint32_t hz) override
    {
        logCall("LoadTuningBlob " + u8(m_endpointId) + "|" + u8(m_name) + " " + std::to_string(bytes) + " "
                + std::to_string(hz));
        if (HRESULT f = takeFault("LoadTuningBlob"))
            return f;
        // Null data is accepted only with a zero size.
        if (!data && bytes)
            return E_POINTER;
        // Only 44100 and 48000 are accepted; for example 96000 answers E_INVALIDARG without
        // touching the state.
        if (hz != 44100 && hz != 48000)
            return E_INVALIDARG;
        return onMode([&](OpMode &m, bool &changed) {
            // Only the byte count is kept for each rate, not the data, so loading a different blob
            // of the same size counts as no change.
            uint32_t &slot = hz == 44100 ? m.tuningBytes44k : m.tuningBytes48k;
            changed = slot != bytes;
            slot = bytes;
            return S_OK;
        });
    }
    HRESULT GetTuningDatabasePath(BSTR *path) override
    {
        std::wstring value;
        HRESULT hr = readMode([&](const OpMode &m) { value = m.tuningDatabasePath; return S_OK; });
        // The stored path is turned into UTF-8, passed through tuningDatabaseFile and turned back
        // into wide text before it is handed out.
        return SUCCEEDED(hr) ? putString(fromUtf8(tuningDatabaseFile(toUtf8(value))), path) : hr;
    }

private:
    ~SimOpMode() = default;
    // Shared by both on/off setters through a pointer to the OpMode field; any int is stored as
    // given, not only 0 or 1.
    HRESULT setSwitch(const char *method, int32_t OpMode::*field, int value)
    {
        logCall(std::string(method) + " " + u8(m_endpointId) + "|" + u8(m_name) + " " + std::to_string(value));
        if (HRESULT f = takeFault(method))
            return f;
        return onMode([&](OpMode &m, bool &changed) {
            changed = m.*field != value;
            m.*field = value;
            return S_OK;
        });
    }
    // A read takes no part in the writers' lock: the file is only ever
    // replaced whole, and a reader must not wait behind another process's change.
    HRESULT readMode(const std::function<HRESULT(const OpMode &)> &fn) const
    {
        // hr stays E_FAIL when the endpoint or the mode is gone; otherwise it is fn's answer.
        HRESULT hr = E_FAIL;
        withStateConst([&](const State &s) {
            const Endpoint *e = s.findEndpoint(m_endpointId);
            if (const OpMode *m = e ? findMode(*e, m_name) : nullptr)
                hr = fn(*m);
        });
        return hr;
    }
    HRESULT onMode(const std::function<HRESULT(OpMode &, bool &)> &fn)
    {
        // Same pattern as onControl, at the level of the whole mode: hr stays E_FAIL when the
        // endpoint or mode is gone.
        HRESULT hr = E_FAIL;
        const bool saved = withState([&](State &s) {
            Endpoint *e = s.findEndpoint(m_endpointId);
            OpMode *m = e ? findMode(*e, m_name) : nullptr;
            bool changed = false;
            if (m)
                hr = fn(*m, changed);
            return changed;
        });
        // A change that could not be saved is a failure, not a success.
        return saved || FAILED(hr) ? hr : unsavedChangeResult();
    }
    std::wstring m_endpointId;
    std::wstring m_name;
};

// Hands out modes from the names taken when it was made; each mode looks itself up live on every
// call.
class SimOpModeEnumerator : public IZyphonOpModeEnumerator {
public:
    SimOpModeEnumerator(std::wstring endpointId, std::vector<std::wstring> names)
        : m_endpointId(std::move(endpointId)), m_names(std::move(names)) {}
    SIM_REFCOUNT

    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        return answer<IZyphonOpModeEnumerator>(this, iid, ppv, {IID_IUnknown, IID_IZyphonOpModeEnumerator});
    }
    HRESULT Next(IZyphonOpMode **mode) override
    {
        return nextItem(mode, "OpModeEnumerator.Next", m_names, m_pos,
                        [&](const std::wstring &name) { return new SimOpMode(m_endpointId, name); });
    }

private:
    ~SimOpModeEnumerator() = default;
    std::wstring m_endpointId;
    std::vector<std::wstring> m_names;
    size_t m_pos = 0;
};

// ---- endpoints -----------------------------------------------------------------------

class SimEndpointInfo : public IZyphonEndpointInfo5 {
public:
    explicit SimEndpointInfo(std::wstring id) : m_id(std::move(id)) {}
    SIM_REFCOUNT

    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        // One object answers all five info interface versions through the newest one.
        return answer<IZyphonEndpointInfo5>(this, iid, ppv,
                                            {IID_IUnknown, IID_IZyphonEndpointInfo, IID_IZyphonEndpointInfo2,
                                             IID_IZyphonEndpointInfo3, IID_IZyphonEndpointInfo4,
                                             IID_IZyphonEndpointInfo5});
    }
    HRESULT GetFriendlyName(BSTR *name) override { return text("GetFriendlyName", name, &Endpoint::friendlyName); }
    HRESULT GetConfigFile(BSTR *file) override { return text("GetConfigFile", file, &Endpoint::configFile); }
    HRESULT GetRegistryPath(BSTR *path) override { return text("GetRegistryPath", path, &Endpoint::registryPath); }
    HRESULT GetEndpointId(BSTR *id) override { return text("GetEndpointId", id, &Endpoint::id); }
    HRESULT GetOpModeEnumerator(IZyphonOpModeEnumerator **enumerator) override
    {
        if (!enumerator)
            return E_POINTER;
        *enumerator = nullptr;
        if (HRESULT f = takeFault("GetOpModeEnumerator"))
            return f;
        // The mode names are copied now; the enumerator does not see modes added or removed later.
        std::vector<std::wstring> names;
        bool found = false;
        withStateConst([&](const State &s) {
            if (const Endpoint *e = s.findEndpoint(m_id)) {
                found = true;
                for (const auto &m : e->modes)
                    names.push_back(m.name);
            }
        });
        if (!found)
            return E_FAIL;
        *enumerator = new SimOpModeEnumerator(m_id, std::move(names));
        return S_OK;
    }
    HRESULT SetCurrentOpMode(IZyphonOpMode *mode) override
    {
        // Only a mode object made by this simulation is accepted. Anything else, null included, is
        // logged with "?" and answers E_POINTER after the fault check.
        auto *sim = dynamic_cast<SimOpMode *>(mode);
        logCall("SetCurrentOpMode " + u8(m_id) + "|" + (sim ? u8(sim->name()) : std::string("?")));
        if (HRESULT f = takeFault("SetCurrentOpMode"))
            return f;
        if (!sim)
            return E_POINTER;
        HRESULT hr = E_FAIL;
        // Only the endpoint's current mode changes: the modes' texts stay as written.
        const bool saved = withEndpointState([&](State &s) {
            Endpoint *e = s.findEndpoint(m_id);
            // Endpoint ids are compared here without regard to case, so a mode taken from "ep1"
            // may be made current on "EP1"; the mode must still exist on that endpoint.
            if (!e || lower(sim->endpointId()) != lower(m_id) || !findMode(*e, sim->name())) {
                hr = E_INVALIDARG;
                return false;
            }
            hr = S_OK;
            // Setting the mode that is already current reports no change.
            const bool changed = e->currentMode != sim->name();
            e->currentMode = sim->name();
            return changed;
        });
        // A change that could not be saved is a failure, not a success.
        return saved || FAILED(hr) ? hr : unsavedChangeResult();
    }
    HRESULT GetCurrentOpMode(IZyphonOpMode **mode) override
    {
        if (!mode)
            return E_POINTER;
        *mode = nullptr;
        if (HRESULT f = takeFault("GetCurrentOpMode"))
            return f;
        std::wstring current;
        withStateConst([&](const State &cs) {
            State &s = const_cast<State &>(cs);
            // A current mode name that no longer names an existing mode counts as none, and the
            // call answers E_FAIL.
            if (Endpoint *e = s.findEndpoint(m_id))
                if (findMode(*e, e->currentMode))
                    current = e->currentMode;
        });
        if (current.empty())
            return E_FAIL;
        *mode = new SimOpMode(m_id, current);
        return S_OK;
    }
    // Reserved slots, all E_NOTIMPL.
    HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT Reserved11() override { return E_NOTIMPL; }
    HRESULT GetEndpointControlEnumerator(IZyphonAPOControlEnumerator **enumerator) override
    {
        if (HRESULT f = takeFault("GetEndpointControlEnumerator"))
            return f;
        return makeControlEnumerator(ControlHome{m_id, std::wstring(), true}, enumerator);
    }
    HRESULT Reserved13() override { return E_NOTIMPL; }
    HRESULT Reserved14() override { return E_NOTIMPL; }
    HRESULT Reserved15() override { return E_NOTIMPL; }
    HRESULT Reserved16() override { return E_NOTIMPL; }
    // No fault check; E_FAIL when the endpoint is gone.
    HRESULT GetEndpointFlag(int *flag) override
    {
        return endpointValue(m_id, flag, [](const Endpoint &e) { return e.endpointFlag; });
    }

private:
    ~SimEndpointInfo() = default;
    // Shared by the text getters through a pointer to the Endpoint field; the out-pointer is
    // cleared before the fault check, so a failure always leaves null.
    HRESULT text(const char *method, BSTR *out, std::wstring Endpoint::*field)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (HRESULT f = takeFault(method))
            return f;
        std::wstring value;
        bool found = false;
        withStateConst([&](const State &s) {
            if (const Endpoint *e = s.findEndpoint(m_id)) {
                value = e->*field;
                found = true;
            }
        });
        return found ? putString(value, out) : E_FAIL;
    }
    std::wstring m_id;
};

// The system's enumeration lists only endpoints that carry the processing object and are active;
// FindEndpoint below checks only hasApo, so it also finds an inactive one.
bool apoEndpoint(const Endpoint &e) { return e.hasApo && (e.state & DEVICE_STATE_ACTIVE); }

class SimEndpointEnumerator : public IZyphonEndpointEnumerator {
public:
    explicit SimEndpointEnumerator(std::vector<std::wstring> ids) : m_ids(std::move(ids)) {}
    SIM_REFCOUNT

    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        return answer<IZyphonEndpointEnumerator>(this, iid, ppv, {IID_IUnknown, IID_IZyphonEndpointEnumerator});
    }
    HRESULT Next(IZyphonEndpointInfo **endpoint) override
    {
        return nextItem(endpoint, "EndpointEnumerator.Next", m_ids, m_pos,
                        [](const std::wstring &id) { return new SimEndpointInfo(id); });
    }
    // Rewinds over the same id list; the state is not read again.
    HRESULT Reset() override
    {
        m_pos = 0;
        return S_OK;
    }
    HRESULT FindEndpoint(LPCWSTR endpointId, IZyphonEndpointInfo **endpoint) override
    {
        if (!endpoint)
            return E_POINTER;
        *endpoint = nullptr;
        logCall("FindEndpoint " + u8(endpointId ? endpointId : L""));
        if (HRESULT f = takeFault("FindEndpoint"))
            return f;
        std::wstring id;
        withStateConst([&](const State &s) {
            // A null id is searched as the empty id; the object made keeps the id as stored in the
            // state, not the caller's text.
            if (const Endpoint *e = s.findEndpoint(endpointId ? endpointId : L""))
                if (e->hasApo)
                    id = e->id;
        });
        if (id.empty())
            return E_NOTFOUND;
        *endpoint = new SimEndpointInfo(id);
        return S_OK;
    }

private:
    ~SimEndpointEnumerator() = default;
    std::vector<std::wstring> m_ids;
    size_t m_pos = 0;
};

class SimApoSystem : public IZyphonAPOSystem {
public:
    SIM_REFCOUNT

    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        return answer<IZyphonAPOSystem>(this, iid, ppv, {IID_IUnknown, IID_IZyphonAPOSystem});
    }
    HRESULT GetEndpointEnumerator(IZyphonEndpointEnumerator **enumerator) override
    {
        if (!enumerator)
            return E_POINTER;
        *enumerator = nullptr;
        logCall("GetEndpointEnumerator");
        if (HRESULT f = takeFault("GetEndpointEnumerator"))
            return f;
        // Initialize must have succeeded on this same object first; a fresh object from
        // CoCreateInstance answers E_FAIL here.
        if (!m_initialized)
            return E_FAIL;
        std::vector<std::wstring> ids;
        const bool ok = withStateConst([&](const State &s) {
            for (const auto &e : s.endpoints)
                if (apoEndpoint(e))
                    ids.push_back(e.id);
        });
        // A false answer from withStateConst fails the call rather than giving an empty
        // enumerator.
        if (!ok)
            return E_FAIL;
        *enumerator = new SimEndpointEnumerator(std::move(ids));
        return S_OK;
    }
    HRESULT Initialize(int reserved) override
    {
        logCall("Initialize " + std::to_string(reserved));
        if (HRESULT f = takeFault("Initialize"))
            return f;
        // The reserved argument is only logged; a second Initialize simply succeeds again.
        m_initialized = true;
        return S_OK;
    }

private:
    ~SimApoSystem() = default;
    bool m_initialized = false;
};

// ---- multimedia devices -----------------------------------------------------------------

class SimPropertyStore : public IPropertyStore {
public:
    explicit SimPropertyStore(std::wstring id) : m_id(std::move(id)) {}
    SIM_REFCOUNT

    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        // Answers only the base id, since no property store id is defined here.
        return answer<IPropertyStore>(this, iid, ppv, {IID_IUnknown});
    }
    HRESULT GetValue(const PROPERTYKEY &key, PROPVARIANT *value) override
    {
        if (!value)
            return E_POINTER;
        // The value is reset first, so on a failure or an unknown key the caller sees VT_EMPTY.
        PropVariantInit(value);
        if (HRESULT f = takeFault("PropertyStore.GetValue"))
            return f;
        // E_FAIL only when the endpoint is gone; an unknown key answers S_OK with VT_EMPTY, as the
        // interface promises.
        HRESULT hr = E_FAIL;
        withStateConst([&](const State &s) {
            const Endpoint *e = s.findEndpoint(m_id);
            if (!e)
                return;
            hr = S_OK;
            auto putText = [&](const std::wstring &text) {
                // An empty text stays VT_EMPTY rather than an empty string.
                if (text.empty())
                    return;
                // The terminator is copied too: 5 characters take 6 wide characters.
                const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
                value->pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
                if (!value->pwszVal) {
                    hr = E_OUTOFMEMORY;
                    return;
                }
                std::memcpy(value->pwszVal, text.c_str(), bytes);
                value->vt = VT_LPWSTR;
            };
            auto putNumber = [&](uint32_t n) {
                value->vt = VT_UI4;
                value->ulVal = n;
            };
            if (key == PKEY_AudioEndpoint_FormFactor) {
                // A negative form factor means none, reported as VT_EMPTY.
                if (e->formFactor >= 0)
                    putNumber(static_cast<uint32_t>(e->formFactor));
            } else if (key == PKEY_AudioEndpoint_PhysicalSpeakers) {
                putNumber(e->physicalSpeakers);
            } else if (key == PKEY_AudioEndpoint_FullRangeSpeakers) {
                putNumber(e->fullRangeSpeakers);
            } else if (key == PKEY_AudioEndpoint_GUID) {
                putText(e->guidText());
            } else if (key == PKEY_Device_FriendlyName) {
                putText(e->friendlyName);
            } else if (key == PKEY_Device_HardwareText) {
                putText(e->hardwareText);
            }
        });
        return hr;
    }

private:
    ~SimPropertyStore() = default;
    std::wstring m_id;
};

class SimAudioClient : public IAudioClient {
public:
    explicit SimAudioClient(std::wstring id) : m_id(std::move(id)) {}
    SIM_REFCOUNT

    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        return answer<IAudioClient>(this, iid, ppv, {IID_IUnknown, IID_IAudioClient});
    }
    HRESULT GetMixFormat(WAVEFORMATEX **format) override
    {
        if (!format)
            return E_POINTER;
        *format = nullptr;
        // -1 marks a missing endpoint; a negative mixChannels stored in the state also answers
        // E_FAIL.
        int channels = -1;
        withStateConst([&](const State &s) {
            if (const Endpoint *e = s.findEndpoint(m_id))
                channels = e->mixChannels;
        });
        if (channels < 0)
            return E_FAIL;
        auto *f = static_cast<WAVEFORMATEX *>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
        if (!f)
            return E_OUTOFMEMORY;
        // Always 48 kHz 32-bit float; for example 2 channels give a block align of 8 and 384000
        // bytes per second.
        f->wFormatTag = 3;  // IEEE float
        f->nChannels = static_cast<uint16_t>(channels);
        f->nSamplesPerSec = 48000;
        f->wBitsPerSample = 32;
        f->nBlockAlign = static_cast<uint16_t>(channels * 4);
        f->nAvgBytesPerSec = 48000u * f->nBlockAlign;
        f->cbSize = 0;
        *format = f;
        return S_OK;
    }

private:
    ~SimAudioClient() = default;
    std::wstring m_id;
};

class SimDevice : public IMMDevice {
public:
    explicit SimDevice(std::wstring id) : m_id(std::move(id)) {}
    SIM_REFCOUNT

    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        // Answers only the base id; Activate is the way to reach the audio client.
        return answer<IMMDevice>(this, iid, ppv, {IID_IUnknown});
    }
    HRESULT Activate(REFIID iid, DWORD, void *, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // Only the audio client can be activated; the context and parameters are ignored.
        if (!(iid == IID_IAudioClient))
            return E_NOINTERFACE;
        *ppv = static_cast<IAudioClient *>(new SimAudioClient(m_id));
        return S_OK;
    }
    // Never fails even when the endpoint is gone; that shows later as E_FAIL from GetValue.
    HRESULT OpenPropertyStore(DWORD, IPropertyStore **store) override
    {
        if (!store)
            return E_POINTER;
        *store = new SimPropertyStore(m_id);
        return S_OK;
    }
    HRESULT GetId(LPWSTR *id) override
    {
        if (!id)
            return E_POINTER;
        *id = nullptr;
        if (HRESULT f = takeFault("GetId"))
            return f;
        // The terminator is copied too; the caller frees the result with CoTaskMemFree.
        const size_t bytes = (m_id.size() + 1) * sizeof(wchar_t);
        *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        if (!*id)
            return E_OUTOFMEMORY;
        std::memcpy(*id, m_id.c_str(), bytes);
        return S_OK;
    }
    HRESULT GetState(DWORD *state) override
    {
        return endpointValue(m_id, state, [](const Endpoint &e) { return e.state; });
    }

private:
    ~SimDevice() = default;
    std::wstring m_id;
};

class SimDeviceCollection : public IMMDeviceCollection {
public:
    explicit SimDeviceCollection(std::vector<std::wstring> ids) : m_ids(std::move(ids)) {}
    SIM_REFCOUNT

    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        return answer<IMMDeviceCollection>(this, iid, ppv, {IID_IUnknown});
    }
    HRESULT GetCount(uint32_t *count) override
    {
        if (!count)
            return E_POINTER;
        *count = static_cast<uint32_t>(m_ids.size());
        return S_OK;
    }
    HRESULT Item(uint32_t index, IMMDevice **device) override
    {
        if (!device)
            return E_POINTER;
        *device = nullptr;
        // Indexes run from 0 to GetCount minus 1 over the ids taken when the collection was made.
        if (index >= m_ids.size())
            return E_INVALIDARG;
        *device = new SimDevice(m_ids[index]);
        return S_OK;
    }

private:
    ~SimDeviceCollection() = default;
    std::vector<std::wstring> m_ids;
};

class SimDeviceEnumerator : public IMMDeviceEnumerator {
public:
    SIM_REFCOUNT

    HRESULT QueryInterface(REFIID iid, void **ppv) override
    {
        return answer<IMMDeviceEnumerator>(this, iid, ppv, {IID_IUnknown, IID_IMMDeviceEnumerator});
    }
    HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD stateMask, IMMDeviceCollection **devices) override
    {
        if (!devices)
            return E_POINTER;
        *devices = nullptr;
        if (HRESULT f = takeFault("EnumAudioEndpoints"))
            return f;
        std::vector<std::wstring> ids;
        // Only render endpoints exist, so eCapture yields an empty collection, not an error. An
        // endpoint is listed when any of its state bits is in stateMask: the mask 0x9 (active or
        // unplugged) lists both kinds.
        if (flow == eRender || flow == eAll) {
            withStateConst([&](const State &s) {
                for (const auto &e : s.endpoints)
                    if (e.state & stateMask)
                        ids.push_back(e.id);
            });
        }
        *devices = new SimDeviceCollection(std::move(ids));
        return S_OK;
    }
    HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole, IMMDevice **device) override
    {
        if (!device)
            return E_POINTER;
        *device = nullptr;
        if (HRESULT f = takeFault("GetDefaultAudioEndpoint"))
            return f;
        // Only render has a default; the role is ignored, and a default endpoint that is not
        // active counts as none.
        if (flow != eRender)
            return E_NOTFOUND;
        std::wstring id;
        withStateConst([&](const State &s) {
            if (const Endpoint *e = s.findEndpoint(s.defaultRenderId))
                if (e->state & DEVICE_STATE_ACTIVE)
                    id = e->id;
        });
        if (id.empty())
            return E_NOTFOUND;
        *device = new SimDevice(id);
        return S_OK;
    }
    HRESULT GetDevice(LPCWSTR wanted, IMMDevice **device) override
    {
        if (!device)
            return E_POINTER;
        *device = nullptr;
        // Unlike the default lookup, any state is accepted; a null id is searched as the empty id.
        std::wstring id;
        withStateConst([&](const State &s) {
            if (const Endpoint *e = s.findEndpoint(wanted ? wanted : L""))
                id = e->id;
        });
        if (id.empty())
            return E_NOTFOUND;
        *device = new SimDevice(id);
        return S_OK;
    }
    HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient *client) override
    {
        if (!client)
            return E_POINTER;
        // The client is handed to registerClient as given; no reference is added here.
        registerClient(client);
        return S_OK;
    }
    HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient *client) override
    {
        if (!client)
            return E_POINTER;
        unregisterClient(client);
        return S_OK;
    }

private:
    ~SimDeviceEnumerator() = default;
};

} // namespace

void PropVariantInit(PROPVARIANT *value)
{
    if (value) {
        value->vt = VT_EMPTY;
        value->ulVal = 0;
        value->pwszVal = nullptr;
    }
}

HRESULT PropVariantClear(PROPVARIANT *value)
{
    if (!value)
        return E_POINTER;
    // Only a string value owns memory; after freeing it the value is reset to VT_EMPTY.
    if (value->vt == VT_LPWSTR)
        CoTaskMemFree(value->pwszVal);
    PropVariantInit(value);
    return S_OK;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD, REFIID iid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // The calling thread's CoInitialize count is checked first, so an uninitialised thread gets
    // CO_E_NOTINITIALIZED even for an aggregation request.
    if (!apo::comInitialisedOnThisThread())
        return CO_E_NOTINITIALIZED;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    IUnknown *object = nullptr;
    if (clsid == CLSID_ZyphonAPOSystem) {
        logCall("Create ZyphonAPOSystem");
        // The injected fault is checked before presence, so it wins even when the processing
        // object is absent.
        if (HRESULT f = takeFault("Create"))
            return f;
        if (!present())
            return REGDB_E_CLASSNOTREG;
        object = new SimApoSystem;
    } else if (clsid == CLSID_MMDeviceEnumerator) {
        if (HRESULT f = takeFault("CreateDeviceEnumerator"))
            return f;
        object = new SimDeviceEnumerator;
    } else {
        return REGDB_E_CLASSNOTREG;
    }
    // The new object starts with one reference and a successful query adds the caller's. Release
    // then drops the creation reference, so on success the caller holds the only one, and on
    // failure the object is deleted.
    const HRESULT hr = object->QueryInterface(iid, ppv);
    object->Release();
    return hr;
}
