#!/usr/bin/env bash
# Runs the control centre built by scripts/tsan.sh on the simulated devices on
# a private X server, clicks through its window for a while, closes it and
# fails on any ThreadSanitizer report (or if it does not end by itself).
#   scripts/tsan-program.sh [seconds]      default 60
# Expects LD_PRELOAD and TSAN_OPTIONS as scripts/tsan.sh sets them.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${TSAN_BUILD_DIR:-build-tsan}"
SECONDS_TO_RUN="${1:-60}"
source scripts/test-env.sh
HOME_DIR="$(mktemp -d /tmp/orvanta-tsan-program.XXXXXX)"
LOG="$HOME_DIR/program.log"
REPORTS="$HOME_DIR/tsan"
mkdir -m 700 "$HOME_DIR/run"
# X tools and the simulated headset's tool run without the preloaded shim.
PRELOAD="${LD_PRELOAD:-}"
unset LD_PRELOAD
# A private home: nothing of the user's settings is read or changed, no
# session bus offers a tray, and no real server is reached.
export HOME="$HOME_DIR" XDG_RUNTIME_DIR="$HOME_DIR/run" XDG_DATA_HOME="$HOME_DIR/data" \
  XDG_CONFIG_HOME="$HOME_DIR/config" XDG_CACHE_HOME="$HOME_DIR/cache"
export ORVANTA_DEVICES=simulated ORVANTA_SERVER_BASEURL=http://127.0.0.1:9 QT_QPA_PLATFORM=xcb
unset DBUS_SESSION_BUS_ADDRESS QT_QUICK_BACKEND
"$BUILD_DIR/bin/apo-sim" init >/dev/null

# The whole program runs Qt's own threads too (the D-Bus connection's, for
# the tray and the accessibility check), which hand results over through
# QtCore's futex-based semaphore, unseen by the shim: the C library calls Qt
# makes itself (memcpy, memcmp, malloc, ...) are not checked here. Every
# access our code makes is, and the test programs run without this.
LD_PRELOAD="$PRELOAD" TSAN_OPTIONS="${TSAN_OPTIONS:-}:halt_on_error=0:history_size=7:ignore_noninstrumented_modules=1:log_path=$REPORTS" \
  "$BUILD_DIR/bin/Orvanta" >"$LOG" 2>&1 &
PID=$!
finish() {
  kill "$PID" 2>/dev/null || true
  cleanup_test_env
}
trap finish EXIT
fail() {
  echo "tsan-program: $*" >&2
  cat "$REPORTS".* 2>/dev/null >&2 || true
  echo "--- program output: $LOG" >&2
  tail -n 40 "$LOG" >&2
  exit 1
}

# Bounded waits: the worker's first turn, then the window.
WINDOW=""
for _ in $(seq 1 600); do
  if grep -q "run() ORVANTA Worker Thread ID" "$LOG"; then
    WINDOW="$(xdotool search --onlyvisible --pid "$PID" 2>/dev/null | head -n 1 || true)"
    [ -n "$WINDOW" ] && break
  fi
  kill -0 "$PID" 2>/dev/null || fail "the program ended before its window was shown"
  sleep 0.2
done
[ -n "$WINDOW" ] || fail "no window after 120 s"

# Activity: clicks over the window's page list and contents, a key now and
# then, while the worker, the listener and the keyboard hook run.
END=$(( $(date +%s) + SECONDS_TO_RUN ))
i=0
while [ "$(date +%s)" -lt "$END" ]; do
  kill -0 "$PID" 2>/dev/null || fail "the program ended by itself"
  x=$(( 40 + (i * 97) % 1300 )); y=$(( 120 + (i * 61) % 640 ))
  xdotool mousemove --window "$WINDOW" "$x" "$y" click 1 2>/dev/null || true
  if [ $(( i % 5 )) -eq 4 ]; then xdotool key --window "$WINDOW" Escape 2>/dev/null || true; fi
  i=$(( i + 1 ))
  sleep 1
done

# A normal end: SIGTERM ends the program as Exit in the tray menu does.
kill -TERM "$PID"
for _ in $(seq 1 300); do
  kill -0 "$PID" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$PID" 2>/dev/null && fail "the program did not end within 60 s of SIGTERM"
set +e
wait "$PID"
STATUS=$?
set -e
COUNT=$(cat "$REPORTS".* 2>/dev/null | grep -c "WARNING: ThreadSanitizer" || true)
[ "$COUNT" -eq 0 ] || fail "$COUNT ThreadSanitizer reports"
[ "$STATUS" -eq 0 ] || fail "the program ended with status $STATUS"
echo "tsan-program: ${SECONDS_TO_RUN} s on the simulated devices, $i clicks, no ThreadSanitizer report"
rm -rf "$HOME_DIR"
