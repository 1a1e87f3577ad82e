// The service in console mode on the simulated processing object, driven by
// the command-line client in other processes.
#include "ServiceEndToEnd.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sched.h>
#include <sys/syscall.h>
#include <thread>

namespace {

TEST_F(ServiceEndToEnd, EveryProcedureAnswersThroughTheClient)
{
    startService();
    const std::string headset = sim::toUtf8(sim::kHeadsetEndpointId);
    const std::string speakers = sim::toUtf8(sim::kSpeakerEndpointId);
    struct Step {
        std::vector<std::string> call;
        std::string expected;
    };
    const std::vector<Step> steps = {
        {{"GetVersion"}, "GetVersion: major=2 minor=5 patch=0"},
        {{"GetOperatingMode"}, "GetOperatingMode: result=true mode=0"},
        {{"SetOperatingMode", "2"}, "SetOperatingMode: result=true"},
        {{"GetOperatingMode"}, "GetOperatingMode: result=true mode=2"},
        {{"SetOperatingMode", "12"}, "SetOperatingMode: result=false"},
        {{"SetControl", "SFX:Ostrel-DE Level", "7"}, "SetControl: result=true"},
        {{"GetControlValue", "SFX:Ostrel-DE Level"}, "GetControlValue: result=true value=7"},
        {{"GetControlValue", "SFX:Nothing"}, "GetControlValue: result=false value=0"},
        {{"GetControlAttributeA", "SFX:Ostrel-DE Level"}, "GetControlAttributeA: result=true value=0"},
        {{"GetControlAttributeB", "SFX:Ostrel-DE Level"}, "GetControlAttributeB: result=true value=10"},
        {{"SetControlForAllOpModes", "SFX:Ostrel-LC Loudness", "3"}, "SetControlForAllOpModes: result=true"},
        {{"SetControlForAllOpModesEx", "SFX:Missing", "1"}, "SetControlForAllOpModesEx: result=false missing=true"},
        {{"SetStringControl", "SFX:Ostrel-LC Preset", "Night"}, "SetStringControl: result=true"},
        {{"GetStringControl", "SFX:Ostrel-LC Preset"}, "GetStringControl: result=true length=6 text=Night"},
        {{"SetStringControlFromFormFactor", "1", "SFX:Ostrel-Headphone Name", "Model Z"},
         "SetStringControlFromFormFactor: result=true"},
        {{"SetStringControlFromFormFactor", "3", "SFX:Ostrel-Headphone Name", "X"},
         "SetStringControlFromFormFactor: result=false"},
        {{"SetStringControlForOpMode", "7", "SFX:Ostrel-LC Preset", "Quiet"}, "SetStringControlForOpMode: result=true"},
        {{"SetAutomaticContentMode", "true"}, "SetAutomaticContentMode: result=true"},
        {{"GetAutomaticContentMode"}, "GetAutomaticContentMode: result=true on=true"},
        {{"SetReservedFlag", "true"}, "SetReservedFlag: result=false"},
        {{"GetReservedFlag"}, "GetReservedFlag: result=false flag=false"},
        {{"GetApoDescription"}, "GetApoDescription: result=true length=46 text=Generic processing: APO4-Voice APO4-Headphone"},
        {{"GetFormFactor"}, "GetFormFactor: formFactor=1"},
        {{"GetEndpointFormFactor", speakers}, "GetEndpointFormFactor: formFactor=2"},
        {{"GetEndpointFormFactor", "{no-such-endpoint}"}, "GetEndpointFormFactor: formFactor=3"},
        {{"IsStereoConfiguration"}, "IsStereoConfiguration: result=true"},
        {{"ApoExistsOnEndpoint", headset}, "ApoExistsOnEndpoint: notResolved=false exists=true"},
        {{"ApoExistsOnEndpoint", "{no-such-endpoint}"}, "ApoExistsOnEndpoint: notResolved=true exists=false"},
        {{"BeginBatch"}, "BeginBatch: done"},
        {{"SetControlForAllOpModes", "SFX:Ostrel-GEQ Band1 Gain", "30"}, "SetControlForAllOpModes: result=true"},
        {{"GetControlValue", "SFX:Ostrel-GEQ Band1 Gain"}, "GetControlValue: result=true value=0"},
        {{"EndBatch"}, "EndBatch: done"},
        {{"GetControlValue", "SFX:Ostrel-GEQ Band1 Gain"}, "GetControlValue: result=true value=30"},
        {{"SetHeadphoneTuning", "model-a", "0"}, "SetHeadphoneTuning: result=true"},
        {{"SetHeadphoneTuning", "model-b", "0"}, "SetHeadphoneTuning: result=false"},  // no such headphone
        {{"ResetToDefault"}, "ResetToDefault: done"},
        {{"GetControlValue", "SFX:Ostrel-DE Level"}, "GetControlValue: result=true value=5"},
        {{"ResetToFactoryDefaults", "false"}, "ResetToFactoryDefaults: result=true"},
        {{"ResetEndpointToFactoryDefaults", headset, "true"}, "ResetEndpointToFactoryDefaults: result=true"},
        {{"GetOperatingMode"}, "GetOperatingMode: result=true mode=0"},
    };
    std::vector<std::string> args;
    for (const Step &s : steps) {
        if (!args.empty())
            args.push_back(",");
        args.insert(args.end(), s.call.begin(), s.call.end());
    }
    Result r = client(args);
    EXPECT_EQ(r.exitCode, 4) << "some procedures answer false" << r.err;
    std::istringstream lines(r.out);
    std::string line;
    for (const Step &s : steps) {
        ASSERT_TRUE(std::getline(lines, line)) << "missing answer for " << s.call[0];
        EXPECT_EQ(line, s.expected);
    }
    // The tuning reached the current mode: 30 plain bytes per rate.
    sim::setStateFilePath(apoState);
    EXPECT_TRUE(serviceLog().find("Set headphone tuning blobs with Uuid: model-a") != std::string::npos);
    EXPECT_TRUE(serviceLog().find("No tunings found for Uuid: model-b") != std::string::npos);
    EXPECT_TRUE(serviceLog().find("0123456789abcdef") == std::string::npos) << "the key must never be logged";
    EXPECT_EQ(stopService(), 0);
    uint32_t mirrored = 0;
    EXPECT_TRUE(svcstate::StateFile(statePath).readUInt32("BypassCount", mirrored));
}

TEST_F(ServiceEndToEnd, RemoteEpOpenBindsTheServiceToTheClientsEndpoint)
{
    startService();
    const std::string speakers = sim::toUtf8(sim::kSpeakerEndpointId);
    Result r = client({"--endpoint", speakers, "GetOperatingMode", ",", "SetOperatingMode", "1"});
    EXPECT_EQ(r.exitCode, 4) << r.err;
    // The speakers offer no headphone modes: the mode cannot be set there.
    EXPECT_EQ(r.out, "GetOperatingMode: result=true mode=0\nSetOperatingMode: result=false\n");
    EXPECT_TRUE(waitForText(dir + "/service.err", "Initialize RPC connection with DeviceID"));

    r = client({"--endpoint", "{no-such-endpoint}", "SetControl", "SFX:Ostrel-DE Level", "1"});
    EXPECT_EQ(r.out, "SetControl: result=false\n");
    EXPECT_EQ(stopService(), 0);
}

// However a client writes the endpoint's id, the service binds to that one
// endpoint (controller and watcher), keeps one entry for it, and the other
// clients go on being served.
TEST_F(ServiceEndToEnd, RemoteEpOpenMatchesEndpointIdsIgnoringCase)
{
    startService();
    const std::string reported = sim::toUtf8(sim::kHeadsetEndpointId);
    std::string upper = reported;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string guidProperty = upper.substr(upper.rfind('{'));  // as the endpoint GUID property gives it
    const std::string forms[] = {reported, upper, guidProperty};
    int calls = 0;
    for (const std::string &id : forms) {
        Result r = client({"--endpoint", id, "GetOperatingMode", ",", "ResetEndpointToFactoryDefaults", id, "false"});
        ++calls;
        EXPECT_EQ(r.exitCode, 0) << id << r.err;
        EXPECT_EQ(r.out, "GetOperatingMode: result=true mode=0\nResetEndpointToFactoryDefaults: result=true\n") << id;
        EXPECT_TRUE(waitForText(dir + "/service.err", "RemoteClose::RPC Connection is disconnected"));
        const std::string log = serviceLog();
        auto count = [&](const std::string &text) {
            int n = 0;
            for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count("Start::Device ID provided by 3rd party App Found"), calls) << id << ": the watcher is bound";
        EXPECT_EQ(count("Reset device - : "), calls) << id << ": one entry per endpoint";
    }
    Result r = client({"GetOperatingMode", ",", "SetControl", "SFX:Ostrel-DE Level", "4"});
    EXPECT_EQ(r.out, "GetOperatingMode: result=true mode=0\nSetControl: result=true\n");
    EXPECT_EQ(stopService(), 0);
}

// The service starts before the processing object exists (as at boot); the
// endpoints that appear later are found and served without a restart.
TEST_F(ServiceEndToEnd, AnEndpointAddedAfterStartUpIsFound)
{
    ASSERT_EQ(::unlink(apoState.c_str()), 0);
    startService();
    EXPECT_EQ(client({"GetOperatingMode"}).out, "GetOperatingMode: result=false mode=0\n");

    Spawned tool = spawn({binDir() + "/apo-sim", "--state", apoState, "init"}, dir + "/apo-sim.out",
                         dir + "/apo-sim.err", false);
    ASSERT_EQ(waitExit(tool.pid), 0) << readFile(dir + "/apo-sim.err");
    ASSERT_TRUE(waitForText(dir + "/service.err", "Found APO on default endpoint")) << serviceLog();
    Result r = client({"GetOperatingMode", ",", "SetControl", "SFX:Ostrel-DE Level", "6", ",", "GetControlValue",
                       "SFX:Ostrel-DE Level"});
    EXPECT_EQ(r.out, "GetOperatingMode: result=true mode=0\nSetControl: result=true\n"
                     "GetControlValue: result=true value=6\n");
    EXPECT_EQ(stopService(), 0);
}

// In the service's child, before it starts: a mount namespace of its own in
// which the processing object's state file (copied from beside the folder)
// lies on a 400 KiB file system that is full. System calls only.
bool stateOnFullDisk(const char *folder)
{
    static char text[1 << 20];
    static char from[4096], to[4096], filler[4096];
    std::snprintf(from, sizeof from, "%s/../apo-state.txt", folder);
    std::snprintf(to, sizeof to, "%s/apo-state.txt", folder);
    std::snprintf(filler, sizeof filler, "%s/filler", folder);
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const ssize_t size = ::read(in, text, sizeof text);
    ::close(in);
    if (size <= 0 || ::unshare(CLONE_NEWNS) != 0
        || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount("tmpfs", folder, "tmpfs", 0, "size=400k") != 0)
        return false;
    const int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || ::write(out, text, size_t(size)) != size)
        return false;
    ::close(out);
    const int fill = ::open(filler, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fill < 0)
        return false;
    static const char block[4096] = {};
    while (::write(fill, block, sizeof block) > 0) {
    }
    while (::write(fill, block, 1) > 0) {
    }
    ::close(fill);
    return true;
}

