/*
 * Drives the processing object across the audio render endpoints. It lists render endpoints
 * through the multimedia device enumerator, asks the processing-object system which ones carry it,
 * and keeps one ApoEntry for each. Initialize runs discovery and then picks the endpoint that
 * counts as default: either the one a client named, or the one matching the system default render
 * endpoint. It then reads that endpoint's operating mode, subsystem id and description. apoLock
 * guards the processing-object pointers, the entry list and calls into them, m_stateLock guards
 * the guid, subsystem id and listener, and the scalar flags are atomics used without a lock.
 * controller() hands out the single process-wide instance.
 */
#include "ApoControllerSystem.h"

#include "ControllerLog.h"
#include "DeviceWatcherUtility/DeviceWatcher.h"
#include "platform/apo/Com.h"
#include "platform/apo/CoreAudio.h"
#include "platform/svclog/Text.h"

using DeviceWatcherUtility::DeviceEventPayload;
using DeviceWatcherUtility::DeviceWatcher;
using DeviceWatcherUtility::EventListener;

namespace ZyphonService {

// The array is indexed by operating-mode number. Index 7 must stay the Off tag (kOpModeOff) and 8
// the Automatic one, so reordering it breaks those constants.
const wchar_t *const kOpModeTags[kOpModeCount] = {
    L"APO4-Music", L"APO4-Movie", L"APO4-Voice", L"APO4-Game1", L"APO4-Game2",
    L"APO4-Game3", L"APO4-Custom Audio", L"APO4-Off", L"APO4-Automatic",
};
const wchar_t *const kSpeakerTags[3] = {L"APO4-Internal Stereo", L"APO4-Headphone", L"APO4-External Stereo"};

namespace {
bool idsMatch(const std::wstring &a, const std::wstring &b)
{
    return DeviceWatcher::endpointIdsMatch(a, b);
}

std::wstring deviceIdOf(IMMDevice *device)
{
    LPWSTR id = nullptr;
    // Any failure gives an empty string, which callers must tolerate. The id buffer comes from COM
    // task memory and is freed only after it has been copied.
    if (FAILED(device->GetId(&id)) || !id)
        return std::wstring();
    std::wstring r(id);
    CoTaskMemFree(id);
    return r;
}

// Ids of the render endpoints in every state, in enumeration order.
std::vector<std::wstring> renderEndpointIds()
{
    std::vector<std::wstring> ids;
    ComPtr<IMMDeviceEnumerator> enumerator;
    // A failure to create the enumerator or to list devices returns an empty list, not an error.
    if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                enumerator.putVoid()))
        || !enumerator)
        return ids;
    ComPtr<IMMDeviceCollection> devices;
    uint32_t count = 0;
    // DEVICE_STATEMASK_ALL takes in disabled, unplugged and absent endpoints as well as active
    // ones.
    if (FAILED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATEMASK_ALL, devices.put())) || !devices
        || FAILED(devices->GetCount(&count)))
        return ids;
    for (uint32_t i = 0; i < count; ++i) {
        ComPtr<IMMDevice> device;
        // Items that fail are skipped. A device whose id cannot be read still adds an empty
        // string, which resolveEndpointId skips.
        if (SUCCEEDED(devices->Item(i, device.put())) && device)
            ids.push_back(deviceIdOf(device.get()));
    }
    return ids;
}
} // namespace

