#!/usr/bin/env bash
# scripts/setup-deps.sh against stand-ins for dpkg-query, apt-get and sudo:
# with every package in place it fetches nothing (a start needs no network);
# with some missing it fetches those and only those. And scripts/build.sh
# against a stand-in cmake: CMAKE_BUILD_PARALLEL_LEVEL sets the jobs (of
# the build, of CTest in scripts/test.sh, of scripts/fuzz.sh), and a
# configured build folder is not configured again.
set -euo pipefail
src="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
cat >"$tmp/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
# dpkg-query -W -f=FORMAT PACKAGE...: installed, except those in $MISSING_PKGS.
echo "$*" >>"$QUERY_LOG"
shift 2
status=0
for p in "$@"; do
  case " $MISSING_PKGS " in
    *" $p "*) echo "dpkg-query: no packages found matching $p" >&2; status=1 ;;
    *) printf 'ii |%s\n' "$p" ;;
  esac
done
exit $status
EOF
cat >"$tmp/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$APT_LOG"
EOF
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$tmp/bin/sudo"
chmod +x "$tmp/bin/"*
export APT_LOG="$tmp/apt.log"
fail() { echo "FAIL: $*" >&2; exit 1; }

export QUERY_LOG="$tmp/query.log"
# The package database's status file, which dpkg rewrites on every change.
export DPKG_ADMINDIR="$tmp/dpkg" XDG_CACHE_HOME="$tmp/cache"
mkdir -p "$DPKG_ADMINDIR"
touch -d '-1 minute' "$DPKG_ADMINDIR/status"
queries() { [ -e "$QUERY_LOG" ] && wc -l <"$QUERY_LOG" || echo 0; }

MISSING_PKGS="" PATH="$tmp/bin:$PATH" bash "$src/scripts/setup-deps.sh" || fail "exit $? with everything in place"
[ ! -e "$APT_LOG" ] || fail "apt-get ran with everything in place: $(cat "$APT_LOG")"
[ "$(queries)" = 1 ] || fail "the packages were asked for $(queries) times"
# Asked once for all: not a program run per package.
[ "$(wc -w <"$QUERY_LOG")" -gt 10 ] || fail "one query did not name every package: $(cat "$QUERY_LOG")"
# Nothing installed or removed since: the next run asks nothing.
MISSING_PKGS="" PATH="$tmp/bin:$PATH" bash "$src/scripts/setup-deps.sh" || fail "exit $? on the second run"
[ "$(queries)" = 1 ] || fail "an unchanged package database was asked again"

# Packages removed since (the status file changed): asked again, and fetched.
touch "$DPKG_ADMINDIR/status"
MISSING_PKGS="cmake strace" PATH="$tmp/bin:$PATH" bash "$src/scripts/setup-deps.sh" || fail "exit $? with two missing"
[ "$(queries)" = 2 ] || fail "a changed package database was not asked again"
expected=$'update -qq\ninstall -y -qq --no-install-recommends cmake strace'
[ "$(cat "$APT_LOG")" = "$expected" ] || fail "apt-get was asked: $(cat "$APT_LOG")"
# A stand-in cmake that leaves a configured build folder, as the real one does.
cat >"$tmp/bin/cmake" <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$CMAKE_LOG"
if [ "$1" = -S ]; then mkdir -p "$4" && touch "$4/build.ninja" "$4/CMakeCache.txt"; fi
EOF
cat >"$tmp/bin/ctest" <<'EOF'
#!/usr/bin/env bash
echo "ctest $*" >>"$CMAKE_LOG"
EOF
printf '#!/usr/bin/env bash\nexit 0\n' >"$tmp/bin/xdpyinfo"
# Names its display on -displayfd's descriptor once it listens, as the real one does.
printf '#!/usr/bin/env bash\necho 99 >&3\nexec sleep 60\n' >"$tmp/bin/Xvfb"
chmod +x "$tmp/bin/cmake" "$tmp/bin/ctest" "$tmp/bin/xdpyinfo" "$tmp/bin/Xvfb"
export CMAKE_LOG="$tmp/cmake.log"
configures() { grep -c -- "^-S " "$CMAKE_LOG" || true; }
CMAKE_BUILD_PARALLEL_LEVEL=3 BUILD_DIR="$tmp/b" PATH="$tmp/bin:$PATH" bash "$src/scripts/build.sh" Orvanta
grep -q -- "--build $tmp/b -j3 --target Orvanta" "$CMAKE_LOG" || fail "build.sh ran: $(cat "$CMAKE_LOG")"
[ "$(configures)" = 1 ] || fail "a fresh build folder was not configured: $(cat "$CMAKE_LOG")"
: >"$CMAKE_LOG"
env -u CMAKE_BUILD_PARALLEL_LEVEL BUILD_DIR="$tmp/b" PATH="$tmp/bin:$PATH" bash "$src/scripts/build.sh"
grep -q -- "--build $tmp/b -j$(nproc)\$" "$CMAKE_LOG" || fail "build.sh ran: $(cat "$CMAKE_LOG")"
# A configured folder is not configured again (the build does that itself
# when a CMakeLists.txt changed), so an unchanged tree builds nothing.
[ "$(configures)" = 0 ] || fail "build.sh configured a configured folder: $(cat "$CMAKE_LOG")"
# Other options (a sanitizer build's) configure it once more, then not again.
: >"$CMAKE_LOG"
PATH="$tmp/bin:$PATH" bash "$src/scripts/configure.sh" "$tmp/b" -DCMAKE_BUILD_TYPE=Debug
PATH="$tmp/bin:$PATH" bash "$src/scripts/configure.sh" "$tmp/b" -DCMAKE_BUILD_TYPE=Debug
[ "$(configures)" = 1 ] || fail "other options configured $(configures) times: $(cat "$CMAKE_LOG")"

