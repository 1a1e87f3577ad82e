#include "platform/process/Spawn.h"
#include "platform/plaintext/PlainText.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace platform {

namespace {

// The program's file: a name with a slash as given, a bare name from PATH
// (looked up here, as the child may only make plain system calls).
bool resolveProgram(const std::string &name, std::string &path)
{
    if (name.empty())
        return false;
    if (name.find('/') != std::string::npos) {
        path = name;
        return true;
    }
    const char *env = std::getenv("PATH");
    const std::string list = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = list.find(':', start);
        std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Relative PATH entries would depend on our folder: skipped.
        if (!dir.empty() && dir[0] == '/') {
            const std::string candidate = dir + "/" + name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
                path = candidate;
                return true;
            }
        }
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

void writeAllFd(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        size -= static_cast<size_t>(n);
    }
}

[[noreturn]] void failInChild(int reportFd, int error)
{
    writeAllFd(reportFd, &error, sizeof error);
    // Without clean-up: a forked child that could not start the program.
    ::_exit(127);
}

// A descriptor below 3 that is to land on another standard stream is moved
// out of the way first, so that no dup2 overwrites a source still needed.
int lifted(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// What the children are given, made before the fork: between it and the
// exec (and in the host, which never execs) only plain system calls run.
struct Prepared {
    const char *program = nullptr;
    char *const *argv = nullptr;
    char *const *envp = nullptr;
    int nullFd = -1;
    int reportFd = -1;
    char *pending = nullptr;  // the host's store of output its forward reader has not taken yet
    size_t pendingCap = 0;
};

void defaultSignals()
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        ::sigaction(s, &dfl, nullptr);  // SIGKILL, SIGSTOP and the gaps just refuse
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void ignoreSignal(int signalNumber)
{
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(signalNumber, &ign, nullptr);
}

// Puts the three sources on the standard streams, lets everything else go at
// the exec, and runs the program.
// keepOpen (>= 0): one more descriptor the program keeps, at its number.
[[noreturn]] void execProgram(const SpawnRequest &r, const int (&sources)[3], const Prepared &p, int keepOpen = -1)
{
    if (keepOpen >= 0 && keepOpen <= 2)
        keepOpen = lifted(keepOpen);
    int moved[3];
    for (int i = 0; i < 3; ++i)
        moved[i] = sources[i] == i ? i : lifted(sources[i]);
    for (int i = 0; i < 3; ++i) {
        if (moved[i] == SpawnRequest::kOurs)
            continue;
        if (moved[i] == i) {
            ::fcntl(i, F_SETFD, 0);  // ours already; kept across the exec
            continue;
        }
        if (moved[i] < 0 || ::dup2(moved[i], i) < 0)
            failInChild(p.reportFd, moved[i] < 0 ? EBADF : errno);
    }
    // Everything above the standard streams goes at exec: a descriptor that a
    // library opened without close-on-exec (a device, a socket) is not passed on.
    if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0) {
        rlimit limit {};
        rlim_t last = 1024;
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            last = limit.rlim_cur < 65536 ? limit.rlim_cur : 65536;
        for (int fd = 3; fd < static_cast<int>(last); ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (keepOpen > 2)
        ::fcntl(keepOpen, F_SETFD, 0);
    // A claim's name goes with the program and all it starts, as its mark
    // does: a wrapper that resets the environment (env -i) keeps it, so the
    // name stays taken while any of them runs, its host ended or not.
    for (const int fd : r.answer)
        if (fd > 2)
            ::fcntl(fd, F_SETFD, 0);
    if (!r.workingDirectory.empty() && ::chdir(r.workingDirectory.c_str()) != 0)
        failInChild(p.reportFd, errno);
    ::execve(p.program, p.argv, p.envp);
    failInChild(p.reportFd, errno);
}

// Closes every descriptor from 3 up but those in keep (sorted here).
void closeAllBut(int *keep, int count)
{
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && keep[j - 1] > keep[j]; --j) {
            const int t = keep[j];
            keep[j] = keep[j - 1];
            keep[j - 1] = t;
        }
    rlimit limit {};
    int last = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        last = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 65536 ? 65536 : int(limit.rlim_cur);
    const auto closeRange = [last](int from, int to) {  // both included; to < 0: to the end
        if (from > to && to >= 0)
            return;
        if (::syscall(SYS_close_range, unsigned(from), to < 0 ? ~0U : unsigned(to), 0U) == 0)
            return;
        for (int fd = from; fd <= (to < 0 ? last : to); ++fd)
            ::close(fd);
    };
    int from = 3;
    for (int i = 0; i < count; ++i) {
        if (keep[i] < from)
            continue;
        closeRange(from, keep[i] - 1);
        from = keep[i] + 1;
    }
    closeRange(from, -1);
}

// A decimal number into out (at least 12 bytes), without the C library.
char *decimal(long value, char *out)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 23);
    while (n > 0)
        *out++ = digits[--n];
    *out = '\0';
    return out;
}

