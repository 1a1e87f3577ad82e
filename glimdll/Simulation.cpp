// C hooks over the simulated backend, for the tests of this library and of
// the programs that load it.
#include "GlimInternal.h"
#include "GlimSim.h"

#include "platform/atomicfile/AtomicFile.h"
#include "platform/hidraw/SimulatedHid.h"
#include "platform/paths/UserDirs.h"
#include "platform/readfile/ReadFile.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

using platform::hid::SimulatedHid;

namespace glim {

namespace {

// The process-wide simulated backend that every hook below acts on.
SimulatedHid &sim()
{
    return SimulatedHid::instance();
}

// Scripted devices, by the script's names.
struct ScriptDevice {
    // Passed to addDevice on each plug, so a device that comes back has the same identity.
    platform::hid::NodeInfo info;
    // Kinds for which the handler returns false, so the backend treats the request as refused.
    std::set<int> refused;  // request kinds
    // The request kind that can make the device leave; it is set by a "leave" line.
    int leaveKind = 0;
    // Compared with the first bytes of the request; a request shorter than the pattern never
    // matches.
    std::vector<int> leavePattern;            // bytes, -1 for any
    std::vector<std::string> leaveTogether;   // other nodes of the same device
    // Milliseconds to wait before plugging back; -1 means there is no timed return.
    int returnMs = -1;
    std::string returnFile;  // comes back once this file exists
    std::string markFile;    // exists while the device is away
    // The backend id of the current plug, replaced each time plugScripted adds the device.
    int id = 0;
};

// Read by the handlers of scripted devices, which the library's own threads
// (a callback's write) may run while exit runs: never destroyed.
struct Script {
    std::mutex lock;
    std::map<std::string, ScriptDevice> devices;
};

Script &script()
{
    static Script *instance = new Script;
    return *instance;
}

// The threads that plug a scripted device back after it left. Their owner
// stops and joins them when the script is reset and, at exit, before the
// tables above and the simulated devices go away: it is made after both
// (plugBacks() reaches the devices first), so exit destroys it first.
class PlugBacks {
public:
    PlugBacks() { (void)SimulatedHid::instance(); }
    // stopAll(false) closes the owner, so start() refuses any thread after destruction has begun.
    ~PlugBacks() { stopAll(false); }

    // Runs fn(*this) on a thread of its own; false when stopping or no
    // thread is to be had.
    bool start(std::function<void(PlugBacks &)> fn)
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_closed)
            return false;
        // Finished threads are joined first, so the list does not grow with threads that have
        // ended.
        reapLocked();
        // Set by the thread when fn returns; reapLocked joins only flagged threads, so a join
        // there never waits on running work.
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            m_threads.push_back({std::thread([this, fn, done] {
                                     fn(*this);
                                     *done = true;
                                 }),
                                 done});
        } catch (const std::system_error &e) {
            // When the thread cannot be made, nothing is stored and the device stays away.
            logError("simulated devices: no thread to plug a device back (%s)", e.what());
            return false;
        }
        return true;
    }

    // Waits up to ms; false once the threads are being stopped.
    bool pause(int ms)
    {
        std::unique_lock<std::mutex> l(m_lock);
        // wait_for returns true as soon as m_stopping is set, so pause gives false then, and true
        // when the full time has passed.
        return !m_cv.wait_for(l, std::chrono::milliseconds(ms), [this] { return m_stopping; });
    }

    bool stopping()
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_stopping;
    }

    // Stops and joins every thread; reopen: new ones may start afterwards.
    void stopAll(bool reopen)
    {
        // Threads are swapped out under the lock and joined without it: they take m_lock in
        // pause() and stopping(), so joining while holding it would never finish.
        std::vector<Running> threads;
        {
            std::lock_guard<std::mutex> l(m_lock);
            m_stopping = true;
            m_closed = !reopen;
            threads.swap(m_threads);
        }
        m_cv.notify_all();
        std::vector<Running> self;  // a plug-back thread may not join itself; it ends right after
        for (Running &r : threads) {
            if (r.thread.get_id() == std::this_thread::get_id())
                self.push_back(std::move(r));
            else
                r.thread.join();
        }
        // Threads that could not be joined go back on the list, where a later reap or stopAll
        // joins them.
        std::lock_guard<std::mutex> l(m_lock);
        for (Running &r : self)
            m_threads.push_back(std::move(r));
        // With reopen, m_stopping is cleared so new threads can pause normally; without it,
        // m_stopping stays set and m_closed blocks start().
        m_stopping = !reopen;
    }

