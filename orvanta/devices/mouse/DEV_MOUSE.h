#pragma once
// One of our mice or 2.4 GHz receivers, reached over HID: the 65-byte
// command protocol (one request report, one input report back), every get
// and set command, the search for our devices and the gathering of a
// mouse's whole state.
//
// Every exchange opens the device, holds the process-wide hidMutex from the
// open to the close and never keeps a handle. A device path is the
// zero-terminated HID path of the vendor interface (usage page 0xFF00).
//
// Failure results: false for the set commands, an empty QByteArray for the
// byte-array getters, the stated value for the integer getters (their
// optional `ok` tells a failed read from a zero). The byte-array getters
// return only the bytes the device sent, so a cut reply stays short. A device that did not
// answer, or whose reply does not echo the command, is a failure, never a
// reply of zeros.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>

class DEV_MOUSE : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap data READ getData WRITE setData NOTIFY dataChanged)
    Q_PROPERTY(QVariantList dataList READ getDataList WRITE setDataList NOTIFY dataListChanged)

public:
    // Product ids; they decide where the frame sits in the report.
    static constexpr uint16_t kVendorId = 0x2DBF;
    static constexpr uint16_t kVendorIdAlt = 0x1FC9;
    static constexpr uint16_t kUsagePageVendor = 0xFF00;
    static constexpr uint16_t kPid24G = 0x5036;
    static constexpr uint16_t kPidUpdateDongle = 0x5037;
    static constexpr uint16_t kPidUsb = 0x5038;
    static constexpr uint16_t kPidBluetooth = 0x5039;
    static constexpr uint16_t kPidUpdateMouse = 0x0021;

    static constexpr int kReportSize = 65;
    static constexpr int kReplySize = 64;
    static constexpr int kDevPathSize = 1024;
    static constexpr int kDeviceDataSize = 55;

    // Data bytes 0 and 1 of every 0x60 (save) frame.
    static constexpr uint8_t kSaveGuardWord[2] = {0x5A, 0xA5};
    // Data bytes 0 to 7 of the 0x62 (profile default) frame.
    static constexpr uint8_t kProfileDefaultGuard[8] = {0x52, 0x45, 0x53, 0x45, 0x54, 0x50, 0x52, 0x46};

    // Serialises every exchange of the process; the background listener
    // takes it around its own open and close (never while it waits).
    static std::mutex hidMutex;

    explicit DEV_MOUSE(QObject *parent = nullptr);
    ~DEV_MOUSE() override;

    Q_INVOKABLE QVariantMap getData() const { return data; }
    Q_INVOKABLE QVariantList getDataList() const { return dataList; }

    // ---- identity, copied in by the worker before each request ----------
    // Copies the path into devpath; a path that does not fit (with its
    // terminating zero) is refused and devpath is left empty.
    bool setDevicePath(const QByteArray &path);
    bool setDevicePath(const char *path);

    // ---- transport --------------------------------------------------------
    // One request/reply exchange. Always 64 bytes back (zeros past what was
    // read); bytesRead tells how many bytes the reply really had, 0 when
    // nothing usable came. Reports that are not the reply (notifications,
    // a battery report, late replies of another command) are skipped.
    QByteArray Run_Command_Line(uint16_t vendor_id, uint16_t product_id, uint16_t usage_page, uint16_t usage,
                                const char *devpath, const uint8_t *request, const QString &commandName,
                                int *bytesRead = nullptr);
    // Reads one input report without sending anything; empty on failure.
    QByteArray OnlyReadOutput(const char *devpath);
    // The byte at index, or 255 (with a warning) past the end.
    static unsigned byteAtIndex(const QByteArray &bytes, int index);

    // ---- profiles, buttons and macros ------------------------------------
    bool Get_CurrentProfileButtons(const char *devpath);
    bool Get_CurrentProfileButtons_MacroKeyInfo(const char *devpath);
    bool Get_CurrentProfileButtons_RedefineKeyInfo(const char *devpath);
    // d: button position (1-9), function code, key type, first code, second code.
    bool Set_CurrentProfileButtons(const uint8_t (&d)[5], const char *devpath);
    bool Set_SelectProfile(uint8_t profile, const char *devpath);
    bool Set_Save_Profile(uint8_t mouse_F, uint8_t lighting_F, uint8_t button_F, uint8_t macro_F,
                          const char *devpath);
    bool Save_Settings(const uint8_t (&flags)[5], const char *devpath);
    bool Save_MacroKeyData(uint8_t mouse_F, uint8_t lighting_F, uint8_t button_F, uint8_t macro_F,
                           const char *devpath);
    bool Set_Profile_Default(uint8_t profile, const char *devpath);
    // block: up to 60 bytes of macro data (shorter blocks are zero-padded,
    // longer ones refused).
    bool Set_MacroKeyData(uint8_t macroKey, uint8_t b_length, uint8_t serial_No, const QByteArray &block,
                          const char *devpath);
    QByteArray Get_MacroKeyData(uint8_t macroKey, const char *devpath);

    // ---- sensor and performance ------------------------------------------
    // The performance block, as many bytes as came (empty below 16).
    QByteArray Read_Mouse_Information(const char *devpath);
    // Bytes 0 to 48 are the block's fields: a shorter reply is cut.
    static constexpr int kPerformanceBlockSize = 49;
    // C0 06 30 and every field present.
    static bool isWholePerformanceBlock(const QByteArray &reply);
    bool Set_DPI_Level(uint8_t DPI_Quantity, uint8_t DPI_Level, const char *devpath);
    // Stages as the caller encodes them: X low, X high, Y low, Y high.
    bool Set_DPI_Status(uint8_t DPI_Quantity, uint8_t DPI_Level, uint8_t Update_DPI, const uint8_t (&stages)[5][4],
                        const uint8_t (&colours)[5][3], const char *devpath);
    // Stages as X and Y values; encoded little-endian here.
    bool Set_DPI_Status(uint8_t DPI_Quantity, uint8_t DPI_Level, uint8_t Update_DPI, const uint16_t (&dpiX)[5],
                        const uint16_t (&dpiY)[5], const uint8_t (&colours)[5][3], const char *devpath);
    bool Set_Report_Rate(uint8_t usb_typeID, uint8_t wifi_typeID, const char *devpath);
    bool Set_LOD_Level(uint8_t LOD, const char *devpath);
    bool Set_Sensor_Snap(uint8_t snap, const char *devpath);
    bool Set_to_Calibration(uint8_t calib_control, const char *devpath);
    // 0 finished, 1 running, 2 failed by timeout; 0xFFFFFFFF (-1) on failure.
    uint32_t Read_Calibration_Status(const char *devpath, bool *ok = nullptr);

    // ---- lighting -------------------------------------------------------
    bool Get_ARGB_Function_Mode(const char *devpath);
    bool Set_ARGB_Function_1_Area(int LED_area, uint8_t brightness, uint8_t mode, uint8_t function,
                                  uint8_t cycle_time, const uint8_t (&colour)[3], const char *devpath);
    bool Set_ARGB_Function_1_Area(int LED_area, uint8_t brightness, uint8_t mode, uint8_t function,
                                  uint8_t cycle_time, uint8_t R, uint8_t G, uint8_t B, const char *devpath)
    {
        const uint8_t c[3] = {R, G, B};
        return Set_ARGB_Function_1_Area(LED_area, brightness, mode, function, cycle_time, c, devpath);
    }
    bool Set_ARGB_Function_All_Area(uint8_t brightness, uint8_t mode, uint8_t function, uint8_t cycle_time,
                                    uint8_t R_Color, uint8_t G_Color, uint8_t B_Color, const char *devpath);
    bool Set_ARGB_Direct_Color(int LED_index, uint8_t brightness, const uint8_t (&colour)[3], const char *devpath);
    bool Set_ARGB_Direct_Color(int LED_index, uint8_t brightness, uint8_t R, uint8_t G, uint8_t B,
                               const char *devpath)
    {
        const uint8_t c[3] = {R, G, B};
        return Set_ARGB_Direct_Color(LED_index, brightness, c, devpath);
    }
    bool Set_ARGB_Direct_Color_All(uint8_t brightness, const uint8_t (&colour)[3], const char *devpath);
    bool Set_ARGB_Direct_Color_All(uint8_t brightness, uint8_t R, uint8_t G, uint8_t B, const char *devpath)
    {
        const uint8_t c[3] = {R, G, B};
        return Set_ARGB_Direct_Color_All(brightness, c, devpath);
    }

    // ---- information and power --------------------------------------------
    QByteArray Get_Firmware_Version(const char *devpath);
    QByteArray Get_MCU_UUID(const char *devpath);
    QByteArray Get_Model_Name(const char *devpath);
    bool Get_Serial_Number(const char *devpath);
    QByteArray Read_BTL_Percent(const char *devpath);
    uint32_t Read_ECO_Mode(const char *devpath, bool *ok = nullptr);
    uint32_t Read_LED_OFF_Delay_Time(const char *devpath, bool *ok = nullptr);
    bool Set_ECO_Mode(uint8_t parameter, const char *devpath);
    bool Set_LED_OFF_Delay_Time(uint8_t delay_minute, const char *devpath);
    bool Set_Dongle_to_Pairing_Mode(uint8_t pairing, const char *devpath);
    bool Set_Model_Name(const char *devpath);
    // Sends min(length_L, Data.size(), room in the frame) bytes of Data.
    bool Set_Serial_Number(uint8_t length_L, const QByteArray &Data, const char *devpath);

    // ---- enumeration and state gathering ----------------------------------
    QVariantMap get_hid_devices_info();
    QVariantMap Get_Current_Mouse_Info(const char *devpath);
    QVariantMap Get_Current_Mouse_Info2(const char *devpath);
    QVariantMap Get_CurrentMouse_ARGB_Info(const char *devpath);

    // ---- key tables and small conversions --------------------------------
    uint8_t getKeyboardUsageID(const QString &keyName);
    // Why getKeyboardUsageID has no usage for a name (no key of that name,
    // or a key the mouse cannot send), for the user; no full stop.
    QString keyWithoutUsage(const QString &keyName);
    QString getKeyboard_ASCII(const QString &code);
    static uint16_t QstringToHex(const QString &text);
    static QString hexToQString(uint16_t value);
    // Low 16 bits as four lower-case hex digits, zero-terminated.
    static std::unique_ptr<char[]> intToLast4HexDigitsString(int number);
    // Opens the desktop's mouse settings; false when there is none.
    bool Open_Windows_System_Setting(bool *noneKnown = nullptr);
    // The outside mouse-state program does not exist here: logs only.
    void runExeProgram();

    // "2.4G", "USB", ... for the five known product ids; empty otherwise.
    static QString busTypeName(uint16_t product_id);

    // ---- fields -----------------------------------------------------------
    uint16_t vendor_id = kVendorId;
    uint16_t product_id = kPidUsb;
    uint16_t usage_page = kUsagePageVendor;
    uint16_t usage = 0;
    char devpath[kDevPathSize] = {};
    bool stopFlag = false;
    QVariantMap resultDict;
    QVariantMap MouseInfoDict;
    QList<QPair<QString, QString>> keyUsageTable;
    QList<QPair<QString, QString>> asciiTable;
    QString appDataPath;
    QString mouseFolder;
    QString currentUuid;
    QString profileFile;
    QVariantMap dataFromQML;
    uint32_t deviceData[kDeviceDataSize] = {};
    uint32_t mouseCount = 0;
    uint32_t currentProfile = 3;
    QVariantMap data;
    QVariantList dataList;