// The parent of a process, from /proc/<pid>/stat; 0 when it is gone or a zombie.
long parentOf(long pid)
{
    char path[40] = "/proc/";
    char *end = decimal(pid, path + 6);
    const char stat[] = "/stat";
    for (size_t i = 0; i < sizeof stat; ++i)
        end[i] = stat[i];
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    buf[n] = '\0';
    // "pid (name) state ppid ...": the name may hold anything, so the
    // fields are taken after its last ')'.
    const char *p = nullptr;
    for (ssize_t i = n - 1; i >= 0; --i)
        if (buf[i] == ')') {
            p = buf + i + 1;
            break;
        }
    if (!p || p[0] != ' ' || p[1] == 'Z' || p[1] == 'X' || p[1] == '\0')
        return 0;
    p += 2;
    while (*p == ' ')
        ++p;
    long ppid = 0;
    while (*p >= '0' && *p <= '9')
        ppid = ppid * 10 + (*p++ - '0');
    return ppid;
}

// Sends signalNumber to every living descendant of root (not to root),
// whatever its group or session, found by their parents in /proc. Plain
// system calls only: the host calls it.
void signalDescendants(pid_t root, int signalNumber)
{
    // Every process of the system may have to be looked at: the table grows
    // with mmap (no allocator between fork and exec), as far as memory goes.
    struct Entry {
        long pid;
        long parent;
        bool inTree;
    };
    size_t capacity = 4096;
    Entry *entries = static_cast<Entry *>(
        ::mmap(nullptr, capacity * sizeof(Entry), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (entries == MAP_FAILED)
        entries = nullptr;
    size_t count = 0;
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        if (entries)
            ::munmap(entries, capacity * sizeof(Entry));
        return;
    }
    char names[8192];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, dir, names, sizeof names);
        if (got <= 0)
            break;
        for (long at = 0; at < got;) {
            // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name
            unsigned short length = 0;
            std::memcpy(&length, names + at + 16, sizeof length);
            const char *name = names + at + 19;
            at += length;
            long pid = 0;
            const char *c = name;
            while (*c >= '0' && *c <= '9')
                pid = pid * 10 + (*c++ - '0');
            if (*c != '\0' || c == name || pid == root)
                continue;
            const long parent = parentOf(pid);
            if (parent <= 0)
                continue;
            if (entries && count == capacity) {
                void *grown = ::mremap(entries, capacity * sizeof(Entry), 2 * capacity * sizeof(Entry), MREMAP_MAYMOVE);
                if (grown != MAP_FAILED) {
                    entries = static_cast<Entry *>(grown);
                    capacity *= 2;
                }
            }
            if (!entries || count == capacity) {
                // No room to keep it: a child is signalled now all the same.
                // Otherwise nothing is signalled before the walk ends: a
                // child ended mid-walk would hand its own children to
                // another parent before they were seen as ours.
                if (parent == root)
                    ::kill(pid_t(pid), signalNumber);
                continue;
            }
            entries[count++] = Entry{pid, parent, parent == root};
        }
    }
    ::close(dir);
    if (!entries)
        return;
    for (bool grew = true; grew;) {
        grew = false;
        for (size_t i = 0; i < count; ++i) {
            if (entries[i].inTree)
                continue;
            for (size_t j = 0; j < count; ++j)
                if (entries[j].inTree && entries[j].pid == entries[i].parent) {
                    entries[i].inTree = grew = true;
                    break;
                }
        }
    }
    // Every one of the tree is known by now; the children go last.
    for (size_t i = 0; i < count; ++i)
        if (entries[i].inTree && entries[i].parent != root)
            ::kill(pid_t(entries[i].pid), signalNumber);
    for (size_t i = 0; i < count; ++i)
        if (entries[i].inTree && entries[i].parent == root)
            ::kill(pid_t(entries[i].pid), signalNumber);
    ::munmap(entries, capacity * sizeof(Entry));
}

