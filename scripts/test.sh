#!/usr/bin/env bash
# Builds everything twice (release, and AddressSanitizer with
# UndefinedBehaviorSanitizer and leak checking) and runs every test in both.
# Exits non-zero on any failure. Each phase prints its wall and CPU seconds;
# a build that runs beside a suite prints its own once it is waited for.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"

jobs="$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_init_order=1"
# Leaks inside third-party libraries only; each entry says why.
export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
# Tests start their own audio server and bus; none may reach the person's.
unset PULSE_SERVER DBUS_SESSION_BUS_ADDRESS

phase() {
  local label=$1; shift
  local TIMEFORMAT="== $label: %R s wall, %U s user, %S s system"
  time "$@"
}

# The release build installed into a scratch prefix: the desktop entry
# passes the desktop's checker, the installed program starts and finds its
# resources there, and the Debian package builds, brings what its programs
# need at run time and carries them stripped.
install_check() {
  local scratch; scratch="$(mktemp -d)"
  local prefix="$scratch/prefix"
  # Called in a condition, where set -e does not hold: every step says so itself.
  cmake --install "$root/build/release" --prefix "$prefix" >/dev/null || return 1
  desktop-file-validate "$prefix/share/applications/com.quillory.app.desktop" || return 1
  local f
  for f in bin/quillory libexec/quillory/quillory-volume-guard share/quillory/immune-words.txt \
      share/quillory/FenHeron_Glossel/glossel_meta.json share/icons/hicolor/scalable/apps/com.quillory.app.svg \
      share/icons/hicolor/48x48/apps/com.quillory.app.png; do
    [[ -e "$prefix/$f" ]] || { echo "not installed: $f" >&2; rm -rf "$scratch"; return 1; }
  done
  mkdir -p "$scratch/home"
  HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share" \
    XDG_RUNTIME_DIR="$scratch" PULSE_SERVER="unix:$scratch/no-sound-server" \
    setsid dbus-run-session -- "$prefix/bin/quillory" 2>"$scratch/stderr" &
  local pid=$! waited=0
  until grep -q "Quillory: library at" "$scratch/stderr" || ((waited >= 60)); do sleep 1; waited=$((waited + 1)); done
  # The whole session: dbus-run-session does not pass the signal on, and the
  # program and its bus would outlive the check.
  kill -TERM -- "-$pid" 2>/dev/null || true
  wait "$pid" || true
  if ! grep -q "Quillory: library at" "$scratch/stderr" || grep -q "icon is missing" "$scratch/stderr"; then
    echo "the installed program did not start with its resources:" >&2; cat "$scratch/stderr" >&2
    rm -rf "$scratch"; return 1
  fi
  (cd "$root/build/release" && cpack -G DEB >/dev/null) || { rm -rf "$scratch"; return 1; }
  local deb; deb="$(ls "$root"/build/release/quillory_*.deb)"
  dpkg-deb --field "$deb" Package Version Depends
  # The package brings what its programs link and load by name on a system
  # that has nothing else, and its programs carry no symbols.
  local status=0
  "$root/scripts/package-depends.sh" "$deb" "$root/build/release/loaded-by-name.txt" \
    "$prefix/bin/quillory" "$prefix/libexec/quillory/quillory-volume-guard" || status=1
  dpkg-deb -x "$deb" "$scratch/unpacked" || status=1
  for f in usr/bin/quillory usr/libexec/quillory/quillory-volume-guard; do
    if readelf -S "$scratch/unpacked/$f" | grep -qF '.symtab'; then echo "not stripped in the package: $f" >&2; status=1; fi
  done
  rm -rf "$scratch"
  return $status
}

# A build that runs beside a test suite, at the lowest priority: the suites
# mostly wait on their own servers, and the build takes the CPU they leave.
# Its output goes to a log that is shown once it is waited for.
background_build() {
  local label=$1 log=$2; shift 2
  ( renice -n 19 -p "$BASHPID" >/dev/null; phase "$label" "$@" ) >"$log" 2>&1
}

finish_background_build() {
  local pid=$1 log=$2 rc=0
  wait "$pid" || rc=$?
  cat "$log"
  return $rc
}

run_tests() {
  echo "== test ($1)"
  local rc=0
  phase "test $1" ctest --test-dir "$root/build/$1" --output-on-failure -j "$jobs" --timeout 600 || rc=$?
  slowest_tests "$1"
  return $rc
}

# The ten tests of a suite that took longest, from the log ctest keeps.
slowest_tests() {
  local log="$root/build/$1/Testing/Temporary/LastTest.log"
  [[ -f "$log" ]] || return 0
  echo "== ten slowest tests ($1)"
  awk '/^[0-9]+\/[0-9]+ Testing: / { name = substr($0, index($0, ": ") + 2) }
       /^Test time = / { printf "%8.1f s  %s\n", $4, name }' "$log" | sort -rn | head -10 || true
}

# What a flavour's tests need: ninja's `all` less the given folders.
# Anything a test runs is a dependency of the test's program, so it stays.
test_targets() {
  local flavour=$1; shift
  "$root/scripts/build.sh" "$flavour" quillory_icons >/dev/null
  ninja -C "$root/build/$flavour" -t query all |
    awk '/^  input:/ { inputs = 1; next } /^  [a-z]+:/ { inputs = 0 } inputs { print $1 }' |
    grep -vxF "${@/#/-e}"
}

# The sanitizer flavour builds only what its tests run: the tools are built
# and checked by the release flavour.
build_asan() {
  local targets
  mapfile -t targets < <(test_targets asan tools/all)
  "$root/scripts/build.sh" asan "${targets[@]}"
}

logs="$(mktemp -d)"
# A run writes about 5 GB (two builds, fixtures, the tests' own files); a
# full disk shows up as failures far from their cause.
disk_free() { echo "== disk free ($1): $(df -h --output=avail "$root" "$logs" | tail -n +2 | xargs | sed 's/ / checkout, /; s/$/ temporary files/')"; }
disk_free start
# What the tests' fixture tools make (ffmpeg, sox, espeak-ng, festival) is
# made once a run and shared by every test process of both suites
# (Tests/TestSupport/FixtureCache.h).
export QUILLORY_FIXTURE_CACHE="$logs/fixtures"
trap 'rm -rf "$logs"' EXIT
status=0
# The release flavour first, without the benchmarks: the tests need all else.
echo "== build (release)"
mapfile -t targets < <(test_targets release bench/all)
phase "build release" "$root/scripts/build.sh" release "${targets[@]}"

echo "== build (asan), beside the release tests"
background_build "build asan" "$logs/asan" build_asan &
asan_build=$!
echo "== install and package (release)"
phase "install release" install_check || status=1
run_tests release || status=1

if finish_background_build "$asan_build" "$logs/asan"; then
  echo "== build (release benchmarks), beside the asan tests"
  background_build "build release benchmarks" "$logs/bench" "$root/scripts/build.sh" release &
  bench_build=$!
  run_tests asan || status=1
  finish_background_build "$bench_build" "$logs/bench" || status=1
else
  status=1
fi
# The whole run: wall since the script began, CPU of every child it waited for.
# `times` reports on this shell's children only where it runs in this shell, not in a $( ).
times_file="$(mktemp)"
times > "$times_file"
cpu="$(tail -1 "$times_file" | awk '{ for (i = 1; i <= 2; i++) { split($i, a, "m"); sub("s", "", a[2]); t[i] = a[1] * 60 + a[2] }
  printf "%.0f s user, %.0f s system", t[1], t[2] }')"
rm -f "$times_file"
disk_free end
echo "== total: $SECONDS s wall, $cpu"
exit $status
