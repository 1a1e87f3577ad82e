/*
 * Runs the control centre as a test's child process and prepares what it runs against: an
 * environment whose folders all lie inside one home folder, the single-instance guard's name for
 * that home, and a loopback server in place of the download server. Instance merges the child's
 * stdout and stderr and gathers them in m_output, so saw() and output() each see everything
 * printed so far, whichever of them read it first.
 */
#include "ProgramInstance.h"

#include <QDir>
#include <QFile>

#include "LoopbackHttpServer.h"
#include "SingleInstance.h"
#include "platform/instance/UserInstanceLock.h"
#include "TestSupport.h"

Instance::Instance(const QProcessEnvironment &env)
{
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(testsupport::binDir() + "/Orvanta", QStringList());
}

// "$0" is the program path, passed as the first argument after the script, so a path with spaces
// stays one word.
Instance::Instance(const QProcessEnvironment &env, int fileSizeLimitKiB)
{
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // ulimit counts blocks of 512 bytes; exec keeps the process id.
    m_process.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("ulimit -f %1 && exec \"$0\"").arg(fileSizeLimitKiB * 2),
                     testsupport::binDir() + "/Orvanta"});
}

Instance::Instance(const QProcessEnvironment &env, const QString &workingFolder)
{
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setWorkingDirectory(workingFolder);
    m_process.start(testsupport::binDir() + "/Orvanta", QStringList());
}

Instance::~Instance()
{
    // kill, not terminate: a test's leftover child ends without clean-up, waited for at most 5 s.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// The wait also stops when the program ends, so the final contains() decides: an ended program
// without the text gives false.
bool Instance::saw(const QString &text, int timeoutMs)
{
    return testsupport::waitUntil([&] {
        m_output += m_process.readAll();
        return m_output.contains(text.toUtf8()) || m_process.state() == QProcess::NotRunning;
    }, timeoutMs) && m_output.contains(text.toUtf8());
}

QByteArray Instance::output()
{
    m_output += m_process.readAll();
    return m_output;
}

QProcessEnvironment programEnvironment(const QString &home)
{
    // Owner-only permissions, as a session's runtime folder has.
    QDir().mkpath(home + "/run");
    QFile::setPermissions(home + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", home + "/run");
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("QT_QUICK_BACKEND");
    env.insert("ORVANTA_DEVICES", "simulated");
    // The simulated mice remember their settings in the program's own runtime folder.
    env.remove("ORVANTA_HID_STATEFILE");
    return env;
}

bool instanceNameHeld(const QString &name)
{
    // /proc/net/unix shows an abstract name's leading NUL as '@', at the end of its line.
    const QByteArray wanted = " @" + name.toUtf8();
    for (const QByteArray &line : testsupport::readAll("/proc/net/unix").split('\n'))
        if (line.endsWith(wanted))
            return true;
    return false;
}

QString programInstanceName(const QString &home)
{
    // XDG_DATA_HOME from programEnvironment plus the program's own folders, so the name is the one
    // that program computes.
    const QString scope = home + "/data/Zentavo/Orvanta";
    return QString::fromStdString(
        platform::UserInstanceLock(SingleInstanceGuard::nameFor(kInstanceKey, scope).toStdString()).name());
}

bool serveServerInformation(testsupport::LoopbackHttpServer &server, QProcessEnvironment &env,
                            const std::string &body)
{
    if (!server.start())
        return false;
    testsupport::LoopbackHttpServer::Response doc;
    doc.contentType = "application/json";
    doc.body = body;
    server.setRoute("/Ravik/latest__version_v2.json", doc);
    // url("") is the server's base address; the program asks for the route below it.
    env.insert("ORVANTA_SERVER_BASEURL", QString::fromStdString(server.url("")));
    return true;
}
