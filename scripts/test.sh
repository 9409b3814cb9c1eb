#!/usr/bin/env bash
# Builds everything twice (release, and AddressSanitizer with
# UndefinedBehaviorSanitizer and leak checking) and runs every test in both.
# Exits non-zero on any failure. Each phase prints its wall and CPU seconds.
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

status=0
for flavour in release asan; do
  echo "== build ($flavour)"
  phase "build $flavour" "$root/scripts/build.sh" "$flavour"
  echo "== test ($flavour)"
  if ! phase "test $flavour" ctest --test-dir "$root/build/$flavour" --output-on-failure -j "$jobs" --timeout 600; then
    status=1
  fi
done
exit $status
