// The files several processes replace whole: the simulated processing
// object's state (the control centre, the service and apo-sim) and the
// service's state file. Real writers in forked processes.
#include "platform/apo/SimulatedApo.h"
#include "platform/atomicfile/AtomicFile.h"
#include "platform/svcstate/StateFile.h"
#include "TestSupport.h"

#include <chrono>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace sim = apo::sim;

namespace {

// One kind of shared file: how a change is made and how many arrived.
struct SharedFile {
    const char *name;
    std::function<void(const std::string &path)> create;
    // The i-th change of writer w (0 or 1).
    std::function<bool(const std::string &path, int w, int i)> change;
    std::function<int(const std::string &path)> changesSeen;
};

sim::Control *counter(sim::State &s)
{
    for (auto &c : s.findEndpoint(sim::kHeadsetEndpointId)->modes.front().controls)
        if (c.name == L"SFX:Ostrel-DE Level")
            return &c;
    return nullptr;
}

const std::vector<SharedFile> &sharedFiles()
{
    static const std::vector<SharedFile> files = {
        {"simulated processing object state",
         [](const std::string &path) {
             sim::State s = sim::defaultState();
             counter(s)->value = 0;
             std::string error;
             ASSERT_TRUE(sim::saveStateFile(path, s, error)) << error;
         },
         [](const std::string &path, int, int) {
             sim::setStateFilePath(path);
             return sim::update([](sim::State &s) { ++counter(s)->value; });
         },
         [](const std::string &path) {
             sim::State s;
             std::string error;
             return sim::loadStateFile(path, s, error) ? counter(s)->value : -1;
         }},
        {"service state file", [](const std::string &) {},
         [](const std::string &path, int w, int i) {
             return svcstate::StateFile(path).write("w" + std::to_string(w) + "." + std::to_string(i), "1");
         },
         [](const std::string &path) { return static_cast<int>(svcstate::StateFile(path).readAll().size()); }},
    };
    return files;
}

pid_t forkWriter(const std::function<void()> &body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    return pid;
}

int exitCode(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> namesIn(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

bool touch(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    return fd >= 0 && ::close(fd) == 0;
}

class AtomicWriters : public ::testing::TestWithParam<size_t> {
protected:
    void TearDown() override { sim::setStateFilePath(""); }
    const SharedFile &file() const { return sharedFiles()[GetParam()]; }
    QTemporaryDir dir;
};

TEST_P(AtomicWriters, TwoProcessesWritingAtOnceLoseNoChange)
{
    const std::string path = dir.path().toStdString() + "/shared";
    file().create(path);
    constexpr int kChanges = 200;
    std::vector<pid_t> writers;
    for (int w = 0; w < 2; ++w) {
        writers.push_back(forkWriter([&, w] {
            // The lock wait is bounded, so on a slow machine a writer that keeps
            // taking the lock can make the other's change fail as busy. Such a
            // change is reported, not lost: it is tried again, within a minute.
            for (int i = 0; i < kChanges; ++i) {
                const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!file().change(path, w, i)) {
                    if (std::chrono::steady_clock::now() > giveUp)
                        ::_exit(3);
                    ::usleep(1000);
                }
            }
        }));
    }
    for (pid_t p : writers)
        EXPECT_EQ(exitCode(p), 0) << file().name;
    EXPECT_EQ(file().changesSeen(path), 2 * kChanges) << file().name;
}

// The lock file removed under a writer that keeps it open (the runtime folder
// made again at the next login, a cleaner): that writer and newer ones that
// make a new lock file still keep apart. Every change made is there.
TEST_P(AtomicWriters, ALockFileRemovedUnderAWriterThatKeepsItOpenStillKeepsWritersApart)
{
    const std::string path = dir.path().toStdString() + "/shared";
    file().create(path);
    constexpr int kChanges = 200;
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const auto changes = [&](int w, int from) {
        for (int i = from; i < kChanges; ++i) {
            // Only a change refused as busy (reported, not lost) is made again.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!file().change(path, w, i)) {
                if (std::chrono::steady_clock::now() > giveUp)
                    ::_exit(3);
            }
        }
    };
    // The long-running writer: its first change opens the lock file, which
    // it keeps.
    const pid_t old = forkWriter([&] {
        char byte = 0;
        if (!file().change(path, 0, 0) || ::write(ready[1], "x", 1) != 1 || ::read(go[0], &byte, 1) != 1)
            ::_exit(4);
        changes(0, 1);
    });
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(::unlink((path + ".lock").c_str()), 0);
    // A newer writer makes the lock file anew.
    const pid_t fresh = forkWriter([&] { changes(1, 0); });
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    EXPECT_EQ(exitCode(old), 0) << file().name;
    EXPECT_EQ(exitCode(fresh), 0) << file().name;
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        ::close(fd);
    EXPECT_EQ(file().changesSeen(path), 2 * kChanges) << file().name;
}

TEST_P(AtomicWriters, TheNextWriteRemovesWhatKilledWritersLeft)
{
    const std::string folder = dir.path().toStdString();
    const std::string path = folder + "/shared";
    file().create(path);
    // A writer killed while it writes, again and again.
    for (int round = 0; round < 5; ++round) {
        const pid_t writer = forkWriter([&] {
            for (int i = 0;; ++i)
                file().change(path, 0, i);
        });
        ::usleep(static_cast<useconds_t>(2000 + 3000 * round));
        ::kill(writer, SIGKILL);
        exitCode(writer);
    }
    // What such a writer leaves, and names that are not ours to remove.
    ASSERT_TRUE(touch(path + ".tmp.4242"));
    const std::vector<std::string> keep = {"shared.tmp.42x", "shared.tmpx.1", "other.tmp.1", "shared.tmp."};
    for (const std::string &name : keep)
        ASSERT_TRUE(touch(folder + "/" + name));

    ASSERT_TRUE(file().change(path, 1, 0)) << file().name;
    for (const std::string &name : namesIn(folder)) {
        const bool ours = name.rfind("shared.tmp.", 0) == 0 && name.size() > 11
                          && name.find_first_not_of("0123456789", 11) == std::string::npos;
        EXPECT_FALSE(ours) << file().name << ": " << name << " was left";
    }
    for (const std::string &name : keep)
        EXPECT_EQ(::access((folder + "/" + name).c_str(), F_OK), 0) << name << " is not ours to remove";
}

// A writer that lets the lock go and takes it again at once, over and over
// (a slider dragged across the state file), does not starve another process
// that asks meanwhile: each of its asks is served within its wait. Also
// while a third process that waited for the lock cannot take its turn:
// stopped (Ctrl-Z, a debugger), frozen with its cgroup (the unified tree or
// the v1 freezer), or one whose state cannot be seen (in another pid
// namespace the lock's owner reads as pid 0). It holds nobody back: the
// freed lock is taken at once even by a try that does not wait at all.
TEST(FileLockTurns, AWriterThatTakesTheLockAgainAtOnceDoesNotStarveAnother)
{
    enum class Waiter { None, Stopped, FrozenUnified, FrozenV1, StoppedUnseen };
    struct Row {
        Waiter waiter;
        const char *name;
    };
    const Row rows[] = {
        {Waiter::None, "alone"},
        {Waiter::Stopped, "with a stopped waiter"},
        {Waiter::FrozenUnified, "with a waiter in a frozen cgroup (unified tree)"},
        {Waiter::FrozenV1, "with a waiter in a frozen cgroup (v1 freezer)"},
        {Waiter::StoppedUnseen, "with a stopped waiter in a pid namespace the asker cannot see"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::string path = dir.path().toStdString() + "/shared.txt";
        ASSERT_TRUE(touch(path));
        std::unique_ptr<testsupport::FrozenGroup> group;
        if (row.waiter == Waiter::FrozenUnified || row.waiter == Waiter::FrozenV1) {
            group = std::make_unique<testsupport::FrozenGroup>(row.waiter == Waiter::FrozenUnified
                                                                   ? testsupport::FrozenGroup::Unified
                                                                   : testsupport::FrozenGroup::FreezerV1);
            if (!group->ready()) {
                std::printf("[ SKIPPED  ] %s: %s\n", row.name, group->why().c_str());
                continue;
            }
        }
        pid_t waiter = -1;
        if (row.waiter != Waiter::None) {
            int taken[2];
            ASSERT_EQ(::pipe(taken), 0);
            const pid_t holder = forkWriter([&] {
                atomicfile::FileLock lock(path);
                if (!lock.held() || ::write(taken[1], "x", 1) != 1)
                    ::_exit(1);
                ::pause();
            });
            char byte = 0;
            ASSERT_EQ(::read(taken[0], &byte, 1), 1);
            ::close(taken[0]);
            ::close(taken[1]);
            waiter = forkWriter([&] {
                atomicfile::FileLock lock;
                lock.lock(path, 600 * 1000);
            });
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!testsupport::firstBytesLocked(path + ".lock", 8) && std::chrono::steady_clock::now() < deadline)
                ::usleep(1000);
            ASSERT_TRUE(testsupport::firstBytesLocked(path + ".lock", 8)) << "the waiter never waited";
            if (group) {
                ASSERT_TRUE(group->add(waiter));
                ASSERT_TRUE(group->freeze());
            } else {
                ::kill(waiter, SIGSTOP);
                ASSERT_TRUE(testsupport::seenStopped(waiter));
            }
            ::kill(holder, SIGKILL);
            exitCode(holder);
            // The lock is free; the waiter cannot take it: a try that does
            // not wait takes it at once.
            if (row.waiter == Waiter::StoppedUnseen) {
                std::string why;
                const int taken = testsupport::inOwnPidNamespace(
                    [&] {
                        atomicfile::FileLock quick(path, 0);
                        if (!quick.held())
                            std::fprintf(stderr, "%s\n", quick.error().c_str());
                        return quick.held() ? 0 : 1;
                    },
                    why);
                if (taken < 0)
                    std::printf("[ SKIPPED  ] %s: %s\n", row.name, why.c_str());
                else
                    EXPECT_EQ(taken, 0) << "a try from another pid namespace did not take the free lock";
            } else {
                atomicfile::FileLock quick(path, 0);
                EXPECT_TRUE(quick.held()) << quick.error();
            }
        }
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        const pid_t hammer = forkWriter([&] {
            ::close(started[0]);
            atomicfile::FileLock lock;
            bool told = false;
            for (;;) {
                if (lock.lock(path) && !told) {
                    told = ::write(started[1], "x", 1) == 1;
                }
                // Holds it as a write does, then lets go and asks again at once.
                const timespec hold{0, 2 * 1000 * 1000};
                ::nanosleep(&hold, nullptr);
                lock.unlock();
            }
        });
        ::close(started[1]);
        char byte = 0;
        ASSERT_EQ(::read(started[0], &byte, 1), 1);
        ::close(started[0]);
        int served = 0;
        for (int i = 0; i < 20; ++i) {
            atomicfile::FileLock lock;
            if (lock.lock(path))
                ++served;
            else
                ADD_FAILURE() << "ask " << i << ": " << lock.error();
        }
        ::kill(hammer, SIGKILL);
        exitCode(hammer);
        if (waiter > 0) {
            if (group)
                group->thaw();
            ::kill(waiter, SIGKILL);
            exitCode(waiter);
        }
        EXPECT_EQ(served, 20);
    }
}

// The lock file removed while a writer holds it: a newer writer may lock the
// new one and read the file meanwhile, so the holder's change is refused (it
// says so), never written over the newer writer's.
TEST(FileLocks, AChangeWhoseLockFileWasRemovedWhileHeldIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString() + "/shared.txt";
    ASSERT_TRUE(touch(path));
    int held[2];
    int removed[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(removed), 0);
    const pid_t writer = forkWriter([&] {
        atomicfile::FileLock lock(path);
        char byte = 0;
        if (!lock.held() || ::write(held[1], "x", 1) != 1 || ::read(removed[0], &byte, 1) != 1)
            ::_exit(4);
        std::string error;
        const bool replaced = atomicfile::replace(path, "changed\n", 0644, false, error, nullptr, nullptr, &lock);
        ::_exit(replaced ? 5 : error.find(".lock was removed while it was held") != std::string::npos ? 0 : 6);
    });
    char byte = 0;
    ASSERT_EQ(::read(held[0], &byte, 1), 1);
    ASSERT_EQ(::unlink((path + ".lock").c_str()), 0);
    // A newer writer takes the lock of the file at the name now.
    atomicfile::FileLock newer(path, 0);
    EXPECT_TRUE(newer.held()) << newer.error();
    ASSERT_EQ(::write(removed[1], "x", 1), 1);
    EXPECT_EQ(exitCode(writer), 0);
    for (int fd : {held[0], held[1], removed[0], removed[1]})
        ::close(fd);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << "the refused change was written";
    const std::vector<std::string> left = namesIn(dir.path().toStdString());
    for (const std::string &name : left)
        EXPECT_EQ(name.find(".tmp."), std::string::npos) << name << " was left";
}

// A reader's cache of the simulated state file is told from a newer file by
// inode, time and size. Another process replaces the file twice with the
// same size within one timestamp tick (a coarse timestamp clock; here the
// time is set back as such a clock, or a copy that keeps times, would leave
// it): the second file must not get the first one's inode number back and
// pass for the file the reader has.
TEST(SimulatedStateCache, ANewerFileOfTheSameTimeAndSizeIsReadAgain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString() + "/state.txt";
    sim::State start = sim::defaultState();
    counter(start)->value = 0;
    std::string error;
    ASSERT_TRUE(sim::saveStateFile(path, start, error)) << error;
    sim::setStateFilePath(path);
    sim::State seen;
    ASSERT_TRUE(sim::snapshot(seen));
    ASSERT_EQ(counter(seen)->value, 0);
    struct stat first {};
    ASSERT_EQ(::stat(path.c_str(), &first), 0);
    const pid_t writer = forkWriter([&] {
        std::string e;
        for (int value : {1, 2}) {
            sim::State s = sim::defaultState();
            counter(s)->value = value;
            if (!sim::saveStateFile(path, s, e))
                ::_exit(1);
        }
        const timespec times[2] = {first.st_atim, first.st_mtim};
        ::_exit(::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : 2);
    });
    ASSERT_EQ(exitCode(writer), 0);
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    ASSERT_EQ(now.st_size, first.st_size);
    ASSERT_TRUE(sim::snapshot(seen));
    EXPECT_EQ(counter(seen)->value, 2) << "the cache was taken for the newer file (inode " << now.st_ino
                                       << ", first " << first.st_ino << ")";
    sim::setStateFilePath("");
}

INSTANTIATE_TEST_SUITE_P(SharedFiles, AtomicWriters, ::testing::Values(size_t(0), size_t(1)),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return info.param == 0 ? std::string("SimulatedState") : std::string("ServiceState");
                         });

} // namespace
