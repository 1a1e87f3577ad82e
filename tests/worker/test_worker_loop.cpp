// The worker's turn: dispatch by "Control", done-marking, the loop head's
// profile switch, the exception guard, and the loop on a real thread.
#include "WorkerTestSupport.h"

#include <QSemaphore>
#include <QTemporaryFile>

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include <unistd.h>

namespace {

QVariantMap req(std::initializer_list<std::pair<const char *, QVariant>> kv)
{
    QVariantMap m;
    for (const auto &p : kv)
        m.insert(QString::fromLatin1(p.first), p.second);
    return m;
}

// The replies of a worker running on its own thread: they are appended there
// while the test reads them on the main thread.
class ThreadReplies {
public:
    explicit ThreadReplies(ORVANTA &w)
    {
        QObject::connect(&w, &ORVANTA::dataChanged, [this](const QVariantMap &m) {
            QMutexLocker l(&m_lock);
            m_list.append(m);
        });
    }
    QList<QVariantMap> all()
    {
        QMutexLocker l(&m_lock);
        return m_list;
    }

private:
    QMutex m_lock;
    QList<QVariantMap> m_list;
};

} // namespace

using WorkerTurn = WorkerFixture;

// "Control" selects exactly one section; a value without one runs nothing
// and leaves the request as it is.
TEST_F(WorkerTurn, DispatchesEachCodeToItsSection)
{
    struct Case {
        QVariant control;
        int section;       // code the recorded section saw; -1: none of them
        int replyControl;  // -1: no reply
    };
    const QList<Case> cases = {
        {0, 0, 0},   {1, 1, 1},   {2, 2, 2},   {3, 3, 3},   {4, -1, 4},
        {5, -1, -1},  // watch armed, flag file absent: stays pending
        {7, 7, 7},   {8, 8, 8},   {9, 9, 9},   {10, 10, 9}, {11, 11, 11},
        {12, -1, 12}, {13, -1, 13},  // no login scripts: both still reply
        {-1, -1, -1}, {14, -1, -1}, {99, -1, -1},
        {QVariant(), 0, 0},      // no "Control": served as 0
        {QString("abc"), 0, 0},  // not a number: served as 0
        {QString("11"), 11, 11},
    };
    FakeForegroundSource none;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.control.toString().toStdString());
        RecordingWorker w;
        w.setForegroundSource(&none);
        QVariantMap request = req({{"runFunction", 9}, {"extra", "kept"}});
        if (c.control.isValid())
            request.insert("Control", c.control);
        w.receiveDataFromQML(request);
        QSignalSpy spy(&w, &ORVANTA::dataChanged);
        EXPECT_EQ(w.runTurn(), ORVANTA::TurnEnd::Pause);
        if (c.section < 0) {
            EXPECT_TRUE(w.served.isEmpty());
        } else {
            ASSERT_EQ(w.served.size(), 1);
            EXPECT_EQ(w.served[0].code, c.section);
            EXPECT_EQ(w.served[0].request, request);
        }
        const QVariantMap held = heldRequest(w);
        if (c.replyControl < 0) {
            EXPECT_EQ(spy.count(), 0);
            EXPECT_EQ(held, request);
            continue;
        }
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(lastReply(spy).value("Control").toInt(), c.replyControl);
        EXPECT_EQ(held.value("Control").toInt(), -1);
        EXPECT_EQ(held.value("extra").toString(), "kept");
    }
}

TEST_F(WorkerTurn, KeyboardPlaceholderRepliesFailureAndLogs)
{
    testsupport::LogCapture log;
    ORVANTA w;
    w.receiveDataFromQML(req({{"Control", 4}}));
    QSignalSpy spy(&w, &ORVANTA::dataChanged);
    w.runTurn();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(lastReply(spy), req({{"Control", 4}, {"RESULTS", -1}}));
    EXPECT_TRUE(log.contains("run() ORVANTA for Keyboard"));
}

