#pragma once
// The background listener: a thread that the pages drive through
// "background_listen". "Control" 1 sends live graphics-card readings once a
// second; "Control" 2 waits for the selected mouse's unsolicited reports
// (battery, profile and DPI changes made on the mouse, a lost device, button
// launch actions). Replies leave only through dataChanged.
#include <QByteArray>
#include <QMutex>
#include <QThread>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <cstdint>

class DEV_GPU;

class BACKGROUND_LISTENING : public QThread {
    Q_OBJECT
    Q_PROPERTY(QVariantMap data READ getData WRITE setData NOTIFY dataChanged)
    Q_PROPERTY(QVariantList dataList READ getDataList NOTIFY dataListChanged)

public:
    BACKGROUND_LISTENING();
    ~BACKGROUND_LISTENING() override;

    Q_INVOKABLE QVariantMap getData() const;
    Q_INVOKABLE QVariantList getDataList() const;

    // ---- report decoding (pure; used by the mouse turn and the tests) -------
    enum class ReportKind { Nothing, OpenError, Battery, ProfileCycle, DpiChange, Launch };
    struct Decoded {
        ReportKind kind = ReportKind::Nothing;
        int btlPercent = 0;       // battery
        int charging = 0;
        int launchButton = -1;    // launch: the "currentButton" to look up
        bool notification = false;  // a notification report (Data0..Data8 filled)
        std::array<int, 9> data{};  // bytes 4 to 12
    };
    static Decoded decodeReport(const QByteArray &report64);
    // Report byte position 4..12 -> "currentButton"; -1 outside.
    static int launchButtonByPosition(int position);
    // The virtual key a stored single-key text stands for.
    static quint32 singleKeyVirtualKey(const QString &text);

    // The launch actions file of a mouse and profile; empty when the
    // identifier or profile would not make a safe folder name.
    static QString launchDataFilePath(const QString &mcuUuid, int profile);
    // Acts on the first launch entry of the button (program, web page, key).
    void runLaunchAction(const QString &mcuUuid, int profile, int button);

    // Length of one timed read while waiting for a report.
    static constexpr int kReadSliceMs = 50;

signals:
    void dataChanged(QVariantMap data);
    void dataListChanged(QVariantList dataList);

public slots:
    void stopThread();
    void stopTerminate();
    void setData(QVariantMap data);
    void setDataList(QVariantList dataList);
    void receiveDataFromQML(QVariantMap data);
    ushort QstringToHex(QString str_input);
    void windowsSimulateKeyPress(quint32 wVk);
    QByteArray OnlyReadOutput(const char *devpath);

protected:
    void run() override;

private:
    bool stopRequested() const;
    QVariantMap request() const;
    // Whether the latest request no longer asks for reports of this mouse.
    bool readingSuperseded(const QByteArray &devpath) const;
    void setRequestValueFor(const QByteArray &devpath, const QString &key, const QVariant &value);
    void emitReply();
    void readingsTurn(DEV_GPU &gpu);
    bool mouseTurn(QByteArray &devpath);  // false: the loop ends at once

    std::atomic<bool> stopFlag{false};
    QVariantMap resultDict;
    QVariantMap dataFromQML;
    mutable QMutex lock;
    uint16_t vendor_id = 0x2DBF;
    uint16_t product_id = 0x5038;
    std::atomic<int> errorOpenDevice{0};
    QVariantMap data;
    QVariantList dataList;
};
