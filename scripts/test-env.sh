# Sourced by the test commands: a private runtime folder and a private X
# server for the tests that need one (keyboard hook, foreground window), both
# removed when the sourcing script exits.
# Test programs run at once: most wait on the programs, servers and windows
# they drive more than they compute, so twice the jobs of the build keep the
# cores busy (ORVANTA_TEST_JOBS=N sets them).
# A count of jobs read in decimal (a leading 0 is no octal here: 08 is 8), or
# nothing for a text that is none or a count past any machine's.
_job_count() {
  case "$1" in '' | *[!0-9]*) return 0 ;; esac
  [ "${#1}" -le 6 ] || return 0
  [ "$(( 10#$1 ))" -gt 0 ] && echo "$(( 10#$1 ))"
  return 0
}
_build_jobs="$(_job_count "${CMAKE_BUILD_PARALLEL_LEVEL:-}")"
[ -n "$_build_jobs" ] || _build_jobs="$(nproc)"
_test_jobs="$(_job_count "${ORVANTA_TEST_JOBS:-}")"
if [ -z "$_test_jobs" ]; then
  _test_jobs=$(( 2 * _build_jobs ))
  [ -z "${ORVANTA_TEST_JOBS:-}" ] \
    || echo "test-env: ORVANTA_TEST_JOBS=$ORVANTA_TEST_JOBS is not a number of jobs; $_test_jobs instead" >&2
fi
ORVANTA_TEST_JOBS="$_test_jobs"
RUNTIME_DIR="$(mktemp -d /tmp/orvanta-test-runtime.XXXXXX)"
chmod 700 "$RUNTIME_DIR"
export XDG_RUNTIME_DIR="$RUNTIME_DIR"

# The server picks a free display itself and names it once it accepts
# connections: two runs starting at once never share one server, which the
# first to end would take from the other.
XVFB_PID=""
XVFB_DISPLAY_FILE="$RUNTIME_DIR/xvfb-display"
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$XVFB_DISPLAY_FILE" >/dev/null 2>&1 &
XVFB_PID=$!
# On two busy cores its start (the keymap's compile) may take long: up to 120 s.
for _ in $(seq 1 1200); do
  if [ -s "$XVFB_DISPLAY_FILE" ] || ! kill -0 "$XVFB_PID" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -s "$XVFB_DISPLAY_FILE" ]; then
  export DISPLAY=":$(head -n 1 "$XVFB_DISPLAY_FILE")"
else
  echo "test-env: the private X server did not start" >&2
fi
cleanup_test_env() {
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
  rm -rf "$RUNTIME_DIR"
}
trap cleanup_test_env EXIT
# Give the X server a moment to accept connections.
for _ in $(seq 1 50); do
  if xdpyinfo >/dev/null 2>&1; then break; fi
  sleep 0.1
done
