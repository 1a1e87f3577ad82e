#include "ORVANTA.h"

#include "platform/paths/AppPaths.h"
#include "platform/settings/Settings.h"
#include "platform/sleep/Sleeper.h"
#include "platform/urlopen/UrlOpener.h"
#include "util/utility.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QUrl>

#include <cstdio>
#include <exception>

namespace {
// How long the destructor waits before it says that a section holds it up.
constexpr unsigned long kDestructorNoticeMs = 5000;

int variantToInt(const QVariant &v)
{
    bool ok = false;
    const int n = v.toInt(&ok);
    return ok ? n : 0;
}

} // namespace

ORVANTA::ORVANTA() : QThread(nullptr)
{
    appDataPath = platform::appDataDir();
    versionFilePath = appDataPath + QStringLiteral("/version.txt");
    startAppFilePath = appDataPath + QStringLiteral("/startApp.txt");
}

ORVANTA::~ORVANTA()
{
    ORVANTA::stopThread();
    qDebug() << "~ORVANTA()";
    if (!wait(kDestructorNoticeMs)) {
        qWarning() << "~ORVANTA(): the worker is still inside a section; waiting for it to end";
        wait();
    }
    // Turns run outside run() (tests) leave the image fetch to us.
    stopHeaderImageFetch();
    // Their threads post to the wake signal, which goes before them.
    toolRunWatches.clear();
}

QVariantMap ORVANTA::getData() const
{
    return data;
}

QVariantMap ORVANTA::getDataList() const
{
    return dataList;
}

bool ORVANTA::openLink(const QString &address) const
{
    // Not the toolkit's desktop services: they start the opener with every
    // descriptor of ours and the signals we ignore.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        qWarning() << "Link not opened: not a valid https address:" << address;
        return false;
    }
    if (!platform::urlOpener().open(url)) {
        qWarning() << "Link could not be handed to the desktop:" << url.toString();
        return false;
    }
    return true;
}

void ORVANTA::toolRunNoticesShown(const QStringList &names)
{
    {
        QMutexLocker l(&toolRunShownLock);
        toolRunsShownByWindow.append(names);
    }
    toolRunShownSeen.store(true, std::memory_order_release);
    arrivals.post();
}

void ORVANTA::setForegroundSource(ForegroundSource *source)
{
    foregroundSource = source;
}

ForegroundSource &ORVANTA::currentForegroundSource() const
{
    return foregroundSource ? *foregroundSource : monitorQueueSource();
}

// ---- worker-object convention ------------------------------------------------

void ORVANTA::setData(QVariantMap map)
{
    if (map == data)
        return;
    data = map;
    emit dataChanged(data);
}

void ORVANTA::setDataList(QVariantMap map)
{
    if (map == dataList)
        return;
    dataList = map;
    emit dataListChanged(dataList);
}

void ORVANTA::receiveDataFromQML(QVariantMap map)
{
    QMutexLocker l(&requestMapLock);
    dataFromQML = map;
    ++requestGeneration;
    requestsPosted.store(requestGeneration, std::memory_order_release);
    l.unlock();
    arrivals.post();
}

void ORVANTA::stopThread()
{
    stopFlag = true;
    requestInterruption();
    arrivals.post();
}

void ORVANTA::stopTerminate()
{
    stopThread();
    quit();
    if (!wait(1000))
        qWarning() << "stopTerminate(): the ORVANTA worker is still inside a section after 1000 ms; not waiting longer";
}

// ---- request and reply helpers ---------------------------------------------------

QVariant ORVANTA::requestValue(const QString &key) const
{
    return servedRequest.value(key);
}

int ORVANTA::requestInt(const QString &key) const
{
    return variantToInt(servedRequest.value(key));
}

QString ORVANTA::requestString(const QString &key) const
{
    return servedRequest.value(key).toString();
}

bool ORVANTA::requestBool(const QString &key) const
{
    return servedRequest.value(key).toBool();
}

bool ORVANTA::setRequestValue(const QString &key, const QVariant &value)
{
    servedRequest.insert(key, value);
    QMutexLocker l(&requestMapLock);
    if (requestGeneration != servedGeneration)
        return false;
    dataFromQML.insert(key, value);
    return true;
}