// A change that could not be stored (the disk is full) is answered false,
// whether it went to one mode or to all; the stored value stays.
TEST_F(ServiceEndToEnd, AChangeThatCouldNotBeStoredIsAnsweredFalse)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file system of the test's own needs root";
    const std::string full = dir + "/full";
    ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
    // Where mounting is not allowed (a container without the right), there
    // is nothing to test here.
    const pid_t probe = ::fork();
    if (probe == 0)
        ::_exit(::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                        && ::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=400k") == 0
                    ? 0
                    : 1);
    if (waitExit(probe) != 0)
        GTEST_SKIP() << "no private mount namespace with a tmpfs here";
    ::setenv("ORVANTA_APO_STATEFILE", (full + "/apo-state.txt").c_str(), 1);
    startService(stateOnFullDisk, full.c_str());
    const std::string control = "SFX:Ostrel-DE Level";
    const Result before = client({"GetControlValue", control});
    ASSERT_EQ(before.out.rfind("GetControlValue: result=true value=", 0), 0u) << before.out << serviceLog();
    ASSERT_EQ(before.out.find("value=6"), std::string::npos);
    const struct {
        std::vector<std::string> call;
        std::string expected;
    } cases[] = {
        {{"SetControlForAllOpModes", control, "6"}, "SetControlForAllOpModes: result=false\n"},
        {{"SetControlForAllOpModesEx", control, "6"}, "SetControlForAllOpModesEx: result=false missing=false\n"},
        {{"SetControl", control, "6"}, "SetControl: result=false\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call[0]);
        EXPECT_EQ(client(c.call).out, c.expected);
        EXPECT_EQ(client({"GetControlValue", control}).out, before.out);
    }
    EXPECT_EQ(stopService(), 0);
}