signals:
    void dataChanged(QVariantMap data);
    void dataListChanged(QVariantList dataList);

public slots:
    void stopThread();
    void setData(QVariantMap data);
    void setDataList(QVariantList dataList);
    void receiveDataFromQML(QVariantMap data);

private:
    struct Frame;
    // Places the report for the current product id; false for products
    // that take no commands (with the "Unknown product_id" warning when
    // name is given).
    bool makeFrame(Frame &f, const char *name) const;
    QByteArray exchange(const Frame &f, const char *devpath, const QString &name, int *bytesRead);
    template <typename R, typename F> R command(const char *name, const char *devpath, R failure, F &&body);
    template <typename F> bool readBlock(const char *name, const char *devpath, uint8_t cmd, int count, F &&take);
    template <typename F>
    QByteArray readStatus(const char *name, const char *devpath, uint8_t cmd, uint8_t len,
                          std::initializer_list<uint8_t> data, F &&report);
    // The common one-frame set command, judged by the set-success rule.
    bool simpleSet(const char *name, const char *devpath, uint8_t cmd, uint8_t len, uint8_t param,
                   std::initializer_list<uint8_t> data);
    bool judgeSet(const char *name, const QByteArray &reply, int n, uint8_t cmd, bool bracketed,
                  bool tooSmallLog);
    // A plain information read: the reply when any bytes came back.
    QByteArray readInfo(const char *name, const char *devpath, uint8_t cmd, bool warnUnknownProduct);
    uint32_t readByte4(const char *name, const char *devpath, uint8_t cmd, const char *valueLog, bool *ok);
    void fillKeyTables();
    void readUuidInto(const char *devpath, QVariantMap &map, const QString &key);
    // The keys every information reply starts with.
    void putInfoHeader(QVariantMap &map, int runFunction, const char *path) const;
    void putArgbKeys(QVariantMap &map, bool printLines) const;
};
