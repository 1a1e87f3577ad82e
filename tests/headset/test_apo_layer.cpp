// The processing-object layer: COM shim, the simulated object's state file
// shared by two clients, its journal and faults, the endpoint enumerator with
// notifications, and USB presence.
#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/apo/Com.h"
#include "platform/apo/ComPtr.h"
#include "platform/apo/CoreAudio.h"
#include "platform/apo/SimulatedApo.h"
#include "platform/apo/ZyphonApo.h"
#include "platform/settings/Settings.h"
#include "platform/usb/UsbPresence.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace apo::sim;

namespace {

struct ComInit {
    ComInit() { hr = CoInitialize(nullptr); }
    ~ComInit()
    {
        if (SUCCEEDED(hr))
            CoUninitialize();
    }
    HRESULT hr;
};

ComPtr<IZyphonAPOSystem> createSystem(HRESULT *result = nullptr)
{
    ComPtr<IZyphonAPOSystem> system;
    HRESULT hr = CoCreateInstance(CLSID_ZyphonAPOSystem, nullptr, CLSCTX_ALL, IID_IZyphonAPOSystem,
                                  reinterpret_cast<void **>(system.put()));
    if (SUCCEEDED(hr))
        hr = system->Initialize(0);
    if (result)
        *result = hr;
    return system;
}

ComPtr<IZyphonEndpointInfo> findEndpoint(IZyphonAPOSystem *system, const std::wstring &id)
{
    ComPtr<IZyphonEndpointEnumerator> endpoints;
    ComPtr<IZyphonEndpointInfo> endpoint;
    if (SUCCEEDED(system->GetEndpointEnumerator(endpoints.put())))
        endpoints->FindEndpoint(id.c_str(), endpoint.put());
    return endpoint;
}

std::wstring currentModeName(IZyphonEndpointInfo *endpoint)
{
    ComPtr<IZyphonOpMode> mode;
    BstrHolder name;
    if (SUCCEEDED(endpoint->GetCurrentOpMode(mode.put())))
        mode->GetName(name.put());
    return name.str();
}

ComPtr<IZyphonAPOControl> findControl(IZyphonOpMode *mode, const std::wstring &name)
{
    ComPtr<IZyphonAPOControlEnumerator> controls;
    ComPtr<IZyphonAPOControlEnumerator2> finder;
    ComPtr<IZyphonAPOControl> control;
    BSTR text = SysAllocString(name.c_str());
    if (SUCCEEDED(mode->GetControlEnumerator(0, controls.put())) && SUCCEEDED(controls.as(IID_IZyphonAPOControlEnumerator2, finder)))
        finder->FindControl(text, control.put());
    SysFreeString(text);
    return control;
}

// The current mode of the headset endpoint, or empty.
ComPtr<IZyphonOpMode> headsetCurrentMode(IZyphonAPOSystem *system)
{
    ComPtr<IZyphonOpMode> mode;
    if (auto endpoint = findEndpoint(system, kHeadsetEndpointId))
        endpoint->GetCurrentOpMode(mode.put());
    return mode;
}

int controlValue(IZyphonOpMode *mode, const std::wstring &name)
{
    int value = -9999;
    if (auto control = findControl(mode, name))
        control->GetValue(&value);
    return value;
}

class ApoLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearInMemoryState();
        clearJournal();
        clearFaults();
        ASSERT_TRUE(dir.isValid());
        statePath = (dir.path() + "/apo-state.txt").toStdString();
        setStateFilePath(statePath);
    }
    void TearDown() override
    {
        setStateFilePath(std::string());
        clearInMemoryState();
        clearFaults();
        platform::clearSettingOverrides();
    }
    void writeDefaultState()
    {
        std::string error;
        ASSERT_TRUE(saveStateFile(statePath, defaultState(), error)) << error;
    }
    QTemporaryDir dir;
    std::string statePath;
};

} // namespace

TEST_F(ApoLayer, ComInitialisationIsCountedPerThreadAndRequiredForCreation)
{
    writeDefaultState();
    void *object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ZyphonAPOSystem, nullptr, CLSCTX_ALL, IID_IZyphonAPOSystem, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(apo::comInitCount(), 2);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(apo::comInitCount(), 0);

    apo::setCoInitializeFailure(E_FAIL);
    EXPECT_EQ(CoInitialize(nullptr), E_FAIL);
    apo::setCoInitializeFailure(S_OK);
    EXPECT_EQ(apo::comInitCount(), 0);
}

TEST_F(ApoLayer, WithoutStateTheObjectIsNotPresent)
{
    ComInit com;
    HRESULT hr = S_OK;
    auto system = createSystem(&hr);
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(system);
    EXPECT_FALSE(present());

    // An unreadable state file counts as no state.
    std::ofstream(statePath) << "version=1\n[mode]\nname=orphan\n";
    createSystem(&hr);
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);

    // Unknown classes and interfaces.
    writeDefaultState();
    void *object = nullptr;
    EXPECT_EQ(CoCreateInstance(IID_IZyphonOpMode, nullptr, CLSCTX_ALL, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_ZyphonAPOSystem, nullptr, CLSCTX_ALL, IID_IZyphonOpMode, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ApoLayer, StateTextRoundTripsAndRejectsMalformedText)
{
    State s = defaultState();
    s.endpoints[0].modes[0].controls[0].text = L"tab\there\nnewline \\ back ü";
    State back;
    std::string error;
    ASSERT_TRUE(parseStateText(writeStateText(s), back, error)) << error;
    EXPECT_EQ(writeStateText(back), writeStateText(s));
    EXPECT_EQ(back.endpoints[0].modes[0].controls[0].text, s.endpoints[0].modes[0].controls[0].text);

    const char *bad[] = {
        "version=x\n",
        "[mode]\nname=m\n",
        "[endpoint]\nid=a\nformFactor=three\n",
        "[endpoint]\nid=a\n[mode]\ncontrol=only\tthree\tfields\n",
        "[endpoint]\nname=no id\n",
        "nonsense\n",
        "[endpoint]\nid=a\nunknown=1\n",
    };
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        State out;
        EXPECT_FALSE(parseStateText(text, out, error));
        EXPECT_FALSE(error.empty());
    }
}

