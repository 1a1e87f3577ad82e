#!/usr/bin/env bash
# Installs every Debian 12 package the suite needs to build, run and test.
# Safe to run again: it installs only the packages that are missing.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config git mold
  qtbase5-dev qtdeclarative5-dev qtdeclarative5-dev-tools qtquickcontrols2-5-dev
  qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-layouts
  qml-module-qtquick-controls qml-module-qtquick-controls2 qml-module-qtquick-templates2
  qml-module-qtquick-dialogs qml-module-qtquick-extras qml-module-qtquick-shapes
  qml-module-qtgraphicaleffects qml-module-qttest qml-module-qt-labs-platform
  qml-module-qt-labs-settings qml-module-qt-labs-folderlistmodel
  libqt5svg5
  libhidapi-dev libsqlite3-dev sqlite3 libssl-dev libcurl4-openssl-dev libarchive-dev
  libudev-dev libx11-dev libxtst-dev libxext-dev libxres-dev
  strace gdb systemd xdg-utils
  xvfb xauth x11-utils x11-xkb-utils xkb-data
  xdotool x11-apps netpbm librsvg2-bin trayer
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  fonts-noto-core
)

# Nothing installed or removed since the last run that found everything in
# place: nothing to ask (dpkg rewrites its status file on every change).
STATUS="${DPKG_ADMINDIR:-/var/lib/dpkg}/status"
STAMP="${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/orvanta-setup-deps.ok"
WANTED="$(printf '%s\n' "${PACKAGES[@]}")"
if [ -f "$STAMP" ] && [ "$STAMP" -nt "$STATUS" ] && [ "$(<"$STAMP")" = "$WANTED" ]; then exit 0; fi

# Only what is missing is fetched: with everything in place nothing touches
# the network. One dpkg-query for all, looked up in a table: a grep per
# package cost more than the query itself.
declare -A INSTALLED=()
while IFS='|' read -r status name; do
  if [ "${status// /}" = "ii" ]; then INSTALLED["${name%%:*}"]=1; fi
done < <(dpkg-query -W -f='${db:Status-Abbrev}|${Package}\n' "${PACKAGES[@]}" 2>/dev/null || true)
MISSING=()
for p in "${PACKAGES[@]}"; do
  if [ -z "${INSTALLED[$p]:-}" ]; then MISSING+=("$p"); fi
done
if [ "${#MISSING[@]}" -eq 0 ]; then
  # Remembered for the next run; a folder that cannot be written only costs the query.
  { mkdir -p "$(dirname "$STAMP")" && printf '%s\n' "$WANTED" >"$STAMP.$$" && mv -f "$STAMP.$$" "$STAMP"; } 2>/dev/null || rm -f "$STAMP.$$"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${MISSING[@]}" >/dev/null
