#pragma once
// Runs the benchmarks with whatever the code under test prints to standard
// output (device logs) thrown away: the results go to the real standard
// output and, with --benchmark_out, to their file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <ostream>
#include <unistd.h>

namespace benchfloor {

inline int runQuietly(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::fflush(stdout);
    const int results = ::dup(1);
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (results < 0 || devnull < 0) {
        benchmark::RunSpecifiedBenchmarks();
    } else {
        ::dup2(devnull, 1);
        ::close(devnull);
        __gnu_cxx::stdio_filebuf<char> buffer(results, std::ios::out);
        std::ostream out(&buffer);
        benchmark::ConsoleReporter console(::isatty(results) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                              : benchmark::ConsoleReporter::OO_Tabular);
        console.SetOutputStream(&out);
        console.SetErrorStream(&out);
        benchmark::RunSpecifiedBenchmarks(&console);
        out.flush();
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace benchfloor
