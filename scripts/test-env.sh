# Sourced by the test commands: a private runtime folder and a private X
# server for the tests that need one (keyboard hook, foreground window), both
# removed when the sourcing script exits.
RUNTIME_DIR="$(mktemp -d /tmp/orvanta-test-runtime.XXXXXX)"
chmod 700 "$RUNTIME_DIR"
export XDG_RUNTIME_DIR="$RUNTIME_DIR"

XVFB_PID=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then
    Xvfb ":${n}" -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":${n}"
    break
  fi
done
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
