// Reports, strings and the version of the listed devices, chosen by a
// substring of their path. Each transfer opens its own descriptor.
#include "GlimInternal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace glim {

namespace {

// What a transfer needs of a listed device, copied under the list lock so
// the I/O itself runs without it.
struct Target {
    std::string path;
    std::string node;
    // Indexed 0 for input, 1 for output and 2 for feature lengths, as selected() fills them; a
    // zero length makes every transfer of that type skip the target.
    uint16_t lengths[hid::kReportTypes] = {0, 0, 0};
    // Report ids per report type, copied from the parsed collection; ownsReport() searches the
    // list for the type it is given.
    std::vector<uint8_t> ids[hid::kReportTypes];
    bool usesIds = false;
    QvHidAttributes attributes{};
};

// Copies every valid entry with a path whose path contains the substring case-insensitively, in
// the list's order; a null substring is treated as the empty string.
std::vector<Target> selected(const char *substring)
{
    Library &L = lib();
    const std::string needle = substring ? substring : "";
    std::vector<Target> out;
    // The lock covers only the copying, so the returned copies stay usable for I/O after it is
    // released.
    std::lock_guard<std::mutex> l(L.listMutex);
    for (const auto &e : L.entries) {
        if (!e->valid || !e->record.path)
            continue;
        if (!hid::containsNoCase(e->record.path, needle))
            continue;
        const ParserData *pd = parserOf(e->record);
        Target t;
        t.path = e->record.path;
        t.node = e->node;
        t.lengths[0] = e->record.caps.inputReportByteLength;
        t.lengths[1] = e->record.caps.outputReportByteLength;
        t.lengths[2] = e->record.caps.featureReportByteLength;
        for (int k = 0; k < hid::kReportTypes; ++k)
            t.ids[k] = pd->collection.reportIds[k];
        t.usesIds = pd->nodeUsesIds;
        t.attributes = e->record.attributes;
        out.push_back(std::move(t));
    }
    return out;
}

// A report whose id this collection does not carry belongs to another
// collection of the node (or to none) and is refused.
bool ownsReport(const Target &t, hid::ReportType type, uint8_t id)
{
    // The report's first byte is taken as its id and looked up in the list for its type.
    const auto &ids = t.ids[int(type)];
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Uses the backend the library stored, read atomically on each call, and falls back to
// hid::backend() when none is stored.
hid::Backend &backendNow()
{
    hid::Backend *b = lib().backend.load();
    return b ? *b : hid::backend();
}

size_t filterCount()
{
    return lib().filterCount;
}

// A set or get request names its length in 14 bits: a longer one would go
// out cut short and read back as whole.
bool requestFits(uint32_t length, const char *what)
{
    // A length equal to the maximum still passes; one byte more is logged and nothing is sent.
    if (length <= hid::kMaxReportBytes)
        return true;
    logError("%s: a report of %u bytes is past the %u a request carries; not sent", what, unsigned(length),
             unsigned(hid::kMaxReportBytes));
    return false;
}

int featureTransfer(uint8_t *report, uint32_t length, const char *substring, bool set)
{
    // A null, empty or oversized buffer returns 0 before any device is touched.
    if (!report || length == 0 || !requestFits(length, set ? "QvHidSetFeature" : "QvHidGetFeature"))
        return 0;
    Library &L = lib();
    // Both come from the last QvHidSetDesiredDevInfo call; either one at zero turns the counting
    // below off.
    const uint16_t index = L.desiredIndex;
    const uint16_t collection = L.desiredCollection;
    char colText[16];
    // For example, collection 3 gives "col03" and collection 12 gives "col12"; this text is
    // matched against each path case-insensitively.
    std::snprintf(colText, sizeof colText, "col%02u", unsigned(collection));
    const bool manyFilters = filterCount() > 1;
    const std::string needle = substring ? substring : "";
    hid::Backend &b = backendNow();
    int counted = 0;
    int result = 0;
    for (const Target &t : selected(substring)) {
        if (t.lengths[2] == 0)
            continue;
        // Only a target whose path carries colText is counted, and only the index-th such target
        // (1-based) goes on: with index 2 the first match is skipped. Targets that fail this test
        // are not counted and go straight to the transfer.
        if (index != 0 && collection != 0 && hid::containsNoCase(t.path, colText)
            && (!manyFilters || hid::containsNoCase(t.path, needle))) {
            if (++counted != index)
                continue;
        }
        // Each attempt opens its own descriptor and closes it before the next target.
        const int fd = b.open(t.node, true, set);
        if (fd < 0)
            continue;
        // A report whose id belongs to another collection is not sent, but the descriptor is still
        // closed.
        if (ownsReport(t, hid::ReportType::Feature, report[0])) {
            const bool ok = set ? b.setFeature(fd, report, length) : b.getFeature(fd, report, length);
            if (ok)
                result = 1;
        }
        b.close(fd);
        // With a nonzero index the loop ends after the first target that opened; with index 0
        // every feature-capable target is tried, and the result is 1 if any transfer succeeded.
        if (index != 0)
            break;
    }
    return result;
}

// UTF-8 to UTF-16 in a caller's byte buffer, cut to fit, NUL-terminated.
bool copyUtf16(const std::string &text, void *buffer, uint32_t bytes)
{
    // Fewer than 2 bytes cannot even hold the UTF-16 terminator.
    if (!buffer || bytes < 2)
        return false;
    std::u16string w;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp;
        size_t n;
        // The lead byte sets the sequence length (0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
        // 11110xxx is 4). Any other byte becomes U+FFFD and uses up one byte; only the low six
        // bits of each following byte are taken.
        if (c < 0x80) { cp = c; n = 1; }
        else if ((c >> 5) == 6) { cp = c & 0x1F; n = 2; }
        else if ((c >> 4) == 14) { cp = c & 0x0F; n = 3; }
        else if ((c >> 3) == 30) { cp = c & 0x07; n = 4; }
        else { cp = 0xFFFD; n = 1; }
        // A sequence cut short by the end of the text becomes a single U+FFFD that uses up the
        // remaining bytes.
        if (i + n > text.size()) { cp = 0xFFFD; n = text.size() - i; }
        else for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += n;
        // Code points above the BMP become surrogate pairs: U+1F600 gives 0xF600, so 0xD800 + 0x3D
        // = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            w.push_back(char16_t(0xD800 + (cp >> 10)));
            w.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            w.push_back(char16_t(cp));
        }
    }
    // Room in code units, keeping one for the NUL: 10 bytes allow 4 units, and an odd count such
    // as 11 also allows 4.
    const size_t room = bytes / 2 - 1;
    if (w.size() > room)
        w.resize(room);
    std::memcpy(buffer, w.data(), w.size() * 2);
    std::memset(static_cast<char *>(buffer) + w.size() * 2, 0, 2);
    return true;
}

