#!/usr/bin/env bash
# scripts/configure.sh BUILD_DIR [cmake options...]
# Configures BUILD_DIR with Ninja, but only when it was never configured or
# was configured with other options. Otherwise the build configures again by
# itself when a CMakeLists.txt or a globbed folder changed; a configure that
# is not needed makes the QML cache and the programs that link it anew.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="$1"
shift
stamp="$BUILD_DIR/configure-options.txt"
wanted=$(printf '%s\n' -G Ninja "$@")
if [ -f "$BUILD_DIR/build.ninja" ] && [ -f "$BUILD_DIR/CMakeCache.txt" ] && [ -f "$stamp" ] \
  && [ "$(cat "$stamp")" = "$wanted" ]; then
  exit 0
fi
cmake -S . -B "$BUILD_DIR" -G Ninja "$@" >/dev/null
mkdir -p "$BUILD_DIR"
printf '%s\n' "$wanted" >"$stamp"
