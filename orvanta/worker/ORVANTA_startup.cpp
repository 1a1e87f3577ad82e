// Start-up settings, the show-window watch (code 5) and start with login
// (codes 12 and 13).
#include "ORVANTA.h"

#include "input/SteamLibrary.h"
#include "platform/paths/AppPaths.h"
#include "platform/paths/UserDirs.h"
#include "platform/process/ProcessRunner.h"
#include "platform/settings/Settings.h"
#include "util/ChangeStep.h"
#include "util/utility.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <iostream>

void ORVANTA::runStartupSteps()
{
    steamGameList = listSteamLibrary();

    const int startApp = readIntFile(startAppFilePath);
    qDebug() << "create_task: " << startApp;
    if (startApp != 1 && startApp != 0) {
        // Off until the information page's switch creates the autostart
        // entry: recorded as on, the switch would promise a start at login
        // that nothing makes.
        if (writeIntFileUtf8(startAppFilePath, 0))
            qDebug() << "Write result" << 0 << "to file OK";
        else
            qWarning() << "Write result failed!";
    }

    showAtStartPending = checkAndResetFSA();
    sendInfoDictToQML.insert(QStringLiteral("firstrStartAppShowGUI"), showAtStartPending);

    if (readFlagFile(monitorFlagFilePath()) == 1)
        startForegroundMonitor();
}

// ---- show-window watch ----------------------------------------------------------------

void ORVANTA::sectionShowWindowWatch()
{
    // A hidden window leaves this request held for hours: a turn in which
    // nothing changed allocates nothing, reads nothing and makes no system
    // call (the watch's own thread takes the folder's events).
    if (!flagWatch || flagWatchFor != appDataPath) {
        flagWatchFor = appDataPath;
        flagWatch = std::make_unique<platform::BackgroundFileWatch>(QFile::encodeName(flagFilePath()).toStdString(),
                                                                     [this] { arrivals.post(); });
    }
    // Every turn asks the watch; the file is read only when it changed or
    // the request is new (it may hold "1" already).
    const bool changed = flagWatch->changedSinceLastLook();
    const bool newlyArmed = flagWatchGeneration != servedGeneration;
    flagWatchGeneration = servedGeneration;
    if (!changed && !newlyArmed)
        return;
    const QString flag = flagFilePath();
    if (readShowWindowFlag(flag) != 1)
        return;  // stays armed
    qDebug() << "A second start asked for the main window";
    sendInfoDictToQML.insert(QStringLiteral("startGUI"), 1);
    sendReply(5);
    writeTextFile(flag, QStringLiteral("0"));
    markRequestDone();
}

int ORVANTA::readShowWindowFlag(const QString &path)
{
    // Without its folder the file is read on every turn for as long as the
    // folder is gone: one line says so, until a read works again.
    QString failure;
    const int flag = readFlagFile(path, &failure);
    if (!failure.isEmpty()) {
        if (!flagReadFailureLogged)
            qWarning() << "errorString：" << path << failure;
        flagReadFailureLogged = true;
        return -1;
    }
    flagReadFailureLogged = false;
    return flag;
}

// ---- start with login ------------------------------------------------------------------

void ORVANTA::sectionStartWithLoginOn()
{
    qDebug() << "StartwithWindows Settings create task";
    // The entry and the file the switch is shown from are one change: an
    // entry the file cannot record is removed again.
    const ChangeOutcome change = applyChange({
        [this] { return RunBatAsAdmin(QStringLiteral("create_task.bat"), autostartArguments()); },
        [this] { return writeIntFileUtf8(startAppFilePath, 1); },
        [this] { return RunBatAsAdmin(QStringLiteral("remove_task.bat"), autostartArguments()); },
    });
    int state = change.held == ChangeHeld::NotApplied ? 0 : 1;
    if (change.held == ChangeHeld::NotApplied && !change.fileFailed) {
        qDebug() << "Failed to execute create_task.bat.";
        // The file says the entry could not be made.
        state = -1;
        if (!writeIntFileUtf8(startAppFilePath, state))
            qWarning() << "Write result failed!";
        startWithLoginNotChanged(true);
    } else if (change.fileFailed) {
        startWithLoginNotStored();
        putChangeHeld(sendInfoDictToQML, change, QStringLiteral("Start with login"));
    } else {
        qDebug() << "create_task.bat executed successfully; result" << state << "written to file";
    }
    // The switch shows whether the entry is there now.
    sendInfoDictToQML.insert(QStringLiteral("StartwithWindows"), state);
    sendReply(12);
    markRequestDone();
}

void ORVANTA::startWithLoginNotStored()
{
    qWarning() << "Write result failed!";
    sendInfoDictToQML.insert(QStringLiteral("RESULTS"), -1);
    sendInfoDictToQML.insert(QStringLiteral("Refused"),
                             QStringLiteral("Start with login could not be saved: the data folder cannot be written."));
}