int64_t nowMs()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

ssize_t writeSome(int fd, const char *data, size_t size)
{
    for (;;) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

// The host of an Own child: a child subreaper in a session of its own that
// runs the program as its child and stays until the program and every
// process it started have ended, its exit status the program's own. On
// SIGTERM it ends them all first. With an output copy it drains the
// program's output pipe into the file and the forward pipe: the program
// never meets a full disk or a reader that went away.
[[noreturn]] void runHost(const SpawnRequest &r, const Prepared &p)
{
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
        failInChild(p.reportFd, errno);
    // The host's own writes fail instead: a reader gone, a copy past the
    // file-size limit.
    ignoreSignal(SIGPIPE);
    ignoreSignal(SIGXFSZ);
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGCHLD);
    sigaddset(&handled, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0)
        failInChild(p.reportFd, errno);
    const bool copying = r.outputCopy >= 0 || r.outputCopy == SpawnRequest::kNull;
    int toolOut[2] = {-1, -1};
    // The caller's pipe, of which it keeps the read end too, or one of our own.
    const bool callersPipe = copying && r.outputPipe >= 0 && r.output >= 0;
    if (callersPipe) {
        toolOut[0] = r.outputPipe;
        toolOut[1] = r.output;
    } else if (copying && ::pipe2(toolOut, O_CLOEXEC) != 0) {
        failInChild(p.reportFd, errno);
    }

    // Nothing else of the program that made us stays open here: a socket or
    // a lock of its own held by the host would outlive it.
    constexpr int kMostHeld = 8;
    int keep[12 + kMostHeld];
    int kept = 0;
    // Closes all but those in keep and what the run holds.
    const auto closeAllButKeptAndHeld = [&] {
        for (size_t i = 0; i < r.hold.size() && i < size_t(kMostHeld); ++i)
            if (r.hold[i] >= 0)
                keep[kept++] = r.hold[i];
        for (size_t i = 0; i < r.answer.size() && kept < 12 + kMostHeld; ++i)
            if (r.answer[i] >= 0)
                keep[kept++] = r.answer[i];
        closeAllBut(keep, kept);
    };
    for (int fd : {p.reportFd, p.nullFd, r.input, r.output, r.error, r.outputCopy, r.forward, signals, toolOut[0], toolOut[1]})
        if (fd >= 0)
            keep[kept++] = fd;
    closeAllButKeptAndHeld();

    const pid_t tool = ::fork();
    if (tool == 0) {
        defaultSignals();
        // On our streams the program must not die of SIGPIPE when their
        // reader goes (a terminal's pipe, a log reader that ended with us).
        if (!copying && (r.output == SpawnRequest::kOurs || r.error == SpawnRequest::kOurs))
            ignoreSignal(SIGPIPE);
        const int sources[3] = {r.input == SpawnRequest::kNull ? p.nullFd : r.input,
                                copying ? toolOut[1] : r.output == SpawnRequest::kNull ? p.nullFd : r.output,
                                copying ? toolOut[1] : r.error == SpawnRequest::kNull ? p.nullFd : r.error};
        // The program holds a reader of its own output: while it lives, no
        // write of it fails for want of one (its host ended on its own).
        execProgram(r, sources, p, callersPipe ? toolOut[0] : -1);
    }
    if (tool < 0)
        failInChild(p.reportFd, errno);
    // The report pipe now ends at the program's exec; the host keeps only what
    // it works with, the input it was given (a lock the run holds) and hold.
    ::close(p.reportFd);
    if (toolOut[1] >= 0)
        ::close(toolOut[1]);
    for (int i = 0; i < 3; ++i)
        ::dup2(p.nullFd, i);
    kept = 0;
    for (int fd : {r.input, r.outputCopy, r.forward, signals, toolOut[0]})
        if (fd >= 0)
            keep[kept++] = fd;
    closeAllButKeptAndHeld();

    int out = toolOut[0];
    int forward = r.forward;
    if (forward >= 0)
        ::fcntl(forward, F_SETFL, ::fcntl(forward, F_GETFL) | O_NONBLOCK);
    size_t pending = 0;
    off_t stored = 0;
    off_t released = 0;
    const auto sendPending = [&] {
        while (forward >= 0 && pending > 0) {
            const ssize_t n = writeSome(forward, p.pending, pending);
            if (n < 0 && errno == EAGAIN)
                return;
            if (n <= 0) {  // the reader went away: the copy goes on alone
                ::close(forward);
                forward = -1;
                pending = 0;
                return;
            }
            std::memmove(p.pending, p.pending + n, pending - size_t(n));
            pending -= size_t(n);
        }
    };
    const auto pass = [&](const char *data, size_t size) {
        if (r.outputCopy >= 0) {
            // A store that fails (a full disk) drops the piece; the program
            // goes on, and the forward reader still gets it.
            size_t done = 0;
            while (done < size) {
                const ssize_t n = writeSome(r.outputCopy, data + done, size - done);
                if (n <= 0)
                    break;
                done += size_t(n);
            }
            stored += off_t(done);
            // What the copy holds gives its disk space back but its last
            // part (the file keeps its length): a program that writes
            // without end fills the disk no faster than a few bytes.
            const off_t keepTail = off_t(64) * 1024;
            if (stored - keepTail - released >= off_t(1024) * 1024) {
                const off_t upTo = (stored - keepTail) / 4096 * 4096;
                if (::fallocate(r.outputCopy, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, released, upTo - released) == 0)
                    released = upTo;
                else
                    released = stored;
            }
        }
        if (forward < 0)
            return;
        // Only read while there is room (below): all of it fits.
        std::memcpy(p.pending + pending, data, size);
        pending += size;
        sendPending();
    };
    // The forward reader holds the program back only while it reads: one
    // that took nothing for this long with the store full (stopped, hung) is
    // let go, and the program's output goes on to the file alone.
    constexpr int64_t kForwardStallMs = 5000;
    int64_t forwardStalledSince = -1;

    bool ending = false;
    bool toolEnded = false;
    int toolStatus = 0;
    char buffer[16384];
    for (;;) {
        // Reaped first: the host ends once nothing it adopted is left.
        bool childrenLeft = true;
        for (;;) {
            int status = 0;
            const pid_t got = ::waitpid(-1, &status, WNOHANG);
            if (got > 0) {
                if (got == tool) {
                    toolEnded = true;
                    toolStatus = status;
                }
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            childrenLeft = got == 0;
            break;
        }
        if (!childrenLeft || (r.endsWithProgram && toolEnded && !ending))
            break;
        if (ending)
            signalDescendants(::getpid(), SIGKILL);  // again: orphans of the ended come to us
        const bool full = forward >= 0 && p.pendingCap - pending < sizeof buffer;
        int timeout = ending ? 50 : -1;
        if (full) {
            if (forwardStalledSince < 0)
                forwardStalledSince = nowMs();
            const int64_t left = forwardStalledSince + kForwardStallMs - nowMs();
            if (left <= 0) {
                ::close(forward);
                forward = -1;
                pending = 0;
                continue;
            }
            timeout = timeout < 0 || left < timeout ? int(left) : timeout;
        } else {
            forwardStalledSince = -1;
        }
        pollfd fds[3 + kMostHeld];
        nfds_t n = 0;
        fds[n++] = {signals, POLLIN, 0};
        // Later starts ask who holds the claim's name: answered by closing.
        const nfds_t answerAt = n;
        for (size_t i = 0; i < r.answer.size() && i < size_t(kMostHeld); ++i)
            if (r.answer[i] >= 0)
                fds[n++] = {r.answer[i], POLLIN, 0};
        const nfds_t answerEnd = n;
        const nfds_t outAt = out >= 0 && !full ? n : 99;
        if (outAt != 99)
            fds[n++] = {out, POLLIN, 0};
        const nfds_t forwardAt = forward >= 0 && pending > 0 ? n : 99;
        if (forwardAt != 99)
            fds[n++] = {forward, POLLOUT, 0};
        if (::poll(fds, n, timeout) < 0)
            continue;
        if (fds[0].revents) {
            signalfd_siginfo info;
            while (::read(signals, &info, sizeof info) == ssize_t(sizeof info))
                if (info.ssi_signo == SIGTERM && !ending) {
                    ending = true;
                    signalDescendants(::getpid(), SIGKILL);
                }
        }
        if (outAt != 99 && fds[outAt].revents) {
            const ssize_t got = ::read(out, buffer, sizeof buffer);
            if (got > 0)
                pass(buffer, size_t(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(out);
                out = -1;
            }
        }
        if (forwardAt != 99 && fds[forwardAt].revents)
            sendPending();
        for (nfds_t i = answerAt; i < answerEnd; ++i)
            if (fds[i].revents) {
                const int c = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c >= 0)
                    ::close(c);
            }
    }
    // What the ended processes left in the pipe, then what the forward
    // reader has yet to take: it may wait a while, not for ever.
    if (out >= 0) {
        ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) | O_NONBLOCK);
        for (;;) {
            if (forward >= 0 && p.pendingCap - pending < sizeof buffer) {
                pollfd pf{forward, POLLOUT, 0};
                if (::poll(&pf, 1, int(kForwardStallMs)) <= 0) {
                    ::close(forward);
                    forward = -1;
                    pending = 0;
                }
                sendPending();
                continue;
            }
            const ssize_t got = ::read(out, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            pass(buffer, size_t(got));
        }
    }
    while (forward >= 0 && pending > 0) {
        pollfd pf{forward, POLLOUT, 0};
        const int ready = ::poll(&pf, 1, int(kForwardStallMs));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        sendPending();
    }
    if (!ending && toolEnded && WIFEXITED(toolStatus)) {
        // Without clean-up: the tool's host, a forked child, ends as its tool did.
        ::_exit(WEXITSTATUS(toolStatus));
    }
    // Ended by a signal, or by us: told as a signal's end.
    ::kill(::getpid(), SIGKILL);
    // Without clean-up: as above.
    ::_exit(255);
}