// Two clients (the control centre and the service are two processes) share the
// state file: a write by one is seen by the other's next call, and a change
// written to the file from outside is seen by objects created earlier.
TEST_F(ApoLayer, SecondClientOfTheStateFileSeesTheState)
{
    writeDefaultState();
    ComInit com;
    auto system = createSystem();
    ASSERT_TRUE(system);
    auto endpoint = findEndpoint(system.get(), kHeadsetEndpointId);
    ASSERT_TRUE(endpoint);

    // Select the movie mode through the interfaces.
    ComPtr<IZyphonOpModeEnumerator> modes;
    ASSERT_EQ(endpoint->GetOpModeEnumerator(modes.put()), S_OK);
    ComPtr<IZyphonOpMode> mode;
    while (modes->Next(mode.put()) == S_OK) {
        BstrHolder name;
        mode->GetName(name.put());
        if (name.str() == L"APO4-Movie APO4-Headphone")
            break;
    }
    ASSERT_TRUE(mode);
    ASSERT_EQ(endpoint->SetCurrentOpMode(mode.get()), S_OK);

    // The other client reads the file on its own.
    State seen;
    std::string error;
    ASSERT_TRUE(loadStateFile(statePath, seen, error)) << error;
    EXPECT_EQ(seen.findEndpoint(kHeadsetEndpointId)->currentMode, L"APO4-Movie APO4-Headphone");

    // The other client changes a control; this client's existing objects see it.
    for (auto &m : seen.findEndpoint(kHeadsetEndpointId)->modes)
        if (m.name == L"APO4-Movie APO4-Headphone")
            for (auto &c : m.controls)
                if (c.name == L"SFX:Ostrel-GEQ Band4 Gain")
                    c.value = -40;
    seen.findEndpoint(kHeadsetEndpointId)->currentMode = L"APO4-Voice APO4-Headphone";
    ASSERT_TRUE(saveStateFile(statePath, seen, error)) << error;
    EXPECT_EQ(controlValue(mode.get(), L"SFX:Ostrel-GEQ Band4 Gain"), -40);
    EXPECT_EQ(currentModeName(endpoint.get()), L"APO4-Voice APO4-Headphone");

    // No temporary files are left beside the state file, only the writers' lock.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              QStringList({QFileInfo(QString::fromStdString(statePath)).fileName(),
                           QFileInfo(QString::fromStdString(statePath)).fileName() + ".lock"}));
}

TEST_F(ApoLayer, JournalAndFaultInjection)
{
    useInMemoryState(defaultState());
    ComInit com;
    auto system = createSystem();
    auto endpoint = findEndpoint(system.get(), kHeadsetEndpointId);
    ASSERT_TRUE(endpoint);
    ComPtr<IZyphonOpMode> current;
    ASSERT_EQ(endpoint->GetCurrentOpMode(current.put()), S_OK);
    ComPtr<IZyphonAPOControlEnumerator> controls;
    ASSERT_EQ(current->GetControlEnumerator(0, controls.put()), S_OK);
    ComPtr<IZyphonAPOControl> control;
    ASSERT_EQ(controls->Next(control.put()), S_OK);

    // String controls offer the second control interface; integer ones do not.
    ComPtr<IZyphonAPOControl2> stringControl;
    EXPECT_EQ(control.as(IID_IZyphonAPOControl2, stringControl), S_OK);
    ComPtr<IZyphonAPOControlEnumerator3> batch;
    ASSERT_EQ(controls.as(IID_IZyphonAPOControlEnumerator3, batch), S_OK);
    ComPtr<IZyphonAPOControl> band;
    BSTR bandName = SysAllocString(L"SFX:Ostrel-GEQ Band0 Gain");
    ASSERT_EQ(batch->FindControl(bandName, band.put()), S_OK);
    EXPECT_EQ(band.as(IID_IZyphonAPOControl2, stringControl), E_NOINTERFACE);

    clearJournal();
    injectFault("SetValue", E_FAIL, 1);
    EXPECT_EQ(band->SetValue(30), E_FAIL);
    EXPECT_EQ(band->SetValue(20), S_OK);
    int value = 0;
    EXPECT_EQ(band->GetValue(&value), S_OK);
    EXPECT_EQ(value, 20);
    const auto lines = journal();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("SetValue"), std::string::npos);
    EXPECT_NE(lines[1].find("SFX:Ostrel-GEQ Band0 Gain 20"), std::string::npos);

    ControlValueEntry entries[2] = {{bandName, {VT_I4, -60}}, {SysAllocString(L"SFX:Ostrel-GEQ Band1 Gain"), {VT_I4, 10}}};
    EXPECT_EQ(batch->SetControlValues(entries, 2), S_OK);
    EXPECT_EQ(controlValue(current.get(), L"SFX:Ostrel-GEQ Band0 Gain"), -60);
    EXPECT_EQ(controlValue(current.get(), L"SFX:Ostrel-GEQ Band1 Gain"), 10);
    SysFreeString(entries[1].name);
    SysFreeString(bandName);

    injectFault("Initialize", E_FAIL);
    HRESULT hr = S_OK;
    createSystem(&hr);
    EXPECT_EQ(hr, E_FAIL);
}

