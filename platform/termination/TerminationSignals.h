#pragma once
// Turns the desktop's request to end the program (logout, shutdown, a
// `kill`) into a normal quit of the event loop, so the program tears down
// as it does when the user chooses Exit.
#include <QObject>

class QSocketNotifier;

namespace platform {

// A write past the file-size limit (ulimit -f) fails with an error the
// writers report, as on a full disk, instead of ending the program; so does
// a write into a pipe whose reader went away (the log on a terminal's pipe).
// Called first in main: the QML engine's stack is such a write. Programs we
// start get the usual disposition back (see Spawn.h).
void keepRunningPastFileSizeLimit();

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