namespace apo_helpers {

bool contains(const std::wstring &text, const wchar_t *part)
{
    return text.find(part) != std::wstring::npos;
}

bool currentMode(IZyphonEndpointInfo *endpoint, ComPtr<IZyphonOpMode> &mode)
{
    // Returns true only when the endpoint is non-null, the call succeeds and a non-null mode comes
    // back.
    return endpoint && SUCCEEDED(endpoint->GetCurrentOpMode(mode.put())) && mode;
}

bool modeName(IZyphonOpMode *mode, std::wstring &name)
{
    Bstr b;
    // A null BSTR counts as failure, and name is left unchanged whenever this returns false.
    if (!mode || FAILED(mode->GetName(b.put())) || !b.get())
        return false;
    name = b.str();
    return true;
}

bool findControl(IZyphonOpMode *mode, const std::wstring &name, ComPtr<IZyphonAPOControl> &control)
{
    if (!mode)
        return false;
    ComPtr<IZyphonAPOControlEnumerator> enumerator;
    if (FAILED(mode->GetControlEnumerator(0, enumerator.put())) || !enumerator)
        return false;
    ComPtr<IZyphonAPOControlEnumerator2> enumerator2;
    // Looking up a control by name needs the second enumerator interface. A mode whose enumerator
    // lacks it reports that no control was found.
    if (FAILED(enumerator->QueryInterface(IID_IZyphonAPOControlEnumerator2, enumerator2.putVoid())) || !enumerator2)
        return false;
    // The name goes into a length-counted BSTR, so its exact size is kept. If allocation fails,
    // bad_alloc is thrown rather than reporting a missing control.
    BSTR bname = SysAllocStringLen(name.data(), static_cast<uint32_t>(name.size()));
    if (!bname)
        throw std::bad_alloc();
    HRESULT hr = enumerator2->FindControl(bname, control.put());
    SysFreeString(bname);
    return SUCCEEDED(hr) && control;
}

bool modes(IZyphonEndpointInfo *endpoint, std::vector<ComPtr<IZyphonOpMode>> &out)
{
    out.clear();
    ComPtr<IZyphonOpModeEnumerator> enumerator;
    if (!endpoint || FAILED(endpoint->GetOpModeEnumerator(enumerator.put())) || !enumerator)
        return false;
    // The 4096 bound stops an enumerator that never ends from looping forever, and any modes past
    // it are silently dropped. Any result other than S_OK ends the walk.
    for (int guard = 0; guard < 4096; ++guard) {
        ComPtr<IZyphonOpMode> mode;
        if (enumerator->Next(mode.put()) != S_OK || !mode)
            break;
        out.push_back(std::move(mode));
    }
    // Returns true even when no modes were found. False means only that the enumerator could not
    // be obtained.
    return true;
}

} // namespace apo_helpers

ApoControllerSystem &controller()
{
    // This function-local static is built on the first call, with initialisation that is
    // thread-safe in C++11, and is destroyed at process exit.
    static ApoControllerSystem instance;
    return instance;
}

ApoControllerSystem::ApoControllerSystem() = default;

ApoControllerSystem::~ApoControllerSystem()
{
    // The event workers are stopped and joined before the processing-object references are
    // released.
    stopDeviceEventWorkers();
    releaseAll();
    clearBatch();
}

GUID ApoControllerSystem::endpointGuid() const
{
    std::lock_guard<std::mutex> l(m_stateLock);
    return m_endpointGuid;
}

void ApoControllerSystem::setEndpointGuid(const GUID &guid)
{
    std::lock_guard<std::mutex> l(m_stateLock);
    m_endpointGuid = guid;
}

std::wstring ApoControllerSystem::subsystemId() const
{
    std::lock_guard<std::mutex> l(m_stateLock);
    return m_subsystemId;
}

std::shared_ptr<EventListener> ApoControllerSystem::eventListener() const
{
    std::lock_guard<std::mutex> l(m_stateLock);
    return m_eventListener;
}

void ApoControllerSystem::setEventListener(std::shared_ptr<EventListener> listener)
{
    std::lock_guard<std::mutex> l(m_stateLock);
    m_eventListener = std::move(listener);
}

bool ApoControllerSystem::hasApoSystem()
{
    std::lock_guard<std::mutex> l(apoLock);
    return static_cast<bool>(m_apoSystem);
}

size_t ApoControllerSystem::entryCount()
{
    std::lock_guard<std::mutex> l(apoLock);
    return m_entries.size();
}

