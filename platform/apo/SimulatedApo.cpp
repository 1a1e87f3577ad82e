#include "platform/apo/SimStore.h"
#include "platform/apo/OemControls.h"

#include "platform/atomicfile/AtomicFile.h"
#include "platform/filewatch/FileWatch.h"
#include "platform/plaintext/PlainText.h"
#include "platform/paths/UserDirs.h"
#include "platform/readfile/ReadFile.h"

#include <algorithm>
#include <charconv>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <deque>
#include <memory>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace apo {
namespace sim {

const wchar_t *const kModeTags[9] = {L"APO4-Music", L"APO4-Movie", L"APO4-Voice",
                                     L"APO4-Game1", L"APO4-Game2", L"APO4-Game3",
                                     L"APO4-Custom Audio", L"APO4-Off", L"APO4-Automatic"};
const wchar_t *const kSpeakerTags[3] = {L"APO4-Internal Stereo", L"APO4-Headphone", L"APO4-External Stereo"};

// Endpoint ids carry their GUID in lower case, as the system reports them.
const wchar_t *const kHeadsetEndpointId = L"{0.0.0.00000000}.{8a2f6c1e-5b3d-4e7a-9c21-3f4d5e6a7b80}";
const wchar_t *const kSpeakerEndpointId = L"{0.0.0.00000000}.{3c9d2b7a-1e4f-4b6c-8d5a-7f0e1d2c3b4a}";
const char *const kTuningDatabaseName = "headphone_tunings.db";
const size_t kJournalLimit = 4096;
// Far above any real state (a few kilobytes); a bound on what is read at all.
const size_t kMaxStateFileBytes = 4u << 20;
const wchar_t *const kHeadsetUsbInstanceId = L"USB\\VID_2DBF&PID_0001\\5&2A3B4C5D&0&1";

// ---- text helpers ----------------------------------------------------------

std::string toUtf8(const std::wstring &text)
{
    return plaintext::utf8(text);
}

namespace {
// Appends UTF-8 text decoded; a broken sequence gives U+FFFD for its first byte.
void appendDecodedUtf8(std::wstring &out, const char *text, size_t size)
{
    size_t i = 0;
    while (i < size) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t c = 0xFFFD;
        size_t extra = 0;
        if (b < 0x80) { out += static_cast<wchar_t>(b); ++i; continue; }
        else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; }
        else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; }
        else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; }
        else { out += wchar_t(0xFFFD); ++i; continue; }
        bool ok = true;
        for (size_t k = 1; k <= extra; ++k) {
            if (i + k >= size || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) { ok = false; break; }
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (!ok) { out += wchar_t(0xFFFD); ++i; continue; }
        out += static_cast<wchar_t>(c);
        i += extra + 1;
    }
}
} // namespace

std::wstring fromUtf8(const std::string &text)
{
    std::wstring out;
    out.reserve(text.size());
    appendDecodedUtf8(out, text.data(), text.size());
    return out;
}

std::wstring lower(const std::wstring &text)
{
    std::wstring out = text;
    for (auto &c : out)
        c = static_cast<wchar_t>(std::towlower(c));
    return out;
}

std::wstring Endpoint::guidText() const
{
    const size_t open = id.rfind(L'{');
    const size_t close = id.rfind(L'}');
    if (open == std::wstring::npos || close == std::wstring::npos || close <= open)
        return std::wstring();
    // The endpoint GUID property is upper case while the id is not.
    std::wstring guid = id.substr(open, close - open + 1);
    for (auto &c : guid)
        c = static_cast<wchar_t>(std::towupper(c));
    return guid;
}

Endpoint *State::findEndpoint(const std::wstring &wanted)
{
    const std::wstring l = lower(wanted);
    for (auto &e : endpoints)
        if (lower(e.id) == l)
            return &e;
    return nullptr;
}

const Endpoint *State::findEndpoint(const std::wstring &wanted) const
{
    return const_cast<State *>(this)->findEndpoint(wanted);
}

// ---- default state -----------------------------------------------------------

namespace {

Control intControl(const std::wstring &name, int32_t value, int32_t minimum, int32_t maximum)
{
    Control c;
    c.name = name;
    c.value = c.defaultValue = value;
    c.text = c.defaultText = std::to_wstring(value);
    c.attributeA = minimum;
    c.attributeB = maximum;
    return c;
}

Control stringControl(const std::wstring &name, const std::wstring &text)
{
    Control c;
    c.name = name;
    c.isString = true;
    c.text = c.defaultText = text;
    return c;
}

bool contains(const std::wstring &text, const std::wstring &part) { return text.find(part) != std::wstring::npos; }

} // namespace

std::vector<OpMode> standardModes(const std::wstring &speakerTag)
{
    std::vector<OpMode> modes;
    for (const wchar_t *tagText : kModeTags) {
        const std::wstring tag = tagText;
        OpMode mode;
        mode.name = tag + L" " + speakerTag;
        mode.description = L"Zyphon Audio Processing: " + tag.substr(5);
        mode.processingEnabled = tag == L"APO4-Off" ? 0 : 1;
        mode.autoContentMode = tag == L"APO4-Automatic" ? 1 : 0;
        mode.tuningDatabasePath = fromUtf8(kTuningDatabaseName);
        const bool dialog = tag == L"APO4-Movie" || tag == L"APO4-Voice";
        const bool bass = tag == L"APO4-Music" || contains(tag, L"APO4-Game");
        for (const wchar_t *name : kOemStringControls) {
            std::wstring value;
            if (std::wstring(name) == L"Ostrel-Stereo Mode")
                value = L"Stereo";
            else if (std::wstring(name) == L"Ostrel-Headphone Name")
                value = L"Zentavo Selvane KD20";
            mode.controls.push_back(stringControl(L"SFX:" + std::wstring(name), value));
        }
        for (const wchar_t *nameText : kOemIntControls) {
            const std::wstring name = nameText;
            if (contains(name, L"GEQ Band"))
                mode.controls.push_back(intControl(L"SFX:" + name, 0, -120, 120));
            else if (name == L"Ostrel-DE Enable")
                mode.controls.push_back(intControl(L"SFX:" + name, dialog ? 1 : 0, 0, 1));
            else if (name == L"Ostrel-Rumblex Enable")
                mode.controls.push_back(intControl(L"SFX:" + name, bass ? 1 : 0, 0, 1));
            else if (name == L"Ostrel-GEQ Enable")
                mode.controls.push_back(intControl(L"SFX:" + name, 1, 0, 1));
            else if (contains(name, L"Enable"))
                mode.controls.push_back(intControl(L"SFX:" + name, 0, 0, 1));
            else if (contains(name, L"Level"))
                mode.controls.push_back(intControl(L"SFX:" + name, 5, 0, 10));
            else  // frequencies, thresholds, ratios: no range known, so none given (any value is taken)
                mode.controls.push_back(intControl(L"SFX:" + name, 5, 0, 0));
        }
        mode.controls.push_back(intControl(L"APO4-OperatingMode-LastSetMode", 7, 0, 8));
        modes.push_back(mode);
    }
    return modes;
}