// A negative index asks for the product string and any other index for that indexed string. Only
// the first target whose node opens is used; its outcome is returned and later targets are never
// tried.
int stringOf(int index, void *buffer, uint32_t bytes, const char *substring)
{
    if (!buffer || bytes < 2)
        return 0;
    hid::Backend &b = backendNow();
    for (const Target &t : selected(substring)) {
        const int fd = b.open(t.node, true, true);
        if (fd < 0)
            continue;
        // The open only checks that the node can be reached; the string is read by node after the
        // descriptor is closed.
        b.close(fd);
        std::string text;
        const bool ok = index < 0 ? b.productString(t.node, text) : b.indexedString(t.node, index, text);
        return ok && copyUtf16(text, buffer, bytes) ? 1 : 0;
    }
    return 0;
}

} // namespace

} // namespace glim

using namespace glim;

extern "C" {

GLIMDLL_API int QvHidGetNumberDevices(const char *pathSubstring)
{
    return guarded(0, [&]() -> int {
        // The count of valid listed devices whose path contains the substring.
        return int(selected(pathSubstring).size());
    });
}

// Not wrapped in guarded(), and it always returns 1. A zero index or collection turns off the
// counting in featureTransfer.
GLIMDLL_API int QvHidSetDesiredDevInfo(uint16_t deviceIndex, uint16_t collection)
{
    lib().desiredIndex = deviceIndex;
    lib().desiredCollection = collection;
    return 1;
}

GLIMDLL_API int QvHidSetOutput(const uint8_t *report, uint32_t length, const char *pathSubstring)
{
    return guarded(0, [&]() -> int {
        if (!report || length == 0 || !requestFits(length, "QvHidSetOutput"))
            return 0;
        hid::Backend &b = backendNow();
        int result = 0;
        // The report goes to every matching target that has output reports and owns the id; the
        // result is 1 if any of them accepted it.
        for (const Target &t : selected(pathSubstring)) {
            if (t.lengths[1] == 0 || !ownsReport(t, hid::ReportType::Output, report[0]))
                continue;
            const int fd = b.open(t.node, false, true);
            if (fd < 0)
                continue;
            if (b.setOutputReport(fd, report, length))
                result = 1;
            b.close(fd);
        }
        return result;
    });
}

// No requestFits check here; instead the length must equal the target's output report length.
GLIMDLL_API int QvHidWrite(const uint8_t *report, uint32_t length, const char *pathSubstring)
{
    return guarded(0, [&]() -> int {
        if (!report || length == 0)
            return 0;
        hid::Backend &b = backendNow();
        int result = 0;
        for (const Target &t : selected(pathSubstring)) {
            if (t.lengths[1] == 0)
                continue;
            // A write must be exactly one output report of this collection.
            if (length != t.lengths[1] || !ownsReport(t, hid::ReportType::Output, report[0]))
                continue;
            const int fd = b.open(t.node, true, true);
            if (fd < 0)
                continue;
            // Only a write of the whole report counts as success.
            if (b.write(fd, report, length) == long(t.lengths[1]))
                result = 1;
            b.close(fd);
        }
        return result;
    });
}

GLIMDLL_API int QvHidSetFeature(const uint8_t *report, uint32_t length, const char *pathSubstring)
{
    return guarded(0, [&]() -> int {
        if (!report || length == 0 || !requestFits(length, "QvHidSetFeature"))
            return 0;
        // featureTransfer takes a writable buffer, so the caller's const report is copied first.
        std::vector<uint8_t> copy(report, report + length);
        return featureTransfer(copy.data(), length, pathSubstring, true);
    });
}

GLIMDLL_API int QvHidGetFeature(uint8_t *report, uint32_t length, const char *pathSubstring)
{
    return guarded(0, [&]() -> int {
        // On a get, the device's report is written into the caller's buffer, whose first byte
        // names the id asked for.
        return featureTransfer(report, length, pathSubstring, false);
    });
}

GLIMDLL_API int QvHidGetIndexString(uint32_t index, void *buffer, uint32_t bufferBytes, const char *pathSubstring)
{
    return guarded(0, [&]() -> int {
        // String indexes above 255 are refused before any device is selected.
        if (index > 255)
            return 0;
        return stringOf(int(index), buffer, bufferBytes, pathSubstring);
    });
}

GLIMDLL_API int QvHidGetProductString(void *buffer, uint32_t bufferBytes, const char *pathSubstring)
{
    return guarded(0, [&]() -> int {
        return stringOf(-1, buffer, bufferBytes, pathSubstring);
    });
}

GLIMDLL_API int QvHidGetVersion(const char *pathSubstring, uint16_t *version)
{
    return guarded(0, [&]() -> int {
        if (!version)
            return 0;
        // Taken from the first matching entry's stored attributes; no device is opened.
        auto targets = selected(pathSubstring);
        if (targets.empty())
            return 0;
        *version = targets.front().attributes.versionNumber;
        return 1;
    });
}

} // extern "C"
