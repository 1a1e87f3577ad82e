// The endpoint watcher and the controller on the simulated processing object.
#include "ApoControllerSystem.h"
#include "DeviceWatcherUtility/DeviceWatcher.h"
#include "ServiceSleep.h"
#include "ServiceState.h"
#include "ServiceTestSupport.h"
#include "platform/svclog/Text.h"
#include "platform/apo/Com.h"
#include "platform/apo/SimulatedApo.h"
#include "platform/svcstate/StateFile.h"
#include "ZyphonApoService.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>

#include <chrono>
#include <cwctype>
#include <condition_variable>
#include <thread>

using namespace DeviceWatcherUtility;
using namespace ZyphonService;
namespace sim = apo::sim;

namespace {

const std::wstring kHeadset = sim::kHeadsetEndpointId;
const std::wstring kSpeakers = sim::kSpeakerEndpointId;

// Looks up a control by exact mode name and control name on one endpoint of the given state. The
// endpoint must be in s, because findEndpoint's result is dereferenced unchecked. The pointer
// returned points into s, so it is only good while s lives and is unchanged; a miss on either name
// gives nullptr.
sim::Control *controlIn(sim::State &s, const std::wstring &endpoint, const std::wstring &mode, const std::wstring &name)
{
    sim::Endpoint *e = s.findEndpoint(endpoint);
    for (auto &m : e->modes)
        if (m.name == mode)
            for (auto &c : m.controls)
                if (c.name == name)
                    return &c;
    return nullptr;
}

// Takes a fresh snapshot on each call, so it sees what the controller wrote just before. A missing
// mode or control gives -999 rather than a value the tests set.
int valueIn(const std::wstring &endpoint, const std::wstring &mode, const std::wstring &name)
{
    sim::State s;
    sim::snapshot(s);
    sim::Control *c = controlIn(s, endpoint, mode, name);
    return c ? c->value : -999;
}

std::wstring textIn(const std::wstring &endpoint, const std::wstring &mode, const std::wstring &name)
{
    sim::State s;
    sim::snapshot(s);
    sim::Control *c = controlIn(s, endpoint, mode, name);
    return c ? c->text : L"<none>";
}

// Current mode name of an endpoint, read from a fresh snapshot.
std::wstring currentModeOf(const std::wstring &endpoint)
{
    sim::State s;
    sim::snapshot(s);
    return s.findEndpoint(endpoint)->currentMode;
}

// Builds the name the headset's modes carry: for example "APO4-Music" gives "APO4-Music
// APO4-Headphone".
std::wstring headphoneMode(const wchar_t *tag)
{
    return std::wstring(tag) + L" APO4-Headphone";
}

// Each test starts from the simulated default state, with an empty journal and no injected faults,
// and with COM initialised multithreaded on the test thread. The members below are built before
// SetUp runs, so the config file, the log capture and the recorded sleeps are in place for the
// whole test. They are torn down after TearDown, in reverse order.
class ServiceOnSimulatedApo : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::useInMemoryState(sim::defaultState());
        sim::clearJournal();
        sim::clearFaults();
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }
    void TearDown() override
    {
        CoUninitialize();
        sim::clearInMemoryState();
    }

    // The base configuration names only a state file; tests that need runtime, group or state
    // settings call rewrite on it.
    servicetest::ConfigFile config{"state.file = " + std::string("/tmp/apo-service-test-state-unused") + "\n"};
    servicetest::ServiceLogCapture log;
    servicetest::ReadySleeps sleeps;
};