// A request that arrives while a section runs waits behind it and is served
// next turn; the served one is marked done either way.
TEST_F(WorkerTurn, DoneMarkingReachesOnlyTheServedRequest)
{
    struct Case {
        int code;
        bool newerArrives;
    };
    const QList<Case> cases = {{1, false}, {1, true}, {4, false}, {4, true}, {5, false}, {5, true},
                               {12, false}, {12, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(QString("code %1 newer %2").arg(c.code).arg(c.newerArrives).toStdString());
        writeAll(file("orvanta.txt"), "1");  // lets code 5 fire
        // Code 1 is the real graphics-card section (no cards here).
        ORVANTA w;
        FakeForegroundSource none;
        w.setForegroundSource(&none);
        w.receiveDataFromQML(req({{"Control", c.code}, {"selectedMode", 3}}));
        const QVariantMap newer = req({{"Control", 4}, {"fresh", true}});
        bool injected = false;
        // The reply goes out before the done-marking: the user interface's
        // next request lands in between, as it can from the GUI thread.
        QObject::connect(&w, &ORVANTA::dataChanged, &w, [&](const QVariantMap &) {
            if (c.newerArrives && !injected) {
                injected = true;
                w.receiveDataFromQML(newer);
            }
        }, Qt::DirectConnection);
        QSignalSpy spy(&w, &ORVANTA::dataChanged);
        w.runTurn();
        ASSERT_EQ(spy.count(), 1);
        if (c.newerArrives) {
            // Pending exactly once: waiting, or in the place of the armed watch.
            EXPECT_EQ(w.requestsWaiting() + (heldRequest(w).value("fresh").toBool() ? 1 : 0), 1);
            w.runTurn();
            ASSERT_EQ(spy.count(), 2);
            EXPECT_EQ(lastReply(spy).value("Control").toInt(), 4);
            EXPECT_TRUE(heldRequest(w).value("fresh").toBool());
        }
        EXPECT_EQ(heldRequest(w).value("Control").toInt(), -1);
        EXPECT_EQ(w.requestsWaiting(), 0);
    }
}

// The armed watch keeps its 100 ms turn but looks at the flag file only when
// the file changed (or the request is new): an idle hidden window reads nothing.
TEST_F(WorkerTurn, ShowWindowWatchReadsTheFlagFileOnlyWhenItChanges)
{
    ORVANTA w;
    FakeForegroundSource none;
    w.setForegroundSource(&none);
    QSignalSpy spy(&w, &ORVANTA::dataChanged);
    testsupport::LogCapture log;
    const char *const unreadable = "errorString";  // what a read of the missing file logs

    w.receiveDataFromQML(req({{"Control", 5}}));  // the window was closed; no flag file yet
    w.runTurn();
    EXPECT_EQ(log.count(unreadable), 1);
    for (int i = 0; i < 20; ++i)
        w.runTurn();
    EXPECT_EQ(log.count(unreadable), 1) << "nothing changed: nothing read";
    writeAll(file("FSA.txt"), "1");  // another file of the folder
    w.runTurn();
    EXPECT_EQ(log.count(unreadable), 1);
    EXPECT_EQ(spy.count(), 0);

    // A second start writes "1": a turn sees it as soon as the watch's thread
    // has taken the event.
    writeAll(file("orvanta.txt"), "1");
    ASSERT_TRUE(testsupport::waitUntil([&] {
        w.runTurn();
        return spy.count() > 0;
    }));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(lastReply(spy).value("startGUI").toInt(), 1);
    EXPECT_EQ(testsupport::readAll(file("orvanta.txt")), QByteArray("0"));
    EXPECT_EQ(heldRequest(w).value("Control").toInt(), -1);

    // Armed again while the file already holds "1": the first turn reads it.
    writeAll(file("orvanta.txt"), "1");
    w.runTurn();
    w.receiveDataFromQML(req({{"Control", 5}}));
    w.runTurn();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(lastReply(spy).value("startGUI").toInt(), 1);

    // The file replaced as a whole (written elsewhere, renamed over it) counts too.
    w.receiveDataFromQML(req({{"Control", 5}}));
    w.runTurn();
    writeAll(file("orvanta.txt.new"), "1");
    ASSERT_EQ(std::rename(QFile::encodeName(file("orvanta.txt.new")).constData(),
                          QFile::encodeName(file("orvanta.txt")).constData()), 0);
    EXPECT_TRUE(testsupport::waitUntil([&] {
        w.runTurn();
        return spy.count() == 3;
    }));
}

TEST_F(WorkerTurn, EndOfWorkerDeletesTheFlagFileAndStopsWithoutReply)
{
    for (bool flagPresent : {true, false}) {
        if (flagPresent)
            writeAll(file("orvanta.txt"), "0");
        ORVANTA w;
        w.receiveDataFromQML(req({{"Control", 6}}));
        QSignalSpy spy(&w, &ORVANTA::dataChanged);
        EXPECT_EQ(w.runTurn(), ORVANTA::TurnEnd::Stop);
        EXPECT_EQ(spy.count(), 0);
        EXPECT_FALSE(QFile::exists(file("orvanta.txt")));
        EXPECT_EQ(heldRequest(w).value("Control").toInt(), 6);  // not marked
    }
}

// Requests sent before the worker took the first are each served once, in
// the order sent, and each reply names its request.
TEST_F(WorkerTurn, RequestsSentBeforeATurnAreEachServedOnceInOrder)
{
    RecordingWorker w;
    FakeForegroundSource none;
    w.setForegroundSource(&none);
    w.receiveDataFromQML(req({{"Control", 11}, {"requestId", 7}}));
    w.receiveDataFromQML(req({{"Control", 4}, {"requestId", 8}}));
    w.receiveDataFromQML(req({{"Control", 2}, {"runFunction", 9}}));
    QSignalSpy spy(&w, &ORVANTA::dataChanged);
    for (int i = 0; i < 5; ++i)
        w.runTurn();
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0).at(0).toMap().value("Control").toInt(), 11);
    EXPECT_EQ(spy.at(0).at(0).toMap().value("requestId").toInt(), 7);
    EXPECT_EQ(spy.at(1).at(0).toMap().value("Control").toInt(), 4);
    EXPECT_EQ(spy.at(1).at(0).toMap().value("requestId").toInt(), 8);
    EXPECT_EQ(spy.at(2).at(0).toMap().value("Control").toInt(), 2);
    // A request without a number gets no other request's number.
    EXPECT_FALSE(spy.at(2).at(0).toMap().contains("requestId"));
    ASSERT_EQ(w.served.size(), 2);
}