State defaultState()
{
    State s;
    s.usbInstanceIds.push_back(kHeadsetUsbInstanceId);

    Endpoint headset;
    headset.id = kHeadsetEndpointId;
    headset.friendlyName = L"Headphones (Zentavo Selvane KD20)";
    headset.registryPath = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\"
                           L"{8a2f6c1e-5b3d-4e7a-9c21-3f4d5e6a7b80}";
    headset.configFile = L"zyphon_apo4_sonvexv2_oem_config_2DBF0001.xml";
    headset.hardwareText = L"USB\\VID_2DBF&PID_0001&MI_00\\7&1A2B3C4D&0&0000";
    headset.formFactor = 3;
    headset.modes = standardModes(kSpeakerTags[1]);
    for (auto &m : standardModes(kSpeakerTags[2]))
        headset.modes.push_back(m);
    headset.currentMode = headset.modes.front().name;
    headset.endpointControls.push_back(stringControl(L"APO4-Operating Mode", L"APO4-Music"));
    headset.endpointControls.push_back(stringControl(L"APO4-Bypass Count", L"0"));
    headset.endpointControls.push_back(stringControl(L"SSID", L"2DBF0001"));
    s.endpoints.push_back(headset);

    Endpoint speakers;
    speakers.id = kSpeakerEndpointId;
    speakers.friendlyName = L"Speakers (Built-in Audio)";
    speakers.registryPath = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\"
                            L"{3c9d2b7a-1e4f-4b6c-8d5a-7f0e1d2c3b4a}";
    speakers.configFile = L"zyphon_apo4_internal_config.xml";
    speakers.hardwareText = L"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0295&SUBSYS_17AA3802&REV_1000";
    speakers.formFactor = 1;
    speakers.modes = standardModes(kSpeakerTags[0]);
    speakers.currentMode = speakers.modes.front().name;
    speakers.endpointControls.push_back(stringControl(L"APO4-Operating Mode", L"APO4-Music"));
    speakers.endpointControls.push_back(stringControl(L"APO4-Bypass Count", L"0"));
    s.endpoints.push_back(speakers);

    s.defaultRenderId = headset.id;
    return s;
}

// ---- text format -------------------------------------------------------------

namespace {

// A mode's text in the file, kept with the mode it was made from.
struct ModeText {
    OpMode mode;
    std::string text;
};

// A character takes at most 4 bytes in the file (UTF-8; an escape is 2).
constexpr size_t kMaxBytesPerChar = 4;
constexpr size_t kMaxNumberBytes = 20;

// Writes value in the file's escaped UTF-8 form at p (plain ASCII as is);
// returns the end. Room for kMaxBytesPerChar per character must be there.
char *putEscaped(char *p, const std::wstring &value)
{
    for (const wchar_t *c = value.data(), *end = c + value.size(); c != end; ++c) {
        const wchar_t wc = *c;
        if (wc >= 0x20 && wc < 0x7F && wc != L'\\') {
            *p++ = static_cast<char>(wc);
            continue;
        }
        for (char b : toUtf8(std::wstring(1, wc))) {
            const char escaped = b == '\\' ? '\\' : b == '\n' ? 'n' : b == '\r' ? 'r' : b == '\t' ? 't' : 0;
            if (escaped) {
                *p++ = '\\';
                *p++ = escaped;
            } else {
                *p++ = b;
            }
        }
    }
    return p;
}

char *putNumber(char *p, long long n) { return std::to_chars(p, p + kMaxNumberBytes, n).ptr; }

// Appends through fill, which gets room for `bound` bytes and returns its end.
template <typename Fill> void appendBounded(std::string &out, size_t bound, Fill &&fill)
{
    const size_t start = out.size();
    out.resize(start + bound);
    char *const begin = &out[0];
    out.resize(static_cast<size_t>(fill(begin + start) - begin));
}

// Appends value in the file's escaped UTF-8 form (plain ASCII is copied as is).
void appendEscaped(std::string &out, const std::wstring &value)
{
    appendBounded(out, kMaxBytesPerChar * value.size(), [&](char *p) { return putEscaped(p, value); });
}

std::wstring unescape(std::string_view value)
{
    std::wstring out;
    out.reserve(value.size());
    if (value.find('\\') == std::string_view::npos) {
        appendDecodedUtf8(out, value.data(), value.size());
        return out;
    }
    std::string plain;
    plain.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char n = value[++i];
            plain += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n;
        } else {
            plain += value[i];
        }
    }
    appendDecodedUtf8(out, plain.data(), plain.size());
    return out;
}

// The whole text is one decimal number (strtoll's rules, up to a NUL byte).
bool toInt(std::string_view text, long long &out)
{
    if (text.empty())
        return false;
    char small[32];
    std::string large;
    const char *terminated = small;
    if (text.size() < sizeof small) {
        std::memcpy(small, text.data(), text.size());
        small[text.size()] = '\0';
    } else {
        large.assign(text);
        terminated = large.c_str();
    }
    char *end = nullptr;
    out = std::strtoll(terminated, &end, 10);
    return end && *end == '\0';
}

void appendNumber(std::string &out, long long n)
{
    appendBounded(out, kMaxNumberBytes, [&](char *p) { return putNumber(p, n); });
}

void appendLine(std::string &out, const char *key, const std::wstring &value)
{
    out += key;
    appendEscaped(out, value);
    out += '\n';
}

void appendLine(std::string &out, const char *key, long long value)
{
    out += key;
    appendNumber(out, value);
    out += '\n';
}

// Written on every change for every control: one bounded append per line.
void writeControl(std::string &o, const Control &c)
{
    static const char kKey[] = "control=";
    const size_t bound = sizeof kKey + kMaxBytesPerChar * (c.name.size() + c.text.size() + c.defaultText.size())
                         + 5 * (kMaxNumberBytes + 1) + 3;
    appendBounded(o, bound, [&](char *p) {
        p = std::copy(kKey, kKey + sizeof kKey - 1, p);
        p = putEscaped(p, c.name);
        const long long numbers[] = {c.isString ? 1 : 0, c.value, c.defaultValue, c.attributeA, c.attributeB};
        for (long long n : numbers) {
            *p++ = '\t';
            p = putNumber(p, n);
        }
        *p++ = '\t';
        p = putEscaped(p, c.text);
        *p++ = '\t';
        p = putEscaped(p, c.defaultText);
        *p++ = '\n';
        return p;
    });
}

bool readControl(std::string_view value, Control &c)
{
    // Exactly eight fields, separated by tabs.
    std::string_view parts[8];
    size_t count = 0;
    for (size_t start = 0;;) {
        if (count == 8)
            return false;
        const size_t tab = value.find('\t', start);
        parts[count++] = value.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    if (count != 8)
        return false;
    long long n[5];
    for (int i = 0; i < 5; ++i)
        if (!toInt(parts[1 + i], n[i]))
            return false;
    c.name = unescape(parts[0]);
    c.isString = n[0] != 0;
    c.value = static_cast<int32_t>(n[1]);
    c.defaultValue = static_cast<int32_t>(n[2]);
    c.attributeA = static_cast<int32_t>(n[3]);
    c.attributeB = static_cast<int32_t>(n[4]);
    c.text = unescape(parts[6]);
    c.defaultText = unescape(parts[7]);
    return true;
}

} // namespace