// Start first reports the default endpoint's form factor and speaker layout as two records. Each
// step then changes the simulated state and checks the records it causes, in order.
TEST_F(ServiceOnSimulatedApo, WatcherTurnsEndpointChangesIntoEvents)
{
    DeviceWatcher watcher;
    servicetest::Collector events(watcher.AddListener());
    sleeps.watch(events);

    ASSERT_TRUE(watcher.Start(nullptr));
    auto r = events.waitFor(2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].eventType, EventFormFactorChanged);
    EXPECT_EQ(r[0].formFactor, 1);  // headphones
    EXPECT_EQ(r[0].isDefaultEndpoint, 1);
    GUID headsetGuid;
    ASSERT_TRUE(DeviceWatcher::parseGuid(L"{8A2F6C1E-5B3D-4E7A-9C21-3F4D5E6A7B80}", headsetGuid));
    EXPECT_TRUE(r[0].endpointGuid == headsetGuid);
    EXPECT_EQ(r[1].eventType, EventSpeakerConfigChanged);
    EXPECT_EQ(r[1].stereoConfig, 1);

    // expectedTypes and expectedFormFactors are parallel: entry i describes the i-th record the
    // step must produce.
    struct Step {
        const char *what;
        std::function<void(sim::State &)> change;
        std::vector<uint32_t> expectedTypes;
        std::vector<int> expectedFormFactors;
    };
    // Steps run in order and build on each other's state. A change to an endpoint that is not the
    // default gives no record, and moving the default gives two records: the move and the new
    // endpoint's layout.
    const Step steps[] = {
        {"headset becomes speakers", [](sim::State &s) { s.findEndpoint(kHeadset)->formFactor = 1; },
         {EventFormFactorChanged}, {2}},
        {"speaker mask of another endpoint", [](sim::State &s) { s.findEndpoint(kSpeakers)->physicalSpeakers = 63; },
         {}, {}},
        {"default moves to the speakers", [](sim::State &s) { s.defaultRenderId = kSpeakers; },
         {EventDefaultDeviceChanged, EventSpeakerConfigChanged}, {2, 3}},
        {"5.1 on the default endpoint", [](sim::State &s) { s.findEndpoint(kSpeakers)->fullRangeSpeakers = 63; },
         {EventSpeakerConfigChanged}, {3}},
        {"an endpoint is added",
         [](sim::State &s) {
             // The added endpoint is a copy of the last one with only its id changed, so nothing
             // but the addition differs.
             sim::Endpoint e = s.endpoints.back();
             e.id = L"{0.0.0.00000000}.{11111111-2222-3333-4444-555555555555}";
             s.endpoints.push_back(e);
         },
         {EventEndpointAdded}, {3}},
        {"a state change of the default endpoint", [](sim::State &s) { s.findEndpoint(kSpeakers)->state = 9; },
         {EventDeviceStateChanged}, {3}},
    };
    // Clearing before each change means waitFor counts only this step's records. For the step that
    // expects none, waitFor(0) returns at once with whatever has arrived.
    for (const Step &step : steps) {
        events.clear();
        sim::update(step.change);
        // The watcher has handled this change before the next one comes: a
        // notification that another thread still delivers would otherwise be
        // judged against the next step's state.
        sim::pollForChanges();
        // waitFor is bounded, so a missing record shows up as a short vector in the comparison
        // below rather than as a hang.
        auto got = events.waitFor(step.expectedTypes.size());
        std::vector<uint32_t> types;
        std::vector<int> ffs;
        for (const auto &rec : got) {
            types.push_back(rec.eventType);
            ffs.push_back(rec.formFactor);
        }
        EXPECT_EQ(types, step.expectedTypes) << step.what;
        EXPECT_EQ(ffs, step.expectedFormFactors) << step.what;
    }
    // The last layout change gave the default endpoint a full-range mask of 63, so the watcher no
    // longer reports stereo.
    EXPECT_FALSE(watcher.stereo());

    // Stop sends a StopListening record to each listener and drops all of them. A second Stop
    // returns false because nothing is running any more.
    events.clear();
    EXPECT_TRUE(watcher.Stop());
    EXPECT_EQ(events.waitFor(1).front().eventType, EventStopListening);
    EXPECT_EQ(watcher.ListenerCount(), 0u);
    EXPECT_FALSE(watcher.Stop());
}

// formFactorOf leaves its output untouched when the endpoint has no form factor: 7 stays 7.
TEST_F(ServiceOnSimulatedApo, EndpointQueries)
{
    int ff = -1;
    EXPECT_TRUE(DeviceWatcher::formFactorOf(kSpeakers, ff));
    EXPECT_EQ(ff, 2);
    sim::update([](sim::State &s) { s.findEndpoint(kSpeakers)->formFactor = -1; });
    ff = 7;
    EXPECT_FALSE(DeviceWatcher::formFactorOf(kSpeakers, ff));
    EXPECT_EQ(ff, 7);
    // Physical speakers 0 with a two-channel mix counts as stereo.
    sim::update([](sim::State &s) {
        s.findEndpoint(kSpeakers)->fullRangeSpeakers = 0;
        s.findEndpoint(kSpeakers)->physicalSpeakers = 0;
        s.findEndpoint(kSpeakers)->mixChannels = 2;
    });
    // With both speaker masks at zero, the answer comes from the mix channel count: 2 counts as
    // stereo, 6 does not.
    EXPECT_TRUE(DeviceWatcher::isStereo(kSpeakers));
    sim::update([](sim::State &s) { s.findEndpoint(kSpeakers)->mixChannels = 6; });
    EXPECT_FALSE(DeviceWatcher::isStereo(kSpeakers));
    EXPECT_TRUE(DeviceWatcher::isDefaultRenderEndpoint(kHeadset));
    EXPECT_FALSE(DeviceWatcher::isDefaultRenderEndpoint(kSpeakers));
    // Ids compare ignoring case, as the system compares them.
    std::wstring upper = kHeadset;
    // Upper-cases every character of the headset id to check that id comparisons ignore case.
    for (auto &c : upper)
        c = static_cast<wchar_t>(std::towupper(c));
    EXPECT_TRUE(DeviceWatcher::isDefaultRenderEndpoint(upper));
    // endpointIdsMatch accepts a fragment of the id, while sameEndpointId needs the whole id.
    EXPECT_TRUE(DeviceWatcher::endpointIdsMatch(upper, L"{8a2f6c1e-5b3d"));
    EXPECT_FALSE(DeviceWatcher::sameEndpointId(upper, L"{8a2f6c1e-5b3d"));
}