// One request past the bound is refused with a reply that names it; none of
// those already waiting is lost.
TEST_F(WorkerTurn, ARequestPastTheQueueBoundIsRefusedWithAReply)
{
    RecordingWorker w;
    FakeForegroundSource none;
    w.setForegroundSource(&none);
    QSignalSpy spy(&w, &ORVANTA::dataChanged);
    // One held and the bound waiting behind it.
    for (int i = 1; i <= ORVANTA::kRequestQueueBound + 1; ++i)
        w.receiveDataFromQML(req({{"Control", 2}, {"runFunction", 8}, {"requestId", i}}));
    w.receiveDataFromQML(req({{"Control", 2}, {"runFunction", 41}, {"requestId", 999},
                              {"currentHID_Path", "/dev/hidraw9"}}));
    EXPECT_EQ(spy.count(), 0) << "not told from inside the sender's call";
    ASSERT_TRUE(testsupport::waitUntil([&] { return spy.count() == 1; }));
    const QVariantMap refusal = lastReply(spy);
    EXPECT_EQ(refusal.value("requestId").toInt(), 999);
    EXPECT_EQ(refusal.value("runFunction").toInt(), 41);
    EXPECT_EQ(refusal.value("currentHID_Path").toString(), "/dev/hidraw9");
    EXPECT_EQ(refusal.value("RESULTS").toInt(), -1);
    EXPECT_FALSE(refusal.value("Refused").toString().isEmpty());
    for (int i = 0; i < ORVANTA::kRequestQueueBound + 3; ++i)
        w.runTurn();
    ASSERT_EQ(w.served.size(), ORVANTA::kRequestQueueBound + 1);
    for (int i = 0; i < w.served.size(); ++i)
        EXPECT_EQ(w.served[i].request.value("requestId").toInt(), i + 1);
}

// The window's own requests wait under a bound of their own: a full queue of
// device requests does not refuse them, and past their room they are refused
// with a reply that says it was never served. All taken are served in order.
TEST_F(WorkerTurn, TheWindowsOwnRequestsHaveRoomBesideAFullQueueOfDeviceRequests)
{
    RecordingWorker w;
    FakeForegroundSource none;
    w.setForegroundSource(&none);
    QSignalSpy spy(&w, &ORVANTA::dataChanged);
    int id = 0;
    for (int i = 0; i <= ORVANTA::kRequestQueueBound; ++i)
        w.receiveDataFromQML(req({{"Control", 1}, {"selectedMode", 2}, {"requestId", ++id}}));
    for (int i = 0; i < ORVANTA::kWindowRequestRoom; ++i)
        w.receiveDataFromQML(req({{"Control", i % 2 ? 0 : 11}, {"requestId", ++id}}));
    const int taken = id;
    w.receiveDataFromQML(req({{"Control", 12}, {"requestId", ++id}}));
    w.receiveDataFromQML(req({{"Control", 3}, {"runFunction", 2}, {"requestId", ++id}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return spy.count() == 2; }));
    for (int i = 0; i < 2; ++i) {
        const QVariantMap refusal = spy.at(i).at(0).toMap();
        EXPECT_EQ(refusal.value("requestId").toInt(), taken + 1 + i);
        EXPECT_EQ(refusal.value(ORVANTA::kNotServedKey).toInt(), 1);
        EXPECT_EQ(refusal.value("RESULTS").toInt(), -1);
    }
    EXPECT_EQ(spy.at(0).at(0).toMap().value("Control").toInt(), 12);
    EXPECT_EQ(spy.at(1).at(0).toMap().value("Control").toInt(), 3);
    for (int i = 0; i < taken + 3; ++i)
        w.runTurn();
    ASSERT_EQ(w.served.size(), taken);
    for (int i = 0; i < w.served.size(); ++i)
        EXPECT_EQ(w.served[i].request.value("requestId").toInt(), i + 1);
}

// A section on the worker's thread sending progress faster than the window
// takes it: the window gets a bounded number of progress replies, the last
// one the latest, and the outcome after them.
TEST_F(WorkerTurn, ProgressRepliesFromTheWorkersThreadAreMergedWhileOneIsOnItsWay)
{
    struct ProgressWorker : RecordingWorker {
        void sectionHeadsetFirmware() override
        {
            for (int i = 1; i <= 200000; ++i) {
                sendInfoDictToQML.insert("Status", 4);
                sendInfoDictToQML.insert("Info", QString::number(i % 101));
                sendInfoDictToQML.insert("step", i);
                sendProgressReply(8);
            }
            sendInfoDictToQML.insert("Status", 5);
            sendInfoDictToQML.remove("step");
            sendReply(8);
            markRequestDone();
        }
    } w;
    FakeForegroundSource none;
    w.setForegroundSource(&none);
    QList<QVariantMap> got;
    // Taken on this thread, as the window takes them (queued from the
    // worker's thread, at once from this one).
    QObject::connect(&w, &ORVANTA::dataChanged, &w, [&](const QVariantMap &m) { got.append(m); });
    w.receiveDataFromQML(req({{"Control", 8}, {"runStep", 2}, {"requestId", 3}}));
    w.start();
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return !got.isEmpty() && got.last().value("Status").toInt() == 5;
    }, 60000));
    w.stopThread();
    ASSERT_TRUE(w.wait(5000));
    QCoreApplication::processEvents();
    ASSERT_GE(got.size(), 2);
    EXPECT_EQ(got.last().value("Status").toInt(), 5);
    EXPECT_EQ(got.last().value("requestId").toInt(), 3);
    const QVariantMap lastProgress = got.at(got.size() - 2);
    EXPECT_EQ(lastProgress.value("Status").toInt(), 4);
    EXPECT_EQ(lastProgress.value("step").toInt(), 200000) << "the latest percentage is never lost";
    int previous = 0;
    for (int i = 0; i + 1 < got.size(); ++i) {
        EXPECT_GT(got[i].value("step").toInt(), previous) << "in the order made";
        previous = got[i].value("step").toInt();
    }
    // Far fewer than made: each waits only for the window's next turn.
    EXPECT_LT(got.size(), 200000 / 4);
}

