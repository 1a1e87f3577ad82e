// The device list, the filters, the event thread that follows arrivals and
// removals, and the exports that start and end the library.
#include "GlimInternal.h"
#include "platform/plaintext/PlainText.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace glim {

// Set only on the event thread (eventLoop). lockInit reads it to choose between blocking on
// initMutex and polling it with try_lock, so a callback that calls back in during a teardown
// cannot deadlock.
thread_local bool tl_libraryThread = false;

Library &lib()
{
    static Library *instance = new Library;  // outlives every thread at exit
    return *instance;
}

void logError(const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf cuts the message to 511 characters plus the terminator; longer messages are
    // truncated, not rejected.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // Paths and texts in it come from outside (a script's name, device nodes).
    std::fprintf(stderr, "GlimDLL: %s\n", plaintext::escaped(buf).c_str());
}

// A filter with an empty path accepts any path; otherwise the path must contain the filter's text,
// ignoring case. An empty filter list lets nothing pass.
bool pathPasses(const std::vector<Filter> &filters, const std::string &path)
{
    for (const Filter &f : filters)
        if (f.path.empty() || hid::containsNoCase(path, f.path))
            return true;
    return false;
}

bool usagePasses(const std::vector<Filter> &filters, uint16_t usagePage, uint16_t usage, uint16_t version)
{
    for (const Filter &f : filters) {
        // The path and usage tests each search all filters on their own, so a collection can pass
        // the path test with one filter and the usage test with another. A filter with usage page
        // 0 and a path accepts every usage. A filter with page 0 and no path accepts only
        // collections whose page and usage are both 0.
        const bool usageOk = (f.usagePage == 0 && !f.path.empty()) || (f.usagePage == usagePage && f.usage == usage);
        // A filter version of 0 accepts any device version.
        if (usageOk && (f.version == 0 || f.version == version))
            return true;
    }
    return false;
}

bool haveSink()
{
    Library &L = lib();
    std::lock_guard<std::mutex> l(L.callerMutex);
    // The sink is written under callerMutex in initWithTable, so it is read under the same lock.
    return L.sink.post != nullptr;
}

void postMessage(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    Library &L = lib();
    QvHidMessageSink sink;
    {
        std::lock_guard<std::mutex> l(L.callerMutex);
        // The sink is copied under the lock and called after the lock is released, so post never
        // runs with a library lock held.
        sink = L.sink;
    }
    if (sink.post)
        sink.post(sink.context, message, wParam, lParam);
}

void callCallback(QvHidDevice *device, int code)
{
    Library &L = lib();
    QvHidCallback cb;
    intptr_t ctx;
    {
        std::lock_guard<std::mutex> l(L.callerMutex);
        // Callback and context are read together under one lock, so a concurrent QvHidSetCallback
        // cannot pair an old callback with a new context.
        cb = L.callback;
        ctx = L.context;
    }
    if (cb)
        cb(ctx, device, code);
}

void wakeEventThread()
{
    Library &L = lib();
    // wakeFd is -1 before initialisation and after teardown. Writing 1 adds to the eventfd
    // counter, which makes it readable and ends the event thread's poll. The result is ignored
    // because one pending wake is enough.
    if (L.wakeFd >= 0) {
        uint64_t one = 1;
        ssize_t n = ::write(L.wakeFd, &one, sizeof one);
        (void)n;
    }
}

