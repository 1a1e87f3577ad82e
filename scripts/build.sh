#!/usr/bin/env bash
# Configures and builds into ./build (or $BUILD_DIR): the named targets, or
# everything (tests and benchmarks included) when none is named.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
# Configured only when needed, so that an unchanged tree builds nothing.
scripts/configure.sh "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
TARGETS=()
for t in "$@"; do TARGETS+=(--target "$t"); done
# CMAKE_BUILD_PARALLEL_LEVEL limits the jobs (every core otherwise).
cmake --build "$BUILD_DIR" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${TARGETS[@]}"
