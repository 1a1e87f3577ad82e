#pragma once
// The control centre's main worker: one thread that serves the user
// interface's requests one per turn of a polling loop.
//
// Requests arrive as whole maps (receiveDataFromQML) and wait in a bounded
// queue: each is served exactly once, in the order sent. A request that finds
// the queue full is refused at once with a reply that says so, never dropped.
// The request being served, or the one that stays armed (the show-window
// watch, code 5), is the held request; the next waiting one takes its place
// once it is done (-1) or armed. Replies leave as a copy of sendInfoDictToQML
// through dataChanged and name the request they answer ("requestId", when
// the request had one). That map keeps its keys from one request to the next,
// except "RESULTS": each turn starts without one, so a reply carries only its
// own request's result.
//
// Sections live in their own files (ORVANTA_section_*.cpp) and reach the
// request only through the helpers below: requestValue()/requestInt()/...
// read the request this turn is serving (taken whole at the turn's start),
// setRequestValue() and markRequestDone() write into the held request.
#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QStringList>
#include <QString>
#include <QThread>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <deque>
#include <memory>
#include <string>

#include "devices/gpu/DEV_GPU.h"
#include "devices/headset/DEV_HEADPHONE.h"
#include "devices/mouse/DEV_MOUSE.h"
#include "platform/filewatch/BackgroundFileWatch.h"
#include "platform/process/FlashClaim.h"
#include "platform/process/ToolRun.h"
#include "platform/sleep/WakeSignal.h"
#include "worker/ForegroundSource.h"

class ORVANTA : public QThread {
    Q_OBJECT
    // Writing "data" queues a request, as receiveDataFromQML does.
    Q_PROPERTY(QVariantMap data READ getData WRITE receiveDataFromQML NOTIFY dataChanged)
    Q_PROPERTY(QVariantMap dataList READ getDataList NOTIFY dataListChanged)

public:
    ORVANTA();
    ~ORVANTA() override;

    Q_INVOKABLE QVariantMap getData() const;
    Q_INVOKABLE QVariantMap getDataList() const;
    // Hands one of the window's links (https only) to the desktop through the
    // one spawner; false when it was refused or could not be handed over.
    Q_INVOKABLE bool openLink(const QString &address) const;
    // The window has shown the notices of these firmware runs of an earlier
    // session (the "file" names the listing gave in "toolRunsEndedRuns"): the loop
    // marks them told, so a later start does not tell them again. A name the
    // worker did not give is ignored. Any thread.
    Q_INVOKABLE void toolRunNoticesShown(const QStringList &names);

    // ---- the loop, also driven turn by turn by tests -------------------------
    enum class TurnEnd {
        Pause,    // pause 100 ms, then the next turn (or stop when stopFlag is set)
        NoPause,  // a section threw: the next turn begins at once
        Stop      // leave the loop (interruption requested, or code 6)
    };
    // Steam scan, start-up flags, foreground monitor: run before the first turn.
    void runStartupSteps();
    // Logs the firmware tool runs that went on after an earlier session of
    // the program ended, with the end of their output.
    void reportToolRunsLeftBehind();
    // Runs that were still going at the start: looked at again (without
    // waiting) with each device listing.
    void recheckToolRunsGoing();
    // One turn: at most one foreground record, then the request's section.
    TurnEnd runTurn();
    // True when the last turn left nothing to do (no request, or the
    // show-window watch armed) and nothing has arrived since: the loop then
    // waits until something does (a request, a record, a change of the flag
    // file, a stop), touching nothing else.
    bool nothingArrivedSinceAnIdleTurn() const;
    // True while the loop waits so.
    bool waitingForArrival() const { return arrivals.waiting() > 0; }

    // Where the loop head takes foreground-program records from (not owned;
    // nullptr: the shared monitor queue).
    void setForegroundSource(ForegroundSource *source);