namespace {
bool sameControl(const Control &a, const Control &b)
{
    return a.isString == b.isString && a.value == b.value && a.defaultValue == b.defaultValue
        && a.attributeA == b.attributeA && a.attributeB == b.attributeB && a.name == b.name && a.text == b.text
        && a.defaultText == b.defaultText;
}

bool sameMode(const OpMode &a, const OpMode &b)
{
    return a.processingEnabled == b.processingEnabled && a.autoContentMode == b.autoContentMode
        && a.tuningBytes44k == b.tuningBytes44k && a.tuningBytes48k == b.tuningBytes48k && a.name == b.name
        && a.description == b.description && a.tuningDatabasePath == b.tuningDatabasePath
        && std::equal(a.controls.begin(), a.controls.end(), b.controls.begin(), b.controls.end(), sameControl);
}

void writeMode(std::string &o, const OpMode &m)
{
    o += "[mode]\n";
    appendLine(o, "name=", m.name);
    appendLine(o, "description=", m.description);
    appendLine(o, "processing=", m.processingEnabled);
    appendLine(o, "auto=", m.autoContentMode);
    appendLine(o, "tuningDatabase=", m.tuningDatabasePath);
    appendLine(o, "tuning44k=", m.tuningBytes44k);
    appendLine(o, "tuning48k=", m.tuningBytes48k);
    for (const auto &c : m.controls)
        writeControl(o, c);
}

// The text of s into o, whose buffer is kept: the layer writes the whole file
// on every change. With texts, a mode's text is made again only when the mode
// differs from the one its kept text was made from (per endpoint, per mode);
// with modesSettled the caller knows no mode changed since the texts were
// made, so they are used without comparing every mode again.
void writeStateTextInto(const State &s, std::string &o, std::vector<std::vector<ModeText>> *texts = nullptr,
                        bool modesSettled = false)
{
    o.clear();
    o.reserve(128 * 1024);
    o += "# Simulated audio processing object (orvanta apo-sim)\n";
    o += "version=1\n";
    appendLine(o, "default=", s.defaultRenderId);
    for (const auto &u : s.usbInstanceIds)
        appendLine(o, "usb=", u);
    for (const auto &e : s.endpoints) {
        o += "\n[endpoint]\n";
        appendLine(o, "id=", e.id);
        appendLine(o, "name=", e.friendlyName);
        appendLine(o, "registry=", e.registryPath);
        appendLine(o, "config=", e.configFile);
        appendLine(o, "hardware=", e.hardwareText);
        appendLine(o, "formFactor=", e.formFactor);
        appendLine(o, "physicalSpeakers=", e.physicalSpeakers);
        appendLine(o, "fullRangeSpeakers=", e.fullRangeSpeakers);
        appendLine(o, "mixChannels=", e.mixChannels);
        appendLine(o, "state=", e.state);
        appendLine(o, "apo=", e.hasApo ? 1 : 0);
        appendLine(o, "flag=", e.endpointFlag);
        appendLine(o, "current=", e.currentMode);
        if (!e.endpointControls.empty()) {
            o += "[endpoint-controls]\n";
            for (const auto &c : e.endpointControls)
                writeControl(o, c);
        }
        if (!texts) {
            for (const auto &m : e.modes)
                writeMode(o, m);
            continue;
        }
        const size_t endpoint = static_cast<size_t>(&e - s.endpoints.data());
        if (texts->size() <= endpoint)
            texts->resize(endpoint + 1);
        std::vector<ModeText> &kept = (*texts)[endpoint];
        const bool trusted = modesSettled && kept.size() == e.modes.size();
        kept.resize(e.modes.size());
        for (size_t i = 0; i < e.modes.size(); ++i) {
            ModeText &t = kept[i];
            if (t.text.empty() || (!trusted && !sameMode(t.mode, e.modes[i]))) {
                t.mode = e.modes[i];
                t.text.clear();
                writeMode(t.text, t.mode);
            }
            o += t.text;
        }
    }
    if (texts)
        texts->resize(s.endpoints.size());
}
} // namespace

std::string writeStateText(const State &s)
{
    std::string o;
    writeStateTextInto(s, o);
    return o;
}

namespace {
bool isSectionLine(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line == "[endpoint]" || line == "[endpoint-controls]" || line == "[mode]";
}

// Where a mode's lines end: at the next section line or at the end.
size_t modeSectionEnd(const std::string &text, size_t pos)
{
    while (pos < text.size()) {
        const size_t newline = text.find('\n', pos);
        const size_t lineEnd = newline == std::string::npos ? text.size() : newline;
        if (isSectionLine(std::string_view(text.data() + pos, lineEnd - pos)))
            return pos;
        pos = newline == std::string::npos ? text.size() : newline + 1;
    }
    return text.size();
}

// The lines of each mode of an earlier text, per endpoint: [begin, end) of the
// lines after "[mode]".
std::vector<std::vector<std::pair<size_t, size_t>>> modeSections(const std::string &text)
{
    std::vector<std::vector<std::pair<size_t, size_t>>> out;
    for (size_t pos = 0; pos < text.size();) {
        const size_t newline = text.find('\n', pos);
        const size_t lineEnd = newline == std::string::npos ? text.size() : newline;
        std::string_view line(text.data() + pos, lineEnd - pos);
        pos = newline == std::string::npos ? text.size() : newline + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line == "[endpoint]") {
            out.emplace_back();
        } else if (line == "[mode]" && !out.empty()) {
            const size_t end = modeSectionEnd(text, pos);
            out.back().emplace_back(pos, end);
            pos = end;
        }
    }
    return out;
}