// The caller holds apoLock. The default endpoint is used only while apoOnDefaultEndpoint is set.
// Otherwise the first entry is used, and with no entries, whatever m_defaultEndpoint holds,
// possibly null.
IZyphonEndpointInfo *ApoControllerSystem::activeEndpoint()
{
    if (apoOnDefaultEndpoint && m_defaultEndpoint)
        return m_defaultEndpoint.get();
    if (!m_entries.empty())
        return m_entries.front().endpoint.get();
    return m_defaultEndpoint.get();
}

DeviceEventPayload ApoControllerSystem::controllerRecord(DeviceWatcherUtility::DeviceEventType type) const
{
    // Every field is fixed except formFactor and endpointGuid. Callers such as Initialize
    // overwrite the fields a given event needs.
    DeviceEventPayload r;
    r.eventType = type;
    r.formFactor = formFactor;
    r.presetMode = 9;
    r.autoContentMode = 0;
    r.apoPresent = 1;
    r.stereoConfig = 0;
    r.deviceState = 0;
    r.apoOn = 1;
    r.apoOnValid = 0;
    r.reportPresence = 0;
    r.stopListener = 0;
    r.isDefaultEndpoint = 1;
    // endpointGuid() takes m_stateLock, so this must not be called while m_stateLock is held.
    r.endpointGuid = endpointGuid();
    return r;
}

void ApoControllerSystem::releaseAll()
{
    std::lock_guard<std::mutex> l(apoLock);
    m_entries.clear();
    m_apoSystem.reset();
    m_defaultEndpoint.reset();
    // Afterwards hasApoSystem() is false, so the next discoverApo creates a new processing-object
    // system.
    connectionCountCopy = 0;
}

std::wstring ApoControllerSystem::resolveEndpointId(const std::wstring &id, bool &found)
{
    // This method is static and takes no apoLock; it only uses the device enumerator inside its
    // own COM scope. found is only ever set to true, so callers must start it at false.
    ComScope com;
    std::wstring result = id;
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                enumerator.putVoid()))
        || !enumerator)
        return result;
    ComPtr<IMMDevice> device;
    // An id the device enumerator knows exactly comes back unchanged.
    if (SUCCEEDED(enumerator->GetDevice(id.c_str(), device.put())) && device) {
        found = true;
        return result;
    }
    if (id.empty())
        return result;
    // Otherwise the first render endpoint that idsMatch accepts is returned, spelled as the
    // enumerator spells it. For an empty or unmatched id, the input comes back and found is
    // untouched.
    for (const std::wstring &candidate : renderEndpointIds()) {
        if (!candidate.empty() && idsMatch(candidate, id)) {
            found = true;
            return candidate;
        }
    }
    return result;
}

void ApoControllerSystem::addEntry(ComPtr<IZyphonEndpointInfo> endpoint, const std::wstring &id)
{
    // One entry per endpoint: a later discovery of the same one keeps the first.
    for (const ApoEntry &e : m_entries)
        if (DeviceWatcher::sameEndpointId(e.id, id))
            return;
    // Stored ids are lower-cased ASCII. findApoOnDefaultEndpoint lower-cases the default id the
    // same way before it matches.
    m_entries.push_back({std::move(endpoint), svclog::toLowerAscii(id)});
}

bool ApoControllerSystem::findApoOnAllRenderEndpoints()
{
    // The caller holds apoLock, and discoverApo must already have created the processing-object
    // system.
    if (!m_apoSystem)
        return false;
    ComPtr<IZyphonEndpointEnumerator> enumerator;
    if (FAILED(m_apoSystem->GetEndpointEnumerator(enumerator.put())) || !enumerator)
        return false;
    bool found = false;
    // Every render endpoint is tried, not only active ones. The result is true if at least one
    // carries the processing object, and entries already present are not duplicated.
    for (const std::wstring &id : renderEndpointIds()) {
        ComPtr<IZyphonEndpointInfo> endpoint;
        if (SUCCEEDED(enumerator->FindEndpoint(id.c_str(), endpoint.put())) && endpoint) {
            addEntry(std::move(endpoint), id);
            found = true;
        }
    }
    return found;
}

