// The control centre started as a user starts it, on the simulated devices,
// beside a minimal Qt Quick Controls 2 window of the same size started the
// same way, alternately in the same run. Needs an X display (run it under
// xvfb-run); each start gets a fresh private home.
//   BM_TimeToFirstWindow: from the exec to the first top-level window mapped.
//   BM_HiddenInTrayCpu: the program closed to the tray (a tray host, trayer,
//     runs beside it), its CPU time and wake-ups over 10 s beside a bare loop
//     that sleeps 100 ms a turn, measured over the same 10 s; beside it too,
//     the same loop in a process holding as much memory as ours.
#include "BenchFloor.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/select.h>

#include <X11/Xatom.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// How both programs of a comparison draw: they are compared on the same renderer.
enum class Renderer { Default, Software, OpenGL };

pid_t startProgram(const std::string &program, const std::string &home, Renderer renderer = Renderer::Default)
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
    unsetenv("QT_QUICK_BACKEND");
    unsetenv("ORVANTA_GRAPHICS_RENDERER");
    if (renderer == Renderer::Software)
        setenv("QT_QUICK_BACKEND", "software", 1);
    else if (renderer == Renderer::OpenGL)
        setenv("ORVANTA_GRAPHICS_RENDERER", "opengl", 1);  // Qt's own default is OpenGL already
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
double msToFirstWindow(Display *dpy, const std::string &program, Renderer renderer)
{
    const std::string home = makeHome();
    XSync(dpy, True);  // drop what earlier programs left
    const auto start = benchfloor::Clock::now();
    const pid_t pid = startProgram(program, home, renderer);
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

// A device OpenGL can draw on: a render node, or the vendor's device.
bool graphicsDevicePresent()
{
    if (access("/dev/nvidiactl", F_OK) == 0)
        return true;
    bool found = false;
    if (DIR *d = opendir("/dev/dri")) {
        while (const dirent *e = readdir(d))
            found = found || std::strncmp(e->d_name, "renderD", 7) == 0;
        closedir(d);
    }
    return found;
}

// Argument 0: both programs on Qt Quick's software renderer; 1: both on
// OpenGL, only where a graphics device exists (Mesa's processor rasteriser
// would compare renderers, not starts).
void BM_TimeToFirstWindow(benchmark::State &state)
{
    const Renderer renderer = state.range(0) == 0 ? Renderer::Software : Renderer::OpenGL;
    if (renderer == Renderer::OpenGL && !graphicsDevicePresent()) {
        state.SkipWithError("no graphics device: OpenGL would be drawn by the processor");
        return;
    }
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        state.SkipWithError("no X display: run under xvfb-run");
        return;
    }
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    const std::string ours = g_binDir + "/Orvanta";
    const std::string floor = g_binDir + "/bench_minimal_window";
    // One start of each first: loads both from disk into the page cache.
    msToFirstWindow(dpy, ours, renderer);
    msToFirstWindow(dpy, floor, renderer);
    std::vector<double> oursMs, floorMs;
    for (auto _ : state) {
        const double f = msToFirstWindow(dpy, floor, renderer);
        const double o = msToFirstWindow(dpy, ours, renderer);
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
BENCHMARK(BM_TimeToFirstWindow)->ArgName("opengl")->Arg(0)->Arg(1)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

struct CpuAndWakeUps {
    double cpuMs = 0;
    double wakeUps = 0;
};

// CPU time (schedstat, ns) and context switches of every thread of a process.
CpuAndWakeUps processUsage(pid_t pid)
{
    CpuAndWakeUps u;
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(taskDir.c_str());
    if (!dir)
        return u;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string t = taskDir + "/" + e->d_name;
        std::ifstream sched(t + "/schedstat");
        double runNs = 0;
        if (sched >> runNs)
            u.cpuMs += runNs / 1e6;
        std::ifstream status(t + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                u.wakeUps += std::atof(line.substr(line.find(':') + 1).c_str());
        }
    }
    closedir(dir);
    return u;
}

std::vector<Window> topLevelWindowsOf(Display *dpy, pid_t pid)
{
    std::vector<Window> out;
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", True);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (pidAtom == None || !XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n))
        return out;
    for (unsigned int i = 0; i < n; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(dpy, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success && data && items == 1) {
            XWindowAttributes attrs;
            if (pid_t(*reinterpret_cast<unsigned long *>(data)) == pid && XGetWindowAttributes(dpy, children[i], &attrs)
                && attrs.map_state == IsViewable)
                out.push_back(children[i]);
        }
        if (data)
            XFree(data);
    }
    if (children)
        XFree(children);
    return out;
}

void closeWindows(Display *dpy, const std::vector<Window> &windows)
{
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    for (Window w : windows) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, w, False, NoEventMask, &event);
    }
    XSync(dpy, False);
}