// A long-running process keeps only the latest calls in the journal.
TEST_F(ApoLayer, JournalKeepsTheLatestCallsOnly)
{
    useInMemoryState(defaultState());
    ComInit com;
    auto system = createSystem();
    auto current = headsetCurrentMode(system.get());
    ASSERT_TRUE(current);
    auto band = findControl(current.get(), L"SFX:Ostrel-GEQ Band5 Gain");
    ASSERT_TRUE(band);

    clearJournal();
    const int calls = int(kJournalLimit) + 50;
    for (int i = 0; i < calls; ++i)
        ASSERT_EQ(band->SetValue(i % 100), S_OK);
    const auto lines = journal();
    ASSERT_EQ(lines.size(), kJournalLimit);
    // Oldest first: the first 50 calls are gone, the last one is at the end.
    EXPECT_NE(lines.front().find("SFX:Ostrel-GEQ Band5 Gain " + std::to_string(50 % 100)), std::string::npos)
        << lines.front();
    EXPECT_NE(lines.back().find("SFX:Ostrel-GEQ Band5 Gain " + std::to_string((calls - 1) % 100)), std::string::npos)
        << lines.back();
}

namespace {
struct RecordingClient : IMMNotificationClient {
    std::mutex lock;
    std::vector<std::wstring> defaults, added, states, properties;
    HRESULT QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT OnDeviceStateChanged(LPCWSTR id, DWORD) override { return push(states, id); }
    HRESULT OnDeviceAdded(LPCWSTR id) override { return push(added, id); }
    HRESULT OnDeviceRemoved(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override
    {
        return flow == eRender && role == eMultimedia ? push(defaults, id) : S_OK;
    }
    HRESULT OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override
    {
        return key == PKEY_AudioEndpoint_FormFactor ? push(properties, id) : S_OK;
    }
    HRESULT push(std::vector<std::wstring> &list, LPCWSTR id)
    {
        std::lock_guard<std::mutex> g(lock);
        list.push_back(id ? id : L"");
        return S_OK;
    }
};
} // namespace

namespace {
// Waits for one form factor notification (delivered on the layer's watch thread).
struct FormFactorWaiter : RecordingClient {
    std::condition_variable changed;
    HRESULT OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override
    {
        RecordingClient::OnPropertyValueChanged(id, key);
        changed.notify_all();
        return S_OK;
    }
    bool waitForOne()
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(30), [&] { return !properties.empty(); });
    }
};

// A client registered with the device enumerator for as long as this lives:
// a check that ends a test early leaves no client behind for the next one.
class Registered {
public:
    explicit Registered(IMMNotificationClient *client) : m_client(client)
    {
        if (CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                             reinterpret_cast<void **>(m_devices.put())) == S_OK)
            m_registered = m_devices->RegisterEndpointNotificationCallback(client) == S_OK;
    }
    ~Registered() { unregister(); }
    Registered(const Registered &) = delete;
    Registered &operator=(const Registered &) = delete;
    bool ok() const { return m_registered; }
    bool unregister()
    {
        if (!m_registered)
            return false;
        m_registered = false;
        return m_devices->UnregisterEndpointNotificationCallback(m_client) == S_OK;
    }

private:
    ComPtr<IMMDeviceEnumerator> m_devices;
    IMMNotificationClient *m_client;
    bool m_registered = false;
};

// The headset's current mode and one of its controls, through a system of its own.
struct HeadsetControl {
    explicit HeadsetControl(const std::wstring &name = L"SFX:Ostrel-GEQ Band3 Gain")
    {
        if ((system = createSystem()) && (current = headsetCurrentMode(system.get())))
            control = findControl(current.get(), name);
    }
    ComPtr<IZyphonAPOSystem> system;
    ComPtr<IZyphonOpMode> current;
    ComPtr<IZyphonAPOControl> control;
};
} // namespace

