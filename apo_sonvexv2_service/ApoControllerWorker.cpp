// The device-event worker: the one consumer of the endpoint watcher's events.
#include "ApoControllerSystem.h"

#include "ControllerLog.h"
#include "DeviceWatcherUtility/DeviceWatcher.h"
#include "platform/svclog/Text.h"

using DeviceWatcherUtility::DeviceEventPayload;
using DeviceWatcherUtility::DeviceWatcher;
using namespace DeviceWatcherUtility;

namespace ZyphonService {
using namespace apo_helpers;

namespace {
// Put in front of some of the device-event log lines written below.
const char kPrefix[] = "Device event received -- ";
}

// Joins and drops the workers that have finished, clears the stopping flag, then starts one thread
// running deviceEventWorker on the current listener. If the thread cannot be created, it logs and
// returns without adding a worker.
void ApoControllerSystem::startDeviceEventWorker()
{
    std::lock_guard<std::mutex> l(m_workerLock);
    // Workers that ended (after a stop record) are joined here.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        // The done flag is set only after deviceEventWorker has returned, so this join does not
        // wait on a thread still reading.
        if (*it->done) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    // Cleared before the new worker starts, so if it later meets an end of stream, that is logged
    // as an error unless stopDeviceEventWorkers has run again.
    m_stoppingWorkers = false;
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The worker keeps the listener it started with, even if setEventListener replaces the
    // controller's listener afterwards.
    std::shared_ptr<EventListener> listener = eventListener();
    std::thread thread;
    try {
        thread = std::thread([this, done, listener] {
            deviceEventWorker(listener);
            *done = true;
        });
    } catch (const std::exception &) {
        // The start-up (or the rebind) goes on without a worker.
        ApoLog::error("ZyphonService::ApoControllerSystem::Error creating Thread pool work for device events");
        return;
    }
    m_workers.push_back({std::move(thread), done});
}

// Sets the stopping flag before closing the write end, so a worker that reads the end of stream
// ends quietly. The workers are swapped out under the lock and joined outside it.
void ApoControllerSystem::stopDeviceEventWorkers()
{
    // Closing the write end ends a worker even when its stop record was dropped
    // or is still on its way (it waits before it is written).
    m_stoppingWorkers = true;
    if (auto listener = eventListener())
        listener->closeWriteEnd();
    std::vector<Worker> workers;
    {
        std::lock_guard<std::mutex> l(m_workerLock);
        workers.swap(m_workers);
    }
    for (auto &w : workers)
        if (w.thread.joinable())
            w.thread.join();
}

// Reads records one at a time and handles each by its type. It ends on a read failure or after
// forwarding a stop record, and ComScope covers the whole loop.
void ApoControllerSystem::deviceEventWorker(std::shared_ptr<EventListener> listener)
{
    ComScope com;
    if (!listener)
        return;
    for (;;) {
        DeviceEventPayload record;
        int error = 0;
        if (!listener->read(record, &error)) {
            // An error of 0 while stopping means the write end was closed on purpose. Any other
            // failure is logged with its code, and the worker ends either way.
            if (error == 0 && m_stoppingWorkers) {
                ApoLog::info("ZyphonService::ApoControllerSystem::Device events end: the service stops");
                return;
            }
            ApoLog::error("Error Reading event payload from pipe: " + std::to_string(error));
            return;
        }
        switch (record.eventType) {
        case EventFormFactorChanged:
            onFormFactorEvent(record);
            break;
        case EventDefaultDeviceChanged:
            onDefaultDeviceEvent(record);
            break;
        case EventDeviceStateChanged:
        case EventDefaultsRestored:
            Raise(record, 0);
            break;
        case EventEndpointAdded: {
            ApoLog::info("ZyphonService::ApoControllerSystem::DeviceWatcherUtility::An Endpoint is added");
            // The endpoint GUID text is lowercased and cut to at most 160 characters before it is
            // passed to discoverApo.
            std::wstring text = svclog::toLowerAscii(DeviceWatcher::guidText(record.endpointGuid)).substr(0, 160);
            discoverApo(&text, false);
            break;
        }
        case EventSpeakerConfigChanged:
            // stereo is updated before the record is forwarded.
            stereo = record.stereoConfig != 0;
            Raise(record, 0);
            break;
        case EventStopListening:
            ApoLog::info(std::string(kPrefix) + "ZyphonService::ApoControllerSystem::Stop listening event");
            Raise(record, 0);
            // Returning here ends the loop, and the thread's lambda then sets its done flag.
            return;
        case EventApoOnOffChanged:
            ApoLog::info("ZyphonService::ApoControllerSystem::APO On/Off changed");
            Raise(record, 0);
            break;
        case EventPresetModeChanged:
            ApoLog::info("ZyphonService::ApoControllerSystem::DeviceWatcherUtility::Preset Mode is changed");
            Raise(record, 0);
            break;
        case EventAutomaticModeSet:
            ApoLog::info("ZyphonService::ApoControllerSystem::DeviceWatcherUtility::Automatic mode is set");
            Raise(record, 0);
            break;
        // Records of any other type are dropped.
        default:
            break;
        }
    }
}

// Takes the record by value because it rewrites the record into its own form-factor record before
// raising it. It returns at once when the form factor has not changed.
void ApoControllerSystem::onFormFactorEvent(DeviceEventPayload record)
{
    const int newFormFactor = record.formFactor;
    if (newFormFactor == formFactor)
        return;
    ApoLog::info(std::string(kPrefix) + "ZyphonService::ApoControllerSystem::Form factor changed to: "
                 + std::to_string(newFormFactor));
    if (record.isDefaultEndpoint)
        findApoOnDefaultEndpoint();
    else
        ApoLog::info("ZyphonService::ApoControllerSystem::form factor change event for non default endpoint : ");
    formFactor = newFormFactor;
    ApoLog::info("ZyphonService::ApoControllerSystem::Setting Operating Mode from form factor change : "
                 + std::to_string(opModeIndex.load()));
    bool set = set_OperatingMode(opModeIndex, newFormFactor, false);
    bool found = false;
    int mode = getOperatingMode(found);
    record.eventType = EventFormFactorChanged;
    // 3 is reported when set_OperatingMode fails. For example, a new form factor of 2 with a
    // failed set gives 3, and with a successful set gives 2.
    record.formFactor = set ? newFormFactor : 3;
    // apoOn is 0 only when a mode was found and it is kOpModeOff; a mode that was not found counts
    // as on.
    record.apoOn = (found && mode == kOpModeOff) ? 0 : 1;
    record.apoOnValid = 1;
    record.reportPresence = 1;
    record.apoPresent = apoOnDefaultEndpoint ? 1 : 0;
    // The second argument is 10 when more than one connection is counted, otherwise 0.
    Raise(record, connectionCountCopy > 1 ? 10 : 0);
}

// Looks for the APO on the default endpoint again and may reapply the operating mode. It then
// raises a default-device record, a form-factor record when the form factor changed, and a speaker
// record when the form factor is 2. The speaker record comes first when there is no APO, and last
// when there is one.
void ApoControllerSystem::onDefaultDeviceEvent(const DeviceEventPayload &record)
{
    ApoLog::info(std::string(kPrefix) + "ZyphonService::ApoControllerSystem::Default device changed");
    findApoOnDefaultEndpoint();
    const int ff = record.formFactor;
    // For example, with formFactor 1, an APO present and a record form factor of 2, the mode is
    // reapplied for 2 unless automatic content mode is on.
    if (ff != 3 && apoOnDefaultEndpoint && ff != formFactor) {
        bool autoOn = autoContentModeCache;
        // For an OEM device, the automatic content mode is read from the device under apoLock.
        // Otherwise the cached value is written back and then used.
        if (oemDevice) {
            std::lock_guard<std::mutex> l(apoLock);
            ComPtr<IZyphonOpMode> current;
            int value = 0;
            if (currentMode(m_defaultEndpoint.get(), current) && SUCCEEDED(current->GetAutoContentMode(&value)))
                autoOn = value != 0;
        } else {
            set_AutocontentMode(autoOn, false);
        }
        if (!autoOn)
            set_OperatingMode(opModeIndex, ff, false);
    }
    if (apoOnDefaultEndpoint)
        stereo = record.stereoConfig != 0;

    DeviceEventPayload base;
    base.formFactor = ff;
    base.presetMode = 9;
    base.autoContentMode = 0;
    base.apoPresent = apoOnDefaultEndpoint ? 1 : 0;
    base.stereoConfig = record.stereoConfig;
    base.deviceState = 0;
    base.apoOn = 1;
    base.isDefaultEndpoint = 1;
    base.endpointGuid = record.endpointGuid;

    auto speakerRecord = [&] {
        ApoLog::info("ZyphonService::ApoControllerSystem::DeviceWatcherUtility::StereoConfig is notified");
        DeviceEventPayload s = base;
        s.eventType = EventSpeakerConfigChanged;
        Raise(s, 0);
    };
    if (ff == 2 && !apoOnDefaultEndpoint)
        speakerRecord();
    DeviceEventPayload d = base;
    d.eventType = EventDefaultDeviceChanged;
    Raise(d, 0);
    // This is the same test as at the top. formFactor is assigned only here, after the
    // default-device record has gone out.
    if (ff != 3 && apoOnDefaultEndpoint && ff != formFactor) {
        formFactor = ff;
        ApoLog::info(std::string(kPrefix) + "ZyphonService::ApoControllerSystem::Sent form factor change notification");
        DeviceEventPayload f = base;
        f.eventType = EventFormFactorChanged;
        // The form-factor record carries a stereoConfig of 0, unlike the other records built from
        // base.
        f.stereoConfig = 0;
        Raise(f, 0);
    }
    if (ff == 2 && apoOnDefaultEndpoint)
        speakerRecord();
}

} // namespace ZyphonService
