#pragma once
// Turns the desktop's request to end the program (logout, shutdown, a
// `kill`) into a normal quit of the event loop, so the program tears down
// as it does when the user chooses Exit.
#include "platform/termination/FileSizeLimit.h"

#include <QObject>

class QSocketNotifier;

namespace platform {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs handlers for SIGTERM, SIGINT and SIGHUP. One instance per process.
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;
    bool installed() const { return m_notifier != nullptr; }

signals:
    // Delivered on the thread that owns this object, never inside the handler.
    void terminationRequested(int signalNumber);

private:
    void onReadable();
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace platform