// A section that leaves its request unmarked is not served again and again
// while others wait: the next request follows it.
TEST_F(WorkerTurn, ARequestItsSectionLeftUnmarkedDoesNotHoldUpTheNext)
{
    struct ForgetfulWorker : RecordingWorker {
        int served11 = 0;
        void sectionServerInformation() override { ++served11; }  // no reply, not marked
    } w;
    FakeForegroundSource none;
    w.setForegroundSource(&none);
    testsupport::LogCapture log;
    w.receiveDataFromQML(req({{"Control", 11}}));
    w.receiveDataFromQML(req({{"Control", 2}, {"runFunction", 9}, {"requestId", 2}}));
    for (int i = 0; i < 4; ++i)
        w.runTurn();
    EXPECT_EQ(w.served11, 1);
    ASSERT_EQ(w.served.size(), 1);
    EXPECT_EQ(w.served[0].request.value("requestId").toInt(), 2);
    EXPECT_TRUE(log.contains("was left unanswered by its section"));
}

TEST_F(WorkerTurn, ReplyMapCarriesEarlierKeysToLaterReplies)
{
    // Start with login turned off as asked: a reply with no result of its own.
    QTemporaryDir programs;
    ASSERT_TRUE(programs.isValid());
    ASSERT_TRUE(writeAll(programs.path() + "/remove_task.bat", "#!/bin/sh\nexit 0\n"));
    platform::setSettingOverride("programDir", programs.path());
    ORVANTA w;
    QSignalSpy spy(&w, &ORVANTA::dataChanged);
    w.receiveDataFromQML(req({{"Control", 13}}));
    w.runTurn();
    w.receiveDataFromQML(req({{"Control", 4}}));
    w.runTurn();
    w.receiveDataFromQML(req({{"Control", 13}}));
    w.runTurn();
    ASSERT_EQ(spy.count(), 3);
    // Code 4 adds to the map: the start-with-login reply's key goes out again.
    const QVariantMap keyboard = spy.at(1).at(0).toMap();
    EXPECT_EQ(keyboard.value("Control").toInt(), 4);
    EXPECT_TRUE(keyboard.contains("StartwithWindows"));
    EXPECT_EQ(keyboard.value("RESULTS").toInt(), -1);
    // A result is the one request's own: the keyboard's failure does not
    // ride along with the next reply.
    EXPECT_EQ(lastReply(spy).value("Control").toInt(), 13);
    EXPECT_FALSE(lastReply(spy).contains("RESULTS"));
    // A reply already sent is a copy: later changes do not reach it.
    EXPECT_FALSE(spy.first().at(0).toMap().contains("RESULTS"));
}

TEST_F(WorkerTurn, DataAndDataListEmitOnlyOnChange)
{
    ORVANTA w;
    QSignalSpy data(&w, &ORVANTA::dataChanged);
    QSignalSpy list(&w, &ORVANTA::dataListChanged);
    const QVariantMap m = req({{"a", 1}});
    w.setData(m);
    w.setData(m);
    w.setDataList(m);
    w.setDataList(m);
    EXPECT_EQ(data.count(), 1);
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(w.getData(), m);
    EXPECT_EQ(w.getDataList(), m);
    // The property writer goes to the request map.
    w.setProperty("data", req({{"Control", 4}}));
    EXPECT_EQ(heldRequest(w).value("Control").toInt(), 4);
}

// ---- exception guard ------------------------------------------------------------

class ThrowingWorker : public RecordingWorker {
public:
    void runSection(int control) override
    {
        if (control == 7)
            throw std::runtime_error("disk on fire");
        ORVANTA::runSection(control);
    }
};

TEST_F(WorkerTurn, SectionExceptionIsLoggedMarkedDoneAndNotRepeated)
{
    testsupport::LogCapture log;
    ThrowingWorker w;
    w.receiveDataFromQML(req({{"Control", 7}}));
    QSignalSpy spy(&w, &ORVANTA::dataChanged);
    EXPECT_EQ(w.runTurn(), ORVANTA::TurnEnd::NoPause);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(log.count("Caught exception: "), 1);
    EXPECT_TRUE(log.contains("disk on fire"));
    EXPECT_EQ(heldRequest(w).value("Control").toInt(), -1);
    EXPECT_EQ(w.runTurn(), ORVANTA::TurnEnd::Pause);
    EXPECT_EQ(log.count("Caught exception: "), 1);
}

// ---- profile switch for linked programs -------------------------------------------

namespace {
GameInfo game(const QString &id, const QString &dir, int profile)
{
    GameInfo g;
    g.AppID = id;
    g.InstallDir = dir;
    g.GameProfile = profile;
    return g;
}
} // namespace

