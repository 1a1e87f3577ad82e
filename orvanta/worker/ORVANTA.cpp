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
    if (!roomFor(map)) {
        l.unlock();
        refuseRequest(map);
        return;
    }
    if (waitingRequests.empty() && heldRequestSettled(dataFromQML)) {
        // Nothing is pending: it takes the held place at once (an armed
        // watch gives way to it, as it always has).
        dataFromQML = std::move(map);
        ++requestGeneration;
    } else {
        waitingRequests.push_back(std::move(map));
    }
    requestsPosted.fetch_add(1, std::memory_order_acq_rel);
    l.unlock();
    arrivals.post();
}

bool ORVANTA::roomFor(const QVariantMap &request) const
{
    static const QString controlKey = QStringLiteral("Control");
    auto deviceRequest = [](const QVariantMap &r) {
        const int c = variantToInt(r.value(controlKey));
        return c == 1 || c == 2 || c == 3;
    };
    // Each counted against its own bound: the window's own requests (a
    // listing, the server information, the login switch) are never crowded
    // out by a flood of device changes.
    const bool device = deviceRequest(request);
    int same = 0;
    for (const QVariantMap &waiting : waitingRequests)
        same += deviceRequest(waiting) == device ? 1 : 0;
    return same < (device ? kRequestQueueBound : kWindowRequestRoom);
}

void ORVANTA::refuseRequest(const QVariantMap &request)
{
    qWarning() << "A request was refused: no room among the requests waiting to be served (Control"
               << variantToInt(request.value(QStringLiteral("Control"))) << ")";
    QVariantMap reply;
    // What the window needs to find the request and the device it was for.
    static const char *const named[] = {"Control", "runFunction", "requestId", "currentHID_Path", "gpuIndex",
                                        "gpuKey", "runStep", "FwSwitch"};
    for (const char *key : named) {
        const QString k = QString::fromLatin1(key);
        if (request.contains(k))
            reply.insert(k, request.value(k));
    }
    reply.insert(QStringLiteral("RESULTS"), -1);
    // Not an answer about the device or setting: nothing was looked at.
    reply.insert(QString::fromLatin1(kNotServedKey), 1);
    reply.insert(QStringLiteral("Refused"),
                 QStringLiteral("Not done: too many changes are waiting for the devices. Try again in a moment."));
    // Told from the event loop, never from inside the sender's own call.
    QMetaObject::invokeMethod(this, [this, reply] { emit dataChanged(reply); }, Qt::QueuedConnection);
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
    if (!servingHeld)
        return true;
    QMutexLocker l(&requestMapLock);
    // An armed watch's place may have gone to a new request meanwhile.
    if (requestGeneration != servedGeneration)
        return false;
    dataFromQML.insert(key, value);
    return true;
}

void ORVANTA::markRequestDone()
{
    setRequestValue(QStringLiteral("Control"), -1);
}

bool ORVANTA::requestWaiting() const
{
    return requestsWaiting() > 0;
}

int ORVANTA::requestsWaiting() const
{
    QMutexLocker l(&requestMapLock);
    return int(waitingRequests.size());
}

bool ORVANTA::requestPending() const
{
    QMutexLocker l(&requestMapLock);
    return !waitingRequests.empty() || !heldRequestSettled(dataFromQML);
}

QVariantMap ORVANTA::lastRequestReceived() const
{
    QMutexLocker l(&requestMapLock);
    return waitingRequests.empty() ? dataFromQML : waitingRequests.back();
}

void ORVANTA::sendReply(int control)
{
    sendInfoDictToQML.insert(QStringLiteral("Control"), control);
    // The reply names the request it answers; a section's own map may still
    // hold an earlier request's number.
    static const QString id = QStringLiteral("requestId");
    if (servedRequest.contains(id))
        sendInfoDictToQML.insert(id, servedRequest.value(id));
    else
        sendInfoDictToQML.remove(id);
    emit dataChanged(QVariantMap(sendInfoDictToQML));
}