private:
    struct Running {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void reapLocked()
    {
        // The caller must hold m_lock.
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            if (*it->done) {
                it->thread.join();
                it = m_threads.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_stopping = false;
    bool m_closed = false;
    std::vector<Running> m_threads;
};

PlugBacks &plugBacks()
{
    static PlugBacks owner;
    return owner;
}

// Unknown words give 0, which the script parser treats as a line not understood.
int kindOf(const std::string &word)
{
    if (word == "write") return GLIMSIM_WRITE;
    if (word == "output") return GLIMSIM_SET_OUTPUT;
    if (word == "feature") return GLIMSIM_SET_FEATURE;
    if (word == "getfeature") return GLIMSIM_GET_FEATURE;
    return 0;
}

// Spaces and commas are dropped first, so "0a, FF" gives {0x0A, 0xFF}. An odd digit count fails,
// and empty text succeeds with no bytes.
bool parseHexBytes(const std::string &text, std::vector<uint8_t> &out)
{
    out.clear();
    std::string digits;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)) && c != ',')
            digits += c;
    if (digits.size() % 2)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        char *end = nullptr;
        const std::string pair = digits.substr(i, 2);
        // A character that is not a hex digit stops strtoul short of the pair's end, and the pair
        // is refused.
        const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        if (!end || *end)
            return false;
        out.push_back(uint8_t(v));
    }
    return true;
}

// "09....EA": hex byte pairs, ".." for any byte.
bool parsePattern(const std::string &text, std::vector<int> &out)
{
    // For example, "09..EA" gives {0x09, -1, 0xEA}; empty or odd-length text fails.
    out.clear();
    if (text.empty() || text.size() % 2)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const std::string pair = text.substr(i, 2);
        if (pair == "..") {
            out.push_back(-1);
            continue;
        }
        std::vector<uint8_t> b;
        // Each pair that is not a wildcard must parse as exactly one byte.
        if (!parseHexBytes(pair, b) || b.size() != 1)
            return false;
        out.push_back(b[0]);
    }
    return true;
}

// Whitespace splits the line only outside quotes, and the quotes themselves are dropped: a "b c"
// gives [a, b c]. A bare "" still yields an empty token.
std::vector<std::string> tokens(const std::string &line)
{
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
            if (any)
                out.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any)
        out.push_back(cur);
    return out;
}

// Declared ahead because scriptHandler plugs devices back and plugScripted installs scriptHandler.
void plugScripted(const std::string &name, bool announce);

