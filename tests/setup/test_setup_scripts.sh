#!/usr/bin/env bash
# scripts/setup-deps.sh against stand-ins for dpkg-query, apt-get and sudo:
# with every package in place it fetches nothing (a start needs no network);
# with some missing it fetches those and only those. And scripts/build.sh
# against a stand-in cmake: CMAKE_BUILD_PARALLEL_LEVEL sets the jobs.
set -euo pipefail
src="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
cat >"$tmp/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
# dpkg-query -W -f=FORMAT PACKAGE...: installed, except those in $MISSING_PKGS.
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

MISSING_PKGS="" PATH="$tmp/bin:$PATH" bash "$src/scripts/setup-deps.sh" || fail "exit $? with everything in place"
[ ! -e "$APT_LOG" ] || fail "apt-get ran with everything in place: $(cat "$APT_LOG")"

MISSING_PKGS="cmake strace" PATH="$tmp/bin:$PATH" bash "$src/scripts/setup-deps.sh" || fail "exit $? with two missing"
expected=$'update -qq\ninstall -y -qq --no-install-recommends cmake strace'
[ "$(cat "$APT_LOG")" = "$expected" ] || fail "apt-get was asked: $(cat "$APT_LOG")"
cat >"$tmp/bin/cmake" <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$CMAKE_LOG"
EOF
chmod +x "$tmp/bin/cmake"
export CMAKE_LOG="$tmp/cmake.log"
CMAKE_BUILD_PARALLEL_LEVEL=3 BUILD_DIR="$tmp/b" PATH="$tmp/bin:$PATH" bash "$src/scripts/build.sh" Orvanta
grep -q -- "--build $tmp/b -j3 --target Orvanta" "$CMAKE_LOG" || fail "build.sh ran: $(cat "$CMAKE_LOG")"
: >"$CMAKE_LOG"
env -u CMAKE_BUILD_PARALLEL_LEVEL BUILD_DIR="$tmp/b" PATH="$tmp/bin:$PATH" bash "$src/scripts/build.sh"
grep -q -- "--build $tmp/b -j$(nproc)\$" "$CMAKE_LOG" || fail "build.sh ran: $(cat "$CMAKE_LOG")"
echo "PASS"