TEST_F(ApoLayer, EndpointEnumeratorReportsPropertiesAndChanges)
{
    writeDefaultState();
    ComInit com;
    ComPtr<IMMDeviceEnumerator> devices;
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                               reinterpret_cast<void **>(devices.put())), S_OK);
    ComPtr<IMMDevice> device;
    ASSERT_EQ(devices->GetDefaultAudioEndpoint(eRender, eMultimedia, device.put()), S_OK);
    LPWSTR id = nullptr;
    ASSERT_EQ(device->GetId(&id), S_OK);
    EXPECT_EQ(std::wstring(id), kHeadsetEndpointId);
    CoTaskMemFree(id);
    EXPECT_EQ(devices->GetDefaultAudioEndpoint(eCapture, eMultimedia, device.put()), E_NOTFOUND);

    ASSERT_EQ(devices->GetDevice(kSpeakerEndpointId, device.put()), S_OK);
    ComPtr<IPropertyStore> props;
    ASSERT_EQ(device->OpenPropertyStore(STGM_READ, props.put()), S_OK);
    PROPVARIANT v;
    ASSERT_EQ(props->GetValue(PKEY_AudioEndpoint_FormFactor, &v), S_OK);
    EXPECT_EQ(v.vt, VT_UI4);
    EXPECT_EQ(v.ulVal, 1u);
    ASSERT_EQ(props->GetValue(PKEY_AudioEndpoint_GUID, &v), S_OK);
    EXPECT_EQ(std::wstring(v.pwszVal), L"{3C9D2B7A-1E4F-4B6C-8D5A-7F0E1D2C3B4A}");
    PropVariantClear(&v);
    ComPtr<IAudioClient> client;
    ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void **>(client.put())), S_OK);
    WAVEFORMATEX *format = nullptr;
    ASSERT_EQ(client->GetMixFormat(&format), S_OK);
    EXPECT_EQ(format->nChannels, 2);
    CoTaskMemFree(format);

    RecordingClient watcher;
    ASSERT_EQ(devices->RegisterEndpointNotificationCallback(&watcher), S_OK);
    // Another process (apo-sim) changes the default device and a form factor.
    State s;
    std::string error;
    ASSERT_TRUE(loadStateFile(statePath, s, error));
    s.defaultRenderId = kSpeakerEndpointId;
    s.findEndpoint(kHeadsetEndpointId)->formFactor = 5;
    Endpoint extra = s.endpoints[1];
    extra.id = L"{0.0.0.00000000}.{11111111-2222-3333-4444-555555555555}";
    s.endpoints.push_back(extra);
    ASSERT_TRUE(saveStateFile(statePath, s, error));
    pollForChanges();
    ASSERT_EQ(devices->UnregisterEndpointNotificationCallback(&watcher), S_OK);
    std::lock_guard<std::mutex> g(watcher.lock);
    EXPECT_EQ(watcher.defaults, std::vector<std::wstring>{kSpeakerEndpointId});
    EXPECT_EQ(watcher.properties, std::vector<std::wstring>{kHeadsetEndpointId});
    EXPECT_EQ(watcher.added, std::vector<std::wstring>{extra.id});
}

TEST_F(ApoLayer, UsbPresenceFromSysfsFixtureAndFromTheSimulatedState)
{
    QTemporaryDir sysfs;
    auto device = [&](const QString &name, const QByteArray &vid, const QByteArray &pid, const QByteArray &serial) {
        QDir(sysfs.path()).mkpath(name);
        testsupport::writeAll(sysfs.path() + "/" + name + "/idVendor", vid + "\n");
        testsupport::writeAll(sysfs.path() + "/" + name + "/idProduct", pid + "\n");
        if (!serial.isEmpty())
            testsupport::writeAll(sysfs.path() + "/" + name + "/serial", serial + "\n");
    };
    device("1-2", "2dbf", "0001", "abc123");
    device("1-3", "046d", "c52b", "");
    QDir(sysfs.path()).mkpath("1-2:1.0");  // an interface: no ids
    platform::setSettingOverride("usb.sysfsRoot", sysfs.path());
    QStringList ids;
    ASSERT_TRUE(platform::usbInstanceIds(ids));
    EXPECT_EQ(ids, (QStringList{"USB\\VID_2DBF&PID_0001\\abc123", "USB\\VID_046D&PID_C52B\\1-3"}));

    platform::setSettingOverride("usb.sysfsRoot", sysfs.path() + "/missing");
    EXPECT_FALSE(platform::usbInstanceIds(ids));

    platform::setSettingOverride("devices", "simulated");
    writeDefaultState();
    ASSERT_TRUE(platform::usbInstanceIds(ids));
    EXPECT_EQ(ids, QStringList{QString::fromStdWString(kHeadsetUsbInstanceId)});
}

// The control tool gives the simulated headset a state and changes it; the
// layer in this process sees each change.
TEST_F(ApoLayer, ControlToolCreatesAndChangesTheState)
{
    auto tool = [&](const QStringList &args) {
        QProcess p;
        p.start(testsupport::binDir() + "/apo-sim", QStringList{"--state", QString::fromStdString(statePath)} + args);
        EXPECT_TRUE(p.waitForFinished(10000));
        return p.exitCode();
    };
    EXPECT_EQ(tool({"show"}), 1);  // no state yet
    EXPECT_FALSE(present());
    ASSERT_EQ(tool({"init"}), 0);
    EXPECT_TRUE(present());

    EXPECT_EQ(tool({"mode", "headset", "Game2"}), 0);
    EXPECT_EQ(tool({"set", "headset", "Custom Audio APO4-Headphone", "SFX:Ostrel-GEQ Band2 Gain", "30"}), 0);
    EXPECT_EQ(tool({"default", "speakers"}), 0);
    EXPECT_EQ(tool({"unplug"}), 0);
    EXPECT_EQ(tool({"mode", "headset", "no such mode"}), 1);
    EXPECT_EQ(tool({"bogus"}), 2);

    State s;
    ASSERT_TRUE(snapshot(s));
    const Endpoint *headset = s.findEndpoint(kHeadsetEndpointId);
    ASSERT_NE(headset, nullptr);
    EXPECT_EQ(headset->currentMode, L"APO4-Game2 APO4-Headphone");
    EXPECT_EQ(s.defaultRenderId, kSpeakerEndpointId);
    EXPECT_TRUE(s.usbInstanceIds.empty());
    for (const auto &m : headset->modes) {
        for (const auto &c : m.controls) {
            if (c.name == L"SFX:Ostrel-GEQ Band2 Gain") {
                EXPECT_EQ(c.value, m.name == L"APO4-Custom Audio APO4-Headphone" ? 30 : 0) << toUtf8(m.name);
            }
        }
    }

    EXPECT_EQ(tool({"remove"}), 0);
    EXPECT_FALSE(present());
}