// Runs in the child between fork and exec: plain system calls only.
[[noreturn]] void becomeChild(const SpawnRequest &r, const Prepared &p)
{
    defaultSignals();
    if (r.kind != ChildKind::Helper && ::setsid() < 0)
        failInChild(p.reportFd, errno);
    if (r.kind == ChildKind::Own)
        runHost(r, p);
    if (r.kind == ChildKind::Detached) {
        // The program runs in a grandchild that init takes over; the
        // report pipe stays with it until its exec.
        const pid_t pid = ::fork();
        if (pid < 0)
            failInChild(p.reportFd, errno);
        if (pid > 0) {
            // Without clean-up: the first child of the double fork.
            ::_exit(0);
        }
    }
    const int sources[3] = {r.input == SpawnRequest::kNull ? p.nullFd : r.input,
                            r.output == SpawnRequest::kNull ? p.nullFd : r.output,
                            r.error == SpawnRequest::kNull ? p.nullFd : r.error};
    execProgram(r, sources, p);
}


} // namespace

Spawned spawnChild(const SpawnRequest &r)
{
    Spawned result;
    std::string program;
    if (r.argv.empty() || !resolveProgram(r.argv[0], program)) {
        result.error = ENOENT;
        return result;
    }
    std::vector<char *> argv;
    for (const std::string &a : r.argv)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // Our environment with the request's entries in place of ours of the same name.
    std::vector<std::string> added;
    std::vector<char *> envp;
    if (!r.environment.empty()) {
        for (const std::string &entry : r.environment)
            if (entry.find('=') != std::string::npos && entry.find('=') > 0)
                added.push_back(entry);
        for (char **e = environ; e && *e; ++e) {
            const char *eq = std::strchr(*e, '=');
            const size_t nameLength = eq ? size_t(eq - *e) + 1 : std::strlen(*e);
            bool replaced = false;
            for (const std::string &entry : added)
                replaced = replaced || entry.compare(0, nameLength, *e, nameLength) == 0;
            if (!replaced)
                envp.push_back(*e);
        }
        for (std::string &entry : added)
            envp.push_back(&entry[0]);
        envp.push_back(nullptr);
    }
    Prepared prepared;
    prepared.program = program.c_str();
    prepared.argv = argv.data();
    prepared.envp = envp.empty() ? environ : envp.data();
    // Left untouched here; the host's own copy is what it fills.
    std::unique_ptr<char[]> pending;
    if (r.kind == ChildKind::Own && r.forward >= 0) {
        prepared.pendingCap = size_t(1) << 20;
        pending.reset(new char[prepared.pendingCap]);
        prepared.pending = pending.get();
    }

    const bool needsNull = r.kind == ChildKind::Own || r.input == SpawnRequest::kNull
                           || r.output == SpawnRequest::kNull || r.error == SpawnRequest::kNull;
    const int nullFd = needsNull ? ::open("/dev/null", O_RDWR | O_CLOEXEC) : -1;
    int report[2];
    if ((needsNull && nullFd < 0) || ::pipe2(report, O_CLOEXEC) != 0) {
        result.error = errno ? errno : EMFILE;
        if (nullFd >= 0)
            ::close(nullFd);
        return result;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        prepared.nullFd = nullFd;
        prepared.reportFd = report[1];
        becomeChild(r, prepared);
    }
    const int forkError = errno;
    ::close(report[1]);
    if (nullFd >= 0)
        ::close(nullFd);
    if (pid < 0) {
        ::close(report[0]);
        result.error = forkError;
        return result;
    }
    // The report pipe ends at the program's exec; before that, an error number.
    // A child that does not get there in time (stopped, or stuck in the
    // kernel) is ended: the caller hears of a failed start, not silence.
    int childError = 0;
    size_t got = 0;
    bool stalled = false;
    const int64_t deadline = nowMs() + (r.startWaitMs > 0 ? r.startWaitMs : 0);
    while (got < sizeof childError) {
        const int64_t left = deadline - nowMs();
        pollfd pf{report[0], POLLIN, 0};
        const int ready = left > 0 ? ::poll(&pf, 1, static_cast<int>(left < INT_MAX ? left : INT_MAX)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            stalled = true;
            break;
        }
        const ssize_t n = ::read(report[0], reinterpret_cast<char *>(&childError) + got, sizeof childError - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(report[0]);
    if (stalled) {
        std::fprintf(stderr, "%s did not start within %d ms (stopped or stuck); it was ended\n", plaintext::escaped(program).c_str(),
                     r.startWaitMs);
        // A Detached start's grandchild is init's already: only the first
        // child, ours, can still be ended here.
        killChild(pid, r.kind == ChildKind::Own ? ChildKind::Own : ChildKind::Helper);
        result.error = ETIMEDOUT;
        return result;
    }
    if (r.kind == ChildKind::Detached || got == sizeof childError) {
        // The child has reported its failure and ends at once, or, Detached,
        // ended right after its own fork.
        int status = 0;
        if (!waitChild(pid, kReapWaitMs, &status)) {
            killChild(pid, ChildKind::Helper);
            status = -1;
        }
        if (r.kind == ChildKind::Detached && got != sizeof childError && status != 0)
            childError = ECHILD;
    }
    if (got == sizeof childError || childError != 0) {
        result.error = childError ? childError : ECHILD;
        return result;
    }
    result.pid = r.kind == ChildKind::Detached ? 0 : pid;
    return result;
}

// A process descriptor is made close-on-exec by the kernel.
ChildEnd::ChildEnd(pid_t pid) : m_fd(pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1) {}

ChildEnd::~ChildEnd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool waitChild(pid_t pid, int timeoutMs, int *status)
{
    int raw = 0;
    const auto done = [&](pid_t got) {
        if (got != pid)
            return false;
        if (status)
            *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return true;
    };
    const int64_t deadline = nowMs() + (timeoutMs > 0 ? timeoutMs : 0);
    // Woken by the child's end where the kernel can tell, else looked at in
    // short steps.
    const ChildEnd end(pid);
    const int pidFd = end.fd();
    for (;;) {
        const pid_t got = ::waitpid(pid, &raw, WNOHANG);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 0)
            return done(got) || got < 0;
        const int64_t left = deadline - nowMs();
        if (left <= 0)
            break;
        if (pidFd >= 0) {
            pollfd pf{pidFd, POLLIN, 0};
            ::poll(&pf, 1, static_cast<int>(left < INT_MAX ? left : INT_MAX));
        } else {
            const int64_t step = left < 20 ? left : 20;
            timespec ts{0, static_cast<long>(step) * 1000000L};
            ::nanosleep(&ts, nullptr);
        }
    }
    return false;
}

bool killChild(pid_t pid, ChildKind kind, int reapWaitMs)
{
    if (pid <= 0)
        return true;
    if (kind == ChildKind::Own) {
        // The host ends all the program started, wherever it went, and then
        // itself; a host that cannot (stopped, or one of them stuck in the
        // kernel) is ended with its group below.
        ::kill(pid, SIGTERM);
        // A stopped host would only take SIGTERM once it goes on again.
        ::kill(pid, SIGCONT);
        if (waitChild(pid, reapWaitMs, nullptr))
            return true;
        // Stopped again or stuck: its descendants are found through it while
        // it still lives (a subreaper keeps them), wherever they went, so
        // none goes on after the run is reported ended.
        signalDescendants(pid, SIGKILL);
        ::kill(-pid, SIGKILL);
    } else {
        // A helper's own children go first (looked up while it still holds them).
        signalDescendants(pid, SIGKILL);
    }
    ::kill(pid, SIGKILL);
    // SIGKILL ends a stopped child too; one stuck in the kernel ends when
    // its wait there does, and is not waited for past the bound.
    if (waitChild(pid, reapWaitMs, nullptr))
        return true;
    std::fprintf(stderr, "process %d did not end within %d ms of SIGKILL (stuck in the kernel); left to end by itself\n",
                 int(pid), reapWaitMs);
    return false;
}

} // namespace platform