// Returns false only for a refused kind; requests to names not in the script are accepted. Leaving
// state is gathered under the script lock, and the devices are removed after the lock is released.
bool scriptHandler(const std::string &name, int kind, const uint8_t *data, size_t length)
{
    std::vector<std::pair<std::string, int>> leaving;  // name, id
    int returnMs = -1;
    std::string returnFile, markFile;
    {
        std::lock_guard<std::mutex> l(script().lock);
        auto it = script().devices.find(name);
        if (it == script().devices.end())
            return true;
        ScriptDevice &d = it->second;
        if (d.refused.count(kind))
            return false;
        // Each pattern byte must match the request byte at the same position, and a -1 entry
        // matches any byte.
        bool match = d.leaveKind == kind && length >= d.leavePattern.size();
        for (size_t i = 0; match && i < d.leavePattern.size(); ++i)
            match = d.leavePattern[i] < 0 || d.leavePattern[i] == data[i];
        if (match) {
            returnMs = d.returnMs;
            returnFile = d.returnFile;
            markFile = d.markFile;
            leaving.emplace_back(name, d.id);
            // Names in leaveTogether that the script does not define are skipped.
            for (const std::string &other : d.leaveTogether) {
                auto o = script().devices.find(other);
                if (o != script().devices.end())
                    leaving.emplace_back(other, o->second.id);
            }
        }
    }
    for (const auto &n : leaving)
        sim().removeDevice(n.second, true);
    if (leaving.empty())
        return true;
    // The mark is replaced whole: a link or a pipe left at its name is not
    // written through or waited on.
    std::string markError;
    if (!markFile.empty() && !atomicfile::replace(markFile, std::string(), 0644, false, markError))
        logError("simulated devices: %s", markError.c_str());
    // A plug-back thread starts only when a return time or file was given; otherwise the devices
    // stay away.
    if (returnMs >= 0 || !returnFile.empty()) {
        std::vector<std::string> names;
        for (const auto &n : leaving)
            names.push_back(n.first);
        // Everything is captured by value, because the thread runs after the handler has returned.
        plugBacks().start([names, returnMs, returnFile, markFile](PlugBacks &owner) {
            // The timed wait comes first, then the return file is polled every 10 ms; either wait
            // gives up once the owner stops.
            if (returnMs >= 0 && !owner.pause(returnMs))
                return;
            while (!returnFile.empty() && access(returnFile.c_str(), F_OK) != 0)
                if (!owner.pause(10))
                    return;
            // The mark is removed just before the devices are plugged back.
            if (!markFile.empty())
                unlink(markFile.c_str());
            // stopping() is checked before each device, so a reset can halt a plug-back partway
            // through.
            for (const auto &n : names)
                if (!owner.stopping())
                    plugScripted(n, true);
        });
    }
    return true;
}

// The info is copied under the lock, the device is added without it, and the new id is stored
// afterwards. An id of 0 means the add failed, and no handler is set.
void plugScripted(const std::string &name, bool announce)
{
    platform::hid::NodeInfo info;
    {
        std::lock_guard<std::mutex> l(script().lock);
        auto it = script().devices.find(name);
        if (it == script().devices.end())
            return;
        info = it->second.info;
    }
    const int id = sim().addDevice(info, announce);
    if (!id)
        return;
    // The handler captures the name, not the id, so each request looks up the device's current
    // script state.
    sim().setHandler(id, [name](int, SimulatedHid::ReportKind kind, uint8_t *data, size_t length) {
        return scriptHandler(name, int(kind), data, length);
    });
    std::lock_guard<std::mutex> l(script().lock);
    script().devices[name].id = id;
}

// A file the script names is taken only as an absolute path: a relative
// one would follow whatever folder the caller was started in.
bool relative(const std::string &file)
{
    // Returns true, and logs, for an empty or relative path; an absolute path returns false, so it
    // is accepted.
    if (!platform::userdirs::isRelativePath(file) && !file.empty())
        return false;
    logError("simulated devices: %s is not an absolute path", file.c_str());
    return true;
}

