// What the service refuses and keeps, end to end: settings others may change,
// a socket another instance holds, bounds, other users' files, unknown tunings,
// texts with a NUL, the client's exit status, reads racing rebinds, binds
// spread over time, texts above the clients' bound, errors at a normal stop.
#include "ServiceEndToEnd.h"
#include "platform/apo/OemControls.h"

#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <map>
#include <regex>
#include <set>
#include <memory>
#include <thread>

namespace {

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
        if (c.owner != 0) {
            ASSERT_EQ(::chown(configPath.c_str(), c.owner, 65534), 0);
        }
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
    // The client hears why, not just that the connection ended.
    EXPECT_NE((r.out + r.err).find("the service is full"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(waitForText(dir + "/service.err", "Refused a connection of user " + std::to_string(::geteuid())
                                                      + ": 1 connections are open"))
        << serviceLog();
    EXPECT_EQ(stopService(), 0);
}

// A client that has closed its connection (its last call answered, its
// socket closed) has given back its place: at the bound of one connection,
// the next client, started right after, always finds it.
TEST_F(ServiceEndToEnd, AClosedConnectionsPlaceIsFreeForTheNextClient)
{
    writeConfig(ownGroup(), "rpc.maxConnections = 1\n");
    startService();
    for (int i = 0; i < 300; ++i) {
        rpc::Client c;
        std::string error;
        if (!c.connect(socket, ApoControllerRpc::interfaceId(), 0, &error)) {
            ADD_FAILURE() << "connection " << i << ": " << error;
            break;
        }
        std::string out;
        const uint32_t opened = c.call(ApoControllerRpc::RemoteOpen, std::string(), out);
        if (opened != 0u) {
            ADD_FAILURE() << "connection " << i << ": RemoteOpen failed with " << opened;
            break;
        }
        EXPECT_EQ(c.call(ApoControllerRpc::RemoteClose, out, out), 0u);
        c.close();
    }
    // The bound still holds for a connection that stays.
    rpc::Client held;
    std::string error;
    ASSERT_TRUE(held.connect(socket, ApoControllerRpc::interfaceId(), 0, &error)) << error;
    std::string out;
    ASSERT_EQ(held.call(ApoControllerRpc::RemoteOpen, std::string(), out), 0u);
    Result r = client({"GetVersion"});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    held.close();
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

// Texts that one member of the allowed group sends reach the service's log,
// another member's client and apo-sim as text: a control character cannot
// start a forged log line or drive the terminal of whoever reads them.
TEST_F(ServiceEndToEnd, TextsFromOutsideReachLogAndTerminalsEscaped)
{
    startService();
    struct Case {
        const char *sent;
        const char *shown;
    };
    const Case cases[] = {
        {"Night\x1b[2J\x1b]0;title\x07", "Night\\x1b[2J\\x1b]0;title\\x07"},
        {"Day\n(Error) ApoController: forged", "Day\\x0a(Error) ApoController: forged"},
        {"Dusk\r\x7f", "Dusk\\x0d\\x7f"},
        {"Dawn\xc2\x9b" "1m", "Dawn\\u009b1m"},
        {"Gr\xc3\xbc\xc3\x9f" "e\tzwei\b", "Gr\xc3\xbc\xc3\x9f" "e\tzwei\\x08"},
    };
    for (const Case &c : cases) {
        const Result set = client({"SetStringControl", "SFX:Ostrel-LC Preset", c.sent});
        EXPECT_EQ(set.out, "SetStringControl: result=true\n") << c.shown;
        const Result got = client({"GetStringControl", "SFX:Ostrel-LC Preset"});
        EXPECT_NE(got.out.find(std::string("text=") + c.shown + "\n"), std::string::npos) << got.out;
        EXPECT_TRUE(waitForText(dir + "/service.err", std::string("StringValue: ") + c.shown)) << c.shown;
    }
    const std::string log = serviceLog();
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(log.find("\n(Error) ApoController: forged"), std::string::npos);
    EXPECT_EQ(stopService(), 0);

    // A name in the state file, as another writer left it.
    ASSERT_TRUE(apoStateUpdate([](sim::State &s) { s.endpoints[0].friendlyName = L"Head\x1b[31mphones\nforged"; }));
    const std::string out = dir + "/apo-sim.out";
    Spawned sim = spawn({binDir() + "/apo-sim", "--state", apoState, "show"}, out, out + ".err", false);
    ASSERT_EQ(waitExit(sim.pid), 0) << readFile(out + ".err");
    EXPECT_NE(readFile(out).find("  name: Head\\x1b[31mphones\\x0aforged\n"), std::string::npos) << readFile(out);
}

// Below the file-size limit of the program's start (ulimit -f, a unit's
// LimitFSIZE): no write of the processing object's state fits.
bool smallFileSizeLimit(const char *)
{
    const rlimit limit{16 * 1024, 16 * 1024};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// A state write past the file-size limit fails like one on a full disk: the
// change is answered false and the state stays, the service goes on serving
// and apo-sim says why, rather than both ending on SIGXFSZ.
TEST_F(ServiceEndToEnd, AWritePastTheFileSizeLimitFailsWithoutEndingTheProgram)
{
    struct stat st {};
    ASSERT_EQ(::stat(apoState.c_str(), &st), 0);
    ASSERT_GT(st.st_size, 16 * 1024);
    const std::string before = readFile(apoState);
    startService(smallFileSizeLimit);
    EXPECT_EQ(client({"SetControl", "SFX:Ostrel-DE Level", "7"}).out, "SetControl: result=false\n");
    EXPECT_EQ(client({"GetVersion"}).out, "GetVersion: major=2 minor=5 patch=0\n") << serviceLog();
    EXPECT_EQ(readFile(apoState), before);
    EXPECT_EQ(stopService(), 0);

    const std::string out = dir + "/apo-sim.out";
    Spawned sim = spawn({binDir() + "/apo-sim", "--state", apoState, "unplug"}, out, out + ".err", false, nullptr,
                        smallFileSizeLimit);
    EXPECT_EQ(waitExit(sim.pid), 1) << readFile(out + ".err");
    EXPECT_NE(readFile(out + ".err").find("apo-sim: "), std::string::npos) << readFile(out + ".err");
    EXPECT_EQ(readFile(apoState), before);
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
        // A run that ends listening keeps what the calls before answered.
        {{"SetOperatingMode", "99", ",", "listen", "1"}, 4},
        {{"call", "99", ",", "listen", "1"}, 3},
        {{"GetVersion", ",", "listen", "1"}, 0},
        // Refused before anything is sent, not listened for ever.
        {{"listen", "0"}, 1},
        {{"listen", "abc"}, 1},
        {{"listen", "1", "2"}, 1},
        {{"call", "abc"}, 1},
        {{"call", "70000"}, 1},
        {{"--wait-ms", "soon", "GetVersion"}, 1},
        // A listen holds the connection: what follows it would never be sent.
        {{"listen", "1", ",", "SetAutomaticContentMode", "true"}, 1},
        {{"listen", "2", ",", "GetVersion"}, 1},
        {{"GetVersion", ",", "listen", "1", ",", "call", "3"}, 1},
    };
    for (const Case &c : cases) {
        Result r = client(c.calls);
        EXPECT_EQ(r.exitCode, c.expected) << c.calls[0] << " " << (c.calls.size() > 1 ? c.calls[1] : "") << r.out;
    }
    // The automatic mode a refused run named after its listen stays off.
    EXPECT_EQ(client({"GetAutomaticContentMode"}).out, "GetAutomaticContentMode: result=true on=false\n");
    // A bad command later in the run is refused before the calls before it
    // are sent: the refused command line changed nothing.
    const std::string before = client({"GetControlValue", "SFX:Ostrel-DE Level"}).out;
    ASSERT_EQ(before.find("value=9"), std::string::npos) << before;
    const std::vector<std::string> badTails[] = {
        {"NoSuchProcedure"}, {"GetVersion", "1"}, {"SetControl", "SFX:Ostrel-DE Level"}, {"SetControl", "x", "many"}};
    for (const auto &tail : badTails) {
        std::vector<std::string> calls = {"SetControl", "SFX:Ostrel-DE Level", "9", ","};
        calls.insert(calls.end(), tail.begin(), tail.end());
        Result r = client(calls);
        EXPECT_EQ(r.exitCode, 1) << tail[0] << r.out;
        EXPECT_EQ(r.out, "") << tail[0];
        EXPECT_EQ(client({"GetControlValue", "SFX:Ostrel-DE Level"}).out, before) << tail[0];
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

// A frame that breaks the protocol, laid out byte by byte by another process,
// ends its own connection only, and the service's log says why (at most a
// line a second, so each case knocks until its line is there).
TEST_F(ServiceEndToEnd, FramesThatBreakTheProtocolEndTheirConnectionWithAReason)
{
    startService();
    auto frame = [](uint8_t type, uint16_t number, const std::string &payload) {
        rpc::Frame f;
        f.type = type;
        f.callId = 1;
        f.number = number;
        f.payload = payload;
        return f;
    };
    auto bytesOf = [](const rpc::Frame &f) {
        rpc::Writer w;
        w.u32(static_cast<uint32_t>(f.payload.size() + 7)).u8(f.type).u32(f.callId).u16(f.number).raw(f.payload.data(),
                                                                                                        f.payload.size());
        return w.take();
    };
    const rpc::InterfaceId iface = ApoControllerRpc::interfaceId();
    const std::string bind =
        bytesOf(frame(rpc::FrameBind, 0, rpc::Writer().raw(iface.uuid, 16).u16(iface.major).u16(iface.minor).take()));
    std::string otherUuid(reinterpret_cast<const char *>(iface.uuid), 16);
    otherUuid[0] ^= 0x55;
    const std::string request = bytesOf(frame(rpc::FrameRequest, 0, std::string()));
    struct Case {
        const char *what;
        bool bound;        // the bind goes first
        std::string bytes;  // then these, then the client closes
        std::string logged;
    };
    const Case cases[] = {
        {"a length far above the bound", true, std::string("\xff\xff\xff\xff", 4), "its length is outside 7 to 65536 bytes"},
        {"a length one above the bound", true, rpc::Writer().u32(65537).take() + std::string(11, 'x'),
         "its length is outside 7 to 65536 bytes"},
        {"a length below the header", true, rpc::Writer().u32(3).take() + "abc", "its length is outside 7 to 65536 bytes"},
        {"a type no client sends", true, bytesOf(frame(99, 3, std::string())), "its type 99 is not one a client sends"},
        {"a response from the client", true, bytesOf(frame(rpc::FrameResponse, 3, std::string())),
         "its type 5 is not one a client sends"},
        {"a second bind", true, bind, "its type 1 is not one a client sends"},
        {"a frame cut in its header", true, request.substr(0, 9), "the stream ended inside it"},
        {"a frame cut in its payload", true, bytesOf(frame(rpc::FrameRequest, 5, std::string(100, 'n'))).substr(0, 60),
         "the stream ended inside it"},
        {"a request before the bind", false, request, "a frame of type 4 came before the bind"},
        {"another interface", false,
         bytesOf(frame(rpc::FrameBind, 0, rpc::Writer().raw(otherUuid.data(), 16).u16(1).u16(10).take())),
         "it binds an interface this server does not serve"},
        {"a bind cut short", false, bind.substr(0, 5), "the stream ended inside it"},
    };
    auto knock = [&](const Case &c) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        if (ok && c.bound) {
            rpc::Frame ack;
            ok = ::send(fd, bind.data(), bind.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bind.size())
                 && rpc::readFrame(fd, ack, rpc::kMaxFrame) && ack.type == rpc::FrameBindAck;
        }
        ok = ok && ::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(c.bytes.size());
        ::shutdown(fd, SHUT_WR);
        // The service ends the connection: the end of the stream, after any answer.
        char sink[256];
        while (ok && ::recv(fd, sink, sizeof sink, 0) > 0) {
        }
        ::close(fd);
        return ok;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = "Refused a frame of user " + std::to_string(::geteuid());
        const size_t before = serviceLog().size();
        bool logged = false;
        for (int attempt = 0; attempt < 40 && !logged; ++attempt) {
            ASSERT_TRUE(knock(c));
            logged = testsupport::waitUntil(
                [&] {
                    const std::string log = serviceLog().substr(before);
                    const size_t at = log.find(line);
                    return at != std::string::npos && log.find(c.logged, at) != std::string::npos;
                },
                300);
        }
        EXPECT_TRUE(logged) << serviceLog().substr(before);
    }
    // Each of them ended only its own connection.
    Result r = client({"GetVersion"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(stopService(), 0);
}

// Numbers on the client's command line are decimal whatever their leading
// zeros ("010" is ten, "08" is eight), and each must fit its parameter.
TEST_F(ServiceEndToEnd, NumbersOnTheClientsCommandLineAreDecimal)
{
    // The band takes every long here, so that what is told is the client's parsing.
    ASSERT_TRUE(apoStateUpdate([](sim::State &s) {
        for (auto &e : s.endpoints)
            for (auto &m : e.modes)
                for (auto &ctl : m.controls)
                    if (ctl.name == L"SFX:Ostrel-GEQ Band2 Gain") {
                        ctl.attributeA = INT32_MIN;
                        ctl.attributeB = INT32_MAX;
                    }
    }));
    startService();
    const std::string control = "SFX:Ostrel-GEQ Band2 Gain";
    struct Case {
        std::string text;
        int exitCode;
        std::string value;  // what the control reads afterwards
    };
    const Case cases[] = {
        {"010", 0, "10"},          {"-010", 0, "-10"},        {"+07", 0, "7"},
        {"09", 0, "9"},            {"0x1F", 0, "31"},         {"-0x10", 0, "-16"},
        {"2147483647", 0, "2147483647"}, {"-2147483648", 0, "-2147483648"},
        {"2147483648", 1, ""},     {"-2147483649", 1, ""},    {"0x", 1, ""},
        {"1e3", 1, ""},            {"", 1, ""},               {"12abc", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        Result r = client({"SetControl", control, c.text, ",", "GetControlValue", control});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(r.out, "SetControl: result=true\nGetControlValue: result=true value=" + c.value + "\n");
        }
    }
    // An enumeration the same way: "08" is the automatic mode.
    Result r = client({"SetOperatingMode", "08", ",", "GetOperatingMode"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "SetOperatingMode: result=true\nGetOperatingMode: result=true mode=8\n");
    r = client({"SetOperatingMode", "65536"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(stopService(), 0);
}

// Connects fd to the service's socket and binds the controller interface.
void bindController(int fd, const std::string &socket)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    const rpc::InterfaceId iface = ApoControllerRpc::interfaceId();
    rpc::Frame f;
    f.type = rpc::FrameBind;
    f.payload = rpc::Writer().raw(iface.uuid, 16).u16(iface.major).u16(iface.minor).take();
    ASSERT_TRUE(rpc::writeFrame(fd, f));
    ASSERT_TRUE(rpc::readFrame(fd, f, rpc::kMaxFrame));
    ASSERT_EQ(f.type, rpc::FrameBindAck);
}

// One connection holds at most 64 context handles: a client that keeps
// opening without closing is refused (ServerTooBusy, logged) instead of
// growing the service without end; closing one makes room again.
TEST_F(ServiceEndToEnd, ContextHandlesOfOneConnectionAreBounded)
{
    startService();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_NO_FATAL_FAILURE(bindController(fd, socket));
    // One call at a time, each answer read before the next call.
    uint32_t callId = 0;
    auto call = [&](uint16_t procedure, const std::string &payload, rpc::Frame &answer) {
        rpc::Frame request;
        request.type = rpc::FrameRequest;
        request.callId = ++callId;
        request.number = procedure;
        request.payload = payload;
        return rpc::writeFrame(fd, request) && rpc::readFrame(fd, answer, rpc::kMaxFrame) && answer.callId == callId;
    };
    std::vector<uint64_t> tokens;
    int refusals = 0;
    for (int i = 0; i < 70; ++i) {
        rpc::Frame answer;
        ASSERT_TRUE(call(ApoControllerRpc::RemoteOpen, std::string(), answer)) << i;
        if (answer.type == rpc::FrameResponse) {
            rpc::Reader r(answer.payload);
            uint64_t token = 0;
            ASSERT_TRUE(r.u64(token));
            tokens.push_back(token);
        } else {
            ASSERT_EQ(answer.type, rpc::FrameFault);
            EXPECT_EQ(answer.payload, rpc::Writer().u32(rpc::StatusServerTooBusy).take());
            ++refusals;
        }
    }
    EXPECT_EQ(tokens.size(), 64u);
    EXPECT_EQ(refusals, 6);
    EXPECT_TRUE(waitForText(dir + "/service.err", "Refused a context handle of user " + std::to_string(::geteuid())
                                                      + ": 64 are open on its connection"))
        << serviceLog();
    EXPECT_EQ(serviceLog().find("Number of Open RpcConnection=65"), std::string::npos) << "a refused open is not counted";
    // Closing one makes room for one.
    rpc::Frame answer;
    ASSERT_TRUE(call(ApoControllerRpc::RemoteClose, rpc::Writer().u64(tokens.back()).take(), answer));
    EXPECT_EQ(answer.type, rpc::FrameResponse);
    ASSERT_TRUE(call(ApoControllerRpc::RemoteOpen, std::string(), answer));
    EXPECT_EQ(answer.type, rpc::FrameResponse);
    // Another client is served meanwhile, and the run-down closes all of them.
    Result r = client({"GetVersion"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    ::close(fd);
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            const std::string log = serviceLog();
            const size_t none = log.rfind("number of RPC connections=0\n");
            const size_t one = log.rfind("number of RPC connections=1\n");
            return none != std::string::npos && (one == std::string::npos || none > one);
        },
        15000))
        << serviceLog();
    EXPECT_EQ(stopService(), 0);
}

// The event listeners are bounded: a listen past the bound is refused as the
// other bounds are (too busy, and the log says why), and the listeners in
// place are not disturbed.
TEST_F(ServiceEndToEnd, AListenPastTheListenerBoundIsRefusedAndLogged)
{
    writeConfig(ownGroup(), "rpc.maxConnections = 80\n");
    startService();
    constexpr size_t kBound = DeviceWatcherUtility::EventSource::kMaxListeners;
    struct Listening {
        ApoControllerRpc::ApoRpcClient client;
        std::atomic<int> heard{0};
        std::atomic<uint32_t> status{0xFFFFFFFFu};
        std::thread thread;
    };
    std::vector<std::unique_ptr<Listening>> all;
    auto startListening = [&] {
        all.push_back(std::make_unique<Listening>());
        Listening *l = all.back().get();
        std::string error;
        if (!l->client.open(socket, 5000, nullptr, &error))
            return false;
        l->thread = std::thread([l] {
            l->status = l->client.listen([l](uint16_t, const ApoControllerRpc::Value &) {
                ++l->heard;
                return uint32_t(0);
            });
        });
        return true;
    };
    for (size_t i = 0; i < kBound; ++i)
        ASSERT_TRUE(startListening()) << i;
    // Each has its listener once its first callback has come.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            for (auto &l : all)
                if (l->heard == 0)
                    return false;
            return true;
        },
        30000));

    ASSERT_TRUE(startListening());
    Listening &past = *all.back();
    past.thread.join();
    EXPECT_EQ(past.status.load(), uint32_t(rpc::StatusServerTooBusy));
    EXPECT_EQ(past.heard.load(), 0);
    EXPECT_TRUE(waitForText(dir + "/service.err", "Too many event listeners")) << serviceLog();

    // The others still hear a change, and the stop ends each of them well.
    Result r = client({"SetOperatingMode", "3"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            for (size_t i = 0; i < kBound; ++i)
                if (all[i]->heard < 5)
                    return false;
            return true;
        },
        30000));
    EXPECT_EQ(stopService(), 0);
    for (size_t i = 0; i < kBound; ++i) {
        all[i]->thread.join();
        EXPECT_EQ(all[i]->status.load(), 0u) << i;
    }
    for (auto &l : all)
        l->client.close();
}

// A listening call whose callback cannot be made because the client reuses
// the call id of another call still waiting for its callback's answer ends
// as a fault, not as the normal end of the listening.
TEST_F(ServiceEndToEnd, AListenOnACallIdThatWaitsForACallbackIsAFault)
{
    startService();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_NO_FATAL_FAILURE(bindController(fd, socket));
    auto send = [&](uint32_t callId, uint16_t procedure, const std::string &payload) {
        rpc::Frame request;
        request.type = rpc::FrameRequest;
        request.callId = callId;
        request.number = procedure;
        request.payload = payload;
        return rpc::writeFrame(fd, request);
    };
    std::vector<uint64_t> tokens;
    for (uint32_t id : {1u, 2u}) {
        rpc::Frame answer;
        ASSERT_TRUE(send(id, ApoControllerRpc::RemoteOpen, std::string()));
        ASSERT_TRUE(rpc::readFrame(fd, answer, rpc::kMaxFrame));
        ASSERT_EQ(answer.type, rpc::FrameResponse);
        rpc::Reader r(answer.payload);
        uint64_t token = 0;
        ASSERT_TRUE(r.u64(token));
        tokens.push_back(token);
    }
    // The first listen's first callback stays unanswered.
    ASSERT_TRUE(send(7, ApoControllerRpc::ListenForEvents, rpc::Writer().u64(tokens[0]).take()));
    rpc::Frame frame;
    ASSERT_TRUE(rpc::readFrame(fd, frame, rpc::kMaxFrame));
    ASSERT_EQ(frame.type, rpc::FrameCallback);
    ASSERT_EQ(frame.callId, 7u);
    ASSERT_TRUE(send(7, ApoControllerRpc::ListenForEvents, rpc::Writer().u64(tokens[1]).take()));
    ASSERT_TRUE(rpc::readFrame(fd, frame, rpc::kMaxFrame));
    EXPECT_EQ(frame.type, rpc::FrameFault);
    EXPECT_EQ(frame.callId, 7u);
    EXPECT_EQ(frame.payload, rpc::Writer().u32(rpc::StatusCallFailedDne).take());
    ::close(fd);
    EXPECT_EQ(stopService(), 0);
}

// The threads of the service's listening calls that wait in a read of their
// listener's pipe (and so have their take added).
int listenersInTheirRead(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = ::opendir(tasks.c_str());
    if (!d)
        return 0;
    int found = 0;
    while (dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = tasks + "/" + e->d_name;
        if (readFile(task + "/comm") != "apo-listen\n")
            continue;
        std::istringstream syscall(readFile(task + "/syscall"));
        long number = -1;
        std::string fd;
        if (!(syscall >> number >> fd) || number != SYS_read)
            continue;
        char link[64] = {};
        const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(std::stoul(fd, nullptr, 16));
        if (::readlink(path.c_str(), link, sizeof link - 1) > 0 && std::string(link).rfind("pipe:", 0) == 0)
            ++found;
    }
    ::closedir(d);
    return found;
}

// A request frame as a client writes it.
static rpc::Frame requestFrame(uint32_t callId, uint16_t procedure, const std::string &payload)
{
    rpc::Frame f;
    f.type = rpc::FrameRequest;
    f.callId = callId;
    f.number = procedure;
    f.payload = payload;
    return f;
}

// Two listening calls of one client on two contexts under one call id: the
// callback one call's change sent stays unanswered while both calls come to
// settle it. Only one of them may hold it; the other ends with a fault, and
// the service stays up for everybody.
TEST_F(ServiceEndToEnd, TwoListensUnderOneCallIdCannotBothSettleOneCallback)
{
    startService();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_NO_FATAL_FAILURE(bindController(fd, socket));
    const auto request = requestFrame;
    rpc::Frame frame;
    std::vector<uint64_t> tokens;
    for (uint32_t id : {1u, 2u}) {
        ASSERT_TRUE(rpc::writeFrame(fd, request(id, ApoControllerRpc::RemoteOpen, std::string())));
        ASSERT_TRUE(rpc::readFrame(fd, frame, rpc::kMaxFrame));
        ASSERT_EQ(frame.type, rpc::FrameResponse);
        uint64_t token = 0;
        rpc::Reader(frame.payload).u64(token);
        tokens.push_back(token);
    }
    // Both listens take their first callbacks, answered, one after the other
    // (the second once the first waits in its read, its last answer taken).
    for (uint64_t token : tokens) {
        ASSERT_TRUE(testsupport::waitUntil([&] { return listenersInTheirRead(service.pid) == (token == tokens[0] ? 0 : 1); }, 30000));
        ASSERT_TRUE(rpc::writeFrame(fd, request(7, ApoControllerRpc::ListenForEvents, rpc::Writer().u64(token).take())));
        do {
            ASSERT_TRUE(rpc::readFrame(fd, frame, rpc::kMaxFrame));
            ASSERT_EQ(frame.type, rpc::FrameCallback);
            ASSERT_EQ(frame.callId, 7u);
            ASSERT_TRUE(rpc::writeFrame(fd, rpc::statusFrame(rpc::FrameCallbackReply, frame, 0)));
        } while (frame.number != ApoControllerRpc::ApoOnOffChanged);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return listenersInTheirRead(service.pid) == 2; }, 30000))
        << "the listening calls did not come to their reads";
    // The first change: one listener's take sends the callback; the other
    // call reads the record and waits for that callback's answer.
    Result r = client({"SetOperatingMode", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_TRUE(rpc::readFrame(fd, frame, rpc::kMaxFrame));
    ASSERT_EQ(frame.type, rpc::FrameCallback);
    ASSERT_EQ(frame.number, ApoControllerRpc::PresetModeChanged);
    const rpc::Frame unanswered = frame;
    // The second: the call whose take sent it reads it and comes to the
    // same callback.
    r = client({"SetOperatingMode", "4"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_TRUE(testsupport::waitUntil([&] { return listenersInTheirRead(service.pid) == 0; }, 30000));
    ASSERT_TRUE(rpc::writeFrame(fd, rpc::statusFrame(rpc::FrameCallbackReply, unanswered, 0)));
    // Whatever comes is answered well; the service keeps serving.
    ::shutdown(fd, SHUT_WR);
    int ends = 0;
    while (rpc::readFrame(fd, frame, rpc::kMaxFrame))
        ends += frame.type == rpc::FrameResponse || frame.type == rpc::FrameFault;
    ::close(fd);
    EXPECT_EQ(ends, 2);
    r = client({"GetVersion"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(stopService(), 0) << serviceLog();
}

// Two listening calls on one context share its listener. The client shuts its
// sending side while one of them waits for a callback's answer and the other
// waits for a record: the run-down ends the listener, and both calls end
// normally, each with its answer, whichever of them saw the record.
TEST_F(ServiceEndToEnd, TwoListensOnOneContextBothEndWellWhenTheClientStopsSending)
{
    startService();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_NO_FATAL_FAILURE(bindController(fd, socket));
    auto send = [&](const rpc::Frame &f) { return rpc::writeFrame(fd, f); };
    const auto request = requestFrame;
    rpc::Frame frame;
    ASSERT_TRUE(send(request(1, ApoControllerRpc::RemoteOpen, std::string())));
    ASSERT_TRUE(rpc::readFrame(fd, frame, rpc::kMaxFrame));
    ASSERT_EQ(frame.type, rpc::FrameResponse);
    uint64_t token = 0;
    rpc::Reader(frame.payload).u64(token);
    ASSERT_NE(token, 0u);
    // Each call's first callbacks are answered, up to the last of them.
    for (uint32_t callId : {10u, 11u}) {
        ASSERT_TRUE(send(request(callId, ApoControllerRpc::ListenForEvents, rpc::Writer().u64(token).take())));
        do {
            ASSERT_TRUE(rpc::readFrame(fd, frame, rpc::kMaxFrame));
            ASSERT_EQ(frame.type, rpc::FrameCallback);
            ASSERT_EQ(frame.callId, callId);
            ASSERT_TRUE(send(rpc::statusFrame(rpc::FrameCallbackReply, frame, 0)));
        } while (frame.number != ApoControllerRpc::ApoOnOffChanged);
    }
    // A change whose callback stays unanswered; a change raised while neither
    // call sits in its read is not told, so the next one is made.
    bool heard = false;
    for (int mode = 1; mode <= 20 && !heard; ++mode) {
        Result r = client({"SetOperatingMode", std::to_string(mode % 2 ? 3 : 4)});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        pollfd p{fd, POLLIN, 0};
        heard = ::poll(&p, 1, 3000) == 1;
    }
    ASSERT_TRUE(heard);
    ASSERT_TRUE(rpc::readFrame(fd, frame, rpc::kMaxFrame));
    ASSERT_EQ(frame.type, rpc::FrameCallback);
    ASSERT_EQ(frame.number, ApoControllerRpc::PresetModeChanged);

    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    std::map<uint32_t, std::pair<uint8_t, std::string>> ends;
    while (rpc::readFrame(fd, frame, rpc::kMaxFrame))
        ends[frame.callId] = {frame.type, frame.payload};
    ::close(fd);
    ASSERT_EQ(ends.size(), 2u);
    for (uint32_t callId : {10u, 11u})
        EXPECT_EQ(ends[callId].first, rpc::FrameResponse)
            << callId << " answered the fault " << testing::PrintToString(ends[callId].second);
    EXPECT_EQ(stopService(), 0);
}

// A client that sends calls and never reads their answers fills its socket:
// the service ends that connection after its send limit instead of keeping
// the calls' threads, and a stop, waiting for it. Others are served meanwhile.
TEST_F(ServiceEndToEnd, AClientThatDoesNotReadItsAnswersCannotHoldTheService)
{
    startService();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_NO_FATAL_FAILURE(bindController(fd, socket));
    rpc::Frame f;
    f.type = rpc::FrameRequest;
    f.number = ApoControllerRpc::RemoteOpen;
    ASSERT_TRUE(rpc::writeFrame(fd, f));
    ASSERT_TRUE(rpc::readFrame(fd, f, rpc::kMaxFrame));
    ASSERT_EQ(f.type, rpc::FrameResponse);
    uint64_t token = 0;
    rpc::Reader(f.payload).u64(token);

    // Calls go out until the service stops taking them (nothing is read).
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string calls;
    for (uint32_t id = 1; id <= 20000; ++id) {
        rpc::Frame request;
        request.type = rpc::FrameRequest;
        request.callId = id;
        request.number = ApoControllerRpc::GetApoDescription;
        request.payload = rpc::Writer().u64(token).take();
        calls += rpc::Writer().u32(15).u8(request.type).u32(id).u16(request.number).take() + request.payload;
    }
    size_t sent = 0;
    for (;;) {
        const ssize_t n = ::send(fd, calls.data() + sent, calls.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            if (sent == calls.size())
                break;
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0)
            break;  // the service has stopped reading them
    }
    ASSERT_LT(sent, calls.size()) << "the service read every call without answering any";
    Result r = client({"GetVersion"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    // A stop now ends the service, bounded, while the client still holds its socket.
    ::close(service.stdinFd);
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((done = ::waitpid(service.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::close(fd);
    if (done == 0) {
        ::waitpid(service.pid, &status, 0);  // the client is gone: the service ends now
        ADD_FAILURE() << "the service did not stop while a client left its answers unread";
    }
    service.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(serviceLog().find("Refused the answers of user " + std::to_string(::geteuid())), std::string::npos)
        << serviceLog();
    EXPECT_NE(serviceLog().find("they were not read for 5 s; the connection ends"), std::string::npos);
}

// The tuning database named by the processing object must be a regular file:
// a FIFO there would block the open, the call and the service's stop for
// good. Such a path is refused at once and logged; the stop stays prompt.
TEST_F(ServiceEndToEnd, ATuningDatabaseThatIsNoRegularFileIsRefusedAtOnce)
{
    startService();
    const std::string fifo = dir + "/tunings.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string folder = dir + "/tunings.folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // Ends within a bound; -1 when it had to be killed.
    auto exitWithin = [](pid_t pid, int seconds) {
        int status = 0;
        pid_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (done == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    for (const std::string &path : {fifo, folder, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(apoStateUpdate([&](sim::State &s) {
            for (auto &e : s.endpoints)
                for (auto &m : e.modes)
                    m.tuningDatabasePath = sim::fromUtf8(path);
        }));
        const std::string out = dir + "/tuning.out";
        Spawned c = backgroundClient({"SetHeadphoneTuning", "model-a", "0"}, out);
        EXPECT_EQ(exitWithin(c.pid, 30), 4) << readFile(out);
        stray.clear();
        EXPECT_EQ(readFile(out), "SetHeadphoneTuning: result=false\n");
        EXPECT_NE(serviceLog().find("The tuning database " + path + " is not a regular file"), std::string::npos)
            << serviceLog();
    }
    // A regular file still loads.
    ASSERT_TRUE(apoStateUpdate([&](sim::State &s) {
        for (auto &e : s.endpoints)
            for (auto &m : e.modes)
                m.tuningDatabasePath = sim::fromUtf8(tuningDb);
    }));
    Result r = client({"SetHeadphoneTuning", "model-a", "0"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    ::close(service.stdinFd);
    EXPECT_EQ(exitWithin(service.pid, 60), 0) << "the stop is prompt";
    service.pid = -1;
}

} // namespace

namespace {

// A peer that sends its bind a byte now and then, each within the time
// limit of a single read, is still dropped once the whole bind is late.
TEST_F(ServiceEndToEnd, ABindSentByteByByteIsBoundedAsAWhole)
{
    startService();
    const rpc::InterfaceId iface = ApoControllerRpc::interfaceId();
    rpc::Writer payload;
    payload.raw(iface.uuid, 16).u16(iface.major).u16(iface.minor);
    rpc::Writer frame;
    frame.u32(static_cast<uint32_t>(payload.data().size() + 7)).u8(rpc::FrameBind).u32(1).u16(0).raw(
        payload.data().data(), payload.data().size());
    const std::string bind = frame.take();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // One byte every 700 ms: the 31 bytes would take 21 s; the service's
    // limit for the whole bind is 5 s, that of one read is far from reached.
    size_t sent = 0;
    bool ended = false;
    while (sent < bind.size() && !ended) {
        if (::send(fd, bind.data() + sent, 1, MSG_NOSIGNAL) != 1) {
            ended = true;
            break;
        }
        ++sent;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 700) > 0) {
            char c;
            ended = ::recv(fd, &c, 1, 0) <= 0;  // the service ended the connection
            if (!ended)
                break;  // an answer: the bind went through
        }
    }
    ::close(fd);
    EXPECT_TRUE(ended) << "the connection was still open after " << sent << " of " << bind.size() << " bytes";
    EXPECT_LT(sent, bind.size());
    EXPECT_TRUE(waitForText(dir + "/service.err", "no bind arrived within 5 s")) << serviceLog();
    EXPECT_EQ(client({"GetVersion"}).exitCode, 0);
    EXPECT_EQ(stopService(), 0);
}

// A frame once begun must arrive whole within the service's frame bound,
// however the client spreads its bytes (stopping inside it, or a byte now and
// then, each well within any per-read limit): the connection ends and the log
// says why. A connection idle between frames is not cut: one that has waited
// all that time is still served.
TEST_F(ServiceEndToEnd, AFrameBegunMustArriveWholeWhileIdleBetweenFramesIsAllowed)
{
    startService();
    const rpc::InterfaceId iface = ApoControllerRpc::interfaceId();
    rpc::Client idle;
    std::string error;
    ASSERT_TRUE(idle.connect(socket, iface, 5000, &error)) << error;
    std::string opened;
    ASSERT_EQ(idle.call(ApoControllerRpc::RemoteOpen, std::string(), opened), 0u);
    uint64_t token = 0;
    ASSERT_TRUE(rpc::Reader(opened).u64(token));

    rpc::Writer bindPayload;
    bindPayload.raw(iface.uuid, 16).u16(iface.major).u16(iface.minor);
    rpc::Writer bindFrame;
    bindFrame.u32(static_cast<uint32_t>(bindPayload.data().size() + 7)).u8(rpc::FrameBind).u32(1).u16(0).raw(
        bindPayload.data().data(), bindPayload.data().size());
    const std::string bind = bindFrame.take();
    rpc::Writer requestFrame;
    requestFrame.u32(8 + 7).u8(rpc::FrameRequest).u32(2).u16(ApoControllerRpc::GetVersion).u64(token);
    const std::string request = requestFrame.take();

    struct Case {
        const char *what;
        size_t sentAtOnce;  // bytes of the request sent at once
        int pauseMs;        // then one byte after each such pause; 0: nothing more
    };
    const Case cases[] = {
        {"stops inside the frame", 9, 0},
        {"a byte every 700 ms", 1, 700},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = serviceLog().size();
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        rpc::Frame ack;
        ASSERT_EQ(::send(fd, bind.data(), bind.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bind.size()));
        ASSERT_TRUE(rpc::readFrame(fd, ack, rpc::kMaxFrame));
        ASSERT_EQ(ack.type, rpc::FrameBindAck);
        ASSERT_EQ(::send(fd, request.data(), c.sentAtOnce, MSG_NOSIGNAL), static_cast<ssize_t>(c.sentAtOnce));
        size_t sent = c.sentAtOnce;
        bool ended = false;
        bool answered = false;
        // The 15 bytes a byte every 700 ms would take 10 s.
        const int waitMs = c.pauseMs > 0 ? c.pauseMs : 60000;
        while (!ended && !answered) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, waitMs) > 0) {
                char b;
                ended = ::recv(fd, &b, 1, 0) <= 0;  // the service ended the connection
                answered = !ended;
            } else if (c.pauseMs == 0 || sent == request.size()) {
                break;
            } else if (::send(fd, request.data() + sent, 1, MSG_NOSIGNAL) == 1) {
                ++sent;
            } else {
                ended = true;
            }
        }
        ::close(fd);
        EXPECT_TRUE(ended) << "the connection was still open after " << sent << " of " << request.size() << " bytes";
        EXPECT_LT(sent, request.size());
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return serviceLog().substr(before).find("it was not whole 5 s after its first byte") != std::string::npos; },
            15000))
            << serviceLog().substr(before);
    }
    // The idle connection waited through all of it and is served.
    std::string version;
    EXPECT_EQ(idle.call(ApoControllerRpc::GetVersion, rpc::Writer().u64(token).data(), version), 0u);
    EXPECT_EQ(version, rpc::Writer().i32(2).i32(5).i32(0).data());
    idle.close();
    EXPECT_EQ(stopService(), 0);
}

// Every procedure's in parameters must be exactly those it takes: one byte
// after the last is refused with the bad-stub-data fault, like a parameter
// cut short, before anything runs. The same parameters without it are served.
TEST_F(ServiceEndToEnd, ParametersWithBytesAfterTheLastAreRefusedAndChangeNothing)
{
    using namespace ApoControllerRpc;
    startService();
    rpc::Client c;
    std::string error;
    ASSERT_TRUE(c.connect(socket, interfaceId(), 5000, &error)) << error;
    const std::string extra(1, '\x01');
    std::string out;
    EXPECT_EQ(c.call(RemoteOpen, extra, out), uint32_t(rpc::StatusBadStubData));
    EXPECT_EQ(c.call(RemoteEpOpen, rpc::Writer().str("{0.0.0.00000000}").data() + extra, out),
              uint32_t(rpc::StatusBadStubData));
    ASSERT_EQ(c.call(RemoteOpen, std::string(), out), 0u);
    uint64_t token = 0;
    ASSERT_TRUE(rpc::Reader(out).u64(token));
    const std::string context = rpc::Writer().u64(token).take();

    // Refused before the write: the control keeps its value.
    const std::string control = "SFX:Ostrel-GEQ Band2 Gain";
    EXPECT_EQ(c.call(SetControl, context + rpc::Writer().str(control).i32(7).data() + extra, out),
              uint32_t(rpc::StatusBadStubData));
    ASSERT_EQ(c.call(GetControlValue, context + rpc::Writer().str(control).data(), out), 0u);
    EXPECT_EQ(out, rpc::Writer().boolean(true).i32(0).data());

    size_t count = 0;
    const ProcedureInfo *table = procedures(count);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(table[i].name);
        rpc::Writer in;
        in.u64(token);
        for (const char *t = table[i].in; *t; ++t) {
            switch (*t) {
            case 'e': in.u16(0); break;
            case 'l': in.i32(0); break;
            case 'b': in.boolean(false); break;
            case 's': in.str("x"); break;
            default: ADD_FAILURE() << "letter " << *t;
            }
        }
        EXPECT_EQ(c.call(table[i].number, in.data() + extra, out), uint32_t(rpc::StatusBadStubData));
        EXPECT_EQ(c.call(table[i].number, in.data(), out), 0u);
    }
    // The connection procedures that take the context: nothing listens, nothing closes.
    EXPECT_EQ(c.call(ListenForEvents, context + extra, out, {}, 10000), uint32_t(rpc::StatusBadStubData));
    EXPECT_EQ(c.call(RemoteClose, context + extra, out), uint32_t(rpc::StatusBadStubData));
    EXPECT_EQ(c.call(GetVersion, context, out), 0u);
    EXPECT_EQ(c.call(RemoteClose, context, out), 0u);
    c.close();
    EXPECT_EQ(stopService(), 0);
}

// A control's value must lie within the range the processing object gives
// it (attributes A and B, which the service also reports): a value past it is
// refused by every setter of the service and by its batch, the caller hears
// false and the log says why, and nothing changes. What is not a number never
// leaves the client. A value outside the range that a state file already
// holds stays readable.
TEST_F(ServiceEndToEnd, ControlValuesPastTheirRangeAreRefusedAndTold)
{
    startService();
    const std::string band = "SFX:Ostrel-GEQ Band0 Gain";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string value;  // what the band reads afterwards
    };
    const Case cases[] = {
        {{"SetControl", band, "99999"}, 4, "0"},
        {{"SetControl", band, "121"}, 4, "0"},
        {{"SetControl", band, "-121"}, 4, "0"},
        {{"SetControlForAllOpModes", band, "-2147483648"}, 4, "0"},
        {{"SetControlForAllOpModesEx", band, "500"}, 4, "0"},
        {{"BeginBatch", ",", "SetControlForAllOpModes", band, "300", ",", "EndBatch"}, 4, "0"},
        {{"SetControl", band, "nan"}, 1, "0"},
        {{"SetControl", band, "inf"}, 1, "0"},
        {{"SetControl", band, "1e3"}, 1, "0"},
        {{"SetControl", band, "120"}, 0, "120"},
        {{"SetControlForAllOpModes", band, "-120"}, 0, "-120"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() > 3 ? 4 : 2]);
        Result r = client(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_EQ(client({"GetControlValue", band}).out, "GetControlValue: result=true value=" + c.value + "\n");
    }
    EXPECT_NE(serviceLog().find("Refused the value 99999 for SFX:Ostrel-GEQ Band0 Gain: it is outside the "
                                "control's range -120 to 120; nothing was set"),
              std::string::npos)
        << serviceLog();
    EXPECT_NE(serviceLog().find("Refused the value 300 for"), std::string::npos) << serviceLog();

    // A stored value past the range is still read as it is.
    ASSERT_TRUE(apoStateUpdate([](sim::State &s) {
        for (auto &e : s.endpoints)
            for (auto &m : e.modes)
                for (auto &ctl : m.controls)
                    if (ctl.name == L"SFX:Ostrel-GEQ Band1 Gain")
                        ctl.value = 5000;
    }));
    EXPECT_EQ(client({"GetControlValue", "SFX:Ostrel-GEQ Band1 Gain"}).out, "GetControlValue: result=true value=5000\n");
    EXPECT_EQ(stopService(), 0);
}

// Every number the headset's configuration holds (the control centre writes
// them into the processing object) lies within the range the object gives its
// control: a client of the service that sets one of them is not refused.
TEST_F(ServiceEndToEnd, TheHeadsetConfigurationsValuesAreTaken)
{
    const std::string xml = readFile(HEADSET_OEM_CONFIG);
    ASSERT_FALSE(xml.empty()) << HEADSET_OEM_CONFIG;
    std::set<std::wstring> intControls;
    for (const wchar_t *name : apo::kOemIntControls)
        intControls.insert(L"SFX:" + std::wstring(name));
    std::set<std::pair<std::string, std::string>> values;
    const std::regex control(R"re(<control name="([^"]+)">(-?[0-9]+)</control>)re");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), control); it != std::sregex_iterator(); ++it)
        if (intControls.count(sim::fromUtf8((*it)[1].str())))
            values.insert({(*it)[1].str(), (*it)[2].str()});
    ASSERT_GT(values.size(), 50u);
    startService();
    for (const auto &v : values) {
        SCOPED_TRACE(v.first + " = " + v.second);
        Result r = client({"SetControlForAllOpModes", v.first, v.second});
        EXPECT_EQ(r.out, "SetControlForAllOpModes: result=true\n") << r.err;
        EXPECT_EQ(client({"GetControlValue", v.first}).out, "GetControlValue: result=true value=" + v.second + "\n");
    }
    EXPECT_EQ(serviceLog().find("Refused the value"), std::string::npos) << serviceLog();
    EXPECT_EQ(stopService(), 0);
}

// The service sends no text its own client would refuse: a description or a
// string control's text above the transport's string bound (written into the
// processing object by someone else) makes the call answer false, and the
// log says why; one at the bound is sent whole.
TEST_F(ServiceEndToEnd, TextsAboveTheClientsBoundAreNotSent)
{
    startService();
    struct Case {
        const char *what;
        std::wstring text;
        bool sent;
    };
    const Case cases[] = {
        {"9000 characters", std::wstring(9000, L'd'), false},
        {"3000 characters of 3 bytes each", std::wstring(3000, L'\u20ac'), false},
        {"exactly the bound", std::wstring(rpc::kMaxString, L'd'), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(apoStateUpdate([&](sim::State &s) {
            for (auto &e : s.endpoints)
                for (auto &m : e.modes) {
                    m.description = c.text;
                    for (auto &control : m.controls)
                        if (control.name == L"SFX:Ostrel-LC Preset")
                            control.text = c.text;
                }
        }));
        const size_t before = serviceLog().size();
        for (const std::vector<std::string> &call :
             {std::vector<std::string>{"GetApoDescription"},
              std::vector<std::string>{"GetStringControl", "SFX:Ostrel-LC Preset"}}) {
            Result r = client(call);
            EXPECT_EQ(r.exitCode, c.sent ? 0 : 4) << call[0] << ": " << r.out << r.err;  // 4: a false answer
            if (c.sent) {
                EXPECT_EQ(r.out.rfind(call[0] + ": result=true length=" + std::to_string(c.text.size() + 1) + " text=", 0),
                          0u)
                    << r.out.substr(0, 200);
            } else {
                EXPECT_EQ(r.out, call[0] + ": result=false length=0 text=\n");
            }
        }
        const std::string log = serviceLog().substr(before);
        const bool logged = log.find("bytes a client takes; it is not sent and the call answers false") != std::string::npos;
        EXPECT_EQ(logged, !c.sent) << log;
    }
    // What the client would send above the bound it refuses itself, and says so.
    Result r = client({"SetStringControl", "SFX:Ostrel-LC Preset", std::string(9000, 'x')});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("is longer than the 8192 bytes the service takes"), std::string::npos) << r.err;
    EXPECT_EQ(stopService(), 0);
}

// A normal stop, by the end of the console's input or by SIGTERM, logs no
// error: the device-event worker's pipe is closed on purpose then.
TEST_F(ServiceEndToEnd, ANormalStopLogsNoError)
{
    for (bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "end of input");
        ::unlink((dir + "/service.err").c_str());  // the first run's "Listening on" must not count
        startService();
        int code;
        if (bySignal) {
            ::kill(service.pid, SIGTERM);
            code = waitExit(service.pid);
            ::close(service.stdinFd);
            service.pid = -1;
        } else {
            code = stopService();
        }
        EXPECT_EQ(code, 0);
        const std::string log = serviceLog();
        EXPECT_EQ(log.find("(Error)"), std::string::npos) << log;
    }
}

// Every way out of the service (a failed start, the end of its input,
// SIGTERM) ends by its own exit, never by a signal, while its threads are at
// work: the state file changes under its watcher just before each stop.
// Repeated, since an exit and a thread's work meet by chance.
TEST_F(ServiceEndToEnd, EveryWayOutEndsByTheServicesOwnExit)
{
    int n = 0;
    const auto change = [&] {
        for (int k = 0; k < 3; ++k, ++n)
            apoStateUpdate([n](sim::State &s) {
                s.findEndpoint(sim::kSpeakerEndpointId)->friendlyName = n % 2 ? L"Speakers" : L"Speakers (2)";
            });
    };
    std::map<int, int> outcomes;  // exit status (128 + signal for a signal) -> runs
    for (int i = 0; i < 6; ++i) {
        // Something that is not a socket lies at the socket's path.
        ::mkdir(runtime.c_str(), 0755);
        { std::ofstream(socket) << "not a socket"; }
        change();
        ++outcomes[failingStart("blocked")];
        ASSERT_EQ(::unlink(socket.c_str()), 0);
        for (bool bySignal : {false, true}) {
            ::unlink((dir + "/service.err").c_str());  // an earlier run's "Listening on" must not count
            startService();
            change();
            ++outcomes[endService(bySignal)];
        }
    }
    EXPECT_EQ(outcomes, (std::map<int, int>{{0, 12}, {1, 6}}));
}

// The same ways out while clients are at the service: one listens for its
// callbacks, others connect, open and close again and again, and a second
// instance fails its start beside the running one. The service and every
// client end by their own exit; a client may see the service go away, but
// is never ended by a signal.
TEST_F(ServiceEndToEnd, EveryWayOutWithClientsListeningAndCallingEndsByItsOwnExit)
{
    std::map<int, int> outcomes;  // the service's exit status (128 + signal for a signal) -> runs
    std::map<int, int> listeners;  // the same for the listening clients
    int n = 0;
    for (int i = 0; i < 6; ++i) {
        for (bool bySignal : {false, true}) {
            ::unlink((dir + "/service.err").c_str());  // an earlier run's "Listening on" must not count
            startService();
            const std::string out = dir + "/listener" + std::to_string(++n) + ".out";
            Spawned listener = backgroundClient({"listen"}, out);
            ASSERT_TRUE(waitForText(out, "callback ApoOnOffChanged true\n")) << readFile(out + ".err");
            if (!bySignal)
                ++outcomes[failingStart("second")];
            std::atomic<bool> stop{false};
            std::atomic<int> opened{0};
            std::vector<std::thread> callers;
            for (int t = 0; t < 2; ++t)
                callers.emplace_back([&] {
                    while (!stop) {
                        rpc::Client c;
                        std::string error, reply;
                        if (c.connect(socket, ApoControllerRpc::interfaceId(), 0, &error)
                            && c.call(ApoControllerRpc::RemoteOpen, std::string(), reply) == 0u) {
                            ++opened;
                            c.call(ApoControllerRpc::RemoteClose, reply, reply);
                        }
                        c.close();
                    }
                });
            // The callers are at the service when it is told to stop.
            if (!testsupport::waitUntil([&] { return opened.load() >= 4; }, 120000)) {
                stop = true;
                for (std::thread &t : callers)
                    t.join();
                FAIL() << "no caller got through to the service: " << serviceLog();
            }
            ++outcomes[endService(bySignal)];
            stop = true;
            for (std::thread &t : callers)
                t.join();
            const int listened = waitExit(listener.pid);
            stray.erase(std::remove(stray.begin(), stray.end(), listener.pid), stray.end());
            ++listeners[listened >= 0 && listened < 128 ? 0 : listened];
        }
    }
    EXPECT_EQ(outcomes, (std::map<int, int>{{0, 12}, {1, 6}})) << serviceLog();
    EXPECT_EQ(listeners, (std::map<int, int>{{0, 12}}));
}

// A member of the allowed group may not read the service's 0600
// configuration, so it cannot know a socket folder that was moved there: the
// client names the file it could not read and the --socket option, with
// which the call works. Root, who reads the file, needs no option.
TEST_F(ServiceEndToEnd, AMemberWhoCannotReadTheConfigurationIsToldToNameTheSocket)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const group *nobodys = ::getgrgid(65534);
    if (!nobodys)
        GTEST_SKIP() << "no group 65534";
    writeConfig(nobodys->gr_name);
    startService();
    const Identity member{65534, 65534, {65534}};
    const std::string version = "GetVersion: major=2 minor=5 patch=0\n";

    Spawned guess = spawn({binDir() + "/apo-rpc-client", "GetVersion"}, dir + "/member.out", dir + "/member.err",
                          false, &member);
    EXPECT_EQ(waitExit(guess.pid), 2);
    const std::string err = readFile(dir + "/member.err");
    EXPECT_NE(err.find("The service's configuration " + configPath + " cannot be read (Permission denied)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Name the service's socket with --socket PATH."), std::string::npos) << err;

    Result named = client({"GetVersion"}, &member);
    EXPECT_EQ(named.exitCode, 0) << named.err;
    EXPECT_EQ(named.out, version);

    Spawned root = spawn({binDir() + "/apo-rpc-client", "GetVersion"}, dir + "/root.out", dir + "/root.err", false);
    EXPECT_EQ(waitExit(root.pid), 0) << readFile(dir + "/root.err");
    EXPECT_EQ(readFile(dir + "/root.out"), version);
    EXPECT_EQ(stopService(), 0);
}

// The exit status of a client process, or -1 when it is still running after
// `seconds` (then it is killed): a client that hangs fails the test instead
// of holding it.
int exitWithin(pid_t pid, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (got < 0 || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// A peer at the service's socket that takes the connection and then stops
// answering (hung, stopped in a debugger, a stale process at the name) does
// not hold the client: the call ends at the reply bound with a fault, the
// user is told what did not answer; the bind itself waits no longer than the
// reply bound either. The same holds for a peer whose queue of new
// connections is full because it accepts nothing.
TEST_F(ServiceEndToEnd, AServiceThatNeverAnswersDoesNotHoldTheClient)
{
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    struct Case {
        const char *what;
        // frames the peer answers: -1 it accepts nothing, 0 it takes the
        // connection and answers nothing, 1 the bind, 2 the bind and the opening
        int answered;
        int exitCode;
        const char *told;
    };
    const Case cases[] = {
        {"accepts nothing", -1, 2, "takes no new connections"},
        {"answers not even the bind", 0, 2, "did not answer the bind within 500 ms"},
        {"answers the bind only", 1, 2, "did not answer its opening within 500 ms"},
        {"answers the opening, not the call", 2, 3, "did not answer GetVersion within 500 ms"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(socket.c_str());
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(listener, 0), 0);
        // With nothing accepted, a queue of one connection is full.
        std::vector<int> queued;
        if (c.answered < 0)
            for (int i = 0; i < 4; ++i) {
                const int q = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                if (::connect(q, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
                    ::close(q);
                    break;
                }
                queued.push_back(q);
            }
        Spawned cl = spawn({binDir() + "/apo-rpc-client", "--socket", socket, "--reply-ms", "500", "GetVersion"},
                           dir + "/hung.out", dir + "/hung.err", false);
        int peer = -1;
        if (c.answered >= 0) {
            pollfd p{listener, POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 10000), 1);
            peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            ASSERT_GE(peer, 0);
            const rpc::Deadline by = rpc::Clock::now() + std::chrono::seconds(10);
            rpc::Frame bind;
            ASSERT_TRUE(rpc::readFrame(peer, bind, rpc::kMaxFrame, nullptr, &by));
            ASSERT_EQ(bind.type, rpc::FrameBind);
        }
        if (c.answered > 0) {
            const rpc::Deadline by = rpc::Clock::now() + std::chrono::seconds(10);
            rpc::Frame ack;
            ack.type = rpc::FrameBindAck;
            ASSERT_TRUE(rpc::writeFrame(peer, ack, 5000));
            rpc::Frame open;
            ASSERT_TRUE(rpc::readFrame(peer, open, rpc::kMaxFrame, nullptr, &by));
            if (c.answered > 1) {
                rpc::Frame token;
                token.type = rpc::FrameResponse;
                token.callId = open.callId;
                token.payload = rpc::Writer().u64(7).take();
                ASSERT_TRUE(rpc::writeFrame(peer, token, 5000));
            }
        }
        // The peer keeps its end open and silent until the client is gone.
        EXPECT_EQ(exitWithin(cl.pid, 60), c.exitCode) << readFile(dir + "/hung.err");
        EXPECT_NE(readFile(dir + "/hung.err").find(c.told), std::string::npos) << readFile(dir + "/hung.err");
        if (c.answered > 1) {
            EXPECT_EQ(readFile(dir + "/hung.out"), "GetVersion: fault 1818\n");
        }
        for (int q : queued)
            ::close(q);
        if (peer >= 0)
            ::close(peer);
        ::close(listener);
    }
}

// The log's reader may go away (a terminal's pipe closed, the journal
// restarted): the service's writes to it fail, the service serves on and
// stops normally.
TEST_F(ServiceEndToEnd, ALogReaderThatGoesAwayDoesNotEndTheService)
{
    const std::string fifo = dir + "/log.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    service = spawn({binDir() + "/ZyphonSonvexV2Apo4Service", "-console"}, dir + "/service.out", fifo, true);
    ASSERT_GT(service.pid, 0);
    // Once its standard error is the pipe, nobody reads it any more.
    const std::string errLink = "/proc/" + std::to_string(service.pid) + "/fd/2";
    ASSERT_TRUE(testsupport::waitUntil([&] {
        char target[4096];
        const ssize_t n = ::readlink(errLink.c_str(), target, sizeof target - 1);
        return n > 0 && std::string(target, size_t(n)) == fifo;
    }, 15000));
    ::close(reader);
    ASSERT_EQ(::write(service.stdinFd, "\n", 1), 1);
    Result r = client({"GetVersion"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "GetVersion: major=2 minor=5 patch=0\n");
    EXPECT_EQ(stopService(), 0);
}

} // namespace
