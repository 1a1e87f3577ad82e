// One reader thread per listed device with an input report: waits for
// reports in 1,000 ms slices, hands them to the callback, mirrors them into
// the shared block, unpacks them and tells the sink which buttons changed.
#include "GlimInternal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace glim {

namespace {

constexpr int kSliceMs = 1000;

bool halted(const QvHidDevice &copy)
{
    return __atomic_load_n(&copy.halt, __ATOMIC_ACQUIRE) != 0;
}

// Release copy: the items with a release list of their own per button item.
struct ReleaseCopy {
    std::vector<QvHidDataItem> items;
    std::vector<std::vector<uint16_t>> lists;
};

bool makeReleaseCopy(const QvHidDevice &d, ReleaseCopy &out)
{
    try {
        out.items.assign(d.inputData, d.inputData + d.inputDataLength);
        out.lists.resize(d.inputDataLength);
        for (uint32_t i = 0; i < d.inputDataLength; ++i) {
            QvHidDataItem &it = out.items[i];
            if (!it.isButtonData)
                continue;
            out.lists[i].assign(std::max<uint32_t>(it.u.buttonData.maxUsageLength, 1), 0);
            it.u.buttonData.usages = out.lists[i].data();
            it.u.buttonData.previousUsages = nullptr;
        }
        return true;
    } catch (const std::bad_alloc &) {
        out.items.clear();
        out.lists.clear();
        return false;
    }
}

void readerLoop(Reader *reader)
{
    Library &L = lib();
    QvHidDevice &copy = reader->copy;
    const ParserData *pd = parserOf(copy);
    const uint32_t length = copy.caps.inputReportByteLength;

    ReleaseCopy release;
    const bool haveRelease = makeReleaseCopy(copy, release);
    std::vector<uint8_t> raw(std::max<uint32_t>(length + 1, 4096));

    while (!halted(copy)) {
        pollfd fds[2] = {{int(copy.handle), POLLIN, 0}, {reader->wakeFd, POLLIN, 0}};
        const int r = ::poll(fds, 2, kSliceMs);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (r == 0) {
            ++L.readerSlices;
            continue;
        }
        if (halted(copy))
            break;
        if (!(fds[0].revents & POLLIN)) {
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
                break;  // the device is gone
            continue;
        }
        const ssize_t n = ::read(int(copy.handle), raw.data(), raw.size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break;

        // Callers get the id byte first, 0 for a device without ids.
        uint8_t *buf = copy.inputReportBuffer;
        std::memset(buf, 0, length);
        if (pd->nodeUsesIds)
            std::memcpy(buf, raw.data(), std::min<size_t>(size_t(n), length));
        else
            std::memcpy(buf + 1, raw.data(), std::min<size_t>(size_t(n), length - 1));
        // Every collection of a node sees every report; keep this one's own.
        if (pd->nodeUsesIds && !pd->collection.hasReportId(hid::ReportType::Input, buf[0]))
            continue;
        if (buf[0] == 0 && (length < 2 || buf[1] == 0))
            continue;

        callCallback(&copy, QVHID_INPUT_REPORT);
        if (halted(copy))
            break;  // stopped from inside the callback: the record may be gone
        writeSharedBlock(buf, length);

        uint8_t b[7] = {0, 0, 0, 0, 0, 0, 0};
        std::memcpy(b, buf, std::min<size_t>(7, length));
        const uint32_t L8 = length & 0xFF;

        const bool unpacked = unpackReport(buf, length, copy.inputData, copy.inputDataLength,
                                           haveRelease ? release.items.data() : nullptr, pd->collection);
        bool posted = false;
        const bool sink = haveSink();
        if (unpacked && sink) {
            for (uint32_t i = 0; i < copy.inputDataLength; ++i) {
                const QvHidDataItem &it = copy.inputData[i];
                if (!it.isButtonData || uint8_t(it.reportId) != b[0])
                    continue;
                for (uint32_t k = 0; k < it.u.buttonData.maxUsageLength; ++k) {
                    const uint16_t pressed = it.u.buttonData.usages[k];
                    if (pressed) {
                        postMessage(QVHID_MSG_BUTTON, 1, intptr_t((uint32_t(it.usagePage) << 16) | pressed));
                        posted = true;
                    }
                    if (haveRelease) {
                        const uint16_t released = release.items[i].u.buttonData.usages[k];
                        if (released) {
                            postMessage(QVHID_MSG_BUTTON, 0, intptr_t((uint32_t(it.usagePage) << 16) | released));
                            posted = true;
                        }
                    }
                }
            }
        }
        if (!posted && sink) {
            const uintptr_t w = L8 | uint32_t(b[0]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 24;
            const intptr_t lp = intptr_t(uint32_t(b[3]) | uint32_t(b[4]) << 8 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 24);
            postMessage(QVHID_MSG_INPUT, w, lp);
        }
    }
}

// The reader's own path, read handle and wake-up descriptor.
void closeReader(Reader *r)
{
    std::free(r->copy.path);
    r->copy.path = nullptr;
    r->backend->close(int(r->copy.handle));
    ::close(r->wakeFd);
}

void readerMain(Reader *reader)
{
    tl_libraryThread = true;
    Library &L = lib();
    QvHidDevice &copy = reader->copy;
    try {
        readerLoop(reader);
    } catch (const std::exception &e) {
        logError("%s: reader stopped (%s)", copy.path, e.what());
    }
    bool owned;
    {
        std::lock_guard<std::mutex> l(reader->doneLock);
        reader->done = true;
        owned = reader->ownedByThread;
        if (!owned)
            --L.runningReaders;
        // Under the lock: once it is released the stopper may free the reader.
        reader->doneCv.notify_all();
    }
    if (owned) {
        // Nobody waits for this thread any more: it cleans up after itself.
        closeReader(reader);
        if (reader->releaseRecordAtEnd)
            releaseRecord(copy);  // the record's buffers, which the copy shares
        delete reader;
        --L.runningReaders;
    }
}

// Which usages a list holds, answered in constant time; emptied again by
// taking the same list out.
class UsageSet {
public:
    void put(const std::vector<uint16_t> &list)
    {
        for (uint16_t u : list)
            m_bits[u >> 6] |= uint64_t(1) << (u & 63);
    }
    void take(const std::vector<uint16_t> &list)
    {
        for (uint16_t u : list)
            m_bits[u >> 6] &= ~(uint64_t(1) << (u & 63));
    }
    void add(uint16_t u) { m_bits[u >> 6] |= uint64_t(1) << (u & 63); }
    void remove(uint16_t u) { m_bits[u >> 6] &= ~(uint64_t(1) << (u & 63)); }
    bool has(uint16_t u) const { return (m_bits[u >> 6] >> (u & 63)) & 1; }

private:
    std::vector<uint64_t> m_bits = std::vector<uint64_t>(65536 / 64);
};

} // namespace

bool unpackReport(const uint8_t *report, uint32_t length, QvHidDataItem *items, uint32_t count,
                  QvHidDataItem *releaseItems, const hid::Collection &parser)
{
    if (!report || length == 0)
        return false;
    const uint8_t id = report[0];
    try {
        // The usages that are on, read once for the whole report and sorted
        // by page and usage, each kept once with the place it first came: an
        // item finds its own page and range without walking the report again.
        struct PageRead {
            hid::Status status;
            std::vector<std::pair<uint16_t, uint32_t>> on;
        };
        static thread_local UsageSet seen;  // empty between uses
        bool haveRead = false;
        hid::Status readStatus = hid::Status::Success;
        std::vector<uint32_t> all;
        std::vector<std::pair<uint32_t, uint32_t>> sorted;  // (page << 16 | usage, first place)
        std::map<uint16_t, PageRead> pages;
        std::vector<std::pair<uint32_t, uint16_t>> mine;
        std::vector<uint16_t> now;
        std::vector<uint16_t> prev;
        for (uint32_t i = 0; i < count; ++i) {
            QvHidDataItem &it = items[i];
            if (uint8_t(it.reportId) != id || it.reportId > 0xFF)
                continue;
            if (it.isButtonData) {
                auto &bd = it.u.buttonData;
                const uint32_t max = bd.maxUsageLength;
                if (!haveRead) {
                    haveRead = true;
                    readStatus = parser.allUsages(hid::ReportType::Input, report, length, all);
                    sorted.reserve(all.size());
                    for (size_t p = 0; p < all.size(); ++p)
                        sorted.emplace_back(all[p], uint32_t(p));
                    std::sort(sorted.begin(), sorted.end());
                    sorted.erase(std::unique(sorted.begin(), sorted.end(),
                                             [](const auto &a, const auto &b) { return a.first == b.first; }),
                                 sorted.end());
                }
                auto read = pages.find(it.usagePage);
                if (read == pages.end()) {
                    read = pages.emplace(it.usagePage, PageRead()).first;
                    PageRead &pr = read->second;
                    pr.status = readStatus;
                    if (it.usagePage != 0) {
                        const uint32_t first = uint32_t(it.usagePage) << 16;
                        auto u = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(first, uint32_t(0)));
                        for (; u != sorted.end() && (u->first >> 16) == it.usagePage; ++u)
                            pr.on.emplace_back(uint16_t(u->first & 0xFFFF), u->second);
                    } else {
                        // Page 0 stands for every page: usages by number alone.
                        for (size_t p = 0; p < all.size(); ++p) {
                            const uint16_t u = uint16_t(all[p] & 0xFFFF);
                            if (seen.has(u))
                                continue;
                            seen.add(u);
                            pr.on.emplace_back(u, uint32_t(p));
                        }
                        for (const auto &e : pr.on)
                            seen.remove(e.first);
                        std::sort(pr.on.begin(), pr.on.end());
                    }
                }
                it.status = uint32_t(read->second.status);
                // This item's usages, in report order.
                const auto &on = read->second.on;
                mine.clear();
                for (auto u = std::lower_bound(on.begin(), on.end(), std::make_pair(uint16_t(std::min<uint32_t>(bd.usageMin, 0xFFFF)), uint32_t(0)));
                     u != on.end() && u->first <= bd.usageMax; ++u)
                    mine.emplace_back(u->second, u->first);
                std::sort(mine.begin(), mine.end());
                now.clear();
                for (const auto &m : mine)
                    if (now.size() < max)
                        now.push_back(m.second);
                prev.clear();
                if (bd.previousUsages)
                    for (uint32_t k = 0; k < max && bd.previousUsages[k]; ++k)
                        prev.push_back(bd.previousUsages[k]);
                // Pressed: new and not before; released: before and not now.
                uint32_t k = 0;
                seen.put(prev);
                for (uint16_t u : now)
                    if (!seen.has(u) && k < max)
                        bd.usages[k++] = u;
                seen.take(prev);
                if (k < max)
                    std::fill(bd.usages + k, bd.usages + max, 0);
                if (releaseItems && releaseItems[i].isButtonData) {
                    auto &rd = releaseItems[i].u.buttonData;
                    uint32_t r = 0;
                    seen.put(now);
                    for (uint16_t u : prev)
                        if (!seen.has(u) && u >= rd.usageMin && u <= rd.usageMax && r < max)
                            rd.usages[r++] = u;
                    seen.take(now);
                    if (r < max)
                        std::fill(rd.usages + r, rd.usages + max, 0);
                }
                if (bd.previousUsages) {
                    std::fill(bd.previousUsages, bd.previousUsages + max, 0);
                    std::copy(now.begin(), now.end(), bd.previousUsages);
                }
            } else {
                auto &vd = it.u.valueData;
                uint32_t raw = 0;
                int32_t scaled = 0;
                parser.usageValue(hid::ReportType::Input, it.usagePage, vd.usage, report, length, raw);
                it.status = uint32_t(parser.scaledUsageValue(hid::ReportType::Input, it.usagePage, vd.usage, report, length, scaled));
                vd.value = raw;
                vd.scaledValue = scaled;
            }
            it.isDataSet = 1;
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void startReader(Entry &e)
{
    Library &L = lib();
    e.readerOpen = false;
    if (e.record.caps.inputReportByteLength == 0)
        return;
    const ParserData *pd = parserOf(e.record);
    auto r = std::make_unique<Reader>();
    r->backend = L.backend;
    r->copy = e.record;
    r->copy.path = strdup(e.record.path);
    if (!r->copy.path)
        return;
    const int fd = L.backend.load()->open(pd->node, true, false);
    if (fd < 0) {
        logError("%s: cannot open for reading (%s); listed without a reader", e.record.path, std::strerror(errno));
        std::free(r->copy.path);
        return;
    }
    r->copy.handle = fd;
    r->copy.openedForRead = 1;
    r->copy.openedForWrite = 0;
    r->copy.openedOverlapped = 1;
    r->copy.openedExclusive = 0;
    r->copy.halt = 0;
    r->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (r->wakeFd < 0) {
        L.backend.load()->close(fd);
        std::free(r->copy.path);
        return;
    }
    ++L.runningReaders;
    try {
        r->thread = std::thread(readerMain, r.get());
    } catch (const std::system_error &) {
        --L.runningReaders;
        L.backend.load()->close(fd);
        ::close(r->wakeFd);
        std::free(r->copy.path);
        return;
    }
    e.reader = std::move(r);
    e.readerOpen = true;
}

std::atomic<int> g_readerStopWaitMs{20000};

void stopReader(Entry &e)
{
    if (!e.reader || e.readerLeftRunning)
        return;
    Reader *r = e.reader.get();
    __atomic_store_n(&r->copy.halt, 1, __ATOMIC_RELEASE);
    uint64_t one = 1;
    ssize_t n = ::write(r->wakeFd, &one, sizeof one);
    (void)n;
    e.readerOpen = false;
    std::unique_lock<std::mutex> l(r->doneLock);
    const bool self = r->thread.get_id() == std::this_thread::get_id();
    // Stopped from its own callback, or held up in it too long: the thread
    // is left to end by itself.
    if (self || !r->doneCv.wait_for(l, std::chrono::milliseconds(g_readerStopWaitMs.load()), [r] { return r->done; })) {
        // Kept in the entry until releaseEntry hands it the record: the
        // caller may still pass the record on (the removal callback).
        // Detached: it cannot be joined from its own callback, and one held up
        // in the caller's callback is not waited for longer. It ends at its halt
        // flag once the callback returns, owns its reader, and otherwise uses only
        // the library and the HID backend, which are never destroyed.
        r->thread.detach();
        e.readerLeftRunning = true;
        l.unlock();
        if (!self)
            logError("%s: reader did not stop in time; left to end on its own", e.record.path);
        return;
    }
    l.unlock();
    r->thread.join();
    closeReader(r);
    e.reader.reset();
}

void releaseEntry(Entry &e)
{
    if (e.readerLeftRunning && e.reader) {
        Reader *r = e.reader.release();
        std::unique_lock<std::mutex> l(r->doneLock);
        if (!r->done) {
            // Still running: from here on the thread owns itself and, when
            // the record is still whole, the record; only the entry's own
            // path copy stays here.
            r->ownedByThread = true;
            r->releaseRecordAtEnd = e.valid;
            l.unlock();
            std::free(e.record.path);
            e.record.path = nullptr;
            e.valid = false;
            return;
        }
        l.unlock();
        closeReader(r);  // it ended meanwhile: nothing of it runs any more
        delete r;
    }
    if (e.valid)
        releaseRecord(e.record);
    e.valid = false;
}

} // namespace glim
