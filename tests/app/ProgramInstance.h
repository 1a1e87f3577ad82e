#pragma once
// The real control centre as a child process of a test, in folders of its own.
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <string>

namespace testsupport {
class LoopbackHttpServer;
}

// How long a test waits for the program to start, show, hide or end: a
// liveness bound, far above what it takes even on a machine with a load of 40.
constexpr int kProgramWaitMs = 120000;

class Instance {
public:
    explicit Instance(const QProcessEnvironment &env);
    // Started under a file-size limit (ulimit -f) of that many KiB.
    Instance(const QProcessEnvironment &env, int fileSizeLimitKiB);
    // Started in that working folder.
    Instance(const QProcessEnvironment &env, const QString &workingFolder);
    ~Instance();
    // Waits until the output holds `text` (or the program ended).
    bool saw(const QString &text, int timeoutMs = kProgramWaitMs);
    QProcess &process() { return m_process; }
    QByteArray output();

private:
    QProcess m_process;
    QByteArray m_output;
};

// The program's environment: its folders inside home, offscreen, simulated
// devices. Only the platform is chosen: the program picks a renderer that works.
QProcessEnvironment programEnvironment(const QString &home);

// Whether a process holds the abstract socket name (the single-instance guard).
bool instanceNameHeld(const QString &name);
// The guard's name of a control centre whose environment programEnvironment(home) made.
QString programInstanceName(const QString &home);

// Starts server on loopback with `body` as the server-information document and
// points env at it, so the program reaches no real server. False if it could not start.
bool serveServerInformation(testsupport::LoopbackHttpServer &server, QProcessEnvironment &env,
                            const std::string &body);
