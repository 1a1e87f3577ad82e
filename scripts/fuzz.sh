#!/usr/bin/env bash
# Fuzzes one target (or each in turn) with libFuzzer under ASan and UBSan.
#   scripts/fuzz.sh                       every target, 60 s each
#   scripts/fuzz.sh hid_descriptor 600    one target for 10 minutes
# Builds with clang in build-fuzz/ (or $FUZZ_BUILD_DIR). New inputs go to
# build-fuzz/corpus/<target>/, the seeds in fuzz/corpus/<target>/ are only
# read; a crash is written as build-fuzz/crash-<target>-* and belongs in the
# seed corpus together with its fix. Extra arguments after the seconds go to
# libFuzzer (e.g. -jobs=2 -workers=2). The targets' own standard output is closed
# (-close_fd_mask=1): the mouse code prints every frame there.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
TARGET="${1:-all}"
SECONDS_EACH="${2:-60}"
shift $(( $# > 2 ? 2 : $# ))

CC=clang CXX=clang++ scripts/configure.sh "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANTA_FUZZ=ON "-DORVANTA_SANITIZE=address;undefined" \
  -DORVANTA_BUILD_TESTS=OFF -DORVANTA_BUILD_BENCH=OFF

if [ "$TARGET" = "all" ]; then
  TARGETS=$(ls fuzz/corpus)
else
  TARGETS="$TARGET"
fi
for t in $TARGETS; do
  # CMAKE_BUILD_PARALLEL_LEVEL limits the jobs, as in every build command.
  cmake --build "$BUILD_DIR" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "fuzz_$t"
done

# The slow unwinder gives leak reports their frames inside Qt (built without
# frame pointers), which the one suppression below needs; only the targets
# that hand outside bytes to Qt's JSON parser pay for it (it costs the mouse
# target most of its speed). An ASAN_OPTIONS of the caller is used as given.
SLOW_UNWIND_TARGETS="data_files server_version"
ASAN_BASE="${ASAN_OPTIONS:-detect_leaks=1}"
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan-fuzz.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
export QT_QPA_PLATFORM=offscreen
for t in $TARGETS; do
  mkdir -p "$BUILD_DIR/corpus/$t"
  # The service finishes a connection on its own threads after the peer has
  # gone, so libFuzzer's check between inputs sees blocks in flight; its
  # leaks are still checked when the run ends.
  per_target=()
  if [ "$t" = rpc_service ]; then per_target=(-detect_leaks=0); fi
  asan="$ASAN_BASE"
  if [ -z "${ASAN_OPTIONS:-}" ] && [[ " $SLOW_UNWIND_TARGETS " == *" $t "* ]]; then
    asan="$asan:fast_unwind_on_malloc=0"
  fi
  echo "== fuzz_$t for ${SECONDS_EACH}s"
  ASAN_OPTIONS="$asan" "$BUILD_DIR/bin/fuzz_$t" "$BUILD_DIR/corpus/$t" "fuzz/corpus/$t" \
    -max_total_time="$SECONDS_EACH" -artifact_prefix="$BUILD_DIR/crash-$t-" -print_final_stats=1 -close_fd_mask=1 ${per_target[@]+"${per_target[@]}"} "$@"
done