namespace platform {

namespace {

// The state letter of a process, from /proc/<pid>/stat ('?' when unknown),
// and whether it is a kernel thread (kthreadd or one of its children), which
// has no environment: reading it never waits on the process.
char processState(long pid, bool *kernelThread)
{
    *kernelThread = pid == 2;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return '?';
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return '?';
    buf[n] = '\0';
    const char *close = std::strrchr(buf, ')');
    if (!close || close[1] != ' ' || !close[2])
        return '?';
    // "state ppid ..." after the name.
    *kernelThread = *kernelThread || std::strtol(close + 3, nullptr, 10) == 2;
    return close[2];
}

enum class EnvironmentLook { Without, With, Undecided };

// Whether the process pid of this user was started with the entry. Reading
// another process's environment waits for its memory map, which a process
// stuck in the kernel (a hung file system) may hold for ever: such a one is
// not read but looked at again a few times, then taken as undecided.
EnvironmentLook lookAtEnvironment(long pid, const std::string &wanted, uid_t user, std::string &environment)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/environ", pid);
    // Only this user's processes: another user cannot hold back ours by
    // starting something with the same mark.
    struct stat st {};
    if (::stat(path, &st) != 0 || st.st_uid != user)
        return EnvironmentLook::Without;
    bool kernelThread = false;
    for (int look = 0; processState(pid, &kernelThread) == 'D'; ++look) {
        if (kernelThread)
            return EnvironmentLook::Without;
        if (look == 20)
            return EnvironmentLook::Undecided;
        ::poll(nullptr, 0, 25);
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return EnvironmentLook::Without;
    if (::fstat(fd, &st) != 0 || st.st_uid != user) {
        ::close(fd);
        return EnvironmentLook::Without;
    }
    // The environment a program was started with; a bound, as a process
    // may have been given a huge one.
    environment.assign(1, '\0');
    char buffer[16384];
    while (environment.size() < size_t(4) << 20) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        environment.append(buffer, size_t(n));
    }
    ::close(fd);
    environment.push_back('\0');
    return environment.find(wanted) != std::string::npos ? EnvironmentLook::With : EnvironmentLook::Without;
}

// Calls onFound for each process of this user (but this one) with the
// entry, until it returns false; undecided counts those that could not be read.
void forEachUserProcessWithEnvironment(const std::string &entry, const std::function<bool(pid_t)> &onFound,
                                       int *undecided)
{
    if (entry.empty())
        return;
    const std::string wanted = std::string(1, '\0') + entry + std::string(1, '\0');
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return;
    const pid_t self = ::getpid();
    const uid_t user = ::getuid();
    std::string environment;
    for (;;) {
        dirent *e = ::readdir(proc);
        if (!e)
            break;
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        const EnvironmentLook look = lookAtEnvironment(pid, wanted, user, environment);
        if (look == EnvironmentLook::Undecided && undecided)
            ++*undecided;
        if (look == EnvironmentLook::With && !onFound(pid_t(pid)))
            break;
    }
    ::closedir(proc);
}

} // namespace

