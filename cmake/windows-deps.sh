#!/usr/bin/env bash
# Prepares this Debian 12 machine for the Windows build: installs MinGW-w64 (posix threads),
# 64-bit Wine and NSIS from Debian when missing, then cross-builds static libxml2, SQLite and
# GoogleTest/GMock from Debian's own source packages into a cache folder keyed by their versions,
# the compiler's and this script's. A second run finds the folder and builds nothing.
#
#   cmake/windows-deps.sh              # prints the prefix (the cache folder) as its last line
#
# `scripts/deps.sh windows` runs it after the Windows leg's own tools; scripts/build-windows.sh
# runs it alone. The prefix goes to CMake as VELARIX_WINDOWS_DEPS: from the environment for the
# presets (`cmake --preset windows-tests`, `windows-release`), or as -DVELARIX_WINDOWS_DEPS=<prefix>
# with -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake. Environment: VELARIX_WINDOWS_DEPS_CACHE
# (default ${XDG_CACHE_HOME:-$HOME/.cache}/velarix/windows-deps), JOBS (default: every core).
# Works as root, and as a user with sudo for the package installs only.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cache="${VELARIX_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velarix/windows-deps}"
jobs="${JOBS:-$(nproc)}"
host=x86_64-w64-mingw32
export DEBIAN_FRONTEND=noninteractive
log() { echo "windows-deps: $*" >&2; }

# ---- Packages ---------------------------------------------------------------------------------
# posix thread model: std::thread and std::mutex need it with GCC 12. Wine is the 64-bit one only;
# fonts-wine keeps it from asking for fonts. tcl makes SQLite's single-file source, dpkg-dev
# unpacks source packages, googletest carries GoogleTest's source.
packages=(
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
  wine wine64 fonts-wine nsis
  cmake make pkg-config tcl dpkg-dev xz-utils googletest ca-certificates
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  log "installing ${missing[*]}"
  # A source that cannot be reached is only a warning here; the install below says whether
  # what we need was found.
  $sudo apt-get update -qq || log "apt-get update reported a problem; trying the install anyway"
  # --no-upgrade: naming a package that is already there must not upgrade it (and what depends
  # on it) under the Linux build.
  $sudo apt-get install -y -qq --no-install-recommends --no-upgrade "${missing[@]}" >&2
fi

# ---- Source versions, through a private deb-src list --------------------------------------------
# apt runs on its own lists and cache under the cache folder, so the system's package lists and
# sources stay exactly as they were, and no root is needed.
mkdir -p "$cache"
aptdir="$cache/apt"
mkdir -p "$aptdir/lists/partial" "$aptdir/cache/archives/partial" "$aptdir/parts"
cat >"$aptdir/sources.list" <<'EOF'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
EOF
apt_private=(-o Dir::Etc::SourceList="$aptdir/sources.list" -o Dir::Etc::SourceParts="$aptdir/parts"
             -o Dir::State::Lists="$aptdir/lists" -o Dir::Cache="$aptdir/cache"
             -o Debug::NoLocking=true)
# As root apt hands downloads to its _apt user, who cannot write into a private folder.
if [ "$(id -u)" -eq 0 ]; then apt_private+=(-o APT::Sandbox::User=root); fi

# Newest first.
source_versions() {
  apt-cache "${apt_private[@]}" showsrc "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -rV | uniq
}

updated=1
apt-get "${apt_private[@]}" -qq update >&2 || updated=0
libxml2_version="$(source_versions libxml2 | head -n 1)"
sqlite_version="$(source_versions sqlite3 | head -n 1)"
if [ "$updated" -eq 0 ] || [ -z "$libxml2_version" ] || [ -z "$sqlite_version" ]; then
  # No archive: a folder built earlier still serves.
  newest="$(find "$cache" -mindepth 2 -maxdepth 2 -name done -printf '%T@ %h\n' 2>/dev/null |
            sort -rn | head -n 1 | cut -d' ' -f2-)"
  if [ -n "$newest" ]; then
    log "cannot read Debian's source lists; using $newest"
    echo "$newest"
    exit 0
  fi
  log "cannot read Debian's source lists and nothing was built before"
  exit 1
fi
gtest_version="$(dpkg-query -W -f='${Version}' googletest)"
gcc_version="$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"
recipe="$(sha1sum "${BASH_SOURCE[0]}" | cut -c1-10)"
key="libxml2-${libxml2_version}_sqlite3-${sqlite_version}_gtest-${gtest_version}_gcc-${gcc_version}_${recipe}"
key="${key//[^A-Za-z0-9._+-]/_}"
prefix="$cache/$key"
if [ -f "$prefix/done" ]; then
  echo "$prefix"
  exit 0