// earlierText and earlier: a text read before and the state it gave. A mode
// whose lines are the same as those of the mode at its place there is taken
// from earlier (which loses it) instead of being read again: a change by
// another writer seldom touches the modes, which make most of the file.
bool parseStateTextReusing(const std::string &text, State &out, std::string &error, const std::string *earlierText,
                           State *earlier)
{
    State s;
    enum Section { Top, InEndpoint, InEndpointControls, InMode } section = Top;
    int lineNo = 0;
    auto fail = [&](const std::string &why) {
        error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    std::vector<std::vector<std::pair<size_t, size_t>>> earlierModes;
    if (earlierText && earlier)
        earlierModes = modeSections(*earlierText);
    // Read in place: the file is large and read again on every change by another writer.
    for (size_t pos = 0; pos < text.size();) {
        const size_t newline = text.find('\n', pos);
        const size_t lineEnd = newline == std::string::npos ? text.size() : newline;
        std::string_view line(text.data() + pos, lineEnd - pos);
        pos = newline == std::string::npos ? text.size() : newline + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#')
            continue;
        if (line == "[endpoint]") {
            s.endpoints.emplace_back();
            section = InEndpoint;
            continue;
        }
        if (line == "[endpoint-controls]" || line == "[mode]") {
            if (s.endpoints.empty())
                return fail("section outside an endpoint");
            if (line == "[mode]") {
                const size_t endpoint = s.endpoints.size() - 1;
                const size_t mode = s.endpoints.back().modes.size();
                section = InMode;
                if (endpoint < earlierModes.size() && mode < earlierModes[endpoint].size()
                    && endpoint < earlier->endpoints.size() && mode < earlier->endpoints[endpoint].modes.size()) {
                    const auto [begin, end] = earlierModes[endpoint][mode];
                    const size_t sectionEnd = modeSectionEnd(text, pos);
                    if (sectionEnd - pos == end - begin
                        && text.compare(pos, sectionEnd - pos, *earlierText, begin, end - begin) == 0) {
                        s.endpoints.back().modes.push_back(std::move(earlier->endpoints[endpoint].modes[mode]));
                        // Counted as the lines would have been read.
                        lineNo += static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(pos),
                                                              text.begin() + static_cast<std::ptrdiff_t>(sectionEnd), '\n'));
                        if (sectionEnd == text.size() && sectionEnd > pos && text.back() != '\n')
                            ++lineNo;
                        pos = sectionEnd;
                        continue;
                    }
                }
                s.endpoints.back().modes.emplace_back();
            } else {
                section = InEndpointControls;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            return fail("no '='");
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        long long n = 0;
        const bool isNumber = toInt(value, n);
        auto needNumber = [&]() { return isNumber ? true : fail("not a number: " + std::string(key)); };
        if (section == Top) {
            if (key == "version") { if (!needNumber()) return false; }
            else if (key == "default") s.defaultRenderId = unescape(value);
            else if (key == "usb") s.usbInstanceIds.push_back(unescape(value));
            else return fail("unknown key " + std::string(key));
            continue;
        }
        Endpoint &e = s.endpoints.back();
        if (key == "control") {
            Control c;
            if (!readControl(value, c))
                return fail("malformed control");
            if (section == InEndpointControls) e.endpointControls.push_back(std::move(c));
            else if (section == InMode) e.modes.back().controls.push_back(std::move(c));
            else return fail("control outside a mode");
            continue;
        }
        if (section == InMode) {
            OpMode &m = e.modes.back();
            if (key == "name") m.name = unescape(value);
            else if (key == "description") m.description = unescape(value);
            else if (key == "tuningDatabase") m.tuningDatabasePath = unescape(value);
            else if (key == "processing") { if (!needNumber()) return false; m.processingEnabled = int32_t(n); }
            else if (key == "auto") { if (!needNumber()) return false; m.autoContentMode = int32_t(n); }
            else if (key == "tuning44k") { if (!needNumber()) return false; m.tuningBytes44k = uint32_t(n); }
            else if (key == "tuning48k") { if (!needNumber()) return false; m.tuningBytes48k = uint32_t(n); }
            else return fail("unknown key " + std::string(key));
            continue;
        }
        if (section != InEndpoint)
            return fail("unknown key " + std::string(key));
        if (key == "id") e.id = unescape(value);
        else if (key == "name") e.friendlyName = unescape(value);
        else if (key == "registry") e.registryPath = unescape(value);
        else if (key == "config") e.configFile = unescape(value);
        else if (key == "hardware") e.hardwareText = unescape(value);
        else if (key == "current") e.currentMode = unescape(value);
        else if (key == "formFactor") { if (!needNumber()) return false; e.formFactor = int32_t(n); }
        else if (key == "physicalSpeakers") { if (!needNumber()) return false; e.physicalSpeakers = uint32_t(n); }
        else if (key == "fullRangeSpeakers") { if (!needNumber()) return false; e.fullRangeSpeakers = uint32_t(n); }
        else if (key == "mixChannels") { if (!needNumber()) return false; e.mixChannels = int32_t(n); }
        else if (key == "state") { if (!needNumber()) return false; e.state = uint32_t(n); }
        else if (key == "apo") { if (!needNumber()) return false; e.hasApo = n != 0; }
        else if (key == "flag") { if (!needNumber()) return false; e.endpointFlag = int32_t(n); }
        else return fail("unknown key " + std::string(key));
    }
    for (const auto &e : s.endpoints)
        if (e.id.empty())
            return fail("endpoint without id");
    out = std::move(s);
    return true;
}
} // namespace

bool parseStateText(const std::string &text, State &out, std::string &error)
{
    return parseStateTextReusing(text, out, error, nullptr, nullptr);
}

bool loadStateFile(const std::string &path, State &state, std::string &error)
{
    // Others may reach the file (a shared folder, a user's file named in a
    // root service's settings): a pipe, a device or a huge file is refused.
    std::string text;
    std::string reason;
    if (readfile::readRegular(path, kMaxStateFileBytes, text, reason) != readfile::Outcome::Read) {
        error = "cannot read " + path + " " + reason;
        return false;
    }
    return parseStateText(text, state, error);
}

bool saveStateFile(const std::string &path, const State &state, std::string &error)
{
    atomicfile::FileLock lock(path);
    if (!lock.held()) {
        error = lock.error();
        return false;
    }
    return atomicfile::replace(path, writeStateText(state), 0644, false, error, nullptr, nullptr, &lock);
}

// ---- the store -----------------------------------------------------------------

namespace {

struct FileStamp {
    bool exists = false;
    long long mtimeNs = 0;
    long long size = 0;
    unsigned long long inode = 0;
    bool operator==(const FileStamp &o) const
    {
        return exists == o.exists && mtimeNs == o.mtimeNs && size == o.size && inode == o.inode;
    }
};

FileStamp stampOf(const struct stat &st)
{
    FileStamp s;
    s.exists = true;
    s.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    s.size = static_cast<long long>(st.st_size);
    s.inode = static_cast<unsigned long long>(st.st_ino);
    return s;
}

FileStamp stampOf(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? stampOf(st) : FileStamp{};
}

struct Fault {
    HRESULT hr = E_FAIL;
    int times = -1;
    int after = 0;  // calls that still go through first
};

// What endpoint notifications are made of: a small copy of the state.
struct EndpointSummary {
    std::wstring id;
    std::wstring friendlyName;
    uint32_t state = 0;
    int32_t formFactor = 0;
    uint32_t physicalSpeakers = 0;
    uint32_t fullRangeSpeakers = 0;
};

struct Summary {
    std::wstring defaultRenderId;
    std::vector<EndpointSummary> endpoints;

