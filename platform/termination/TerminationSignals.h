#pragma once
// Turns the desktop's request to end the program (logout, shutdown, a
// `kill`) into a normal quit of the event loop, so the program tears down
// as it does when the user chooses Exit.
#include "platform/termination/FileSizeLimit.h"

#include <QObject>

class QSocketNotifier;

namespace platform {

// Called first in main: SIGTERM, SIGINT and SIGHUP that come while the
// program starts wait, instead of ending it with its threads at work, until
// a TerminationSignals takes them. Threads started meanwhile keep them held.
void holdTerminationSignals();

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs handlers for SIGTERM, SIGINT and SIGHUP and lets this thread take
    // the ones held until now. One instance per process.
    explicit TerminationSignals(QObject *parent = nullptr);
    // A signal that comes after this (the program ends) is let go.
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