# test.sh runs CTest with the jobs CMAKE_BUILD_PARALLEL_LEVEL gives, as the build.
: >"$CMAKE_LOG"
CMAKE_BUILD_PARALLEL_LEVEL=2 SKIP_SETUP=1 SKIP_SANITIZERS=1 BUILD_DIR="$tmp/b" PATH="$tmp/bin:$PATH" \
  bash "$src/scripts/test.sh" || fail "test.sh exit $?"
grep -q -- "^ctest --test-dir $tmp/b --output-on-failure -j2\$" "$CMAKE_LOG" || fail "test.sh ran: $(cat "$CMAKE_LOG")"

# fuzz.sh builds with the same jobs.
: >"$CMAKE_LOG"
mkdir -p "$tmp/f/bin"
printf '#!/usr/bin/env bash\nexit 0\n' >"$tmp/f/bin/fuzz_hid_descriptor"
chmod +x "$tmp/f/bin/fuzz_hid_descriptor"
CMAKE_BUILD_PARALLEL_LEVEL=2 FUZZ_BUILD_DIR="$tmp/f" PATH="$tmp/bin:$PATH" \
  bash "$src/scripts/fuzz.sh" hid_descriptor 1 >/dev/null || fail "fuzz.sh exit $?"
grep -q -- "--build $tmp/f -j2 --target fuzz_hid_descriptor" "$CMAKE_LOG" || fail "fuzz.sh ran: $(cat "$CMAKE_LOG")"

# With the sanitizer stages: each stage's build runs beside the tests of the
# stage before (the stand-in plain CTest waits for the ASan build to start,
# the ASan CTest for the TSan build), a stage's tests run only once its
# build has ended, and the build's output is shown after the tests.
cat >"$tmp/bin/cmake" <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$CMAKE_LOG"
if [ "$1" = -S ]; then mkdir -p "$4" && touch "$4/build.ninja" "$4/CMakeCache.txt"; exit 0; fi
stage=$(basename "$2")
echo "$$" >"$STAGE_DIR/$stage.pid"
touch "$STAGE_DIR/$stage.started"
echo "built $stage"
if [ "$stage" = "$FAIL_BUILD" ]; then echo "compile error in $stage" >&2; exit 3; fi
if [ "$stage" = "$HANG_BUILD" ]; then exec sleep 120; fi
echo "end of build $stage" >>"$CMAKE_LOG"
EOF
cat >"$tmp/bin/ctest" <<'EOF'
#!/usr/bin/env bash
stage=$(basename "$2")
echo "ctest $stage" >>"$CMAKE_LOG"
wait_for() { for _ in $(seq 1 300); do [ -e "$1" ] && return 0; sleep 0.1; done; echo "never: $1" >>"$CMAKE_LOG"; return 1; }
case "$stage" in
  b) wait_for "$STAGE_DIR/a.started" || exit 1; [ "$FAIL_PLAIN" = 1 ] && exit 8 ;;
  a) case " $* " in *" -E ^test_app "*) wait_for "$STAGE_DIR/t.started" || exit 1 ;; esac ;;
esac
exit 0
EOF
chmod +x "$tmp/bin/cmake" "$tmp/bin/ctest"
export STAGE_DIR="$tmp/stages"
stages() {
  rm -rf "$STAGE_DIR" && mkdir -p "$STAGE_DIR" && : >"$CMAKE_LOG"
  CMAKE_BUILD_PARALLEL_LEVEL=2 SKIP_SETUP=1 BUILD_DIR="$tmp/b" ASAN_BUILD_DIR="$tmp/a" TSAN_BUILD_DIR="$tmp/t" \
    TSAN_PROGRAM_SECONDS=0 PATH="$tmp/bin:$PATH" bash "$src/scripts/test.sh" >"$tmp/out" 2>&1
}
FAIL_BUILD="" HANG_BUILD="" FAIL_PLAIN=0 stages || fail "test.sh with the sanitizer stages: exit $?: $(cat "$tmp/out" "$CMAKE_LOG")"
line() { grep -n -m1 -x "$1" "$CMAKE_LOG" | cut -d: -f1; }
[ "$(line 'end of build a')" -lt "$(line 'ctest a')" ] && [ "$(line 'end of build t')" -lt "$(line 'ctest t')" ] \
  && ! grep -q "^never" "$CMAKE_LOG" || fail "stages ran: $(cat "$CMAKE_LOG")"
grep -q "built a" "$tmp/out" && grep -q "built t" "$tmp/out" || fail "the builds' output was not shown: $(cat "$tmp/out")"
# A build that fails beside the tests fails the run, and says so.
if FAIL_BUILD=a HANG_BUILD="" FAIL_PLAIN=0 stages; then fail "a failed ASan build passed"; fi
grep -q "compile error in a" "$tmp/out" || fail "the failed build's output was not shown: $(cat "$tmp/out")"
if grep -q "^ctest a" "$CMAKE_LOG"; then fail "tests ran after their build failed"; fi
# Failed tests end the build beside them: nothing of it is left running.
if FAIL_BUILD="" HANG_BUILD=a FAIL_PLAIN=1 stages; then fail "failed plain tests passed"; fi
pid=$(cat "$STAGE_DIR/a.pid")
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then kill "$pid"; fail "the build beside the failed tests runs on"; fi
echo "PASS"
