// apo-rpc-client: calls the procedures of the audio-effect control service
// and prints their results and the callbacks it receives.
#include "ApoRpcClient.h"

#include "platform/plaintext/PlainText.h"
#include "platform/svcconfig/ServiceConfig.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace ApoControllerRpc;

namespace {

void usage()
{
    std::printf(
        "Usage: apo-rpc-client [--socket PATH] [--wait-ms N] [--reply-ms N] [--endpoint ID] COMMAND [ARGS...] [, COMMAND [ARGS...]]...\n"
        "\n"
        "Opens one connection (RemoteOpen, or RemoteEpOpen with --endpoint), runs the commands in order on it and\n"
        "closes it (RemoteClose). --wait-ms: how long to wait for the service to appear (0); --reply-ms: how\n"
        "long a call may wait for its answer (30000; a service that does not answer in time is given up).\n"
        "Commands:\n"
        "  PROCEDURE ARGS...  any procedure by name with its in parameters (see 'list')\n"
        "  listen [N]         ListenForEvents: prints every callback; with N, leaves after N callbacks\n"
        "                     without closing (the service runs the connection down). Last of the run:\n"
        "                     a listen holds the connection until it ends, so nothing after it is sent\n"
        "  call NUMBER        calls a procedure number with only the context handle\n"
        "  list               the procedures and their parameters\n"
        "Parameter letters: e enumeration, l long, b boolean (true/false), s string. Numbers are decimal\n"
        "(leading zeros included); 0x introduces hexadecimal.\n"
        "Exit status: 0 every call answered (and every result=true), 1 bad command line, 2 no connection,\n"
        "3 a call failed (a fault), 4 a procedure answered result=false (a fault in the same run gives 3;\n"
        "IsStereoConfiguration's result is its answer and never counts).\n");
}

void list()
{
    size_t count = 0;
    const ProcedureInfo *p = procedures(count);
    for (size_t i = 0; i < count; ++i)
        std::printf("%2u %-32s in: %-4s out: %s\n", p[i].number, p[i].name, p[i].in, p[i].outNames);
}

// Splits on every comma; an empty part inside is kept but a trailing one is not: "a,,b" gives a,
// empty, b; "a," gives only a; an empty string gives nothing.
std::vector<std::string> split(const std::string &names)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : names) {
        if (c == ',') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

// A whole number in lo..hi, written as the parameters are.
bool numberIn(const std::string &text, int64_t lo, int64_t hi, int64_t &out)
{
    // Parsed as an l value, so 0x hexadecimal is accepted and anything outside the 32-bit signed
    // range fails before lo and hi are compared.
    Value v;
    if (!parseValue('l', text, v) || v.number < lo || v.number > hi)
        return false;
    out = v.number;
    return true;
}

// A procedure command as it is sent: its entry and its parameters.
bool prepareCall(const std::vector<std::string> &cmd, const ProcedureInfo *&p, std::vector<Value> &in)
{
    // cmd must not be empty: both callers skip empty commands before calling this.
    const std::string &name = cmd[0];
    p = findProcedure(name);
    if (!p) {
        std::fprintf(stderr, "apo-rpc-client: unknown procedure %s\n", plaintext::escaped(name).c_str());
        return false;
    }
    // One argument per letter of p->in, so a procedure whose in is "l" given two arguments fails
    // here before any value is parsed.
    const size_t wanted = std::strlen(p->in);
    if (cmd.size() - 1 != wanted) {
        std::fprintf(stderr, "apo-rpc-client: %s takes %zu parameter(s) (%s)\n", p->name, wanted, p->in);
        return false;
    }
    in.clear();
    for (size_t k = 0; k < wanted; ++k) {
        Value v;
        if (!parseValue(p->in[k], cmd[k + 1], v)) {
            // For a string, parseValue fails only on length, which is why that case gets the
            // length message.
            if (p->in[k] == 's')
                std::fprintf(stderr, "apo-rpc-client: parameter %zu of %s is longer than the %u bytes the service takes\n",
                             k + 1, p->name, static_cast<unsigned>(rpc::kMaxString));
            else
                std::fprintf(stderr, "apo-rpc-client: parameter %zu of %s is not a '%c' value\n", k + 1, p->name,
                             p->in[k]);
            return false;
        }
        in.push_back(v);
    }
    return true;
}

// Every command is checked before anything is sent: a bad command line
// changes nothing in the service, whatever its position in the run.
bool checkCommands(const std::vector<std::vector<std::string>> &commands)
{
    bool listening = false;
    for (const auto &cmd : commands) {
        if (cmd.empty())
            continue;
        // A listen keeps the connection until the run ends (N callbacks) or
        // the connection is run down: a command after it would never be sent.
        if (listening) {
            std::fprintf(stderr, "apo-rpc-client: listen must be the last command: \"%s\" after it would never be sent\n",
                         plaintext::escaped(cmd[0]).c_str());
            return false;
        }
        // Set from this command for the next turn of the loop, so "listen , listen" is refused at
        // the second one.
        listening = cmd[0] == "listen";
        if (cmd[0] != "listen" && cmd[0] != "call") {
            const ProcedureInfo *p = nullptr;
            std::vector<Value> in;
            if (!prepareCall(cmd, p, in))
                return false;
            continue;
        }
        // A listen's N runs from 1 to INT32_MAX; a call's number must fit the 16-bit procedure
        // number that callRaw sends.
        int64_t n = 0;
        if (cmd[0] == "listen" && (cmd.size() > 2 || (cmd.size() == 2 && !numberIn(cmd[1], 1, INT32_MAX, n)))) {
            std::fprintf(stderr, "apo-rpc-client: listen [N], N a number of callbacks from 1\n");
            return false;
        }
        if (cmd[0] == "call" && (cmd.size() != 2 || !numberIn(cmd[1], 0, UINT16_MAX, n))) {
            std::fprintf(stderr, "apo-rpc-client: call NUMBER, NUMBER from 0 to 65535\n");
            return false;
        }
    }
    return true;
}

// The socket's folder is the service's rpc.runtimeDir, read from its
// configuration. A user who may not read that file (it is 0600) gets the
// default folder without a word, which is wrong once the folder was moved:
// say so when the connection then fails.
std::string unreadableConfigurationHint(const std::string &triedSocket)
{
    const std::string path = svcconfig::configPath();
    // Only whether the file opens matters; it is closed at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return std::string();
    }
    // A missing file gives no hint; only other errors, such as a refused read, do.
    if (errno == ENOENT)
        return std::string();
    return "The service's configuration " + path + " cannot be read (" + std::strerror(errno)
           + "), so its rpc.runtimeDir is unknown and the default socket " + triedSocket
           + " was tried. Name the service's socket with --socket PATH.";
}

} // namespace

