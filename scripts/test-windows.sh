#!/usr/bin/env bash
# The Windows leg of the tests: installs what is missing (scripts/deps.sh windows: the X tools,
# MinGW-w64, Wine, NSIS and the cross-built libraries), cross-builds the core, the Win32 program,
# its installer and the tests with MinGW-w64 in build-win/ (the preset windows-tests: warnings as
# errors; VELARIX_WINDOWS_BUILD names another folder), and runs them under Wine through ctest, in
# Wine prefixes of that build's own: the window tests and the program's smoke test on an X server
# of their own (src/testing/win32/gui-smoke.sh), the installer installed, upgraded (silently and
# through its pages) and uninstalled (installer/check-installer.sh). The TLS test's https servers
# are the portal stand-in of the Linux build in VELARIX_BUILD (default build/), built there first
# when it is not yet (src/testing/with-tls-portals.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"
build="${VELARIX_WINDOWS_BUILD:-build-win}"

echo "=== ${build} (Windows, under Wine)"
deps="$(scripts/deps.sh windows | tail -n 1)"
# What CMake found in another dependencies folder (older versions) stays in its cache: start over.
if [ -f "$build/CMakeCache.txt" ] &&
   ! grep -q "^VELARIX_WINDOWS_DEPS:[A-Z]*=${deps}\$" "$build/CMakeCache.txt"; then
  rm -f "$build/CMakeCache.txt"
fi
VELARIX_WINDOWS_DEPS="$deps" cmake --preset windows-tests -B "$build" >/dev/null

wineprefix="$(cd "$build" && pwd)/wineprefix"
# Whatever happens, no Wine process of these prefixes outlives the leg.
trap 'for p in "$wineprefix" "$wineprefix-gui" "$wineprefix-installer"; do
        cmake/wine-run.sh --prefix "$p" --stop
      done' EXIT
# Wine's server and services are up before the build lists the tests (it runs each program).
cmake/wine-run.sh --prefix "$wineprefix" --warm
cmake --build "$build" -j"$jobs"

# The Linux stand-in is built before the tests' time limits start.
linux_build="${VELARIX_BUILD:-build}"
cmake/agent-build.sh "$linux_build" portal >/dev/null
VELARIX_BUILD="$(cd "$linux_build" && pwd)"
export VELARIX_BUILD
(cd "$build" && ctest --output-on-failure -j"$jobs")