// Lines are parsed in order and the first one not understood fails the load. Devices from lines
// already read stay in the table but are not plugged; after a full parse, every device line is
// plugged in file order.
bool loadScript(const char *path, int &added)
{
    added = 0;
    std::string text;
    std::string reason;
    // The script names files that we make and remove: one that another user
    // wrote, or may change, is not obeyed.
    readfile::Outcome outcome;
    struct stat st {};
    const int fd = readfile::openRegular(path ? path : "", outcome, reason, &st);
    // A file owned by root is accepted as well as one owned by this user.
    if (fd >= 0 && st.st_uid != geteuid() && st.st_uid != 0)
        reason = "(it belongs to another user, uid " + std::to_string(st.st_uid) + ")";
    else if (fd >= 0 && (st.st_mode & (S_IWGRP | S_IWOTH)))
        reason = "(others may change it)";
    else if (fd >= 0)
        outcome = readfile::readOpened(fd, st, 1 << 20, text, reason);
    if (fd >= 0)
        ::close(fd);
    // Any reason set above rejects the script, even when the file opened.
    if (fd < 0 || outcome != readfile::Outcome::Read || !reason.empty()) {
        logError("simulated devices: cannot read script %s %s", path ? path : "(none)", reason.c_str());
        return false;
    }
    std::istringstream in(text);
    std::string line;
    int number = 0;
    std::vector<std::string> order;
    while (std::getline(in, line)) {
        ++number;
        // Everything from '#' to the end of the line is dropped, even inside quotes.
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        auto t = tokens(line);
        if (t.empty())
            continue;
        std::lock_guard<std::mutex> l(script().lock);
        // Every line needs at least a keyword and a device name.
        bool ok = t.size() >= 2;
        if (ok && t[0] == "device") {
            ScriptDevice d;
            // The bus defaults to 3 unless a bus= key is given, and the node name is "sim:"
            // followed by the script's name.
            d.info.busType = 3;
            d.info.node = "sim:" + t[1];
            for (size_t i = 2; i < t.size() && ok; ++i) {
                const size_t eq = t[i].find('=');
                if (eq == std::string::npos) {
                    ok = false;
                    break;
                }
                const std::string key = t[i].substr(0, eq), val = t[i].substr(eq + 1);
                // The mi and interfaces keys are decimal and every other numeric key is
                // hexadecimal, so vid=12 gives 0x12. The end is not checked, so trailing
                // characters are ignored and a non-number gives 0.
                const unsigned long num = std::strtoul(val.c_str(), nullptr, key == "mi" || key == "interfaces" ? 10 : 16);
                if (key == "vid") d.info.vendorId = uint16_t(num);
                else if (key == "pid") d.info.productId = uint16_t(num);
                else if (key == "version") d.info.version = uint16_t(num);
                else if (key == "bus") d.info.busType = uint16_t(num);
                else if (key == "mi") d.info.interfaceNumber = int(num);
                else if (key == "interfaces") d.info.numInterfaces = int(num);
                else if (key == "product") d.info.product = val;
                else if (key == "manufacturer") d.info.manufacturer = val;
                else if (key == "serial") d.info.serial = val;
                else if (key == "descriptor") ok = parseHexBytes(val, d.info.descriptor);
                else ok = false;
            }
            // A device line without a descriptor is not understood.
            ok = ok && !d.info.descriptor.empty();
            if (ok) {
                script().devices[t[1]] = d;
                order.push_back(t[1]);
            }
        } else if (ok && script().devices.count(t[1])) {
            ScriptDevice &d = script().devices[t[1]];
            if (t[0] == "refuse" && t.size() == 3 && kindOf(t[2])) {
                d.refused.insert(kindOf(t[2]));
            } else if (t[0] == "leave" && t.size() >= 4 && kindOf(t[2])) {
                d.leaveKind = kindOf(t[2]);
                ok = parsePattern(t[3], d.leavePattern);
                d.leaveTogether.assign(t.begin() + 4, t.end());
            } else if (t[0] == "return" && t.size() == 3) {
                // atoi turns a non-number into 0, which means a return with no wait.
                d.returnMs = std::atoi(t[2].c_str());
            } else if (t[0] == "return" && t.size() == 4 && t[2] == "file" && !relative(t[3])) {
                d.returnFile = t[3];
            } else if (t[0] == "mark" && t.size() == 3 && !relative(t[2])) {
                d.markFile = t[2];
            } else {
                ok = false;
            }
        } else {
            ok = false;
        }
        if (!ok) {
            // The log names the script and the number of the line that failed.
            logError("simulated devices: %s line %d not understood", path, number);
            return false;
        }
    }
    for (const auto &name : order) {
        plugScripted(name, true);
        ++added;
    }
    return true;
}

} // namespace