TEST(ProfileSwitchDecision, MatchesInstallFoldersAsTheTableSays)
{
    QMap<QString, GameInfo> games;
    games.insert("220", game("220", "common/Half", 2));
    games.insert("30", game("30", "common/Half", 4));           // sorts after "220"
    games.insert("400", game("400", "Portal", 3));
    games.insert("500", game("500", "", 5));                     // empty folder: never matches
    games.insert("600", game("600", "c:/games/foo/bin/foo.exe", 5));  // an added program's Windows path
    games.insert("700", game("700", "/opt/unlinked", 0));        // listed, not linked

    struct Case {
        const char *path;
        int current;
        bool matched;
        bool write;
        int profile;
    };
    const QList<Case> cases = {
        {"/steam/common/Half/hl.exe", 3, true, true, 2},      // first AppID as text wins
        {"C:\\Games\\Foo\\bin\\foo.exe", 3, true, true, 5},   // backslashes, Windows paths in any case
        {"C:\\Games\\Foo\\..\\Foo\\.\\bin\\foo.exe", 1, true, true, 5},  // cleaned
        {"C:\\Games\\Foo\\bin\\foo.exe.bak", 3, false, true, 1},  // the added file only
        {"/home/u/Portal/x", 1, true, true, 3},               // bare folder name as a whole folder
        {"/home/u/Portal/x", 3, true, false, 0},              // already current
        {"/home/u/Portal 2/x", 3, false, true, 1},            // not a name prefix
        {"/home/u/portal/x", 3, false, true, 1},              // Linux folders differ by case
        {"/usr/bin/editor", 3, false, true, 1},               // no match: back to profile 1
        {"/usr/bin/editor", 1, false, false, 0},              // already on profile 1
        {"/opt/unlinked/game", 2, false, true, 1},            // unlinked entry takes no part
        {"", 1, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const ORVANTA::ProfileSwitch s = ORVANTA::decideProfileSwitch(c.path, games, c.current);
        EXPECT_EQ(s.matched, c.matched);
        EXPECT_EQ(s.write, c.write);
        if (c.write) {
            EXPECT_EQ(s.profileNo, c.profile);
        }
    }
}

// Which mouse a profile switch is sent to.
TEST(ProfileSwitchMouse, LastUsedWhileListedElseTheFirstListed)
{
    const auto used = [](const char *path) {
        return req({{"currentHID_Path", path}, {"Vendor_ID", "2DBF"}, {"Product_ID", "5038"}});
    };
    const auto listing = [](QStringList paths) {
        QVariantMap m = req({{"mouseNum", paths.size()}, {"runFunction", -1}});
        for (int i = 0; i < paths.size(); ++i)
            m.insert(QString("MOUSE%1").arg(i), req({{"Path", paths[i]}, {"Vendor_ID", "2DBF"},
                                                      {"Product_ID", QString("50%1").arg(i)}, {"Usage_Page", "FF00"},
                                                      {"Usage", "0"}, {"name", "m"}}));
        return m;
    };
    const QVariantMap firstOfTwo = req({{"currentHID_Path", "/dev/a"}, {"Vendor_ID", "2DBF"}, {"Product_ID", "500"},
                                        {"Usage_Page", "FF00"}, {"Usage", "0"}});
    struct Case {
        const char *name;
        QVariantMap lastUsed, listed, expected;
    };
    const QList<Case> cases = {
        {"nothing known", {}, {}, {}},
        {"used, no enumeration", used("/dev/b"), {}, used("/dev/b")},
        {"used and still listed", used("/dev/b"), listing({"/dev/a", "/dev/b"}), used("/dev/b")},
        {"used but gone", used("/dev/c"), listing({"/dev/a", "/dev/b"}), firstOfTwo},
        {"only listed", {}, listing({"/dev/a", "/dev/b"}), firstOfTwo},
        {"used, none listed", used("/dev/b"), listing({}), used("/dev/b")},
        {"listing without paths", {}, listing({""}), {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ORVANTA::profileSwitchMouse(c.lastUsed, c.listed), c.expected) << c.name;
}

TEST_F(WorkerTurn, QueuedForegroundRecordsSwitchTheProfileOnePerTurn)
{
    testsupport::LogCapture log;
    RecordingWorker w;
    FakeForegroundSource source;
    w.setForegroundSource(&source);
    w.gameMap.insert("10", game("10", "/games/alpha/alpha.bin", 4));
    w.currentMouseProfile = 2;
    w.receiveDataFromQML(req({{"Control", -1}, {"currentHID_Path", "/dev/hidraw9"}, {"Vendor_ID", "2DBF"}}));
    source.push("/games/alpha/alpha.bin");
    source.push("/usr/bin/other");

    w.runTurn();
    ASSERT_EQ(w.served.size(), 1);  // the mouse section served the switch
    QVariantMap seen = w.served[0].request;
    EXPECT_EQ(seen.value("Control").toInt(), 2);
    EXPECT_EQ(seen.value("profileNo").toInt(), 4);
    EXPECT_EQ(seen.value("runFunction").toInt(), 1);
    EXPECT_EQ(seen.value("currentHID_Path").toString(), "/dev/hidraw9");  // device keys stay
    EXPECT_EQ(seen.value("Vendor_ID").toString(), "2DBF");
    EXPECT_EQ(heldRequest(w).value("Control").toInt(), -1);
    EXPECT_TRUE(log.contains("[Success] A linked profile has been detected."));

    w.currentMouseProfile = 4;  // what the mouse section records on success
    w.runTurn();
    ASSERT_EQ(w.served.size(), 2);
    EXPECT_EQ(w.served[1].request.value("profileNo").toInt(), 1);
    EXPECT_TRUE(log.contains("The app is not linked to any profile."));

    w.runTurn();  // queue empty, nothing pending
    EXPECT_EQ(w.served.size(), 2);
}

TEST_F(WorkerTurn, ForegroundWindowTitlesAreNotPrinted)
{
    RecordingWorker w;
    FakeForegroundSource source;
    w.setForegroundSource(&source);
    source.push("/usr/bin/mail", "Inbox - private subject line");
    QTemporaryFile capture;
    ASSERT_TRUE(capture.open());
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(capture.handle(), 1);
    w.runTurn();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    const QByteArray printed = testsupport::readAll(capture.fileName());
    EXPECT_TRUE(printed.contains("/usr/bin/mail"));
    EXPECT_FALSE(printed.contains("private subject line"));
}

TEST_F(WorkerTurn, ProfileSwitchPutsADisplacedPendingRequestBack)
{
    RecordingWorker w;
    FakeForegroundSource source;
    w.setForegroundSource(&source);
    w.gameMap.insert("10", game("10", "/games/alpha/alpha.bin", 4));
    w.receiveDataFromQML(req({{"Control", 5}}));  // armed show-window watch
    source.push("/games/alpha/alpha.bin");
    QSignalSpy spy(&w, &ORVANTA::dataChanged);
    w.runTurn();
    ASSERT_EQ(w.served.size(), 1);
    EXPECT_EQ(w.served[0].request.value("profileNo").toInt(), 4);
    ASSERT_EQ(spy.count(), 1);
    QVariantMap held = heldRequest(w);
    EXPECT_EQ(held.value("Control").toInt(), 5);
    EXPECT_FALSE(held.contains("profileNo"));
    EXPECT_FALSE(held.contains("runFunction"));

    writeAll(file("orvanta.txt"), "1");
    ASSERT_TRUE(testsupport::waitUntil([&] {
        w.runTurn();
        return spy.count() > 1;
    }));
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(lastReply(spy).value("startGUI").toInt(), 1);
}

TEST_F(WorkerTurn, DisplacedMouseRequestIsServedNextAndANewerOneAfterIt)
{
    for (bool newerArrives : {false, true}) {
        SCOPED_TRACE(newerArrives ? "newer request" : "no newer request");
        RecordingWorker w;
        FakeForegroundSource source;
        w.setForegroundSource(&source);
        w.gameMap.insert("10", game("10", "/games/alpha/alpha.bin", 4));
        const QVariantMap pending = req({{"Control", 2}, {"runFunction", 9}, {"profileNo", 3}, {"DPI_Level", 2}});
        w.receiveDataFromQML(pending);
        source.push("/games/alpha/alpha.bin");
        const QVariantMap newer = req({{"Control", 4}});
        bool injected = false;
        if (newerArrives) {
            QObject::connect(&w, &ORVANTA::dataChanged, &w, [&](const QVariantMap &) {
                if (!injected)
                    w.receiveDataFromQML(newer);
                injected = true;
            }, Qt::DirectConnection);
        }
        w.runTurn();
        ASSERT_EQ(w.served.size(), 1);
        EXPECT_EQ(w.served[0].request.value("runFunction").toInt(), 1);
        EXPECT_EQ(w.served[0].request.value("profileNo").toInt(), 4);
        EXPECT_EQ(heldRequest(w), pending);
        w.runTurn();
        ASSERT_EQ(w.served.size(), 2);
        EXPECT_EQ(w.served[1].request, pending);
        EXPECT_EQ(heldRequest(w).value("Control").toInt(), -1);
        if (newerArrives) {
            // It waited behind the displaced one and follows it.
            w.runTurn();
            ASSERT_EQ(w.served.size(), 2);  // code 4 is the worker's own
            EXPECT_EQ(w.requestsWaiting(), 0);
            EXPECT_EQ(heldRequest(w).value("Control").toInt(), -1);
        }
    }
}

TEST_F(WorkerTurn, BusyMonitorQueueKeepsItsRecordForALaterTurn)
{
    RecordingWorker w;  // the shared monitor queue
    w.currentMouseProfile = 2;
    w.receiveDataFromQML(req({{"Control", -1}}));
    {
        std::lock_guard<std::mutex> l(foregroundQueueMutex);
        foregroundAppQueue.clear();
        ForegroundAppInfo r;
        r.ProcessID = 7;
        r.ExePath = "/usr/bin/other";
        foregroundAppQueue.push_back(r);
    }
    {
        std::lock_guard<std::mutex> held(foregroundQueueMutex);  // the monitor is appending
        w.runTurn();
    }
    EXPECT_TRUE(w.served.isEmpty());
    {
        std::lock_guard<std::mutex> l(foregroundQueueMutex);
        EXPECT_EQ(foregroundAppQueue.size(), 1u);
    }
    w.runTurn();
    ASSERT_EQ(w.served.size(), 1);
    EXPECT_EQ(w.served[0].request.value("profileNo").toInt(), 1);
    std::lock_guard<std::mutex> l(foregroundQueueMutex);
    EXPECT_TRUE(foregroundAppQueue.empty());
}

// ---- the loop on a real thread ------------------------------------------------------------

using WorkerThread = WorkerFixture;

TEST_F(WorkerThread, ServesTheSeededRequestThenTheRequestMapAndStops)
{
    testsupport::LogCapture log;
    RecordingWorker w;
    FakeForegroundSource none;
    w.setForegroundSource(&none);
    ThreadReplies replies(w);
    {
        QMutexLocker l(&w.requestMapLock);
        w.dataFromQML.insert("Control", 0);
    }
    w.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return replies.all().size() == 1; }));
    EXPECT_EQ(replies.all()[0].value("Control").toInt(), 0);
    // The start-up steps put the show-at-start flag into the first reply.
    EXPECT_EQ(replies.all()[0].value("firstrStartAppShowGUI").toInt(), 0);

    w.receiveDataFromQML(req({{"Control", 4}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return replies.all().size() == 2; }));
    EXPECT_EQ(replies.all()[1].value("Control").toInt(), 4);

    w.stopThread();
    ASSERT_TRUE(w.wait(5000));
    EXPECT_TRUE(log.contains(" Stop() ORVANTA Thread: "));
    EXPECT_TRUE(log.contains("run() ORVANTA Worker Thread ID: "));
}