void ORVANTA::markRequestDone()
{
    if (!setRequestValue(QStringLiteral("Control"), -1))
        qDebug() << "A newer request arrived while this one was served; it stays pending";
}

bool ORVANTA::requestReplaced() const
{
    QMutexLocker l(&requestMapLock);
    return requestGeneration != servedGeneration;
}

void ORVANTA::sendReply(int control)
{
    sendInfoDictToQML.insert(QStringLiteral("Control"), control);
    emit dataChanged(QVariantMap(sendInfoDictToQML));
}

void ORVANTA::replyNotAvailable(int control, const char *what)
{
    qWarning() << what << "is not available in this build";
    sendInfoDictToQML.insert(QStringLiteral("RESULTS"), -1);
    sendReply(control);
    markRequestDone();
}

// ---- the loop ------------------------------------------------------------------------

void ORVANTA::run()
{
    qDebug() << "run() ORVANTA Worker Thread ID: " << QThread::currentThreadId();
    runStartupSteps();
    reportToolRunsLeftBehind();
    ForegroundSource &source = currentForegroundSource();
    source.attach(&arrivals);
    for (;;) {
        // Taken before the check: whatever arrives after it ends the wait.
        const uint64_t seen = arrivals.generation();
        if (nothingArrivedSinceAnIdleTurn()) {
            arrivals.waitPast(seen);
            if (stopFlag)
                break;
            continue;
        }
        const TurnEnd end = runTurn();
        if (end == TurnEnd::Stop)
            break;
        if (end == TurnEnd::Pause)
            platform::sleepMs(100);
        if (stopFlag) {
            qDebug() << " Stop() ORVANTA Thread: " << QThread::currentThreadId();
            break;
        }
    }
    source.detach(&arrivals);
    stopForegroundMonitor();
    stopHeaderImageFetch();
}

bool ORVANTA::nothingArrivedSinceAnIdleTurn() const
{
    if (!lastTurnIdle || stopFlag || isInterruptionRequested())
        return false;
    if (requestsPosted.load(std::memory_order_acquire) != idleGeneration)
        return false;
    if (currentForegroundSource().mayHaveRecord())
        return false;
    if (toolRunEndSeen.load(std::memory_order_acquire) || toolRunShownSeen.load(std::memory_order_acquire))
        return false;
    return idleControl != 5 || (flagWatch && !flagWatch->mayHaveChanged());
}

ORVANTA::TurnEnd ORVANTA::runTurn()
{
    lastTurnIdle = false;
    if (isInterruptionRequested())
        return TurnEnd::Stop;
    if (toolRunShownSeen.exchange(false, std::memory_order_acq_rel))
        markToolRunsShown();
    if (toolRunEndSeen.exchange(false, std::memory_order_acq_rel))
        tellToolRunsEndedMeanwhile();

    ForegroundAppInfo record;
    ProfileSwitch profileSwitch;
    const bool tookRecord = currentForegroundSource().tryTake(record);
    if (tookRecord)
        profileSwitch = switchProfileForForegroundApp(record);

    {
        // The switch and the taking of the request under one lock, so a
        // request arriving in between cannot swallow the switch.
        QMutexLocker l(&requestMapLock);
        if (profileSwitch.write)
            writeProfileSwitchLocked(profileSwitch);
        servedRequest = dataFromQML;
        servedGeneration = requestGeneration;
    }
    const int control = requestInt(QStringLiteral("Control"));
    if (control == 6) {
        sectionEndWorker();
        return TurnEnd::Stop;
    }

    // The reply map lives on between requests, but a result belongs to the
    // request that produced it: a section that reports none must not send
    // out an earlier request's failure (the update progress would read as
    // a failed download).
    // A look first: removing detaches a map the last reply still shares.
    // A map still shared is not looked at but copied by the removal: the
    // main thread frees its share inside uninstrumented Qt, so ThreadSanitizer
    // sees that free ordered only against Qt's own copy.
    // The reason of a refusal is the same: left in, it would be told again
    // with a later success, or stand in for a later failure's own reason.
    static const QString results = QStringLiteral("RESULTS");
    static const QString refused = QStringLiteral("Refused");
    if (!sendInfoDictToQML.isDetached() || sendInfoDictToQML.contains(results)
        || sendInfoDictToQML.contains(refused)) {
        sendInfoDictToQML.remove(results);
        sendInfoDictToQML.remove(refused);
    }
    TurnEnd end = TurnEnd::Pause;
    try {
        runSection(control);
    } catch (const std::exception &e) {
        qCritical() << "Caught exception: " << e.what();
        markRequestDone();
        end = TurnEnd::NoPause;
    } catch (...) {
        qCritical() << "Caught exception: " << "unknown exception";
        markRequestDone();
        end = TurnEnd::NoPause;
    }
    const int controlAfter = requestInt(QStringLiteral("Control"));
    lastTurnIdle = end == TurnEnd::Pause && !tookRecord && !displaced.active && (controlAfter == -1 || controlAfter == 5);
    idleControl = controlAfter;
    idleGeneration = servedGeneration;
    restoreDisplacedRequest();
    return end;
}