    const EndpointSummary *find(const std::wstring &id) const
    {
        const std::wstring l = lower(id);
        for (const auto &e : endpoints)
            if (lower(e.id) == l)
                return &e;
        return nullptr;
    }
};

Summary summarize(const State *state)
{
    Summary out;
    if (!state)
        return out;
    out.defaultRenderId = state->defaultRenderId;
    for (const auto &e : state->endpoints)
        out.endpoints.push_back({e.id, e.friendlyName, e.state, e.formFactor, e.physicalSpeakers, e.fullRangeSpeakers});
    return out;
}

struct Store {
    // Held while notifications are delivered (taken before `lock`), so that
    // after unregisterClient returns no callback to that client is running.
    std::recursive_mutex dispatchLock;
    std::recursive_mutex lock;
    std::string pathOverride;
    bool toldRelativeEnv = false;
    bool inMemory = false;
    State memory;
    // File cache.
    std::string cachedPath;
    FileStamp cachedStamp;
    // The file the cache was read from (or written as), kept open: while it
    // is, its inode number cannot be given to a newer file, so a file at the
    // name with the same inode, time and size is that very file (two
    // replaces of the same size within one timestamp tick would otherwise
    // reuse the number and pass for it).
    int pinnedFd = -1;
    bool cachedValid = false;
    State cached;
    // The text `cached` was read from, while nothing changed it since: the
    // next reading takes the modes whose lines are the same from it.
    std::string readText;
    bool readTextValid = false;
    long cachedOwner = -1;  // the owner of the file `cached` was read from
    unsigned long long fileReads = 0;  // times the state file was read and parsed
    // Other processes' writers wait on this while a change is made here.
    atomicfile::FileLock fileLock;
    // Changes inside a ChangeGroup are saved when the outermost group ends.
    int groupDepth = 0;
    bool groupDirty = false;
    bool groupLocked = false;  // the outermost group took the file lock
    // Until then, after a wait for the file lock that another process held
    // throughout, changes try once without waiting: a burst of changes (a
    // request sets many controls) waits once, not once each.
    std::chrono::steady_clock::time_point busyUntil{};
    // Last state the notification clients were told about.
    Summary seen;
    std::vector<Event> pending;
    std::deque<std::string> journal;  // the latest kJournalLimit calls
    std::string text;  // the buffer of the file's text, kept between writes
    std::vector<std::vector<ModeText>> modeTexts;  // per endpoint, per mode
    // No mode of `cached` changed since modeTexts were made from it.
    bool modesSettled = false;
    std::map<std::string, Fault> faults;
    std::vector<IMMNotificationClient *> clients;
    // The thread that watches the state file's folder for other writers:
    // started by the first client, stopped and joined when the last leaves.
    // A new client after that starts a new one, so a stopping watcher is
    // never kept on.
    struct Watcher {
        std::thread thread;
        bool stop = false;   // under the store lock
        bool ended = false;  // under the store lock: left its loop
        int wakeFd = -1;     // eventfd: stop, or the path changed
        // What the thread sleeps on: wakeFd, resumeFd and the watch's
        // descriptor (watchFd while it is in the set). Our own replace of the
        // file takes the watch out of the set for its few steps and then
        // signals resumeFd, so that the steps wake the thread once, not once
        // a step. -1: the thread polls wakeFd and the watch itself.
        int pollSet = -1;
        int resumeFd = -1;
        std::atomic<int> watchFd{-1};
        // While the thread sleeps in the set, its watch is the writers': our
        // own replace drains the events it made itself and puts the watch
        // back, so the thread is not woken for our own write at all.
        std::mutex watchUse;
        bool asleep = false;                       // under watchUse
        platform::FileWatch *current = nullptr;    // under watchUse: the thread's watch
        bool rereadPending = false;                // under watchUse: a writer saw a write in place
        ~Watcher()
        {
            if (pollSet >= 0)
                ::close(pollSet);
            if (resumeFd >= 0)
                ::close(resumeFd);
            if (wakeFd >= 0)
                ::close(wakeFd);
        }
    };
    std::shared_ptr<Watcher> watcher;
    // Stopped from their own delivery: joined by the next client that comes
    // or goes on another thread.
    std::vector<std::shared_ptr<Watcher>> stoppedWatchers;

    // The stamp of the file this process wrote last, for the watch thread.
    FileStamp lastWritten() const
    {
        std::lock_guard<std::mutex> guard(writtenLock);
        return written;
    }
    void setLastWritten(const FileStamp &stamp)
    {
        std::lock_guard<std::mutex> guard(writtenLock);
        written = stamp;
    }

private:
    mutable std::mutex writtenLock;
    FileStamp written;
};

Store &store()
{
    static Store *s = new Store;  // outlives static destructors of the clients
    return *s;
}

std::string currentPath(Store &s)
{
    if (!s.pathOverride.empty())
        return s.pathOverride;
    std::string ignored;
    const std::string env = platform::userdirs::pathFromEnvironment("ORVANTA_APO_STATEFILE", &ignored);
    if (!env.empty())
        return env;
    if (!ignored.empty() && !s.toldRelativeEnv) {
        s.toldRelativeEnv = true;
        std::fprintf(stderr, "apo: %s\n",
                     plaintext::escaped(platform::userdirs::relativePathNote("ORVANTA_APO_STATEFILE", ignored,
                                                                             "so it is ignored and the default is used"))
                         .c_str());
    }
    // The user's private runtime folder: a fixed name in the shared temporary
    // folder could be made first by another user.
    return platform::userdirs::runtimeDir() + "/orvanta-apo-state.txt";
}

void diff(const Summary &a, const Summary &b, std::vector<Event> &out)
{
    for (const auto &e : b.endpoints) {
        const EndpointSummary *old = a.find(e.id);
        if (!old) {
            out.push_back({Event::Added, e.id, e.state, {}});
            continue;
        }
        if (old->state != e.state)
            out.push_back({Event::StateChanged, e.id, e.state, {}});
        if (old->formFactor != e.formFactor)
            out.push_back({Event::Property, e.id, 0, PKEY_AudioEndpoint_FormFactor});
        if (old->physicalSpeakers != e.physicalSpeakers)
            out.push_back({Event::Property, e.id, 0, PKEY_AudioEndpoint_PhysicalSpeakers});
        if (old->fullRangeSpeakers != e.fullRangeSpeakers)
            out.push_back({Event::Property, e.id, 0, PKEY_AudioEndpoint_FullRangeSpeakers});
        if (old->friendlyName != e.friendlyName)
            out.push_back({Event::Property, e.id, 0, PKEY_Device_FriendlyName});
    }
    for (const auto &e : a.endpoints)
        if (!b.find(e.id))
            out.push_back({Event::Removed, e.id, 0, {}});
    if (lower(a.defaultRenderId) != lower(b.defaultRenderId))
        out.push_back({Event::DefaultChanged, b.defaultRenderId, 0, {}});
}

// Queues the notifications for what changed since the clients were last told.
void noteChanges(Store &s, const State *now)
{
    if (s.clients.empty())
        return;
    Summary after = summarize(now);
    diff(s.seen, after, s.pending);
    s.seen = std::move(after);
}

// Keeps fd (or none, -1) as the pinned file of the cache.
void pinCachedFile(Store &s, int fd)
{
    if (s.pinnedFd >= 0)
        ::close(s.pinnedFd);
    s.pinnedFd = fd;
}

// Brings the cache up to date; returns the current state or nullptr.
State *currentLocked(Store &s)
{
    if (s.inMemory) {
        noteChanges(s, &s.memory);  // tests replace the in-memory state whole
        return &s.memory;
    }
    const std::string path = currentPath(s);
    const FileStamp stamp = stampOf(path);
    const bool wasValid = s.cachedValid;
    bool changed = false;
    if (!stamp.exists) {
        changed = s.cachedValid;
        s.cachedValid = false;
        pinCachedFile(s, -1);
    } else if (!s.cachedValid || path != s.cachedPath || !(stamp == s.cachedStamp)) {
        State loaded;
        std::string error;
        std::string text;
        std::string reason;
        ++s.fileReads;
        // Others may reach the file (a shared folder, a user's file named in a
        // root service's settings): a pipe, a device or a huge file is refused.
        const bool reuse = s.cachedValid && s.readTextValid && path == s.cachedPath;
        readfile::Outcome read;
        struct stat st {};
        const int fd = readfile::openRegular(path, read, reason, &st);
        if (fd >= 0)
            read = readfile::readOpened(fd, st, kMaxStateFileBytes, text, reason);
        if (read != readfile::Outcome::Read)
            error = "cannot read " + path + " " + reason;
        else if (parseStateTextReusing(text, loaded, error, reuse ? &s.readText : nullptr, reuse ? &s.cached : nullptr))
            error.clear();
        else if (error.empty())
            error = "unreadable";
        if (error.empty()) {
            s.cached = std::move(loaded);
            s.cachedValid = true;
            s.modesSettled = false;
            s.readText = std::move(text);
            s.readTextValid = true;
            s.cachedOwner = long(st.st_uid);
        } else {
            std::fprintf(stderr, "%s\n", plaintext::escaped("apo: unreadable state file " + path + " (" + error + ")").c_str());
            s.cachedValid = false;  // what was taken from it for the reading is gone too
            s.readTextValid = false;
        }
        s.cachedPath = path;
        // The stamp of what was read: reads take no lock, so another writer
        // may have replaced the file since the look above.
        s.cachedStamp = fd >= 0 ? stampOf(st) : stamp;
        pinCachedFile(s, fd);
        changed = s.cachedValid || wasValid;
    }
    State *now = s.cachedValid ? &s.cached : nullptr;
    if (changed)
        noteChanges(s, now);
    return now;
}

void wakeWatcher(const Store::Watcher &w);

// The watch thread does not hear the steps of our own replace (the temporary
// file made, written, closed, renamed): it sleeps through them. Then the
// writer reads what they made while the thread still sleeps, or else the
// thread wakes once for all when the watch is back; whatever another writer
// did meanwhile is heard either way. Under the store lock.
class PausedWatch {
public:
    // The thread may be setting its watch up anew meanwhile: a number it
    // closed is in the set no more (then nothing is taken out), or is its new
    // watch (then that is taken out, and put back on the signal). Nothing
    // else in the set can have that number.
    explicit PausedWatch(const std::shared_ptr<Store::Watcher> &watcher) : m_watcher(watcher)
    {
        if (!m_watcher || m_watcher->pollSet < 0)
            return;
        m_fd = m_watcher->watchFd;
        m_paused = m_fd >= 0 && ::epoll_ctl(m_watcher->pollSet, EPOLL_CTL_DEL, m_fd, nullptr) == 0;
    }
    ~PausedWatch()
    {
        if (!m_paused)
            return;
        if (drainedWhileAsleep())
            return;
        const uint64_t one = 1;
        ssize_t ignored = ::write(m_watcher->resumeFd, &one, sizeof one);
        (void)ignored;
    }
    PausedWatch(const PausedWatch &) = delete;
    PausedWatch &operator=(const PausedWatch &) = delete;

private:
    // The thread still sleeps: the events are ours to read. Only our own
    // replace among them: the watch goes back into the set and the thread
    // sleeps on. Anything else (a write in place, another writer's file in
    // place, the watch set up anew): the thread is woken to look.
    bool drainedWhileAsleep()
    {
        Store::Watcher &w = *m_watcher;
        std::lock_guard<std::mutex> g(w.watchUse);
        if (!w.asleep || !w.current || w.current->pollFd() != m_fd)
            return false;
        platform::FileWatch &watch = *w.current;
        bool look = false;
        if (watch.changedSinceLastLook()) {
            const bool inPlace = watch.writtenInPlace();
            w.rereadPending = w.rereadPending || inPlace;
            look = inPlace || watch.pollFd() != m_fd || !(stampOf(watch.path()) == store().lastWritten());
        }
        if (!look) {
            epoll_event in{};
            in.events = EPOLLIN;
            in.data.fd = m_fd;
            if (::epoll_ctl(w.pollSet, EPOLL_CTL_ADD, m_fd, &in) == 0) {
                w.watchFd = m_fd;
                return true;
            }
        }
        wakeWatcher(w);
        return true;
    }

