#!/usr/bin/env bash
# Builds the Windows program and the installer users get, on Debian 12: installs what is missing
# (scripts/windows-deps.sh), cross-builds a release in build-win-release/ with MinGW-w64, with no
# tests and without debugging sections (-s), and packs it with NSIS. Prints the installer's path
# as its last line. (The installer in build-win/ is the test leg's, from its RelWithDebInfo build.)
#
#   scripts/build-windows.sh     # build-win-release/Velarix-Setup-<version>.exe
set -euo pipefail
cd "$(dirname "$0")/.."
build="${VELARIX_WINDOWS_RELEASE_BUILD:-build-win-release}"
deps="$(scripts/windows-deps.sh | tail -n 1)"
# What CMake found in another dependencies folder stays in its cache: start over.
if [ -f "$build/CMakeCache.txt" ] &&
   ! grep -q "^VELARIX_WINDOWS_DEPS:[A-Z]*=${deps}\$" "$build/CMakeCache.txt"; then
  rm -f "$build/CMakeCache.txt"
fi
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DVELARIX_WINDOWS_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release -DVELARIX_BUILD_TESTS=OFF \
  -DVELARIX_BUILD_APP=ON "-DCMAKE_EXE_LINKER_FLAGS=-static -s" >/dev/null
cmake --build "$build" -j"$(nproc)" --target installer
ls "$PWD/$build"/Velarix-Setup-*.exe
