#include "DEV_MOUSE.h"

#include "app/utility.h"
#include "platform/paths/AppPaths.h"

#include <QDebug>

#include <cstring>

std::mutex DEV_MOUSE::hidMutex;

DEV_MOUSE::DEV_MOUSE(QObject *parent) : QObject(parent)
{
    appDataPath = platform::appDataDir();
    ensureDirectory(appDataPath);
    ensureDirectory(appDataPath + "/Mouse");
}

DEV_MOUSE::~DEV_MOUSE() = default;

bool DEV_MOUSE::setDevicePath(const QByteArray &path)
{
    devpath[0] = '\0';
    if (path.size() >= kDevPathSize || path.contains('\0'))
        return false;
    std::memcpy(devpath, path.constData(), size_t(path.size()));
    devpath[path.size()] = '\0';
    return true;
}

bool DEV_MOUSE::setDevicePath(const char *path)
{
    if (!path) {
        devpath[0] = '\0';
        return false;
    }
    return setDevicePath(QByteArray(path));
}

QByteArray DEV_MOUSE::Run_Command_Line(uint16_t, uint16_t, uint16_t, uint16_t, const char *, const uint8_t *,
                                       const QString &, int *bytesRead)
{
    if (bytesRead)
        *bytesRead = 0;
    return QByteArray(kReplySize, '\0');
}
QByteArray DEV_MOUSE::OnlyReadOutput(const char *) { return {}; }
unsigned DEV_MOUSE::byteAtIndex(const QByteArray &bytes, int index)
{
    if (index >= 0 && index < bytes.size())
        return uint8_t(bytes.at(index));
    qWarning() << "Index out of range:" << index;
    return 255;
}

bool DEV_MOUSE::Get_CurrentProfileButtons(const char *) { return false; }
bool DEV_MOUSE::Get_CurrentProfileButtons_MacroKeyInfo(const char *) { return false; }
bool DEV_MOUSE::Get_CurrentProfileButtons_RedefineKeyInfo(const char *) { return false; }
bool DEV_MOUSE::Set_CurrentProfileButtons(const uint8_t (&)[5], const char *) { return false; }
bool DEV_MOUSE::Set_SelectProfile(uint8_t, const char *) { return false; }
bool DEV_MOUSE::Set_Save_Profile(uint8_t, uint8_t, uint8_t, uint8_t, const char *) { return false; }
bool DEV_MOUSE::Save_Settings(const uint8_t (&)[5], const char *) { return false; }
bool DEV_MOUSE::Save_MacroKeyData(uint8_t, uint8_t, uint8_t, uint8_t, const char *) { return false; }
bool DEV_MOUSE::Set_Profile_Default(uint8_t, const char *) { return false; }
bool DEV_MOUSE::Set_MacroKeyData(uint8_t, uint8_t, uint8_t, const QByteArray &, const char *) { return false; }
QByteArray DEV_MOUSE::Get_MacroKeyData(uint8_t, const char *) { return {}; }

QByteArray DEV_MOUSE::Read_Mouse_Information(const char *) { return {}; }
bool DEV_MOUSE::Set_DPI_Level(uint8_t, uint8_t, const char *) { return false; }
bool DEV_MOUSE::Set_DPI_Status(uint8_t, uint8_t, uint8_t, const uint8_t (&)[5][4], const uint8_t (&)[5][3],
                               const char *)
{
    return false;
}
bool DEV_MOUSE::Set_DPI_Status(uint8_t, uint8_t, uint8_t, const uint16_t (&)[5], const uint16_t (&)[5],
                               const uint8_t (&)[5][3], const char *)
{
    return false;
}
bool DEV_MOUSE::Set_Report_Rate(uint8_t, uint8_t, const char *) { return false; }
bool DEV_MOUSE::Set_LOD_Level(uint8_t, const char *) { return false; }
bool DEV_MOUSE::Set_Sensor_Snap(uint8_t, const char *) { return false; }
bool DEV_MOUSE::Set_to_Calibration(uint8_t, const char *) { return false; }
uint32_t DEV_MOUSE::Read_Calibration_Status(const char *, bool *ok)
{
    if (ok)
        *ok = false;
    return 0xFFFFFFFFu;
}