fi

# ---- Build ----------------------------------------------------------------------------------
# Installed straight into the prefix, which counts as finished only once "done" is there: an
# interrupted build is thrown away by the next run. The lock keeps two builds from working at once.
exec 9>"$cache/.lock"
flock 9
if [ -f "$prefix/done" ]; then echo "$prefix"; exit 0; fi
work="$(mktemp -d "$cache/build.XXXXXX")"
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix/lib/pkgconfig" "$prefix/include" "$work/src"
t0=$SECONDS

# The archive may list a version whose files it no longer serves: try the next one down.
fetch_source() {
  local package=$1 version
  for version in $(source_versions "$package"); do
    if (cd "$work/src" && apt-get "${apt_private[@]}" -qq source "$package=$version") \
        >>"$work/fetch.log" 2>&1; then
      find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$package-*"
      return 0
    fi
    log "$package $version could not be fetched; trying an older one"
  done
  log "no source of $package could be fetched"
  tail -n 20 "$work/fetch.log" >&2
  return 1
}
libxml2_src="$(fetch_source libxml2)"
sqlite_src="$(fetch_source sqlite3)"

toolchain="$here/mingw-w64-x86_64.cmake"
cmake_cross=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELARIX_WINDOWS_DEPS="$prefix"
             -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF)

# libxml2: only the parser and what it needs; encodings beyond UTF-8, UTF-16 and ISO-8859-1
# would need iconv, which Windows does not have.
log "libxml2 from $(basename "$libxml2_src")"
cmake -S "$libxml2_src" -B "$work/libxml2" "${cmake_cross[@]}" \
  -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_ZLIB=OFF \
  -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_PYTHON=OFF \
  -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_TESTS=OFF -DLIBXML2_WITH_MODULES=OFF \
  -DLIBXML2_WITH_CATALOG=OFF -DLIBXML2_WITH_DEBUG=OFF -DLIBXML2_WITH_MEM_DEBUG=OFF \
  -DLIBXML2_WITH_RUN_DEBUG=OFF -DLIBXML2_WITH_LEGACY=OFF >"$work/libxml2.log" 2>&1 ||
  { tail -n 30 "$work/libxml2.log" >&2; exit 1; }
cmake --build "$work/libxml2" -j"$jobs" --target install >>"$work/libxml2.log" 2>&1 ||
  { tail -n 30 "$work/libxml2.log" >&2; exit 1; }

# SQLite: Debian's source is the full tree; its single-file form is made by a native build, then
# compiled once for Windows with the options Debian's own library has that the program uses.
log "SQLite from $(basename "$sqlite_src")"
mkdir -p "$work/sqlite"
(cd "$work/sqlite" && "$sqlite_src/configure" --disable-tcl >"$work/sqlite.log" 2>&1 &&
  make -j"$jobs" sqlite3.c >>"$work/sqlite.log" 2>&1 &&
  "$host-gcc-posix" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA \
    -DSQLITE_OMIT_LOAD_EXTENSION -c sqlite3.c -o sqlite3.o >>"$work/sqlite.log" 2>&1 &&
  "$host-ar" rcs "$prefix/lib/libsqlite3.a" sqlite3.o) ||
  { tail -n 30 "$work/sqlite.log" >&2; exit 1; }
install -m644 "$work/sqlite/sqlite3.h" "$work/sqlite/sqlite3ext.h" "$prefix/include/"
cat >"$prefix/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: SQLite
Description: SQL database engine (static, for Windows)
Version: $(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' "$work/sqlite/sqlite3.h")
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
EOF

# GoogleTest and GMock from the source that Debian's googletest package carries.
log "GoogleTest $gtest_version"
cmake -S /usr/src/googletest -B "$work/gtest" "${cmake_cross[@]}" -DBUILD_GMOCK=ON \
  -DINSTALL_GTEST=ON >"$work/gtest.log" 2>&1 &&
  cmake --build "$work/gtest" -j"$jobs" --target install >>"$work/gtest.log" 2>&1 ||
  { tail -n 30 "$work/gtest.log" >&2; exit 1; }

cat >"$prefix/versions.txt" <<EOF
libxml2 $(basename "$libxml2_src")
sqlite3 $(basename "$sqlite_src")
googletest $gtest_version
g++-mingw-w64-x86-64-posix $gcc_version
EOF
touch "$prefix/done"
log "built in $((SECONDS - t0)) s"
echo "$prefix"
