#pragma once
// The one way every program of the suite starts another program. No Qt:
// the service uses it too.
//
// Every child gets the same rules:
// - descriptors: its standard streams and nothing else of ours; standard
//   input is /dev/null unless the caller gives one;
// - signals: every disposition back to the default and nothing blocked, so
//   what we ignore or block (the file-size signal, the service's stop
//   signals) does not reach it;
// - environment and folder: ours, or the folder the caller names;
// - program: an argument list, never a shell line; a bare name is looked up
//   in PATH before the start;
// - group and our end, by kind:
//   Helper   stays in our process group; its output, when the caller takes
//            it, goes to a pipe that only we read, so a helper still writing
//            when we end ends with us;
//   Own      gets a session of its own (a terminal's Ctrl-C or hang-up for
//            us does not reach it, and its whole group can be ended); it
//            writes to a file or to our streams, never to a pipe of ours, so
//            it runs on to its end when we end (firmware tools, installers);
//            on our streams it starts with SIGPIPE ignored, as they may be a
//            pipe whose reader goes away;
//   Detached a session of its own and not our child at all (init takes it
//            over): programs the user starts.
#include <string>
#include <vector>

#include <sys/types.h>

namespace platform {

enum class ChildKind { Helper, Own, Detached };

// How long a child may take from its fork to its exec (a few system calls
// and loading the program); past it the child is taken as stalled (stopped,
// or stuck in the kernel on a hung file system) and ended.
constexpr int kStartWaitMs = 30000;
// How long an ended child may take to be reaped after SIGKILL; only one stuck
// in the kernel (D state) takes longer, and it is left to end by itself.
constexpr int kReapWaitMs = 5000;

struct SpawnRequest {
    std::vector<std::string> argv;  // argv[0] is the program
    std::string workingDirectory;   // empty: ours
    ChildKind kind = ChildKind::Helper;
    // Descriptors for the child's streams; kOurs keeps ours, kNull /dev/null.
    static constexpr int kOurs = -1;
    static constexpr int kNull = -2;
    int input = kNull;
    int output = kOurs;
    int error = kOurs;
    int startWaitMs = kStartWaitMs;
};

struct Spawned {
    pid_t pid = -1;  // > 0 for a started Helper or Own child; 0 for Detached
    int error = 0;   // errno of a start that failed (pid -1); ETIMEDOUT: the child did not reach its exec in time
    bool started() const { return pid >= 0 && error == 0; }
};

// Starts the program; returns once it runs (its exec succeeded) or could not
// be started. A Helper or Own child must be reaped with waitChild.
Spawned spawnChild(const SpawnRequest &request);

// Waits for a Helper or Own child up to timeoutMs (0: only looks).
// True when it ended; status is its exit code, or -1 when a signal ended it.
bool waitChild(pid_t pid, int timeoutMs, int *status);

// Ends a child (Own: with its whole group) and reaps it within reapWaitMs;
// false (and a line on standard error) when it could not be reaped by then.
bool killChild(pid_t pid, ChildKind kind, int reapWaitMs = kReapWaitMs);

// True while any process of the group is alive (zombies do not count).
bool groupAlive(pid_t group);

} // namespace platform
