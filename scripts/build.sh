#!/usr/bin/env bash
# Configures and builds one flavour: scripts/build.sh release|asan [targets...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
flavour="${1:-release}"; shift || true
build="$root/build/$flavour"

export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-12G}"
# Paths relative to the checkout, so a clone in another folder hits the cache.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
# A miss compiles once: the hash comes from the compiler's own dependency
# list, not from a second run of the preprocessor.
export CCACHE_DEPEND=true
# On an empty cache every compile misses, and storing the results makes the
# compiles a sixth to a quarter dearer. A CI machine that starts with none
# throws it away with the machine, so it compiles directly; one that brings
# a cache along uses it.
if [[ "${CI:-}" == true ]] && command -v ccache >/dev/null; then
  cache_dir="$(ccache -k cache_dir)"
  if [[ -z "$(find "$cache_dir" -type f -name '*R' -print -quit 2>/dev/null)" ]]; then
    export CCACHE_DISABLE=1
  fi
fi

case "$flavour" in
  release) opts=(-DCMAKE_BUILD_TYPE=Release -DQUILLORY_SANITIZE=OFF) ;;
  # Line tables are all the sanitizer reports need; full debug info would
  # double the bytes every compile and link writes.
  # Cases share a few processes there: a sanitizer start is costly, and the
  # release flavour still runs every case alone.
  # Shared libraries: a copy of the instrumented libraries in every test
  # program took 6.7 GB, and a CI machine's disk filled before the link.
  asan)    opts=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1" "-DCMAKE_C_FLAGS_DEBUG=-g1" -DQUILLORY_SANITIZE=ON -DQUILLORY_BUILD_BENCH=OFF
           -DQUILLORY_SHARED_TEST_PROCESSES=ON -DQUILLORY_SHARED_LIBS=ON) ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja "${opts[@]}"
fi
if (($# > 0)); then
  cmake --build "$build" --target "$@"
else
  cmake --build "$build"
fi
