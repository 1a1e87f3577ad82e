#include "DEV_HEADPHONE.h"

const char *const DEV_HEADPHONE::kHeadsetName = "Zentavo Selvane KD20";
const char *const DEV_HEADPHONE::kSettingsFileName = "userSettingsData_Headphone.json";
const char *const DEV_HEADPHONE::kOemConfigFileName = "zyphon_apo4_sonvexv2_oem_config_2DBF0001.xml";
const int DEV_HEADPHONE::kPeqTimeoutMs = 30000;

DEV_HEADPHONE::DEV_HEADPHONE() : QObject(nullptr) {}
DEV_HEADPHONE::~DEV_HEADPHONE() = default;

void DEV_HEADPHONE::stopThread() { m_stop = true; }

void DEV_HEADPHONE::setData(const QVariantMap &data)
{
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

void DEV_HEADPHONE::receiveDataFromQML(const QVariantMap &data) { dataFromQML = data; }
QVariantMap DEV_HEADPHONE::getData() const { return m_data; }
QVariantList DEV_HEADPHONE::getDataList() const { return m_dataList; }

// Not built yet: everything below answers failure.
QVariantMap DEV_HEADPHONE::get_Headphone_Devices()
{
    HeadphoneDeviceInfo.insert("headphoneNum", 0);
    return HeadphoneDeviceInfo;
}
QVariantMap DEV_HEADPHONE::run_Headphone_Settings(int) { return {{"RESULTS", -1}}; }
int DEV_HEADPHONE::SetPEQParameter() { return -1; }
bool DEV_HEADPHONE::BSTRContainsIgnoreCase(BSTR, BSTR) { return false; }
int DEV_HEADPHONE::SetOpMode_Zyphon(IZyphonEndpointInfo *, const std::wstring &) { return -1; }
int DEV_HEADPHONE::SetZyphonControlForAllOpModes_IntValue_Zyphon(IZyphonEndpointInfo *, const std::wstring &,
                                                                  const std::wstring &, int) { return -1; }
int DEV_HEADPHONE::GetZyphonControlForAllOpModes_IntValue_Zyphon(IZyphonEndpointInfo *, const std::wstring &,
                                                                  const std::wstring &) { return -1; }
void DEV_HEADPHONE::Zyphon_Operating_Mode_Settings(IZyphonEndpointInfo *, const QVariantMap &, int) {}
bool DEV_HEADPHONE::IsUsbDeviceConnected(const std::wstring &, const std::wstring &) { return false; }
int DEV_HEADPHONE::GetDialogEnhancementAndBassControlValue(IZyphonEndpointInfo *, const std::wstring &) { return -1; }
void DEV_HEADPHONE::Get_GEQ_DE_Bass_Info(IZyphonEndpointInfo *) {}
bool DEV_HEADPHONE::CheckZyphonStatus(IZyphonEndpointInfo *) { return false; }
void DEV_HEADPHONE::ToggleZyphonProcessing(IZyphonEndpointInfo *, bool) {}
void DEV_HEADPHONE::ToggleZyphonProcessing_update(IZyphonEndpointInfo *, bool) {}
int DEV_HEADPHONE::GetGEQControlValue(IZyphonEndpointInfo *, const std::wstring &) { return -1; }
void DEV_HEADPHONE::SetGEQControlValue(IZyphonEndpointInfo *, const std::wstring &, int) {}
void DEV_HEADPHONE::SetOpMode(IZyphonEndpointInfo *, const std::wstring &, bool) {}
void DEV_HEADPHONE::Restore_Default_Factory_Settings(IZyphonEndpointInfo *, const std::wstring &) {}
void DEV_HEADPHONE::Start_ToggleZyphonProcessing(IZyphonEndpointInfo *) {}
void DEV_HEADPHONE::SetDialogEnhancementAndBassControls(IZyphonEndpointInfo *, const std::wstring &, long) {}
void DEV_HEADPHONE::SetZyphonControlForAllOpModes_StrValue(IZyphonEndpointInfo *, const std::wstring &,
                                                           const QString &) {}
void DEV_HEADPHONE::SetZyphonControlForAllOpModes_IntValue(IZyphonEndpointInfo *, const std::wstring &, int) {}

QString DEV_HEADPHONE::firmwareVariantFilePath() const { return QString(); }
QVariantMap DEV_HEADPHONE::oemModeMap(int) const { return {}; }
QVariantMap DEV_HEADPHONE::factoryDefaults(int) const { return {}; }
