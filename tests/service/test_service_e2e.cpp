// The service in console mode on the simulated processing object, driven by
// the command-line client in other processes.
#include "client/ApoRpcClient.h"
#include "ServiceTestSupport.h"
#include "TestSupport.h"
#include "platform/apo/SimulatedApo.h"
#include "platform/svcstate/StateFile.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sim = apo::sim;

namespace {

std::string binDir()
{
    const char *d = std::getenv("ORVANTA_BIN_DIR");
    return d ? d : ".";
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls a file until it holds text (bounded; a liveness wait, not a timing check).
bool waitForText(const std::string &path, const std::string &text, int seconds = 15)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (readFile(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

struct Spawned {
    pid_t pid = -1;
    int stdinFd = -1;
};

// Who a started program runs as: these ids and exactly these groups.
struct Identity {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};
const Identity kNobody{65534, 65534, {}};

// Starts a program with its output in files; `as` drops root first.
Spawned spawn(const std::vector<std::string> &argv, const std::string &outPath, const std::string &errPath,
              bool withStdinPipe, const Identity *as = nullptr)
{
    int in[2] = {-1, -1};
    if (withStdinPipe && ::pipe2(in, O_CLOEXEC) != 0)
        return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        if (withStdinPipe) {
            ::dup2(in[0], 0);
            ::close(in[0]);
            ::close(in[1]);
        } else {
            int devnull = ::open("/dev/null", O_RDONLY);
            ::dup2(devnull, 0);
        }
        // Programs start from the root folder, as at boot (their paths are absolute).
        if (!argv.empty() && !argv[0].empty() && argv[0][0] == '/' && ::chdir("/") != 0)
            ::_exit(121);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (as) {
            if (::setgroups(as->groups.size(), as->groups.data()) != 0 || ::setgid(as->gid) != 0
                || ::setuid(as->uid) != 0)
                ::_exit(120);
        }
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (withStdinPipe)
        ::close(in[0]);
    return {pid, in[1]};
}

int waitExit(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<uint8_t> encryptBlock(const std::vector<uint8_t> &plain, const char *key)
{
    std::vector<uint8_t> out(plain.size());
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const uint8_t *>(key), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

class ServiceEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = servicetest::makeTempDir();
        ::chmod(dir.c_str(), 0755);  // other users reach the socket; its peer check decides
        apoState = dir + "/apo-state.txt";
        statePath = dir + "/service-state";
        runtime = dir + "/rt";
        socket = runtime + "/ZyphonSonvexV2ApoControllerRpcEndpoint";
        configPath = dir + "/service.conf";
        tuningDb = dir + "/tunings.db";
        writeTuningDatabase();

        sim::State state = sim::defaultState();
        // A processing object that is not the vendor's own announces mode changes.
        for (auto &e : state.endpoints)
            for (auto &m : e.modes) {
                m.description = L"Generic processing: " + m.name;
                m.tuningDatabasePath = sim::fromUtf8(tuningDb);
            }
        std::string error;
        ASSERT_TRUE(sim::saveStateFile(apoState, state, error)) << error;
        writeConfig(ownGroup());
    }

    // The tests' own group: members may connect (root may always).
    static std::string ownGroup()
    {
        const group *g = ::getgrgid(::getgid());
        return g ? g->gr_name : "root";
    }

    void TearDown() override
    {
        for (pid_t p : stray)
            if (p > 0) {
                ::kill(p, SIGKILL);
                ::waitpid(p, nullptr, 0);
            }
        if (service.pid > 0) {
            ::kill(service.pid, SIGKILL);
            ::waitpid(service.pid, nullptr, 0);
        }
        sim::setStateFilePath("");
        ::unsetenv("ORVANTA_APO_STATEFILE");
        ::unsetenv("ZYPHON_APO_SERVICE_CONFIG");
        servicetest::removeTree(dir);
    }

    void writeConfig(const std::string &group, const std::string &extra = std::string())
    {
        std::ofstream out(configPath, std::ios::trunc);
        out << "# service settings for the test\n"
            << "rpc.runtimeDir = " << runtime << "\n"
            << "rpc.allowedGroup = " << group << "\n"
            << "state.file = " << statePath << "\n"
            << "tuning.key = 0123456789abcdef\n"
            << extra;
        out.close();
        ::chmod(configPath.c_str(), 0600);
        ::setenv("ZYPHON_APO_SERVICE_CONFIG", configPath.c_str(), 1);
        ::setenv("ORVANTA_APO_STATEFILE", apoState.c_str(), 1);
    }

    void writeTuningDatabase()
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(tuningDb.c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "CREATE TABLE Asset (Uuid TEXT, AudioRouteEnum INTEGER, SampleRateEnum INTEGER, Data BLOB, FileSize INTEGER)",
                     nullptr, nullptr, nullptr);
        for (int rate : {1, 2}) {
            std::vector<uint8_t> plain(32, static_cast<uint8_t>(rate));
            auto data = encryptBlock(plain, "0123456789abcdef");
            sqlite3_stmt *s = nullptr;
            sqlite3_prepare_v2(db, "INSERT INTO Asset VALUES ('model-a', 0, ?1, ?2, 30)", -1, &s, nullptr);
            sqlite3_bind_int(s, 1, rate);
            sqlite3_bind_blob(s, 2, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
            sqlite3_step(s);
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        ::chmod(tuningDb.c_str(), 0644);
    }

    void startService()
    {
        service = spawn({binDir() + "/ZyphonSonvexV2Apo4Service", "-console"}, dir + "/service.out",
                        dir + "/service.err", true);
        ASSERT_GT(service.pid, 0);
        ASSERT_EQ(::write(service.stdinFd, "\n", 1), 1);
        ASSERT_TRUE(waitForText(dir + "/service.err", "RpcServer::Listening on")) << readFile(dir + "/service.err");
    }

    // A console service that is expected to fail its start: its exit status.
    int failingStart(const std::string &tag)
    {
        Spawned other = spawn({binDir() + "/ZyphonSonvexV2Apo4Service", "-console"}, dir + "/" + tag + ".out",
                              dir + "/" + tag + ".err", true);
        if (other.pid <= 0 || ::write(other.stdinFd, "\n", 1) != 1)
            return -1;
        // A start that fails ends the program itself; standard input stays
        // open. One that does not end is stopped (bounded wait, not a timing check).
        int status = 0;
        pid_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((done = ::waitpid(other.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (done == 0) {
            ::kill(other.pid, SIGKILL);
            ::waitpid(other.pid, &status, 0);
            ::close(other.stdinFd);
            return -2;  // still running: the start did not fail
        }
        ::close(other.stdinFd);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Closing standard input stops the console service.
    int stopService()
    {
        ::close(service.stdinFd);
        int code = waitExit(service.pid);
        service.pid = -1;
        return code;
    }

    struct Result {
        int exitCode;
        std::string out;
        std::string err;
    };
    Result client(const std::vector<std::string> &args, const Identity *as = nullptr)
    {
        static int n = 0;
        const std::string out = dir + "/client" + std::to_string(++n) + ".out";
        const std::string err = dir + "/client" + std::to_string(n) + ".err";
        std::vector<std::string> argv = {binDir() + "/apo-rpc-client", "--socket", socket, "--wait-ms", "5000"};
        argv.insert(argv.end(), args.begin(), args.end());
        Spawned c = spawn(argv, out, err, false, as);
        int code = waitExit(c.pid);
        return {code, readFile(out), readFile(err)};
    }

    Spawned backgroundClient(const std::vector<std::string> &args, const std::string &out)
    {
        std::vector<std::string> argv = {binDir() + "/apo-rpc-client", "--socket", socket, "--wait-ms", "5000"};
        argv.insert(argv.end(), args.begin(), args.end());
        Spawned c = spawn(argv, out, out + ".err", false);
        stray.push_back(c.pid);
        return c;
    }

    std::string serviceLog() { return readFile(dir + "/service.err"); }

    bool apoStateUpdate(const std::function<void(sim::State &)> &change)
    {
        sim::setStateFilePath(apoState);
        return sim::update(change);
    }

    std::string dir, apoState, statePath, runtime, socket, configPath, tuningDb;
    Spawned service;
    std::vector<pid_t> stray;
};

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

// The simulated set-up of the README: apo-sim writes the state and a sample
// tuning database with a key, the service has that key in its settings and
// runs from the root folder; the modes' relative database name is found.
TEST_F(ServiceEndToEnd, TuningWorksOnTheReadmeSetUp)
{
    ASSERT_EQ(::unlink(apoState.c_str()), 0);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"init"}, std::vector<std::string>{"tunings", "0123456789abcdef"}}) {
        std::vector<std::string> argv = {binDir() + "/apo-sim", "--state", apoState};
        argv.insert(argv.end(), args.begin(), args.end());
        Spawned tool = spawn(argv, dir + "/apo-sim.out", dir + "/apo-sim.err", false);
        ASSERT_EQ(waitExit(tool.pid), 0) << args[0] << readFile(dir + "/apo-sim.err");
    }
    EXPECT_EQ(readFile(dir + "/apo-sim.out"), dir + "/headphone_tunings.db\n");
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
    for (int i = 0; i < 40; ++i)
        client({"GetVersion"}, &kNobody);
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
            EXPECT_NE(unit.find("Description=Zyphon SonvexV2 Service\n"), std::string::npos);
            EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos);
        }
    }
    struct stat st {};
    EXPECT_NE(::stat((units + "/ZyphonSonvexV2Apo4Service.service").c_str(), &st), 0);
}

// A configuration file that a user other than root or the service's user may
// change is not obeyed at all: not by the console service (which names the
// file and why), not by -install and -remove (which run nothing it names).
TEST_F(ServiceEndToEnd, AConfigurationFileOthersMayChangeIsNotObeyed)
{
    const group *nobodys = ::getgrgid(65534);
    if (!nobodys)
        GTEST_SKIP() << "no group 65534";
    if (::getgrnam("zyphon-audio"))
        GTEST_SKIP() << "the default group exists here: the default start would not fail";
    const std::string units = dir + "/units";
    const std::string marker = dir + "/ran";
    const std::string evil = dir + "/evil.sh";
    {
        std::ofstream script(evil);
        script << "#!/bin/sh\necho \"$@\" >> " << marker << "\n";
    }
    ::chmod(evil.c_str(), 0755);
    ::mkdir(units.c_str(), 0755);
    ::unsetenv("INVOCATION_ID");
    struct Case {
        const char *what;
        unsigned mode;
        uid_t owner;
    };
    std::vector<Case> cases = {{"writable by others", 0666, 0}, {"writable by its group", 0620, 0}};
    if (::geteuid() == 0)
        cases.push_back({"owned by another user", 0600, 65534});
    for (const Case &c : cases) {
        // The group would admit an unprivileged peer; the programs would run as root.
        ::unlink(configPath.c_str());
        writeConfig(nobodys->gr_name, "systemd.unitDir = " + units + "\nsystemd.systemctl = " + evil + "\n");
        ASSERT_EQ(::chmod(configPath.c_str(), c.mode), 0);
        if (c.owner != 0)
            ASSERT_EQ(::chown(configPath.c_str(), c.owner, 65534), 0);
        const std::string why = "The configuration file " + configPath + " is not obeyed: ";

        EXPECT_EQ(failingStart("console"), 1) << c.what << ": the default group does not exist";
        const std::string log = readFile(dir + "/console.err");
        EXPECT_NE(log.find(why), std::string::npos) << c.what << "\n" << log;
        EXPECT_NE(log.find("The allowed group \"zyphon-audio\""), std::string::npos) << c.what << "\n" << log;
        EXPECT_EQ(log.find("Listening on"), std::string::npos) << c.what;

        for (const char *sw : {"-install", "-remove"}) {
            Spawned p = spawn({binDir() + "/ZyphonSonvexV2Apo4Service", sw}, dir + "/host.out", dir + "/host.err",
                              false);
            EXPECT_EQ(waitExit(p.pid), 1) << c.what << " " << sw;
            EXPECT_NE(readFile(dir + "/host.err").find(why), std::string::npos) << c.what << " " << sw
                                                                                << readFile(dir + "/host.err");
            struct stat st {};
            EXPECT_NE(::stat(marker.c_str(), &st), 0) << c.what << " " << sw << ": a program of the file ran";
            EXPECT_NE(::stat((units + "/ZyphonSonvexV2Apo4Service.service").c_str(), &st), 0) << c.what << " " << sw;
        }
    }
    // The same file kept private is obeyed as before.
    ::unlink(configPath.c_str());
    writeConfig(ownGroup(), "systemd.unitDir = " + units + "\nsystemd.systemctl = " + evil + "\n");
    startService();
    EXPECT_EQ(serviceLog().find("is not obeyed"), std::string::npos);
    EXPECT_EQ(stopService(), 0);
}

// A start that cannot take the socket fails (exit 1, the socket named in the
// log) before it touches anything: not the processing object, not the state
// file, not the socket of an instance that is running.
TEST_F(ServiceEndToEnd, AStartThatCannotTakeTheSocketChangesNothing)
{
    ASSERT_TRUE(apoStateUpdate([](sim::State &s) {
        s.findEndpoint(sim::kHeadsetEndpointId)->currentMode = L"APO4-Movie APO4-External Stereo";
    }));
    // Something that is not a socket lies at the socket's path.
    ASSERT_EQ(::mkdir(runtime.c_str(), 0755), 0);
    { std::ofstream(socket) << "not a socket"; }
    const std::string before = readFile(apoState);
    EXPECT_EQ(failingStart("blocked"), 1);
    EXPECT_NE(readFile(dir + "/blocked.err").find("Cannot listen on " + socket + ": 17"), std::string::npos)
        << readFile(dir + "/blocked.err");
    EXPECT_TRUE(readFile(apoState) == before) << "the processing object was changed";
    struct stat st {};
    EXPECT_NE(::stat(statePath.c_str(), &st), 0) << "the bypass count was mirrored";
    EXPECT_EQ(readFile(socket), "not a socket");

    // A second instance leaves the running one and its socket alone.
    ASSERT_EQ(::unlink(socket.c_str()), 0);
    startService();
    const std::string running = readFile(apoState);
    EXPECT_EQ(failingStart("second"), 1);
    EXPECT_NE(readFile(dir + "/second.err").find("Cannot listen on " + socket + ": 98"), std::string::npos)
        << readFile(dir + "/second.err");
    EXPECT_TRUE(readFile(apoState) == running) << "the second instance changed the processing object";
    Result r = client({"GetVersion"});
    EXPECT_EQ(r.out, "GetVersion: major=2 minor=5 patch=0\n") << r.err;
    EXPECT_EQ(stopService(), 0);

    // A socket nobody listens on any more is replaced.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ::close(fd);
    startService();
    EXPECT_EQ(client({"GetVersion"}).out, "GetVersion: major=2 minor=5 patch=0\n");
    EXPECT_EQ(stopService(), 0);
}

// A numeric setting that is not a number or lies outside its range fails the
// start with a line naming the key, the value and the range.
TEST_F(ServiceEndToEnd, NumericSettingsAreCheckedAndCapacityRefusalsLogged)
{
    struct Case {
        std::string setting;
        std::string expected;
    };
    const Case cases[] = {
        {"rpc.maxConnections = 0", "The setting rpc.maxConnections = \"0\" is not a whole number from 1 to 1024"},
        {"rpc.maxConnections = -5", "The setting rpc.maxConnections = \"-5\" is not a whole number from 1 to 1024"},
        {"rpc.maxConnections = lots", "The setting rpc.maxConnections = \"lots\" is not a whole number from 1 to 1024"},
        {"rpc.maxConnections = 1025", "The setting rpc.maxConnections = \"1025\" is not a whole number from 1 to 1024"},
        {"rpc.maxConnections = 99999999999", "\"99999999999\" is not a whole number from 1 to 1024"},
        {"rpc.maxCallsPerConnection = 0",
         "The setting rpc.maxCallsPerConnection = \"0\" is not a whole number from 1 to 64"},
        {"rpc.maxCallsPerConnection = 8x",
         "The setting rpc.maxCallsPerConnection = \"8x\" is not a whole number from 1 to 64"},
    };
    for (const Case &c : cases) {
        writeConfig(ownGroup(), c.setting + "\n");
        EXPECT_EQ(failingStart("numeric"), 1) << c.setting;
        EXPECT_NE(readFile(dir + "/numeric.err").find(c.expected), std::string::npos)
            << c.setting << "\n" << readFile(dir + "/numeric.err");
        struct stat st {};
        EXPECT_NE(::stat(statePath.c_str(), &st), 0) << c.setting << ": the start changed something";
    }

    // At the bound, a refusal is logged.
    writeConfig(ownGroup(), "rpc.maxConnections = 1\n");
    startService();
    const std::string out = dir + "/listener.out";
    backgroundClient({"listen"}, out);
    ASSERT_TRUE(waitForText(out, "callback ApoOnOffChanged true\n"));
    Result r = client({"GetVersion"});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_TRUE(waitForText(dir + "/service.err", "Refused a connection of user " + std::to_string(::geteuid())
                                                      + ": 1 connections are open"))
        << serviceLog();
    EXPECT_EQ(stopService(), 0);
}

// The service (root) replacing a state file that a user made in a shared
// sticky folder keeps it the user's: owner, group and mode stay.
TEST_F(ServiceEndToEnd, TheServiceKeepsAUsersStateFileTheUsers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const std::string shared = dir + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string userState = shared + "/orvanta-apo-state.txt";
    auto tool = [&](const std::vector<std::string> &args) {
        std::vector<std::string> argv = {binDir() + "/apo-sim", "--state", userState};
        argv.insert(argv.end(), args.begin(), args.end());
        Spawned p = spawn(argv, dir + "/apo-sim.out", dir + "/apo-sim.err", false, &kNobody);
        return waitExit(p.pid);
    };
    ASSERT_EQ(tool({"init"}), 0) << readFile(dir + "/apo-sim.err");
    // A mode the service's start-up switches to the headphone variant.
    ASSERT_EQ(tool({"mode", sim::toUtf8(sim::kHeadsetEndpointId), "Movie APO4-External"}), 0)
        << readFile(dir + "/apo-sim.err");
    struct stat before {};
    ASSERT_EQ(::stat(userState.c_str(), &before), 0);
    ASSERT_EQ(before.st_uid, 65534u);
    const std::string text = readFile(userState);
    ::setenv("ORVANTA_APO_STATEFILE", userState.c_str(), 1);
    startService();
    EXPECT_TRUE(waitForText(dir + "/service.err", "Listening on"));
    struct stat after {};
    ASSERT_EQ(::stat(userState.c_str(), &after), 0);
    EXPECT_FALSE(readFile(userState) == text) << "the start-up did not replace the file";
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    // The user goes on changing it.
    EXPECT_EQ(tool({"set", sim::toUtf8(sim::kHeadsetEndpointId), "*", "SFX:Ostrel-DE Level", "3"}), 0)
        << readFile(dir + "/apo-sim.err");
    EXPECT_EQ(stopService(), 0);
}

// A headphone or route the tuning database does not have answers false and
// leaves the tuning that was loaded.
TEST_F(ServiceEndToEnd, AnUnknownHeadphoneOrRouteKeepsTheTuning)
{
    startService();
    auto tuningBytes = [&] {
        sim::State s;
        std::string error;
        EXPECT_TRUE(sim::loadStateFile(apoState, s, error)) << error;
        const sim::Endpoint *headset = s.findEndpoint(sim::kHeadsetEndpointId);
        for (const auto &m : headset->modes)
            if (m.name == headset->currentMode)
                return std::make_pair(m.tuningBytes44k, m.tuningBytes48k);
        return std::make_pair(0u, 0u);
    };
    Result r = client({"SetHeadphoneTuning", "model-a", "0"});
    ASSERT_EQ(r.out, "SetHeadphoneTuning: result=true\n") << serviceLog();
    ASSERT_EQ(tuningBytes(), std::make_pair(30u, 30u));
    struct Case {
        std::vector<std::string> call;
    };
    const Case cases[] = {{{"SetHeadphoneTuning", "model-b", "0"}}, {{"SetHeadphoneTuning", "model-a", "1"}},
                          {{"SetHeadphoneTuning", "", "0"}}};
    for (const Case &c : cases) {
        r = client(c.call);
        EXPECT_EQ(r.out, "SetHeadphoneTuning: result=false\n") << c.call[1] << " " << c.call[2];
        EXPECT_EQ(r.exitCode, 4);
        EXPECT_EQ(tuningBytes(), std::make_pair(30u, 30u)) << c.call[1] << " " << c.call[2] << ": the tuning was wiped";
    }
    EXPECT_EQ(stopService(), 0);
}

// A string control's text with a NUL in it is refused: the stored text could
// not be read back whole.
TEST_F(ServiceEndToEnd, AStringControlTextWithANulIsRefused)
{
    startService();
    ASSERT_EQ(client({"SetStringControl", "SFX:Ostrel-LC Preset", "Night"}).out, "SetStringControl: result=true\n");
    ApoControllerRpc::ApoRpcClient rpc;
    std::string error;
    ASSERT_TRUE(rpc.open(socket, 5000, nullptr, &error)) << error;
    struct Case {
        const char *procedure;
        std::vector<ApoControllerRpc::Value> in;
    };
    auto text = [](const std::string &t) {
        ApoControllerRpc::Value v;
        v.type = 's';
        v.text = t;
        return v;
    };
    auto number = [](char type, int64_t n) {
        ApoControllerRpc::Value v;
        v.type = type;
        v.number = n;
        return v;
    };
    const std::string withNul("Ni\0ght", 6);
    const Case cases[] = {
        {"SetStringControl", {text("SFX:Ostrel-LC Preset"), text(withNul)}},
        {"SetStringControl", {text("SFX:Ostrel-LC Preset"), text(std::string("\0", 1))}},
        {"SetStringControlForOpMode", {number('e', 0), text("SFX:Ostrel-LC Preset"), text(withNul)}},
        {"SetStringControlFromFormFactor", {number('e', 1), text("SFX:Ostrel-LC Preset"), text(withNul)}},
    };
    for (const Case &c : cases) {
        std::vector<ApoControllerRpc::Value> out;
        ASSERT_EQ(rpc.call(*ApoControllerRpc::findProcedure(c.procedure), c.in, out), 0u) << c.procedure;
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].number, 0) << c.procedure << ": a text with a NUL was taken";
    }
    rpc.close();
    EXPECT_EQ(client({"GetStringControl", "SFX:Ostrel-LC Preset"}).out,
              "GetStringControl: result=true length=6 text=Night\n");
    EXPECT_EQ(readFile(apoState).find('\0'), std::string::npos);
    EXPECT_EQ(stopService(), 0);
}

// The client's exit status tells success, a false answer and a fault apart.
TEST_F(ServiceEndToEnd, TheClientsExitStatusTellsAFalseAnswerFromAFault)
{
    startService();
    struct Case {
        std::vector<std::string> calls;
        int expected;
    };
    const Case cases[] = {
        {{"GetVersion", ",", "SetOperatingMode", "2"}, 0},
        {{"SetOperatingMode", "12"}, 4},
        {{"SetOperatingMode", "12", ",", "GetVersion"}, 4},
        {{"GetControlValue", "SFX:Nothing"}, 4},
        {{"SetOperatingMode", "12", ",", "call", "999"}, 3},
        {{"call", "999", ",", "SetOperatingMode", "12"}, 3},
        {{"NoSuchProcedure"}, 1},
    };
    for (const Case &c : cases) {
        Result r = client(c.calls);
        EXPECT_EQ(r.exitCode, c.expected) << c.calls[0] << " " << (c.calls.size() > 1 ? c.calls[1] : "") << r.out;
    }
    // A mono endpoint's IsStereoConfiguration answers false without failing.
    ASSERT_TRUE(apoStateUpdate([](sim::State &s) { 
        sim::Endpoint *headset = s.findEndpoint(sim::kHeadsetEndpointId);
        headset->fullRangeSpeakers = 0;
        headset->physicalSpeakers = 0;
        headset->mixChannels = 6;
    }));
    Result r = client({"IsStereoConfiguration"});
    EXPECT_EQ(r.out, "IsStereoConfiguration: result=false\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(stopService(), 0);
}

// Control reads on many connections while another client rebinds the service
// from one endpoint to the other: every call is answered and the service ends
// cleanly. Under ThreadSanitizer (scripts/tsan.sh) a read of the endpoint
// outside the lock that guards its replacement ends the service with a report.
TEST_F(ServiceEndToEnd, ControlReadsRacingRebindsAreServed)
{
    startService();
    const std::string endpoints[] = {sim::toUtf8(sim::kHeadsetEndpointId), sim::toUtf8(sim::kSpeakerEndpointId)};
    std::vector<std::string> reads;
    for (int i = 0; i < 20; ++i)
        for (const char *call : {"GetControlValue", "GetControlAttributeA", "GetControlAttributeB"}) {
            if (!reads.empty())
                reads.push_back(",");
            reads.push_back(call);
            reads.push_back("SFX:Ostrel-DE Level");
        }
    // One client rebinds the service back and forth while waves of readers run.
    std::atomic<bool> rebinding{true};
    std::vector<std::string> rebindAnswers;
    std::thread rebinder([&] {
        for (int i = 0; i < 10; ++i)
            rebindAnswers.push_back(client({"--endpoint", endpoints[i % 2], "GetOperatingMode"}).out);
        rebinding = false;
    });
    int waves = 0;
    while (rebinding || waves == 0) {
        std::vector<Spawned> readers;
        for (int i = 0; i < 6; ++i)
            readers.push_back(backgroundClient(reads, dir + "/reader" + std::to_string(i) + ".out"));
        for (size_t i = 0; i < readers.size(); ++i) {
            const int code = waitExit(readers[i].pid);
            // A read on the speakers may answer false; a fault or a lost connection may not happen.
            EXPECT_TRUE(code == 0 || code == 4) << "wave " << waves << " reader " << i << " ended with " << code;
        }
        stray.clear();
        ++waves;
    }
    rebinder.join();
    for (const std::string &answer : rebindAnswers)
        EXPECT_EQ(answer, "GetOperatingMode: result=true mode=0\n");
    EXPECT_EQ(client({"GetVersion"}).out, "GetVersion: major=2 minor=5 patch=0\n");
    const std::string log = serviceLog();
    EXPECT_EQ(stopService(), 0) << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
}

} // namespace
