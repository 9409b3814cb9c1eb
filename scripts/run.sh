#!/usr/bin/env bash
# Builds Quillory and starts it. Arguments go to the program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release quillory
exec "$root/build/release/Sources/quillory" "$@"
