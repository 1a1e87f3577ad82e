// Construction, the worker-object convention, presence and discovery.
#include "DEV_HEADPHONE.h"

#include "platform/apo/Com.h"
#include "platform/apo/ComPtr.h"
#include "platform/paths/PathSettings.h"
#include "platform/apo/CoreAudio.h"
#include "platform/apo/SimulatedApo.h"
#include "platform/apo/ZyphonApo.h"
#include "platform/paths/AppPaths.h"
#include "platform/settings/Settings.h"
#include "platform/usb/UsbPresence.h"
#include "util/utility.h"

#include <QDebug>
#include <QFile>

#include <cwctype>
#include <exception>

// Reported to the page as "headphoneName", and also the substring that an endpoint's friendly name
// must contain before the endpoint walk hands it on.
const char *const DEV_HEADPHONE::kHeadsetName = "Zentavo Selvane KD20";
const char *const DEV_HEADPHONE::kSettingsFileName = "userSettingsData_Headphone.json";
const char *const DEV_HEADPHONE::kOemConfigFileName = "zyphon_apo4_sonvexv2_oem_config_2DBF0001.xml";
// 30000 ms, so the equaliser tool run is bounded at 30 seconds unless a setting gives another
// bound.
const int DEV_HEADPHONE::kPeqTimeoutMs = 30000;

namespace {
// A Windows render endpoint id: "{0.0.0.00000000}." + "{" + 36-character GUID + "}".
constexpr int kGuidOffset = 18;
// With the GUID starting at index 18 and running 36 characters, an endpoint id must be at least 54
// characters long before the walk cuts the GUID out of it.
constexpr int kGuidLength = 36;
} // namespace

// The state-file path is set before anything else so that every later call into the processing
// object uses it. The Headphone folder is created next, and the OEM modes are read last.
DEV_HEADPHONE::DEV_HEADPHONE() : QObject(nullptr)
{
    // Both the control centre and the service find the processing object's
    // state through the same setting.
    const QString statePath = platform::pathSetting(QStringLiteral("apo.stateFile"));
    // An empty setting leaves the processing object's own default state path in place.
    if (!statePath.isEmpty())
        apo::sim::setStateFilePath(statePath.toStdString());

    m_appDataDir = platform::appDataDir();
    // The folder must exist before the settings file inside it can be written.
    ensureDirectory(m_appDataDir + QStringLiteral("/Headphone"));
    m_settingsFilePath = m_appDataDir + QStringLiteral("/Headphone/") + QString::fromLatin1(kSettingsFileName);

    m_oemModeList = readOperatingModeXml(platform::programDir() + QLatin1Char('/') + QString::fromLatin1(kOemConfigFileName));
    // Guards short lists. With five OEM modes read, for example, at(7) gives an empty map instead
    // of reading past the end.
    auto at = [this](int i) { return i < m_oemModeList.size() ? m_oemModeList.at(i) : QVariantMap(); };
    m_oemMode0 = at(0);
    m_oemMode1 = at(1);
    m_oemMode2 = at(2);
    m_oemMode3 = at(3);
    m_oemMode4 = at(4);
    // Only modes 0 to 4 and 7 are kept, so oemModeMap gives an empty map for indices 5 and 6.
    m_oemMode7 = at(7);
}

DEV_HEADPHONE::~DEV_HEADPHONE() = default;

void DEV_HEADPHONE::stopThread() { m_stop = true; }

void DEV_HEADPHONE::setData(const QVariantMap &data)
{
    // An unchanged map returns here, so dataChanged fires only on a real change.
    if (m_data == data)
        return;
    m_data = data;
    emit dataChanged(m_data);
}

void DEV_HEADPHONE::setDataList(const QVariantList &dataList)
{
    if (m_dataList == dataList)
        return;
    m_dataList = dataList;
    emit dataListChanged(m_dataList);
}

// Only stores the request; nothing is emitted until a headset call answers it.
void DEV_HEADPHONE::receiveDataFromQML(const QVariantMap &data) { dataFromQML = data; }
QVariantMap DEV_HEADPHONE::getData() const { return m_data; }
QVariantList DEV_HEADPHONE::getDataList() const { return m_dataList; }