// The runtime folder name of 120 'r' characters makes the socket path too long, so the start-up
// fails with ENAMETOOLONG. The stop comes from another thread right after Start. Whichever way
// they meet, the service must end stopped, the watcher unregistered and the controller empty.
TEST_F(ServiceOnSimulatedApo, AStopDuringAFailingStartUpEndsTheService)
{
    // A socket path the system cannot take fails the start-up at its first
    // step; a stop that comes at the same time ends the service either way.
    const std::string dir = config.dir();
    // The allowed group is the process's own group, so only the path can fail the start-up; if the
    // lookup gives null, "root" is used.
    const group *own = ::getgrgid(::getgid());
    config.rewrite("state.file = " + dir + "/state\nrpc.runtimeDir = " + dir + "/" + std::string(120, 'r')
                   + "\nrpc.allowedGroup = " + std::string(own ? own->gr_name : "root") + "\n");
    {
        // The service lives in its own scope so that its destructor has run before the global
        // watcher and controller are checked.
        ZyphonService::ZyphonApoService service(false);
        service.Start(0, nullptr);
        std::thread stopper([&] { service.Stop(); });
        stopper.join();
        EXPECT_EQ(service.startupStatus(), ENAMETOOLONG);
        EXPECT_EQ(service.status().currentState, ZyphonService::SERVICE_STOPPED);
    }
    EXPECT_FALSE(DeviceWatcherUtility::deviceWatcher().registered());
    EXPECT_EQ(ZyphonService::controller().entryCount(), 0u);
    // The controller logs this line when it finds the object, so its absence shows the failed
    // start never reached the object.
    EXPECT_FALSE(log.contains("Found APO on default endpoint")) << "the failed start touched the processing object";
}

