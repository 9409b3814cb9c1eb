#!/usr/bin/env bash
# Checks that a Debian package's Depends bring everything its programs need at
# run time on a system that has nothing else: every shared library ldd lists
# for them, and every library or plugin they load by name (one soname or
# absolute path a line in <loaded-by-name>). What Depends brings is its
# packages and all they depend on, as apt would install them.
#   scripts/package-depends.sh <package.deb> <loaded-by-name> <program>...
# Prints what is missing and the package that holds it; exits 1 then.
set -euo pipefail
(($# >= 3)) || { echo "usage: $0 <package.deb> <loaded-by-name> <program>..." >&2; exit 2; }
deb=$1 loaded=$2
shift 2

# The package names in Depends, alternatives included, versions dropped, and
# everything they bring.
mapfile -t named < <(dpkg-deb --field "$deb" Depends | tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/:any//; s/[[:space:]]//g; /^$/d' | sort -u)
((${#named[@]})) || { echo "the package depends on nothing" >&2; exit 1; }
declare -A brought=()
while read -r package; do brought["$package"]=1; done < <(apt-cache depends --recurse --no-recommends --no-suggests \
  --no-conflicts --no-breaks --no-replaces --no-enhances "${named[@]}" | grep -v '^ ' | sed -E 's/^<(.*)>$/\1/')

# What the programs need: what ldd lists, and what they load by name.
declare -A needs=()
for program in "$@"; do
  [[ -x "$program" ]] || { echo "not a program: $program" >&2; exit 2; }
  while read -r library; do needs["$library"]="$program"; done < <(ldd "$program" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }')
done
declare -A cached=()
while read -r soname path; do [[ -n "${cached[$soname]:-}" ]] || cached["$soname"]=$path; done < <(/sbin/ldconfig -p | awk 'NF >= 4 { print $1, $NF }')
while read -r name; do
  [[ -n "$name" && "$name" != \#* ]] || continue
  if [[ "$name" == /* ]]; then
    needs["$name"]="loaded by name"
  elif [[ -n "${cached[$name]:-}" ]]; then
    needs["${cached[$name]}"]="loaded by name ($name)"
  else
    echo "not on this system, so not checked: $name"
    exit 1
  fi
done < "$loaded"

# The package that holds each file, as dpkg knows it: by its path, the path it
# resolves to, or the other side of the /usr merge. One query for them all.
declare -A holder=()
paths=()
for library in "${!needs[@]}"; do paths+=("$library" "$(readlink -f "$library")" "${library#/usr}" "/usr$library"); done
while IFS= read -r line; do
  [[ "$line" == "diversion by"* ]] && continue
  packages=${line%%: /*}
  package=${packages%%,*}
  holder["${line#*: }"]=${package%%:*}
done < <(dpkg-query -S "${paths[@]}" 2>/dev/null || true)

missing=0
for library in "${!needs[@]}"; do
  package=""
  for candidate in "$library" "$(readlink -f "$library")" "${library#/usr}" "/usr$library"; do
    [[ -n "${holder[$candidate]:-}" ]] && { package=${holder[$candidate]}; break; }
  done
  if [[ -z "$package" ]]; then
    echo "no package holds $library (${needs[$library]})"
    missing=1
  elif [[ -z "${brought[$package]:-}" ]]; then
    echo "Depends does not bring $package, which holds $library (${needs[$library]})"
    missing=1
  fi
done
exit $missing