// Runs once per process. A relative path in the variable is ignored with a note, and a script is
// loaded only when the simulated backend is selected.
void loadScriptFromEnvironment()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::string ignored;
        const std::string path = platform::userdirs::pathFromEnvironment("ORVANTA_HID_SCRIPT", &ignored);
        if (!ignored.empty())
            logError("simulated devices: %s",
                     platform::userdirs::relativePathNote("ORVANTA_HID_SCRIPT", ignored,
                                                          "so it is ignored and no script is loaded")
                         .c_str());
        int added = 0;
        if (!path.empty() && platform::hid::simulatedBackendSelected())
            loadScript(path.c_str(), added);
    });
}

} // namespace glim

using namespace glim;

extern "C" {

GLIMDLL_API int GlimSimUse(int on)
{
    // Always returns 1.
    platform::hid::useSimulatedBackend(on != 0);
    return 1;
}

GLIMDLL_API int GlimSimReset(void)
{
    return guarded(0, [&]() -> int {
        // A device still away stays away: its script is gone.
        plugBacks().stopAll(true);
        sim().reset();
        std::lock_guard<std::mutex> l(script().lock);
        script().devices.clear();
        return 1;
    });
}

GLIMDLL_API int GlimSimAddDevice(const GlimSimDeviceSpec *spec, int announce)
{
    return guarded(0, [&]() -> int {
        // A spec with no descriptor bytes adds nothing and returns 0.
        if (!spec || !spec->descriptor || spec->descriptorLength == 0)
            return 0;
        platform::hid::NodeInfo info;
        // A bus of 0 defaults to 3, as in scripts.
        info.busType = spec->busType ? spec->busType : 3;
        info.vendorId = spec->vendorId;
        info.productId = spec->productId;
        info.version = spec->version;
        info.interfaceNumber = spec->interfaceNumber;
        info.numInterfaces = spec->numInterfaces;
        info.descriptor.assign(spec->descriptor, spec->descriptor + spec->descriptorLength);
        info.manufacturer = spec->manufacturer ? spec->manufacturer : "";
        info.product = spec->product ? spec->product : "";
        info.serial = spec->serial ? spec->serial : "";
        return sim().addDevice(info, announce != 0);
    });
}

GLIMDLL_API int GlimSimSetString(int device, uint32_t index, const char *text)
{
    return guarded(0, [&]() -> int {
        if (!text || index > 255)
            return 0;
        return sim().setString(device, int(index), text) ? 1 : 0;
    });
}

GLIMDLL_API int GlimSimRemoveDevice(int device, int announce)
{
    return sim().removeDevice(device, announce != 0) ? 1 : 0;
}

GLIMDLL_API int GlimSimAnnounce(int device, int kind)
{
    return guarded(0, [&]() -> int {
        const std::string node = sim().nodeOf(device);
        // Kind 1 announces Added and kind 2 announces Removed; any other kind, or an unknown
        // device, returns 0.
        if (node.empty() || (kind != 1 && kind != 2))
            return 0;
        sim().inject(kind == 1 ? platform::hid::MonitorEvent::Added : platform::hid::MonitorEvent::Removed, node);
        return 1;
    });
}

GLIMDLL_API int GlimSimNodeName(int device, char *buffer, uint32_t bufferBytes)
{
    return guarded(0, [&]() -> int {
        const std::string node = sim().nodeOf(device);
        // The buffer must hold the whole name and its NUL; a shorter buffer gets nothing rather
        // than a cut name.
        if (node.empty() || !buffer || bufferBytes < node.size() + 1)
            return 0;
        std::memcpy(buffer, node.c_str(), node.size() + 1);
        return 1;
    });
}

GLIMDLL_API int GlimSimSendInput(int device, const uint8_t *report, uint32_t length)
{
    return guarded(0, [&]() -> int {
        if (!report || length == 0)
            return 0;
        return sim().sendInput(device, report, length);
    });
}

GLIMDLL_API int GlimSimOpenReaders(int device)
{
    return sim().openReaders(device);
}

GLIMDLL_API int GlimSimSetHandler(int device, GlimSimHandler handler, void *context)
{
    return guarded(0, [&]() -> int {
        if (!handler) {
            sim().setHandler(device, nullptr);
            return 1;
        }
        // The C handler is wrapped, and any nonzero return from it counts as accepted.
        sim().setHandler(device, [handler, context](int id, SimulatedHid::ReportKind kind, uint8_t *data, size_t length) {
            return handler(context, id, int(kind), data, uint32_t(length)) != 0;
        });
        return 1;
    });
}

GLIMDLL_API int GlimSimReportCount(int device)
{
    return guarded(0, [&]() -> int {
        return int(sim().reports(device).size());
    });
}

GLIMDLL_API int GlimSimGetReport(int device, int index, int *kind, int *accepted, uint8_t *buffer, uint32_t capacity)
{
    return guarded(-1, [&]() -> int {
        const auto reports = sim().reports(device);
        if (index < 0 || size_t(index) >= reports.size())
            return -1;
        const auto &r = reports[size_t(index)];
        if (kind)
            *kind = int(r.kind);
        if (accepted)
            *accepted = r.accepted ? 1 : 0;
        if (buffer)
            std::memcpy(buffer, r.bytes.data(), std::min<size_t>(capacity, r.bytes.size()));
        // The full report length is returned even when capacity is smaller, so the caller can tell
        // that the copy was cut short; a bad index gives -1.
        return int(r.bytes.size());
    });
}

GLIMDLL_API int GlimSimClearReports(int device)
{
    sim().clearReports(device);
    return 1;
}

GLIMDLL_API int GlimSimReaderSlices(void)
{
    return lib().readerSlices;
}

GLIMDLL_API int GlimSimRunningReaders(void)
{
    return lib().runningReaders;
}

GLIMDLL_API int GlimSimLiveRecords(void)
{
    return lib().liveRecords;
}

// The flag is set under timerMutex, and the event thread is then woken so it reads the new value.
GLIMDLL_API int GlimSimHoldTimers(int hold)
{
    Library &L = lib();
    {
        std::lock_guard<std::mutex> l(L.timerMutex);
        L.holdTimers = hold != 0;
    }
    wakeEventThread();
    return 1;
}

GLIMDLL_API int GlimSimSettle(void)
{
    Library &L = lib();
    // Refused on the event thread itself, which would otherwise wait on its own work.
    if (!L.initialised || L.eventThread.get_id() == std::this_thread::get_id())
        return 0;
    std::unique_lock<std::mutex> l(L.settleMutex);
    // Each call takes a new request number, and the lock is dropped while the event thread is
    // woken.
    const uint64_t wanted = ++L.settleRequested;
    l.unlock();
    wakeEventThread();
    l.lock();
    // Waits up to 10 seconds; the result is 1 only if the event thread reported this request done,
    // and 0 on a timeout or shutdown.
    L.settleCv.wait_for(l, std::chrono::seconds(10), [&] { return L.settleDone >= wanted || !L.initialised; });
    return L.settleDone >= wanted ? 1 : 0;
}

GLIMDLL_API int GlimSimLoadScript(const char *path)
{
    return guarded(-1, [&]() -> int {
        int added = 0;
        // Returns the number of devices plugged, or -1 when the script is refused.
        return loadScript(path, added) ? added : -1;
    });
}

} // extern "C"