// Only the 300 ms wait blocks: it marks the start-up as paused and holds it until resume is set.
// Every other wait returns at once.
TEST_F(ServiceOnSimulatedApo, AStopDuringTheStartUpsPauseEndsTheService)
{
    const std::string dir = config.dir();
    const group *own = ::getgrgid(::getgid());
    config.rewrite("state.file = " + dir + "/state\nrpc.runtimeDir = " + dir + "/rt\nrpc.allowedGroup = "
                   + std::string(own ? own->gr_name : "root") + "\n");
    // The start-up's pause holds it until the stop is under way.
    std::mutex lock;
    std::condition_variable cond;
    bool paused = false, resume = false;
    // The lock and condition variable are shared by the paused start-up thread and the test
    // thread, which hand paused and resume back and forth.
    ZyphonService::setSleeper([&](int ms) {
        if (ms != 300)
            return;
        std::unique_lock<std::mutex> l(lock);
        paused = true;
        cond.notify_all();
        cond.wait(l, [&] { return resume; });
    });
    {
        ZyphonService::ZyphonApoService service(false);
        service.Start(0, nullptr);
        {
            std::unique_lock<std::mutex> l(lock);
            // Bounded at 10 seconds, so a start-up that never reaches its pause fails the test
            // instead of hanging it.
            ASSERT_TRUE(cond.wait_for(l, std::chrono::seconds(10), [&] { return paused; }));
        }
        std::thread stopper([&] { service.Stop(); });
        // Let the stop reach its wait for the start-up, then let the start-up go on.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The log line shows that OnStop has begun. The extra 50 ms gives the stop time to reach
        // its wait for the start-up before the start-up is let go.
        while (!log.contains("ZyphonApoService in OnStop") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        {
            std::lock_guard<std::mutex> l(lock);
            resume = true;
        }
        cond.notify_all();
        stopper.join();
        // The start-up completed with status 0 even though a stop was pending; the stop then tore
        // it down.
        EXPECT_EQ(service.startupStatus(), 0);
        EXPECT_EQ(service.status().currentState, ZyphonService::SERVICE_STOPPED);
    }
    EXPECT_FALSE(DeviceWatcherUtility::deviceWatcher().registered());
    EXPECT_EQ(ZyphonService::controller().entryCount(), 0u);
    struct stat st {};
    // After the stop, the socket file in the runtime folder must no longer exist, so stat fails.
    EXPECT_NE(::stat((dir + "/rt/ZyphonSonvexV2ApoControllerRpcEndpoint").c_str(), &st), 0) << "the socket is removed";
}

// Gives each test a fresh controller initialised with no listener and no endpoint id. It is
// destroyed before the base TearDown, while COM and the simulated state still exist.
class ControllerTest : public ServiceOnSimulatedApo {
protected:
    void SetUp() override
    {
        ServiceOnSimulatedApo::SetUp();
        controller = std::make_unique<ApoControllerSystem>();
        controller->Initialize(nullptr, nullptr);
    }
    void TearDown() override
    {
        controller.reset();
        ServiceOnSimulatedApo::TearDown();
    }
    std::unique_ptr<ApoControllerSystem> controller;
};

// From the default state, the controller finds the object on the headset with two entries, mode
// index 0 and the vendor's own processing.
TEST_F(ControllerTest, InitializeFindsTheObjectOnTheDefaultEndpoint)
{
    EXPECT_TRUE(controller->apoOnDefaultEndpoint);
    EXPECT_EQ(controller->entryCount(), 2u);
    EXPECT_EQ(controller->opModeIndex, 0);
    EXPECT_TRUE(controller->zyphonProcessing);
    EXPECT_EQ(controller->subsystemId(), L"2DBF");  // USB: from the SSID control
    EXPECT_FALSE(controller->oemDevice);
    EXPECT_TRUE(log.contains("Found APO on default endpoint"));
}

// A separate controller aimed at an id that no endpoint has finds no object, and any control write
// then fails.
TEST_F(ControllerTest, InitializeWithAnUnknownEndpointLeavesTheObjectAbsent)
{
    ApoControllerSystem other;
    std::wstring id = L"{no-such-endpoint}";
    other.Initialize(nullptr, &id);
    EXPECT_FALSE(other.apoOnDefaultEndpoint);
    EXPECT_FALSE(other.setControl(L"SFX:Ostrel-DE Level", 3));
}

// The cases share state. A failing case, with a mode out of range or mode 3 with speaker type 3,
// leaves the mode the last successful case set, which is Voice.
TEST_F(ControllerTest, OperatingModes)
{
    struct Case {
        int mode;
        int speaker;
        bool ok;
        const wchar_t *current;  // expected current mode afterwards
    };
    const Case cases[] = {
        {8, 1, true, L"APO4-Automatic"},
        {0, 0, true, L"APO4-Music"},  // speaker type plays no part: still the headphone mode
        {2, 2, true, L"APO4-Voice"},
        {9, 1, false, L"APO4-Voice"},
        {-1, 1, false, L"APO4-Voice"},
        {3, 3, false, L"APO4-Voice"},
    };
    // Each successful mode is set as its headphone variant on the headset, whatever speaker type
    // is passed.
    for (const Case &c : cases) {
        EXPECT_EQ(controller->set_OperatingMode(c.mode, c.speaker, false), c.ok) << c.mode;
        EXPECT_EQ(currentModeOf(kHeadset), headphoneMode(c.current)) << c.mode;
    }
    EXPECT_TRUE(log.contains("Set operating mode: APO4-Music SpeakerType: APO4-Internal Stereo"));
    bool found = false;
    // After the cases the current mode is Voice, which getOperatingMode reports as 2.
    EXPECT_EQ(controller->getOperatingMode(found), 2);
    EXPECT_TRUE(found);

    // Renames the current mode to a name the controller does not know, so getOperatingMode reports
    // kNoOpMode with found false.
    sim::update([](sim::State &s) {
        sim::Endpoint *e = s.findEndpoint(kHeadset);
        for (auto &m : e->modes)
            if (m.name == e->currentMode)
                m.name = L"Vendor Tuned";
        e->currentMode = L"Vendor Tuned";
    });
    found = false;
    EXPECT_EQ(controller->getOperatingMode(found), kNoOpMode);
    EXPECT_FALSE(found);
}

TEST_F(ControllerTest, ModeChangesAreAnnouncedOnlyWithAnotherClient)
{
    // Changes are announced only when the object is not the vendor's own processing.
    controller->zyphonProcessing = false;
    // waitReady before a raise ensures the reader is back in its read, so the record is not
    // missed.
    servicetest::Collector client(controller->AddListener());
    sleeps.watch(client);
    client.waitReady();
    // With one connection the change is not announced; with two it is. The last call passes false,
    // marking the controller's own change, so only mode 3 produces a record.
    controller->connectionCountCopy = 1;
    ASSERT_TRUE(controller->set_OperatingMode(1, 1, true));
    controller->connectionCountCopy = 2;
    ASSERT_TRUE(controller->set_OperatingMode(3, 1, true));
    ASSERT_TRUE(controller->set_OperatingMode(4, 1, false));  // the controller's own change
    auto r = client.waitFor(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].eventType, EventPresetModeChanged);
    EXPECT_EQ(r[0].presetMode, 3);
    EXPECT_EQ(r[0].apoOn, 1);

    client.waitReady();
    ASSERT_TRUE(controller->set_AutocontentMode(true, true));
    // The earlier record is not cleared, so the automatic-mode record is the second one.
    r = client.waitFor(2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].eventType, EventAutomaticModeSet);
    EXPECT_EQ(r[1].autoContentMode, 1);
    bool on = false;
    EXPECT_TRUE(controller->getAutomaticContentMode(on));
    EXPECT_TRUE(on);
}

