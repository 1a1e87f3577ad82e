#pragma once
// The update page: its Update button runs the whole receiver update.
#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <functional>

namespace platform {
class FlashClaim;
}

class QPushButton;

class CDlgDFU : public QWidget {
    Q_OBJECT
public:
    // Everything the page reports to the dialog around it.
    struct Host {
        std::function<void(const QString &)> log;        // newest line on top
        std::function<void()> clearLog;
        std::function<void(int)> showPicture;            // 0 none, 141 failure, 143 success
        std::function<void(int)> finished;               // result code of the run
    };

    CDlgDFU(const QString &defaultBootloaderId, const Host &host, QWidget *parent = nullptr);

    QPushButton *updateButton() const { return m_update; }
    bool isRunning() const { return m_running; }
    QString bootloaderId() const { return m_bootloaderId; }

    // The name of the first "*.zip" in "<program>/FW", in name order; empty when none.
    static QString FindPackage(const QString &programFolder);

public slots:
    void OnBnClickedUpdate();

private:
    bool EnterBootloader(QString *portName);
    int RunUpdater(const QString &program, const QStringList &arguments, const platform::FlashClaim &claim);
    void Pump(int ms);

    QString m_bootloaderId;
    Host m_host;
    QPushButton *m_update;
    bool m_running = false;
};
