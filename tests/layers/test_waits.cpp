// Every wait of the four programs ends: a peer, a child or a device that
// stops answering gets a failure reply, never a frozen caller. The calls
// that wait without a bound by their form are named here; the few that wait
// only for our own thread or event loop, which is known to end, are listed
// with the reason. Bounded forms (wait_for, wait_until, poll with a time,
// waitpid with WNOHANG, a thread wait with a time) pass.
#include "ProductCode.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

using layers::Allowed;
using layers::Match;
using layers::Rule;

const Rule kForms[] = {
    // A child that never ends holds a blocking waitpid for ever (waitChild is the road).
    {"waitpid without WNOHANG", R"(\bwaitpid\s*\((?![^;{]*\bWNOHANG\b))"},
    // QThread::wait(), QSemaphore-like waits: no time at all; a thread's
    // own member wait() as a statement too.
    {"a wait without a time", R"((\.|->)\s*wait\s*\(\s*\)|(?<=[\n;{})])[ \t]*wait\s*\(\s*\)\s*;)"},
    // std::condition_variable / QWaitCondition on a lock alone or with a
    // predicate only; a single argument named as a time is a bounded
    // thread wait.
    {"a condition wait without a deadline",
     R"((\.|->)\s*wait\s*\((?!\s*\w*(?:Ms|ms|Msecs|Timeout|timeout|Deadline|deadline)\s*\))\s*[&*]?\s*\w+\s*(\)|,\s*\[))"},
    {"a thread join", R"((\.|->)\s*join\s*\(\s*\)|\bpthread_join\s*\()"},
    // A local event loop quits only when something makes it quit (a menu's
    // or a dialog's exec at a place too).
    {"an event loop", R"((\.|->)\s*exec\s*\()"},
    {"poll without a time", R"(\b(?:e?poll(?:_wait)?|ppoll)\s*\([^;]*[,?:]\s*-1\b)"},
    {"a semaphore or future", R"(\bsem_wait\s*\(|\bstd::(?:shared_)?future\b|\bstd::async\b)"},
    {"a process wait without a time", R"(\bwaitFor\w+\s*\(\s*(-1)?\s*\))"},
};

const Allowed kAllowed[] = {
    // The programs' own event loops and the users' dialogs.
    {"orvanta/app/main.cpp", "an event loop", "the control centre's event loop: the program's life"},
    {"vr4172/main.cpp", "an event loop", "the updater's dialog: the program's life"},
    {"vr4172/CDlgDFU.cpp", "an event loop",
     "quit by a timer (Pump, the update tool's limit) or by the tool's end"},
    // Loops that wait for the next event and have a stop of their own.
    {"platform/rpc/Server.cpp", "poll without a time", "the accept loop; its wake pipe stops it"},
    {"platform/instance/UserInstanceLock.cpp", "poll without a time", "the answering loop; its stop pipe ends it"},
    {"apo_sonvexv2_service/ServiceBase.cpp", "poll without a time",
     "the service's main thread waits for its stop (signal, input, exit event)"},
    {"platform/apo/SimulatedApo.cpp", "poll without a time", "the state file's watcher; its wake descriptor stops it"},
    {"platform/process/ToolRun.cpp", "poll without a time",
     "the watch for the end of a run left by an earlier session; its stop descriptor ends it"},
    {"platform/sleep/WakeSignal.cpp", "a condition wait without a deadline",
     "the idle worker waits for its next request; every post and the stop wake it"},
    {"platform/rpc/Server.cpp", "a condition wait without a deadline",
     "a connection's pool waits for work or its end; calls end at their own bounds"},
    {"apo_sonvexv2_service/DeviceWatcherUtility/EventMechanism.cpp", "a condition wait without a deadline",
     "a delivery thread waits for records or its listener's end"},
    {"platform/rpc/Client.cpp", "a condition wait without a deadline",
     "close after shutdown, and a listen the user asked for: the reader sees the end of the stream"},
    {"apo_sonvexv2_service/ServiceSleep.cpp", "a condition wait without a deadline",
     "the running sleeps of a swapped sleeper end by themselves"},
    // Our own threads, whose every wait is bounded or woken by the stop.
    {"orvanta/worker/ORVANTA_steamimages.cpp", "a wait without a time",
     "the image fetch; its stop flag cancels the bounded download"},
    {"orvanta/worker/ORVANTA.cpp", "a wait without a time",
     "the worker's destructor: the program reaches it only after its bounded wait at exit saw the thread end"},
    {"orvanta/input/BACKGROUND_LISTENING.cpp", "a wait without a time",
     "the listener's destructor: the program reaches it only after its bounded wait at exit saw the thread end"},
    {"orvanta/input/KEYBOARD_HOOK.cpp", "a wait without a time",
     "the hook's destructor: the program reaches it only after its bounded wait at exit saw the thread end"},
    {"orvanta/input/ForegroundMonitor.cpp", "a thread join", "the monitor, woken at its stop"},
    {"platform/process/ToolRun.cpp", "a thread join", "the end watch, woken through its stop descriptor"},
    {"platform/filewatch/BackgroundFileWatch.cpp", "a thread join", "the watcher, woken through its pipe"},
    {"platform/rpc/Server.cpp", "a thread join", "the accept, watch and pool threads, stopped first"},
    {"platform/instance/UserInstanceLock.cpp", "a thread join", "the answerer, stopped through its pipe"},
    {"apo_sonvexv2_service/ZyphonApoService.cpp", "a thread join", "the start-up work, itself bounded"},
    {"apo_sonvexv2_service/DeviceWatcherUtility/EventMechanism.cpp", "a thread join",
     "a delivery thread, whose waits are 200 ms each and counted"},
    {"apo_sonvexv2_service/ApoControllerWorker.cpp", "a thread join",
     "device-event workers that ended, or whose listener was closed"},
    {"glimdll/DeviceManager.cpp", "a thread join", "the hot-plug thread, woken through its descriptor"},
    {"glimdll/Reader.cpp", "a thread join", "a reader that said it is done (a late one is left running)"},
    {"glimdll/Simulation.cpp", "a thread join",
     "the simulated devices' plug-back threads, stopped first: their pauses end at the stop"},
    {"platform/apo/SimulatedApo.cpp", "a thread join",
     "the state file's watcher, stopped and woken through its own descriptor first, or one that left its loop"},
};

