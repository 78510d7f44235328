#!/usr/bin/env bash
# Runs a Windows program under Wine: the emulator of the Windows build, through which ctest and
# gtest_discover_tests start every .exe.
#
#   cmake/wine-run.sh [--prefix DIR] PROGRAM [ARGUMENTS...]
#   cmake/wine-run.sh [--prefix DIR] --warm       # start Wine and its services, run nothing
#   cmake/wine-run.sh [--prefix DIR] --stop       # end every Wine process of the prefix
#
# The prefix (default ${XDG_CACHE_HOME:-$HOME/.cache}/velarix/wineprefix) is made on first use.
# Wine starts quiet, without a display, in the C.UTF-8 locale (code page 1252, "/" and ":" as
# separators, file names in UTF-8 on the Linux side), unless VELARIX_WINE_LOCALE names another.
set -euo pipefail
# Whatever fails before the program starts says so: the program's own failures tell themselves.
trap 'echo "wine-run: line $LINENO failed with status $? (prefix $prefix)" >&2' ERR

prefix="${XDG_CACHE_HOME:-$HOME/.cache}/velarix/wineprefix"
if [ "${1:-}" = "--prefix" ]; then
  prefix="$2"
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: $0 [--prefix DIR] PROGRAM [ARGUMENTS...] | --warm | --stop" >&2; exit 2; }

export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all
# No download prompts for Mono and Gecko, which nothing here needs; and no menu entries on this
# machine's desktop for the shortcuts the tests and the installer save, which winemenubuilder
# would make while it holds each one open (a test that then deletes its shortcut meets a
# sharing violation).
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LC_ALL="${VELARIX_WINE_LOCALE:-C.UTF-8}"
# A window (a crash dialog, say) would wait for a click that never comes. Programs that show
# windows on purpose get the X server that cmake/wine-gui.sh started.
unset DISPLAY WAYLAND_DISPLAY
if [ -n "${VELARIX_WINE_DISPLAY:-}" ]; then
  export DISPLAY="$VELARIX_WINE_DISPLAY"
fi
# Debian puts the 64-bit loader here, not on the PATH.
wine64=/usr/lib/wine/wine64

# Wine loses track of the directories below a watched tree when the handle that watched it
# closes while other watches go on, and a directory made later with the inode number of one of them
# is never followed: where numbers are reused, tests of followed trees would miss changes at
# random. The prefix's temporary folder, where the tests make their trees, is kept on tmpfs, which
# never gives a number twice.
user="$(id -un 2>/dev/null)" || user=""  # Wine names the profile folder after the user
temp_link="$prefix/drive_c/users/${user:-nobody}/Temp"
temp_target="/dev/shm/velarix-wine-$(printf '%s' "$prefix" | sha1sum | cut -c1-16)"

if [ "$1" = "--stop" ]; then
  [ -d "$prefix" ] && wineserver -k 2>/dev/null || true
  [ -L "$temp_link" ] && rm -rf "$temp_target"
  exit 0
fi

mkdir -p "$prefix"
exec 9>"$prefix.lock"
flock 9
# The server stays up for ten minutes after its last program, so each test starts in a
# fraction of a second. Its first program also starts Wine's background services, which keep the
# output of the program that started them open until the server ends: they are started here,
# under the lock, with their output sent away, before any program whose output is read.
if [ ! -f "$prefix/.velarix-ready" ]; then
  wineserver -p 600 2>/dev/null || true
  wineboot -i </dev/null >/dev/null 2>&1
  # A crash must end the program, not wait on Wine's "Program Error" window.
  "$wine64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    </dev/null >/dev/null 2>&1
  touch "$prefix/.velarix-ready"
elif wineserver -p 600 2>/dev/null; then
  "$wine64" cmd.exe /c exit </dev/null >/dev/null 2>&1
fi
# Wine answers a user without proxy settings as Windows answers one who left "Automatically detect
# settings" ticked, which the agent names in its log at its first run: the prefix's user has
# unticked it, so that a run's lines are the same on every machine. The proxy tests set settings
# of their own for their time.
if [ ! -f "$prefix/.velarix-direct" ]; then
  "$wine64" reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' \
    /v DefaultConnectionSettings /t REG_BINARY /f \
    /d 46000000010000000100000000000000000000000000000000000000000000000000000000000000 \
    </dev/null >/dev/null 2>&1
  touch "$prefix/.velarix-direct"
fi
if [ -L "$temp_link" ]; then
  mkdir -p "$temp_target"
elif [ -d "$temp_link" ] && [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
  mkdir -p "$temp_target"
  rm -rf "$temp_link"
  ln -s "$temp_target" "$temp_link"
fi
flock -u 9
exec 9>&-

[ "$1" = "--warm" ] && exit 0
exec "$wine64" "$@"