TEST_F(WorkerThread, ShowWindowWatchFiresWhenASecondProcessWritesOne)
{
    writeAll(file("orvanta.txt"), "0");
    ORVANTA w;
    FakeForegroundSource none;
    w.setForegroundSource(&none);
    ThreadReplies replies(w);
    w.receiveDataFromQML(req({{"Control", 5}}));
    w.start();

    // The watch stays armed while the file holds "0".
    QThread::msleep(30);
    testsupport::waitUntil([] { return false; }, 20);
    EXPECT_TRUE(replies.all().isEmpty());
    EXPECT_EQ(heldRequest(w).value("Control").toInt(), 5);

    QProcess second;
    second.start("/bin/sh", {"-c", "printf 1 > \"$1\"", "sh", file("orvanta.txt")});
    ASSERT_TRUE(second.waitForFinished(10000));
    ASSERT_EQ(second.exitCode(), 0);

    ASSERT_TRUE(testsupport::waitUntil([&] { return !replies.all().isEmpty(); }));
    EXPECT_EQ(replies.all()[0].value("Control").toInt(), 5);
    EXPECT_EQ(replies.all()[0].value("startGUI").toInt(), 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return heldRequest(w).value("Control").toInt() == -1; }));
    EXPECT_EQ(testsupport::readAll(file("orvanta.txt")), QByteArray("0"));
    w.stopThread();
    ASSERT_TRUE(w.wait(5000));
    EXPECT_EQ(replies.all().size(), 1);
}