const layers::Rules &forms()
{
    static const layers::Rules rules(kForms);
    return rules;
}

TEST(Waits, NoProductFileWaitsWithoutABound)
{
    int scanned = 0;
    const QStringList found = layers::unallowedMatches(forms(), kAllowed, &scanned);
    EXPECT_GT(scanned, 100);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString()
                                 << "\n(bound it and end in a failure reply, or name it here with the reason)";
}

// Every exception still names a wait of that form: none outlives its reason.
TEST(Waits, EveryExceptionIsStillInUse)
{
    const QStringList unused = layers::unusedLeaves(forms(), kAllowed);
    EXPECT_TRUE(unused.isEmpty()) << unused.join(QLatin1Char('\n')).toStdString();
}

// The rule itself, on lines written out.
TEST(Waits, TheRuleTellsEachForm)
{
    struct Case {
        const char *line;
        const char *form;  // nullptr: bounded
    };
    const Case cases[] = {
        {"    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {", "waitpid without WNOHANG"},
        {"    waitpid(pid,\n            &status, 0);", "waitpid without WNOHANG"},
        {"    const pid_t got = ::waitpid(pid, &raw, WNOHANG);", nullptr},
        {"    headerImageFetch->wait();", "a wait without a time"},
        {"    thread.wait();", "a wait without a time"},
        {"    qDebug() << \"~T()\";\n    wait();", "a wait without a time"},
        {"    if (!wait(100))\n        wait();", "a wait without a time"},
        {"    if (!wait(100)) wait();", "a wait without a time"},
        {"    if (!wait(waitMs))", nullptr},
        {"    void wait();", nullptr},
        {"    bool wait() const;", nullptr},
        {"    if (!thread || thread->wait(waitMs))", nullptr},
        {"    m_cond.wait(l);", "a condition wait without a deadline"},
        {"    m_cond.wait(l, [this] { return !m_reading; });", "a condition wait without a deadline"},
        {"    d->cond.wait(l,\n                 [&] { return done; });", "a condition wait without a deadline"},
        {"    m_arrived.wait(&m_lock);", "a condition wait without a deadline"},
        {"    m_cond.wait_until(l, deadline);", nullptr},
        {"    m_headRead.wait_for(l, std::chrono::seconds(1), [this] { return !m_headTaken; })", nullptr},
        {"    m_arrived.wait(&m_lock, static_cast<unsigned long>(timeoutMs));", nullptr},
        {"    m_trial.join();", "a thread join"},
        {"    pthread_join(tid, nullptr);", "a thread join"},
        {"    return parts.join(QLatin1Char('/'));", nullptr},
        {"    loop.exec();", "an event loop"},
        {"    exitCode = app.exec();", "an event loop"},
        {"    m_menu->menu()->exec(QCursor::pos());", "an event loop"},
        {"    m_menu->menu()->popup(QCursor::pos());", nullptr},
        {"    int n = ::poll(fds, 2, -1);", "poll without a time"},
        {"    const int rc = ::poll(fds, 2, watch ? -1 : 1000);", "poll without a time"},
        {"    epoll_wait(ep, events, 8, -1);", "poll without a time"},
        {"    ::poll(&pf, 1, static_cast<int>(left));", nullptr},
        {"    sem_wait(&s);", "a semaphore or future"},
        {"    std::future<int> f = std::async(work);", "a semaphore or future"},
        {"    p.waitForFinished(-1);", "a process wait without a time"},
        {"    p.waitForFinished();", "a process wait without a time"},
        {"    p.waitForFinished(60000);", nullptr},
        {"    // m_cond.wait(l) would hang here", nullptr},
        {"    log(\"loop.exec() ended\");", nullptr},
    };
    for (const Case &c : cases) {
        const QList<Match> found = forms().in(QLatin1String(c.line));
        if (!c.form) {
            EXPECT_TRUE(found.isEmpty()) << c.line << " -> " << found.value(0).rule;
            continue;
        }
        bool hit = false;
        for (const Match &f : found)
            hit = hit || qstrcmp(f.rule, c.form) == 0;
        EXPECT_TRUE(hit) << c.line << " is not seen as " << c.form;
    }
}

} // namespace
