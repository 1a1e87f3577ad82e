#!/usr/bin/env bash
# scripts/setup-deps.sh against stand-ins for dpkg-query, apt-get and sudo:
# with every package in place it fetches nothing (a start needs no network);
# with some missing it fetches those and only those. And scripts/build.sh
# against a stand-in cmake: CMAKE_BUILD_PARALLEL_LEVEL sets the jobs (of
# the build, of CTest in scripts/test.sh, of scripts/fuzz.sh), and a
# configured build folder is not configured again. And scripts/tsan.sh's
# status and end beside the program's run it starts.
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

# test.sh runs CTest with twice the jobs CMAKE_BUILD_PARALLEL_LEVEL gives the
# build, or with ORVANTA_TEST_JOBS.
: >"$CMAKE_LOG"
CMAKE_BUILD_PARALLEL_LEVEL=2 SKIP_SETUP=1 SKIP_SANITIZERS=1 BUILD_DIR="$tmp/b" PATH="$tmp/bin:$PATH" \
  bash "$src/scripts/test.sh" || fail "test.sh exit $?"
grep -q -- "^ctest --test-dir $tmp/b --output-on-failure -j4\$" "$CMAKE_LOG" || fail "test.sh ran: $(cat "$CMAKE_LOG")"
: >"$CMAKE_LOG"
ORVANTA_TEST_JOBS=3 CMAKE_BUILD_PARALLEL_LEVEL=2 SKIP_SETUP=1 SKIP_SANITIZERS=1 BUILD_DIR="$tmp/b" PATH="$tmp/bin:$PATH" \
  bash "$src/scripts/test.sh" || fail "test.sh exit $?"
grep -q -- "^ctest --test-dir $tmp/b --output-on-failure -j3\$" "$CMAKE_LOG" || fail "test.sh ran: $(cat "$CMAKE_LOG")"
: >"$CMAKE_LOG"
ORVANTA_TEST_JOBS=many CMAKE_BUILD_PARALLEL_LEVEL=2 SKIP_SETUP=1 SKIP_SANITIZERS=1 BUILD_DIR="$tmp/b" PATH="$tmp/bin:$PATH" \
  bash "$src/scripts/test.sh" 2>/dev/null || fail "test.sh exit $?"
grep -q -- "^ctest --test-dir $tmp/b --output-on-failure -j4\$" "$CMAKE_LOG" || fail "test.sh ran: $(cat "$CMAKE_LOG")"

# Counts are read in decimal (08 is 8, 010 is 10, not an octal error or 8);
# a count past any machine's is no number of jobs. Rows: build jobs, test
# jobs, the jobs CTest gets.
for row in "08 - 16" "010 - 20" "99999999999999999999 - $(( 2 * $(nproc) ))" "2 08 8" "2 99999999999999999999 4" "2 00 4"; do
  read -r build_jobs test_jobs expected <<<"$row"
  [ "$test_jobs" != - ] || test_jobs=""
  : >"$CMAKE_LOG"
  ORVANTA_TEST_JOBS="$test_jobs" CMAKE_BUILD_PARALLEL_LEVEL="$build_jobs" SKIP_SETUP=1 SKIP_SANITIZERS=1 BUILD_DIR="$tmp/b" \
    PATH="$tmp/bin:$PATH" bash "$src/scripts/test.sh" 2>/dev/null || fail "test.sh with jobs '$build_jobs' '$test_jobs': exit $?"
  grep -q -- "^ctest --test-dir $tmp/b --output-on-failure -j$expected\$" "$CMAKE_LOG" \
    || fail "test.sh with jobs '$build_jobs' '$test_jobs' ran: $(cat "$CMAKE_LOG")"
done

# asan.sh runs one test program per build job (its tests compute more than
# they wait), the count read as test.sh reads it.
for row in "2 2" "4 4" "1 1" "08 8"; do
  read -r build_jobs expected <<<"$row"
  : >"$CMAKE_LOG"
  CMAKE_BUILD_PARALLEL_LEVEL="$build_jobs" ASAN_BUILD_DIR="$tmp/a" PATH="$tmp/bin:$PATH" bash "$src/scripts/asan.sh" \
    || fail "asan.sh with $build_jobs jobs: exit $?"
  grep -q -- "^ctest --test-dir $tmp/a --output-on-failure -j$expected\$" "$CMAKE_LOG" \
    || fail "asan.sh with $build_jobs jobs ran: $(cat "$CMAKE_LOG")"
done

# fuzz.sh builds with the same jobs.
: >"$CMAKE_LOG"
mkdir -p "$tmp/f/bin"
printf '#!/usr/bin/env bash\nexit 0\n' >"$tmp/f/bin/fuzz_hid_descriptor"
chmod +x "$tmp/f/bin/fuzz_hid_descriptor"
CMAKE_BUILD_PARALLEL_LEVEL=2 FUZZ_BUILD_DIR="$tmp/f" PATH="$tmp/bin:$PATH" \
  bash "$src/scripts/fuzz.sh" hid_descriptor 1 >/dev/null || fail "fuzz.sh exit $?"