    std::shared_ptr<Store::Watcher> m_watcher;
    int m_fd = -1;
    bool m_paused = false;
};

bool saveLocked(Store &s, std::string *error)
{
    if (s.inMemory)
        return true;
    if (s.groupDepth > 0) {
        s.groupDirty = true;
        return true;
    }
    const std::string path = currentPath(s);
    std::string err;
    writeStateTextInto(s.cached, s.text, &s.modeTexts, s.modesSettled);
    s.modesSettled = true;
    struct stat written {};
    // Known to the watch thread before the file is in place, so that our own
    // replace does not send it to look (and wait for the store lock).
    const auto announce = [&] { s.setLastWritten(stampOf(written)); };
    const PausedWatch paused(s.watcher);
    if (!atomicfile::replace(path, s.text, 0644, false, err, &written, announce, &s.fileLock)) {
        std::fprintf(stderr, "apo: %s\n", plaintext::escaped(err).c_str());
        if (error)
            *error = err;
        return false;
    }
    s.cachedPath = path;
    s.cachedStamp = stampOf(written);
    // Pinned as the file read would be. The lock is held: the file at the
    // name is the one just written, unless it was removed meanwhile.
    readfile::Outcome outcome;
    std::string reason;
    struct stat opened {};
    const int fd = readfile::openRegular(path, outcome, reason, &opened);
    if (fd >= 0 && (opened.st_dev != written.st_dev || opened.st_ino != written.st_ino)) {
        ::close(fd);
        pinCachedFile(s, -1);
        s.cachedStamp = FileStamp{};  // read again
    } else {
        pinCachedFile(s, fd);
    }
    return true;
}

bool takeFileLock(Store &s)
{
    const auto now = std::chrono::steady_clock::now();
    const bool recentlyBusy = now < s.busyUntil;
    if (s.fileLock.lock(currentPath(s), recentlyBusy ? 0 : atomicfile::kLockWaitMs))
        return true;
    if (s.fileLock.busy() && !recentlyBusy)
        s.busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(atomicfile::kLockWaitMs);
    return false;
}

// Takes the other processes' writers out of the way for a change (the store
// lock is held). Inside a ChangeGroup the group holds it already.
bool lockFileForChange(Store &s)
{
    if (s.inMemory)
        return true;
    if (s.groupDepth > 0)
        return s.groupLocked;
    return takeFileLock(s);
}

void unlockFileAfterChange(Store &s)
{
    if (s.groupDepth == 0)
        s.fileLock.unlock();
}

// Delivers queued notifications. With wait == false a thread that finds
// another one delivering leaves its events to that thread (which loops until
// the queue is empty) instead of waiting: a client's callback may wait for the
// very thread that queued them.
void dispatchPending(bool wait = false)
{
    Store &s = store();
    std::unique_lock<std::recursive_mutex> delivering(s.dispatchLock, std::defer_lock);
    if (wait)
        delivering.lock();
    else if (!delivering.try_lock())
        return;
    for (;;) {
        std::vector<Event> events;
        std::vector<IMMNotificationClient *> clients;
        {
            std::lock_guard<std::recursive_mutex> guard(s.lock);
            events.swap(s.pending);
            clients = s.clients;
        }
        if (events.empty())
            return;
        for (const auto &ev : events) {
            for (auto *c : clients) {
                switch (ev.kind) {
                case Event::DefaultChanged:
                    c->OnDefaultDeviceChanged(eRender, eConsole, ev.id.c_str());
                    c->OnDefaultDeviceChanged(eRender, eMultimedia, ev.id.c_str());
                    c->OnDefaultDeviceChanged(eRender, eCommunications, ev.id.c_str());
                    break;
                case Event::Added: c->OnDeviceAdded(ev.id.c_str()); break;
                case Event::Removed: c->OnDeviceRemoved(ev.id.c_str()); break;
                case Event::StateChanged: c->OnDeviceStateChanged(ev.id.c_str(), ev.state); break;
                case Event::Property: c->OnPropertyValueChanged(ev.id.c_str(), ev.key); break;
                }
            }
        }
    }
}

void wakeWatcher(const Store::Watcher &w)
{
    if (w.wakeFd >= 0) {
        const uint64_t one = 1;
        ssize_t ignored = ::write(w.wakeFd, &one, sizeof one);
        (void)ignored;
    }
}

void wakeWatcher(Store &s)
{
    if (s.watcher)
        wakeWatcher(*s.watcher);
}

// Waits for fds[0] (the wake-up) or fds[1] (the watch) as poll would, in the
// watcher's poll set when it has one. The watch is in the set only for the
// wait: the watch may close its descriptor once awake (set up anew), and a
// closed one that a child process still holds open would stay in the set,
// ready, for as long as the child lives, and never be read. A writer's signal
// that it is done counts as the watch's: its events are queued. Without
// untilWoken (no watch, or no wake-up descriptor) it waits a second at most.
int waitForEvents(Store::Watcher &self, platform::FileWatch &watch, pollfd (&fds)[2], bool untilWoken)
{
    if (self.pollSet < 0)
        return ::poll(fds, 2, untilWoken ? -1 : 1000);
    if (fds[1].fd >= 0) {
        epoll_event in{};
        in.events = EPOLLIN;
        in.data.fd = fds[1].fd;
        if (::epoll_ctl(self.pollSet, EPOLL_CTL_ADD, fds[1].fd, &in) != 0 && errno != EEXIST)
            return ::poll(fds, 2, untilWoken ? -1 : 1000);  // never without the watch
    }
    self.watchFd = fds[1].fd;
    {
        std::lock_guard<std::mutex> g(self.watchUse);
        self.current = &watch;
        self.asleep = true;
    }
    epoll_event ready[3];
    const int n = ::epoll_wait(self.pollSet, ready, 3, untilWoken ? -1 : 1000);
    const int waitError = errno;
    {
        // A writer that put the watch back did so before this: it comes out again.
        std::lock_guard<std::mutex> g(self.watchUse);
        self.asleep = false;
        if (fds[1].fd >= 0) {
            self.watchFd = -1;
            ::epoll_ctl(self.pollSet, EPOLL_CTL_DEL, fds[1].fd, nullptr);  // a writer may have taken it out already
        }
    }
    errno = waitError;
    if (n < 0)
        return n;
    for (int i = 0; i < n; ++i) {
        if (ready[i].data.fd == self.resumeFd) {
            uint64_t count;
            ssize_t ignored = ::read(self.resumeFd, &count, sizeof count);
            (void)ignored;
            if (fds[1].fd >= 0)
                fds[1].revents = POLLIN;
            continue;
        }
        for (pollfd &f : fds)
            if (f.fd >= 0 && ready[i].data.fd == f.fd)
                f.revents = POLLIN;
    }
    return n;
}

// Sleeps until something happens in the state file's folder (or the path
// changes, or the watcher is stopped), then looks at the file. Idle, it never
// wakes; without inotify it looks once a second.
void watcherLoop(std::shared_ptr<Store::Watcher> self)
{
    ::pthread_setname_np(::pthread_self(), "apo-watch");  // told apart in a listing of threads
    Store &s = store();
    std::unique_ptr<platform::FileWatch> watch;
    bool look = true;
    bool reread = false;  // the file was written in place: its stamp may not tell
    for (;;) {
        if (look) {
            {
                std::lock_guard<std::recursive_mutex> guard(s.lock);
                if (self->stop) {
                    self->ended = true;
                    break;
                }
                const std::string path = currentPath(s);
                if (!watch || watch->path() != path)
                    watch = std::make_unique<platform::FileWatch>(path);
                if (reread)
                    s.cachedStamp = FileStamp{};
                reread = false;
                currentLocked(s);
            }
            dispatchPending(true);
        }

        pollfd fds[2] = {{self->wakeFd, POLLIN, 0}, {watch->pollFd(), POLLIN, 0}};
        // A folder that cannot be watched (not there yet) is looked at once a second.
        const int rc = waitForEvents(*self, *watch, fds, watch->watching() && self->wakeFd >= 0);
        {
            std::lock_guard<std::mutex> g(self->watchUse);
            reread = reread || self->rereadPending;
            self->rereadPending = false;
        }
        if (rc < 0 && errno != EINTR) {
            std::lock_guard<std::recursive_mutex> guard(s.lock);
            self->ended = true;
            if (s.watcher == self)
                s.watcher.reset();  // the next client starts a new one
            s.stoppedWatchers.push_back(self);
            break;
        }
        look = rc == 0 || !watch->watching();
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            ssize_t ignored = ::read(self->wakeFd, &count, sizeof count);
            (void)ignored;
            look = true;  // stop, or another path
        }
        // Drains the events; a lost watch is set up again here. Our own
        // replace of the file wakes us as well: it is recognised by the stamp
        // of what we wrote, without the store lock. We never write the file
        // in place: whoever did may have kept its size and time.
        if ((!watch->watching() || (fds[1].revents & POLLIN)) && watch->changedSinceLastLook()) {
            reread = reread || watch->writtenInPlace();
            look = look || reread || !(stampOf(watch->path()) == s.lastWritten());
        }
    }
}

