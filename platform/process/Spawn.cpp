#include "platform/process/Spawn.h"
#include "platform/plaintext/PlainText.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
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

// Runs in the child between fork and exec: plain system calls only.
[[noreturn]] void becomeChild(const SpawnRequest &r, const char *program, char *const *argv, int nullFd, int reportFd)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        ::sigaction(s, &dfl, nullptr);  // SIGKILL, SIGSTOP and the gaps just refuse
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A child that must run to its end and writes to our streams would die
    // of SIGPIPE when their reader goes (a terminal's pipe, a log reader
    // that ended with us): its writes fail instead.
    if (r.kind == ChildKind::Own && (r.output == SpawnRequest::kOurs || r.error == SpawnRequest::kOurs)) {
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ign, nullptr);
    }

    if (r.kind != ChildKind::Helper && ::setsid() < 0)
        failInChild(reportFd, errno);
    if (r.kind == ChildKind::Detached) {
        // The program runs in a grandchild that init takes over; the
        // report pipe stays with it until its exec.
        const pid_t pid = ::fork();
        if (pid < 0)
            failInChild(reportFd, errno);
        if (pid > 0)
            ::_exit(0);
    }

    const int sources[3] = {r.input == SpawnRequest::kNull ? nullFd : r.input,
                            r.output == SpawnRequest::kNull ? nullFd : r.output,
                            r.error == SpawnRequest::kNull ? nullFd : r.error};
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
            failInChild(reportFd, moved[i] < 0 ? EBADF : errno);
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
    if (!r.workingDirectory.empty() && ::chdir(r.workingDirectory.c_str()) != 0)
        failInChild(reportFd, errno);
    ::execve(program, argv, environ);
    failInChild(reportFd, errno);
}

int64_t nowMs()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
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

    const bool needsNull = r.input == SpawnRequest::kNull || r.output == SpawnRequest::kNull
                           || r.error == SpawnRequest::kNull;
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
        becomeChild(r, program.c_str(), argv.data(), nullFd, report[1]);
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
    // Woken by the child's end where the kernel can tell (a pidfd), else
    // looked at in short steps.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        const pid_t got = ::waitpid(pid, &raw, WNOHANG);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 0) {
            if (pidFd >= 0)
                ::close(pidFd);
            return done(got) || got < 0;
        }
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
    if (pidFd >= 0)
        ::close(pidFd);
    return false;
}

bool killChild(pid_t pid, ChildKind kind, int reapWaitMs)
{
    if (pid <= 0)
        return true;
    if (kind == ChildKind::Own)
        ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    // SIGKILL ends a stopped child too; one stuck in the kernel ends when
    // its wait there does, and is not waited for past the bound.
    if (waitChild(pid, reapWaitMs, nullptr))
        return true;
    std::fprintf(stderr, "process %d did not end within %d ms of SIGKILL (stuck in the kernel); left to end by itself\n",
                 int(pid), reapWaitMs);
    return false;
}

bool groupAlive(pid_t group)
{
    if (group <= 0)
        return false;
    // The group's members, read from /proc: a member that has ended but that
    // nobody reaped yet (init is slow to in some containers) must not count.
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return ::kill(-group, 0) == 0;
    bool alive = false;
    while (dirent *e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0)
            continue;
        buf[n] = '\0';
        // "pid (name) state ppid pgrp ...": the name may hold anything, so
        // the fields are taken after its last ')'.
        const char *close = std::strrchr(buf, ')');
        if (!close)
            continue;
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (std::sscanf(close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3)
            continue;
        if (pgrp == group && state != 'Z' && state != 'X') {
            alive = true;
            break;
        }
    }
    ::closedir(proc);
    return alive;
}

} // namespace platform