    // The profile that a foreground program asks for: of the games of
    // gameMap that match it, the one matched as the program itself before
    // one matched by a launcher, a nearer launcher before a farther one, and
    // of as near ones the first (ascending AppID); a game matches when its
    // InstallDir the cleaned path contains,
    // without regard to case (an InstallDir inside a Wine prefix also in its
    // Windows forms, as a Wine process names it). Entries with an empty InstallDir or without a
    // linked profile (1 to 5) take no part. write == false: nothing to change.
    struct ProfileSwitch {
        bool matched = false;
        QString appId;
        bool write = false;
        int profileNo = 0;
    };
    static ProfileSwitch decideProfileSwitch(const QString &exePath, const QMap<QString, GameInfo> &games,
                                             int currentProfile, const QString &scriptPath = QString(),
                                             const QStringList &launchers = QStringList());
    // Logs one record and decides its switch; the turn writes the mouse
    // request into the request map.
    ProfileSwitch switchProfileForForegroundApp(const ForegroundAppInfo &record);

    // The device keys of a mouse request ("currentHID_Path", "Vendor_ID",
    // "Product_ID", "Usage_Page", "Usage") that a profile switch goes to,
    // whatever page's request the worker holds: the mouse the user last used
    // while the last enumeration still lists it (or none was made), else the
    // first listed mouse, else the last used one; empty when neither is known.
    // lastUsed: the device keys of the last mouse request with a path;
    // listed: the mouse enumeration's result map ("MOUSE0", ...).
    static QVariantMap profileSwitchMouse(const QVariantMap &lastUsed, const QVariantMap &listed);
    static const QStringList &mouseDeviceKeys();

    // ---- request and reply helpers for the sections (worker thread) --------
    QVariantMap currentRequest() const { return servedRequest; }
    QVariant requestValue(const QString &key) const;
    int requestInt(const QString &key) const;      // missing or not a number: 0
    QString requestString(const QString &key) const;
    bool requestBool(const QString &key) const;
    // Writes into this turn's copy and into the held request when this turn
    // serves it (not a profile switch of the foreground monitor's).
    bool setRequestValue(const QString &key, const QVariant &value);
    // "Control" = -1 into the served request: the next waiting one follows.
    void markRequestDone();
    // True when another request waits behind the one being served.
    bool requestWaiting() const;
    // Requests waiting behind the held one.
    int requestsWaiting() const;
    // True while a request is still to be served: one waits, or the held one
    // is neither done nor armed.
    bool requestPending() const;
    // The request the user interface sent last (waiting or held).
    QVariantMap lastRequestReceived() const;
    // True when the held request is done or armed, so a waiting one may take
    // its place.
    static bool heldRequestSettled(const QVariantMap &held);
    // How many device requests (lighting, mouse, headset) may wait; one
    // more is refused with a reply. The window's own requests (a listing,
    // the server information, the login switch, ...) wait beside them under
    // a bound of their own, so a flood of device changes never crowds them out.
    static constexpr int kRequestQueueBound = 64;
    static constexpr int kWindowRequestRoom = 16;
    // The key a reply to a request that was never served carries.
    static constexpr const char *kNotServedKey = "NotServed";
    // Writes "Control" (and the served request's "requestId") into
    // sendInfoDictToQML and emits a copy.
    void sendReply(int control);
    // A progress reply: only the latest one matters, so while one is on its
    // way to the window a newer one replaces it instead of queueing behind
    // it. Replies sent after it still arrive after it.
    void sendProgressReply(int control);
    // A section that is not built: "RESULTS" -1, reply, done.
    void replyNotAvailable(int control, const char *what);

    // ---- sections by "Control" code -----------------------------------------
    // Virtual so that tests can stand in for a section (record, throw, block).
    virtual void runSection(int control);
    virtual void sectionEnumeration();          // 0
    virtual void sectionGpuLighting();          // 1
    virtual void sectionMouse();                // 2
    virtual void sectionHeadset();              // 3
    virtual void sectionKeyboard();             // 4
    virtual void sectionShowWindowWatch();      // 5
    virtual void sectionEndWorker();            // 6
    virtual void sectionAppUpdate();            // 7
    virtual void sectionHeadsetFirmware();      // 8
    virtual void sectionMouseFirmware(int code);  // 9, 10
    virtual void sectionServerInformation();    // 11
    virtual void sectionStartWithLoginOn();     // 12
    virtual void sectionStartWithLoginOff();    // 13