// A section that never returns: stopTerminate gives up after its wait and
// says so; the destructor (after the section ends) finishes normally.
class BlockingWorker : public RecordingWorker {
public:
    QSemaphore entered, release;
    void sectionHeadsetFirmware() override
    {
        entered.release();
        release.acquire();
        RecordingWorker::sectionHeadsetFirmware();
    }
};

TEST_F(WorkerThread, StopTerminateDoesNotHangBehindAStuckSection)
{
    testsupport::LogCapture log;
    BlockingWorker w;
    FakeForegroundSource none;
    w.setForegroundSource(&none);
    ThreadReplies replies(w);
    w.receiveDataFromQML(req({{"Control", 8}}));
    w.start();
    ASSERT_TRUE(w.entered.tryAcquire(1, 5000));
    w.stopTerminate();
    EXPECT_TRUE(w.isRunning());
    EXPECT_TRUE(log.contains("still inside a section"));
    EXPECT_FALSE(log.contains(" Stop() ORVANTA Thread: "));

    // The section completes and replies; then the loop ends.
    w.release.release();
    ASSERT_TRUE(w.wait(5000));
    EXPECT_TRUE(log.contains(" Stop() ORVANTA Thread: "));
    testsupport::waitUntil([&] { return !replies.all().isEmpty(); });
    ASSERT_EQ(replies.all().size(), 1);
    EXPECT_EQ(replies.all()[0].value("Control").toInt(), 8);
}

namespace {
class WatchCountingWorker : public RecordingWorker {
public:
    std::atomic<int> watchTurns{0};
    void sectionShowWindowWatch() override
    {
        ++watchTurns;
        RecordingWorker::sectionShowWindowWatch();
    }
};
} // namespace

// Hidden in the tray the request stays armed for hours: once a turn found
// nothing to do, the loop waits, without turns or sleeps, until a request, a
// record or a change of the flag file arrives, and then serves it at once.
TEST_F(WorkerThread, AnIdleLoopWaitsWithoutTurnsUntilSomethingArrives)
{
    writeAll(file("orvanta.txt"), "0");
    WatchCountingWorker w;  // the monitor's queue, empty: no monitor runs here
    ThreadReplies replies(w);
    w.receiveDataFromQML(req({{"Control", 5}}));
    w.start();

    // Idle: parked in its wait, and still there a while later with no turn
    // or sleep taken meanwhile.
    const auto staysParked = [&] {
        if (!testsupport::waitUntil([&] { return w.waitingForArrival(); }))
            return false;
        const int turns = w.watchTurns.load(), sleeps = sleeper.count();
        QThread::msleep(300);
        return w.waitingForArrival() && w.watchTurns.load() == turns && sleeper.count() == sleeps;
    };
    ASSERT_TRUE(staysParked());
    EXPECT_LE(w.watchTurns.load(), 2) << "an armed watch with nothing new took turns";
    EXPECT_TRUE(replies.all().isEmpty());

    QProcess second;
    second.start("/bin/sh", {"-c", "printf 1 > \"$1\"", "sh", file("orvanta.txt")});
    ASSERT_TRUE(second.waitForFinished(10000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !replies.all().isEmpty(); }));
    EXPECT_EQ(replies.all()[0].value("startGUI").toInt(), 1);

    // Done (-1): idle again; a new request is served.
    ASSERT_TRUE(staysParked());
    const int turnsWhenDone = w.watchTurns.load();
    w.receiveDataFromQML(req({{"Control", 11}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return replies.all().size() == 2; }));
    EXPECT_EQ(replies.all()[1].value("Control").toInt(), 11);
    ASSERT_TRUE(staysParked());
    EXPECT_EQ(replies.all().size(), 2);
    EXPECT_EQ(w.watchTurns.load(), turnsWhenDone);

    // A record the foreground monitor queues is taken too.
    ForegroundAppInfo record;
    record.ProcessID = 77;
    record.ExeName = "editor";
    record.ExePath = "/opt/editor/editor";
    queueForegroundRecord(record);
    EXPECT_TRUE(testsupport::waitUntil([] {
        std::lock_guard<std::mutex> q(foregroundQueueMutex);
        return foregroundAppQueue.empty();
    }));

    // A stop ends the wait.
    ASSERT_TRUE(staysParked());
    w.stopThread();
    ASSERT_TRUE(w.wait(5000));
}

