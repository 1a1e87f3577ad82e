// A program using GlimDLL leaves while the library's event thread and
// readers are at work: by exit, by returning from main, by unloading the
// library first, and after closing it from its own callback (which leaves
// the calling thread to end by itself), and while its callback writes to a
// device of a script of simulated devices; by exit from a thread of its own,
// from inside its callback (also while main closes the library), and in a
// child forked while the library runs. Every run ends with the program's
// own status, never by a signal. Several run at once, so that they meet the
// library's threads on busy cores.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::string tail(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

// Exit status, or 128 + the signal that ended it; -1 when it did not start.
// The output of a run that did not end with 0 is shown.
std::vector<int> runTogether(const char *mode, int copies)
{
    std::vector<std::pair<pid_t, std::string>> runs;
    for (int i = 0; i < copies; ++i) {
        const std::string out = ::testing::TempDir() + "glim_exit_" + std::to_string(i) + ".out";
        const std::string script = ::testing::TempDir() + "glim_exit_" + std::to_string(i) + ".script";
        const char *args[] = {GLIM_EXIT_PROGRAM, GLIMDLL_FILE, mode, script.c_str(), nullptr};
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        pid_t pid = -1;
        if (posix_spawn(&pid, args[0], &files, nullptr, const_cast<char **>(args), environ) == 0)
            runs.emplace_back(pid, out);
        posix_spawn_file_actions_destroy(&files);
    }
    std::vector<int> statuses(size_t(copies) - runs.size(), -1);
    for (const auto &run : runs) {
        int status = 0;
        const int got = ::waitpid(run.first, &status, 0) != run.first ? -1
                        : WIFEXITED(status)                           ? WEXITSTATUS(status)
                                                                      : 128 + WTERMSIG(status);
        statuses.push_back(got);
        if (got != 0)
            ADD_FAILURE() << mode << " ended with " << got << ":\n" << tail(run.second);
    }
    return statuses;
}

} // namespace

TEST(ProgramExit, EveryWayOutOfAProgramUsingTheLibraryEndsByItsOwnExit)
{
    // Under AddressSanitizer the leak scan at exit stops every thread by
    // ptrace, and its tracer does not survive threads that are still at work
    // then, which is what these runs do on purpose: the runs leave it out.
    const char *asan = std::getenv("ASAN_OPTIONS");
    const std::string options = asan && *asan ? std::string(asan) + ":detect_leaks=0" : "detect_leaks=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    // A leave from inside the library's callback ends the program in the
    // middle of the library's own work: a reader that already ended is not
    // joined any more, and the process's end takes it. ThreadSanitizer would
    // count that as a leak; the runs leave that report out.
    const char *tsan = std::getenv("TSAN_OPTIONS");
    const std::string tsanOptions =
        tsan && *tsan ? std::string(tsan) + ":report_thread_leaks=0" : "report_thread_leaks=0";
    ::setenv("TSAN_OPTIONS", tsanOptions.c_str(), 1);
    for (const char *mode : {"exit", "return", "dlclose", "close", "script", "thread", "incallback", "closing", "fork"}) {
        SCOPED_TRACE(mode);
        std::map<int, int> outcomes;  // status -> runs
        for (int round = 0; round < 8; ++round)
            for (int status : runTogether(mode, 3))
                ++outcomes[status];
        EXPECT_EQ(outcomes, (std::map<int, int>{{0, 24}}));
    }
}