void ORVANTA::runSection(int control)
{
    switch (control) {
    case 0: sectionEnumeration(); break;
    case 1: sectionGpuLighting(); break;
    case 2: sectionMouse(); break;
    case 3: sectionHeadset(); break;
    case 4: sectionKeyboard(); break;
    case 5: sectionShowWindowWatch(); break;
    case 6: sectionEndWorker(); break;
    case 7: sectionAppUpdate(); break;
    case 8: sectionHeadsetFirmware(); break;
    case 9:
    case 10: sectionMouseFirmware(control); break;
    case 11: sectionServerInformation(); break;
    case 12: sectionStartWithLoginOn(); break;
    case 13: sectionStartWithLoginOff(); break;
    default: break;  // no section: the request stays as it is
    }
}

// ---- profile switch for linked programs -------------------------------------------

ORVANTA::ProfileSwitch ORVANTA::decideProfileSwitch(const QString &exePath, const QMap<QString, GameInfo> &games,
                                                    int currentProfile, const QString &scriptPath,
                                                    const QStringList &launchers)
{
    ProfileSwitch s;
    QString cleaned = exePath;
    cleaned.replace(QLatin1Char('\\'), QLatin1Char('/'));
    cleaned = QDir::cleanPath(cleaned);
    // The nearest match wins: the program itself before the launcher that
    // started it, a nearer launcher before a farther one; of two as near,
    // the first in id order.
    auto best = games.constEnd();
    int bestDistance = -1;
    for (auto it = games.constBegin(); it != games.constEnd(); ++it) {
        const GameInfo &g = it.value();
        if (g.InstallDir.isEmpty())
            continue;
        // A game that is listed but not linked asks for no profile.
        if (g.GameProfile < 1 || g.GameProfile > 5)
            continue;
        const int distance = gameMatchDistance(g, cleaned, scriptPath, launchers);
        if (distance >= 0 && (bestDistance < 0 || distance < bestDistance)) {
            best = it;
            bestDistance = distance;
            if (distance == 0)
                break;
        }
    }
    if (best != games.constEnd()) {
        s.matched = true;
        s.appId = best.key();
        if (best.value().GameProfile != currentProfile) {
            s.write = true;
            s.profileNo = best.value().GameProfile;
        }
        return s;
    }
    if (currentProfile != 1) {
        s.write = true;
        s.profileNo = 1;
    }
    return s;
}

ORVANTA::ProfileSwitch ORVANTA::switchProfileForForegroundApp(const ForegroundAppInfo &record)
{
    // Window titles can carry private text (documents, chats): only on request.
    const bool showTitle = platform::settingBool(QStringLiteral("debug.logWindowTitles"), false);
    printConsoleLine(QString::fromUtf8("    [ORVANTA] 視窗標題: ")
                     + (showTitle ? QString::fromStdString(record.WindowTitle) : QStringLiteral("(not logged)")));
    printConsoleLine(QString::fromUtf8("    [ORVANTA] 執行檔名稱: ") + QString::fromStdString(record.ExeName));
    printConsoleLine(QString::fromUtf8("    [ORVANTA] 執行檔路徑: ") + QString::fromStdString(record.ExePath));
    printConsoleLine(QString());

    QStringList launchers;
    for (const std::string &l : record.LauncherPaths)
        launchers << QString::fromStdString(l);
    const ProfileSwitch s = decideProfileSwitch(QString::fromStdString(record.ExePath), gameMap, currentMouseProfile,
                                                QString::fromStdString(record.ScriptPath), launchers);
    if (s.matched)
        qDebug() << "[Success] A linked profile has been detected.";
    else
        qDebug() << "The app is not linked to any profile.";
    return s;
}