bool ApoControllerSystem::discoverApo(const std::wstring *id, bool clearFlags)
{
    // The default-endpoint and processing flags are reset here. Initialize or
    // findApoOnDefaultEndpoint sets them again later.
    if (clearFlags) {
        apoOnDefaultEndpoint = false;
        zyphonProcessing = false;
    }
    std::wstring resolved;
    bool resolvedFound = false;
    if (id)  // resolved before the lock: it takes no processing-object call
        resolved = resolveEndpointId(*id, resolvedFound);

    std::lock_guard<std::mutex> l(apoLock);
    HRESULT status = S_OK;
    // An existing system with entries is reused. Otherwise any old system is dropped and a new one
    // is created and initialised, and a success that returns a null pointer counts as E_FAIL.
    if (m_apoSystem && !m_entries.empty()) {
        status = S_OK;
    } else {
        m_apoSystem.reset();
        status = CoCreateInstance(CLSID_ZyphonAPOSystem, nullptr, CLSCTX_ALL, IID_IZyphonAPOSystem,
                                  m_apoSystem.putVoid());
        if (SUCCEEDED(status) && m_apoSystem)
            status = m_apoSystem->Initialize(0);
        else if (SUCCEEDED(status))
            status = E_FAIL;
    }
    // This check comes before the status check. With entries present but the system missing, a
    // failed re-creation still reports an already-known id as found. The raw id, not the resolved
    // one, is compared here.
    if (!m_entries.empty() && id) {
        for (const ApoEntry &e : m_entries)
            if (idsMatch(e.id, *id))
                return true;
    }
    if (FAILED(status))
        return false;
    if (id) {
        // An id the device enumerator cannot resolve fails without asking the processing object.
        if (!resolvedFound)
            return false;
        ComPtr<IZyphonEndpointEnumerator> enumerator;
        if (FAILED(m_apoSystem->GetEndpointEnumerator(enumerator.put())) || !enumerator)
            return false;
        ComPtr<IZyphonEndpointInfo> endpoint;
        if (SUCCEEDED(enumerator->FindEndpoint(resolved.c_str(), endpoint.put())) && endpoint) {
            addEntry(std::move(endpoint), resolved);
            ApoLog::info("Found APO on an audio endpoint");
            return true;
        }
        return false;
    }
    // With no id, discovery scans all render endpoints.
    return findApoOnAllRenderEndpoints();
}

int ApoControllerSystem::indexOfEndpoint(const std::wstring *id)
{
    if (!id)
        return -1;
    std::lock_guard<std::mutex> l(apoLock);
    int index = -1;
    // The loop does not stop at a match, so with several matching entries the last index wins. -1
    // means either no id or no match.
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (idsMatch(m_entries[i].id, *id))
            index = static_cast<int>(i);
    return index;
}