// The controller's worker reads workerListener and forwards to clients. That listener is watched
// with a bound because the worker itself raises.
TEST_F(ControllerTest, FormFactorChangeSwitchesTheModeAndTellsTheClients)
{
    DeviceWatcher watcher;
    auto workerListener = watcher.AddListener();
    sleeps.watch(workerListener);
    controller->Initialize(workerListener, nullptr);
    servicetest::Collector client(controller->AddListener());
    sleeps.watch(client);
    controller->startDeviceEventWorker();
    // Voice is set first so that the switch the worker makes on a form-factor change can be seen
    // in the journal.
    ASSERT_TRUE(controller->set_OperatingMode(2, 1, false));
    ASSERT_TRUE(watcher.Start(nullptr));  // form factor none -> headphone

    auto r = client.waitFor(2);
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r[0].eventType, EventFormFactorChanged);
    EXPECT_EQ(r[0].formFactor, 1);
    EXPECT_EQ(r[0].apoOnValid, 1);
    EXPECT_EQ(r[0].reportPresence, 1);
    EXPECT_EQ(r[0].apoPresent, 1);
    EXPECT_EQ(r[1].eventType, EventSpeakerConfigChanged);
    EXPECT_EQ(controller->formFactor, 1);

    client.clear();
    sim::clearJournal();
    // Setting the simulated form factor to 1 is expected to produce form factor 2 in the forwarded
    // record and in the controller.
    sim::update([](sim::State &s) { s.findEndpoint(kHeadset)->formFactor = 1; });  // now speakers
    r = client.waitFor(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].formFactor, 2);
    EXPECT_EQ(controller->formFactor, 2);
    bool switched = false;
    // Scans the journal, cleared just before the change, for a SetCurrentOpMode that wrote Voice
    // back to the headset.
    for (const std::string &line : sim::journal())
        if (line.find("SetCurrentOpMode") != std::string::npos && line.find("APO4-Voice APO4-Headphone") != std::string::npos)
            switched = true;
    EXPECT_TRUE(switched);
    EXPECT_TRUE(log.contains("Setting Operating Mode from form factor change : 2"));

    // The same form factor again is neither acted on nor forwarded.
    client.clear();
    // Detaching the worker's listener from the watcher means only the two hand-written records
    // below reach the worker.
    watcher.RemoveListener(workerListener);
    DeviceEventPayload same;
    same.eventType = EventFormFactorChanged;
    same.formFactor = 2;
    // The repeat carries the form factor the controller already holds, so the worker must neither
    // act on it nor forward it.
    EventSource::WriteEvent(same, workerListener, 10);
    DeviceEventPayload stop;
    stop.eventType = EventStopListening;
    EventSource::WriteEvent(stop, workerListener, 10);
    r = client.waitFor(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].eventType, EventStopListening);  // the stop record is forwarded, the repeat was not
    controller->stopDeviceEventWorkers();
    watcher.Stop();
}

TEST_F(ControllerTest, AWorkerReadsTheListenerItWasStartedFor)
{
    // The worker is started on first, then the controller's listener is replaced at once. The
    // worker must still read first.
    auto first = EventListener::create();
    controller->setEventListener(first);
    controller->startDeviceEventWorker();
    // A rebinding client replaces the listener right after the worker was submitted.
    controller->setEventListener(EventListener::create());
    servicetest::Collector client(controller->AddListener());
    sleeps.watch(client);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls for up to 10 seconds until the worker sits in its read on first.
    while (!first->ready && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(first->ready);  // the worker sits on the listener it was started for
    DeviceEventPayload stop;
    stop.eventType = EventStopListening;
    // The stop record is written to first; forwarding it to the client proves the worker was
    // reading that listener.
    EventSource::WriteEvent(stop, first, 10);
    auto r = client.waitFor(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].eventType, EventStopListening);  // forwarded, then the worker ended
    controller->stopDeviceEventWorkers();
}

