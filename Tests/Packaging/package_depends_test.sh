#!/usr/bin/env bash
# package_depends_test.sh <package-depends.sh>: builds small packages around
# pactl (which links libpulse) with Depends that bring what it needs or leave
# something out, and checks that the check passes or names what is missing.
set -uo pipefail
check=$1
program="$(command -v pactl)" || { echo "pactl is not installed" >&2; exit 1; }
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
printf 'libsecret-1.so.0\n' > "$scratch/loaded-by-name"

failures=0
# case name; Depends; exit status expected; line expected in the output
while IFS=';' read -r name depends status said; do
  root="$scratch/$name"
  mkdir -p "$root/DEBIAN" "$root/usr/bin"
  cp "$program" "$root/usr/bin/"
  printf 'Package: check-%s\nVersion: 1\nArchitecture: all\nMaintainer: none <none@localhost>\nDepends: %s\nDescription: test\n' \
    "$name" "$depends" > "$root/DEBIAN/control"
  dpkg-deb --build --root-owner-group "$root" "$scratch/$name.deb" > /dev/null || { echo "$name: cannot build" >&2; failures=1; continue; }
  output="$("$check" "$scratch/$name.deb" "$scratch/loaded-by-name" "$root/usr/bin/pactl" 2>&1)"
  got=$?
  if [[ $got != "$status" ]]; then
    echo "$name: exit $got, expected $status; said: $output" >&2
    failures=1
  fi
  if [[ -n "$said" ]] && ! grep -qF "$said" <<<"$output"; then
    echo "$name: expected \"$said\" in: $output" >&2
    failures=1
  fi
  if [[ -z "$said" && -n "$output" ]]; then
    echo "$name: expected nothing, said: $output" >&2
    failures=1
  fi
done <<'CASES'
everything;libpulse0 (>= 5.0), libsecret-1-0;0;
alternatives-count;libc6, libpulse0 | pulseaudio, libsecret-1-0;0;
no-libsecret;libpulse0;1;Depends does not bring libsecret-1-0, which holds
no-libpulse;libsecret-1-0;1;Depends does not bring libpulse0, which holds
CASES
exit $failures
