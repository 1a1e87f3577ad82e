#include "DEV_GPU.h"

QMutex adlxSessionLock;
ADLXHelper adlxWriteHelper;
ADLXHelper adlxInfoHelper;

DEV_GPU::DEV_GPU(QObject *parent) : QObject(parent) {}
DEV_GPU::~DEV_GPU() = default;

int DEV_GPU::lookupProtocolType(int) { return 0; }
int DEV_GPU::writeLightingRegister(int, int, const uint8_t[3]) { return -1; }
int DEV_GPU::RGB_Write_Control_update(int, int, const uint8_t[3], int, const uint8_t[3], int, const uint8_t[3], int,
                                      const uint8_t[3])
{
    return -1;
}
void DEV_GPU::printAdlxResult(ADLX_RESULT) {}
QList<QVariantMap> DEV_GPU::readJsonArrayOfMaps(const QString &) { return {}; }
void DEV_GPU::writeJsonArrayOfMaps(const QList<QVariantMap> &, const QString &) {}
std::map<int32_t, int32_t> DEV_GPU::cardProtocols() const { return {}; }

void DEV_GPU::stopThread() { stopFlag = true; }
void DEV_GPU::setData(QVariantMap d)
{
    if (d == data)
        return;
    data = d;
    emit dataChanged(data);
}
void DEV_GPU::setDataList(QVariantList l)
{
    if (l == dataList)
        return;
    dataList = l;
    emit dataListChanged(dataList);
}
void DEV_GPU::receiveDataFromQML(QVariantMap d) { dataFromQML = d; }

void DEV_GPU::Destroy_ADLX() {}
void DEV_GPU::check_HardwareDevices() {}
bool DEV_GPU::checkForAMDGPUWithRegistry(std::map<std::string, int>) { return false; }
QVariantMap DEV_GPU::get_GPUDevicesInfo()
{
    QVariantMap m;
    m.insert(QStringLiteral("selectedMode"), 11);
    m.insert(QStringLiteral("ERROR_INFO"), QStringLiteral("ADLX initialization failed"));
    m.insert(QStringLiteral("gpuNum"), 0);
    m.insert(QStringLiteral("hasAMDGPU"), 0);
    return m;
}
QVariantMap DEV_GPU::get_AMDDriverInfo(IADLXGPUPtr) { return {}; }
QVariantMap DEV_GPU::realtime_getGPU_Information(int)
{
    QVariantMap m;
    m.insert(QStringLiteral("hasData"), 0);
    return m;
}
QVariantList DEV_GPU::getUserFavoriteInfo(QString) { return {}; }
void DEV_GPU::removeUserFavoriteIndex(QString, int) {}
void DEV_GPU::addNewUserFavorite(QString, QVariantMap) {}
void DEV_GPU::command_offset(int) {}
int DEV_GPU::click_turnOnOff(int, int, int, int, int, int, int) { return -1; }
int DEV_GPU::click_singleColor(int, int, int, int, int, int) { return -1; }
int DEV_GPU::click_breathing(int, int, int, int, int, int) { return -1; }
int DEV_GPU::click_blink(int, int, int, int, int, int) { return -1; }
int DEV_GPU::click_doubleBlink(int, int, int, int, int, int) { return -1; }
int DEV_GPU::click_colorShift(int, int, int, int, int, int) { return -1; }
int DEV_GPU::click_meteor(int, int, int, int, int, int) { return -1; }
int DEV_GPU::click_ripple(int, int, int, int, int, int) { return -1; }
int DEV_GPU::click_sevenColors(int, int, int, int, int, int) { return -1; }
int DEV_GPU::sync_MotherBoard_State_On(int) { return -1; }
int DEV_GPU::sync_MotherBoard_State_Off(int) { return -1; }
int DEV_GPU::runEffect(const char *, const char *, int, int, int, int, int, int, int) { return -1; }
int DEV_GPU::syncMotherBoard(int, bool) { return -1; }