void ApoControllerSystem::findApoOnDefaultEndpoint()
{
    std::wstring defaultId;
    DeviceWatcher::defaultRenderEndpointId(defaultId);
    defaultId = svclog::toLowerAscii(defaultId);

    std::vector<std::wstring> matches;
    bool any;
    {
        std::lock_guard<std::mutex> l(apoLock);
        any = !m_entries.empty();
        // If the default id could not be read, nothing matches. The flags are then cleared below
        // and the error is logged.
        if (any && !defaultId.empty())
            for (const ApoEntry &e : m_entries)
                if (idsMatch(e.id, defaultId))
                    matches.push_back(e.id);
    }
    // The flags are reset only when entries exist. With none, an earlier apoOnDefaultEndpoint
    // value survives and no error is logged.
    if (any) {
        apoOnDefaultEndpoint = false;
        zyphonProcessing = false;
        // Each matching entry becomes the default in turn, so the last match wins. apoLock is
        // released before detectOem, which takes it itself through readSubsystemId.
        for (const std::wstring &entryId : matches) {
            apoOnDefaultEndpoint = true;
            {
                std::lock_guard<std::mutex> l(apoLock);
                for (ApoEntry &e : m_entries) {
                    if (e.id == entryId) {
                        e.endpoint->AddRef();
                        m_defaultEndpoint.reset(e.endpoint.get());
                        break;
                    }
                }
            }
            detectOem();
            // The operating mode is read here only for OEM devices. Initialize reads it again
            // afterwards for every device that has a default endpoint.
            if (oemDevice) {
                bool found = false;
                int mode = getOperatingMode(found);
                if (found)
                    opModeIndex = mode;
            }
            ApoLog::info("ZyphonService::ApoControllerSystem::Found APO on default endpoint");
            setEndpointGuid(DeviceWatcher::guidOfEndpoint(entryId));
            std::wstring description;
            if (getDescription(description))
                zyphonProcessing = description.find(L"Zyphon Audio Processing") != std::wstring::npos;
        }
    }
    if (!apoOnDefaultEndpoint)
        ApoLog::error("ZyphonService::ApoControllerSystem::APO not found on default device");
}

bool ApoControllerSystem::readSubsystemId(std::wstring &text)
{
    std::wstring firstId;
    {
        std::lock_guard<std::mutex> l(apoLock);
        // This uses the first entry's endpoint, not the chosen default endpoint.
        if (!m_entries.empty())
            firstId = m_entries.front().id;
    }
    if (firstId.empty())
        return false;
    std::wstring hardware;
    {
        ComScope com;
        ComPtr<IMMDeviceEnumerator> enumerator;
        ComPtr<IMMDevice> device;
        ComPtr<IPropertyStore> store;
        // A failure at any step leaves hardware empty, which leads to false below.
        if (SUCCEEDED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                       enumerator.putVoid()))
            && enumerator && SUCCEEDED(enumerator->GetDevice(firstId.c_str(), device.put())) && device
            && SUCCEEDED(device->OpenPropertyStore(STGM_READ, store.put())) && store) {
            PROPVARIANT value;
            PropVariantInit(&value);
            if (SUCCEEDED(store->GetValue(PKEY_Device_HardwareText, &value)) && value.vt == VT_LPWSTR
                && value.pwszVal)
                hardware = value.pwszVal;
            PropVariantClear(&value);
        }
    }
    size_t pos = hardware.find(L"&SUBSYS_");
    if (pos != std::wstring::npos) {
        // Takes up to four characters after the eight-character "&SUBSYS_". For example,
        // "...&SUBSYS_1043ABCD" yields "1043". If nothing follows the marker, the result is false.
        text = hardware.substr(pos + 8, 4);
        return !text.empty();
    }
    // For hardware text that contains "USB" but no SUBSYS field, the first four characters of the
    // SSID control text are used instead. This happens only when that text is longer than seven
    // characters.
    if (hardware.find(L"USB") != std::wstring::npos) {
        std::wstring ssid;
        bool ok;
        {
            std::lock_guard<std::mutex> l(apoLock);
            ok = readEndpointControlText(L"SSID", ssid, nullptr);
        }
        if (ok && ssid.size() > 7) {
            text = ssid.substr(0, 4);
            return true;
        }
    }
    return false;
}

void ApoControllerSystem::detectOem()
{
    // Detection runs only once a default endpoint is chosen, and stops after the first positive
    // result because oemDevice is never cleared here.
    if (!apoOnDefaultEndpoint || oemDevice)
        return;
    std::wstring id;
    readSubsystemId(id);
    {
        std::lock_guard<std::mutex> l(m_stateLock);
        // The id is stored even when empty, so subsystemId() reflects the latest attempt.
        m_subsystemId = id;
    }
    // A plain substring match: either of the two codes anywhere in the id marks the device as OEM.
    if (id.find(L"1043") != std::wstring::npos || id.find(L"103C") != std::wstring::npos)
        oemDevice = true;
}