    // Starts the foreground-program monitor (start-up step; virtual for tests).
    virtual void startForegroundMonitor();

    QString flagFilePath() const;       // "orvanta.txt"
    QString fsaFilePath() const;        // "FSA.txt"
    QString monitorFlagFilePath() const;  // "controlMonitorThread.txt"

signals:
    void dataChanged(QVariantMap data);
    void dataListChanged(QVariantMap dataList);

public slots:
    void stopThread();
    void stopTerminate();
    void setData(QVariantMap data);
    void setDataList(QVariantMap dataList);
    // Queues a request; any thread.
    void receiveDataFromQML(QVariantMap data);

    void parseAndSaveGameData(QVariantMap dataFromQML);
    bool saveStorageToJson(QString filePath);
    bool loadGameMapFromJson(QString filePath, QMap<QString, GameInfo> &outGameMap);
    void controlMonitorThread(int controlValue);

    QMap<QString, QVariantList> check_NewVersionFromServer();
    bool downloadFileFromServer(std::wstring url, std::wstring savePath);
    bool downloadFileFromServerHeadphone(std::wstring url, std::wstring savePath);
    bool runCommandAndCaptureStdout(QString fw_name, QString fw_version, std::string binPath);
    bool runCommandAndCaptureStdout_MouseFW(std::string workDirStr);
    bool runCommandAndCaptureStdout_MouseDongle(std::string workDirStr);
    void startWithLoginNotStored();
    void startWithLoginNotChanged(bool on);
    bool RunBatAsAdmin(QString batFileName, const QStringList &arguments = {});
    static QStringList autostartArguments();
    QByteArray OnlyReadOutput(QString devicePath);
    int checkAndResetFSA();
    // False when the choice could not be stored (the page then undoes it).
    bool runWithOrWithoutGUI(QString value);

protected:
    void run() override;

public:
    // ---- members (the sections of the other files use them directly) ----------
    std::atomic<bool> stopFlag{false};
    QVariantMap sendInfoDictToQML;     // the reply map; worker thread only
    QVariantMap dataFromQML;           // the held request; guarded by requestMapLock
    std::deque<QVariantMap> waitingRequests;  // behind it, oldest first; same lock
    mutable QMutex requestMapLock;
    DEV_GPU devGPU;
    DEV_MOUSE devMouse;
    DEV_HEADPHONE devHeadphone;
    QString appDataPath;
    int favoriteListPending = 1;
    // The stored card lighting was written back to the cards in this run.
    bool cardLooksPutBack = false;
    // The show-at-start flag read by the start-up steps; -1 once the first
    // enumeration reply carried it (later replies must not re-show the window).
    int showAtStartPending = -1;
    // What the window is still to be told of firmware runs of an earlier
    // session, and the output files of those still running.
    QStringList toolRunNotices;
    QStringList toolRunNoticeFiles;  // the output files' names, as the reply gives them
    QStringList toolRunsGoing;
    // Runs told to the window and not yet confirmed shown (name -> output
    // file): marked .reported only once the window says it showed them, so a
    // start killed in between tells them again.
    QHash<QString, QString> toolRunsAwaitingShow;
    void markToolRunsShown();
    QVariantList toolRunNoticeList() const;
    void tellToolRunIfEnded(const QString &path, bool atStart);
    // Each run still going is waited for on a thread of its own; its end
    // wakes the loop, whose next turn tells the window (reply 14).
    std::vector<std::unique_ptr<platform::ToolRunEndWatch>> toolRunWatches;
    // The claim a firmware section holds from its package's unpack to its
    // flash's end (no other flash of the device, in any session, meanwhile);
    // a run without one claims the device itself.
    platform::FlashClaim *heldFlashClaim = nullptr;
    std::atomic<bool> toolRunEndSeen{false};
    // Names the window confirmed; guarded by toolRunShownLock.
    QMutex toolRunShownLock;
    QStringList toolRunsShownByWindow;
    std::atomic<bool> toolRunShownSeen{false};
    void watchToolRunsGoing();
    void tellToolRunsEndedMeanwhile();
    QString mouseMcuUuid;
    QString mouseSettingsFilePath;
    QString mouseProfileFolder;
    int currentMouseProfile = 3;
    // The colour and effect each mouse (by chip identifier) last lit with, 0xEERRGGBB
    // (effect 0: not known): what switching its lighting on again brings back after
    // an off, which reads as black Single Color.
    QHash<QString, quint32> mouseLitColours;
    QMap<QString, QVariantList> serverVersionMap;
    QString versionFilePath;
    QString startAppFilePath;
    QString currentAppVersion;
    QMap<QString, QVariantMap> firmwareList;
    QString binFileName_headsetMP;
    QString binFileName_headsetMic;
    // Why the last download step left no image to install (shown on Start).
    QString headsetFwRefusal;
    // Why the last download failed, in words for the user.
    QString lastDownloadError;
    QString mouse_FW_package;
    QVariantMap steamGameList;
    // Header images of the Steam games, fetched on a thread of their own
    // after the first listing; each listing picks up what has arrived.
    std::unique_ptr<QThread> headerImageFetch;
    std::atomic<bool> headerImageStop{false};
    void startHeaderImageFetch();
    void stopHeaderImageFetch();
    void refreshSteamIcons();
    QMap<QString, GameInfo> gameMap;
    // The device keys of the last mouse request served with a path, and the
    // last mouse enumeration: where a profile switch is sent.
    QVariantMap lastUsedMouse;
    QVariantMap listedMice;
    QVariantMap data;
    QVariantMap dataList;

private:
    // Bumped (under requestMapLock) each time a request becomes the held one.
    quint64 requestGeneration = 0;
    // Bumped by every arrival, readable without the lock.
    std::atomic<quint64> requestsPosted{0};
    // Posted by whatever may end an idle wait; outlives the flag watch,
    // whose thread posts it.
    platform::WakeSignal arrivals;
    // Set by a turn that served no record and left the request done (-1) or
    // the show-window watch armed (5), with the generation it served.
    bool lastTurnIdle = false;
    int idleControl = -1;
    quint64 idleGeneration = 0;
    // The request this turn serves and the generation it was taken at;
    // servingHeld: it is the held request (not a profile switch).
    QVariantMap servedRequest;
    quint64 servedGeneration = 0;
    bool servingHeld = true;
    // The latest progress reply not yet handed to the window, and whether a
    // hand-over is on its way (guarded by progressLock).
    QMutex progressLock;
    QVariantMap progressLatest;
    bool progressPosted = false;
private slots:
    // Posted by name from the worker's thread: a posted functor's slot
    // object is freed by whichever side lets go last, an order only Qt's
    // uninstrumented atomics give.
    void deliverProgress();
private:
    // The refusal of a request that found the queue full, sent from the
    // receiving thread's next event-loop turn.
    void refuseRequest(const QVariantMap &request);
    // Whether a request may wait now (requestMapLock held).
    bool roomFor(const QVariantMap &request) const;
    ForegroundSource *foregroundSource = nullptr;
    ForegroundSource &currentForegroundSource() const;  // the set one, or the monitor's queue
    // The show-window watch looks at the flag file only when it changed, or
    // when the watch was armed by a new request.
    std::unique_ptr<platform::BackgroundFileWatch> flagWatch;
    QString flagWatchFor;  // the data folder the watch was made for
    quint64 flagWatchGeneration = ~quint64(0);
    // The flag file as the watch reads it: 1, 0 or -1 (unreadable, or
    // anything else); a failure is logged once until a read works again.
    int readShowWindowFlag(const QString &path);
    bool flagReadFailureLogged = false;

    // A profile switch for the foreground program is a mouse request of its
    // own, served in its turn ahead of what waits; held: the held request,
    // whose mouse keys stand in when no mouse is known otherwise.
    static QVariantMap profileSwitchRequest(const ProfileSwitch &s, const QVariantMap &lastUsed,
                                            const QVariantMap &listed, const QVariantMap &held);
};