bool userProcessWithEnvironment(const std::string &entry, bool *undecided)
{
    bool found = false;
    int unread = 0;
    forEachUserProcessWithEnvironment(entry, [&](pid_t) {
        found = true;
        return false;
    }, &unread);
    if (undecided)
        *undecided = !found && unread > 0;
    return found || unread > 0;
}

int signalUserProcessesWithEnvironment(const std::string &entry, int signalNumber)
{
    int count = 0;
    forEachUserProcessWithEnvironment(entry, [&](pid_t pid) {
        ::kill(pid, signalNumber);
        ++count;
        return true;
    }, nullptr);
    return count;
}

namespace {

// The real user id of a process, from its status (its files in /proc may
// belong to root however it runs: a process that changed its user is not
// dumpable); -1 when it cannot be read.
long realUserOf(long pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/status", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    buf[n] = '\0';
    const char *uid = std::strstr(buf, "\nUid:");
    if (!uid)
        return -1;
    char *end = nullptr;
    const long value = std::strtol(uid + 5, &end, 10);
    return end != uid + 5 ? value : -1;
}

// How many processes of this user (but this one) hold a socket of inode
// among inodes; sends them signalNumber unless it is 0.
int userProcessesHoldingSockets(const std::vector<unsigned long long> &inodes, int signalNumber)
{
    if (inodes.empty())
        return 0;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return 0;
    const pid_t self = ::getpid();
    const uid_t user = ::getuid();
    int count = 0;
    while (dirent *e = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/fd", pid);
        // Only this user's processes; the links name what each descriptor
        // is without waiting on the process.
        if (realUserOf(pid) != long(user))
            continue;
        DIR *fds = ::opendir(path);
        if (!fds)
            continue;
        bool holds = false;
        while (!holds) {
            const dirent *f = ::readdir(fds);
            if (!f)
                break;
            if (f->d_name[0] < '0' || f->d_name[0] > '9')
                continue;
            char link[320];
            char target[64];
            std::snprintf(link, sizeof link, "/proc/%ld/fd/%s", pid, f->d_name);
            const ssize_t n = ::readlink(link, target, sizeof target - 1);
            if (n <= 8 || std::memcmp(target, "socket:[", 8) != 0)
                continue;
            target[n] = '\0';
            const unsigned long long inode = std::strtoull(target + 8, nullptr, 10);
            for (const unsigned long long wanted : inodes)
                holds = holds || inode == wanted;
        }
        ::closedir(fds);
        if (!holds)
            continue;
        ++count;
        if (signalNumber != 0)
            ::kill(pid_t(pid), signalNumber);
    }
    ::closedir(proc);
    return count;
}

} // namespace