QString DEV_HEADPHONE::firmwareVariantFilePath() const
{
    return m_appDataDir + QStringLiteral("/Headphone/fw_version.json");
}

QVariantMap DEV_HEADPHONE::oemModeMap(int index) const
{
    switch (index) {
    case 0: return m_oemMode0;
    case 1: return m_oemMode1;
    case 2: return m_oemMode2;
    case 3: return m_oemMode3;
    case 4: return m_oemMode4;
    case 7: return m_oemMode7;
    default: return QVariantMap();
    }
}

// Case-insensitive substring test on lowercased copies of A and B. A null or empty B counts as
// contained even when A is null. A null A with a non-empty B is false. For example, "...{ABC}..."
// contains "abc".
bool DEV_HEADPHONE::BSTRContainsIgnoreCase(BSTR A, BSTR B)
{
    std::wstring b = B ? std::wstring(B) : std::wstring();
    if (b.empty())
        return true;
    if (!A)
        return false;
    std::wstring a(A);
    for (auto &c : a)
        c = static_cast<wchar_t>(std::towlower(c));
    for (auto &c : b)
        c = static_cast<wchar_t>(std::towlower(c));
    return a.find(b) != std::wstring::npos;
}

// Builds "VID_" plus the vid and "PID_" plus the pid, and succeeds when one USB instance id holds
// both. When the instance ids cannot be listed, the device counts as not connected.
bool DEV_HEADPHONE::IsUsbDeviceConnected(const std::wstring &vid, const std::wstring &pid)
{
    const QString vidPattern = QStringLiteral("VID_") + QString::fromStdWString(vid);
    const QString pidPattern = QStringLiteral("PID_") + QString::fromStdWString(pid);
    QStringList ids;
    if (!platform::usbInstanceIds(ids)) {
        qDebug() << "Failed to get device information set.";
        return false;
    }
    for (const QString &id : ids) {
        if (id.contains(vidPattern) && id.contains(pidPattern)) {
            qDebug() << "Matching USB device found: " << id << "Device Name: " << "Unknown";
            return true;
        }
    }
    qDebug() << ("No matching USB device found with VID=" + QString::fromStdWString(vid) + ", PID="
                 + QString::fromStdWString(pid));
    return false;
}

// Fetches the id of the default multimedia render endpoint. COM must already be initialised on
// this thread, as get_Headphone_Devices does before it walks endpoints. The string is copied into
// id before it is freed.
bool DEV_HEADPHONE::defaultRenderEndpointId(std::wstring &id)
{
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                reinterpret_cast<void **>(enumerator.put())))
        || !enumerator)
        return false;
    ComPtr<IMMDevice> device;
    if (FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, device.put())) || !device)
        return false;
    LPWSTR text = nullptr;
    if (FAILED(device->GetId(&text)) || !text)
        return false;
    id = text;
    CoTaskMemFree(text);
    return true;
}

