#!/usr/bin/env bash
# Builds the threaded suites (worker, input, service, GlimDLL) with
# ThreadSanitizer in build-tsan/ (or $TSAN_BUILD_DIR) and runs them.
#   scripts/tsan.sh                  all four suites
#   scripts/tsan.sh -R test_service  extra arguments go to ctest
# Beside them it runs the control centre itself on the simulated devices for
# TSAN_PROGRAM_SECONDS (default 60; 0 leaves it out), clicking through its
# window (scripts/tsan-program.sh); any report there fails the run.
# Qt's own locks are invisible to TSan: Qt is not instrumented.
# tests/tsan/QtSyncForTsan.cpp, preloaded here, announces QMutex,
# QWaitCondition, QtCore's meta-type registry and a QThread's start and end
# where they are reached through Qt's exported symbols: from our code and
# from the other Qt libraries. QtCore's calls to its own functions do not go
# through the symbol table; for its QMutex locks the shim redirects QMutex's
# entries inside QtCore at load. What Qt orders otherwise (atomics, inline
# locks) stays unseen; scripts/sanitizers/tsan.supp names the reports that
# this leaves inside Qt.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${TSAN_BUILD_DIR:-build-tsan}"
scripts/configure.sh "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  -DORVANTA_SANITIZE=thread -DORVANTA_BUILD_BENCH=OFF
TESTS=(test_worker test_worker_mouse test_worker_server test_service_shared_files
  test_input_library test_input_foreground test_input_keyboard test_input_listener test_input_nodisplay
  test_input_profile_match
  test_service_events test_service_tuning test_service_controller test_service_e2e test_service_safeguards
  test_service_rpc
  test_hid_descriptor test_glimdll_unpack test_glimdll test_glimdll_exit)
PROGRAM_SECONDS="${TSAN_PROGRAM_SECONDS:-60}"
# Seconds in decimal (08 is 8); any other text would leave the program out
# unsaid, or end its run at once.
case "$PROGRAM_SECONDS" in
  '' | *[!0-9]*)
    echo "tsan: TSAN_PROGRAM_SECONDS=$PROGRAM_SECONDS is not a number of seconds" >&2
    exit 2 ;;
esac
[ "${#PROGRAM_SECONDS}" -le 9 ] || { echo "tsan: TSAN_PROGRAM_SECONDS=$PROGRAM_SECONDS is too many seconds" >&2; exit 2; }
PROGRAM_SECONDS=$(( 10#$PROGRAM_SECONDS ))
# The programs the service tests start, and the control centre.
PROGRAMS=(ZyphonSonvexV2Apo4Service apo-rpc-client apo-sim)
if [ "$PROGRAM_SECONDS" -gt 0 ]; then PROGRAMS+=(Orvanta); fi
cmake --build "$BUILD_DIR" -j"${TSAN_BUILD_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}" --target "${TESTS[@]}" \
  orvanta_tsan_qt "${PROGRAMS[@]}"

source scripts/test-env.sh
export LD_PRELOAD="$PWD/$BUILD_DIR/lib/liborvanta_tsan_qt.so"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/sanitizers/tsan.supp"
# The program's run (its own X server and home) goes on beside the tests:
# both wait on the programs they drive more than they compute.
# It ends with the script, also when the script is interrupted or ended by a
# signal: as a background job it does not get the terminal's Ctrl-C itself.
PROGRAM_RUN=""
end_program_run() {
  if [ -n "$PROGRAM_RUN" ]; then
    kill -TERM "$PROGRAM_RUN" 2>/dev/null || true
    kill -CONT "$PROGRAM_RUN" 2>/dev/null || true
    wait "$PROGRAM_RUN" 2>/dev/null || true
    PROGRAM_RUN=""
  fi
  cleanup_test_env
}
trap end_program_run EXIT
if [ "$PROGRAM_SECONDS" -gt 0 ]; then
  TSAN_BUILD_DIR="$BUILD_DIR" scripts/tsan-program.sh "$PROGRAM_SECONDS" &
  PROGRAM_RUN=$!
fi
set +e
ctest --test-dir "$BUILD_DIR" -L '^(worker|input|service|glimdll)$' --output-on-failure -j"$ORVANTA_TEST_JOBS" "$@"
TESTS_STATUS=$?
PROGRAM_STATUS=0
if [ -n "$PROGRAM_RUN" ]; then
  wait "$PROGRAM_RUN"
  PROGRAM_STATUS=$?
  PROGRAM_RUN=""
fi
set -e
[ "$TESTS_STATUS" -eq 0 ] && [ "$PROGRAM_STATUS" -eq 0 ]
