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
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$ORVANTA_TEST_JOBS" "$@"

if [ "${SKIP_SANITIZERS:-0}" != "1" ]; then
  scripts/asan.sh
  scripts/tsan.sh
fi
