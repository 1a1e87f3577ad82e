#pragma once
// The service's one controller of the audio processing object: finds it on
// the render endpoints, decides which endpoint counts as the default one,
// keeps the state the RPC procedures report, and raises device events for the
// RPC client connections, which are its listeners.
#include "ComScope.h"
#include "DeviceWatcherUtility/EventMechanism.h"
#include "platform/apo/ZyphonApo.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ZyphonService {

constexpr int kOpModeCount = 9;
constexpr int kNoOpMode = 10;
constexpr int kOpModeOff = 7;
constexpr int kOpModeAutomatic = 8;
extern const wchar_t *const kOpModeTags[kOpModeCount];
extern const wchar_t *const kSpeakerTags[3];

struct ApoEntry {
    ComPtr<IZyphonEndpointInfo> endpoint;
    std::wstring id;  // lower case; compared ignoring case
};

class ApoControllerSystem : public DeviceWatcherUtility::EventSource {
public:
    ApoControllerSystem();
    ~ApoControllerSystem() override;

    // Discovery and start-up.
    static std::wstring resolveEndpointId(const std::wstring &id, bool &found);
    bool findApoOnAllRenderEndpoints();  // caller holds apoLock
    bool discoverApo(const std::wstring *id, bool clearFlags);
    int indexOfEndpoint(const std::wstring *id);
    void findApoOnDefaultEndpoint();
    bool readSubsystemId(std::wstring &text);
    void detectOem();
    void Initialize(std::shared_ptr<DeviceWatcherUtility::EventListener> listener, const std::wstring *id);
    void zyphonApoExistsOnEndpoint(const std::wstring &id, bool &exists, bool &resolved);

    // Operating modes and the automatic content mode.
    bool set_OperatingMode(int mode, int speakerType, bool notify);
    int getOperatingMode(bool &found);
    bool set_AutocontentMode(bool on, bool notify);
    bool getAutomaticContentMode(bool &on);

    // The device-event worker: reads listener until a stop record or a failed read.
    void deviceEventWorker(std::shared_ptr<DeviceWatcherUtility::EventListener> listener);
    // Starts a worker on its own thread for the current eventListener, taken
    // now: a later Initialize must not hand the new listener to this worker.
    void startDeviceEventWorker();
    // Ends the workers reading from the current listener and waits for them.
    void stopDeviceEventWorkers();

    // Named controls.
    bool setControl(const std::wstring &name, int value);
    bool setControlInHeadphoneModes(const std::wstring &name, int value);
    bool SetControLValueFromFormFactor(const std::wstring &name, const std::wstring &text, int speakerType);
    bool setStringControlForOpMode(const std::wstring &name, const std::wstring &text, int mode);
    bool setStringControl(const std::wstring &name, const std::wstring &text);
    bool getStringControl(const std::wstring &name, std::wstring &text);
    int getControlValue(const std::wstring &name, bool &ok);
    int getControlAttributeB(const std::wstring &name, bool &ok);
    int getControlAttributeA(const std::wstring &name, bool &ok);
    bool setControlForAllOpModes(const std::wstring &name, int value);
    bool setControlForAllOpModesEx(const std::wstring &name, int value, bool &missing);
    void beginBatch();
    // Leaves batch mode; applies and empties the batch.
    void endBatch();
    void applyBatch();
    bool getDescription(std::wstring &text);

    // Defaults, factory reset, bypass count.
    bool readEndpointControlText(const std::wstring &name, std::wstring &text, IZyphonEndpointInfo *endpoint);
    void resetToDefault();
    bool resetToFactoryDefaults(const std::wstring *id, bool selectDefaultMode);
    static bool parseOpModeText(const std::wstring &text, int &index);
    bool bypassCountPropertyPresent();
    void mirrorBypassCount();

    // Headphone tuning.
    bool SetHeadphoneTuning(const std::wstring &headphoneId, int route);
    bool loadTuningBlob(const uint8_t *data, uint32_t size, uint32_t sampleRateHz);

    // Procedures that read the endpoint state.
    bool isStereoConfiguration();

    // Releases every processing-object reference (service stop).
    void releaseAll();

    // State (scalars are read and written without apoLock).
    std::atomic<int> formFactor{3};
    std::atomic<int> opModeIndex{kNoOpMode};
    std::atomic<bool> autoContentModeCache{false};
    std::atomic<uint32_t> connectionCountCopy{0};
    std::atomic<bool> stereo{true};
    std::atomic<bool> oemDevice{false};
    std::atomic<bool> batchMode{false};
    std::atomic<bool> apoOnDefaultEndpoint{false};
    std::atomic<bool> zyphonProcessing{false};
    std::atomic<uint32_t> connectionCount{0};

    GUID endpointGuid() const;
    void setEndpointGuid(const GUID &guid);
    std::wstring subsystemId() const;
    std::shared_ptr<DeviceWatcherUtility::EventListener> eventListener() const;
    void setEventListener(std::shared_ptr<DeviceWatcherUtility::EventListener> listener);
    bool hasApoSystem();
    size_t entryCount();

    // apoLock guards apoSystem, defaultEndpoint, entries, batch and every call
    // into the processing object.
    std::mutex apoLock;

private:
    DeviceWatcherUtility::DeviceEventPayload controllerRecord(DeviceWatcherUtility::DeviceEventType type) const;
    void onFormFactorEvent(DeviceWatcherUtility::DeviceEventPayload record);
    void onDefaultDeviceEvent(const DeviceWatcherUtility::DeviceEventPayload &record);
    void reapplyAutoContent(const std::wstring &name, const std::vector<const wchar_t *> &triggers);  // apoLock held
    void clearBatch();
    void applyBatchLocked();  // apoLock held
    IZyphonEndpointInfo *activeEndpoint();  // default endpoint, or the first entry's; apoLock held
    void addEntry(ComPtr<IZyphonEndpointInfo> endpoint, const std::wstring &id);  // apoLock held

    ComPtr<IZyphonAPOSystem> m_apoSystem;
    ComPtr<IZyphonEndpointInfo> m_defaultEndpoint;  // read and written under apoLock only
    std::vector<ApoEntry> m_entries;
    std::vector<ControlValueEntry> m_batch;

    mutable std::mutex m_stateLock;  // endpointGuid, subsystemId, eventListener
    GUID m_endpointGuid{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    std::wstring m_subsystemId;
    std::shared_ptr<DeviceWatcherUtility::EventListener> m_eventListener;

    std::mutex m_workerLock;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> m_workers;
    // Set while the workers are being stopped: the end of their pipe is then expected.
    std::atomic<bool> m_stoppingWorkers{false};
};

// Controls, modes and interfaces reached from an operating mode (apoLock held).
namespace apo_helpers {
bool currentMode(IZyphonEndpointInfo *endpoint, ComPtr<IZyphonOpMode> &mode);
bool modeName(IZyphonOpMode *mode, std::wstring &name);
bool findControl(IZyphonOpMode *mode, const std::wstring &name, ComPtr<IZyphonAPOControl> &control);
bool modes(IZyphonEndpointInfo *endpoint, std::vector<ComPtr<IZyphonOpMode>> &out);
bool contains(const std::wstring &text, const wchar_t *part);
} // namespace apo_helpers

ApoControllerSystem &controller();

} // namespace ZyphonService
