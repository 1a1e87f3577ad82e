// A program that loads GlimDLL as programs do (dlopen), keeps its event
// thread and readers busy with simulated devices that come, go and send
// input, and then leaves while they run:
//   exit      calls exit(0) from main
//   return    returns 0 from main
//   dlclose   unloads the library, then exits
//   close     closes the library from its own callback, unloads it, exits
//   script    exits while its callback writes to a device of a loaded
//             script of simulated devices (argument 3: the script's path)
//   thread    calls exit(0) from a thread of its own while main waits
//   incallback  calls exit(0) inside the library's callback
//   closing   calls exit(0) inside the callback while main closes the library
//   fork      forks; the child exits at once, the parent after it
// The test runs it repeatedly: each run must end with status 0.
#include "GlimDLL.h"
#include "GlimSim.h"
#include "HidDescriptors.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Api {
    decltype(&GlimSimUse) simUse;
    decltype(&GlimSimAddDevice) addDevice;
    decltype(&GlimSimRemoveDevice) removeDevice;
    decltype(&GlimSimSendInput) sendInput;
    decltype(&QvHidInitEx) initEx;
    decltype(&QvHidClose) close;
    decltype(&QvHidWrite) write;
    decltype(&GlimSimLoadScript) loadScript;
} api;

std::atomic<long> calls{0};
std::atomic<bool> closeFromCallback{false};
std::atomic<bool> closedFromCallback{false};
std::atomic<bool> exitFromCallback{false};
bool writeFromCallback = false;

void callback(intptr_t, QvHidDevice *, int)
{
    ++calls;
    if (writeFromCallback) {
        const uint8_t leds[] = {0, 1};
        api.write(leds, sizeof leds, "pid_0077");
    }
    if (exitFromCallback.exchange(false))
        std::exit(0);
    if (closeFromCallback.exchange(false)) {
        // The reader or the event thread that called us cannot be joined
        // here: the library leaves it to end by itself.
        api.close();
        closedFromCallback = true;
    }
}

template <typename T>
bool find(void *lib, const char *name, T &out)
{
    out = reinterpret_cast<T>(dlsym(lib, name));
    if (!out)
        std::fprintf(stderr, "glim_exit_program: %s missing\n", name);
    return out != nullptr;
}

int addKeyboard(uint16_t pid, bool announce)
{
    // The plugging thread still runs when a way out leaves from another
    // thread: what it reads is never destroyed.
    static const std::vector<uint8_t> *const descriptor = new std::vector<uint8_t>(descriptors::keyboard);
    GlimSimDeviceSpec spec{};
    spec.busType = 3;
    spec.vendorId = 0x1234;
    spec.productId = pid;
    spec.interfaceNumber = -1;
    spec.numInterfaces = 1;
    spec.descriptor = descriptor->data();
    spec.descriptorLength = uint32_t(descriptor->size());
    spec.product = "Keyboard";
    return api.addDevice(&spec, announce ? 1 : 0);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: glim_exit_program LIBRARY exit|return|dlclose|close\n");
        return 2;
    }
    const std::string mode = argv[2];
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "glim_exit_program: %s\n", dlerror());
        return 2;
    }
    if (!find(lib, "GlimSimUse", api.simUse) || !find(lib, "GlimSimAddDevice", api.addDevice)
        || !find(lib, "GlimSimRemoveDevice", api.removeDevice) || !find(lib, "GlimSimSendInput", api.sendInput)
        || !find(lib, "QvHidInitEx", api.initEx) || !find(lib, "QvHidClose", api.close)
        || !find(lib, "QvHidWrite", api.write) || !find(lib, "GlimSimLoadScript", api.loadScript))
        return 2;
    api.simUse(1);
    if (mode == "script") {
        if (argc < 4)
            return 2;
        std::string hex;
        for (uint8_t b : descriptors::keyboard) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        FILE *f = std::fopen(argv[3], "w");
        if (!f)
            return 2;
        std::fprintf(f, "device led vid=1234 pid=0077 product=Leds descriptor=%s\n", hex.c_str());
        std::fclose(f);
        if (api.loadScript(argv[3]) != 1) {
            std::fprintf(stderr, "glim_exit_program: the script was not loaded\n");
            return 2;
        }
        writeFromCallback = true;
    }
    const int kept = addKeyboard(0x0001, false);
    const QvHidDeviceFilter filter{"vid_", 0, 0, 0};
    if (api.initEx(callback, 0, &filter, 1) != 1) {
        std::fprintf(stderr, "glim_exit_program: no device listed\n");
        return 2;
    }
    // Input and hot-plug from threads of the program's own, stopped before
    // it leaves: what runs then is the library's.
    std::atomic<bool> stop{false};
    std::thread input([&] {
        const uint8_t keys[] = {0, 0, 4, 5, 0, 0, 0, 0};
        while (!stop)
            api.sendInput(kept, keys, sizeof keys);
    });
    std::thread plug([&] {
        for (uint16_t pid = 2; !stop; pid = uint16_t(pid % 50 + 2)) {
            const int id = addKeyboard(pid, true);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            api.removeDevice(id, 1);
        }
    });
    // Bounded: a library that never calls back fails the run (status 3)
    // instead of holding the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const auto waitFor = [&](const std::function<bool()> &done) {
        while (!done())
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "glim_exit_program: the library did not call back\n");
                std::_Exit(3);
            } else {
                std::this_thread::yield();
            }
    };
    waitFor([] { return calls.load() >= 50; });
    if (mode == "close") {
        closeFromCallback = true;
        waitFor([] { return closedFromCallback.load(); });
    }
    if (mode == "incallback") {
        exitFromCallback = true;
        waitFor([] { return false; });
    }
    if (mode == "closing") {
        // Whichever comes first: the callback's exit or the end of the close.
        exitFromCallback = true;
        api.close();
        std::exit(0);
    }
    if (mode == "thread") {
        std::thread leaver([] { std::exit(0); });
        leaver.join();
        waitFor([] { return false; });
    }
    if (mode == "fork") {
        const pid_t child = ::fork();
        if (child == 0)
            std::exit(0);
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child)
            return 4;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "glim_exit_program: the forked child ended with %d\n", status);
            return 5;
        }
    }
    stop = true;
    input.join();
    plug.join();
    // The library's threads are still at work (the devices send on while
    // being listed and removed): the program leaves now.
    if (mode == "dlclose" || mode == "close") {
        dlclose(lib);
        std::exit(0);
    }
    if (mode == "exit" || mode == "script")
        std::exit(0);
    return 0;
}
