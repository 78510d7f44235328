#!/usr/bin/env bash
# Builds the Windows program and the installer users get, on Debian 12: installs what is missing
# (cmake/windows-deps.sh: MinGW-w64, NSIS and the cross-built libraries; none of the test leg's X
# tools), cross-builds a release in build-win-release/ with MinGW-w64 (the preset
# windows-release: no tests, no debugging sections, -s; VELARIX_WINDOWS_RELEASE_BUILD names
# another folder), and packs it with NSIS. Prints the installer's path as its last line. (The
# installer in build-win/ is the test leg's, from its RelWithDebInfo build.)
#
#   scripts/build-windows.sh     # build-win-release/Velarix-Setup-<version>.exe
set -euo pipefail
cd "$(dirname "$0")/.."
build="${VELARIX_WINDOWS_RELEASE_BUILD:-build-win-release}"
deps="$(cmake/windows-deps.sh | tail -n 1)"
# What CMake found in another dependencies folder stays in its cache: start over.
if [ -f "$build/CMakeCache.txt" ] &&
   ! grep -q "^VELARIX_WINDOWS_DEPS:[A-Z]*=${deps}\$" "$build/CMakeCache.txt"; then
  rm -f "$build/CMakeCache.txt"
fi
VELARIX_WINDOWS_DEPS="$deps" cmake --preset windows-release -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target installer
ls "$PWD/$build"/Velarix-Setup-*.exe