const QStringList &ORVANTA::mouseDeviceKeys()
{
    static const QStringList keys = {QStringLiteral("currentHID_Path"), QStringLiteral("Vendor_ID"),
                                     QStringLiteral("Product_ID"), QStringLiteral("Usage_Page"),
                                     QStringLiteral("Usage")};
    return keys;
}

QVariantMap ORVANTA::profileSwitchMouse(const QVariantMap &lastUsed, const QVariantMap &listed)
{
    const QString usedPath = lastUsed.value(QStringLiteral("currentHID_Path")).toString();
    QVariantMap first;
    bool usedIsListed = false;
    const int count = listed.value(QStringLiteral("mouseNum")).toInt();
    for (int i = 0; i < count; ++i) {
        const QVariantMap mouse = listed.value(QStringLiteral("MOUSE%1").arg(i)).toMap();
        const QString path = mouse.value(QStringLiteral("Path")).toString();
        if (path.isEmpty())
            continue;
        if (first.isEmpty()) {
            first.insert(QStringLiteral("currentHID_Path"), path);
            for (const QString &key : mouseDeviceKeys().mid(1))
                first.insert(key, mouse.value(key));
        }
        if (path == usedPath)
            usedIsListed = true;
    }
    if (!usedPath.isEmpty() && (usedIsListed || first.isEmpty()))
        return lastUsed;
    return first;
}

void ORVANTA::writeProfileSwitchLocked(const ProfileSwitch &s)
{
    // The mouse request goes to a mouse whatever page's request is held (in
    // the tray it is often the graphics-card page's).
    QVariantMap keys = profileSwitchMouse(lastUsedMouse, listedMice);
    if (keys.isEmpty() && dataFromQML.value(QStringLiteral("currentHID_Path")).toString().isEmpty())
        qWarning() << "Profile" << s.profileNo << "of a linked program: no mouse is known yet to switch";
    keys.insert(QStringLiteral("Control"), 2);
    keys.insert(QStringLiteral("profileNo"), s.profileNo);
    keys.insert(QStringLiteral("runFunction"), 1);
    if (!displaced.active) {
        // Put back once the switch is served, so that, for instance, an armed
        // show-window watch is not lost to a game coming to the foreground.
        displaced.active = true;
        displaced.original.clear();
        for (auto it = keys.constBegin(); it != keys.constEnd(); ++it)
            displaced.original.insert(it.key(), dataFromQML.value(it.key()));
    }
    for (auto it = keys.constBegin(); it != keys.constEnd(); ++it)
        dataFromQML.insert(it.key(), it.value());
}

void ORVANTA::restoreDisplacedRequest()
{
    if (!displaced.active)
        return;
    displaced.active = false;
    QMutexLocker l(&requestMapLock);
    if (requestGeneration != servedGeneration)
        return;  // the user interface sent a newer request meanwhile
    for (auto it = displaced.original.constBegin(); it != displaced.original.constEnd(); ++it) {
        if (it.value().isValid())
            dataFromQML.insert(it.key(), it.value());
        else
            dataFromQML.remove(it.key());
    }
}

// ---- sections 4 and 6 ---------------------------------------------------------------------

void ORVANTA::sectionKeyboard()
{
    sendInfoDictToQML.insert(QStringLiteral("RESULTS"), -1);
    qDebug() << "run() ORVANTA for Keyboard";
    sendReply(4);
    markRequestDone();
}

void ORVANTA::sectionEndWorker()
{
    const QString flag = flagFilePath();
    if (QFile::exists(flag))
        QFile::remove(flag);
}

QString ORVANTA::flagFilePath() const
{
    return appDataPath + QStringLiteral("/orvanta.txt");
}

QString ORVANTA::fsaFilePath() const
{
    return appDataPath + QStringLiteral("/FSA.txt");
}

QString ORVANTA::monitorFlagFilePath() const
{
    return appDataPath + QStringLiteral("/controlMonitorThread.txt");
}