// With the folder watch running, this process's own changes are not read back
// from the file, while another process's change (apo-sim) still is.
TEST_F(ApoLayer, OwnChangesAreNotReadBackButAnotherProcesssChangeIs)
{
    writeDefaultState();
    ComInit com;
    FormFactorWaiter watcher;
    Registered registered(&watcher);
    ASSERT_TRUE(registered.ok());
    HeadsetControl headset;
    ASSERT_TRUE(headset.control);
    auto &current = headset.current;
    auto &band = headset.control;

    const unsigned long long readsBefore = stateFileReads();
    for (int value = 1; value <= 20; ++value)
        ASSERT_EQ(band->SetValue(value), S_OK);
    // The file holds the whole state, as written from scratch (only changed
    // modes' text is made again).
    State written;
    ASSERT_TRUE(snapshot(written));
    std::ifstream file(statePath, std::ios::binary);
    const std::string onDisk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(onDisk, writeStateText(written));

    // The watch thread takes the events in order: once it has reported the
    // other process's change it has looked at every one of our own writes.
    QProcess tool;
    tool.start(testsupport::binDir() + "/apo-sim",
               {"--state", QString::fromStdString(statePath), "formfactor", "headset", "5"});
    ASSERT_TRUE(tool.waitForFinished(10000));
    ASSERT_EQ(tool.exitCode(), 0);
    ASSERT_TRUE(watcher.waitForOne());
    ASSERT_TRUE(registered.unregister());

    EXPECT_EQ(stateFileReads() - readsBefore, 1u);  // apo-sim's change only
    State s;
    ASSERT_TRUE(snapshot(s));
    EXPECT_EQ(s.findEndpoint(kHeadsetEndpointId)->formFactor, 5);
    EXPECT_EQ(controlValue(current.get(), L"SFX:Ostrel-GEQ Band3 Gain"), 20);
}

