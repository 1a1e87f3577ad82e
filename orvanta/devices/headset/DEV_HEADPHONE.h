#pragma once
// The headset device class: USB presence of the headset, its endpoints in the
// audio processing object, the operating modes and controls of those
// endpoints, the per-mode settings file and the request dispatch of the
// worker's headset section. Used only on the worker thread.
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/apo/ComTypes.h"

struct IZyphonEndpointEnumerator;
struct IZyphonEndpointInfo;

class DEV_HEADPHONE : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap data READ getData WRITE setData NOTIFY dataChanged)
    Q_PROPERTY(QVariantList dataList READ getDataList NOTIFY dataListChanged)

public:
    DEV_HEADPHONE();
    ~DEV_HEADPHONE() override;

    // The request of the current headset call (stored by receiveDataFromQML).
    QVariantMap dataFromQML;
    // Result of get_Headphone_Devices; keys persist from call to call.
    QVariantMap HeadphoneDeviceInfo;

signals:
    void dataChanged(const QVariantMap &data);
    void dataListChanged(const QVariantList &dataList);

public slots:
    void stopThread();
    void setData(const QVariantMap &data);
    void setDataList(const QVariantList &dataList);
    void receiveDataFromQML(const QVariantMap &data);

    QVariantMap get_Headphone_Devices();
    QVariantMap run_Headphone_Settings(int runFunction);
    int SetPEQParameter();
    bool BSTRContainsIgnoreCase(BSTR A, BSTR B);

    int SetOpMode_Zyphon(IZyphonEndpointInfo *endpointInfo, const std::wstring &opModeName);
    int SetZyphonControlForAllOpModes_IntValue_Zyphon(IZyphonEndpointInfo *endpointInfo,
                                                       const std::wstring &opModeName,
                                                       const std::wstring &controlName,
                                                       int controlValue);
    int GetZyphonControlForAllOpModes_IntValue_Zyphon(IZyphonEndpointInfo *endpointInfo,
                                                       const std::wstring &opModeName,
                                                       const std::wstring &controlName);
    void Zyphon_Operating_Mode_Settings(IZyphonEndpointInfo *endpoint_Info,
                                        const QVariantMap &APO4_Mode, int mode);

    bool IsUsbDeviceConnected(const std::wstring &vid, const std::wstring &pid);

    int GetDialogEnhancementAndBassControlValue(IZyphonEndpointInfo *endpointInfo,
                                                const std::wstring &controlName);
    void Get_GEQ_DE_Bass_Info(IZyphonEndpointInfo *endpointInfo);
    bool CheckZyphonStatus(IZyphonEndpointInfo *endpointInfo);
    void ToggleZyphonProcessing(IZyphonEndpointInfo *endpointInfo, bool enable);
    void ToggleZyphonProcessing_update(IZyphonEndpointInfo *endpointInfo, bool enable);
    int GetGEQControlValue(IZyphonEndpointInfo *endpointInfo, const std::wstring &controlName);
    void SetGEQControlValue(IZyphonEndpointInfo *endpointInfo, const std::wstring &controlName,
                            int controlValue);
    void SetOpMode(IZyphonEndpointInfo *endpointInfo, const std::wstring &opModeName,
                   bool AutoContentMode);
    void Restore_Default_Factory_Settings(IZyphonEndpointInfo *endpointInfo,
                                          const std::wstring &opModeName);
    void Start_ToggleZyphonProcessing(IZyphonEndpointInfo *endpointInfo);
    void SetDialogEnhancementAndBassControls(IZyphonEndpointInfo *endpointInfo,
                                             const std::wstring &controlName, long value);
    void SetZyphonControlForAllOpModes_StrValue(IZyphonEndpointInfo *endpointInfo,
                                                const std::wstring &controlName,
                                                const QString &QStrValue);
    void SetZyphonControlForAllOpModes_IntValue(IZyphonEndpointInfo *endpointInfo,
                                                const std::wstring &controlName,
                                                int controlValue);

    Q_INVOKABLE QVariantMap getData() const;
    Q_INVOKABLE QVariantList getDataList() const;

public:
    // Read access for callers and tests.
    HRESULT lastResult() const { return m_hr; }
    int endpointCount() const { return m_endpointCount; }
    QString settingsFilePath() const { return m_settingsFilePath; }
    QString firmwareVariantFilePath() const;
    const QList<QVariantMap> &oemModeList() const { return m_oemModeList; }
    // OEM mode map 0, 1, 2, 3, 4 or 7; an empty map for any other index.
    QVariantMap oemModeMap(int index) const;
    // Factory defaults of a mode option (settings-file record without extras).
    QVariantMap factoryDefaults(int option) const;

    static const char *const kHeadsetName;          // "Zentavo Selvane KD20"
    static const char *const kSettingsFileName;     // "userSettingsData_Headphone.json"
    static const char *const kOemConfigFileName;    // the OEM operating-mode XML
    static const int kPeqTimeoutMs;                 // default bound of the equaliser tool run ("headset.peqTimeoutMs")

private:
    // Working values of one headset request.
    struct Request {
        int workingRunFunction = 0;
        int selectedOption = 0;
        int beforeOffOption = 0;
        int indexGEQ = 0;
        // The request did not do what it asked: the reply says "RESULTS" -1.
        bool failed = false;
        // Effects switched on without an option: the object plays Music.
        bool musicWithoutOption = false;
        // The settings file refused what the request changed.
        bool notStored = false;
        QVariantMap reply;
    };
    // How the endpoint walk picks the headset's endpoints.
    enum class Walk { DiscoveryGuid, DefaultLookup, NameOnly };

    void walkHeadsetEndpoints(IZyphonEndpointEnumerator *enumerator, Walk walk,
                              const std::function<void(IZyphonEndpointInfo *, const QString &)> &act);
    bool defaultRenderEndpointId(std::wstring &id);
    QList<QVariantMap> readSettingsRecords(bool &exists) const;
    bool writeSettingsRecords(const QList<QVariantMap> &records);
    void operationDiscover(IZyphonEndpointEnumerator *enumerator, Request &r);
    void operationEffectsOn(IZyphonEndpointEnumerator *enumerator, Request &r);
    void operationEffectsOff(IZyphonEndpointEnumerator *enumerator, Request &r);
    void operationSelectMode(IZyphonEndpointEnumerator *enumerator, Request &r);
    void operationSetBand(IZyphonEndpointEnumerator *enumerator, Request &r);
    void operationSaveCustom(Request &r);
    void operationDialogBass(IZyphonEndpointEnumerator *enumerator, Request &r);
    void operationResetEqualiser(IZyphonEndpointEnumerator *enumerator, Request &r);
    void saveStep(Request &r);
    // False when the file could not be written.
    bool lastActionStep(Request &r);
    // Every change handed to the processing object passes here: a change
    // refused because another process holds its state is told as that.
    HRESULT noteChange(HRESULT hr);

    bool m_stop = false;
    std::wstring m_speakerTag = L"APO4-Headphone";
    std::wstring m_defaultOpModeName = L"APO4-Music";
    HRESULT m_hr = 0;
    bool m_changeRefusedBusy = false;
    int32_t m_endpointCount = 0;
    std::wstring m_vid = L"2DBF";
    std::wstring m_pid = L"0001";
    QList<QVariantMap> m_settingsRecords;
    QString m_appDataDir;
    QString m_settingsFilePath;
    QList<QVariantMap> m_oemModeList;
    QVariantMap m_oemMode0, m_oemMode1, m_oemMode2, m_oemMode3, m_oemMode4, m_oemMode7;
    QVariantMap m_data;
    QVariantList m_dataList;
};
