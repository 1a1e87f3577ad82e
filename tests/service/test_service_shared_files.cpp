// Files, locks and folders that another user or a stuck process can reach:
// the processing object's state file, its lock, the service's socket and its
// runtime folder. Through the real service, apo-sim and other real processes.
#include <algorithm>
#include "ServiceEndToEnd.h"

#include "platform/atomicfile/AtomicFile.h"

#include <sys/file.h>
#include <sys/inotify.h>

namespace {

// Ends within a bound; -1 when it had to be killed.
int exitWithin(pid_t pid, int seconds)
{
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits until another process holds the lock of lockPath (a liveness wait).
bool heldByAnother(const std::string &lockPath)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            ::close(fd);
            if (busy)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

const std::string kHeadset = sim::toUtf8(sim::kHeadsetEndpointId);

// The state file replaced by what any user can put at its name: the service
// refuses it with a log line and a false answer, goes on serving and stops
// on request.
TEST_F(ServiceEndToEnd, AStateFileThatIsNoPlainFileOrPastItsBoundIsRefused)
{
    startService();
    const std::string good = dir + "/apo-state.good";
    ASSERT_EQ(::rename(apoState.c_str(), good.c_str()), 0);
    struct Case {
        const char *what;
        std::function<void()> make;
        std::string logged;
    };
    const Case cases[] = {
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(apoState.c_str(), 0644), 0); }, "it is not a regular file"},
        {"a link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", apoState.c_str()), 0); },
         "it is not a regular file"},
        {"a file past the bound",
         [&] {
             std::ofstream out(apoState);
             out << "version=1\n" << std::string(5 << 20, '#') << "\n";
         },
         "larger than 4194304 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        // What is not a plain file is not even opened: opening runs a
        // device's driver, and lets a pipe's waiting writer go.
        const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(opens, 0);
        ASSERT_GE(::inotify_add_watch(opens, apoState.c_str(), IN_OPEN | IN_DONT_FOLLOW), 0);
        const std::string out = dir + "/mode.out";
        Spawned call = backgroundClient({"GetOperatingMode"}, out);
        EXPECT_NE(exitWithin(call.pid, 20), -1) << "the call was not answered";
        alignas(inotify_event) char events[4096];
        const ssize_t seen = ::read(opens, events, sizeof events);
        ::close(opens);
        if (std::string(c.what) != "a file past the bound") {
            EXPECT_EQ(seen, -1) << "the service opened " << c.what;
        }
        stray.clear();
        EXPECT_NE(readFile(out).find("GetOperatingMode: result=false"), std::string::npos) << readFile(out);
        EXPECT_TRUE(waitForText(dir + "/service.err", "apo-state.txt (cannot read " + apoState)) << serviceLog();
        EXPECT_NE(serviceLog().find(c.logged), std::string::npos) << serviceLog();
        ASSERT_EQ(::unlink(apoState.c_str()), 0);
    }
    // The file back: the service serves it again.
    ASSERT_EQ(::rename(good.c_str(), apoState.c_str()), 0);
    Result r = client({"GetOperatingMode"});
    EXPECT_NE(r.out.find("GetOperatingMode: result=true"), std::string::npos) << r.out << r.err;
    ::close(service.stdinFd);
    EXPECT_EQ(exitWithin(service.pid, 60), 0) << "the stop is prompt";
    service.pid = -1;
}

// The running service watches the state file: a link made by root and then
// given away would be read in between. Made aside, given away, then put in place.
static bool linkOfNobody(const std::string &target, const std::string &path)
{
    const std::string aside = path + ".link";
    return ::symlink(target.c_str(), aside.c_str()) == 0 && ::lchown(aside.c_str(), kNobody.uid, kNobody.gid) == 0
           && ::rename(aside.c_str(), path.c_str()) == 0;
}