// Whether this thread's last change was dropped because another process held
// the file lock (the caller tells the user that, not a device failure).
thread_local bool t_changeRefusedBusy = false;

// Runs fn on the current state; a change is made under the file lock and saved.
// modesUntouched: fn changes nothing inside the endpoints' modes.
bool run(const std::function<bool(State &)> &fn, bool mayChange, std::string *error = nullptr,
         bool modesUntouched = false)
{
    Store &s = store();
    bool ok = false;
    bool inGroup = false;
    t_changeRefusedBusy = false;
    {
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        inGroup = s.groupDepth > 0;
        const bool locked = !mayChange || lockFileForChange(s);
        State *now = currentLocked(s);
        if (!now) {
            if (error)
                *error = "no state (the processing object is not present)";
        } else if (!fn(*now)) {
            ok = true;
        } else {
            s.readTextValid = false;  // the state no longer is what the text says
            if (!modesUntouched)
                s.modesSettled = false;
            if (!locked) {
                // Reads go on without the lock; a change is dropped (read again next time).
                const std::string why = s.fileLock.error().empty() ? "cannot lock " + currentPath(s) + ".lock"
                                                                   : s.fileLock.error();
                if (error)
                    *error = why;
                std::fprintf(stderr, "apo: %s: the change is not saved\n", plaintext::escaped(why).c_str());
                t_changeRefusedBusy = s.fileLock.busy();
                s.cachedValid = false;
            } else {
                ok = saveLocked(s, error);
                if (ok)
                    noteChanges(s, now);
                else
                    s.cachedValid = false;  // what the file holds stays the truth
            }
        }
        if (mayChange && locked)
            unlockFileAfterChange(s);
    }
    if (!inGroup)  // the group's end delivers them, once its locks are released
        dispatchPending();
    return ok;
}

} // namespace