bool DEV_MOUSE::Get_ARGB_Function_Mode(const char *) { return false; }
bool DEV_MOUSE::Set_ARGB_Function_1_Area(int, uint8_t, uint8_t, uint8_t, uint8_t, const uint8_t (&)[3],
                                         const char *)
{
    return false;
}
bool DEV_MOUSE::Set_ARGB_Function_All_Area(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                                           const char *)
{
    return false;
}
bool DEV_MOUSE::Set_ARGB_Direct_Color(int, uint8_t, const uint8_t (&)[3], const char *) { return false; }
bool DEV_MOUSE::Set_ARGB_Direct_Color_All(uint8_t, const uint8_t (&)[3], const char *) { return false; }

QByteArray DEV_MOUSE::Get_Firmware_Version(const char *) { return {}; }
QByteArray DEV_MOUSE::Get_MCU_UUID(const char *) { return {}; }
QByteArray DEV_MOUSE::Get_Model_Name(const char *) { return {}; }
bool DEV_MOUSE::Get_Serial_Number(const char *) { return false; }
QByteArray DEV_MOUSE::Read_BTL_Percent(const char *) { return {}; }
uint32_t DEV_MOUSE::Read_ECO_Mode(const char *, bool *ok)
{
    if (ok)
        *ok = false;
    return 0;
}
uint32_t DEV_MOUSE::Read_LED_OFF_Delay_Time(const char *, bool *ok)
{
    if (ok)
        *ok = false;
    return 0;
}
bool DEV_MOUSE::Set_ECO_Mode(uint8_t, const char *) { return false; }
bool DEV_MOUSE::Set_LED_OFF_Delay_Time(uint8_t, const char *) { return false; }
bool DEV_MOUSE::Set_Dongle_to_Pairing_Mode(uint8_t, const char *) { return false; }
bool DEV_MOUSE::Set_Model_Name(const char *) { return false; }
bool DEV_MOUSE::Set_Serial_Number(uint8_t, const QByteArray &, const char *) { return false; }

QVariantMap DEV_MOUSE::get_hid_devices_info()
{
    QVariantMap r;
    r["mouseNum"] = 0;
    r["runFunction"] = 999;
    return r;
}
QVariantMap DEV_MOUSE::Get_Current_Mouse_Info(const char *) { return {}; }
QVariantMap DEV_MOUSE::Get_Current_Mouse_Info2(const char *) { return {}; }
QVariantMap DEV_MOUSE::Get_CurrentMouse_ARGB_Info(const char *) { return {}; }

uint8_t DEV_MOUSE::getKeyboardUsageID(const QString &) { return 0; }
QString DEV_MOUSE::getKeyboard_ASCII(const QString &) { return {}; }
uint16_t DEV_MOUSE::QstringToHex(const QString &text)
{
    bool ok = false;
    const uint v = text.toUInt(&ok, 16);
    return (ok && v <= 0xFFFF) ? uint16_t(v) : 0;
}
QString DEV_MOUSE::hexToQString(uint16_t value) { return QStringLiteral("%1").arg(value, 4, 16, QChar('0')).toUpper(); }
std::unique_ptr<char[]> DEV_MOUSE::intToLast4HexDigitsString(int number)
{
    std::unique_ptr<char[]> s(new char[5]);
    std::snprintf(s.get(), 5, "%04x", unsigned(number) & 0xFFFFu);
    return s;
}
bool DEV_MOUSE::Open_Windows_System_Setting() { return false; }
void DEV_MOUSE::runExeProgram() {}
QString DEV_MOUSE::busTypeName(uint16_t) { return {}; }

void DEV_MOUSE::stopThread() { stopFlag = true; }
void DEV_MOUSE::setData(QVariantMap d)
{
    if (d == data)
        return;
    data = d;
    emit dataChanged(data);
}
void DEV_MOUSE::setDataList(QVariantList l)
{
    if (l == dataList)
        return;
    dataList = l;
    emit dataListChanged(dataList);
}
void DEV_MOUSE::receiveDataFromQML(QVariantMap d) { dataFromQML = d; }
