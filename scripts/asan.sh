#!/usr/bin/env bash
# Builds the suite with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ (or $ASAN_BUILD_DIR) and runs every test, the fuzz corpora
# included. Any memory error, leak or undefined behaviour fails its test.
# -O1 and no benchmarks keep the build within CI's time.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ASAN_BUILD_DIR:-build-asan}"
scripts/configure.sh "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  "-DORVANTA_SANITIZE=address;undefined" -DORVANTA_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

source scripts/test-env.sh
# The default fast unwinder stays: with the slow one, llvmpipe's JIT code
# deadlocks libgcc's unwinder in the QML window tests.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# One run for all: the control centre's tests leave out the leak scan by a
# setting of their own (tests/app/CMakeLists.txt). One test program per job:
# under the sanitizers they compute more than they wait.
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$_build_jobs" "$@"