// A linked game coming to the foreground while the watch is armed and the
// loop idles: its profile is switched, the watch is put back, and a second
// start still brings the window up.
TEST_F(WorkerThread, AnIdleArmedWatchSurvivesAProfileSwitchFromTheMonitorQueue)
{
    writeAll(file("orvanta.txt"), "0");
    WatchCountingWorker w;
    w.gameMap.insert("10", game("10", "/games/alpha/alpha.bin", 4));
    w.currentMouseProfile = 2;
    ThreadReplies replies(w);
    w.receiveDataFromQML(req({{"Control", 5}}));
    w.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return w.waitingForArrival(); }));
    ForegroundAppInfo record;
    record.ProcessID = 78;
    record.ExeName = "alpha.bin";
    record.ExePath = "/games/alpha/alpha.bin";
    queueForegroundRecord(record);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !replies.all().isEmpty(); }));
    EXPECT_EQ(replies.all()[0].value("Control").toInt(), 2);
    ASSERT_TRUE(testsupport::waitUntil([&] { return w.waitingForArrival(); })) << "idle again, the watch armed";
    EXPECT_EQ(replies.all().size(), 1);

    QProcess second;
    second.start("/bin/sh", {"-c", "printf 1 > \"$1\"", "sh", file("orvanta.txt")});
    ASSERT_TRUE(second.waitForFinished(10000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return replies.all().size() == 2; })) << "the armed watch was lost";
    EXPECT_EQ(replies.all()[1].value("startGUI").toInt(), 1);
    w.stopThread();
    ASSERT_TRUE(w.wait(5000));
}

// With the data folder gone the watch cannot tell when the flag file comes
// back, so every turn reads it; the failed read is logged once, and once
// more only after a read worked and the file went away again.
TEST_F(WorkerThread, AFlagFileThatCannotBeReadIsLoggedOnceUntilItIsReadableAgain)
{
    testsupport::LogCapture log;
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString data = base.path() + "/data";
    const QString flag = data + "/orvanta.txt";
    WatchCountingWorker w;  // the monitor's queue, empty
    w.appDataPath = data;      // missing
    ThreadReplies replies(w);
    const auto failures = [&] {
        int n = 0;
        for (const QString &line : log.lines())
            n += line.contains("errorString") && line.contains(flag);
        return n;
    };
    const auto afterTurns = [&](int turns) {
        const int from = w.watchTurns.load();
        return testsupport::waitUntil([&] { return w.watchTurns.load() >= from + turns; });
    };
    w.receiveDataFromQML(req({{"Control", 5}}));
    w.start();

    ASSERT_TRUE(afterTurns(30));
    EXPECT_EQ(failures(), 1);

    // Readable again (the folder comes with its file, so the first look
    // there reads it): the loop goes idle; gone again: one more line.
    ASSERT_TRUE(QDir().mkpath(data + ".new"));
    ASSERT_TRUE(writeAll(data + ".new/orvanta.txt", "0"));
    ASSERT_TRUE(QDir().rename(data + ".new", data));
    ASSERT_TRUE(testsupport::waitUntil([&] { return w.waitingForArrival(); }));
    EXPECT_EQ(failures(), 1);
    ASSERT_TRUE(QDir(data).removeRecursively());
    ASSERT_TRUE(afterTurns(30));
    EXPECT_EQ(failures(), 2);

    // All along the read went on: a second start's "1" is still seen.
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(writeAll(flag, "1"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !replies.all().isEmpty(); }));
    EXPECT_EQ(replies.all()[0].value("startGUI").toInt(), 1);
    EXPECT_EQ(failures(), 2);
    w.stopThread();
    ASSERT_TRUE(w.wait(5000));
}

// The monitor switched on while the loop waits (a game linked to a profile
// on the mouse page): its thread's records end the wait, and a linked game
// in front switches the mouse profile; switched off again, the loop waits.
TEST_F(WorkerThread, AMonitorSwitchedOnWhileTheLoopWaitsWakesItWithItsRecords)
{
    WatchCountingWorker w;  // the monitor's queue
    w.gameMap.insert("10", game("10", "/games/alpha/alpha.bin", 4));
    w.currentMouseProfile = 2;
    ThreadReplies replies(w);
    w.receiveDataFromQML(req({{"Control", 11}}));
    w.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return replies.all().size() == 1 && w.waitingForArrival(); }));

    std::atomic<int> samples{0};
    setForegroundSamplePeriodMs(5);
    setForegroundSampler([&samples] {
        ++samples;
        ForegroundAppInfo r;
        r.ProcessID = 91;
        r.ExePath = "/games/alpha/alpha.bin";
        r.ExeName = "alpha.bin";
        return r;
    });
    struct Restore {
        ~Restore()
        {
            stopForegroundMonitor();
            setForegroundSampler(nullptr);
            setForegroundSamplePeriodMs(200);
        }
    } restore;
    w.controlMonitorThread(1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return replies.all().size() == 2; })) << "the record was not taken";
    EXPECT_EQ(replies.all()[1].value("Control").toInt(), 2);

    w.controlMonitorThread(0);
    ASSERT_TRUE(testsupport::waitUntil([] { return !foregroundMonitorActive(); }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return w.waitingForArrival(); }));
    EXPECT_GT(samples.load(), 0);
    w.stopThread();
    ASSERT_TRUE(w.wait(5000));
    EXPECT_EQ(replies.all().size(), 2);
    ASSERT_EQ(w.served.size(), 2);
    EXPECT_EQ(w.served[1].request.value("profileNo").toInt(), 4);
}
