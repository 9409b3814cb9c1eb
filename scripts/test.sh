#!/usr/bin/env bash
# Builds everything twice (release, and AddressSanitizer with
# UndefinedBehaviorSanitizer) and runs every test in both. Exits non-zero on
# any failure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"

jobs="$(nproc)"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
# Tests start their own audio server and bus; none may reach the person's.
unset PULSE_SERVER DBUS_SESSION_BUS_ADDRESS

status=0
for flavour in release asan; do
  start=$(date +%s)
  echo "== build ($flavour)"
  "$root/scripts/build.sh" "$flavour"
  echo "== test ($flavour)"
  if ! ctest --test-dir "$root/build/$flavour" --output-on-failure -j "$jobs" --timeout 600; then
    status=1
  fi
  echo "== $flavour took $(( $(date +%s) - start )) s"
done
exit $status