// Our own replace of the file is a few steps in the watched folder (the
// temporary file made, written, closed, renamed): the watch thread sleeps
// through them, and the writer reads what they made, so the thread is not
// woken for our own change at all (it was once a step, then once a change).
// Each change is followed by a pause, so that the steps of one are not taken
// together with the next's.
TEST_F(ApoLayer, AnOwnChangeDoesNotWakeTheWatchThread)
{
    writeDefaultState();
    ComInit com;
    FormFactorWaiter watcher;
    Registered registered(&watcher);
    ASSERT_TRUE(registered.ok());
    HeadsetControl headset;
    ASSERT_TRUE(headset.control);
    auto &current = headset.current;
    auto &band = headset.control;
    ASSERT_EQ(band->SetValue(1), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long long before = testsupport::threadSwitches(0, "apo-watch", true);
    ASSERT_GE(before, 0) << "no watch thread found";
    constexpr int kChanges = 30;
    for (int value = 2; value < 2 + kChanges; ++value) {
        ASSERT_EQ(band->SetValue(value), S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    const long long wakes = testsupport::threadSwitches(0, "apo-watch", true) - before;
    EXPECT_LE(wakes, 2) << "woken " << wakes << " times by " << kChanges << " changes of our own";

    // It still hears another process's change, and reads it.
    QProcess tool;
    tool.start(testsupport::binDir() + "/apo-sim",
               {"--state", QString::fromStdString(statePath), "formfactor", "headset", "5"});
    ASSERT_TRUE(tool.waitForFinished(10000));
    ASSERT_EQ(tool.exitCode(), 0);
    ASSERT_TRUE(watcher.waitForOne());
    ASSERT_TRUE(registered.unregister());
    EXPECT_EQ(controlValue(current.get(), L"SFX:Ostrel-GEQ Band3 Gain"), 1 + kChanges);
}

namespace {
// CPU time (clock ticks) so far of this process's thread called `name`; -1 when none is.
long long threadCpuTicks(const std::string &name)
{
    const QDir tasks("/proc/self/task");
    long long found = -1;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + "/comm"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != QByteArray::fromStdString(name))
            continue;
        QFile stat(tasks.filePath(task + "/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The fields after the name in parentheses: utime and stime are the 12th and 13th.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            found = std::max(found, 0LL) + fields[11].toLongLong() + fields[12].toLongLong();
    }
    return found;
}
} // namespace

// The watch thread's folder watch is made anew (the state file's path moved
// to another folder) while a child process started just then still holds the
// old watch open: events in the old folder must not keep the thread awake.
TEST_F(ApoLayer, TheWatchThreadSleepsWhateverAnOldWatchStillHears)
{
    writeDefaultState();
    ComInit com;
    FormFactorWaiter watcher;
    Registered registered(&watcher);
    ASSERT_TRUE(registered.ok());
    const auto heard = [&](size_t n) {
        return testsupport::waitUntil([&] {
            std::lock_guard<std::mutex> g(watcher.lock);
            return watcher.properties.size() >= n;
        });
    };
    // Another writer's change is heard: the watch is set up and waited on.
    State other = defaultState();
    other.findEndpoint(kHeadsetEndpointId)->formFactor = 5;
    std::string error;
    ASSERT_TRUE(saveStateFile(statePath, other, error)) << error;
    ASSERT_TRUE(heard(1));

    // A child that holds every descriptor until told to go (as one does
    // between its start and its program).
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(hold[1]);
        char byte;
        (void)!::read(hold[0], &byte, 1);
        ::_exit(0);
    }
    ::close(hold[0]);

    QTemporaryDir elsewhere;
    const std::string moved = (elsewhere.path() + "/apo-state.txt").toStdString();
    other.findEndpoint(kHeadsetEndpointId)->formFactor = 3;
    const bool saved = elsewhere.isValid() && saveStateFile(moved, other, error);
    bool movedHeard = false;
    long long before = -1;
    long long spent = -1;
    if (child > 0 && saved) {
        setStateFilePath(moved);
        movedHeard = heard(2);
        // The old folder's watch, open in the child only, hears these.
        for (int i = 0; i < 20; ++i)
            std::ofstream(dir.path().toStdString() + "/unrelated-" + std::to_string(i)) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        before = threadCpuTicks("apo-watch");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        spent = threadCpuTicks("apo-watch") - before;
    }
    ::close(hold[1]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(registered.unregister());
    ASSERT_GT(child, 0) << "no child";
    ASSERT_TRUE(saved) << error;
    EXPECT_TRUE(movedHeard) << "the file at the new path was not read";
    ASSERT_GE(before, 0) << "no watch thread found";
    // Asleep it spends nothing; kept awake it spends all it is given.
    EXPECT_LE(spent, 5) << "the watch thread did not sleep";
}

namespace {
struct ValueClient : RecordingClient {
    std::atomic<int> lastFormFactor{-1};
    HRESULT heard()
    {
        State s;
        if (snapshot(s) && s.findEndpoint(kHeadsetEndpointId))
            lastFormFactor = s.findEndpoint(kHeadsetEndpointId)->formFactor;
        return S_OK;
    }
    HRESULT OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return heard(); }
    HRESULT OnDeviceAdded(LPCWSTR) override { return heard(); }
    HRESULT OnDeviceStateChanged(LPCWSTR, DWORD) override { return heard(); }
};
} // namespace

// Another writer may write the file where it is and leave its size and time
// as they were (a copy that keeps times, a fixed-width field changed in
// place): after our own write, the file's stamp is still the one we wrote,
// yet the change is heard and read.
TEST_F(ApoLayer, AChangeWrittenInPlaceKeepingSizeAndTimeIsHeard)
{
    writeDefaultState();
    ComInit com;
    ValueClient client;
    Registered registered(&client);
    ASSERT_TRUE(registered.ok());
    HeadsetControl headset;
    auto &current = headset.current;
    auto &band = headset.control;
    bool changed = false;
    bool heard = false;
    std::string error;
    if (band && band->SetValue(7) == S_OK) {
        // Our own write first; then the other writer's, as described above.
        State st;
        struct stat before {};
        if (loadStateFile(statePath, st, error) && ::stat(statePath.c_str(), &before) == 0) {
            const int was = st.findEndpoint(kHeadsetEndpointId)->formFactor;
            st.findEndpoint(kHeadsetEndpointId)->formFactor = was == 5 ? 4 : 5;  // one digit for another
            const std::string text = writeStateText(st);
            const timespec times[2] = {before.st_atim, before.st_mtim};
            struct stat after {};
            {
                // Held while the other writer works: the watch thread, woken
                // by the write, looks only once the time is back.
                ChangeGroup holdingTheWatch;
                {
                    std::ofstream out(statePath, std::ios::binary | std::ios::trunc);
                    out << text;
                }
                changed = off_t(text.size()) == before.st_size
                          && ::utimensat(AT_FDCWD, statePath.c_str(), times, 0) == 0
                          && ::stat(statePath.c_str(), &after) == 0 && after.st_ino == before.st_ino
                          && after.st_mtim.tv_sec == before.st_mtim.tv_sec
                          && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
            }
            const int want = st.findEndpoint(kHeadsetEndpointId)->formFactor;
            heard = changed && testsupport::waitUntil([&] { return client.lastFormFactor == want; });
        }
    }
    ASSERT_TRUE(registered.unregister());
    ASSERT_TRUE(band);
    ASSERT_TRUE(changed) << "the file could not be written so " << error;
    EXPECT_TRUE(heard) << "the change was not heard";
    EXPECT_EQ(controlValue(current.get(), L"SFX:Ostrel-GEQ Band3 Gain"), 7);
}

// Another writer's change is read taking the unchanged modes from the reading
// before: whatever changed, the state is the one a fresh reading of the file gives.
TEST_F(ApoLayer, AChangeByAnotherWriterReadsAsAFreshReadingDoes)
{
    writeDefaultState();
    auto replaceFile = [&](const std::string &text) {
        const std::string temp = statePath + ".other";
        std::ofstream(temp, std::ios::binary | std::ios::trunc) << text;
        return std::rename(temp.c_str(), statePath.c_str()) == 0;
    };
    struct Case {
        const char *what;
        std::function<std::string(State &)> change;  // the other writer's text
    };
    auto plain = [](State &st) { return writeStateText(st); };
    const Case cases[] = {
        {"form factor", [&](State &st) { st.findEndpoint(kHeadsetEndpointId)->formFactor = 2; return plain(st); }},
        {"a control of the second mode",
         [&](State &st) { st.findEndpoint(kHeadsetEndpointId)->modes.at(1).controls.at(0).value += 7; return plain(st); }},
        {"the first mode removed",
         [&](State &st) { auto &m = st.findEndpoint(kHeadsetEndpointId)->modes; m.erase(m.begin()); return plain(st); }},
        {"a mode added",
         [&](State &st) { auto &m = st.findEndpoint(kHeadsetEndpointId)->modes; m.push_back(m.front()); return plain(st); }},
        {"CR LF line ends",
         [&](State &st) {
             std::string crlf;
             for (char c : plain(st)) {
                 if (c == '\n')
                     crlf += '\r';
                 crlf += c;
             }
             return crlf;
         }},
        {"back to LF, a description changed",
         [&](State &st) { st.findEndpoint(kHeadsetEndpointId)->modes.back().description = L"Other"; return plain(st); }},
        {"the first endpoint removed", [&](State &st) { st.endpoints.erase(st.endpoints.begin()); return plain(st); }},
    };
    for (bool ownChangeFirst : {false, true}) {
        writeDefaultState();
        for (const Case &c : cases) {
            State before;
            ASSERT_TRUE(snapshot(before)) << c.what;  // the layer has read the file
            if (ownChangeFirst) {
                ASSERT_TRUE(update([](State &st) { st.endpoints.back().state ^= 1; })) << c.what;
            }
            State other;
            std::string error;
            ASSERT_TRUE(loadStateFile(statePath, other, error)) << error;
            ASSERT_TRUE(replaceFile(c.change(other))) << c.what;

            State read, fresh;
            ASSERT_TRUE(snapshot(read)) << c.what;
            ASSERT_TRUE(loadStateFile(statePath, fresh, error)) << error;
            EXPECT_EQ(writeStateText(read), writeStateText(fresh)) << c.what << (ownChangeFirst ? " (after an own change)" : "");
        }
    }
}

// A link left under the temporary name is replaced, never written through.
TEST_F(ApoLayer, SavingNeverWritesThroughALinkAtTheTemporaryName)
{
    const QString victim = dir.path() + "/victim.txt";
    ASSERT_TRUE(testsupport::writeAll(victim, "keep me"));
    const QString temp = QString::fromStdString(statePath) + ".tmp." + QString::number(QCoreApplication::applicationPid());
    ASSERT_TRUE(QFile::link(victim, temp));
    std::string error;
    ASSERT_TRUE(saveStateFile(statePath, defaultState(), error)) << error;
    EXPECT_EQ(testsupport::readAll(victim), QByteArray("keep me"));
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_TRUE(present());
}

namespace {
// The words of one command line as a shell splits them: blanks separate,
// double quotes group, a '#' outside quotes starts a comment.
QStringList shellWords(const QString &line)
{
    QStringList words;
    QString word;
    bool quoted = false, inWord = false;
    for (const QChar c : line) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && c == '#') {
            break;
        } else if (!quoted && c.isSpace()) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    return words;
}
} // namespace

// Every apo-sim command of the layer's README runs as written (alternatives
// "a | b" one after the other) and does what it says.
TEST_F(ApoLayer, ReadmeCommandsRunAsWritten)
{
    const QString readme = testsupport::sourceDir() + "/platform/apo/README.md";
    const QStringList lines = QString::fromUtf8(testsupport::readAll(readme)).split('\n');
    QList<QStringList> commands;
    for (const QString &line : lines) {
        const QStringList words = shellWords(line);
        if (words.size() < 2 || words.first() != "apo-sim")
            continue;
        const int bar = words.indexOf("|");
        if (bar == 2 && words.size() == 4) {
            commands << QStringList{words[1]} << QStringList{words[3]};
        } else {
            commands << words.mid(1);
        }
    }
    ASSERT_GE(commands.size(), 10) << "the README's commands were not found in " << readme.toStdString();

    for (const QStringList &args : commands) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess p;
        p.start(testsupport::binDir() + "/apo-sim", QStringList{"--state", QString::fromStdString(statePath)} + args);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        const QString cmd = args.first();
        State s;
        if (cmd == "remove") {
            EXPECT_FALSE(present());
            continue;
        }
        ASSERT_TRUE(snapshot(s));
        const Endpoint *headset = s.findEndpoint(kHeadsetEndpointId);
        ASSERT_NE(headset, nullptr);
        if (cmd == "mode") {
            EXPECT_EQ(headset->currentMode, L"APO4-Movie APO4-Headphone");
        } else if (cmd == "set") {
            for (const auto &m : headset->modes) {
                for (const auto &c : m.controls) {
                    if (c.name == L"SFX:Ostrel-GEQ Band2 Gain") {
                        EXPECT_EQ(c.value, m.name.find(L"Custom") != std::wstring::npos ? 30 : 0) << toUtf8(m.name);
                    }
                }
            }
        } else if (cmd == "get") {
            EXPECT_FALSE(p.readAllStandardOutput().trimmed().isEmpty());
        } else if (cmd == "default") {
            EXPECT_EQ(s.defaultRenderId, kSpeakerEndpointId);
        } else if (cmd == "formfactor") {
            EXPECT_EQ(headset->formFactor, 1);
        } else if (cmd == "unplug") {
            EXPECT_TRUE(s.usbInstanceIds.empty());
        }
    }
}

