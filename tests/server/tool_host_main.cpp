// A control centre in a process of its own for the tests of its end during a
// firmware tool run: the real worker runs the mouse script of the folder
// given on a thread of its own, while the program ignores the file-size
// signal, blocks SIGTERM and holds a descriptor without close-on-exec, as
// the control centre may. SIGTERM ends it at once, as the exit does once its
// wait for a busy worker has run out. Exit 0: the run ended first.
#include "ORVANTA.h"
#include "platform/paths/AppPaths.h"
#include "platform/termination/TerminationSignals.h"

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    // The control centre's name, so its data folder is the control centre's own.
    platform::initApplicationIdentity();
    platform::keepRunningPastFileSizeLimit();
    const int plain = ::open("/dev/null", O_RDONLY);
    ::dup2(plain, 517);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    ORVANTA worker;
    std::atomic<bool> finished{false};
    const std::string folder = argv[1];
    std::thread run([&] {
        worker.runCommandAndCaptureStdout_MouseFW(folder);
        finished = true;
        ::kill(::getpid(), SIGTERM);
    });
    int signalNumber = 0;
    sigwait(&stop, &signalNumber);
    std::_Exit(finished ? 0 : 3);
}
