#!/usr/bin/env bash
# Installs what is missing, then runs every test:
# - every command the README and the guides give, as they give it, in a fresh copy of the tree
#   (scripts/try-commands.sh: the agent started without a display, the trials, the portal
#   stand-in, the benchmark, the Debian package built, checked, installed and removed, the fuzz
#   targets on their seeds, the Windows installer users get);
# - the whole suite in a build with warnings as errors and Debian's compiler flags (build-test/),
#   then again under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/);
# - the Windows leg: the core, the Win32 program, its installer and the tests cross-built with
#   MinGW-w64 and run under Wine (scripts/test-windows.sh), then one trial of the installed
#   Windows agent, from the installer users get, against the portal stand-in
#   (scripts/try-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

jobs="$(nproc)"

scripts/try-commands.sh

export QT_QPA_PLATFORM=offscreen
run_suite() {
  local dir="$1"; shift
  echo "=== ${dir}"
  cmake -S . -B "$dir" -DVELARIX_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs")
}

run_suite build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELARIX_DEBIAN_FLAGS=ON

ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DVELARIX_SANITIZE=ON

# Its TLS test's https servers are the portal stand-in of the first build.
VELARIX_BUILD=build-test scripts/test-windows.sh

# The installed Windows agent against the portal stand-in of the Linux build, under Wine.
echo "=== Windows trial (the installed agent)"
VELARIX_BUILD=build-test scripts/try-windows.sh build-commands/velarix/build-win-release/Velarix-Setup-*.exe