// The tool's help names every command form the project README gives, as
// written there, and asking for it is no error.
TEST_F(ApoLayer, HelpNamesEveryCommandFormOfTheReadme)
{
    const QString readme = QString::fromUtf8(testsupport::readAll(testsupport::sourceDir() + "/README.md"));
    const int start = readme.indexOf("`apo-sim [--state FILE] ");
    ASSERT_GE(start, 0);
    const int from = start + int(strlen("`apo-sim [--state FILE] "));
    const int end = readme.indexOf('`', from);
    ASSERT_GT(end, from);
    QString forms = readme.mid(from, end - from);
    forms.replace('\n', ' ');
    const QStringList parts = forms.split(" | ", Qt::SkipEmptyParts);
    ASSERT_GE(parts.size(), 10) << forms.toStdString();

    QProcess p;
    p.start(testsupport::binDir() + "/apo-sim", {"--help"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    const QString help = QString::fromUtf8(p.readAllStandardOutput());
    for (const QString &form : parts)
        EXPECT_TRUE(help.contains(form.trimmed())) << "help lacks \"" << form.trimmed().toStdString() << "\":\n"
                                                  << help.toStdString();
}

// Names are matched as the control centre matches them; bad values are refused.
TEST_F(ApoLayer, ControlToolMatchesNamesInAnyCaseAndRefusesBadValues)
{
    auto tool = [&](const QStringList &args, QByteArray *out = nullptr) {
        QProcess p;
        p.start(testsupport::binDir() + "/apo-sim", QStringList{"--state", QString::fromStdString(statePath)} + args);
        EXPECT_TRUE(p.waitForFinished(10000));
        if (out)
            *out = p.readAllStandardOutput();
        return p.exitCode();
    };
    ASSERT_EQ(tool({"init"}), 0);
    EXPECT_EQ(tool({"mode", "headset", "GAME2"}), 0);
    EXPECT_EQ(tool({"set", "HEADPHONES", "custom audio", "sfx:ostrel-geq band4 gain", "-20"}), 0);
    QByteArray out;
    EXPECT_EQ(tool({"get", "headset", "CUSTOM", "Band4"}, &out), 0);
    EXPECT_EQ(out.trimmed(), QByteArray("-20"));
    // A control named exactly is taken before one that only contains the name.
    EXPECT_EQ(tool({"get", "headset", "custom", "ostrel-de enable"}, &out), 0);
    EXPECT_EQ(tool({"set", "headset", "custom", "Band4", "twelve"}), 1);
    EXPECT_EQ(tool({"set", "headset", "custom", "Band4", "12abc"}), 1);
    EXPECT_EQ(tool({"set", "headset", "custom", "no such control", "1"}), 1);
    EXPECT_EQ(tool({"formfactor", "headset", "x"}), 1);
    EXPECT_EQ(tool({"get", "headset", "custom", "Band4"}, &out), 0);
    EXPECT_EQ(out.trimmed(), QByteArray("-20"));
    State s;
    ASSERT_TRUE(snapshot(s));
    EXPECT_EQ(s.findEndpoint(kHeadsetEndpointId)->currentMode, L"APO4-Game2 APO4-Headphone");
    EXPECT_EQ(s.findEndpoint(kHeadsetEndpointId)->formFactor, 3);
}

namespace {
ComPtr<IZyphonOpMode> modeNamed(IZyphonEndpointInfo *endpoint, const std::wstring &wanted)
{
    ComPtr<IZyphonOpModeEnumerator> modes;
    ComPtr<IZyphonOpMode> mode;
    if (FAILED(endpoint->GetOpModeEnumerator(modes.put())))
        return mode;
    while (modes->Next(mode.put()) == S_OK) {
        BstrHolder name;
        mode->GetName(name.put());
        if (name.str() == wanted)
            return mode;
    }
    return ComPtr<IZyphonOpMode>();
}

std::string fileText(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}
} // namespace

// A mode switch writes the modes' kept texts without comparing them again; the
// file must still hold every mode as it is now, after our own control changes
// and after another process changed a mode.
TEST_F(ApoLayer, AModeSwitchWritesEveryModeAsItIsNow)
{
    writeDefaultState();
    ComInit com;
    auto system = createSystem();
    ASSERT_TRUE(system);
    auto endpoint = findEndpoint(system.get(), kHeadsetEndpointId);
    ASSERT_TRUE(endpoint);
    auto movie = modeNamed(endpoint.get(), L"APO4-Movie APO4-Headphone");
    auto music = modeNamed(endpoint.get(), L"APO4-Music APO4-Headphone");
    ASSERT_TRUE(movie);
    ASSERT_TRUE(music);
    auto band = findControl(movie.get(), L"SFX:Ostrel-GEQ Band3 Gain");
    ASSERT_TRUE(band);

    struct Step {
        const char *what;
        std::function<void()> change;
        int expectedBand3;
    };
    const Step steps[] = {
        {"a switch alone", [] {}, -9999},
        {"a switch after our own control change", [&] { ASSERT_EQ(band->SetValue(11), S_OK); }, 11},
        {"a switch after another process changed the mode",
         [&] {
             QProcess tool;
             tool.start(testsupport::binDir() + "/apo-sim", {"--state", QString::fromStdString(statePath), "set",
                                                               "headset", "APO4-Movie", "SFX:Ostrel-GEQ Band3 Gain", "-17"});
             ASSERT_TRUE(tool.waitForFinished(10000));
             ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
         },
         -17},
    };
    bool onMovie = false;
    for (const Step &step : steps) {
        step.change();
        onMovie = !onMovie;
        ASSERT_EQ(endpoint->SetCurrentOpMode(onMovie ? movie.get() : music.get()), S_OK) << step.what;
        State written;
        std::string error;
        ASSERT_TRUE(loadStateFile(statePath, written, error)) << step.what << error;
        EXPECT_EQ(fileText(statePath), writeStateText(written)) << step.what;
        const Endpoint *headset = written.findEndpoint(kHeadsetEndpointId);
        EXPECT_EQ(headset->currentMode, onMovie ? L"APO4-Movie APO4-Headphone" : L"APO4-Music APO4-Headphone")
            << step.what;
        if (step.expectedBand3 != -9999) {
            int found = -9999;
            for (const auto &m : headset->modes)
                if (m.name == L"APO4-Movie APO4-Headphone")
                    for (const auto &c : m.controls)
                        if (c.name == L"SFX:Ostrel-GEQ Band3 Gain")
                            found = c.value;
            EXPECT_EQ(found, step.expectedBand3) << step.what;
        }
    }
}
