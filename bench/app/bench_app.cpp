// The control centre started as a user starts it, on the simulated devices,
// beside a minimal Qt Quick Controls 2 window of the same size started the
// same way, alternately in the same run. Needs an X display (run it under
// xvfb-run); each start gets a fresh private home.
//   BM_TimeToFirstWindow: from the exec to the first top-level window mapped.
#include "BenchFloor.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/select.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string g_binDir;

std::string makeHome()
{
    char tmpl[] = "/tmp/bench-app-home.XXXXXX";
    const char *dir = mkdtemp(tmpl);
    return dir ? dir : "/tmp";
}

void removeTree(const std::string &dir)
{
    if (dir.rfind("/tmp/bench-app-home.", 0) != 0)
        return;
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("rm", "rm", "-rf", dir.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

pid_t startProgram(const std::string &program, const std::string &home)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    setenv("ORVANTA_DEVICES", "simulated", 1);
    // BENCH_APP_BACKEND: the same renderer for both, e.g. "software".
    if (const char *backend = getenv("BENCH_APP_BACKEND"))
        setenv("QT_QUICK_BACKEND", backend, 1);
    else
        unsetenv("QT_QUICK_BACKEND");
    unsetenv("QT_QPA_PLATFORM");
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
        dup2(devnull, 1);
        dup2(devnull, 2);
    }
    execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
    _exit(127);
}

void stopProgram(pid_t pid)
{
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

// Milliseconds from the start of the program to the map of its first
// top-level window; -1 when none came within 30 s.
double msToFirstWindow(Display *dpy, const std::string &program)
{
    const std::string home = makeHome();
    XSync(dpy, True);  // drop what earlier programs left
    const auto start = benchfloor::Clock::now();
    const pid_t pid = startProgram(program, home);
    double ms = -1;
    const int fd = ConnectionNumber(dpy);
    while (benchfloor::microsecondsSince(start) < 30e6) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MapNotify && ms < 0)
                ms = benchfloor::microsecondsSince(start) / 1000.0;
        }
        if (ms >= 0)
            break;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval tv{0, 20000};
        select(fd + 1, &set, nullptr, nullptr, &tv);
    }
    stopProgram(pid);
    removeTree(home);
    return ms;
}

void BM_TimeToFirstWindow(benchmark::State &state)
{
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        state.SkipWithError("no X display: run under xvfb-run");
        return;
    }
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    const std::string ours = g_binDir + "/Orvanta";
    const std::string floor = g_binDir + "/bench_minimal_window";
    // One start of each first: loads both from disk into the page cache.
    msToFirstWindow(dpy, ours);
    msToFirstWindow(dpy, floor);
    std::vector<double> oursMs, floorMs;
    for (auto _ : state) {
        const double f = msToFirstWindow(dpy, floor);
        const double o = msToFirstWindow(dpy, ours);
        if (f < 0 || o < 0) {
            state.SkipWithError("a program showed no window within 30 s");
            break;
        }
        floorMs.push_back(f);
        oursMs.push_back(o);
    }
    XCloseDisplay(dpy);
    if (oursMs.empty())
        return;
    std::sort(oursMs.begin(), oursMs.end());
    std::sort(floorMs.begin(), floorMs.end());
    benchfloor::report(state, "first_window_ms", oursMs[oursMs.size() / 2], floorMs[floorMs.size() / 2]);
}
BENCHMARK(BM_TimeToFirstWindow)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    const std::string self = argv[0];
    const size_t slash = self.rfind('/');
    g_binDir = slash == std::string::npos ? "." : self.substr(0, slash);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
