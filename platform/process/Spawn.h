#pragma once
// The one way every program of the suite starts another program. No Qt:
// the service uses it too.
//
// Every child gets the same rules:
// - descriptors: its standard streams and nothing else of ours (but an Own
//   program given outputPipe, which keeps a reader of its own output);
//   standard input is /dev/null unless the caller gives one;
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
//   Own      runs under a host of its own: a process in a session of its
//            own (a terminal's Ctrl-C or hang-up for us does not reach it)
//            that adopts every orphan the program leaves (a child subreaper),
//            so it sees all the program started, in whatever group or session
//            (a wrapper such as timeout, setsid). The host ends once the
//            program and all it started have ended, with the program's exit
//            status as its own; asked to end (killChild), it ends all of them
//            first. It is not in our group and reads no pipe of ours, so the
//            program runs on to its end when we end (firmware tools,
//            installers). The program writes to a file or to our streams
//            (SIGPIPE ignored there, as they may be a pipe whose reader goes
//            away), or, with outputCopy, to a pipe the host drains: it never
//            sees a refused write, and the host copies what it wrote to the
//            file (a failed store is dropped) and forwards it to `forward`
//            while that is open;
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
    // Own only. outputCopy >= 0: the program's output and error go to a pipe
    // the host drains into this file (kNull: drained without a copy); forward >= 0 is the write end of a pipe
    // the host also hands the output to (nonblocking; a reader that stops
    // reading loses what does not fit in the host's 1 MiB, never the file's).
    int outputCopy = -1;
    int forward = -1;
    // Own only: the host ends with the program itself, its exit status the
    // program's; what the program left running goes on (an installer that
    // starts what it installed). Ending it before then still ends them all.
    bool endsWithProgram = false;
    // Own only, with outputCopy: the read end of a pipe whose write end the
    // caller gives as output and error. The host drains it instead of a pipe
    // of its own; the program keeps a copy of it, so none of its writes fails
    // for want of a reader while it lives; and the caller, which keeps it
    // too, takes the draining over should the host be ended on its own.
    int outputPipe = -1;
    // Descriptors the host keeps open until it ends (a lock the run holds),
    // not passed to the program.
    std::vector<int> hold;
    // Listening sockets among hold whose connections the host takes and
    // closes (a claim's name that later starts ask about). The program and
    // all it starts keep them too, whatever they do with their environment.
    std::vector<int> answer;
    // "NAME=value" entries added to the environment the program and all it
    // starts inherit (a mark a later look at the running processes finds).
    std::vector<std::string> environment;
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

// Readable once a Helper or Own child has ended, for a caller that waits in
// an event loop and then reaps it with waitChild. fd() is -1 where the
// kernel cannot tell: the caller then looks with waitChild in short steps.
class ChildEnd {
public:
    explicit ChildEnd(pid_t pid);
    ~ChildEnd();
    int fd() const { return m_fd; }
    ChildEnd(const ChildEnd &) = delete;
    ChildEnd &operator=(const ChildEnd &) = delete;

private:
    int m_fd = -1;
};

// Ends a child (Own: the host ends all the program started, in any group or
// session) and reaps it within reapWaitMs;
// false (and a line on standard error) when it could not be reaped by then.
bool killChild(pid_t pid, ChildKind kind, int reapWaitMs = kReapWaitMs);

// True while a process of this user (but this one) runs with the
// environment entry ("NAME=value") it was started with: a mark given to a
// program through SpawnRequest::environment is inherited by all it starts
// and outlives any descriptor they close.
// A process whose environment cannot be read without waiting on it (stuck
// in the kernel, as on a hung file system) is not waited for: it counts as
// one with the mark, and undecided (when given) is set.
bool userProcessWithEnvironment(const std::string &entry, bool *undecided = nullptr);

// Sends signalNumber to every process of this user (but this one) started
// with the environment entry; returns how many it found.
int signalUserProcessesWithEnvironment(const std::string &entry, int signalNumber);

// How many processes of this user (but this one) hold the socket socketFd
// names (a claim's name given to a tool and all it starts through
// SpawnRequest::answer); sends them signalNumber unless it is 0.
int userProcessesHoldingSocket(int socketFd, int signalNumber = 0);

// Whether a process of this user (but this one) holds a socket bound to the
// abstract name (as "<name>", without the leading NUL).
bool userProcessHoldingAbstractName(const std::string &name);

} // namespace platform