// A link at the state file's name that another user made (in a folder of
// theirs) is not followed to a file of a different owner: the root service
// would read a file that user cannot read, and its lines would reach the log.
// A user's link to a file of their own is followed, as the reader's own links are.
TEST_F(ServiceEndToEnd, AnotherUsersLinkToAFileTheyDoNotOwnIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a link of another user";
    startService();
    const std::string good = dir + "/apo-state.good";
    ASSERT_EQ(::rename(apoState.c_str(), good.c_str()), 0);
    const std::string secret = dir + "/secret.txt";
    {
        std::ofstream out(secret);
        out << "version=1\nSECRET_KEY_NAME=1\n";
    }
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_TRUE(linkOfNobody(secret, apoState));
    Result r = client({"GetOperatingMode"});
    EXPECT_NE(r.out.find("GetOperatingMode: result=false"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(waitForText(dir + "/service.err", "it is a link of user 65534 to a file of user 0")) << serviceLog();
    EXPECT_EQ(serviceLog().find("SECRET_KEY_NAME"), std::string::npos) << serviceLog();

    // The same user's link to a file of their own is followed.
    ASSERT_EQ(::unlink(apoState.c_str()), 0);
    ASSERT_EQ(::chown(good.c_str(), kNobody.uid, kNobody.gid), 0);
    ASSERT_TRUE(linkOfNobody(good, apoState));
    r = client({"GetOperatingMode"});
    EXPECT_NE(r.out.find("GetOperatingMode: result=true"), std::string::npos) << r.out << r.err << serviceLog();
    EXPECT_EQ(stopService(), 0);
}

// A folder on the way to the state file that another user made a link holds
// to the same rule as a link at its name: the root service does not follow it
// to a file of another owner (a folder of root's holding a file of that name).
TEST_F(ServiceEndToEnd, AnotherUsersFolderLinkToAFileTheyDoNotOwnIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a link of another user";
    const std::string secretFolder = dir + "/root-only";
    ASSERT_EQ(::mkdir(secretFolder.c_str(), 0700), 0);
    {
        std::ofstream out(secretFolder + "/apo-state.txt");
        out << "version=1\nSECRET_KEY_NAME=1\n";
    }
    ASSERT_EQ(::chmod((secretFolder + "/apo-state.txt").c_str(), 0600), 0);
    const std::string userFolder = dir + "/user";
    ASSERT_EQ(::mkdir(userFolder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(userFolder.c_str(), kNobody.uid, kNobody.gid), 0);
    const std::string linked = userFolder + "/state";
    ASSERT_EQ(::symlink(secretFolder.c_str(), linked.c_str()), 0);
    ASSERT_EQ(::lchown(linked.c_str(), kNobody.uid, kNobody.gid), 0);
    ::setenv("ORVANTA_APO_STATEFILE", (linked + "/apo-state.txt").c_str(), 1);
    startService();
    Result r = client({"GetOperatingMode"});
    EXPECT_NE(r.out.find("GetOperatingMode: result=false"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(waitForText(dir + "/service.err", "it is a link of user 65534 to a file of user 0")) << serviceLog();
    EXPECT_EQ(serviceLog().find("SECRET_KEY_NAME"), std::string::npos) << serviceLog();
    EXPECT_EQ(stopService(), 0);

    // The same user's folder link to a folder of their own is followed.
    const std::string ownFolder = dir + "/user-own";
    ASSERT_EQ(::mkdir(ownFolder.c_str(), 0755), 0);
    ASSERT_EQ(::rename(apoState.c_str(), (ownFolder + "/apo-state.txt").c_str()), 0);
    ASSERT_EQ(::chown((ownFolder + "/apo-state.txt").c_str(), kNobody.uid, kNobody.gid), 0);
    ASSERT_EQ(::unlink(linked.c_str()), 0);
    ASSERT_EQ(::symlink(ownFolder.c_str(), linked.c_str()), 0);
    ASSERT_EQ(::lchown(linked.c_str(), kNobody.uid, kNobody.gid), 0);
    startService();
    r = client({"GetOperatingMode"});
    EXPECT_NE(r.out.find("GetOperatingMode: result=true"), std::string::npos) << r.out << r.err << serviceLog();
    EXPECT_EQ(stopService(), 0);
}

// The state file names the tuning database: a user whose state file the root
// service reads names, as with a link of theirs, only a database of their own
// (or root's own reader would open, for them, a file they cannot read). Root's
// own state file may name any.
TEST_F(ServiceEndToEnd, AUsersStateFileNamesOnlyATuningDatabaseOfTheirOwn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the state file to another user";
    ASSERT_EQ(::chmod(tuningDb.c_str(), 0600), 0);
    ASSERT_EQ(::chown(apoState.c_str(), kNobody.uid, kNobody.gid), 0);
    startService();
    Result r = client({"SetHeadphoneTuning", "model-a", "0"});
    EXPECT_EQ(r.out, "SetHeadphoneTuning: result=false\n") << r.err << serviceLog();
    EXPECT_TRUE(waitForText(dir + "/service.err", "user 65534 named it, and it is a file of user 0")) << serviceLog();

    // The user's own database is read.
    ASSERT_EQ(::chown(tuningDb.c_str(), kNobody.uid, kNobody.gid), 0);
    r = client({"SetHeadphoneTuning", "model-a", "0"});
    EXPECT_EQ(r.out, "SetHeadphoneTuning: result=true\n") << r.err << serviceLog();

    // Root's state file names root's database.
    ASSERT_EQ(::chown(tuningDb.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(apoState.c_str(), 0, 0), 0);
    ::chown((apoState + ".lock").c_str(), 0, 0);  // made beside the state file for its owner
    ASSERT_TRUE(apoStateUpdate([](sim::State &st) { st.endpoints.front().modes.front().description += L"."; }));
    r = client({"SetHeadphoneTuning", "model-a", "0"});
    EXPECT_EQ(r.out, "SetHeadphoneTuning: result=true\n") << r.err << serviceLog();
    EXPECT_EQ(stopService(), 0);
}

// A process that holds the state file's lock (a stopped apo-sim, a stuck
// writer) makes a change fail after a short wait, not wait as long as it holds
// the lock; once it lets go, changes go through.
TEST_F(ServiceEndToEnd, AHeldStateLockMakesAChangeFailSoon)
{
    startService();
    EXPECT_EQ(client({"SetOperatingMode", "1"}).out, "SetOperatingMode: result=true\n");
    const std::string lockPath = apoState + ".lock";
    // -o: the lock stays with flock itself, which the test ends.
    Spawned holder = spawn({"/usr/bin/flock", "-o", lockPath, "/bin/sleep", "120"}, dir + "/holder.out",
                           dir + "/holder.err", false);
    stray.push_back(holder.pid);
    ASSERT_TRUE(heldByAnother(lockPath)) << readFile(dir + "/holder.err");

    auto tool = [&](const std::vector<std::string> &args) {
        std::vector<std::string> argv = {binDir() + "/apo-sim", "--state", apoState};
        argv.insert(argv.end(), args.begin(), args.end());
        Spawned p = spawn(argv, dir + "/apo-sim.out", dir + "/apo-sim.err", false);
        return exitWithin(p.pid, 30);
    };
    const std::string before = readFile(apoState);
    const int code = tool({"mode", kHeadset, "Music APO4-Headphone"});
    EXPECT_NE(code, -1) << "apo-sim waited for the lock";
    EXPECT_NE(code, 0);
    EXPECT_NE(readFile(dir + "/apo-sim.err").find(lockPath + " is held by another process"), std::string::npos)
        << readFile(dir + "/apo-sim.err");
    EXPECT_TRUE(readFile(apoState) == before) << "the change was written without the lock";

    // The service answers false, within the bound, and keeps serving.
    Result r = client({"SetOperatingMode", "0"});
    EXPECT_EQ(r.out, "SetOperatingMode: result=false\n") << r.err;
    EXPECT_NE(serviceLog().find(lockPath + " is held by another process"), std::string::npos) << serviceLog();

    ::kill(holder.pid, SIGKILL);
    ::waitpid(holder.pid, nullptr, 0);
    stray.clear();
    EXPECT_EQ(tool({"mode", kHeadset, "Music APO4-Headphone"}), 0) << readFile(dir + "/apo-sim.err");
    EXPECT_EQ(stopService(), 0);
}

// A read takes no part in the writers' lock (the file is only ever replaced
// whole): it is answered at once while another process holds the lock, and
// never waits in a turn for it. A read used to wait as a change does, up to
// its bound, and then read anyway.
TEST_F(ServiceEndToEnd, AReadIsAnsweredWhileAnotherProcessHoldsTheStateLock)
{
    startService();
    EXPECT_EQ(client({"SetOperatingMode", "1"}).out, "SetOperatingMode: result=true\n");
    const std::vector<std::vector<std::string>> reads = {
        {"GetAutomaticContentMode"},
        {"GetControlValue", "SFX:Ostrel-DE Level"},
        {"GetStringControl", "SFX:Ostrel-LC Preset"},
        {"GetApoDescription"},
    };
    // The answers while nobody holds the lock.
    std::vector<std::string> answers;
    for (const auto &args : reads) {
        answers.push_back(client(args).out);
        ASSERT_EQ(answers.back().rfind(args.front() + ": result=true", 0), 0u) << answers.back();
    }
    const std::string lockPath = apoState + ".lock";
    Spawned holder = spawn({"/usr/bin/flock", "-o", lockPath, "/bin/sleep", "120"}, dir + "/holder.out",
                           dir + "/holder.err", false);
    stray.push_back(holder.pid);
    ASSERT_TRUE(heldByAnother(lockPath)) << readFile(dir + "/holder.err");
    for (size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(reads[i].front());
        const std::string out = dir + "/read" + std::to_string(i) + ".out";
        Spawned c = backgroundClient(reads[i], out);
        bool waitedInATurn = false;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (::waitpid(c.pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
            waitedInATurn = waitedInATurn || testsupport::firstBytesLocked(lockPath, 8);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(WIFEXITED(status)) << "no answer";
        stray.erase(std::remove(stray.begin(), stray.end(), c.pid), stray.end());
        EXPECT_FALSE(waitedInATurn) << "the read waited for the writers' lock";
        EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(out + ".err");
        EXPECT_EQ(readFile(out), answers[i]);
    }
    EXPECT_EQ(serviceLog().find("is held by another process"), std::string::npos) << serviceLog();
    ::kill(holder.pid, SIGKILL);
    ::waitpid(holder.pid, nullptr, 0);
    stray.clear();
    EXPECT_EQ(stopService(), 0);
}

// A process that waits for the state lock and is stopped meanwhile (Ctrl-Z,
// a debugger) holds nobody back once the lock is free: apo-sim and the
// service take it and change the state.
TEST_F(ServiceEndToEnd, AStoppedWaiterForTheStateLockHoldsNobodyBack)
{
    startService();
    const std::string lockPath = apoState + ".lock";
    EXPECT_EQ(client({"SetOperatingMode", "1"}).out, "SetOperatingMode: result=true\n");
    Spawned holder = spawn({"/usr/bin/flock", "-o", lockPath, "/bin/sleep", "120"}, dir + "/holder.out",
                           dir + "/holder.err", false);
    stray.push_back(holder.pid);
    ASSERT_TRUE(heldByAnother(lockPath)) << readFile(dir + "/holder.err");
    // The waiter: the lock of the programs, in a process of its own, with a long wait.
    const pid_t waiter = ::fork();
    if (waiter == 0) {
        ::close(service.stdinFd);  // the service's stop is its input's end
        atomicfile::FileLock lock;
        ::_exit(lock.lock(apoState, 600 * 1000) ? 0 : 1);
    }
    stray.push_back(waiter);
    // Once it has marked its wait, it is stopped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!testsupport::firstBytesLocked(lockPath, 1) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(testsupport::firstBytesLocked(lockPath, 1)) << "the waiter never waited";
    ASSERT_EQ(::kill(waiter, SIGSTOP), 0);
    ASSERT_TRUE(testsupport::seenStopped(waiter));
    ::kill(holder.pid, SIGKILL);
    ::waitpid(holder.pid, nullptr, 0);
    {
        // The free lock is taken at once, even by a try that does not wait:
        // the stopped waiter is passed over, not waited for.
        atomicfile::FileLock quick(apoState, 0);
        EXPECT_TRUE(quick.held()) << quick.error();
    }

    Spawned tool = spawn({binDir() + "/apo-sim", "--state", apoState, "mode", kHeadset, "Music APO4-Headphone"},
                         dir + "/apo-sim.out", dir + "/apo-sim.err", false);
    EXPECT_EQ(exitWithin(tool.pid, 60), 0) << readFile(dir + "/apo-sim.err");
    Result r = client({"SetOperatingMode", "0"});
    EXPECT_EQ(r.out, "SetOperatingMode: result=true\n") << r.err << serviceLog();
    EXPECT_EQ(serviceLog().find("is held by another process"), std::string::npos) << serviceLog();
    EXPECT_EQ(stopService(), 0);
}

// Removing the state file is a change like the others: it waits for the
// writer that holds the lock (which would put the file back with the
// change it is making) and fails, leaving the file, while that one holds it.
TEST_F(ServiceEndToEnd, RemovingTheStateFileWaitsForTheWriterThatHoldsItsLock)
{
    const std::string lockPath = apoState + ".lock";
    auto tool = [&](const std::vector<std::string> &args) {
        std::vector<std::string> argv = {binDir() + "/apo-sim", "--state", apoState};
        argv.insert(argv.end(), args.begin(), args.end());
        Spawned p = spawn(argv, dir + "/apo-sim.out", dir + "/apo-sim.err", false);
        return exitWithin(p.pid, 60);
    };
    ASSERT_EQ(tool({"init", "--force"}), 0) << readFile(dir + "/apo-sim.err");
    const std::string before = readFile(apoState);
    // A writer in the middle of its change (read done, replace to come).
    Spawned holder = spawn({"/usr/bin/flock", "-o", lockPath, "/bin/sleep", "120"}, dir + "/holder.out",
                           dir + "/holder.err", false);
    stray.push_back(holder.pid);
    ASSERT_TRUE(heldByAnother(lockPath)) << readFile(dir + "/holder.err");
    EXPECT_NE(tool({"remove"}), 0);
    EXPECT_NE(readFile(dir + "/apo-sim.err").find("is held by another process"), std::string::npos)
        << readFile(dir + "/apo-sim.err");
    EXPECT_TRUE(readFile(apoState) == before) << "removed under a writer's lock";
    ::kill(holder.pid, SIGKILL);
    ::waitpid(holder.pid, nullptr, 0);
    // Free: removed, and a change then finds no state instead of making one.
    EXPECT_EQ(tool({"remove"}), 0) << readFile(dir + "/apo-sim.err");
    struct stat st {};
    EXPECT_NE(::lstat(apoState.c_str(), &st), 0);
    EXPECT_NE(tool({"mode", kHeadset, "Game"}), 0);
    EXPECT_NE(::lstat(apoState.c_str(), &st), 0);
}

// A folder of user nobody's, private to it (a user's runtime folder).
void makeNobodysFolder(const std::string &path)
{
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(::chown(path.c_str(), kNobody.uid, kNobody.gid), 0);
}

// apo-sim on the state file, as the given user (root when none); its exit status.
int apoSimAs(const std::string &dir, const std::string &state, const std::vector<std::string> &args, const Identity *as)
{
    std::vector<std::string> argv = {binDir() + "/apo-sim", "--state", state};
    argv.insert(argv.end(), args.begin(), args.end());
    Spawned p = spawn(argv, dir + "/apo-sim.out", dir + "/apo-sim.err", false, as);
    return exitWithin(p.pid, 30);
}

// Root changing a user's state file that is not there yet (su without "-"
// keeps the user's XDG_RUNTIME_DIR; --state) leaves a lock file the user can
// still take: it is the folder's user's.
TEST_F(ServiceEndToEnd, ALockFileRootMakesInAUsersFolderIsThatUsers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const std::string userDir = dir + "/user-runtime";
    ASSERT_NO_FATAL_FAILURE(makeNobodysFolder(userDir));
    const std::string state = userDir + "/orvanta-apo-state.txt";
    auto tool = [&](const std::vector<std::string> &args, const Identity *as) { return apoSimAs(dir, state, args, as); };
    // Root's change of the missing file: refused as there is no state, but
    // the lock was taken.
    tool({"mode", kHeadset, "Music APO4-Headphone"}, nullptr);
    struct stat st {};
    ASSERT_EQ(::stat((state + ".lock").c_str(), &st), 0) << readFile(dir + "/apo-sim.err");
    EXPECT_EQ(st.st_uid, kNobody.uid);
    EXPECT_EQ(st.st_mode & 0077, 0u) << std::oct << (st.st_mode & 0777);
    // The user's own programs go on working.
    EXPECT_EQ(tool({"init"}, &kNobody), 0) << readFile(dir + "/apo-sim.err");
    EXPECT_EQ(tool({"mode", kHeadset, "Music APO4-Headphone"}, &kNobody), 0) << readFile(dir + "/apo-sim.err");
    // Root again, now on the user's file, then the user.
    EXPECT_EQ(tool({"mode", kHeadset, "Game"}, nullptr), 0) << readFile(dir + "/apo-sim.err");
    EXPECT_EQ(tool({"mode", kHeadset, "Music APO4-Headphone"}, &kNobody), 0) << readFile(dir + "/apo-sim.err");
}

// Root that makes the state file itself in a user's folder (the lock file
// then goes to the folder's owner) keeps taking that lock afterwards, as
// does the user, whether the file is there or was removed meanwhile.
TEST_F(ServiceEndToEnd, RootKeepsTheLockItGaveToTheFoldersOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const std::string userDir = dir + "/user-runtime";
    ASSERT_NO_FATAL_FAILURE(makeNobodysFolder(userDir));
    const std::string state = userDir + "/orvanta-apo-state.txt";
    auto tool = [&](const std::vector<std::string> &args, const Identity *as) { return apoSimAs(dir, state, args, as); };
    struct Step {
        std::vector<std::string> args;
        const Identity *as;
    };
    const Step steps[] = {
        {{"init"}, nullptr},
        {{"mode", kHeadset, "Game"}, nullptr},
        {{"mode", kHeadset, "Music APO4-Headphone"}, &kNobody},
        {{"mode", kHeadset, "Game"}, nullptr},
        {{"remove"}, nullptr},
        {{"init"}, nullptr},
        {{"remove"}, &kNobody},
        {{"init"}, nullptr},
        {{"mode", kHeadset, "Music APO4-Headphone"}, nullptr},
        {{"mode", kHeadset, "Game"}, &kNobody},
    };
    int i = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE("step " + std::to_string(i++) + " " + s.args[0] + (s.as ? " as nobody" : " as root"));
        EXPECT_EQ(tool(s.args, s.as), 0) << readFile(dir + "/apo-sim.err");
        struct stat st {};
        ASSERT_EQ(::stat((state + ".lock").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kNobody.uid);
        EXPECT_EQ(st.st_mode & 0077, 0u) << std::oct << (st.st_mode & 0777);
    }
}

// A user who puts a hard link to a file of root's where the lock file of
// the state file in the user's folder goes gets nothing from root: the lock
// file with two names is refused, and says why; root's file keeps its owner,
// group and mode. Without the refusal root would give the file to the user.
TEST_F(ServiceEndToEnd, RootGivesAwayNoFileAUserLinkedInPlaceOfALockFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const std::string userDir = dir + "/user-runtime";
    ASSERT_NO_FATAL_FAILURE(makeNobodysFolder(userDir));
    ASSERT_EQ(::chmod(userDir.c_str(), 0755), 0);
    const std::string state = userDir + "/orvanta-apo-state.txt";
    // Root's file that anyone may write (hard links to it are allowed to
    // anyone, whatever fs.protected_hardlinks says).
    const std::string roots = dir + "/roots-file";
    {
        const int fd = ::open(roots.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_EQ(::chmod(roots.c_str(), 0666), 0);
    }
    Spawned ln = spawn({"/bin/ln", roots, state + ".lock"}, dir + "/ln.out", dir + "/ln.err", false, &kNobody);
    ASSERT_EQ(exitWithin(ln.pid, 30), 0) << readFile(dir + "/ln.err");
    for (const char *command : {"init", "remove"}) {
        SCOPED_TRACE(command);
        EXPECT_NE(apoSimAs(dir, state, {command}, nullptr), 0);
        EXPECT_NE(readFile(dir + "/apo-sim.err").find("hard link"), std::string::npos)
            << readFile(dir + "/apo-sim.err");
        struct stat st {};
        ASSERT_EQ(::stat(roots.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0666u) << std::oct << (st.st_mode & 07777);
    }
}

// Where hard links are not protected (fs.protected_hardlinks 0) any user
// may give a file of root's a second name in a folder anyone may write on
// the same file system (/run/lock beside the service's folder in /run). The
// service's own lock files are in its own folder, where every name is
// root's: a second name elsewhere stops neither a change nor a start.
TEST_F(ServiceEndToEnd, ASecondNameAUserGivesTheServicesLockFilesStopsNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    startService();
    ASSERT_EQ(client({"SetOperatingMode", "1"}).out, "SetOperatingMode: result=true\n");
    const std::string publicDir = dir + "/public";
    ASSERT_EQ(::mkdir(publicDir.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(publicDir.c_str(), 01777), 0);
    int n = 0;
    for (const std::string &lock : {apoState + ".lock", socket + ".lock"}) {
        const std::string second = publicDir + "/second-name-" + std::to_string(n++);
        Spawned ln = spawn({"/bin/ln", lock, second}, dir + "/ln.out", dir + "/ln.err", false, &kNobody);
        if (exitWithin(ln.pid, 30) != 0) {
            // Hard links are protected here: root makes the one the user
            // makes where they are not.
            ASSERT_EQ(readFile("/proc/sys/fs/protected_hardlinks"), "1\n") << readFile(dir + "/ln.err");
            ASSERT_EQ(::link(lock.c_str(), second.c_str()), 0) << lock;
        }
        struct stat st {};
        ASSERT_EQ(::stat(lock.c_str(), &st), 0);
        ASSERT_EQ(st.st_nlink, 2u) << lock;
    }
    Result r = client({"SetOperatingMode", "0"});
    EXPECT_EQ(r.out, "SetOperatingMode: result=true\n") << r.err << serviceLog();
    // Root's tool on the service's state file, as the service's README shows.
    EXPECT_EQ(apoSimAs(dir, apoState, {"mode", kHeadset, "Game"}, nullptr), 0) << readFile(dir + "/apo-sim.err");
    EXPECT_EQ(stopService(), 0);
    startService();
    r = client({"SetOperatingMode", "1"});
    EXPECT_EQ(r.out, "SetOperatingMode: result=true\n") << r.err << serviceLog();
    EXPECT_EQ(stopService(), 0);
}

// A state file whose group its owner is no member of (root gave it that
// group): the lock file the owner makes cannot take that group, and is then
// the owner's alone. Opened to the owner's own group it would let that
// group's other members, who may not write the file, hold every change up.
TEST_F(ServiceEndToEnd, ALockFileThatCannotTakeTheFilesGroupIsTheOwnersAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other users";
    const Identity owner{4243, 4243, {}};
    const Identity ownersGroupMate{4245, 4243, {}};
    const gid_t filesGroup = 4244;
    const std::string folder = dir + "/owners";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(folder.c_str(), owner.uid, owner.gid), 0);
    const std::string state = folder + "/orvanta-apo-state.txt";
    ASSERT_EQ(apoSimAs(dir, state, {"init"}, &owner), 0) << readFile(dir + "/apo-sim.err");
    ASSERT_EQ(::unlink((state + ".lock").c_str()), 0);
    ASSERT_EQ(::chown(state.c_str(), owner.uid, filesGroup), 0);
    ASSERT_EQ(::chmod(state.c_str(), 0664), 0);

    ASSERT_EQ(apoSimAs(dir, state, {"mode", kHeadset, "Game"}, &owner), 0) << readFile(dir + "/apo-sim.err");
    struct stat st {};
    ASSERT_EQ(::stat((state + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << std::oct << (st.st_mode & 0777) << " group " << std::dec << st.st_gid;
    // Nor does the state file written anew give its rights to that group.
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    if (st.st_gid != filesGroup) {
        EXPECT_EQ(st.st_mode & 0070, 0u) << std::oct << (st.st_mode & 0777) << " group " << std::dec << st.st_gid;
    }

    // The owner's group mate tries to hold the lock; the owner's change is made.
    const std::string lockPath = state + ".lock";
    Spawned holder = spawn({"/usr/bin/flock", "-n", "-o", lockPath, "/bin/sleep", "120"}, dir + "/holder.out",
                           dir + "/holder.err", false, &ownersGroupMate);
    stray.push_back(holder.pid);
    // Until the mate's flock has ended (refused) or holds the lock.
    bool ended = false;
    bool held = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ended && !held && std::chrono::steady_clock::now() < deadline) {
        ended = ::waitpid(holder.pid, nullptr, WNOHANG) == holder.pid;
        const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
        held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (fd >= 0)
            ::close(fd);
        if (!ended && !held)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ended)
        stray.clear();
    EXPECT_FALSE(held) << "the group mate holds the owner's lock";
    EXPECT_EQ(apoSimAs(dir, state, {"mode", kHeadset, "Music APO4-Headphone"}, &owner), 0)
        << readFile(dir + "/apo-sim.err");
}

// A state file that a group shares (group-writable, in a folder the group
// may write): every member changes it, whoever made its lock file first,
// and it stays the group's. The lock file takes the file's group.
TEST_F(ServiceEndToEnd, EveryMemberOfTheGroupThatSharesTheStateFileChangesIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other users";
    const gid_t shared = 4242;
    const Identity first{4243, 4243, {shared}};
    const Identity nobody{kNobody.uid, kNobody.gid, {shared}};
    const std::string folder = dir + "/shared";
    ASSERT_EQ(::mkdir(folder.c_str(), 0775), 0);
    ASSERT_EQ(::chown(folder.c_str(), kNobody.uid, shared), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
    const std::string state = folder + "/orvanta-apo-state.txt";
    ASSERT_EQ(apoSimAs(dir, state, {"init"}, &nobody), 0) << readFile(dir + "/apo-sim.err");
    ASSERT_EQ(::unlink((state + ".lock").c_str()), 0);
    ASSERT_EQ(::chown(state.c_str(), kNobody.uid, shared), 0);
    ASSERT_EQ(::chmod(state.c_str(), 0664), 0);
    struct Step {
        const Identity *as;
        const char *mode;
    };
    const Step steps[] = {{&first, "Game"}, {&nobody, "Music APO4-Headphone"}, {&first, "Music APO4-Headphone"},
                          {&nobody, "Game"}};
    int i = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE("step " + std::to_string(i++) + " as uid " + std::to_string(step.as->uid));
        EXPECT_EQ(apoSimAs(dir, state, {"mode", kHeadset, step.mode}, step.as), 0) << readFile(dir + "/apo-sim.err");
        struct stat st {};
        ASSERT_EQ(::stat(state.c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, shared);
        EXPECT_EQ(st.st_mode & 0777, 0664u) << std::oct << (st.st_mode & 0777);
        ASSERT_EQ(::stat((state + ".lock").c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, shared);
        EXPECT_EQ(st.st_mode & 0777, 0660u) << std::oct << (st.st_mode & 0777);
    }
}

// The service's own state file that it cannot read (past its bound, not a
// plain file) is left as it is: the start's write of the bypass count is
// refused and logged, never made over the values it could not read.
TEST_F(ServiceEndToEnd, AServiceStateFileItCannotReadIsLeftAsItIs)
{
    struct Case {
        const char *what;
        std::function<void()> make;
        std::string logged;
    };
    const Case cases[] = {
        {"a file past its bound",
         [&] {
             std::ofstream out(statePath);
             out << "kept=1\n" << std::string(1 << 20, '#') << "\n";
         },
         "larger than 1048576 bytes"},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(statePath.c_str(), 0644), 0); }, "it is not a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        struct stat before {};
        ASSERT_EQ(::lstat(statePath.c_str(), &before), 0);
        startService();
        ASSERT_TRUE(waitForText(dir + "/service.err", "The bypass count is not kept in " + statePath)) << serviceLog();
        EXPECT_TRUE(waitForText(dir + "/service.err", c.logged)) << serviceLog();
        EXPECT_EQ(stopService(), 0);
        struct stat after {};
        ASSERT_EQ(::lstat(statePath.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
        EXPECT_EQ(after.st_size, before.st_size);
        ASSERT_EQ(::unlink(statePath.c_str()), 0);
    }
    // A missing one is made.
    startService();
    EXPECT_EQ(stopService(), 0);
    svcstate::StateFile made(statePath);
    uint32_t count = 0;
    EXPECT_TRUE(made.readUInt32("BypassCount", count));
}

// In a folder every user may write (the /tmp default), the lock file is not
// open to other users, and a lock file another user made first is not used.
TEST_F(ServiceEndToEnd, OtherUsersCannotTakeTheStateLock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const std::string shared = dir + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    auto tool = [&](const std::string &state, const std::vector<std::string> &args) {
        std::vector<std::string> argv = {binDir() + "/apo-sim", "--state", state};
        argv.insert(argv.end(), args.begin(), args.end());
        Spawned p = spawn(argv, dir + "/apo-sim.out", dir + "/apo-sim.err", false);
        return exitWithin(p.pid, 30);
    };
    const std::string state = shared + "/orvanta-apo-state.txt";
    ASSERT_EQ(tool(state, {"init"}), 0) << readFile(dir + "/apo-sim.err");
    struct stat st {};
    ASSERT_EQ(::stat((state + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << std::oct << (st.st_mode & 0777);
    // Another user cannot open it, so cannot hold it.
    Spawned other = spawn({"/usr/bin/flock", "-n", state + ".lock", "/bin/true"}, dir + "/other.out",
                          dir + "/other.err", false, &kNobody);
    EXPECT_NE(exitWithin(other.pid, 30), 0) << "another user took the lock";

    // A lock file another user made before: refused at once, and said why.
    const std::string squatted = shared + "/squatted-state.txt";
    Spawned maker = spawn({"/usr/bin/touch", squatted + ".lock"}, dir + "/maker.out", dir + "/maker.err", false,
                          &kNobody);
    ASSERT_EQ(exitWithin(maker.pid, 30), 0) << readFile(dir + "/maker.err");
    const int code = tool(squatted, {"init"});
    EXPECT_NE(code, -1);
    EXPECT_NE(code, 0);
    EXPECT_NE(readFile(dir + "/apo-sim.err").find("belongs to another user (uid 65534)"), std::string::npos)
        << readFile(dir + "/apo-sim.err");
    EXPECT_NE(::access(squatted.c_str(), F_OK), 0) << "the state was written without the lock";
}

// The single-instance guard is the socket itself, not only its lock file: a
// second start is refused while a server answers, and a stop removes only the
// socket its own instance bound.
TEST_F(ServiceEndToEnd, ASecondServiceIsRefusedWhileOneAnswersAndAStopRemovesOnlyItsOwnSocket)
{
    startService();
    ASSERT_EQ(::unlink((socket + ".lock").c_str()), 0);
    EXPECT_EQ(failingStart("second"), 1);
    EXPECT_NE(readFile(dir + "/second.err").find("Cannot listen on " + socket + ": 98"), std::string::npos)
        << readFile(dir + "/second.err");
    EXPECT_EQ(client({"GetVersion"}).out, "GetVersion: major=2 minor=5 patch=0\n");

    // Both names gone: a new instance takes the path; the old one's stop leaves it be.
    ASSERT_EQ(::unlink(socket.c_str()), 0);
    Spawned first = service;
    service = spawn({binDir() + "/ZyphonSonvexV2Apo4Service", "-console"}, dir + "/b.out", dir + "/b.err", true);
    ASSERT_GT(service.pid, 0);
    ASSERT_EQ(::write(service.stdinFd, "\n", 1), 1);
    ASSERT_TRUE(waitForText(dir + "/b.err", "RpcServer::Listening on")) << readFile(dir + "/b.err");
    ::close(first.stdinFd);
    EXPECT_EQ(exitWithin(first.pid, 60), 0);
    Result r = client({"GetVersion"});
    EXPECT_EQ(r.out, "GetVersion: major=2 minor=5 patch=0\n") << r.err;
    EXPECT_EQ(stopService(), 0);
}

// The runtime folder must be the service's own and closed to others'
// writes; otherwise the start fails naming the folder and why, changing
// nothing. A relative folder is refused with its key; a blank one is the default.
TEST_F(ServiceEndToEnd, TheRuntimeFolderMustBeTheServicesOwn)
{
    struct Case {
        mode_t mode;
        uid_t owner;
        std::string why;
    };
    std::vector<Case> cases = {{01777, ::geteuid(), "others may write in it (mode 1777)"},
                               {0775, ::geteuid(), "others may write in it (mode 0775)"}};
    if (::geteuid() == 0)
        cases.push_back({0755, 65534, "it belongs to another user (uid 65534)"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(runtime.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(runtime.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(failingStart("folder"), 1);
        EXPECT_NE(readFile(dir + "/folder.err").find("Cannot use the folder " + runtime + " (rpc.runtimeDir): " + c.why),
                  std::string::npos)
            << readFile(dir + "/folder.err");
        struct stat st {};
        EXPECT_NE(::stat(statePath.c_str(), &st), 0) << "the start changed something";
        EXPECT_NE(::stat(socket.c_str(), &st), 0) << "a socket was made";
        ASSERT_EQ(::rmdir(runtime.c_str()), 0) << "something was made in the folder";
    }
    // A folder above it that another user may rename in: the start fails too.
    const std::string above = runtime.substr(0, runtime.find_last_of('/'));
    struct stat aboveWas {};
    ASSERT_EQ(::stat(above.c_str(), &aboveWas), 0);
    ASSERT_EQ(::chmod(above.c_str(), 0777), 0);
    EXPECT_EQ(failingStart("above"), 1);
    EXPECT_NE(readFile(dir + "/above.err")
                  .find("Cannot use the folder " + runtime + " (rpc.runtimeDir): others may write in its folder "
                        + above + " (mode 0777)"),
              std::string::npos)
        << readFile(dir + "/above.err");
    ASSERT_EQ(::chmod(above.c_str(), aboveWas.st_mode & 07777), 0);
    ::rmdir(runtime.c_str());

    // Every setting naming a file, a folder or a program, and the variable
    // naming the settings file: a relative value fails the start naming it.
    const struct {
        const char *line;
        const char *said;
    } relative[] = {
        {"rpc.runtimeDir = rt\n", "The setting rpc.runtimeDir = \"rt\" is not an absolute path"},
        {"state.file = state\n", "The setting state.file = \"state\" is not an absolute path"},
        {"apo.stateFile = apo.txt\n", "The setting apo.stateFile = \"apo.txt\" is not an absolute path"},
        {"systemd.unitDir = units\n", "The setting systemd.unitDir = \"units\" is not an absolute path"},
        {"systemd.systemctl = bin/systemctl\n",
         "The setting systemd.systemctl = \"bin/systemctl\" is not an absolute path"},
    };
    for (const auto &r : relative) {
        SCOPED_TRACE(r.line);
        writeConfig(ownGroup(), r.line);
        EXPECT_EQ(failingStart("relative"), 1);
        EXPECT_NE(readFile(dir + "/relative.err").find(r.said), std::string::npos) << readFile(dir + "/relative.err");
        struct stat st {};
        EXPECT_NE(::stat(statePath.c_str(), &st), 0) << "the start changed something";
    }
    writeConfig(ownGroup());
    ::setenv("ZYPHON_APO_SERVICE_CONFIG", "service.conf", 1);
    EXPECT_EQ(failingStart("relconf"), 1);
    EXPECT_NE(readFile(dir + "/relconf.err")
                  .find("The setting ZYPHON_APO_SERVICE_CONFIG = \"service.conf\" is not an absolute path, so the "
                        "service does not start"),
              std::string::npos)
        << readFile(dir + "/relconf.err");
    ::setenv("ZYPHON_APO_SERVICE_CONFIG", configPath.c_str(), 1);
    ::setenv("ORVANTA_APO_STATEFILE", "apo-state.txt", 1);
    EXPECT_EQ(failingStart("relstate"), 1);
    EXPECT_NE(readFile(dir + "/relstate.err")
                  .find("The setting ORVANTA_APO_STATEFILE = \"apo-state.txt\" is not an absolute path, so the "
                        "service does not start"),
              std::string::npos)
        << readFile(dir + "/relstate.err");
    ::setenv("ORVANTA_APO_STATEFILE", apoState.c_str(), 1);

    // Blank: the service and its client both mean the default, not "/".
    writeConfig(ownGroup(), "rpc.runtimeDir =\n");
    Spawned c = spawn({binDir() + "/apo-rpc-client", "GetVersion"}, dir + "/blank.out", dir + "/blank.err", false);
    EXPECT_EQ(exitWithin(c.pid, 30), 2);
    EXPECT_NE(readFile(dir + "/blank.err")
                  .find("cannot connect to /run/zyphon-apo-service/ZyphonSonvexV2ApoControllerRpcEndpoint"),
              std::string::npos)
        << readFile(dir + "/blank.err");
}

// A link on the way to rpc.runtimeDir that another user made (in a sticky
// folder all may write) is refused, naming it: once the start passed, that
// user could point it elsewhere. One that root made is followed.
TEST_F(ServiceEndToEnd, AnotherUsersLinkOnTheWayToTheRuntimeFolderIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a link of another user";
    const std::string shared = dir + "/shared";
    const std::string target = dir + "/target";
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    const std::string theirs = shared + "/L";
    ASSERT_TRUE(linkOfNobody(target, theirs));
    writeConfig(ownGroup(), "rpc.runtimeDir = " + theirs + "/svc\n");
    EXPECT_EQ(failingStart("link"), 1);
    EXPECT_NE(readFile(dir + "/link.err")
                  .find("Cannot use the folder " + theirs + "/svc (rpc.runtimeDir): its folder " + theirs
                        + " is a symbolic link of another user (uid 65534)"),
              std::string::npos)
        << readFile(dir + "/link.err");
    struct stat st {};
    EXPECT_NE(::stat((target + "/svc").c_str(), &st), 0) << "a folder was made through the link";

    // Root's own link on the way is followed.
    const std::string ours = dir + "/rootlink";
    ASSERT_EQ(::symlink(target.c_str(), ours.c_str()), 0);
    runtime = ours + "/svc";
    socket = runtime + "/ZyphonSonvexV2ApoControllerRpcEndpoint";
    writeConfig(ownGroup());
    startService();
    EXPECT_EQ(client({"SetOperatingMode", "1"}).out, "SetOperatingMode: result=true\n");
    EXPECT_EQ(stopService(), 0);
}

// What the client echoes of its arguments stays on its line: a procedure
// name holding terminal controls is shown escaped.
TEST_F(ServiceEndToEnd, TheClientEchoesItsArgumentsAsPlainText)
{
    Spawned c = spawn({binDir() + "/apo-rpc-client", "Get\x1b[2J\nVersion"}, dir + "/echo.out", dir + "/echo.err",
                      false);
    EXPECT_NE(exitWithin(c.pid, 30), 0);
    const std::string err = readFile(dir + "/echo.err");
    EXPECT_NE(err.find("unknown procedure Get\\x1b[2J\\x0aVersion"), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
}

// Run by root outside a session (no apo.stateFile, no XDG_RUNTIME_DIR), the
// service keeps the processing object's state in its own folder (the
// socket's, root's, 0755), not under the shared temporary folder where
// another user could make the name first; a folder it cannot use fails the
// start, naming it.
TEST_F(ServiceEndToEnd, ARootServiceOutsideASessionKeepsItsStateInItsOwnFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the service's own folder is made by root";
    struct Environment {
        std::string xdg, tmp;
        bool hadXdg, hadTmp;
        Environment()
        {
            const char *x = std::getenv("XDG_RUNTIME_DIR");
            const char *t = std::getenv("TMPDIR");
            hadXdg = x != nullptr;
            hadTmp = t != nullptr;
            xdg = x ? x : "";
            tmp = t ? t : "";
        }
        ~Environment()
        {
            if (hadXdg)
                ::setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
            else
                ::unsetenv("XDG_RUNTIME_DIR");
            if (hadTmp)
                ::setenv("TMPDIR", tmp.c_str(), 1);
            else
                ::unsetenv("TMPDIR");
        }
    } environment;
    // The shared temporary folder of this run: the test sees what lands there.
    const std::string shared = dir + "/tmp";
    ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ::setenv("TMPDIR", shared.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("ORVANTA_APO_STATEFILE");

    const std::string own = runtime + "/orvanta-apo-state.txt";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0755), 0);
    std::string error;
    ASSERT_TRUE(sim::saveStateFile(own, sim::defaultState(), error)) << error;
    const std::string before = readFile(own);
    startService();
    EXPECT_EQ(client({"SetOperatingMode", "3"}).out, "SetOperatingMode: result=true\n");
    EXPECT_NE(readFile(own), before) << "the change did not reach the state in the service's folder";
    EXPECT_EQ(stopService(), 0);
    struct stat st {};
    ASSERT_EQ(::stat(runtime.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(::rmdir(shared.c_str()), 0) << "something was made in the shared temporary folder";

    // A folder others may write: the start fails, saying where and why.
    ASSERT_EQ(::chmod(runtime.c_str(), 0775), 0);
    EXPECT_EQ(failingStart("state"), 1);
    EXPECT_NE(readFile(dir + "/state.err")
                  .find("Cannot keep the processing object's state in " + runtime + " (rpc.runtimeDir): others may "
                        "write in it (mode 0775)"),
              std::string::npos)
        << readFile(dir + "/state.err");
}

// The tuning database's path comes from the processing object's state, a
// file users may write: what the path names is read only within bounds (the
// file's size, one blob's size), and a file past them is refused and logged.
TEST_F(ServiceEndToEnd, WhatTheTuningPathNamesIsReadWithinBounds)
{
    const std::string huge = dir + "/huge.db";
    {
        // Sparse: large to the reader, nothing on the disc.
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, (64LL << 20) + 1), 0);
        ::close(fd);
    }
    const std::string bigBlob = dir + "/big-blob.db";
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(bigBlob.c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "CREATE TABLE Asset (Uuid TEXT, AudioRouteEnum INTEGER, SampleRateEnum INTEGER, Data BLOB, "
                         "FileSize INTEGER)", nullptr, nullptr, nullptr);
        for (int rate : {1, 2}) {
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(db, "INSERT INTO Asset VALUES ('model-a', 0, ?1, zeroblob(2097152), 2097152)", -1, &st,
                               nullptr);
            sqlite3_bind_int(st, 1, rate);
            ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
    }
    struct Case {
        std::string path;
        std::string logged;
    };
    const Case cases[] = {
        {huge, "The tuning database " + huge + " is larger than 67108864 bytes"},
        {bigBlob, "SELECT failed. SQlite error code: 18"},
    };
    startService();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(apoStateUpdate([&](sim::State &st) {
            for (auto &e : st.endpoints)
                for (auto &m : e.modes)
                    m.tuningDatabasePath = sim::fromUtf8(c.path);
        }));
        Result r = client({"SetHeadphoneTuning", "model-a", "0"});
        EXPECT_EQ(r.out, "SetHeadphoneTuning: result=false\n") << r.err;
        EXPECT_NE(serviceLog().find(c.logged), std::string::npos) << serviceLog();
    }
    EXPECT_EQ(stopService(), 0);
}

} // namespace