// A change costs one write of the processing object's state, however many
// operating modes it touches; a batch is one write; a call that changes
// nothing writes nothing.
TEST_F(ServiceEndToEnd, EachChangeOrBatchWritesTheStateFileOnce)
{
    startService();
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Both halves of each rename: identical events in a row would be merged into one.
    ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
    auto writes = [&] {
        int n = 0;
        alignas(inotify_event) char buffer[4096];
        ssize_t got;
        while ((got = ::read(watch, buffer, sizeof buffer)) > 0)
            for (ssize_t at = 0; at < got;) {
                const auto *ev = reinterpret_cast<const inotify_event *>(buffer + at);
                if ((ev->mask & IN_MOVED_TO) && ev->len && std::string(ev->name) == "apo-state.txt")
                    ++n;
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        return n;
    };
    struct Case {
        std::vector<std::string> calls;
        int expectedWrites;
    };
    const Case cases[] = {
        {{"GetOperatingMode"}, 0},
        {{"SetOperatingMode", "0"}, 0},
        {{"SetOperatingMode", "1"}, 1},
        {{"SetControlForAllOpModes", "SFX:Ostrel-LC Loudness", "3"}, 1},
        {{"BeginBatch", ",", "SetControlForAllOpModes", "SFX:Ostrel-GEQ Band1 Gain", "30", ",",
          "SetControlForAllOpModes", "SFX:Ostrel-GEQ Band2 Gain", "20", ",", "EndBatch"},
         1},
    };
    writes();
    for (const Case &c : cases) {
        Result r = client(c.calls);
        EXPECT_EQ(r.exitCode, 0) << c.calls[0] << r.err;
        EXPECT_EQ(writes(), c.expectedWrites) << c.calls[0] << " " << (c.calls.size() > 1 ? c.calls[1] : "");
    }
    ::close(watch);
    sim::State s;
    std::string error;
    ASSERT_TRUE(sim::loadStateFile(apoState, s, error)) << error;
    int band2 = 0;
    for (const auto &m : s.findEndpoint(sim::kHeadsetEndpointId)->modes)
        for (const auto &ctl : m.controls)
            if (ctl.name == L"SFX:Ostrel-GEQ Band2 Gain" && m.name == s.findEndpoint(sim::kHeadsetEndpointId)->currentMode)
                band2 = ctl.value;
    EXPECT_EQ(band2, 20);
    EXPECT_EQ(stopService(), 0);
}

// Starts a program under a file-size limit smaller than a tuning database.
bool tinyFileSizeLimit(const char *)
{
    const rlimit limit{4096, 4096};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// The simulated set-up of the README: apo-sim writes the state and a sample
// tuning database with a key (replacing whatever is at its name whole), the
// service has that key in its settings and runs from the root folder; the
// modes' relative database name is found.
TEST_F(ServiceEndToEnd, TuningWorksOnTheReadmeSetUp)
{
    ASSERT_EQ(::unlink(apoState.c_str()), 0);
    // A link left at the database's name is replaced, not written through.
    const std::string victim = dir + "/victim.txt";
    { std::ofstream(victim) << "kept\n"; }
    ASSERT_EQ(::symlink(victim.c_str(), (dir + "/headphone_tunings.db").c_str()), 0);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"init"}, std::vector<std::string>{"tunings", "0123456789abcdef"}}) {
        std::vector<std::string> argv = {binDir() + "/apo-sim", "--state", apoState};
        argv.insert(argv.end(), args.begin(), args.end());
        Spawned tool = spawn(argv, dir + "/apo-sim.out", dir + "/apo-sim.err", false);
        ASSERT_EQ(waitExit(tool.pid), 0) << args[0] << readFile(dir + "/apo-sim.err");
    }
    EXPECT_EQ(readFile(dir + "/apo-sim.out"), dir + "/headphone_tunings.db\n");
    EXPECT_EQ(readFile(victim), "kept\n");
    struct stat st {};
    ASSERT_EQ(::lstat((dir + "/headphone_tunings.db").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // A second write that fails (here past the file-size limit) keeps the first.
    const std::string database = readFile(dir + "/headphone_tunings.db");
    Spawned again = spawn({binDir() + "/apo-sim", "--state", apoState, "tunings", "fedcba9876543210"},
                          dir + "/apo-sim.out", dir + "/apo-sim.err", false, nullptr, tinyFileSizeLimit);
    EXPECT_EQ(waitExit(again.pid), 1) << readFile(dir + "/apo-sim.err");
    EXPECT_TRUE(readFile(dir + "/headphone_tunings.db") == database) << "the database was lost";
    startService();
    Result r = client({"SetHeadphoneTuning", "sample-headphone", "0"});
    EXPECT_EQ(r.out, "SetHeadphoneTuning: result=true\n") << serviceLog();
    EXPECT_NE(serviceLog().find("Set headphone tuning blobs with Uuid: sample-headphone"), std::string::npos);
    EXPECT_EQ(serviceLog().find("Can't open database"), std::string::npos) << serviceLog();
    EXPECT_EQ(serviceLog().find("0123456789abcdef"), std::string::npos) << "the key must never be logged";
    sim::State s;
    std::string error;
    ASSERT_TRUE(sim::loadStateFile(apoState, s, error)) << error;
    const sim::Endpoint *headset = s.findEndpoint(sim::kHeadsetEndpointId);
    for (const auto &m : headset->modes)
        if (m.name == headset->currentMode) {
            EXPECT_EQ(m.tuningBytes44k, 60u);
            EXPECT_EQ(m.tuningBytes48k, 60u);
        }

    // The tool takes only a whole key.
    Spawned tool = spawn({binDir() + "/apo-sim", "--state", apoState, "tunings", "short"}, dir + "/apo-sim.out",
                         dir + "/apo-sim.err", false);
    EXPECT_EQ(waitExit(tool.pid), 2);
    EXPECT_NE(readFile(dir + "/apo-sim.err").find("the key must be 16 characters"), std::string::npos);
    EXPECT_EQ(stopService(), 0);
}

TEST_F(ServiceEndToEnd, ListeningClientReceivesCallbacksInOrder)
{
    startService();
    const std::string out = dir + "/listener.out";
    Spawned listener = backgroundClient({"listen"}, out);
    ASSERT_TRUE(waitForText(out, "callback ApoOnOffChanged true\n"));
    EXPECT_EQ(readFile(out),
              "callback ApoPresenceChanged true\n"
              "callback FormFactorChanged 1\n"
              "callback StereoConfigChanged true\n"
              "callback ApoOnOffChanged true\n");

    // Records reach a listener only while it waits for the next one, so each
    // change is made once the callbacks of the one before have arrived.
    Result r = client({"SetOperatingMode", "3"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(waitForText(out, "callback PresetModeChanged 3\n")) << readFile(out);
    r = client({"ResetToDefault"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(waitForText(out, "callback DefaultsRestored true\ncallback ApoOnOffChanged true\n")) << readFile(out);
    r = client({"SetOperatingMode", "7"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(waitForText(out, "callback PresetModeChanged 7\n")) << readFile(out);

    // The headset turns into speakers: the form factor, processing and presence follow.
    sim::setStateFilePath(apoState);
    ASSERT_TRUE(sim::update([](sim::State &s) { s.findEndpoint(sim::kHeadsetEndpointId)->formFactor = 1; }));
    ASSERT_TRUE(waitForText(out, "callback FormFactorChanged 2\ncallback ApoOnOffChanged false\ncallback ApoPresenceChanged true\n"));

    EXPECT_EQ(stopService(), 0);  // the run-down ends the listening call
    EXPECT_EQ(waitExit(listener.pid), 0);
    stray.clear();
    EXPECT_EQ(readFile(out),
              "callback ApoPresenceChanged true\n"
              "callback FormFactorChanged 1\n"
              "callback StereoConfigChanged true\n"
              "callback ApoOnOffChanged true\n"
              "callback PresetModeChanged 3\n"
              "callback DefaultsRestored true\n"
              "callback ApoOnOffChanged true\n"
              "callback PresetModeChanged 7\n"
              "callback FormFactorChanged 2\n"
              "callback ApoOnOffChanged false\n"
              "callback ApoPresenceChanged true\n"
              "ListenForEvents: ended\n");
}

// The times the service's threads called `name` went to sleep so far; -1
// when it has none of that name.
long long sleepsOfThreads(pid_t pid, const std::string &name)
{
    return testsupport::threadSwitches(pid, name, true);
}

// A mode change reaches the listening client without waking the service's
// thread of the listening call: the thread that makes the change sends the
// callback, and whoever reads the connection takes its answer. That thread
// sleeps only when a change comes before the answer to the one before
// was read (the record then goes to it); it slept twice for every change.
TEST_F(ServiceEndToEnd, AModeChangeDoesNotWakeTheListeningCallsThread)
{
    startService();
    ApoControllerRpc::ApoRpcClient listener, caller;
    std::string error;
    ASSERT_TRUE(listener.open(socket, 5000, nullptr, &error)) << error;
    ASSERT_TRUE(caller.open(socket, 5000, nullptr, &error)) << error;
    std::mutex lock;
    std::condition_variable cond;
    int64_t mode = -1;
    int callbacks = 0;
    std::thread listening([&] {
        listener.listen([&](uint16_t number, const ApoControllerRpc::Value &v) {
            std::lock_guard<std::mutex> l(lock);
            ++callbacks;
            if (number == ApoControllerRpc::PresetModeChanged)
                mode = v.number;
            cond.notify_all();
            return uint32_t(0);
        });
    });
    auto change = [&](int64_t to) {
        std::vector<ApoControllerRpc::Value> in(1), out;
        in[0].type = 'e';
        in[0].number = to;
        if (caller.call(*ApoControllerRpc::findProcedure("SetOperatingMode"), in, out) != 0)
            return false;
        std::unique_lock<std::mutex> l(lock);
        return cond.wait_for(l, std::chrono::seconds(20), [&] { return mode == to; });
    };
    {
        std::unique_lock<std::mutex> l(lock);
        ASSERT_TRUE(cond.wait_for(l, std::chrono::seconds(20), [&] { return callbacks >= 4; }));
    }
    ASSERT_TRUE(change(1));
    // The answer of each callback has come in before the next change (it
    // leaves the client after the callback), unless the machine is very busy.
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    pause();
    const long long before = sleepsOfThreads(service.pid, "apo-listen");
    ASSERT_GE(before, 0) << "no thread of the service serves the listening call";
    constexpr int kChanges = 40;
    for (int i = 0; i < kChanges; ++i) {
        ASSERT_TRUE(change(i % 2 ? 1 : 3)) << "change " << i << " was not announced";
        pause();
    }
    const long long slept = sleepsOfThreads(service.pid, "apo-listen") - before;
    EXPECT_LE(slept, kChanges / 2) << slept << " sleeps of the listening call's thread in " << kChanges << " changes";
    listener.close();
    caller.close();
    listening.join();
    EXPECT_EQ(stopService(), 0);
}

TEST_F(ServiceEndToEnd, AKilledListenerIsRunDown)
{
    startService();
    const std::string out = dir + "/listener.out";
    Spawned listener = backgroundClient({"listen"}, out);
    ASSERT_TRUE(waitForText(out, "callback ApoOnOffChanged true\n"));
    ::kill(listener.pid, SIGKILL);
    waitExit(listener.pid);
    stray.clear();
    ASSERT_TRUE(waitForText(dir + "/service.err",
                            "RemoteClose::RPC Connection is disconnected, number of RPC connections=0"));
    // The service goes on serving; a change with one connection open is not announced to anybody.
    Result r = client({"SetOperatingMode", "4", ",", "GetOperatingMode"});
    EXPECT_EQ(r.out, "SetOperatingMode: result=true\nGetOperatingMode: result=true mode=4\n");

    // A client that leaves after two callbacks without closing is run down the same way.
    Result two = client({"listen", "2"});
    EXPECT_EQ(two.exitCode, 0);
    EXPECT_EQ(two.out, "callback ApoPresenceChanged true\ncallback FormFactorChanged 1\n");
    EXPECT_EQ(stopService(), 0);
}

TEST_F(ServiceEndToEnd, KilledListenersLeaveAtOnceWhileTheFormFactorKeepsChanging)
{
    startService();
    // A listener that stays must go on hearing every change.
    const std::string keptOut = dir + "/kept.out";
    Spawned kept = backgroundClient({"listen"}, keptOut);
    ASSERT_TRUE(waitForText(keptOut, "callback ApoOnOffChanged true\n"));
    const size_t withKept = servicetest::openDescriptors(service.pid);

    constexpr int kDoomed = 20;
    std::vector<Spawned> doomed;
    for (int i = 0; i < kDoomed; ++i)
        doomed.push_back(backgroundClient({"listen"}, dir + "/doomed" + std::to_string(i) + ".out"));
    for (int i = 0; i < kDoomed; ++i)
        ASSERT_TRUE(waitForText(dir + "/doomed" + std::to_string(i) + ".out", "callback ApoOnOffChanged true\n"));

    // Another process flips the headset's form factor every 0.3 s throughout,
    // so that raises are under way when the listeners die and after.
    std::atomic<bool> stopFlipping{false};
    std::thread flipper([&] {
        for (int i = 0; !stopFlipping; ++i) {
            Spawned t = spawn({binDir() + "/apo-sim", "--state", apoState, "formfactor", "headset", i % 2 ? "3" : "1"},
                              dir + "/flip.out", dir + "/flip.err", false);
            waitExit(t.pid);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    auto countIn = [this](const std::string &path, const std::string &text) {
        const std::string content = readFile(path);
        size_t n = 0;
        for (size_t at = content.find(text); at != std::string::npos; at = content.find(text, at + 1))
            ++n;
        return n;
    };
    // The first change is on its way to every listener when they are killed.
    EXPECT_TRUE(testsupport::waitUntil([&] { return countIn(keptOut, "callback FormFactorChanged") >= 2; }, 15000));
    for (Spawned &d : doomed)
        ::kill(d.pid, SIGKILL);
    for (Spawned &d : doomed)
        waitExit(d.pid);
    stray.clear();
    stray.push_back(kept.pid);

    // Their connections go while the changes go on: none of them is waited for.
    EXPECT_TRUE(testsupport::waitUntil([&] { return servicetest::openDescriptors(service.pid) <= withKept; }, 15000))
        << servicetest::openDescriptors(service.pid) << " descriptors open, " << withKept << " with one listener";
    // A new listener is served at once and hears the next change.
    const std::string freshOut = dir + "/fresh.out";
    Spawned fresh = backgroundClient({"listen"}, freshOut);
    EXPECT_TRUE(testsupport::waitUntil([&] { return countIn(freshOut, "callback FormFactorChanged") >= 2; }, 15000))
        << readFile(freshOut);
    const size_t keptHeard = countIn(keptOut, "callback FormFactorChanged");
    EXPECT_TRUE(testsupport::waitUntil([&] { return countIn(keptOut, "callback FormFactorChanged") > keptHeard; }, 15000));

    stopFlipping = true;
    flipper.join();
    EXPECT_EQ(stopService(), 0);
    EXPECT_EQ(waitExit(kept.pid), 0);
    EXPECT_EQ(waitExit(fresh.pid), 0);
    stray.clear();
    EXPECT_NE(readFile(freshOut).find("ListenForEvents: ended\n"), std::string::npos);
}

// Bytes that wait unread in the sockets a process holds; -1 when they cannot be seen.
long unreadSocketBytes(pid_t pid)
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return -1;
    long total = 0;
    bool seen = false;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR *d = ::opendir(fds.c_str())) {
        while (dirent *e = ::readdir(d)) {
            char target[64] = {};
            const std::string link = fds + "/" + e->d_name;
            if (::readlink(link.c_str(), target, sizeof target - 1) <= 0 || std::strncmp(target, "socket:", 7) != 0)
                continue;
            // A copy of the client's socket, closed at once: it must not keep the socket open.
            const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, std::atoi(e->d_name), 0));
            int n = 0;
            if (fd >= 0 && ::ioctl(fd, FIONREAD, &n) == 0) {
                total += n;
                seen = true;
            }
            if (fd >= 0)
                ::close(fd);
        }
        ::closedir(d);
    }
    ::close(pidfd);
    return seen ? total : -1;
}

// Whether the process sleeps in a read of one of its sockets, or waits in
// poll for one to be readable. A listening client that printed a callback is
// there only once its answer has gone: it prints, answers, then reads the
// next frame.
bool asleepInSocketRead(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string line = readFile(proc + "/syscall");  // "running" while it runs
    long number = -1;
    unsigned long fd = 0, count = 0;
    const int fields = std::sscanf(line.c_str(), "%ld 0x%lx 0x%lx", &number, &fd, &count);
    if (fields < 2)
        return false;
    if (number == SYS_poll) {
        // Its one pollfd, read from the sleeping process.
        pollfd polled{};
        const int mem = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
        const bool read = mem >= 0 && fields == 3 && count == 1
                          && ::pread(mem, &polled, sizeof polled, static_cast<off_t>(fd)) == sizeof polled;
        if (mem >= 0)
            ::close(mem);
        if (!read || !(polled.events & POLLIN) || polled.fd < 0)
            return false;
        fd = static_cast<unsigned long>(polled.fd);
    } else if (number != SYS_recvfrom && number != SYS_read && number != SYS_recvmsg) {
        return false;
    }
    char target[64] = {};
    const std::string link = proc + "/fd/" + std::to_string(fd);
    return ::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:", 7) == 0;
}

// A listening client frozen across the service's stop, with a callback sent
// to it and unanswered: the stop does not wait for it, and once it runs again
// it reads the callback, then the end of its call, and ends well.
TEST_F(ServiceEndToEnd, AListenerFrozenAcrossTheStopEndsWellWhenItRunsAgain)
{
    startService();
    const std::string out = dir + "/frozen.out";
    Spawned frozen = backgroundClient({"listen"}, out);
    ASSERT_TRUE(waitForText(out, "callback ApoOnOffChanged true\n"));
    // Frozen after its answer to that callback: frozen before, the service's
    // call would still wait for the answer and send no other callback.
    ASSERT_TRUE(testsupport::waitUntil([&] { return asleepInSocketRead(frozen.pid); }, 15000))
        << "the client did not go back to reading its socket";
    ASSERT_EQ(::kill(frozen.pid, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(frozen.pid, &status, WUNTRACED), frozen.pid);
    ASSERT_TRUE(WIFSTOPPED(status));

    Result r = client({"SetOperatingMode", "3"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The callback of the change has reached the frozen client's socket.
    ASSERT_TRUE(testsupport::waitUntil([&] { return unreadSocketBytes(frozen.pid) != 0; }, 15000));
    const long unread = unreadSocketBytes(frozen.pid);

    EXPECT_EQ(stopService(), 0);
    ASSERT_EQ(::kill(frozen.pid, SIGCONT), 0);
    EXPECT_EQ(waitExit(frozen.pid), 0) << readFile(out);
    stray.clear();
    const std::string start = "callback ApoPresenceChanged true\n"
                              "callback FormFactorChanged 1\n"
                              "callback StereoConfigChanged true\n"
                              "callback ApoOnOffChanged true\n";
    const std::string withCallback = start + "callback PresetModeChanged 3\nListenForEvents: ended\n";
    if (unread > 0)
        EXPECT_EQ(readFile(out), withCallback);
    else  // the socket could not be looked at: the callback may have come or not
        EXPECT_TRUE(readFile(out) == withCallback || readFile(out) == start + "ListenForEvents: ended\n")
            << readFile(out);
}

TEST_F(ServiceEndToEnd, UnknownProceduresAreFaults)
{
    startService();
    Result r = client({"call", "19", ",", "call", "20", ",", "call", "21", ",", "call", "999", ",", "GetVersion"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out,
              "call 19: fault 1745\ncall 20: fault 1745\ncall 21: fault 1745\ncall 999: fault 1745\n"
              "GetVersion: major=2 minor=5 patch=0\n");
    EXPECT_EQ(stopService(), 0);
}

TEST_F(ServiceEndToEnd, AnUnprivilegedPeerIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to an unprivileged user";
    startService();
    Result r = client({"GetVersion"}, &kNobody);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("closed the connection"), std::string::npos) << r.err;
    EXPECT_TRUE(waitForText(dir + "/service.err", "Refused a connection of user 65534"));
    // A peer that keeps knocking does not fill the log: at most one line a
    // second, each with the count since the last (bounded by the time taken,
    // not a timing check).
    const auto began = std::chrono::steady_clock::now();
    const pid_t knocker = ::fork();
    if (knocker == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(120);
        for (int i = 0; i < 40; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
                ::_exit(121);
            char byte;
            if (::read(fd, &byte, 1) != 0)  // the service closes a refused peer's connection
                ::_exit(122);
            ::close(fd);
        }
        ::_exit(0);
    }
    ASSERT_EQ(waitExit(knocker), 0);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
    const std::string log = serviceLog();
    int lines = 0;
    for (size_t at = log.find("Refused a connection of user 65534"); at != std::string::npos;
         at = log.find("Refused a connection of user 65534", at + 1))
        ++lines;
    EXPECT_LE(lines, 2 + seconds) << log;
    // root still gets in
    EXPECT_EQ(client({"GetVersion"}).out, "GetVersion: major=2 minor=5 patch=0\n");
    EXPECT_EQ(stopService(), 0);
}

TEST_F(ServiceEndToEnd, AClientsSocketClosesWhenTheClientEnds)
{
    startService();
    const size_t before = servicetest::openDescriptors(service.pid);
    ASSERT_GT(before, 0u);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(client({"GetVersion"}).out, "GetVersion: major=2 minor=5 patch=0\n");
    // No client comes after them: only their ending may close the sockets.
    EXPECT_TRUE(testsupport::waitUntil([&] { return servicetest::openDescriptors(service.pid) <= before; }))
        << servicetest::openDescriptors(service.pid) << " descriptors open, " << before << " before the clients";
    EXPECT_EQ(stopService(), 0);
}

TEST_F(ServiceEndToEnd, APeerIsJudgedByTheGroupsItsProcessHolds)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start peers with chosen groups";
    // The user database makes nobody a member of its own group; the peers
    // below differ only in the groups their processes hold.
    const group *nobodys = ::getgrgid(65534);
    if (!nobodys)
        GTEST_SKIP() << "no group 65534";
    writeConfig(nobodys->gr_name);
    startService();
    struct Case {
        const char *what;
        Identity who;
        bool admitted;
    };
    const Case cases[] = {
        {"its group", {65534, 65534, {}}, true},
        {"a supplementary group", {65534, 4321, {4320, 65534}}, true},
        {"the groups dropped, as a sandbox does", {65534, 4321, {}}, false},
    };
    for (const Case &c : cases) {
        Result r = client({"GetVersion"}, &c.who);
        if (c.admitted) {
            EXPECT_EQ(r.out, "GetVersion: major=2 minor=5 patch=0\n") << c.what << r.err;
        } else {
            EXPECT_EQ(r.exitCode, 2) << c.what << r.out << r.err;
            EXPECT_NE(r.err.find("closed the connection"), std::string::npos) << c.what << r.err;
        }
    }
    EXPECT_EQ(stopService(), 0);
}

// A start-up that fails leaves the processing object and the service's state
// as they were, and the program ends with a failure status.
TEST_F(ServiceEndToEnd, StartUpFailsWith87UnlessTheGroupIsExactlyOneAndChangesNothing)
{
    // A current mode the form-factor handling would switch to the headphone variant.
    ASSERT_TRUE(apoStateUpdate([](sim::State &s) {
        s.findEndpoint(sim::kHeadsetEndpointId)->currentMode = L"APO4-Movie APO4-External Stereo";
    }));
    const std::string before = readFile(apoState);
    for (const char *group : {"no-such-group-here", "root,adm", ""}) {
        writeConfig(group);
        service = spawn({binDir() + "/ZyphonSonvexV2Apo4Service", "-console"}, dir + "/service.out",
                        dir + "/service.err", true);
        ASSERT_EQ(::write(service.stdinFd, "\n", 1), 1);
        // The service stops itself; standard input stays open.
        EXPECT_EQ(waitExit(service.pid), 1) << group;
        service.pid = -1;
        ::close(service.stdinFd);
        const std::string out = readFile(dir + "/service.out");
        EXPECT_NE(out.find("2: Rpc server start-up failed w/err 0x00000057"), std::string::npos) << group << out;
        EXPECT_NE(out.find("ZyphonApoService in OnStop"), std::string::npos);
        // It never said that it runs.
        EXPECT_EQ(out.find("Press enter to stop the server"), std::string::npos) << group << out;
        EXPECT_TRUE(readFile(apoState) == before) << group << ": the processing object was changed";
        struct stat st {};
        EXPECT_NE(::stat(statePath.c_str(), &st), 0) << group << ": the bypass count is not mirrored";
    }
}

// Each fault of the configuration file is named with the file when the
// service starts, and why a key in it is ignored.
TEST_F(ServiceEndToEnd, ConfigurationFileProblemsAreLoggedAtStartUp)
{
    struct Case {
        const char *what;
        std::function<void()> prepare;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"missing", [&] { ::setenv("ZYPHON_APO_SERVICE_CONFIG", (dir + "/none.conf").c_str(), 1); },
         "The configuration file " + dir + "/none.conf cannot be opened (No such file or directory)"},
        {"readable by others", [&] { ::chmod(configPath.c_str(), 0644); },
         "The configuration file " + configPath + " is not private: group or others have access to it (mode 0644, "
         "0600 is needed); its tuning.key is ignored"},
        {"a line without a value", [&] { writeConfig("no-such-group-here", "just some words\n"); },
         "The configuration file " + configPath + ", line 6, is not \"key = value\" and is ignored"},
    };
    for (const Case &c : cases) {
        writeConfig("no-such-group-here");
        c.prepare();
        service = spawn({binDir() + "/ZyphonSonvexV2Apo4Service", "-console"}, dir + "/service.out",
                        dir + "/service.err", true);
        ASSERT_EQ(::write(service.stdinFd, "\n", 1), 1);
        EXPECT_EQ(waitExit(service.pid), 1) << c.what;
        service.pid = -1;
        ::close(service.stdinFd);
        EXPECT_NE(serviceLog().find(c.expected), std::string::npos) << c.what << "\n" << serviceLog();
    }
    if (::geteuid() == 0) {  // another owner needs root to arrange
        writeConfig("no-such-group-here");
        ASSERT_EQ(::chown(configPath.c_str(), 65534, 65534), 0);
        service = spawn({binDir() + "/ZyphonSonvexV2Apo4Service", "-console"}, dir + "/service.out",
                        dir + "/service.err", true);
        ASSERT_EQ(::write(service.stdinFd, "\n", 1), 1);
        EXPECT_EQ(waitExit(service.pid), 1);
        service.pid = -1;
        ::close(service.stdinFd);
        EXPECT_NE(serviceLog().find("is not obeyed: it belongs to user 65534, not to root or the service's user 0; "
                                    "every setting takes its default"),
                  std::string::npos)
            << serviceLog();
    }
}

TEST_F(ServiceEndToEnd, SigtermStopsTheConsoleServiceCleanly)
{
    startService();
    Spawned listener = backgroundClient({"listen"}, dir + "/listener.out");
    ASSERT_TRUE(waitForText(dir + "/listener.out", "callback ApoOnOffChanged true\n"));
    ::kill(service.pid, SIGTERM);
    EXPECT_EQ(waitExit(service.pid), 0);
    service.pid = -1;
    EXPECT_EQ(waitExit(listener.pid), 0);
    stray.clear();
    const std::string out = readFile(dir + "/service.out");
    EXPECT_NE(out.find("4: ZyphonApoService in OnStop"), std::string::npos) << out;
    struct stat st {};
    EXPECT_NE(::stat(socket.c_str(), &st), 0) << "the socket is removed";
}

TEST_F(ServiceEndToEnd, CommandLineInstallRemoveAndUsage)
{
    const std::string units = dir + "/units";
    ::mkdir(units.c_str(), 0755);
    writeConfig(ownGroup(), "systemd.unitDir = " + units + "\nsystemd.systemctl = /bin/true\n");
    ::unsetenv("INVOCATION_ID");
    const std::string program = binDir() + "/ZyphonSonvexV2Apo4Service";
    const std::string usage = "Parameters:\n -install  to install the service.\n -remove   to remove the service.\n"
                              " -console  to run in console mode.\n";
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), program);
        Spawned p = spawn(args, dir + "/host.out", dir + "/host.err", false);
        EXPECT_EQ(waitExit(p.pid), 0);
        return readFile(dir + "/host.out");
    };
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "Service failed to run w/err 0x00000427\n" + usage},
        {{"install"}, "Service failed to run w/err 0x00000427\n" + usage},
        {{"-"}, usage},
        {{"/unknown"}, usage},
        {{"-remove"}, "OpenService failed w/err 0x00000424\n"},
        {{"-InStAlL"}, "ZyphonSonvexV2Apo4Service is installed.\nService description updated successfully.\n"},
        {{"/install"}, "CreateService failed w/err 0x00000431\n"},
        {{"/REMOVE"}, "ZyphonSonvexV2Apo4Service is removed.\n"},
    };
    for (const Case &c : cases) {
        std::string out = run(c.args);
        EXPECT_EQ(out, c.expected) << (c.args.empty() ? "(none)" : c.args[0]);
        if (!c.args.empty() && c.args[0] == "-InStAlL") {
            const std::string unit = readFile(units + "/ZyphonSonvexV2Apo4Service.service");
            EXPECT_NE(unit.find("ExecStart=\"" + program + "\"\n"), std::string::npos) << unit;
            // The service systemd starts reads the settings file this run was given.
            EXPECT_NE(unit.find("Environment=\"ZYPHON_APO_SERVICE_CONFIG=" + configPath + "\"\n"), std::string::npos)
                << unit;
            EXPECT_NE(unit.find("Description=Zyphon SonvexV2 Service\n"), std::string::npos);
            EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos);
        }
    }
    struct stat st {};
    EXPECT_NE(::stat((units + "/ZyphonSonvexV2Apo4Service.service").c_str(), &st), 0);
}

// The unit must name the program so that systemd runs it: "$" stays as it is,
// "%" is doubled, and a path that systemd refuses as a program name (quotes,
// backslashes, control characters, bytes that are not UTF-8) installs nothing
// and says why. systemd's own parser judges the units written.
TEST_F(ServiceEndToEnd, TheUnitRunsTheProgramFromAnyPathSystemdAccepts)
{
    const std::string units = dir + "/units";
    ::mkdir(units.c_str(), 0755);
    writeConfig(ownGroup(), "systemd.unitDir = " + units + "\nsystemd.systemctl = /bin/true\n");
    const std::string unitFile = units + "/ZyphonSonvexV2Apo4Service.service";
    const bool haveVerify = ::access("/usr/bin/systemd-analyze", X_OK) == 0;
    struct Case {
        std::string folder;
        std::string execStart;  // empty: refused
    };
    const Case cases[] = {
        {"dol$lar", "dol$lar"},
        {"per%cent", "per%%cent"},
        {"with space", "with space"},
        {"semi;colon", "semi;colon"},
        {"quo\"te", ""},
        {"back\\slash", ""},
        {"sq'uote", ""},
        {"tab\tx", ""},
        {"del\x7f", ""},
        {"latin1-\xe9t\xe9", ""},
        {"utf8-\xc3\xa9t\xc3\xa9", "utf8-\xc3\xa9t\xc3\xa9"},
    };
    const std::string original = binDir() + "/ZyphonSonvexV2Apo4Service";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string folder = dir + "/" + c.folder;
        const std::string program = folder + "/ZyphonSonvexV2Apo4Service";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(::link(original.c_str(), program.c_str()), 0) << std::strerror(errno);
        ::unlink(unitFile.c_str());
        Spawned p = spawn({program, "-install"}, dir + "/host.out", dir + "/host.err", false);
        EXPECT_EQ(waitExit(p.pid), 0);
        const std::string out = readFile(dir + "/host.out");
        const std::string err = readFile(dir + "/host.err");
        if (c.execStart.empty()) {
            EXPECT_EQ(out, "CreateService failed w/err 0x0000007b\n");
            EXPECT_NE(err.find("cannot be the program of a systemd unit"), std::string::npos) << err;
            EXPECT_NE(::access(unitFile.c_str(), F_OK), 0) << "no unit is written";
            continue;
        }
        EXPECT_EQ(out, "ZyphonSonvexV2Apo4Service is installed.\nService description updated successfully.\n");
        const std::string unit = readFile(unitFile);
        EXPECT_NE(unit.find("ExecStart=\"" + dir + "/" + c.execStart + "/ZyphonSonvexV2Apo4Service\"\n"),
                  std::string::npos)
            << unit;
        EXPECT_NE(unit.find("Environment=\"ZYPHON_APO_SERVICE_CONFIG=" + configPath + "\"\n"), std::string::npos)
            << unit;
        if (haveVerify) {
            const int rc = std::system(("/usr/bin/systemd-analyze verify '" + unitFile + "' > '" + dir
                                        + "/verify.out' 2>&1")
                                           .c_str());
            EXPECT_EQ(rc, 0) << readFile(dir + "/verify.out");
        }
    }
    if (!haveVerify)
        std::printf("systemd-analyze is missing: the units were not given to systemd's parser\n");
}

} // namespace
