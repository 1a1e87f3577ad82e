#!/usr/bin/env bash
# Makes the README's pictures (docs/screenshot-*.png) from the running control
# centre on the simulated devices, under a private X server and with private
# data and settings folders, so the user's own are neither read nor changed.
# The update server is not asked (offline), as on a machine without network.
#   scripts/screenshots.sh [OUTPUT_FOLDER [WIDTHxHEIGHT [--every-view]]]
# (default: docs at 1440x810; see tests/screenshots/make_screenshots.cpp)
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-docs}")"
size="${2:-1440x810}"
case "$size" in
  [0-9]*x[0-9]*) ;;
  *) echo "screenshots: the size is WIDTHxHEIGHT" >&2; exit 2 ;;
esac
mkdir -p "$out"
scripts/build.sh orvanta_screenshots apo-sim

work="$(mktemp -d /tmp/orvanta-screenshots.XXXXXX)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/run"
export ORVANTA_DEVICES=simulated
export ORVANTA_SERVER_BASEURL="https://127.0.0.1:9"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

# The server picks a free display itself and names it once it accepts
# connections: two runs at once never share one server.
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  if [ -s "$work/display" ]; then break; fi
  sleep 0.1
done
[ -s "$work/display" ] || { echo "screenshots: the private X server did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
for _ in $(seq 1 50); do
  if xdpyinfo >/dev/null 2>&1; then break; fi
  sleep 0.1
done

build/bin/apo-sim init >/dev/null
# The program's own log goes to a file, shown only when it failed.
if ! build/bin/orvanta_screenshots "$out" "$size" ${3:+"$3"} 2>"$work/log"; then
  cat "$work/log" >&2
  exit 1
fi