ChangeGroup::ChangeGroup()
{
    Store &s = store();
    s.lock.lock();
    if (s.groupDepth++ == 0 && !s.inMemory) {
        s.groupDirty = false;
        // Without the lock the group's changes are refused, not saved blind.
        s.groupLocked = takeFileLock(s);
        if (!s.groupLocked)
            std::fprintf(stderr, "apo: %s\n", plaintext::escaped(s.fileLock.error()).c_str());
        currentLocked(s);
    }
}

ChangeGroup::~ChangeGroup()
{
    Store &s = store();
    const bool outermost = --s.groupDepth == 0;
    if (outermost && !s.inMemory) {
        if (s.groupDirty && s.cachedValid && !saveLocked(s, nullptr))
            s.cachedValid = false;
        s.groupDirty = false;
        s.groupLocked = false;
        s.fileLock.unlock();
    }
    s.lock.unlock();
    if (outermost)
        dispatchPending();
}

bool ChangeGroup::commit()
{
    Store &s = store();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (s.inMemory || s.groupDepth != 1 || !s.groupDirty)
        return true;
    s.groupDirty = false;
    if (!s.cachedValid)
        return false;
    // Saved as outside a group; the group keeps its file lock.
    s.groupDepth = 0;
    const bool saved = saveLocked(s, nullptr);
    s.groupDepth = 1;
    if (!saved)
        s.cachedValid = false;
    return saved;
}

bool withState(const std::function<bool(State &)> &fn)
{
    return run(fn, true);
}

bool withEndpointState(const std::function<bool(State &)> &fn)
{
    return run(fn, true, nullptr, true);
}

HRESULT unsavedChangeResult()
{
    return t_changeRefusedBusy ? E_BUSY_STATE : E_FAIL;
}

bool withStateConst(const std::function<void(const State &)> &fn)
{
    return run(
        [&](State &st) {
            fn(st);
            return false;
        },
        false);
}

void logCall(const std::string &line)
{
    Store &s = store();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (s.journal.size() >= kJournalLimit)
        s.journal.pop_front();  // a long-running process keeps only the latest calls
    s.journal.push_back(line);
}

HRESULT faultFor(const char *method)
{
    Store &s = store();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    auto it = s.faults.find(method);
    if (it == s.faults.end() || it->second.times == 0)
        return S_OK;
    if (it->second.after > 0) {
        --it->second.after;
        return S_OK;
    }
    if (it->second.times > 0)
        --it->second.times;
    return it->second.hr;
}

HRESULT takeFault(const char *method) { return faultFor(method); }

// With the store lock: joins the watchers that have left their loop.
void joinStoppedWatchers(Store &s)
{
    auto &list = s.stoppedWatchers;
    for (auto it = list.begin(); it != list.end();) {
        if ((*it)->ended && (*it)->thread.get_id() != std::this_thread::get_id()) {
            (*it)->thread.join();
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

void registerClient(IMMNotificationClient *client)
{
    Store &s = store();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (std::find(s.clients.begin(), s.clients.end(), client) != s.clients.end())
        return;
    if (s.clients.empty()) {
        // Start from the current state so only later changes are reported.
        State *now = currentLocked(s);
        s.pending.clear();
        s.seen = summarize(now);
    }
    s.clients.push_back(client);
    joinStoppedWatchers(s);
    if (!s.watcher) {
        auto w = std::make_shared<Store::Watcher>();
        w->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        w->pollSet = ::epoll_create1(EPOLL_CLOEXEC);
        w->resumeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        const auto add = [&](int fd) {
            epoll_event in{};
            in.events = EPOLLIN;
            in.data.fd = fd;
            return fd >= 0 && ::epoll_ctl(w->pollSet, EPOLL_CTL_ADD, fd, &in) == 0;
        };
        if (w->pollSet >= 0 && !(add(w->wakeFd) && add(w->resumeFd))) {
            ::close(w->pollSet);
            w->pollSet = -1;
        }
        try {
            w->thread = std::thread(watcherLoop, w);
            s.watcher = std::move(w);
        } catch (const std::system_error &e) {
            std::fprintf(stderr, "apo-sim: no thread to watch the state file (%s)\n", e.what());
        }
    }
}

void unregisterClient(IMMNotificationClient *client)
{
    Store &s = store();
    std::shared_ptr<Store::Watcher> stopped;
    {
        std::lock_guard<std::recursive_mutex> delivering(s.dispatchLock);
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        s.clients.erase(std::remove(s.clients.begin(), s.clients.end(), client), s.clients.end());
        if (s.clients.empty() && s.watcher) {
            stopped = std::move(s.watcher);
            stopped->stop = true;
            wakeWatcher(*stopped);
            if (stopped->thread.get_id() == std::this_thread::get_id()) {
                // From the watcher's own delivery: it ends when that returns.
                s.stoppedWatchers.push_back(std::move(stopped));
            }
        }
        joinStoppedWatchers(s);
    }
    // Joined without the locks: the watcher takes them on its way out.
    if (stopped)
        stopped->thread.join();
}

std::string stateFilePath()
{
    Store &s = store();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    return currentPath(s);
}

bool stateFileChosen()
{
    Store &s = store();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!s.pathOverride.empty())
        return true;
    // A relative one is not taken (currentPath): not chosen either.
    return !platform::userdirs::pathFromEnvironment("ORVANTA_APO_STATEFILE", nullptr).empty();
}

std::string tuningDatabaseFile(const std::string &path)
{
    if (path.empty() || path[0] == '/')
        return path;
    const std::string state = stateFilePath();
    const size_t slash = state.find_last_of('/');
    return (slash == std::string::npos ? std::string(".") : state.substr(0, slash)) + "/" + path;
}

void setStateFilePath(const std::string &path)
{
    Store &s = store();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.pathOverride = path;
    s.cachedValid = false;
    wakeWatcher(s);
}

void useInMemoryState(const State &state)
{
    Store &s = store();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.inMemory = true;
    s.memory = state;
}

void clearInMemoryState()
{
    Store &s = store();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.inMemory = false;
    s.memory = State();
    s.cachedValid = false;
}

long stateFileOwner()
{
    Store &s = store();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    return s.inMemory || !s.cachedValid ? -1 : s.cachedOwner;
}

bool usingInMemoryState()
{
    Store &s = store();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    return s.inMemory;
}

bool present()
{
    return withStateConst([](const State &) {});
}

bool snapshot(State &state)
{
    return withStateConst([&](const State &st) { state = st; });
}

bool update(const std::function<void(State &)> &change, std::string *error)
{
    return run(
        [&](State &st) {
            change(st);
            return true;
        },
        true, error);
}

std::vector<std::string> journal()
{
    Store &s = store();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    return std::vector<std::string>(s.journal.begin(), s.journal.end());
}

unsigned long long stateFileReads()
{
    Store &s = store();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    return s.fileReads;
}

void clearJournal()
{
    Store &s = store();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.journal.clear();
}

void injectFault(const std::string &method, HRESULT hr, int times, int after)
{
    Store &s = store();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.faults[method] = Fault{hr, times, after};
}

void clearFaults()
{
    Store &s = store();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.faults.clear();
}

void pollForChanges()
{
    {
        Store &s = store();
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        currentLocked(s);
    }
    dispatchPending(true);
}

} // namespace sim
} // namespace apo