TEST_F(ControllerTest, DefaultDeviceChangeIsForwardedWithPresenceAndFormFactor)
{
    DeviceWatcher watcher;
    auto workerListener = watcher.AddListener();
    sleeps.watch(workerListener);
    controller->Initialize(workerListener, nullptr);
    servicetest::Collector client(controller->AddListener());
    sleeps.watch(client);
    controller->startDeviceEventWorker();
    ASSERT_TRUE(watcher.Start(nullptr));
    // Drops the two start-up records so that only those caused by the default change are counted.
    client.waitFor(2);  // the start-up records
    client.clear();

    sim::update([](sim::State &s) { s.defaultRenderId = kSpeakers; });
    // Default device, then the new form factor, the speaker record the worker adds for
    // external stereo, and the watcher's own speaker record, forwarded.
    auto r = client.waitFor(4);
    std::vector<uint32_t> types;
    for (const auto &rec : r)
        types.push_back(rec.eventType);
    EXPECT_EQ(types, (std::vector<uint32_t>{EventDefaultDeviceChanged, EventFormFactorChanged,
                                            EventSpeakerConfigChanged, EventSpeakerConfigChanged}));
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r[0].formFactor, 2);
    EXPECT_EQ(r[0].apoPresent, 1);  // the speakers carry the object too
    EXPECT_EQ(r[1].formFactor, 2);
    EXPECT_EQ(controller->formFactor, 2);
    EXPECT_TRUE(controller->apoOnDefaultEndpoint);
    EXPECT_TRUE(log.contains("Default device changed"));

    // A default endpoint without a form factor: forwarded, nothing else changes.
    client.clear();
    // A simulated form factor of -1 on the new default is expected to be forwarded as form factor
    // 3, while the controller keeps 2.
    sim::update([](sim::State &s) {
        s.findEndpoint(kHeadset)->formFactor = -1;
        s.defaultRenderId = kHeadset;
    });
    r = client.waitFor(1);
    ASSERT_GE(r.size(), 1u);
    EXPECT_EQ(r[0].eventType, EventDefaultDeviceChanged);
    EXPECT_EQ(r[0].formFactor, 3);
    EXPECT_EQ(controller->formFactor, 2);

    watcher.Stop();
    controller->stopDeviceEventWorkers();
}

// After Initialize the current mode is Music, so a plain setControl writes the Music headphone
// mode.
TEST_F(ControllerTest, NamedControls)
{
    const std::wstring music = headphoneMode(L"APO4-Music");
    const std::wstring offHp = headphoneMode(L"APO4-Off");
    const std::wstring movieExt = L"APO4-Movie APO4-External Stereo";
    const std::wstring offExt = L"APO4-Off APO4-External Stereo";

    EXPECT_TRUE(controller->setControl(L"SFX:Ostrel-DE Level", 9));
    EXPECT_EQ(valueIn(kHeadset, music, L"SFX:Ostrel-DE Level"), 9);
    EXPECT_FALSE(controller->setControl(L"SFX:No Such Control", 1));
    bool ok = false;
    EXPECT_EQ(controller->getControlValue(L"SFX:Ostrel-DE Level", ok), 9);
    EXPECT_TRUE(ok);
    // For this control, attribute B is 10 and attribute A is 0. An unknown control gives 0 with ok
    // set to false.
    EXPECT_EQ(controller->getControlAttributeB(L"SFX:Ostrel-DE Level", ok), 10);
    EXPECT_EQ(controller->getControlAttributeA(L"SFX:Ostrel-DE Level", ok), 0);
    EXPECT_EQ(controller->getControlValue(L"SFX:Nothing", ok), 0);
    EXPECT_FALSE(ok);

    // "PEREQ MODE": every headphone mode but the Off one.
    EXPECT_TRUE(controller->setControl(L"SFX:Ostrel-PEREQ MODE", 4));
    EXPECT_EQ(valueIn(kHeadset, headphoneMode(L"APO4-Game2"), L"SFX:Ostrel-PEREQ MODE"), 4);
    EXPECT_NE(valueIn(kHeadset, offHp, L"SFX:Ostrel-PEREQ MODE"), 4);
    EXPECT_NE(valueIn(kHeadset, movieExt, L"SFX:Ostrel-PEREQ MODE"), 4);

    // For all modes: the Off modes only for the last-set-mode control.
    EXPECT_TRUE(controller->setControlForAllOpModes(L"SFX:Ostrel-LC Loudness", 3));
    EXPECT_EQ(valueIn(kHeadset, movieExt, L"SFX:Ostrel-LC Loudness"), 3);
    EXPECT_NE(valueIn(kHeadset, offExt, L"SFX:Ostrel-LC Loudness"), 3);
    EXPECT_TRUE(controller->setControlForAllOpModes(L"APO4-OperatingMode-LastSetMode", 2));
    EXPECT_EQ(valueIn(kHeadset, offExt, L"APO4-OperatingMode-LastSetMode"), 2);
    bool missing = false;
    // The Ex variant also reports, through missing, that no mode has the control.
    EXPECT_FALSE(controller->setControlForAllOpModesEx(L"SFX:Missing Everywhere", 1, missing));
    EXPECT_TRUE(missing);

    // Strings.
    EXPECT_TRUE(controller->setStringControl(L"SFX:Ostrel-LC Preset", L"Night"));
    std::wstring text;
    EXPECT_TRUE(controller->getStringControl(L"SFX:Ostrel-LC Preset", text));
    EXPECT_EQ(text, L"Night");
    // A form-factor write with form factor 3 fails; with form factor 2 it writes the External
    // Stereo modes and not the headphone ones.
    EXPECT_FALSE(controller->SetControLValueFromFormFactor(L"SFX:Ostrel-Headphone Name", L"X", 3));
    EXPECT_TRUE(controller->SetControLValueFromFormFactor(L"SFX:Ostrel-Headphone Name", L"Model Z", 2));
    EXPECT_EQ(textIn(kHeadset, movieExt, L"SFX:Ostrel-Headphone Name"), L"Model Z");
    EXPECT_NE(textIn(kHeadset, music, L"SFX:Ostrel-Headphone Name"), L"Model Z");
    // Mode index 9 is out of range, so the write fails.
    EXPECT_FALSE(controller->setStringControlForOpMode(L"SFX:Ostrel-LC Preset", L"x", 9));

    std::wstring description;
    // The description follows the current mode, which is Music.
    EXPECT_TRUE(controller->getDescription(description));
    EXPECT_EQ(description, L"Zyphon Audio Processing: Music");
}

