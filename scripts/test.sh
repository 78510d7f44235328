#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice: once in a normal
# build with warnings as errors and Debian's compiler flags, once under AddressSanitizer and
# UndefinedBehaviorSanitizer.
# Between the two, the Debian package is built from the first build and checked, the trial
# (scripts/try.sh) makes one headless run against the portal stand-in, the benchmark runs once on
# a small corpus and every fuzz target runs for a short while on its seeds, so none can rot. Last
# comes the Windows leg: the core, the Win32 program, its installer and the tests cross-built with
# MinGW-w64 and run under Wine (scripts/test-windows.sh), then one trial of the installed Windows
# agent against the portal stand-in (scripts/try-windows.sh); both use the stand-in of the first
# build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

jobs="$(nproc)"
export QT_QPA_PLATFORM=offscreen

run_suite() {
  local dir="$1"; shift
  echo "=== ${dir}"
  cmake -S . -B "$dir" -DVELARIX_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs")
}

# With Debian's flags (hardening included) from the start, as the package is built: the package
# check below would otherwise build the program's layers a second time.
run_suite build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELARIX_DEBIAN_FLAGS=ON

echo "=== Debian package"
VELARIX_BUILD=build-test packaging/check-package.sh

echo "=== trial (one headless run)"
VELARIX_BUILD=build-test scripts/try.sh --once

# The benchmark must keep running: a small corpus, its figures printed, its times not judged.
echo "=== benchmark (smoke run)"
build-test/tools/bench --files 300 | tail -n 1

echo "=== fuzz targets (smoke run)"
scripts/fuzz-smoke.sh "${VELARIX_FUZZ_SECONDS:-30}"

ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DVELARIX_SANITIZE=ON

# Its TLS test's https servers are the portal stand-in of the first build.
VELARIX_BUILD=build-test scripts/test-windows.sh

# The installed Windows agent against the portal stand-in of the Linux build, under Wine.
echo "=== Windows trial (the installed agent)"
VELARIX_BUILD=build-test scripts/try-windows.sh build-win/Velarix-Setup-*.exe