// "headphoneNum" is reset to 0 first, so every early return reports no headset. Other keys keep
// their values from earlier calls unless this call overwrites them.
QVariantMap DEV_HEADPHONE::get_Headphone_Devices()
{
    HeadphoneDeviceInfo.insert(QStringLiteral("headphoneNum"), 0);
    try {
        if (!IsUsbDeviceConnected(m_vid, m_pid)) {
            qCritical() << "USB device is not connect. ";
            return HeadphoneDeviceInfo;
        }
        qDebug() << "USB device is connected.";
        const HRESULT init = CoInitialize(nullptr);
        if (FAILED(init)) {
            qCritical() << "Initialization of COM library failed.";
            return HeadphoneDeviceInfo;
        }
        // Declared before the COM pointers below, so those pointers are released first and
        // CoUninitialize runs last on every exit, including an exception.
        struct ComScope {
            ~ComScope() { CoUninitialize(); }
        } comScope;

        ComPtr<IZyphonAPOSystem> system;
        m_hr = CoCreateInstance(CLSID_ZyphonAPOSystem, nullptr, CLSCTX_ALL, IID_IZyphonAPOSystem,
                                reinterpret_cast<void **>(system.put()));
        if (FAILED(m_hr) || !system) {
            qCritical() << "Failed to create ZyphonAPOSystem instance.";
            return HeadphoneDeviceInfo;
        }
        m_hr = system->Initialize(0);
        if (FAILED(m_hr)) {
            qCritical() << "Initialization of ZyphonAPOSystem failed.";
            return HeadphoneDeviceInfo;
        }
        ComPtr<IZyphonEndpointEnumerator> endpoints;
        m_hr = system->GetEndpointEnumerator(endpoints.put());
        if (FAILED(m_hr) || !endpoints) {
            qCritical() << "Failed to enumerate Zyphon endpoints.";
            return HeadphoneDeviceInfo;
        }

        // Counts only endpoints whose registry path holds the default render endpoint's GUID and
        // whose name holds the headset name.
        m_endpointCount = 0;
        walkHeadsetEndpoints(endpoints.get(), Walk::DiscoveryGuid, [this](IZyphonEndpointInfo *, const QString &name) {
            qDebug() << "Locate the specified Zyphon endpoint: " << name;
            ++m_endpointCount;
        });

        // Can be 0 even when the USB device is present. "runFunction" is still set to 1.
        HeadphoneDeviceInfo.insert(QStringLiteral("headphoneNum"), m_endpointCount);
        HeadphoneDeviceInfo.insert(QStringLiteral("headphoneName"), QString::fromLatin1(kHeadsetName));
        HeadphoneDeviceInfo.insert(QStringLiteral("runFunction"), 1);

        bool exists = false;
        // Read only for this call and cleared again before the map is returned.
        m_settingsRecords = readSettingsRecords(exists);
        if (!exists) {
            HeadphoneDeviceInfo.insert(QStringLiteral("hasUserData"), 0);
        } else {
            HeadphoneDeviceInfo.insert(QStringLiteral("hasUserData"), 1);
            // Without a last-action record nothing was selected yet.
            int lastAction = 0;
            int beforeOff = 0;
            // The first record holding "getlastAction" supplies both values. A missing "beforeOFF"
            // reads as 0.
            for (const QVariantMap &record : qAsConst(m_settingsRecords)) {
                if (record.contains(QStringLiteral("getlastAction"))) {
                    lastAction = record.value(QStringLiteral("getlastAction")).toInt();
                    beforeOff = record.value(QStringLiteral("beforeOFF")).toInt();
                    qDebug() << "contains getlastAction:" << lastAction;
                    break;
                }
            }
            qDebug() << "lastAction: " << lastAction;
            HeadphoneDeviceInfo.insert(QStringLiteral("beforeOFF"), beforeOff);
            // Picks the first mode record whose "selectZyphonOption" equals lastAction, skipping
            // the last-action record itself. For example, lastAction 3 takes ModeName, the dialog
            // and bass values and the bands from the record with option 3. A lastAction below 1
            // skips every record.
            for (const QVariantMap &record : qAsConst(m_settingsRecords)) {
                if (lastAction < 1 || record.contains(QStringLiteral("getlastAction"))
                    || record.value(QStringLiteral("selectZyphonOption")).toInt() != lastAction)
                    continue;
                HeadphoneDeviceInfo.insert(QStringLiteral("ModeName"), record.value(QStringLiteral("ModeName")).toString());
                HeadphoneDeviceInfo.insert(QStringLiteral("dialogEnhance"), record.value(QStringLiteral("dialogEnhance")).toInt());
                HeadphoneDeviceInfo.insert(QStringLiteral("bassControl"), record.value(QStringLiteral("bassControl")).toInt());
                // Bands 0 to 9. A band missing from the record reads as 0.
                for (int n = 0; n < 10; ++n) {
                    const QString key = QStringLiteral("GEQ_Band%1").arg(n);
                    HeadphoneDeviceInfo.insert(key, record.value(key).toInt());
                    qDebug() << (key + QLatin1Char(':')) << record.value(key).toInt();
                }
                break;
            }
        }
    } catch (const std::exception &e) {
        // The keys inserted before the throw stay in the returned map.
        qCritical() << "Caught exception: " << e.what();
    }
    // These keys are removed on every path, so the returned map never carries them.
    HeadphoneDeviceInfo.remove(QStringLiteral("getlastAction"));
    HeadphoneDeviceInfo.remove(QStringLiteral("custom1_Name"));
    HeadphoneDeviceInfo.remove(QStringLiteral("custom2_Name"));
    HeadphoneDeviceInfo.remove(QStringLiteral("custom3_Name"));
    m_settingsRecords.clear();
    qDebug().noquote() << QString(67, QLatin1Char('='));
    qDebug() << "Release zyphonApoSystem, endpointEnum, endpointInfo.";
    return HeadphoneDeviceInfo;
}