int main(int argc, char **argv)
{
    // Line-buffered, so each printed result reaches a pipe as soon as its line ends.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string socket = socketPath();
    bool socketGiven = false;
    int waitMs = 0;
    int replyMs = rpc::kReplyWaitMs;
    std::string endpoint;
    bool withEndpoint = false;
    int i = 1;
    // Options are taken until the first argument that is not one; an option given as the last
    // argument, without its value, also ends them and is then read as a command.
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--socket" && i + 1 < argc) {
            socket = argv[++i];
            socketGiven = true;
        } else if (a == "--wait-ms" && i + 1 < argc) {
            int64_t ms = 0;
            if (!numberIn(argv[++i], 0, INT32_MAX, ms)) {
                std::fprintf(stderr, "apo-rpc-client: --wait-ms N, N milliseconds from 0\n");
                return 1;
            }
            waitMs = static_cast<int>(ms);
        } else if (a == "--reply-ms" && i + 1 < argc) {
            int64_t ms = 0;
            if (!numberIn(argv[++i], 1, INT32_MAX, ms)) {
                std::fprintf(stderr, "apo-rpc-client: --reply-ms N, N milliseconds from 1\n");
                return 1;
            }
            replyMs = static_cast<int>(ms);
        } else if (a == "--endpoint" && i + 1 < argc) {
            endpoint = argv[++i];
            withEndpoint = true;
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else {
            break;
        }
    }
    // A lone "," argument starts the next command; "a , , b" makes an empty middle command, which
    // is skipped later.
    std::vector<std::vector<std::string>> commands(1);
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], ",") == 0)
            commands.emplace_back();
        else
            commands.back().push_back(argv[i]);
    }
    if (commands.size() == 1 && commands[0].empty()) {
        usage();
        return 1;
    }
    // commands[0] is non-empty here by the test above; list is handled only when it is the whole
    // run, and it needs no connection.
    if (commands.size() == 1 && commands[0][0] == "list") {
        list();
        return 0;
    }

    if (!checkCommands(commands))
        return 1;

    ApoRpcClient client;
    client.setReplyWait(replyMs);
    std::string error;
    if (!client.open(socket, waitMs, withEndpoint ? &endpoint : nullptr, &error)) {
        std::fprintf(stderr, "apo-rpc-client: %s\n", plaintext::escaped(error).c_str());
        // The hint is given only when the default socket was tried; a path given with --socket
        // needs none.
        const std::string hint = socketGiven ? std::string() : unreadableConfigurationHint(socket);
        if (!hint.empty())
            std::fprintf(stderr, "apo-rpc-client: %s\n", plaintext::escaped(hint).c_str());
        return 2;
    }
    int exitCode = 0;
    for (const auto &cmd : commands) {
        if (cmd.empty())
            continue;
        const std::string &name = cmd[0];
        if (name == "listen") {
            // -1 means no limit; numberIn's result is not checked again because checkCommands
            // already accepted N.
            int64_t limit = -1;
            if (cmd.size() > 1)
                numberIn(cmd[1], 1, INT32_MAX, limit);
            int64_t seen = 0;
            uint32_t status = client.listen([&](uint16_t number, const Value &v) {
                std::printf("callback %s %s\n", callbackName(number), plaintext::escaped(v.toString()).c_str());
                // Flushed by hand because the _exit below skips the stdio flush.
                std::fflush(stdout);
                // Gone without closing (the service runs the connection
                // down), with what the earlier commands answered.
                if (limit > 0 && ++seen >= limit) {
                    // Without clean-up: a client that goes without closing.
                    _exit(exitCode);
                }
                return uint32_t(0);
            });
            // A nonzero status covers both a failed call and an undecodable callback
            // (StatusBadStubData).
            if (status != 0) {
                std::printf("ListenForEvents: fault %u\n", status);
                exitCode = 3;
            } else {
                std::printf("ListenForEvents: ended\n");
            }
            continue;
        }
        if (name == "call") {
            int64_t number = 0;
            // Already checked to lie in 0..65535, so the cast keeps the value.
            numberIn(cmd[1], 0, UINT16_MAX, number);
            std::string out;
            uint32_t status = client.callRaw(static_cast<uint16_t>(number), out);
            if (status != 0) {
                std::printf("call %s: fault %u\n", plaintext::escaped(cmd[1]).c_str(), status);
                if (status == rpc::StatusCallCancelled)
                    std::fprintf(stderr, "apo-rpc-client: the service did not answer call %s within %d ms\n",
                                 plaintext::escaped(cmd[1]).c_str(), replyMs);
                exitCode = 3;
            } else {
                std::printf("call %s: ok\n", plaintext::escaped(cmd[1]).c_str());
            }
            continue;
        }
        const ProcedureInfo *p = nullptr;
        std::vector<Value> in;
        if (!prepareCall(cmd, p, in))
            return 1;  // checked above; kept so that no unchecked call is ever sent
        std::vector<Value> out;
        uint32_t status = client.call(*p, in, out);
        if (status != 0) {
            std::printf("%s: fault %u\n", p->name, status);
            if (status == rpc::StatusCallCancelled)
                std::fprintf(stderr, "apo-rpc-client: the service did not answer %s within %d ms; the connection is given up\n",
                             p->name, replyMs);
            // A fault sets 3 unconditionally, so it replaces a 4 set earlier.
            exitCode = 3;
            continue;
        }
        std::string line = std::string(p->name) + ":";
        std::vector<std::string> names = split(p->outNames);
        for (size_t k = 0; k < out.size(); ++k) {
            // Outputs beyond the names listed in outNames are printed as "out".
            const std::string outName = k < names.size() ? names[k] : std::string("out");
            line += " " + outName + "=" + out[k].toString();
            // A false answer is told apart from a fault and from success
            // (IsStereoConfiguration's result is its answer, not a success).
            if (outName == "result" && out[k].type == 'b' && out[k].number == 0 && exitCode == 0
                && std::strcmp(p->name, "IsStereoConfiguration") != 0)
                exitCode = 4;
        }
        // A procedure with no out values still prints a line, so every command leaves one.
        if (out.empty())
            line += " done";
        // Texts come from the processing object, which any member of the
        // allowed group may have set: they reach the terminal escaped.
        std::printf("%s\n", plaintext::escaped(line).c_str());
    }
    // Reached after every command, faulted ones included, so RemoteClose is sent unless a listen
    // with N left through _exit.
    client.close();
    return exitCode;
}
