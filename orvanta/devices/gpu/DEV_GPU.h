#pragma once
// The machine's graphics cards: discovery of the cards whose lighting
// controller we know, their lighting over the card's I2C bus, live readings
// and the lighting favourites.
//
// The worker and the background listener each own one DEV_GPU; both share
// the two process-wide runtime helpers below, and adlxSessionLock keeps their
// sessions from ever overlapping.
#include "platform/adlx/ADLX.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <map>
#include <string>

// Held from a session's initialise to its terminate, and around Destroy_ADLX.
extern QMutex adlxSessionLock;
// I2C lighting writes.
extern ADLXHelper adlxWriteHelper;
// Discovery, readings and Destroy_ADLX.
extern ADLXHelper adlxInfoHelper;

class DEV_GPU : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap data READ getData WRITE setData NOTIFY dataChanged)
    Q_PROPERTY(QVariantList dataList READ getDataList NOTIFY dataListChanged)

public:
    explicit DEV_GPU(QObject *parent = nullptr);
    ~DEV_GPU() override;

    Q_INVOKABLE QVariantMap getData() const { return data; }
    Q_INVOKABLE QVariantList getDataList() const { return dataList; }

    // Protocol type of a card index from the last discovery; 0 when unknown.
    int lookupProtocolType(int gpuIndex);
    // One register write in its own session: 1 or -1.
    int writeLightingRegister(int gpuIndex, int reg, const uint8_t frame[3]);
    // Four register writes in one session, 50 ms apart: 1 when all four
    // succeeded, else -1 (every write is still sent).
    int RGB_Write_Control_update(int gpuIndex, int reg1, const uint8_t f1[3], int reg2, const uint8_t f2[3],
                                 int reg3, const uint8_t f3[3], int reg4, const uint8_t f4[3]);
    static void printAdlxResult(ADLX_RESULT code);

    // The favourites file: a JSON array of objects.
    static QList<QVariantMap> readJsonArrayOfMaps(const QString &path);
    static bool writeJsonArrayOfMaps(const QList<QVariantMap> &list, const QString &path);

    // Read-only views for tests and callers.
    int registerLead() const { return regLead; }
    int registerMode() const { return regMode; }
    int registerColor1() const { return regColor1; }
    int registerColor2() const { return regColor2; }
    const std::map<std::string, int32_t> &protocolTable() const { return protocolDict; }
    std::map<int32_t, int32_t> cardProtocols() const;
    // The stable name of a card of the last discovery (its place on the bus,
    // else its ids): records follow it, not the card's place in the list.
    // Empty, and -1, when the last discovery did not list it.
    QString cardKey(int gpuIndex) const;
    int indexOfCardKey(const QString &key) const;
    bool stopRequested() const { return stopFlag; }

signals:
    void dataChanged(QVariantMap data);
    void dataListChanged(QVariantList dataList);

public slots:
    void stopThread();
    void setData(QVariantMap data);
    void setDataList(QVariantList dataList);
    void receiveDataFromQML(QVariantMap data);

    void Destroy_ADLX();
    void check_HardwareDevices();
    bool checkForAMDGPUWithRegistry(std::map<std::string, int> protocolDict);
    QVariantMap get_GPUDevicesInfo();
    QVariantMap get_AMDDriverInfo(IADLXGPUPtr gpu);
    QVariantMap realtime_getGPU_Information(int GPUIndex);

    QVariantList getUserFavoriteInfo(QString filePath);
    // False when the file could not be written: the favourites stay as they were.
    bool removeUserFavoriteIndex(QString filePath, int index);
    bool addNewUserFavorite(QString filePath, QVariantMap data);

    void command_offset(int protocolType);
    int click_turnOnOff(int GPUindex, int sliderBrightness_value, int sliderSpeed_value, int rgb_r, int rgb_g,
                        int rgb_b, int tmp_OnOff);
    int click_singleColor(int GPUindex, int sliderBrightness_value, int sliderSpeed_value, int rgb_r, int rgb_g,
                          int rgb_b);
    int click_breathing(int GPUindex, int sliderBrightness_value, int sliderSpeed_value, int rgb_r, int rgb_g,
                        int rgb_b);
    int click_blink(int GPUindex, int sliderBrightness_value, int sliderSpeed_value, int rgb_r, int rgb_g, int rgb_b);
    int click_doubleBlink(int GPUindex, int sliderBrightness_value, int sliderSpeed_value, int rgb_r, int rgb_g,
                          int rgb_b);
    int click_colorShift(int GPUindex, int sliderBrightness_value, int sliderSpeed_value, int rgb_r, int rgb_g,
                         int rgb_b);
    int click_meteor(int GPUindex, int sliderBrightness_value, int sliderSpeed_value, int rgb_r, int rgb_g, int rgb_b);
    int click_ripple(int GPUindex, int sliderBrightness_value, int sliderSpeed_value, int rgb_r, int rgb_g, int rgb_b);
    int click_sevenColors(int GPUindex, int sliderBrightness_value, int sliderSpeed_value, int rgb_r, int rgb_g,
                          int rgb_b);
    int sync_MotherBoard_State_On(int GPUindex);
    int sync_MotherBoard_State_Off(int GPUindex);
    // True when the card keeps sync in the register an effect's lead write
    // clears (protocol type 0): every effect and the off end sync there.
    bool effectEndsSync(int GPUindex);

private:
    template <typename F> bool withCardI2C(int gpuIndex, bool reportEnd, F &&write);
    // Loads the effect's frames for the card's protocol and writes them in one session.
    int sendEffect(int GPUindex, int effectCode, int brightness, int speedByte, int r, int g, int b);
    // Slider values are clamped; the speed byte is speedBase minus the speed.
    int runEffect(const char *banner, const char *name, int GPUindex, int effectCode, int brightness, int speed,
                  int speedBase, int r, int g, int b);
    int syncMotherBoard(int GPUindex, bool on);

    bool stopFlag = false;
    uint8_t frameSync[3] = {0, 0, 0};
    int32_t regLead = 0x04;
    int32_t regMode = 0x01;
    int32_t regColor1 = 0x30;
    int32_t regColor2 = 0x31;
    uint8_t frameLead[3] = {0, 0, 0};
    uint8_t frameMode[3] = {0, 0, 0};
    uint8_t frameColor1[3] = {0, 0, 0};
    uint8_t frameColor2[3] = {0, 0, 0};
    uint8_t frameDoubleBlink[3] = {0, 0, 0};
    std::map<std::string, int32_t> protocolDict;
    QVariantMap resultDict;
    QVariantMap cardInfoDict;
    QString sid_rid;
    int32_t gpuCount = 0;
    std::map<int32_t, int32_t> cardProtocolMap;
    std::map<int32_t, QString> cardKeyMap;
    mutable QMutex cardProtocolLock;
    QVariantMap dataFromQML;
    QVariantMap data;
    QVariantList dataList;
};
