#!/usr/bin/env bash
# Installs what is missing and builds the Debian package velarix_<version>_amd64.deb with CPack;
# prints its path last.
#
#   scripts/package.sh [--maintainer "Name <address>"]
#
# The package's Maintainer field: --maintainer, else the environment's VELARIX_PACKAGE_MAINTAINER,
# else what the build folder was configured with before (CMake setting of the same name), else
# "Velarix <velarix@example.com>". It is built in build/, the agent's build (the preset "agent",
# which scripts/start.sh and scripts/try.sh make too); VELARIX_BUILD=<folder> packages another
# build folder (configured already, such as the test build).
#
# However the folder was configured, the program is compiled and linked with Debian's own flags,
# hardening included (VELARIX_DEBIAN_FLAGS), and every file time in the package is the date of
# the changelog's top entry (SOURCE_DATE_EPOCH, unless set already), so two builds from the same
# tree give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 [--maintainer \"Name <address>\"]" >&2
  exit 2
}
maintainer="${VELARIX_PACKAGE_MAINTAINER:-}"
while [ $# -gt 0 ]; do
  case "$1" in
    --maintainer)
      [ $# -ge 2 ] || usage
      maintainer="$2"
      shift 2
      ;;
    --maintainer=*)
      maintainer="${1#--maintainer=}"
      shift
      ;;
    *) usage ;;
  esac
done
# One name and one address, as Debian's Maintainer field takes them.
valid_maintainer='^[^<>,]*[^<>, ] <[^<>@ ]+@[^<> ]+>$'
if [ -n "$maintainer" ] && ! [[ "$maintainer" =~ $valid_maintainer ]]; then
  echo "package: the maintainer must read \"Name <address>\", not \"$maintainer\"" >&2
  exit 2
fi

scripts/deps.sh package
build="${VELARIX_BUILD:-build}"
settings=(-DVELARIX_DEBIAN_FLAGS=ON)
if [ -n "$maintainer" ]; then settings+=("-DVELARIX_PACKAGE_MAINTAINER=$maintainer"); fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  # The agent's build, which scripts/start.sh and scripts/try.sh make too.
  cmake --preset agent -B "$build" "${settings[@]}" >/dev/null
else
  cmake -S . -B "$build" "${settings[@]}" >/dev/null
fi

# The changelog as configured (its trailer names the maintainer) is what dpkg can read.
SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$build/package/changelog" -S Timestamp)}"
export SOURCE_DATE_EPOCH
cmake --build "$build" -j"$(nproc)" --target velarix
deb="$(cd "$build" && cpack -G DEB | sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p')"
[ -f "$deb" ] || { echo "package: cpack made no package" >&2; exit 1; }
echo "$deb"