grep -q -- "--build $tmp/f -j2 --target fuzz_hid_descriptor" "$CMAKE_LOG" || fail "fuzz.sh ran: $(cat "$CMAKE_LOG")"

# tsan.sh runs the program's run (scripts/tsan-program.sh) beside CTest: it
# fails when either fails, and the program's run ends with the script, also
# on Ctrl-C (the whole process group gets SIGINT, which a background job
# ignores) and on SIGTERM to the script alone. A copy of the scripts with
# stand-ins for CTest and the program's run, each ending on a signal as the
# real one does.
mkdir -p "$tmp/t/scripts" "$tmp/tbin"
cp "$src/scripts/tsan.sh" "$src/scripts/test-env.sh" "$src/scripts/configure.sh" "$tmp/t/scripts/"
cat >"$tmp/t/scripts/tsan-program.sh" <<'EOF'
#!/usr/bin/env bash
echo $$ >"$STANDIN_DIR/program.pid"
if [ "${PROGRAM_HOLD:-0}" = 1 ]; then exec sleep 120; fi
exit "${PROGRAM_STATUS:-0}"
EOF
cat >"$tmp/tbin/ctest" <<'EOF'
#!/usr/bin/env bash
echo $$ >"$STANDIN_DIR/ctest.pid"
if [ "${CTEST_HOLD:-0}" = 1 ]; then exec sleep 120; fi
exit "${CTEST_STATUS:-0}"
EOF
chmod +x "$tmp/t/scripts/"*.sh "$tmp/tbin/ctest"
export STANDIN_DIR="$tmp/t"
tsan_env=(PATH="$tmp/tbin:$tmp/bin:$PATH")
for row in "0 0 0" "8 0 1" "0 1 1" "8 1 1"; do
  read -r tests program expected <<<"$row"
  status=0
  env "${tsan_env[@]}" CTEST_STATUS="$tests" PROGRAM_STATUS="$program" bash "$tmp/t/scripts/tsan.sh" 2>/dev/null || status=$?
  if [ "$expected" = 0 ]; then [ "$status" = 0 ] || fail "tsan.sh with tests $tests, program $program: exit $status"
  else [ "$status" != 0 ] || fail "tsan.sh with tests $tests, program $program: exit 0"; fi
done
wait_for_file() { for _ in $(seq 1 600); do [ -s "$1" ] && return 0; sleep 0.05; done; fail "no $1"; }
for way in INT-group TERM-script; do
  rm -f "$tmp/t/program.pid" "$tmp/t/ctest.pid"
  # A process group of its own with SIGINT not ignored, as a terminal starts it.
  env "${tsan_env[@]}" CTEST_HOLD=1 PROGRAM_HOLD=1 env --default-signal=INT setsid bash "$tmp/t/scripts/tsan.sh" 2>/dev/null &
  script=$!
  wait_for_file "$tmp/t/program.pid"
  wait_for_file "$tmp/t/ctest.pid"
  program=$(cat "$tmp/t/program.pid")
  case "$way" in
    INT-group) kill -INT -- "-$script" ;;
    TERM-script) kill -TERM "$script" ;;
  esac
  status=0
  wait "$script" || status=$?
  left=no
  kill -0 "$program" 2>/dev/null && left=yes
  kill "$program" "$(cat "$tmp/t/ctest.pid")" 2>/dev/null || true
  [ "$status" != 0 ] || fail "tsan.sh ended by $way with status 0"
  [ "$left" = no ] || fail "the program's run outlived tsan.sh ended by $way"
done
# The program's seconds: a text that is no number fails at once, said (not a
# run without the program); 08 is 8 seconds.
for seconds in 1m -5 "" 9999999999; do
  rm -f "$tmp/t/program.pid"
  status=0
  env "${tsan_env[@]}" TSAN_PROGRAM_SECONDS="$seconds" bash "$tmp/t/scripts/tsan.sh" 2>"$tmp/t/err" || status=$?
  if [ -z "$seconds" ]; then
    [ "$status" = 0 ] && [ -s "$tmp/t/program.pid" ] || fail "tsan.sh without TSAN_PROGRAM_SECONDS: exit $status"
  else
    [ "$status" != 0 ] && grep -q "TSAN_PROGRAM_SECONDS=$seconds is" "$tmp/t/err" \
      || fail "tsan.sh with TSAN_PROGRAM_SECONDS='$seconds': exit $status, $(cat "$tmp/t/err")"
  fi
done
cat >"$tmp/t/scripts/tsan-program.sh" <<'EOF'
#!/usr/bin/env bash
echo "$1" >"$STANDIN_DIR/program.seconds"
EOF
env "${tsan_env[@]}" TSAN_PROGRAM_SECONDS=08 bash "$tmp/t/scripts/tsan.sh" 2>/dev/null || fail "tsan.sh with 08 seconds: exit $?"
[ "$(cat "$tmp/t/program.seconds")" = 8 ] || fail "tsan.sh gave the program $(cat "$tmp/t/program.seconds") seconds for 08"

echo "PASS"