void ORVANTA::sendProgressReply(int control)
{
    if (QThread::currentThread() == thread()) {
        sendReply(control);  // taken as it is sent: nothing can pile up
        return;
    }
    sendInfoDictToQML.insert(QStringLiteral("Control"), control);
    static const QString id = QStringLiteral("requestId");
    if (servedRequest.contains(id))
        sendInfoDictToQML.insert(id, servedRequest.value(id));
    else
        sendInfoDictToQML.remove(id);
    QMutexLocker l(&progressLock);
    progressLatest = QVariantMap(sendInfoDictToQML);
    if (progressPosted)
        return;
    progressPosted = true;
    l.unlock();
    // Posted to this object's thread, behind the replies already sent and
    // ahead of those sent later: the order holds.
    QMetaObject::invokeMethod(this, "deliverProgress", Qt::QueuedConnection);
}

void ORVANTA::deliverProgress()
{
    QMutexLocker l(&progressLock);
    const QVariantMap latest = progressLatest;
    progressLatest.clear();
    progressPosted = false;
    l.unlock();
    if (!latest.isEmpty())
        emit dataChanged(latest);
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
        QMutexLocker l(&requestMapLock);
        if (profileSwitch.write) {
            // Served ahead of what waits; the held request stays as it is.
            servedRequest = profileSwitchRequest(profileSwitch, lastUsedMouse, listedMice, dataFromQML);
            servingHeld = false;
        } else {
            if (!waitingRequests.empty() && heldRequestSettled(dataFromQML)) {
                dataFromQML = std::move(waitingRequests.front());
                waitingRequests.pop_front();
                ++requestGeneration;
            }
            servedRequest = dataFromQML;
            servingHeld = true;
        }
        servedGeneration = requestGeneration;
        idleGeneration = requestsPosted.load(std::memory_order_acquire);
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
    if (servingHeld) {
        // Served once: a section that left its request unmarked does not
        // hold up the requests waiting behind it.
        QMutexLocker l(&requestMapLock);
        if (!waitingRequests.empty() && requestGeneration == servedGeneration && !heldRequestSettled(dataFromQML)) {
            qWarning() << "Request" << control << "was left unanswered by its section; the next one is served";
            dataFromQML.insert(QStringLiteral("Control"), -1);
            servedRequest.insert(QStringLiteral("Control"), -1);
        }
    }
    const int controlAfter = requestInt(QStringLiteral("Control"));
    lastTurnIdle = end == TurnEnd::Pause && !tookRecord && servingHeld && (controlAfter == -1 || controlAfter == 5)
                   && !requestWaiting();
    idleControl = controlAfter;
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

QVariantMap ORVANTA::profileSwitchRequest(const ProfileSwitch &s, const QVariantMap &lastUsed,
                                          const QVariantMap &listed, const QVariantMap &held)
{
    // The mouse request goes to a mouse whatever page's request is held (in
    // the tray it is often the graphics-card page's).
    QVariantMap request = profileSwitchMouse(lastUsed, listed);
    if (request.isEmpty()) {
        if (held.value(QStringLiteral("currentHID_Path")).toString().isEmpty())
            qWarning() << "Profile" << s.profileNo << "of a linked program: no mouse is known yet to switch";
        else
            for (const QString &key : mouseDeviceKeys())
                if (held.contains(key))
                    request.insert(key, held.value(key));
    }
    request.insert(QStringLiteral("Control"), 2);
    request.insert(QStringLiteral("profileNo"), s.profileNo);
    request.insert(QStringLiteral("runFunction"), 1);
    return request;
}

bool ORVANTA::heldRequestSettled(const QVariantMap &held)
{
    static const QString control = QStringLiteral("Control");
    if (!held.contains(control))
        return true;
    const int code = variantToInt(held.value(control));
    // Done, armed, or no section's code (nothing would ever serve it).
    return code == -1 || code == 5 || code < 0 || code > 13;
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