// residentKiB > 0: the loop first fills that much memory in small pages, as
// a program's libraries and heap are. On some virtual machines a wake-up
// costs more the more memory a process has resident.
pid_t startSleepLoop(long residentKiB = 0)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (residentKiB > 0) {
        const size_t bytes = size_t(residentKiB) * 1024;
        void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            madvise(p, bytes, MADV_NOHUGEPAGE);
            memset(p, 1, bytes);
        }
    }
    for (;;)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.substr(6).c_str());
    }
    return 0;
}

void BM_HiddenInTrayCpu(benchmark::State &state)
{
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        state.SkipWithError("no X display: run under xvfb-run");
        return;
    }
    const pid_t tray = fork();
    if (tray == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execlp("trayer", "trayer", static_cast<char *>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int status = 0;
    if (waitpid(tray, &status, WNOHANG) == tray) {
        XCloseDisplay(dpy);
        state.SkipWithError("no tray host: install trayer");
        return;
    }
    std::vector<double> oursCpu, floorCpu, oursWake, floorWake, sameSizeCpu, residentMiB;
    for (auto _ : state) {
        const std::string home = makeHome();
        const pid_t pid = startProgram(g_binDir + "/Orvanta", home);
        std::vector<Window> windows;
        for (int i = 0; i < 300 && windows.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            windows = topLevelWindowsOf(dpy, pid);
        }
        // The start-up requests run their course before the window is closed.
        std::this_thread::sleep_for(std::chrono::seconds(15));
        closeWindows(dpy, topLevelWindowsOf(dpy, pid));
        // The close shows the tray's message for 4 s; hidden means after it.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const pid_t loop = startSleepLoop();
        const long rss = residentKiB(pid);
        const pid_t sameSize = startSleepLoop(rss);
        std::this_thread::sleep_for(std::chrono::seconds(1));  // filled
        const CpuAndWakeUps ours0 = processUsage(pid), floor0 = processUsage(loop), same0 = processUsage(sameSize);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const CpuAndWakeUps ours1 = processUsage(pid), floor1 = processUsage(loop), same1 = processUsage(sameSize);
        stopProgram(sameSize);
        const bool hidden = !windows.empty() && topLevelWindowsOf(dpy, pid).empty() && kill(pid, 0) == 0;
        stopProgram(loop);
        stopProgram(pid);
        removeTree(home);
        if (!hidden) {
            state.SkipWithError("the program did not stay running in the tray with its window hidden");
            break;
        }
        sameSizeCpu.push_back((same1.cpuMs - same0.cpuMs) / 10.0);
        residentMiB.push_back(rss / 1024.0);
        oursCpu.push_back((ours1.cpuMs - ours0.cpuMs) / 10.0);
        floorCpu.push_back((floor1.cpuMs - floor0.cpuMs) / 10.0);
        oursWake.push_back((ours1.wakeUps - ours0.wakeUps) / 10.0);
        floorWake.push_back((floor1.wakeUps - floor0.wakeUps) / 10.0);
    }
    stopProgram(tray);
    XCloseDisplay(dpy);
    if (oursCpu.empty())
        return;
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    // CPU milliseconds per second of the whole process and of the loop.
    benchfloor::report(state, "cpu_ms_per_s", median(oursCpu), median(floorCpu));
    benchfloor::report(state, "wakeups_per_s", median(oursWake), median(floorWake));
    // The same bare loop in a process as large as ours: what this machine
    // charges a wake-up of a process of that size.
    benchfloor::report(state, "cpu_ms_per_s_vs_same_size_loop", median(oursCpu), median(sameSizeCpu));
    state.counters["resident_MiB"] = median(residentMiB);
}
BENCHMARK(BM_HiddenInTrayCpu)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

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