// On a machine that is not an OEM device, an Off-mode string is written to the Off mode of every
// endpoint and layout, and to no other mode.
TEST_F(ControllerTest, OffModeStringControlReachesEveryEndpointOnANonOemMachine)
{
    ASSERT_FALSE(controller->oemDevice);
    EXPECT_TRUE(controller->setStringControlForOpMode(L"SFX:Ostrel-LC Preset", L"Quiet", kOpModeOff));
    EXPECT_EQ(textIn(kHeadset, headphoneMode(L"APO4-Off"), L"SFX:Ostrel-LC Preset"), L"Quiet");
    EXPECT_EQ(textIn(kHeadset, L"APO4-Off APO4-External Stereo", L"SFX:Ostrel-LC Preset"), L"Quiet");
    EXPECT_EQ(textIn(kSpeakers, L"APO4-Off APO4-Internal Stereo", L"SFX:Ostrel-LC Preset"), L"Quiet");
    EXPECT_NE(textIn(kHeadset, headphoneMode(L"APO4-Music"), L"SFX:Ostrel-LC Preset"), L"Quiet");
}

// In batch mode, band gains for all modes are collected and written only at endBatch. A band
// number the controller does not know is rejected, and a control that is not a band is written at
// once.
TEST_F(ControllerTest, EqualiserBatches)
{
    const std::wstring band = L"SFX:Ostrel-GEQ Band1 Gain";
    const std::wstring voice = headphoneMode(L"APO4-Voice");
    controller->beginBatch();
    EXPECT_TRUE(controller->setControlForAllOpModes(band, 30));
    EXPECT_FALSE(controller->setControlForAllOpModes(L"SFX:Ostrel-GEQ Band77 Gain", 30));  // not collected
    EXPECT_EQ(valueIn(kHeadset, voice, band), 0) << "collected, not written yet";
    EXPECT_TRUE(controller->setControlForAllOpModes(L"SFX:Ostrel-DE Level", 6));  // not a band: at once
    EXPECT_EQ(valueIn(kHeadset, voice, L"SFX:Ostrel-DE Level"), 6);
    controller->endBatch();
    // endBatch writes the collected gain to every mode except Off and clears batchMode.
    EXPECT_EQ(valueIn(kHeadset, voice, band), 30);
    EXPECT_EQ(valueIn(kHeadset, L"APO4-Game1 APO4-External Stereo", band), 30);
    EXPECT_NE(valueIn(kHeadset, headphoneMode(L"APO4-Off"), band), 30);
    EXPECT_FALSE(controller->batchMode);

    // A second endBatch with no batch open must not call SetControlValues, which the journal
    // shows.
    sim::clearJournal();
    controller->endBatch();  // without a batch: nothing is applied
    for (const std::string &line : sim::journal())
        EXPECT_EQ(line.find("SetControlValues"), std::string::npos);
}