// The switch goes back to what is true; the user is told why it did not move.
void ORVANTA::startWithLoginNotChanged(bool on)
{
    sendInfoDictToQML.insert(QStringLiteral("RESULTS"), -1);
    sendInfoDictToQML.insert(QStringLiteral("Refused"),
                             on ? QStringLiteral("Start with login could not be turned on: the autostart entry could not be made.")
                                : QStringLiteral("Start with login could not be turned off: the autostart entry could not be removed."));
}

void ORVANTA::sectionStartWithLoginOff()
{
    qDebug() << "StartwithWindows remove task";
    const ChangeOutcome change = applyChange({
        [this] { return RunBatAsAdmin(QStringLiteral("remove_task.bat"), autostartArguments()); },
        [this] { return writeIntFileUtf8(startAppFilePath, 0); },
        [this] { return RunBatAsAdmin(QStringLiteral("create_task.bat"), autostartArguments()); },
    });
    int state = 0;
    if (change.held == ChangeHeld::NotApplied && !change.fileFailed) {
        qDebug() << "Failed to execute remove_task.bat.";
        startWithLoginNotChanged(false);
        state = readFlagFile(startAppFilePath);
    } else if (change.fileFailed) {
        startWithLoginNotStored();
        putChangeHeld(sendInfoDictToQML, change, QStringLiteral("Start with login"));
        state = change.held == ChangeHeld::NotApplied ? 1 : 0;
    } else {
        qDebug() << "remove_task.bat executed successfully; result 0 written to file";
    }
    sendInfoDictToQML.insert(QStringLiteral("StartwithWindows"), state);
    sendReply(13);
    markRequestDone();
}

// The scripts get the autostart folder from the one resolver of the user's
// folders; without a usable home there is none, and they refuse to guess.
QStringList ORVANTA::autostartArguments()
{
    const std::string dir = platform::userdirs::autostartDir();
    if (dir.empty()) {
        qWarning() << "No autostart folder: neither XDG_CONFIG_HOME nor a home folder is usable";
        return {};
    }
    return {QFile::decodeName(dir.c_str())};
}

// The login scripts are plain shell scripts beside the program, run by the
// shell with the script path and the given arguments. They need no
// elevation; success is an exit code of 0.
bool ORVANTA::RunBatAsAdmin(QString batFileName, const QStringList &arguments)
{
    // Only a plain file name of the program folder is run.
    if (batFileName.isEmpty() || batFileName.contains(QLatin1Char('/')) || batFileName.contains(QLatin1Char('\\'))
        || batFileName == QLatin1String(".") || batFileName == QLatin1String("..")) {
        qWarning() << "Refusing to run a script that is not a plain file name:" << batFileName;
        return false;
    }
    const QString scriptPath = platform::programDir() + QLatin1Char('/') + batFileName;
    if (!QFileInfo(scriptPath).isFile()) {
        std::cerr << "ShellExecuteEx failed, error code: " << 2 << std::endl;
        qWarning() << "Start-with-login script is missing:" << scriptPath;
        return false;
    }

    platform::ProcessRequest request;
    request.program = QStringLiteral("/bin/sh");
    request.arguments = QStringList{scriptPath} + arguments;
    request.timeoutMs = platform::settingLimit(QStringLiteral("startWithLogin.timeoutMs"), 30000);
    const platform::ProcessResult result = platform::processRunner().run(request);
    if (!result.started || !result.finished || result.exitCode != 0) {
        const int code = !result.started ? result.errorNumber : result.exitCode;
        std::cerr << "ShellExecuteEx failed, error code: " << code << std::endl;
        qWarning() << "Start-with-login script failed:" << scriptPath << "started" << result.started
                   << "finished" << result.finished << "exit code" << result.exitCode << result.errorText
                   << QString::fromLocal8Bit(result.standardError).trimmed();
        return false;
    }
    return true;
}

int ORVANTA::checkAndResetFSA()
{
    const QString dir = platform::appDataDir();
    ensureDirectory(dir);
    const QString path = dir + QStringLiteral("/FSA.txt");
    // Read as a data file: a pipe or device at its name must not hold the start.
    QByteArray text;
    QString reason;
    if (!readDataFileText(path, text, reason)) {
        qDebug() << "[FSA] Could not open FSA.txt for reading. File path:" << path << reason;
        return 0;
    }
    return text.trimmed() == "1" ? 1 : 0;
}

bool ORVANTA::runWithOrWithoutGUI(QString value)
{
    const QString path = fsaFilePath();
    qDebug() << "Run with or without GUI" << path;
    bool ok = false;
    int n = value.toInt(&ok, 10);
    if (!ok)
        n = 0;
    // A setting that lives in the file only: the page keeps its check box
    // as it was when the file refuses.
    if (applyChange({{}, [&] { return writeIntFileUtf8(path, n); }, {}}).held == ChangeHeld::Kept) {
        qDebug() << "Write showGUI" << n << " to file OK";
        return true;
    }
    qWarning() << "Write showGUI failed!";
    return false;
}