// Takes endpoints from the enumerator until Next stops giving S_OK or gives none, and calls act
// only for those whose friendly name contains the headset name. For every mode except NameOnly,
// the default render id is fetched again for each endpoint, and an endpoint is skipped when that
// fails. m_hr is left holding the last call's result.
void DEV_HEADPHONE::walkHeadsetEndpoints(IZyphonEndpointEnumerator *enumerator, Walk walk,
                                         const std::function<void(IZyphonEndpointInfo *, const QString &)> &act)
{
    if (!enumerator)
        return;
    for (;;) {
        ComPtr<IZyphonEndpointInfo> endpoint;
        m_hr = enumerator->Next(endpoint.put());
        if (m_hr != S_OK || !endpoint)
            break;

        if (walk != Walk::NameOnly) {
            std::wstring id;
            if (!defaultRenderEndpointId(id))
                continue;
            const QString idText = QString::fromStdWString(id);
            if (walk == Walk::DiscoveryGuid) {
                qDebug() << "Find a connected device. Device ID: " << idText;
                // Only an id long enough to hold the GUID has one.
                if (idText.size() < kGuidOffset + kGuidLength)
                    continue;
                // The GUID is cut from the id, and the endpoint is kept only when its registry
                // path contains that GUID, compared without regard to case.
                const QString guid = idText.mid(kGuidOffset, kGuidLength);
                qDebug().noquote() << guid;
                BstrHolder registryPath;
                m_hr = endpoint->GetRegistryPath(registryPath.put());
                qDebug() << "registryPath:" << QString::fromStdWString(registryPath.str());
                std::wstring guidWide = guid.toStdWString();
                if (FAILED(m_hr) || !BSTRContainsIgnoreCase(registryPath.get(), guidWide.data()))
                    continue;
                qDebug() << "Found a valid device. Device ID: " << guid;
                BstrHolder configFile;
                m_hr = endpoint->GetConfigFile(configFile.put());
                qDebug() << "configFile:" << QString::fromStdWString(configFile.str());
            } else {
                qDebug() << "ID:" << idText;
            }
        }

        BstrHolder friendlyName;
        m_hr = endpoint->GetFriendlyName(friendlyName.put());
        const QString name = QString::fromStdWString(friendlyName.str());
        if (walk != Walk::DiscoveryGuid)
            qDebug() << "friendlyName:" << name;
        if (FAILED(m_hr) || !friendlyName || !name.contains(QString::fromLatin1(kHeadsetName)))
            continue;
        // The endpoint is released when this loop pass ends, so act must not keep the pointer.
        act(endpoint.get(), name);
    }
}

QList<QVariantMap> DEV_HEADPHONE::readSettingsRecords(bool &exists) const
{
    // A missing file is not read and yields an empty list, with exists set to false.
    exists = fileExists(m_settingsFilePath);
    return exists ? readJsonArrayFile(m_settingsFilePath) : QList<QVariantMap>();
}

// Returns the writer's result, so false means the records did not reach the file.
bool DEV_HEADPHONE::writeSettingsRecords(const QList<QVariantMap> &records)
{
    // An unreadable old file is kept aside by the writer.
    return writeJsonArrayFile(records, m_settingsFilePath);
}