namespace {

// The entries of one node that pass the filters, built but not yet listed.
std::vector<std::unique_ptr<Entry>> entriesFor(const hid::NodeInfo &node, const std::vector<Filter> &filters)
{
    std::vector<std::unique_ptr<Entry>> out;
    hid::ReportDescriptor desc;
    std::string why;
    // A descriptor that cannot be parsed leaves out every collection of the node, and the reason
    // is logged.
    if (!hid::parseReportDescriptor(node.descriptor.data(), node.descriptor.size(), desc, &why)) {
        logError("%s (%04x:%04x): report descriptor not usable (%s); device left out", node.node.c_str(),
                 unsigned(node.vendorId), unsigned(node.productId), why.c_str());
        return out;
    }
    for (const std::string &w : desc.warnings)
        logError("%s (%04x:%04x): report descriptor cut to fit: %s", node.node.c_str(), unsigned(node.vendorId),
                 unsigned(node.productId), w.c_str());
    const int count = int(desc.collections.size());
    for (int i = 0; i < count; ++i) {
        // Collections are numbered from 1 in the path. The path filter is checked before the usage
        // filter and before any record is built.
        const std::string path = hid::devicePath(node, i + 1, count);
        if (!pathPasses(filters, path))
            continue;
        const hid::Collection &c = desc.collections[size_t(i)];
        if (!usagePasses(filters, c.usagePage, c.usage, node.version))
            continue;
        auto e = std::make_unique<Entry>();
        // A failed build skips only this collection; the node's other collections can still be
        // listed.
        if (!buildRecord(node, desc, size_t(i), path, e->record)) {
            logError("%s: out of memory for the device record", path.c_str());
            continue;
        }
        e->valid = true;
        // handleRemoval matches on this node name, so all the entries built from one hidraw node
        // are removed together.
        e->node = node.node;
        out.push_back(std::move(e));
    }
    return out;
}

void destroyEntry(std::unique_ptr<Entry> &e)
{
    // The reader is stopped before the entry is released, so the reader thread no longer uses the
    // record when it is freed.
    stopReader(*e);
    releaseEntry(*e);
    e.reset();
}

void handleArrival(const std::string &node, const std::vector<Filter> &filters, uint64_t gen)
{
    Library &L = lib();
    hid::NodeInfo info;
    // If the node cannot be described (for example, it is already gone), the arrival is dropped
    // without a log.
    if (!L.backend.load()->describe(node, info))
        return;
    auto built = entriesFor(info, filters);
    // Collections not listed when the arrival ends early (a teardown, an
    // exception) are released here, not lost.
    struct Unlisted {
        std::vector<std::unique_ptr<Entry>> &entries;
        ~Unlisted()
        {
            // Entries moved into the list, or already destroyed, are null here and are skipped.
            for (auto &e : entries)
                if (e)
                    destroyEntry(e);
        }
    } unlisted{built};
    for (auto &e : built) {
        bool duplicate = false;
        {
            std::lock_guard<std::mutex> l(L.listMutex);
            // Paths are compared ignoring case, so the same path that is already listed is not
            // listed a second time.
            for (const auto &x : L.entries)
                if (x->record.path && strcasecmp(x->record.path, e->record.path) == 0)
                    duplicate = true;
        }
        if (duplicate) {
            destroyEntry(e);
            continue;
        }
        // The reader starts before the generation check. If the check fails, destroyEntry stops it
        // again.
        startReader(*e);
        // The raw pointer is taken before the move, because e is empty afterwards.
        Entry *raw = e.get();
        {
            std::unique_lock<std::mutex> l(L.listMutex);
            // A teardown or restart since this thread began makes the entry stale. It is destroyed
            // after unlocking, so stopping and releasing it never run with listMutex held.
            if (L.stopEvents || L.generation != gen) {
                l.unlock();
                destroyEntry(e);
                return;
            }
            L.entries.push_back(std::move(e));
        }
        // The message and callback go out after listMutex is released, so the callback may call
        // back into the library.
        postMessage(QVHID_MSG_DEVICE_ADDED, 0, 0);
        callCallback(&raw->record, QVHID_DEVICE_ADDED);
    }
}

void handleRemoval(const std::string &node)
{
    Library &L = lib();
    // Matching entries are moved out under the lock and then stopped and reported outside it. A
    // node with several collections yields several entries and so several removal messages and
    // callbacks.
    std::vector<std::unique_ptr<Entry>> gone;
    {
        std::lock_guard<std::mutex> l(L.listMutex);
        for (auto it = L.entries.begin(); it != L.entries.end();) {
            if ((*it)->node == node) {
                gone.push_back(std::move(*it));
                it = L.entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &e : gone) {
        stopReader(*e);
        postMessage(QVHID_MSG_DEVICE_REMOVED, 0, 0);
        // The record is handed over whole and released after the callback.
        callCallback(&e->record, QVHID_DEVICE_REMOVED);
        destroyEntry(e);
    }
}

void eventLoop(std::vector<Filter> filters, uint64_t gen)
{
    tl_libraryThread = true;
    Library &L = lib();
    // The loop serves one generation only. A teardown or restart changes generation or stopEvents,
    // and this thread then exits even if a newer thread is running.
    auto current = [&] { return !L.stopEvents && L.generation == gen; };
    while (current()) {
        // With -1, poll waits only for a wake or a monitor event. An armed timer that is not held
        // bounds the wait.
        int timeout = -1;
        {
            std::lock_guard<std::mutex> l(L.timerMutex);
            if (L.timerArmed && !L.holdTimers) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(L.timerDue - std::chrono::steady_clock::now());
                // duration_cast truncates, so 1 ms is added to avoid waking just before the due
                // time. For example, 2.7 ms left gives 2, then 3 ms, so the check further down
                // sees now >= timerDue. Time already past gives 0, an immediate return.
                timeout = left.count() < 0 ? 0 : int(left.count()) + 1;
            }
        }
        pollfd fds[2] = {{L.wakeFd, POLLIN, 0}, {L.monitorFd, POLLIN, 0}};
        int r = ::poll(fds, 2, timeout);
        // EINTR just runs the loop again. Any other poll error ends the thread, and the waiters
        // are released after the loop.
        if (r < 0 && errno != EINTR) {
            logError("event thread: poll failed (%s)", std::strerror(errno));
            break;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            // Reading the eventfd resets its counter to 0, so the next poll blocks again. The
            // descriptor is non-blocking, so this read cannot hang.
            ssize_t n = ::read(L.wakeFd, &v, sizeof v);
            (void)n;
        }
        if (!current())
            break;
        uint64_t snapshot;
        {
            std::lock_guard<std::mutex> l(L.settleMutex);
            // settleRequested is taken before the monitor is read. Setting settleDone to this
            // snapshot afterwards tells a waiter that every event queued before its request has
            // been handled. A request made later waits for the next pass.
            snapshot = L.settleRequested;
        }
        std::vector<hid::MonitorEvent> events;
        // Reached on wakes and timeouts too, so the list of events may be empty.
        L.backend.load()->readMonitor(events);
        for (const auto &ev : events) {
            if (!current())
                break;
            // An exception from one event is logged, and the rest of the batch is still handled.
            try {
                if (ev.kind == hid::MonitorEvent::Added)
                    handleArrival(ev.node, filters, gen);
                else
                    handleRemoval(ev.node);
            } catch (const std::exception &e) {
                logError("%s: device event dropped (%s)", ev.node.c_str(), e.what());
            }
        }
        bool fire = false;
        {
            std::lock_guard<std::mutex> l(L.timerMutex);
            // The timer is checked again under timerMutex because a teardown may have disarmed it.
            // Clearing timerArmed before firing makes each arming fire at most once, and
            // fireFollowUp runs outside the lock.
            if (current() && L.timerArmed && !L.holdTimers && std::chrono::steady_clock::now() >= L.timerDue) {
                L.timerArmed = false;
                fire = true;
            }
        }
        if (fire)
            fireFollowUp();
        {
            std::lock_guard<std::mutex> l(L.settleMutex);
            L.settleDone = snapshot;
        }
        L.settleCv.notify_all();
    }
    if (L.generation != gen)
        return;  // a newer event thread answers the waiters
    std::lock_guard<std::mutex> l(L.settleMutex);
    // Whether the thread stopped or poll failed, every request so far is marked done, so no waiter
    // is left waiting on a thread that has gone.
    L.settleDone = L.settleRequested;
    L.settleCv.notify_all();
}

// Takes the start/stop lock. A library thread (a callback calling back in)
// gives up when a teardown already runs, since that teardown waits for it.
bool lockInit(std::unique_lock<std::mutex> &l)
{
    Library &L = lib();
    l = std::unique_lock<std::mutex>(L.initMutex, std::defer_lock);
    // Threads that are not library threads simply block until the start/stop lock is free.
    if (!tl_libraryThread) {
        l.lock();
        return true;
    }
    for (;;) {
        // A library thread only tries the lock. Blocking here while a teardown holds initMutex and
        // waits for this thread would deadlock both.
        if (l.try_lock())
            return true;
        if (L.tearingDown)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// With the start/stop lock held.
void teardownLocked()
{
    Library &L = lib();
    // Set while initMutex is held, so library threads spinning in lockInit see it and give up.
    L.tearingDown = true;
    std::thread events;
    std::list<std::unique_ptr<Entry>> entries;
    {
        std::lock_guard<std::mutex> l(L.listMutex);
        // stopEvents, generation and the list swap change under one listMutex hold.
        // handleArrival's check then either sees the old state, in which case its entry is in the
        // swapped-out list and destroyed below, or the new state, in which case it destroys the
        // entry itself.
        L.stopEvents = true;
        ++L.generation;
        entries.swap(L.entries);
    }
    {
        std::lock_guard<std::mutex> l(L.timerMutex);
        L.timerArmed = false;
    }
    events = std::move(L.eventThread);
    if (events.joinable()) {
        // The wake ends the event thread's poll so it can see that its generation is no longer
        // current.
        wakeEventThread();
        if (events.get_id() == std::this_thread::get_id())
            // Detached: torn down from a callback on the event thread, which cannot
            // join itself. It ends when that callback returns (its generation is no
            // longer current) and uses only the library and the HID backend, which
            // are never destroyed, so it may even outlive the program's exit.
            events.detach();
        else
            events.join();
    }
    if (L.backend && L.monitorFd >= 0)
        L.backend.load()->closeMonitor();
    L.monitorFd = -1;
    if (L.wakeFd >= 0)
        ::close(L.wakeFd);
    L.wakeFd = -1;
    L.initialised = false;
    // Entries are destroyed after the event thread has stopped or been detached. No removal
    // messages or callbacks are sent for them.
    for (auto &e : entries)
        destroyEntry(e);
    // With the filters cleared, the next Initialize falls back to the default filter. Clearing
    // tableRegistered lets a QvHidInit call register a table again.
    L.filters.clear();
    L.filterCount = 0;
    L.tableRegistered = false;
    L.tearingDown = false;
}

int initializeLocked()
{
    Library &L = lib();
    // A second call only reports the state: 3 when no device is listed, 0 otherwise. The result of
    // initializeLocked is 1 on failure.
    if (L.initialised) {
        std::lock_guard<std::mutex> l(L.listMutex);
        return L.entries.empty() ? 3 : 0;
    }
    loadScriptFromEnvironment();
    L.backend = &hid::backend();
    L.monitorFd = L.backend.load()->openMonitor();
    if (L.monitorFd < 0) {
        logError("cannot watch for HID devices");
        return 1;
    }
    // Non-blocking, so draining it in the event loop never waits; close-on-exec, so child
    // processes do not inherit it.
    L.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (L.wakeFd < 0) {
        L.backend.load()->closeMonitor();
        L.monitorFd = -1;
        return 1;
    }
    {
        std::lock_guard<std::mutex> l(L.listMutex);
        L.entries.clear();
        L.stopEvents = false;
    }
    // Used when no table was registered (the Initialize path): usage page 0x000C, usage 0x0001,
    // any path, any version.
    if (L.filters.empty())
        L.filters.push_back(Filter{std::string(), 0x000C, 0x0001, 0});  // consumer control
    L.filterCount = L.filters.size();

    std::vector<hid::NodeInfo> nodes;
    // A listing failure is logged but not fatal. The event thread still starts, so devices that
    // arrive later are listed.
    const bool listed = L.backend.load()->enumerate(nodes);
    if (!listed)
        logError("cannot list HID devices");
    std::vector<std::unique_ptr<Entry>> found;
    if (listed) {
        for (const auto &n : nodes) {
            auto more = entriesFor(n, L.filters);
            for (auto &e : more)
                found.push_back(std::move(e));
        }
    }
    for (auto &e : found) {
        // Readers start before the event thread exists, so handleArrival cannot be running against
        // these entries yet.
        startReader(*e);
        std::lock_guard<std::mutex> l(L.listMutex);
        L.entries.push_back(std::move(e));
    }
    try {
        // The thread gets its own copy of the filters and the current generation. A failed thread
        // start throws std::system_error, and teardownLocked then closes both descriptors and
        // destroys the entries.
        L.eventThread = std::thread(eventLoop, L.filters, L.generation.load());
    } catch (const std::system_error &) {
        logError("cannot start the event thread");
        teardownLocked();
        return 1;
    }
    L.initialised = true;
    std::lock_guard<std::mutex> l(L.listMutex);
    return L.entries.empty() ? 3 : 0;
}

int initWithTable(const QvHidMessageSink *sink, const QvHidDeviceFilter *filters, uint32_t count)
{
    Library &L = lib();
    std::unique_lock<std::mutex> l;
    if (!lockInit(l))
        return 0;
    // Refused (0) while running, once a table is registered, or with no filters or a count of 0.
    if (L.initialised || L.tableRegistered || !filters || count == 0)
        return 0;
    {
        std::lock_guard<std::mutex> cl(L.callerMutex);
        // A null sink clears any earlier sink, so messages are dropped until one is set.
        L.sink = sink ? *sink : QvHidMessageSink{nullptr, nullptr};
    }
    try {
        std::vector<Filter> table;
        table.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            Filter f;
            if (filters[i].path)
                f.path.assign(filters[i].path, strnlen(filters[i].path, 259));
            f.usagePage = filters[i].usagePage;
            f.usage = filters[i].usage;
            f.version = filters[i].version;
            table.push_back(std::move(f));
        }
        L.filters = std::move(table);
    } catch (const std::bad_alloc &) {
        L.filters.clear();
        return 0;
    }
    L.tableRegistered = true;
    // Inverts the result: initializeLocked's 0 (devices listed) and 3 (none listed) both give 1,
    // and only its failure (1) gives 0.
    return initializeLocked() == 1 ? 0 : 1;
}

} // namespace

} // namespace glim

using namespace glim;

extern "C" {

GLIMDLL_API int Initialize(void)
{
    return guarded(1, [&]() -> int {
        std::unique_lock<std::mutex> l;
        if (!lockInit(l))
            return 1;
        return initializeLocked();
    });
}

GLIMDLL_API int Release(void)
{
    return guarded(0, [&]() -> int {
        std::unique_lock<std::mutex> l;
        if (!lockInit(l))
            return 0;
        teardownLocked();
        return 0;
    });
}

GLIMDLL_API int QvHidInit(const QvHidMessageSink *sink, const QvHidDeviceFilter *filters, uint32_t count)
{
    return guarded(0, [&]() -> int {
        return initWithTable(sink, filters, count);
    });
}

GLIMDLL_API int QvHidInitEx(QvHidCallback callback, intptr_t context, const QvHidDeviceFilter *filters,
                            uint32_t count)
{
    return guarded(0, [&]() -> int {
        Library &L = lib();
        {
            std::lock_guard<std::mutex> l(L.callerMutex);
            // The callback is stored before initWithTable runs and stays set if that call returns
            // 0. QvHidClose clears it.
            if (L.callback)
                return 0;
            L.callback = callback;
            L.context = context;
        }
        return initWithTable(nullptr, filters, count);
    });
}

GLIMDLL_API int QvHidInitEx2(const char *pathSubstring)
{
    return guarded(0, [&]() -> int {
        // One filter with no usage condition. A non-empty substring therefore accepts every usage
        // of matching paths, while NULL or "" passes only collections whose usage page and usage
        // are both 0.
        QvHidDeviceFilter f{pathSubstring, 0, 0, 0};
        return initWithTable(nullptr, &f, 1);
    });
}

GLIMDLL_API int QvHidClose(void)
{
    return guarded(0, [&]() -> int {
        Library &L = lib();
        {
            std::unique_lock<std::mutex> l;
            // If lockInit refuses, the teardown is skipped, but the callback and the desired
            // device selection are still cleared.
            if (lockInit(l))
                teardownLocked();
        }
        {
            std::lock_guard<std::mutex> l(L.callerMutex);
            L.callback = nullptr;
        }
        L.desiredIndex = 0;
        L.desiredCollection = 0;
        return 0;
    });
}

GLIMDLL_API int QvHidSetCallback(QvHidCallback callback, intptr_t context)
{
    Library &L = lib();
    std::lock_guard<std::mutex> l(L.callerMutex);
    L.callback = callback;
    L.context = context;
    return int(context);
}

} // extern "C"
