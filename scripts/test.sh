#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test through CTest; then
# the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (scripts/asan.sh), and the threaded suites and the control centre under
# ThreadSanitizer (scripts/tsan.sh); SKIP_SANITIZERS=1 leaves both out.
# Needs no display of its own: QML tests run offscreen, X11 tests get an Xvfb
# that this script starts and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${SKIP_SETUP:-0}" != "1" ]; then scripts/setup-deps.sh; fi
BUILD_DIR="${BUILD_DIR:-build}" scripts/build.sh

source scripts/test-env.sh

# Each sanitizer stage is built beside the tests of the stage before, at the
# scheduler's idle priority: the tests spend much of their time waiting on
# the programs, X servers and timers they drive, and the build takes only
# the processor time they leave, never theirs. Its output follows the tests'.
BG_PID=""
BG_LOG=""
start_background_build() {
  BG_LOG="$RUNTIME_DIR/$1.log"
  shift
  local idle=()
  if chrt --idle 0 true 2>/dev/null; then idle=(chrt --idle 0); fi
  # Its own session, so that everything it started ends with it.
  setsid "${idle[@]}" nice -n 19 "$@" </dev/null >"$BG_LOG" 2>&1 &
  BG_PID=$!
}
finish_background_build() {
  local rc=0
  wait "$BG_PID" || rc=$?
  BG_PID=""
  cat "$BG_LOG"
  if [ "$rc" -ne 0 ]; then
    echo "test.sh: the build beside the tests failed ($rc)" >&2
    exit "$rc"
  fi
}
stop_background_build() {
  if [ -n "$BG_PID" ]; then kill -- -"$BG_PID" 2>/dev/null || true; fi
  cleanup_test_env
}
trap stop_background_build EXIT

SANITIZERS=1
if [ "${SKIP_SANITIZERS:-0}" = "1" ]; then SANITIZERS=0; fi
if [ "$SANITIZERS" = 1 ]; then start_background_build asan-build scripts/asan.sh --build-only; fi
# CMAKE_BUILD_PARALLEL_LEVEL limits the tests run at once too (every core otherwise).
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "$@"

if [ "$SANITIZERS" = 1 ]; then
  finish_background_build
  start_background_build tsan-build scripts/tsan.sh --build-only
  scripts/asan.sh --tests-only
  finish_background_build
  scripts/tsan.sh --tests-only
fi
