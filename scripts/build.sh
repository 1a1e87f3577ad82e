#!/usr/bin/env bash
# Configures and builds into ./build (or $BUILD_DIR): the named targets, or
# everything (tests and benchmarks included) when none is named.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
TARGETS=()
for t in "$@"; do TARGETS+=(--target "$t"); done
# CMAKE_BUILD_PARALLEL_LEVEL limits the jobs (every core otherwise).
cmake --build "$BUILD_DIR" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${TARGETS[@]}"
