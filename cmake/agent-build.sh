#!/usr/bin/env bash
# Builds TARGETs in the agent's build FOLDER: the preset "agent" (Release, Debian's compiler
# flags, no tests), configured first when FOLDER is not yet, after installing what building and
# running the agent need (scripts/deps.sh run). The commands that start the agent, the portal
# stand-in or the benchmark from a build share it.
#
#   cmake/agent-build.sh FOLDER TARGET...
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 FOLDER TARGET..." >&2; exit 2; }
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "$1")"
shift
"$root/scripts/deps.sh" run
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" --preset agent -B "$build" >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target "$@"
