#pragma once
// The simulated audio processing object: the stand-in for the component a
// real machine has registered, together with the render endpoints it sits on.
//
// Its state is machine-wide, so every process that creates the object (the
// control centre and the service) works on one state file: read when it
// changed on disk, written atomically (temporary file + rename) after every
// change, each read-change-write under a lock that all processes take
// (platform/atomicfile). Tests can use an in-memory state instead. No state (no file, no
// in-memory state) means the object is not present: creating it fails.
//
// State file: UTF-8 text, one "key=value" per line, "#" comments, values
// escaped with "\\" and "\n". Sections "[endpoint]", "[endpoint-control]",
// "[mode]" and "[control]" open a new item that belongs to the last endpoint
// (or, for "[control]", to the last mode). See writeStateText for the keys.
#include "platform/apo/ComTypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace apo {
namespace sim {

struct Control {
    std::wstring name;
    bool isString = false;        // string controls also offer IZyphonAPOControl2
    int32_t value = 0;
    int32_t defaultValue = 0;
    std::wstring text;            // value text (string controls: their value)
    std::wstring defaultText;
    int32_t attributeA = 0;       // the lowest value (the service refuses its clients' values below)
    int32_t attributeB = 0;       // the highest value (and above); A not below B: no range
};

struct OpMode {
    std::wstring name;            // mode tag + speaker tag, e.g. "APO4-Music APO4-Headphone"
    std::wstring description;
    int32_t processingEnabled = 1;
    int32_t autoContentMode = 0;
    std::wstring tuningDatabasePath;
    uint32_t tuningBytes44k = 0;  // size of the last tuning blob loaded per rate
    uint32_t tuningBytes48k = 0;
    std::vector<Control> controls;
};

struct Endpoint {
    std::wstring id;              // "{0.0.0.00000000}.{guid}", the GUID in lower case
    std::wstring friendlyName;
    std::wstring registryPath;    // holds the endpoint GUID
    std::wstring configFile;
    std::wstring hardwareText;    // the device text behind the endpoint
    int32_t formFactor = 3;       // EndpointFormFactor; -1: no value
    uint32_t physicalSpeakers = 3;
    uint32_t fullRangeSpeakers = 3;
    int32_t mixChannels = 2;
    uint32_t state = 1;           // DEVICE_STATE_*
    bool hasApo = true;           // the processing object sits on it
    int32_t endpointFlag = 0;
    std::wstring currentMode;     // name of the current operating mode
    std::vector<OpMode> modes;
    std::vector<Control> endpointControls;

    // The braced GUID part of the id ("{...}") in upper case, as the endpoint
    // GUID property gives it; empty when the id has none.
    std::wstring guidText() const;
};

struct State {
    std::wstring defaultRenderId; // empty: no default render endpoint
    std::vector<std::wstring> usbInstanceIds;  // present USB devices ("USB\\VID_2DBF&PID_0001\\...")
    std::vector<Endpoint> endpoints;

    Endpoint *findEndpoint(const std::wstring &id);
    const Endpoint *findEndpoint(const std::wstring &id) const;
};

// Mode and speaker tags of the operating-mode names.
extern const wchar_t *const kModeTags[9];     // "APO4-Music" .. "APO4-Automatic"
extern const wchar_t *const kSpeakerTags[3];  // "APO4-Internal Stereo", "APO4-Headphone", "APO4-External Stereo"

// The headset and speaker endpoints of a machine with the headset plugged in
// and set as the default playback device.
State defaultState();
// The operating modes the component offers for one speaker tag (9 modes).
std::vector<OpMode> standardModes(const std::wstring &speakerTag);
// Ids used by defaultState().
extern const wchar_t *const kHeadsetEndpointId;
extern const wchar_t *const kSpeakerEndpointId;
extern const wchar_t *const kHeadsetUsbInstanceId;

std::string writeStateText(const State &state);
bool parseStateText(const std::string &text, State &state, std::string &error);
bool loadStateFile(const std::string &path, State &state, std::string &error);
// Atomic: a temporary file beside it, then renamed over it (under the lock).
bool saveStateFile(const std::string &path, const State &state, std::string &error);

// Where the state file is: the path set here, else the environment variable
// ORVANTA_APO_STATEFILE, else <the user's runtime folder>/orvanta-apo-state.txt
// (platform/paths/UserDirs.h).
std::string stateFilePath();
void setStateFilePath(const std::string &path);  // empty: back to the default
// Whether the path is chosen (set here or by ORVANTA_APO_STATEFILE), not the default.
bool stateFileChosen();

// Where a mode's tuning database is: a relative path is taken from the state
// file's folder (the object reports it whole); an absolute one as it is.
std::string tuningDatabaseFile(const std::string &path);
// The user whose state file the current state was read from (-1: none, or
// the state is in memory): the files it names are that user's to name.
long stateFileOwner();
// The file name the default state gives every mode's tuning database.
extern const char *const kTuningDatabaseName;

// Tests: an in-memory state instead of the file (nullptr-like: clearInMemoryState()).
void useInMemoryState(const State &state);
void clearInMemoryState();
bool usingInMemoryState();

// Whether the processing object is present (in-memory state or a readable file).
bool present();

// Current state (reloaded from the file when it changed). False when absent.
bool snapshot(State &state);
// Changes the state under the lock and saves it; notifications follow.
bool update(const std::function<void(State &)> &change, std::string *error = nullptr);

// Journal of the calls made on the object's interfaces, one line per call:
// "<Method> <endpoint id>|<mode name>|<control name> <argument>". Only the
// latest kJournalLimit calls are kept, oldest first.
std::vector<std::string> journal();
extern const size_t kJournalLimit;
void clearJournal();

// Tests: how often this process has read and parsed the state file (its own
// writes are not read back).
unsigned long long stateFileReads();

// Fault injection: the next `times` calls (-1: all) of the named method
// ("SetValue", "SetCurrentOpMode", "Initialize", "Create", "GetEndpointEnumerator",
// "GetDefaultAudioEndpoint", ...) return hr, once `after` calls went through
// (the object refusing a request halfway).
void injectFault(const std::string &method, HRESULT hr, int times = -1, int after = 0);
void clearFaults();

// Changes made while a ChangeGroup lives (on its thread; others wait) are
// saved once, when the outermost group ends; the state file stays locked
// against other processes' writers meanwhile.
class ChangeGroup {
public:
    ChangeGroup();
    ~ChangeGroup();
    ChangeGroup(const ChangeGroup &) = delete;
    ChangeGroup &operator=(const ChangeGroup &) = delete;
    // Saves the changes so far now, so that the caller can answer by it:
    // false when they could not be stored (the state goes back to the
    // file's). An inner group leaves the save to the outermost: true.
    bool commit();
};

// Reads the file again when it changed and sends endpoint notifications for
// what changed; returns when they are delivered. While a notification client
// is registered a layer thread does this whenever something changes in the
// state file's folder (inotify); tests call it directly.
// Callbacks come on that thread or on a thread that changed the state; once
// UnregisterEndpointNotificationCallback returns, none is running for that client.
void pollForChanges();

// Conversions used by the layer (UTF-8 <-> wide).
std::string toUtf8(const std::wstring &text);
std::wstring fromUtf8(const std::string &text);

} // namespace sim
} // namespace apo
