#pragma once
// The service in console mode on the simulated processing object, driven by
// the command-line client in other processes: the fixture and helpers of
// the end-to-end service tests.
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
// beforeExec runs in the child first (nothing but system calls there); a
// false answer ends the child with status 122.
Spawned spawn(const std::vector<std::string> &argv, const std::string &outPath, const std::string &errPath,
              bool withStdinPipe, const Identity *as = nullptr, bool (*beforeExec)(const char *) = nullptr,
              const char *beforeExecArg = nullptr)
{
    int in[2] = {-1, -1};
    if (withStdinPipe && ::pipe2(in, O_CLOEXEC) != 0)
        return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        if (beforeExec && !beforeExec(beforeExecArg))
            ::_exit(122);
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

    void startService(bool (*beforeExec)(const char *) = nullptr, const char *beforeExecArg = nullptr)
    {
        service = spawn({binDir() + "/ZyphonSonvexV2Apo4Service", "-console"}, dir + "/service.out",
                        dir + "/service.err", true, nullptr, beforeExec, beforeExecArg);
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
    // Ends the service by SIGTERM or, without it, by the end of its input;
    // its end as waitExit gives it.
    int endService(bool bySignal)
    {
        if (!bySignal)
            return stopService();
        ::kill(service.pid, SIGTERM);
        const int code = waitExit(service.pid);
        ::close(service.stdinFd);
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

} // namespace
