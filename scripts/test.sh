#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test through CTest; then
# the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (scripts/asan.sh), and the threaded suites and the control centre under
# ThreadSanitizer (scripts/tsan.sh); SKIP_SANITIZERS=1 leaves both out.
# Needs no display of its own: QML tests run offscreen, X11 tests get an Xvfb
# that this script starts and stops.
# Each sanitizer build runs beside the tests before it, at the lowest
# priority: it takes the time those tests leave the cores idle (they wait on
# the programs they drive) and gives way to them otherwise. Its log follows
# once it is waited for; a failed build fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${SKIP_SETUP:-0}" != "1" ]; then scripts/setup-deps.sh; fi
BUILD_DIR="${BUILD_DIR:-build}" scripts/build.sh

source scripts/test-env.sh
STAGE_LOGS="$(mktemp -d /tmp/orvanta-stage-builds.XXXXXX)"
declare -A BUILD_PIDS=()
# A build beside the tests is a session of its own (Ctrl-C at the terminal
# does not reach it): it ends with this script, however the script ends.
end_builds() {
  local stage
  for stage in "${!BUILD_PIDS[@]}"; do
    kill -TERM -- "-${BUILD_PIDS[$stage]}" 2>/dev/null || true
    wait "${BUILD_PIDS[$stage]}" 2>/dev/null || true
  done
  BUILD_PIDS=()
  rm -rf "$STAGE_LOGS"
  cleanup_test_env
}
trap end_builds EXIT
# start_build asan|tsan: the stage's script builds only, in the background.
start_build() {
  printf '%(%s)T\n' -1 >"$STAGE_LOGS/$1.start"
  # Where the kernel groups processes by session for the scheduler, a new
  # session is a group of its own that shares the cores with the tests' group
  # as an equal, whatever its niceness: the group is lowered as a whole.
  ORVANTA_STAGE_STEP=build setsid bash -c '
    if [ -e /proc/self/autogroup ] && ! echo 19 2>/dev/null >/proc/self/autogroup; then
      echo "test.sh: the build beside the tests could not be given the lowest priority" >&2
    fi
    exec nice -n 19 "$@"' build-beside "scripts/$1.sh" >"$STAGE_LOGS/$1.log" 2>&1 </dev/null &
  BUILD_PIDS[$1]=$!
}
# finish_build asan|tsan: waits for it, shows its log, and fails as it failed.
finish_build() {
  local status=0 waited ended
  waited=$(printf '%(%s)T' -1)
  wait "${BUILD_PIDS[$1]}" || status=$?
  unset "BUILD_PIDS[$1]"
  ended=$(printf '%(%s)T' -1)
  cat "$STAGE_LOGS/$1.log"
  echo "test.sh: the $1 build took $(( ended - $(cat "$STAGE_LOGS/$1.start") )) s beside the tests before it;" \
    "$(( ended - waited )) s of it after them"
  if [ "$status" -ne 0 ]; then
    echo "test.sh: the $1 build failed (exit $status)" >&2
    return "$status"
  fi
}

SANITIZERS=1
[ "${SKIP_SANITIZERS:-0}" != "1" ] || SANITIZERS=0
if [ "$SANITIZERS" = 1 ]; then start_build asan; fi
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$ORVANTA_TEST_JOBS" "$@"

if [ "$SANITIZERS" = 1 ]; then
  finish_build asan
  start_build tsan
  ORVANTA_STAGE_STEP=test scripts/asan.sh
  finish_build tsan
  ORVANTA_STAGE_STEP=test scripts/tsan.sh
fi