// Each case dirties the control on both endpoints, then resets. A reset value of 5 marks a reset
// endpoint.
TEST_F(ControllerTest, FactoryResetPerDeviceAndForAll)
{
    servicetest::Collector client(controller->AddListener());
    sleeps.watch(client);
    const std::wstring control = L"SFX:Ostrel-DE Level";
    auto dirty = [&] {
        sim::update([&](sim::State &s) {
            controlIn(s, kHeadset, headphoneMode(L"APO4-Music"), control)->value = 1;
            controlIn(s, kSpeakers, L"APO4-Music APO4-Internal Stereo", control)->value = 1;
        });
    };
    struct Case {
        const wchar_t *id;  // nullptr: all
        bool headsetReset;
        bool speakersReset;
    };
    // An endpoint can be chosen by null for all, by a fragment of its id or by its GUID. An id
    // that matches nothing resets no endpoint, but the call still succeeds and still announces
    // DefaultsRestored.
    const Case cases[] = {
        {nullptr, true, true},
        {L"{0.0.0.00000000}.{8a2f6c1e", true, false},  // a part of the headset's id
        {L"{8A2F6C1E-5B3D-4E7A-9C21-3F4D5E6A7B80}", true, false},  // its GUID as the property gives it
        {L"{nothing-like-this}", false, false},
    };
    for (const Case &c : cases) {
        dirty();
        client.clear();
        // waitReady makes sure the client is reading before the reset raises its record.
        client.waitReady();
        std::wstring id = c.id ? c.id : L"";
        EXPECT_TRUE(controller->resetToFactoryDefaults(c.id ? &id : nullptr, false));
        EXPECT_EQ(valueIn(kHeadset, headphoneMode(L"APO4-Music"), control) == 5, c.headsetReset);
        EXPECT_EQ(valueIn(kSpeakers, L"APO4-Music APO4-Internal Stereo", control) == 5, c.speakersReset);
        auto r = client.waitFor(1);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].eventType, EventDefaultsRestored);
    }
    EXPECT_TRUE(log.contains("Reset to default status - 1"));
}

// The configured default mode is used only when it names a mode exactly. A trailing space or a
// missing prefix falls back to Music and logs a warning.
TEST_F(ControllerTest, FactoryResetSelectsTheConfiguredDefaultMode)
{
    struct Case {
        const wchar_t *setting;
        const wchar_t *expected;
        bool warned;
    };
    const Case cases[] = {
        {L"APO4-Movie", L"APO4-Movie", false},
        {L"APO4-Movie ", L"APO4-Music", true},
        {L"Movie", L"APO4-Music", true},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(controller->set_OperatingMode(2, 1, false));
        sim::update([&](sim::State &s) {
            for (auto &ec : s.findEndpoint(kHeadset)->endpointControls)
                if (ec.name == L"APO4-Operating Mode")
                    ec.text = c.setting;
        });
        log.clear();
        std::wstring id = kHeadset;
        // The true flag makes the reset also select the configured default mode.
        EXPECT_TRUE(controller->resetToFactoryDefaults(&id, true));
        EXPECT_EQ(currentModeOf(kHeadset), headphoneMode(c.expected));
        EXPECT_EQ(log.contains("Can't parse OpMode string"), c.warned);
    }
    // Without the flag the current mode stays.
    ASSERT_TRUE(controller->set_OperatingMode(2, 1, false));
    // With false, the reset leaves the current mode, Voice, in place.
    EXPECT_TRUE(controller->resetToFactoryDefaults(nullptr, false));
    EXPECT_EQ(currentModeOf(kHeadset), headphoneMode(L"APO4-Voice"));
}

// The bypass count is mirrored from the headset's endpoint property into the state file as
// BypassCount.
TEST_F(ControllerTest, BypassCountMirror)
{
    const std::string statePath = config.dir() + "/state";
    config.rewrite("state.file = " + statePath + "\n");
    auto setCount = [](const wchar_t *text) {
        sim::update([&](sim::State &s) {
            for (auto &ec : s.findEndpoint(kHeadset)->endpointControls)
                if (ec.name == L"APO4-Bypass Count")
                    ec.text = text;
        });
    };
    // Only the leading digits count: "42abc" is mirrored as 42.
    setCount(L"42abc");
    controller->mirrorBypassCount();
    svcstate::StateFile state(statePath);
    uint32_t value = 0;
    ASSERT_TRUE(state.readUInt32("BypassCount", value));
    EXPECT_EQ(value, 42u);

    // Text in a hand-edited file that is no 32-bit count is not the property:
    // the count is mirrored all the same.
    const std::string property = bypassCountPropertyName(svclog::toUtf8(DeviceWatcher::endpointGuidString(kSpeakers)));
    uint32_t next = 42;
    // Covers plain text, a negative number, 2^32, a trailing space and hex. Starting from 42, each
    // pass bumps the count, so after the five texts it stands at 47.
    for (const char *text : {"abc", "-1", "4294967296", "7 ", "0x7"}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(state.write(property, text));
        setCount(std::to_wstring(++next).c_str());
        controller->mirrorBypassCount();
        ASSERT_TRUE(state.readUInt32("BypassCount", value));
        EXPECT_EQ(value, next);
    }

    // When the system holds the property for an endpoint, nothing is written.
    ASSERT_TRUE(state.write(property, "7"));
    setCount(L"99");
    controller->mirrorBypassCount();
    ASSERT_TRUE(state.readUInt32("BypassCount", value));
    EXPECT_EQ(value, next);
}

} // namespace
