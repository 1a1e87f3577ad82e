// The watch of the desktop's termination signals, in a child process of the
// test: a signal that comes while the program ends, after the watch ended
// (the application being destroyed), must not end it by the signal.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "platform/termination/TerminationSignals.h"

TEST(TerminationSignals, ASignalAfterTheWatchEndedDoesNotEndTheProgramBySignal)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        EXPECT_EXIT(
            {
                bool watched = false;
                {
                    platform::TerminationSignals watch;
                    watched = watch.installed();
                }
                ::raise(signalNumber);
                ::_exit(watched ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "");
    }
}
