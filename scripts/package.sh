#!/usr/bin/env bash
# Installs what is missing and builds the Debian package velarix_<version>_amd64.deb with CPack;
# prints its path last. VELARIX_BUILD=<folder> packages that build folder (configured already)
# instead of build-deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh package
build="${VELARIX_BUILD:-build-deb}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  # Debian's own compiler and linker flags, hardening included, as its packages are built.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELARIX_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target velarix package_files
deb="$(cd "$build" && cpack -G DEB | sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p')"
[ -f "$deb" ] || { echo "package: cpack made no package" >&2; exit 1; }
echo "$deb"
