// Device enumeration (code 0), application update (7), firmware (8, 9, 10)
// and server information (11), with the download and tool-run slots.
#include "ORVANTA.h"

#include "devices/gpu/GPU_LightingSection.h"

#include "FirmwareSupport.h"
#include "input/GameInfo.h"
#include "platform/hid/HidDevices.h"
#include "platform/net/HttpClient.h"
#include "platform/paths/AppPaths.h"
#include "platform/process/Spawn.h"
#include "platform/process/ToolRun.h"
#include "platform/readfile/RegularFile.h"
#include "platform/settings/Settings.h"
#include "platform/sleep/Sleeper.h"
#include "util/utility.h"

#include <QDebug>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <cerrno>

#include <sys/file.h>


namespace {

const char kDefaultAppVersion[] = "25.02.02";
const char kVersionDocumentPath[] = "/Ravik/latest__version_v2.json";

QString serverBaseUrl()
{
    QString base = platform::setting(QStringLiteral("server.baseUrl"), QStringLiteral("https://download.zentavo.com"));
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString fromW(const std::wstring &s) { return QString::fromStdWString(s); }

void out(const QString &text) { printConsoleLine(text); }
void err(const QString &text) { printConsoleLine(text, true); }

// Reads the current application version: the first line of "version.txt" or the built-in one.
QString readAppVersion(const QString &versionFile)
{
    if (QFile::exists(versionFile)) {
        const QString v = readFirstLine(versionFile);
        qDebug() << "File exists. Content:" << v;
        return v;
    }
    return QString::fromLatin1(kDefaultAppVersion);
}

QVariantMap gameRecord(const GameInfo &g)
{
    return {{QStringLiteral("AppID"), g.AppID},         {QStringLiteral("GameName"), g.GameName},
            {QStringLiteral("InstallDir"), g.InstallDir}, {QStringLiteral("ACFPath"), g.ACFPath},
            {QStringLiteral("IconPath"), g.IconPath},     {QStringLiteral("ProfileNum"), g.GameProfile},
            {QStringLiteral("Checked"), g.Checked},       {QStringLiteral("OpacityVisible"), g.OpacityVisible}};
}

// A tool run: its output comes in as lines, and as recognised pieces as soon
// as they have arrived (cut by the run's cutter); a tool that writes nothing
// for the silence limit is ended.
struct ToolRunResult {
    bool refused = false;    // a flash of the device still runs: not started
    bool started = false;
    bool silent = false;     // ended because it wrote nothing for too long
    bool overran = false;    // ended because it ran past the run-time limit
    int exitCode = -1;
    QString startError;
};

// The devices a flash runs on, one flash of each at a time: the mouse and
// its receiver share the package folder and the link, so they are one.
const char kMouseFlash[] = "orvanta-mouse-firmware";
const char kHeadsetFlash[] = "orvanta-headset-firmware";

// What the user is told when a flash of the device still runs (in this
// session, an earlier one, or one whose program was ended).
QString flashRunningText()
{
    return QStringLiteral("A firmware update of this device is still running; "
                          "nothing was started. Try again once it has ended.");
}

// While it lives, the runs a firmware section starts use its claim
// (heldFlashClaim) instead of claiming the device again.
struct LentFlashClaim {
    LentFlashClaim(ORVANTA *worker, platform::FlashClaim &claim) : w(worker) { w->heldFlashClaim = &claim; }
    ~LentFlashClaim() { w->heldFlashClaim = nullptr; }
    LentFlashClaim(const LentFlashClaim &) = delete;
    LentFlashClaim &operator=(const LentFlashClaim &) = delete;
    ORVANTA *w;
};

ToolRunResult runTool(const QString &program, const QStringList &arguments, const QString &workDir,
                      const fwsupport::LineSplitter::Cutter &cut, const std::function<void(const QString &)> &onLine,
                      platform::FlashClaim *held, const char *device)
{
    std::unique_ptr<platform::FlashClaim> own;
    if (!held) {
        own = std::make_unique<platform::FlashClaim>(device);
        held = own.get();
    }
    if (!held->claimed()) {
        qWarning().noquote() << "A firmware flash was refused:" << flashRunningText();
        ToolRunResult refused;
        refused.refused = true;
        refused.startError = flashRunningText();
        return refused;
    }
    // Worked out in 64 bits: a long limit must not wrap round to a negative one.
    const qint64 silenceLimitMs = platform::toolLimitMs(platform::settingLimit(QStringLiteral("firmware.toolSilenceSec"), 300), 300);
    // A tool that keeps writing is not silent, but still must not hold the
    // worker for ever: far above any real flash.
    const qint64 runLimitMs = platform::toolLimitMs(platform::settingLimit(QStringLiteral("firmware.toolMaxSec"), 3600), 3600);
    fwsupport::LineSplitter lines(cut);
    // The tool's output is kept in a file of its own while it runs: it
    // outlives us, so a flash goes on to its end if the program ends first.
    const QString name = QFileInfo(arguments.value(0).isEmpty() || program != QLatin1String("/bin/sh") ? program
                                                                                                   : arguments.first()).fileName();
    const QString outputStem = platform::appDataDir() + QStringLiteral("/ToolRuns/") + name;
    const platform::ToolRunOutcome run = platform::runToolWithOutput(
        program, arguments, workDir, outputStem, silenceLimitMs, runLimitMs, [&](const QByteArray &piece) {
            for (const QString &line : lines.feed(piece))
                onLine(line);
        }, held);
    ToolRunResult result;
    result.started = run.started;
    result.silent = run.silent;
    result.overran = run.overran;
    result.exitCode = run.exitCode;
    result.startError = run.startError;
    if (run.started) {
        for (const QString &line : lines.finish())
            onLine(line);
    }
    return result;
}

} // namespace

// ---- the version document ----------------------------------------------------

QMap<QString, QVariantList> ORVANTA::check_NewVersionFromServer()
{
    QMap<QString, QVariantList> result;
    const QString url = serverBaseUrl() + QLatin1String(kVersionDocumentPath);
    if (!platform::net::isAllowedUrl(QUrl(url))) {
        err(QStringLiteral("Failed to open internet session"));
        return result;
    }
    const platform::net::GetResult r = platform::net::get(url, 8 * 1024 * 1024);
    if (!r.transferred) {
        err(QStringLiteral("Failed to open URL"));
        qWarning() << "Version check:" << r.error;
        return result;
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &pe);
    if (pe.error != QJsonParseError::NoError) {
        qDebug() << "JSON parse error:" << pe.errorString();
        return result;
    }
    if (!doc.isObject())
        return result;
    const QJsonObject top = doc.object();
    for (auto it = top.constBegin(); it != top.constEnd(); ++it) {
        if (!it.value().isArray())
            continue;
        QVariantList items;
        for (const QJsonValue &v : it.value().toArray())
            items.append(v.isObject() ? QVariant(v.toObject().toVariantMap()) : v.toVariant());
        result.insert(it.key(), items);
    }
    return result;
}

// ---- code 0 ----------------------------------------------------------------------

void ORVANTA::sectionEnumeration()
{
    qDebug() << "run() ORVANTA Get All Device Information ";
    sendInfoDictToQML.insert(QStringLiteral("gpuNum"), 0);
    sendInfoDictToQML.insert(QStringLiteral("mouseNum"), 0);
    sendInfoDictToQML.insert(QStringLiteral("headphoneNum"), 0);
    sendInfoDictToQML.insert(QStringLiteral("StartwithWindows"), readFlagFile(startAppFilePath));

    currentAppVersion = readAppVersion(versionFilePath);
    sendInfoDictToQML.insert(QStringLiteral("updateApp"), 0);
    serverVersionMap = check_NewVersionFromServer();
    for (auto it = serverVersionMap.constBegin(); it != serverVersionMap.constEnd(); ++it) {
        if (it.key() != QLatin1String("software"))
            continue;
        for (const QVariant &item : it.value()) {
            const QVariantMap m = item.toMap();
            qDebug() << "  Name:" << m.value(QStringLiteral("name")).toString();
            qDebug() << "  Version:" << m.value(QStringLiteral("version")).toString();
            qDebug() << "  Download Link:" << m.value(QStringLiteral("downloadLink")).toString();
            if (m.value(QStringLiteral("version")).toString() != currentAppVersion)
                sendInfoDictToQML.insert(QStringLiteral("updateApp"), 1);
        }
    }
    sendInfoDictToQML.insert(QStringLiteral("appVersion"), currentAppVersion);

    // Games and programs that can be linked to a profile.
    refreshSteamIcons();
    QStringList gameIds;
    const QString gameMapFile = appDataPath + QStringLiteral("/Mouse/UserGameMap.json");
    QMap<QString, GameInfo> loaded;
    if (loadGameMapFromJson(gameMapFile, loaded)) {
        qDebug() << "UserGameMap JSON loaded successfully!";
        gameMap = loaded;
        refreshSteamIcons();
        for (auto it = gameMap.constBegin(); it != gameMap.constEnd(); ++it) {
            gameIds.append(it.key());
            sendInfoDictToQML.insert(it.key(), gameRecord(it.value()));
        }
        for (auto it = steamGameList.constBegin(); it != steamGameList.constEnd(); ++it) {
            if (gameIds.contains(it.key()))
                continue;
            GameInfo g;
            if (!GameInfo::fromList(it.value().toList(), g))
                continue;
            gameIds.append(it.key());
            gameMap.insert(it.key(), g);
            sendInfoDictToQML.insert(it.key(), gameRecord(g));
        }
    } else {
        qDebug() << "================= loadSteamGames (C++) =================";
        for (auto it = steamGameList.constBegin(); it != steamGameList.constEnd(); ++it) {
            GameInfo g;
            if (!GameInfo::fromList(it.value().toList(), g))
                continue;
            gameIds.append(it.key());
            qDebug() << "AppID: " << g.AppID;
            qDebug() << "Game Name: " << g.GameName;
            qDebug() << "Install Dir: " << g.InstallDir;
            qDebug() << "ACF Absolute Path : " << g.ACFPath;
            qDebug() << "Icon Path: " << g.IconPath;
            qDebug() << "ProfileNum  : " << g.GameProfile;
            qDebug() << "Checked  : " << (g.Checked ? 1 : 0);
            qDebug() << QString(55, QLatin1Char('-'));
            gameMap.insert(it.key(), g);
            sendInfoDictToQML.insert(it.key(), gameRecord(g));
        }
        saveStorageToJson(gameMapFile);
    }
    sendInfoDictToQML.insert(QStringLiteral("gameIDList"), gameIds);

    const QVariantMap gpu = devGPU.get_GPUDevicesInfo();
    sendInfoDictToQML.insert(QStringLiteral("gpuDevice"), gpu);
    sendInfoDictToQML.insert(QStringLiteral("gpuNum"), gpu.value(QStringLiteral("gpuNum")).toInt());

    QVariant last = QString();
    // Each other card's own last record, after the last request's; each
    // where its card is listed now.
    QVariantList otherCards;
    // A card not listed now (gpuIndex -1) lends its look to none: the last
    // action is the last one of a card that is here.
    const QList<QVariantMap> list = gpuStoredCardRecords(appDataPath + QStringLiteral("/GPU"), devGPU);
    // Once per start: the cards hold what the file kept, as the page shows.
    if (!cardLooksPutBack) {
        cardLooksPutBack = true;
        putStoredCardLooksBack(list, devGPU);
    }
    int lastAt = -1;
    for (int i = 0; i < list.size() && lastAt < 0; ++i)
        if (list.at(i).value(QStringLiteral("gpuIndex")).toInt() >= 0)
            lastAt = i;
    if (lastAt >= 0)
        last = list.at(lastAt);
    for (int i = 0; i < list.size(); ++i)
        if (i != lastAt && list.at(i).value(QStringLiteral("gpuIndex")).toInt() >= 0)
            otherCards << list.at(i);
    sendInfoDictToQML.insert(QStringLiteral("gpuLastedAction"), last);
    sendInfoDictToQML.insert(QStringLiteral("gpuCardStates"), otherCards);
    favoriteListPending = 1;

    platform::sleepMs(100);
    const QVariantMap mice = devMouse.get_hid_devices_info();
    listedMice = mice;
    sendInfoDictToQML.insert(QStringLiteral("mouseNum"), mice.value(QStringLiteral("mouseNum")).toInt());
    sendInfoDictToQML.insert(QStringLiteral("mouseDevice"), mice);

    platform::sleepMs(100);
    const QVariantMap headset = devHeadphone.get_Headphone_Devices();
    sendInfoDictToQML.insert(QStringLiteral("headphoneNum"), headset.value(QStringLiteral("headphoneNum")).toInt());
    sendInfoDictToQML.insert(QStringLiteral("headphoneDevice"), headset);

    // The start-up flag goes out once, with the first enumeration, even when
    // another section replaced the reply map before it; later enumerations
    // leave the check box and the window alone.
    if (showAtStartPending >= 0)
        sendInfoDictToQML.insert(QStringLiteral("firstrStartAppShowGUI"), showAtStartPending);
    else
        sendInfoDictToQML.remove(QStringLiteral("firstrStartAppShowGUI"));
    showAtStartPending = -1;

    // Firmware runs of an earlier session that ended: told once, with the
    // listing the window asks for when it starts or comes back to the list.
    recheckToolRunsGoing();
    if (!toolRunNotices.isEmpty()) {
        sendInfoDictToQML.insert(QStringLiteral("toolRunsEnded"), toolRunNotices.join(QLatin1Char('\n')));
        sendInfoDictToQML.insert(QStringLiteral("toolRunsEndedRuns"), toolRunNoticeList());
    } else {
        sendInfoDictToQML.remove(QStringLiteral("toolRunsEnded"));
        sendInfoDictToQML.remove(QStringLiteral("toolRunsEndedRuns"));
    }
    toolRunNotices.clear();
    toolRunNoticeFiles.clear();

    sendReply(0);
    markRequestDone();
    // Only now: thousands of failing fetches beside the first listing would
    // take the processor from it.
    startHeaderImageFetch();
}

// ---- code 11 ---------------------------------------------------------------------

void ORVANTA::sectionServerInformation()
{
    qDebug() << "\n\nGET info from server:";
    currentAppVersion = readAppVersion(versionFilePath);
    sendInfoDictToQML.insert(QStringLiteral("updateApp"), 0);
    sendInfoDictToQML.insert(QStringLiteral("dongle_fw_update"), 0);
    sendInfoDictToQML.insert(QStringLiteral("appVersion"), currentAppVersion);

    serverVersionMap = check_NewVersionFromServer();
    if (serverVersionMap.isEmpty()) {
        qDebug() << "Failed to check version from server.";
        // Said, not kept quiet: without a reply the window would take the
        // silence for "up to date" and never re-arm its show-window watch.
        sendInfoDictToQML.insert(QStringLiteral("RESULTS"), -1);
        sendReply(11);
        markRequestDone();
        return;
    }
    qDebug() << "Version check success!";
    sendInfoDictToQML.insert(QStringLiteral("RESULTS"), 1);
    static const char *const linkNames[] = {"HomePage-FAQ", "HomePage-ReleaseNote", "HomePage-ContactUs", "GPU-Support",
                                            "Headset-UserManual", "Mouse-UserManual", "Mouse-ReleaseNote"};
    for (auto it = serverVersionMap.constBegin(); it != serverVersionMap.constEnd(); ++it) {
        const QString category = it.key();
        for (const QVariant &item : it.value()) {
            const QVariantMap m = item.toMap();
            const QString name = m.value(QStringLiteral("name")).toString();
            if (category == QLatin1String("software")) {
                if (m.value(QStringLiteral("version")).toString() != currentAppVersion)
                    sendInfoDictToQML.insert(QStringLiteral("updateApp"), 1);
            } else if (category == QLatin1String("firmware")) {
                firmwareList.insert(name, {{QStringLiteral("name"), name},
                                           {QStringLiteral("version"), m.value(QStringLiteral("version")).toString()},
                                           {QStringLiteral("downloadLink"), m.value(QStringLiteral("downloadLink")).toString()}});
                if (name == QLatin1String("Mouse-Dongle")) {
                    QVariantMap installed;
                    if (readJsonObjectFile(appDataPath + QStringLiteral("/Mouse/dongle_fw_version.json"), installed)) {
                        const QString server = m.value(QStringLiteral("version")).toString();
                        const QString local = installed.value(QStringLiteral("version")).toString();
                        qDebug() << "  Version Server:" << server;
                        qDebug() << "  Version Json:" << local;
                        if (server != local)
                            sendInfoDictToQML.insert(QStringLiteral("dongle_fw_update"), 1);
                    }
                }
            } else if (category == QLatin1String("hyperlink")) {
                for (const char *link : linkNames) {
                    if (name == QLatin1String(link))
                        sendInfoDictToQML.insert(name + QStringLiteral("-Link"), m.value(QStringLiteral("link")).toString());
                }
            }
        }
    }
    sendReply(11);
    markRequestDone();
}

// ---- downloads -------------------------------------------------------------------

namespace {
// The closing lines of a download on standard output or error; its result.
bool reportDownload(const platform::net::DownloadResult &r, const QString &path)
{
    if (!r.ok) {
        err(r.error.startsWith(QLatin1String("Failed to create file: ")) ? r.error
                                                                         : QStringLiteral("InternetOpenUrl failed. Error: ") + r.error);
        return false;
    }
    std::cout << std::endl;
    out(QStringLiteral("Download completed: ") + path);
    return true;
}
} // namespace

bool ORVANTA::downloadFileFromServer(std::wstring url, std::wstring savePath)
{
    const QString path = fromW(savePath);
    bool warnedNoSize = false;
    int lastSent = 0;
    const platform::net::DownloadResult r = platform::net::download(
        fromW(url), path, [&](int64_t received, int64_t total) {
            if (total <= 0) {
                if (!warnedNoSize) {
                    err(QStringLiteral("HttpQueryInfo failed. Cannot determine file size. Downloading without progress."));
                    warnedNoSize = true;
                }
                return;
            }
            const int percent = static_cast<int>(received * 100 / total);
            std::cout << "\rDownloading: " << percent << "% completed..." << std::flush;
            // Once per percent: each reply copies the whole reply map to the
            // window, and one per piece would pile up faster than it is taken.
            if (percent >= 1 && percent <= 100 && percent != lastSent) {
                lastSent = percent;
                sendInfoDictToQML.insert(QStringLiteral("downloadFile"), 1);
                sendInfoDictToQML.insert(QStringLiteral("InstallApp"), 0);
                sendInfoDictToQML.insert(QStringLiteral("progress"), percent);
                sendProgressReply(7);
            }
        });
    lastDownloadError = r.ok ? QString() : r.error;
    return reportDownload(r, path);
}

bool ORVANTA::downloadFileFromServerHeadphone(std::wstring url, std::wstring savePath)
{
    const QString path = fromW(savePath);
    const platform::net::DownloadResult r = platform::net::download(fromW(url), path, [](int64_t received, int64_t total) {
        if (total > 0)
            std::cout << "\rDownloading: " << received * 100 / total << "% completed..." << std::flush;
    });
    lastDownloadError = r.ok ? QString() : r.error;
    return reportDownload(r, path);
}

namespace {
// Downloads a link into folder under its own file name and verifies it; a
// file that fails verification is deleted. Returns the file path, or empty.
QString fetchVerified(ORVANTA *worker, const QString &link, const QString &folder, bool withProgress,
                      const fwsupport::DownloadVerifier &verifier, QString *fileNameOut = nullptr)
{
    const QString fileName = fwsupport::fileNameFromLink(link);
    if (fileNameOut)
        *fileNameOut = fileName;
    if (!fwsupport::isAcceptedDownloadName(fileName)) {
        qWarning() << "Refused a download whose file name is not a plain name:" << fileName;
        return QString();
    }
    const QString path = folder + QLatin1Char('/') + fileName;
    const bool ok = withProgress ? worker->downloadFileFromServer(link.toStdWString(), path.toStdWString())
                                 : worker->downloadFileFromServerHeadphone(link.toStdWString(), path.toStdWString());
    if (!ok)
        return QString();
    QString why;
    if (!verifier.verify(fileName, path, &why)) {
        qWarning() << "Download verification failed:" << why;
        QFile::remove(path);
        return QString();
    }
    return path;
}
} // namespace

// ---- code 7 ----------------------------------------------------------------------

void ORVANTA::sectionAppUpdate()
{
    qDebug() << "======================== check new version and update ================================";
    serverVersionMap = check_NewVersionFromServer();
    // A failed update is said, with its reason, and the window lets the user retry.
    auto sendFailure = [this](const QString &why) {
        qWarning().noquote() << "Application update failed:" << why;
        sendInfoDictToQML.insert(QStringLiteral("downloadFile"), 0);
        sendInfoDictToQML.insert(QStringLiteral("InstallApp"), 0);
        sendInfoDictToQML.insert(QStringLiteral("RESULTS"), -1);
        sendInfoDictToQML.insert(QStringLiteral("updateError"), why);
        sendReply(7);
        sendInfoDictToQML.remove(QStringLiteral("RESULTS"));
        sendInfoDictToQML.remove(QStringLiteral("updateError"));
    };
    if (serverVersionMap.isEmpty()) {
        // Said, as a failed code-11 check is: silence would leave the window
        // waiting on a click that never gets an answer.
        qDebug() << "Failed to check version from server.";
        sendInfoDictToQML.insert(QStringLiteral("updateCheckFailed"), 1);
        sendFailure(QStringLiteral("the update server cannot be reached."));
        sendInfoDictToQML.remove(QStringLiteral("updateCheckFailed"));
        markRequestDone();
        return;
    }
    const QString folder = platform::appDataDir() + QStringLiteral("/Updates");
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    fwsupport::DownloadVerifier verifier;
    bool verifierLoaded = false;

    for (auto it = serverVersionMap.constBegin(); it != serverVersionMap.constEnd(); ++it) {
        qDebug() << "Category:" << it.key();
        if (it.key() != QLatin1String("software"))
            continue;
        for (const QVariant &item : it.value()) {
            const QVariantMap m = item.toMap();
            const QString version = m.value(QStringLiteral("version")).toString();
            const QString link = m.value(QStringLiteral("downloadLink")).toString();
            qDebug() << "  Name:" << m.value(QStringLiteral("name")).toString();
            qDebug() << "  Version:" << version;
            qDebug() << "  Download Link:" << link;
            if (version == currentAppVersion)
                continue;
            sendInfoDictToQML.insert(QStringLiteral("downloadFile"), 1);
            sendInfoDictToQML.insert(QStringLiteral("InstallApp"), 0);
            sendInfoDictToQML.insert(QStringLiteral("new_version"), version);
            // A retry starts from nothing, not from the last attempt's percent.
            sendInfoDictToQML.remove(QStringLiteral("progress"));
            sendReply(7);

            bool downloaded = false;
            QString failure;
            const QString installerName = QStringLiteral("ZENTAVO_ORVANTA_") + version + QStringLiteral(".exe");
            const QString installer = folder + QLatin1Char('/') + installerName;
            if (fwsupport::isAcceptedDownloadName(version) && fwsupport::isAcceptedDownloadName(installerName)) {
                if (downloadFileFromServer(link.toStdWString(), installer.toStdWString())) {
                    if (!verifierLoaded) {
                        verifier = fwsupport::DownloadVerifier::fromSetting();
                        verifierLoaded = true;
                    }
                    QString why;
                    // Only the digest listed for the installer's own file name counts:
                    // the digest of whatever file the link names would let the version
                    // document run any listed file as the installer.
                    if (verifier.verify(installerName, installer, &why)) {
                        downloaded = true;
                    } else {
                        qWarning() << "Installer verification failed:" << why;
                        QFile::remove(installer);
                        failure = !fwsupport::DownloadVerifier::isConfigured()
                            ? QStringLiteral("the installer cannot be verified: no download manifest is configured.")
                            : verifier.isEmpty()
                            ? QStringLiteral("the installer cannot be verified: the download manifest could not be read.")
                            : QStringLiteral("the installer did not pass verification (") + why + QStringLiteral(").");
                    }
                } else {
                    failure = QStringLiteral("the download did not complete (") + lastDownloadError + QStringLiteral(").");
                }
            } else {
                qWarning() << "Refused an update whose version text is not a plain name:" << version;
                failure = QStringLiteral("the server offered a version name that is refused.");
            }

            if (downloaded) {
                out(QStringLiteral("File downloaded successfully!"));
                QFile::setPermissions(installer, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
                // The window hides itself on "InstallApp" 1: that goes out only
                // once the installer runs. One that cannot start (not a program
                // for this system, a folder mounted noexec) is said on the
                // still visible window instead.
                QString startError;
                bool overran = false;
                int exitCode = -1;
                const bool started = runHiddenAndWait(installer, QStringList(), [this] {
                    sendInfoDictToQML.insert(QStringLiteral("InstallApp"), 1);
                    sendInfoDictToQML.insert(QStringLiteral("updateApp"), 0);
                    sendReply(7);
                }, &startError, &overran, &exitCode);
                if (started && !overran && exitCode != 0) {
                    // It ran and failed: the hidden window comes back with the reason.
                    sendInfoDictToQML.insert(QStringLiteral("updateApp"), 1);
                    sendFailure(exitCode > 0 ? QStringLiteral("the installer failed (exit code %1).").arg(exitCode)
                                             : QStringLiteral("the installer ended abnormally (it was killed or crashed)."));
                } else if (!started) {
                    sendFailure(QStringLiteral("the installer could not be started (") + startError + QStringLiteral(")."));
                } else if (overran) {
                    // A hung installer must not hold the worker (and every
                    // later request) for ever.
                    const int seconds = installerLimitMs() / 1000;
                    const QString limit = seconds % 60 != 0 ? QStringLiteral("%1 s").arg(seconds)
                                          : seconds == 60    ? QStringLiteral("1 minute")
                                                             : QStringLiteral("%1 minutes").arg(seconds / 60);
                    sendFailure(QStringLiteral("the installer was still running after ") + limit
                                + QStringLiteral(" and was ended."));
                }
            } else {
                out(QStringLiteral("Download failed!"));
                // Tell the window, so it takes the progress down and lets the user retry.
                sendFailure(failure);
            }
            sendInfoDictToQML.insert(QStringLiteral("Control"), -1);
            sendInfoDictToQML.insert(QStringLiteral("InstallApp"), 0);
        }
    }
    markRequestDone();
}

// ---- code 8 ----------------------------------------------------------------------

void ORVANTA::sectionHeadsetFirmware()
{
    sendInfoDictToQML.insert(QStringLiteral("Info"), QString());
    sendInfoDictToQML.insert(QStringLiteral("Status"), 0);
    const int runStep = requestInt(QStringLiteral("runStep"));
    const QString headphoneFolder = appDataPath + QStringLiteral("/Headphone");
    // No new download (which replaces the image a running flash reads) nor
    // a second flash while one of the headset runs, from any session.
    platform::FlashClaim claim(kHeadsetFlash);
    if ((runStep == 1 || runStep == 2) && !claim.claimed()) {
        const QString why = flashRunningText();
        qWarning().noquote() << "Headset firmware request refused:" << why;
        sendInfoDictToQML.insert(QStringLiteral("Status"), 7);
        sendInfoDictToQML.insert(QStringLiteral("Info"), why);
        sendInfoDictToQML.insert(QStringLiteral("Refused"), why);
        sendReply(8);
        sendInfoDictToQML.remove(QStringLiteral("Refused"));
        markRequestDone();
        return;
    }
    const LentFlashClaim lent(this, claim);
    if (runStep == 1) {
        qDebug() << "Headphone: download bin file";
        const fwsupport::DownloadVerifier verifier = fwsupport::DownloadVerifier::fromSetting();
        binFileName_headsetMP.clear();
        binFileName_headsetMic.clear();
        if (!fwsupport::DownloadVerifier::isConfigured())
            headsetFwRefusal = QStringLiteral("Not installed: no download manifest is configured to verify the firmware.");
        else if (verifier.isEmpty())
            headsetFwRefusal = QStringLiteral("Not installed: the download manifest could not be read.");
        else
            headsetFwRefusal = QStringLiteral("Not installed: the firmware could not be downloaded and verified.");
        for (auto it = firmwareList.constBegin(); it != firmwareList.constEnd(); ++it) {
            const bool mp = it.key() == QLatin1String("Headset-MP");
            if (!mp && it.key() != QLatin1String("Headset-Mic"))
                continue;
            const QVariantMap &rec = it.value();
            const QString link = rec.value(QStringLiteral("downloadLink")).toString();
            qDebug() << "  Name:" << rec.value(QStringLiteral("name")).toString();
            qDebug() << "  Version:" << rec.value(QStringLiteral("version")).toString();
            qDebug() << "  Download Link:" << link;
            QString binName;
            const QString label = mp ? QStringLiteral("binFileName_headsetMP") : QStringLiteral("binFileName_headsetMic");
            // Only an image that arrived and verified is kept for the install.
            const bool fetched = !fetchVerified(this, link, headphoneFolder, false, verifier, &binName).isEmpty();
            QString &kept = mp ? binFileName_headsetMP : binFileName_headsetMic;
            kept = fetched ? binName : QString();
            qDebug() << (mp ? "binFileName_headsetMP: " : "binFileName_headsetMic: ") << kept;
            if (fetched) {
                out(label + QStringLiteral(" downloaded successfully!"));
                sendInfoDictToQML.insert(QStringLiteral("runStep"), 1);
            } else {
                out(label + QStringLiteral(" downloaded fail!"));
            }
        }
        sendReply(8);
    } else if (runStep == 2) {
        qDebug() << "Headphone: install new FW";
        const int sw = requestInt(QStringLiteral("FwSwitch"));
        QString fwName, fwVersion, binName;
        if (sw == 1) {
            fwName = QStringLiteral("Headset-MP");
            fwVersion = QStringLiteral("v8");
            binName = binFileName_headsetMP;
        } else if (sw == 2) {
            fwName = QStringLiteral("Headset-Mic");
            fwVersion = QStringLiteral("v8-2");
            binName = binFileName_headsetMic;
        }
        if (!fwName.isEmpty() && binName.isEmpty()) {
            // Nothing verified to install: say so instead of running the tool
            // on no file, which the window would show as a missing headset.
            const QString why = headsetFwRefusal.isEmpty()
                ? QStringLiteral("Not installed: the firmware has not been downloaded.") : headsetFwRefusal;
            qWarning().noquote() << "Headset firmware install refused:" << why;
            sendInfoDictToQML.insert(QStringLiteral("Status"), 7);
            sendInfoDictToQML.insert(QStringLiteral("Info"), why);
            sendInfoDictToQML.insert(QStringLiteral("Refused"), why);
            sendReply(8);
            sendInfoDictToQML.remove(QStringLiteral("Refused"));
        } else if (!fwName.isEmpty()) {
            qDebug() << "binFileName: " << binName;
            const QString binPath = headphoneFolder + QLatin1Char('/') + binName;
            const bool ok = runCommandAndCaptureStdout(fwName, fwVersion, binPath.toStdString());
            out(ok ? QStringLiteral("headsetMP firmware install successfully!") : QStringLiteral("headsetMP firmware install fail!"));
        }
    }
    markRequestDone();
}

// ---- codes 9 and 10 --------------------------------------------------------------

namespace {
// One outcome reply of a mouse or receiver run ("Control" 9).
// refused: the reason when our own safeguard refused the run.
void sendMouseRunOutcome(ORVANTA *w, int fwSwitch, int status, const QString &info, const QString &refused)
{
    w->sendInfoDictToQML.insert(QStringLiteral("FwSwitch"), fwSwitch);
    w->sendInfoDictToQML.insert(QStringLiteral("Status"), status);
    w->sendInfoDictToQML.insert(QStringLiteral("Info"), info);
    if (!refused.isEmpty())
        w->sendInfoDictToQML.insert(QStringLiteral("Refused"), refused);
    w->sendReply(9);
    w->sendInfoDictToQML.remove(QStringLiteral("Refused"));
}
} // namespace

void ORVANTA::sectionMouseFirmware(int code)
{
    const QString mouseFolder = appDataPath + QStringLiteral("/Mouse");
    const int sw = requestInt(QStringLiteral("FwSwitch"));
    // While a flash of the mouse or its receiver runs, from any session,
    // neither a flash nor an unpack (which replaces the folder the running
    // flash reads) starts; held until this request's flash has ended.
    platform::FlashClaim claim(kMouseFlash);
    if (!claim.claimed()) {
        const QString why = flashRunningText();
        qWarning().noquote() << "Mouse firmware request" << code << "refused:" << why;
        if (code == 9 && sw != 2) {
            sendInfoDictToQML.insert(QStringLiteral("download_completed"), -1);
            sendInfoDictToQML.insert(QStringLiteral("FwSwitch"), 0);
            sendInfoDictToQML.insert(QStringLiteral("Status"), 0);
            sendInfoDictToQML.insert(QStringLiteral("Info"), why);
            sendInfoDictToQML.insert(QStringLiteral("Refused"), why);
            sendReply(9);
            sendInfoDictToQML.remove(QStringLiteral("Refused"));
        } else if (code == 9 || sw == 1) {
            sendMouseRunOutcome(this, code == 9 ? 2 : 1, -1, why, why);
        }
        markRequestDone();
        return;
    }
    const LentFlashClaim lent(this, claim);
    if (code == 10) {
        qDebug() << "MOUSE: install new FW";
        sendInfoDictToQML.insert(QStringLiteral("Info"), QString());
        sendInfoDictToQML.insert(QStringLiteral("Status"), 0);
        if (sw == 1) {
            bool ok = false;
            if (mouse_FW_package.isEmpty()) {
                qWarning() << "No mouse firmware package has been unpacked in this run";
                sendMouseRunOutcome(this, 1, -1, QStringLiteral("Fail...!"), QString());
            } else {
                ok = runCommandAndCaptureStdout_MouseFW((mouseFolder + QLatin1Char('/') + mouse_FW_package).toStdString());
            }
            out(ok ? QStringLiteral("MOUSE install new FW successfully!") : QStringLiteral("MOUSE install new FW fail!"));
        }
        markRequestDone();
        return;
    }

    sendInfoDictToQML.insert(QStringLiteral("download_completed"), -1);
    sendInfoDictToQML.insert(QStringLiteral("Info"), QString());
    sendInfoDictToQML.insert(QStringLiteral("Status"), 0);
    qDebug() << "Mouse: download bin file";
    auto isMouseItem = [](const QString &n) { return n == QLatin1String("Mouse-RF") || n == QLatin1String("Mouse-NXP"); };
    for (auto it = serverVersionMap.constBegin(); it != serverVersionMap.constEnd(); ++it) {
        qDebug() << "Category:" << it.key();
        if (it.key() != QLatin1String("firmware"))
            continue;
        for (const QVariant &item : it.value()) {
            const QVariantMap m = item.toMap();
            const QString name = m.value(QStringLiteral("name")).toString();
            if (isMouseItem(name))
                sendInfoDictToQML.insert(name, m.value(QStringLiteral("version")).toString());
        }
    }
    bool unpacked = false;
    fwsupport::DownloadVerifier verifier;
    bool verifierLoaded = false;
    for (auto it = serverVersionMap.constBegin(); it != serverVersionMap.constEnd() && !unpacked; ++it) {
        qDebug() << "Category:" << it.key();
        if (it.key() != QLatin1String("firmware"))
            continue;
        for (const QVariant &item : it.value()) {
            const QVariantMap m = item.toMap();
            const QString name = m.value(QStringLiteral("name")).toString();
            if (!isMouseItem(name))
                continue;
            const QString link = m.value(QStringLiteral("downloadLink")).toString();
            qDebug() << "  Name:" << name;
            qDebug() << "  Version:" << m.value(QStringLiteral("version")).toString();
            qDebug() << "  Download Link:" << link;
            const QString packageFile = fwsupport::fileNameFromLink(link);
            qDebug() << "mouse_FW_package: " << packageFile;
            if (!verifierLoaded) {
                verifier = fwsupport::DownloadVerifier::fromSetting();
                verifierLoaded = true;
            }
            const QString archive = fetchVerified(this, link, mouseFolder, false, verifier);
            if (archive.isEmpty()) {
                sendInfoDictToQML.insert(QStringLiteral("download_completed"), -1);
                out(QStringLiteral("mouse_FW_package downloaded fail!"));
                continue;
            }
            const QString package = fwsupport::packageNameOf(packageFile);
            qDebug() << "mouse_FW_package: " << package;
            out(QStringLiteral("mouse_FW_package downloaded successfully!"));
            if (fwsupport::unpackPackage(archive, mouseFolder, package)) {
                mouse_FW_package = package;
                sendInfoDictToQML.insert(QStringLiteral("download_completed"), 1);
                unpacked = true;
                break;
            }
        }
    }

    if (sw == 2) {
        bool ok = false;
        if (!unpacked) {
            // Never flash a package left over from an earlier download.
            qWarning() << "The receiver firmware package could not be downloaded; nothing is flashed";
            sendMouseRunOutcome(this, 2, -1, QStringLiteral("Fail...!"), QString());
        } else {
            ok = runCommandAndCaptureStdout_MouseDongle((mouseFolder + QLatin1Char('/') + mouse_FW_package).toStdString());
        }
        out(ok ? QStringLiteral("MOUSE DONGLE install new FW successfully!") : QStringLiteral("MOUSE DONGLE install new FW fail!"));
    } else {
        sendInfoDictToQML.insert(QStringLiteral("FwSwitch"), 0);
        sendReply(9);
    }
    markRequestDone();
}

// ---- tool runs -------------------------------------------------------------------

std::string executableFolder()
{
    return platform::programDir().toStdString();
}

bool ORVANTA::runCommandAndCaptureStdout(QString fw_name, QString fw_version, std::string binPath)
{
    const QString toolFolder = QString::fromStdString(executableFolder()) + QStringLiteral("/setupFile/headphone/FW_Update");
    bool finalSent = false;
    auto sendStatus = [this](int status, const QString &info) {
        sendInfoDictToQML.insert(QStringLiteral("Status"), status);
        sendInfoDictToQML.insert(QStringLiteral("Info"), info);
        sendReply(8);
    };
    struct Marker { const char *text; int status; const char *info; bool final; };
    static const Marker markers[] = {
        {"OTA read device info success", 1, "OTA read device info success", false},
        {"Read device info FAIL", 2, "OTA read device info fail", true},
        {"Please hold the power off button", 3, "Please hold the power off button", false},
        {"%", 4, nullptr, false},
        {"OTA SUCCESS", 5, "OTA SUCCESS", true},
        {"waiting for hold the power off button timeout", 6, "waiting for hold the power off button timeout", true},
    };
    // Each marker is acted on as soon as it has arrived: the tool writes its
    // percentages, and sometimes its last marker, without a line end.
    const auto cut = [](const QByteArray &text, bool) {
        int end = 0;
        for (const Marker &mk : markers) {
            const int at = text.indexOf(mk.text);
            if (at >= 0 && (end == 0 || at + int(qstrlen(mk.text)) < end))
                end = at + int(qstrlen(mk.text));
        }
        return end;
    };
    const ToolRunResult run = runTool(toolFolder + QStringLiteral("/Ravik_FW_mptool.exe"),
                                      {QString::fromStdString(binPath)}, toolFolder, cut, [&](const QString &line) {
        // One run, one outcome: what the tool writes after it is only logged.
        if (finalSent) {
            if (!line.trimmed().isEmpty())
                qDebug().noquote() << "Headset tool, after its outcome:" << line;
            return;
        }
        sendInfoDictToQML.insert(QStringLiteral("Control"), 8);
        sendInfoDictToQML.insert(QStringLiteral("Status"), 0);
        for (const Marker &mk : markers) {
            if (!line.contains(QLatin1String(mk.text)))
                continue;
            QString info = mk.info ? QString::fromLatin1(mk.info) : QString(line).remove(QLatin1Char('%')).trimmed();
            if (mk.status == 4) {
                // A percentage: only the latest matters, so a tool that writes
                // them faster than the window takes them piles nothing up.
                sendInfoDictToQML.insert(QStringLiteral("Status"), 4);
                sendInfoDictToQML.insert(QStringLiteral("Info"), info);
                sendProgressReply(8);
                break;
            }
            sendStatus(mk.status, info);
            if (mk.final)
                finalSent = true;
            if (mk.status == 5) {
                // The headset has the firmware either way: only the record is missing.
                if (!writeJsonObjectFile(appDataPath + QStringLiteral("/Headphone/fw_version.json"),
                                         {{QStringLiteral("name"), fw_name}, {QStringLiteral("version"), fw_version}}))
                    qWarning() << "The headset's new firmware version could not be recorded";
            }
            break;
        }
    }, heldFlashClaim, kHeadsetFlash);
    if (run.refused) {
        // Our own safeguard, told as ours.
        sendInfoDictToQML.insert(QStringLiteral("Refused"), run.startError);
        sendStatus(7, run.startError);
        sendInfoDictToQML.remove(QStringLiteral("Refused"));
        return false;
    }
    if (!run.started) {
        err(run.startError);
        sendStatus(7, run.startError);
        return false;
    }
    out(QStringLiteral("Process exited with code: ") + QString::number(static_cast<unsigned>(run.exitCode)));
    if (!finalSent)
        sendStatus(7, QStringLiteral("Process exited with code: ") + QString::number(static_cast<unsigned>(run.exitCode)));
    return true;
}

// The .reported files of runs told at an earlier start: the newest kept for
// a look by hand, the rest (and any older than a month) removed.
static void pruneReportedToolRuns(const QDir &runs)
{
    const int keep = 20;
    const QDateTime monthAgo = QDateTime::currentDateTimeUtc().addDays(-30);
    const QFileInfoList reported = runs.entryInfoList({QStringLiteral("*.log.reported")}, QDir::Files | QDir::Hidden,
                                                      QDir::Time);
    for (int i = 0; i < reported.size(); ++i)
        if (i >= keep || reported.at(i).lastModified().toUTC() < monthAgo)
            QFile::remove(reported.at(i).filePath());
}

void ORVANTA::reportToolRunsLeftBehind()
{
    // A run seen to its end removes its output file; one that is still there
    // outlived the session that started it.
    const QDir runs(platform::appDataDir() + QStringLiteral("/ToolRuns"));
    pruneReportedToolRuns(runs);
    toolRunsGoing.clear();
    // The newest few, oldest first: a folder filled by hand must not hold
    // the start, nor fill the window with notices (the rest wait).
    const int most = 20;
    const QFileInfoList left = runs.entryInfoList({QStringLiteral("*.log")}, QDir::Files, QDir::Time | QDir::Reversed);
    for (int i = qMax(0, left.size() - most); i < left.size(); ++i)
        tellToolRunIfEnded(left.at(i).filePath(), true);
}

void ORVANTA::recheckToolRunsGoing()
{
    const QStringList going = toolRunsGoing;
    toolRunsGoing.clear();
    for (const QString &path : going)
        tellToolRunIfEnded(path, false);
    watchToolRunsGoing();
}

void ORVANTA::watchToolRunsGoing()
{
    std::vector<std::unique_ptr<platform::ToolRunEndWatch>> kept;
    for (const QString &path : qAsConst(toolRunsGoing)) {
        auto same = std::find_if(toolRunWatches.begin(), toolRunWatches.end(),
                                 [&](const auto &w) { return w && w->path() == path; });
        if (same != toolRunWatches.end()) {
            kept.push_back(std::move(*same));
            continue;
        }
        kept.push_back(std::make_unique<platform::ToolRunEndWatch>(path, [this] {
            toolRunEndSeen.store(true, std::memory_order_release);
            arrivals.post();
        }));
    }
    toolRunWatches = std::move(kept);  // those of runs told are ended here
}

// A run that was going at the start ended while the program runs: the
// window hears of it at once, not only with the next listing.
void ORVANTA::tellToolRunsEndedMeanwhile()
{
    recheckToolRunsGoing();
    if (toolRunNotices.isEmpty())
        return;
    emit dataChanged(QVariantMap{{QStringLiteral("Control"), 14},
                                 {QStringLiteral("toolRunsEnded"), toolRunNotices.join(QLatin1Char('\n'))},
                                 {QStringLiteral("toolRunsEndedRuns"), toolRunNoticeList()}});
    toolRunNotices.clear();
    toolRunNoticeFiles.clear();
}

// Each notice with the name the window confirms it by, one at a time.
QVariantList ORVANTA::toolRunNoticeList() const
{
    QVariantList runs;
    for (int i = 0; i < toolRunNotices.size() && i < toolRunNoticeFiles.size(); ++i)
        runs.append(QVariantMap{{QStringLiteral("file"), toolRunNoticeFiles.at(i)},
                                {QStringLiteral("text"), toolRunNotices.at(i)}});
    return runs;
}

void ORVANTA::tellToolRunIfEnded(const QString &path, bool atStart)
{
    const QString name = QFileInfo(path).fileName();
    if (toolRunsAwaitingShow.contains(name))
        return;  // told in this session; the window has yet to confirm it
    QFile f(path);
    QString why;
    if (platform::openRegularFileForReading(f, why) != platform::OpenRegular::Opened) {
        if (atStart)
            qWarning().noquote() << "A firmware tool's output cannot be read:" << why;
        return;
    }
    // A run still going holds the file's lock through its host, and its
    // processes carry its mark whatever they did with their streams (or to
    // the host): told once it has ended.
    if ((::flock(f.handle(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        || platform::userProcessWithEnvironment(platform::toolRunMark(path))) {
        if (atStart)
            qWarning().noquote() << "A firmware tool started by an earlier session of the program is still running; its output goes to"
                                 << path;
        toolRunsGoing.append(path);
        return;
    }
    // Its last lines tell its outcome; the rest stays in the file (of which
    // a run keeps no more than its last 64 KiB anyway).
    f.seek(qMax<qint64>(0, f.size() - 64 * 1024));
    const QByteArray end = f.read(64 * 1024);
    const QString tail = QString::fromUtf8(end.right(2048)).trimmed();
    qWarning().noquote() << "A firmware tool run outlived the last session of the program; the end of its output ("
                                 + path + QStringLiteral("):\n") + tail;
    // Marked told only once the window confirms it showed the notice
    // (markToolRunsShown): a start killed in between tells it again.
    toolRunNotices.append(fwsupport::leftRunNotice(name, end));
    toolRunNoticeFiles.append(name);
    toolRunsAwaitingShow.insert(name, path);
}

void ORVANTA::markToolRunsShown()
{
    QStringList shown;
    {
        QMutexLocker l(&toolRunShownLock);
        shown.swap(toolRunsShownByWindow);
    }
    for (const QString &name : qAsConst(shown)) {
        // Only a run this worker told: the window names no other file.
        const QString path = toolRunsAwaitingShow.take(name);
        if (path.isEmpty())
            continue;
        const QString reported = path + QStringLiteral(".reported");
        QFile::remove(reported);
        if (!QFile::rename(path, reported))
            qWarning().noquote() << "A firmware tool run's notice was shown but cannot be marked told:" << path;
    }
}

namespace {
enum class MouseRun { Dongle, Mouse };
}

static bool runMouseScript(ORVANTA *w, MouseRun kind, const std::string &workDirStr)
{
    const int fwSwitch = kind == MouseRun::Dongle ? 2 : 1;
    bool finalSent = false;
    bool dongleSuccess = false;
    int balance = 0;
    auto sendOutcome = [&](int status, const QString &info) {
        sendMouseRunOutcome(w, fwSwitch, status, info, QString());
        finalSent = true;
    };
    const QString wanted = kind == MouseRun::Dongle ? QStringLiteral("Dongle.bat") : QStringLiteral("FW.bat");
    // The package's own spelling of the script, as its makers' system finds it.
    const QString found = fwsupport::entryIgnoringCase(QString::fromStdString(workDirStr), wanted, false);
    const QString script = found.isEmpty() ? wanted : found;
    // "Completed." counts as soon as it has arrived; a return code only with
    // its line end, as its digits may still be coming.
    const auto cut = [](const QByteArray &text, bool lineEnded) {
        static const QByteArray completed("Completed.");
        if (lineEnded || text.contains("return code:"))
            return 0;
        const int at = text.indexOf(completed);
        return at < 0 ? 0 : at + completed.size();
    };
    const ToolRunResult run = runTool(QStringLiteral("/bin/sh"), {script}, QString::fromStdString(workDirStr), cut,
                                      [&](const QString &line) {
        printConsoleLine(QStringLiteral("[stdout] ") + line);
        // One run, one outcome, as for the headset: what the script writes
        // after it is only logged.
        if (finalSent)
            return;
        w->sendInfoDictToQML.insert(QStringLiteral("Control"), 9);
        w->sendInfoDictToQML.insert(QStringLiteral("FwSwitch"), fwSwitch);
        w->sendInfoDictToQML.insert(QStringLiteral("Status"), 0);
        const QLatin1String returnCode("return code:");
        if (line.contains(returnCode)) {
            // The whole number after the marker: a code such as 10 ends in a
            // 0 but is a failure. Anything but a plain number is no 0.
            bool isNumber = false;
            const int code = line.mid(line.lastIndexOf(returnCode) + returnCode.size()).trimmed().toInt(&isNumber);
            const bool zero = isNumber && code == 0;
            if (kind == MouseRun::Dongle) {
                if (zero)
                    dongleSuccess = true;
            } else {
                balance += zero ? 1 : -1;
            }
            return;
        }
        if (!line.contains(QLatin1String("Completed.")))
            return;
        if (kind == MouseRun::Dongle && dongleSuccess) {
            out(QStringLiteral("[Info] Completed.!"));
            sendOutcome(1, QStringLiteral("All tasks completed."));
            const auto rec = w->firmwareList.constFind(QStringLiteral("Mouse-Dongle"));
            if (rec != w->firmwareList.constEnd()) {
                const QString path = w->appDataPath + QStringLiteral("/Mouse/dongle_fw_version.json");
                qDebug() << "Completed, save fw version!";
                qDebug() << path;
                if (!writeJsonObjectFile(path, {{QStringLiteral("name"), rec->value(QStringLiteral("name")).toString()},
                                                {QStringLiteral("version"), rec->value(QStringLiteral("version")).toString()}}))
                    qWarning() << "The receiver's new firmware version could not be recorded:" << path;
            }
        } else if (kind == MouseRun::Mouse && balance == 2) {
            out(QStringLiteral("[Info] All tasks completed.!"));
            sendOutcome(1, QStringLiteral("All tasks completed."));
        } else {
            out(QStringLiteral("[Info] Fail...!"));
            sendOutcome(-1, QStringLiteral("Fail...!"));
        }
    }, w->heldFlashClaim, kMouseFlash);
    if (run.refused) {
        sendMouseRunOutcome(w, fwSwitch, -1, run.startError, run.startError);
        return false;
    }
    if (!run.started) {
        err(run.startError);
        sendOutcome(-1, QStringLiteral("Fail...!"));
        return false;
    }
    out(QStringLiteral("Process exited with code: ") + QString::number(static_cast<unsigned>(run.exitCode)));
    // One run, one outcome: silence after the outcome ends the tool quietly.
    if (!finalSent)
        sendOutcome(-1, QStringLiteral("Fail...!"));
    return true;
}

bool ORVANTA::runCommandAndCaptureStdout_MouseFW(std::string workDirStr)
{
    return runMouseScript(this, MouseRun::Mouse, workDirStr);
}

bool ORVANTA::runCommandAndCaptureStdout_MouseDongle(std::string workDirStr)
{
    return runMouseScript(this, MouseRun::Dongle, workDirStr);
}

QByteArray ORVANTA::OnlyReadOutput(QString devicePath)
{
    QByteArray report(64, '\0');
    if (devicePath.isEmpty()) {
        qDebug() << "OnlyReadOutput(): devpath is null / empty";
        return report;
    }
    // The process-wide HID lock around the open and the close, as the
    // listener takes it; not while the read waits.
    std::unique_ptr<platform::hidio::Handle> device;
    {
        std::lock_guard<std::mutex> lock(DEV_MOUSE::hidMutex);
        device = platform::hidio::open(devicePath.toUtf8());
    }
    if (!device) {
        qDebug() << "OnlyReadOutput(): hid_open_path() failed";
        return report;
    }
    uint8_t buffer[64] = {};
    const int n = device->read(buffer, sizeof buffer, 200);
    if (n == 0) {
        qDebug() << "OnlyReadOutput(): No data (device idle)";
    } else if (n < 0) {
        qDebug() << "OnlyReadOutput(): hid_read() failed";
    } else {
        const QByteArray bytes(reinterpret_cast<const char *>(buffer), n);
        qDebug() << "OnlyReadOutput(): Read" << n << "bytes";
        for (int i = 0; i < bytes.size(); i += 16)
            qDebug().noquote() << bytes.mid(i, 16).toHex(' ');
        report.replace(0, bytes.size(), bytes);
    }
    std::lock_guard<std::mutex> lock(DEV_MOUSE::hidMutex);
    device.reset();
    return report;
}
