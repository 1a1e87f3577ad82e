#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test through CTest.
# Needs no display of its own: QML tests run offscreen, X11 tests get an Xvfb
# that this script starts and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${SKIP_SETUP:-0}" != "1" ]; then scripts/setup-deps.sh; fi
BUILD_DIR="${BUILD_DIR:-build}" scripts/build.sh

RUNTIME_DIR="$(mktemp -d /tmp/orvanta-test-runtime.XXXXXX)"
chmod 700 "$RUNTIME_DIR"
export XDG_RUNTIME_DIR="$RUNTIME_DIR"

# A private X server for the tests that need one (keyboard hook, foreground window).
XVFB_PID=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then
    Xvfb ":${n}" -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":${n}"
    break
  fi
done
cleanup() {
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
  rm -rf "$RUNTIME_DIR"
}
trap cleanup EXIT
# Give the X server a moment to accept connections.
for _ in $(seq 1 50); do
  if xdpyinfo >/dev/null 2>&1; then break; fi
  sleep 0.1
done

ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" "$@"