void ApoControllerSystem::Initialize(std::shared_ptr<EventListener> listener, const std::wstring *id)
{
    // connectionCountCopy is zeroed before discovery. A null listener keeps the one set earlier.
    connectionCountCopy = 0;
    if (listener) {
        setEventListener(std::move(listener));
        ApoLog::info("initializing device event listener");
    }
    // Passing clearFlags as true means the default-endpoint choice is made afresh on each
    // Initialize.
    if (discoverApo(id, true)) {
        if (id) {
            // A client-named endpoint becomes the default even if it is not the system default
            // render endpoint.
            int index = indexOfEndpoint(id);
            if (index >= 0) {
                apoOnDefaultEndpoint = true;
                ApoLog::info("ZyphonService::ApoControllerSystem::Initialize RPC connection with DeviceID");
                std::wstring entryId;
                {
                    std::lock_guard<std::mutex> l(apoLock);
                    // The index is checked again under the lock, because the entries may have
                    // changed after indexOfEndpoint released it.
                    if (static_cast<size_t>(index) < m_entries.size()) {
                        ApoEntry &e = m_entries[static_cast<size_t>(index)];
                        e.endpoint->AddRef();
                        m_defaultEndpoint.reset(e.endpoint.get());
                        entryId = e.id;
                    }
                }
                setEndpointGuid(DeviceWatcher::guidOfEndpoint(entryId));
            }
        } else {
            findApoOnDefaultEndpoint();
        }
        if (apoOnDefaultEndpoint) {
            bool found = false;
            int mode = getOperatingMode(found);
            if (found)
                opModeIndex = mode;
            // With the Off mode active, an ApoOnOffChanged event is raised at once, reporting the
            // processing object as absent and off.
            if (opModeIndex == kOpModeOff) {
                DeviceEventPayload r = controllerRecord(DeviceWatcherUtility::EventApoOnOffChanged);
                r.formFactor = 3;
                r.apoPresent = 0;
                r.apoOn = 0;
                Raise(r, 0);
            }
        }
    }
    // This runs even when discovery fails, but detectOem returns at once unless a default endpoint
    // was chosen.
    detectOem();
}

void ApoControllerSystem::zyphonApoExistsOnEndpoint(const std::wstring &id, bool &exists, bool &resolved)
{
    ApoLog::info(L"ApoControllerSystem::zyphonApoExistsOnEndpoint called with DeviceID: " + id);
    exists = false;
    resolved = false;
    // Both outputs start false. Without a processing-object system nothing is looked up, and
    // resolved stays false.
    if (!hasApoSystem())
        return;
    // The id is resolved before apoLock is taken. m_apoSystem is then checked again under the
    // lock, since releaseAll may have run in between.
    std::wstring resolvedId = resolveEndpointId(id, resolved);
    std::lock_guard<std::mutex> l(apoLock);
    if (!m_apoSystem)
        return;
    ComPtr<IZyphonEndpointEnumerator> enumerator;
    if (FAILED(m_apoSystem->GetEndpointEnumerator(enumerator.put())) || !enumerator)
        return;
    // The processing object is asked only about ids the device enumerator resolved.
    if (resolved) {
        ComPtr<IZyphonEndpointInfo> endpoint;
        exists = SUCCEEDED(enumerator->FindEndpoint(resolvedId.c_str(), endpoint.put())) && endpoint;
    }
}

bool ApoControllerSystem::isStereoConfiguration()
{
    std::wstring id;
    bool have = false;
    {
        std::lock_guard<std::mutex> l(apoLock);
        for (const ApoEntry &e : m_entries) {
            // The default endpoint's id is found by pointer identity among the entries.
            if (m_defaultEndpoint && e.endpoint.get() == m_defaultEndpoint.get()) {
                id = e.id;
                have = true;
                break;
            }
        }
    }
    // With no default endpoint among the entries, the configuration is reported as stereo.
    return have ? DeviceWatcher::isStereo(id) : true;
}

} // namespace ZyphonService