int userProcessesHoldingSocket(int socketFd, int signalNumber)
{
    struct stat own {};
    if (socketFd < 0 || ::fstat(socketFd, &own) != 0 || !S_ISSOCK(own.st_mode))
        return 0;
    return userProcessesHoldingSockets({static_cast<unsigned long long>(own.st_ino)}, signalNumber);
}

bool userProcessHoldingAbstractName(const std::string &name)
{
    // The sockets bound to the name, from the kernel's table of Unix
    // sockets (abstract names are shown with a leading '@'); read bounded.
    const int fd = ::open("/proc/net/unix", O_RDONLY | O_CLOEXEC);
    if (fd < 0 || name.empty())
        return fd >= 0 ? (::close(fd), false) : false;
    std::string table;
    char buffer[16384];
    while (table.size() < size_t(16) << 20) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        table.append(buffer, size_t(n));
    }
    ::close(fd);
    // "Num RefCount Protocol Flags Type St Inode Path"
    const std::string path = " @" + name;
    std::vector<unsigned long long> inodes;
    for (size_t at = 0; at < table.size();) {
        size_t eol = table.find('\n', at);
        if (eol == std::string::npos)
            eol = table.size();
        const std::string line = table.substr(at, eol - at);
        at = eol + 1;
        if (line.size() < path.size() || line.compare(line.size() - path.size(), path.size(), path) != 0)
            continue;
        const char *p = line.c_str();
        for (int field = 0; field < 6 && *p; ++field) {
            while (*p && *p != ' ')
                ++p;
            while (*p == ' ')
                ++p;
        }
        char *end = nullptr;
        const unsigned long long inode = std::strtoull(p, &end, 10);
        if (end != p && inode != 0)
            inodes.push_back(inode);
    }
    return userProcessesHoldingSockets(inodes, 0) > 0;
}

} // namespace platform
