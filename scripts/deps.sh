#!/usr/bin/env bash
# Installs the Debian packages that one of the project's commands needs, when missing:
#   scripts/deps.sh run       building and running the agent and the portal stand-in
#   scripts/deps.sh package   that, and building the Debian package
#   scripts/deps.sh test      all of it, and the tests, the fuzz targets and the package's checks
#   scripts/deps.sh windows   the Windows leg: what its window tests, smoke test and installer
#                             check need (an X server, a window manager, xdotool, screenshots),
#                             then the cross-build's compiler, Wine, NSIS and libraries
#                             (cmake/windows-deps.sh); prints the libraries' folder last, for
#                             VELARIX_WINDOWS_DEPS
# As root it calls apt-get itself, otherwise through sudo when sudo works without asking for a
# password; it never prompts. Otherwise it names what is missing and the command that installs
# it as root, and fails. (cmake/windows-deps.sh installs its own packages through sudo.)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

run=(
  build-essential cmake pkg-config ca-certificates
  libxml2-dev libsqlite3-dev libssl-dev
  qt6-base-dev libgl-dev
  qt6-translations-l10n        # Qt's own texts (standard buttons) in the user's language
)
package=(dpkg-dev file)
test=(
  openssl
  sudo                         # the README's install command, run as it stands
  googletest libgtest-dev libgmock-dev
  xvfb openbox                 # the window tests on an X server of their own,
  trayer dbus                  # with a tray host, and a session bus for the notices
  clang-14 libclang-rt-14-dev  # the fuzz targets
  lintian desktop-file-utils   # the package's checks: lintian, the entries,
  appstream                    # the metainfo,
  librsvg2-bin imagemagick     # the icons against the SVG (and `--target icons`)
)
windows=(
  xvfb x11-utils openbox       # an X server of their own (xdpyinfo tells when it is up)
  xdotool imagemagick          # the smoke test's clicks and screenshots
  python3                      # reading the installer's shortcuts
)

case "${1:-}" in
  run) packages=("${run[@]}") ;;
  package) packages=("${run[@]}" "${package[@]}") ;;
  test) packages=("${run[@]}" "${package[@]}" "${test[@]}") ;;
  windows) packages=("${windows[@]}") ;;
  *) echo "usage: $0 run|package|test|windows" >&2; exit 2 ;;
esac

install_missing() {
  local missing=() p as_root
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  if [ "$(id -u)" -eq 0 ]; then
    as_root=()
  elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
  else
    echo "Missing Debian packages: ${missing[*]}" >&2
    if command -v sudo >/dev/null 2>&1; then
      echo "Installing them needs root, and sudo would ask for a password, which this command" >&2
      echo "never does. Install them, then run this again:" >&2
      echo "  sudo apt-get install --no-install-recommends ${missing[*]}" >&2
      echo "or, with root's password:" >&2
    else
      echo "Installing them needs root, and sudo is not installed. Install them with root's" >&2
      echo "password, then run this again:" >&2
    fi
    echo "  su -c 'apt-get update && apt-get install --no-install-recommends ${missing[*]}'" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  wait_for_package_system
  # Another apt may still take the locks between that wait and these commands: apt waits for the
  # dpkg lock itself (DPkg::Lock::Timeout), and the package lists' lock is tried again.
  local tries=0
  until "${as_root[@]}" apt-get -o DPkg::Lock::Timeout="$lock_wait" update -qq; do
    tries=$((tries + 1))
    [ "$tries" -lt 60 ] || { echo "deps: apt-get update failed" >&2; exit 1; }
    wait_for_package_system
    sleep 5
  done
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout="$lock_wait" install -y -qq --no-install-recommends "${missing[@]}"
}

# The package system's locks: apt and dpkg hold one of these while they work. A fresh desktop
# runs its own updates at first boot, and two set-ups may run side by side.
lock_wait=1200  # seconds
package_locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
               /var/cache/apt/archives/lock)

# The process holding one of the package system's locks, from the kernel's table of locks (apt's
# are POSIX locks on those files); nothing when none is held.
package_lock_holder() {
  local lock inode
  for lock in "${package_locks[@]}"; do
    [ -e "$lock" ] || continue
    inode="$(stat -c %i "$lock")"
    awk -v inode="$inode" '$2 == "POSIX" { n = split($6, id, ":"); if (id[n] == inode) { print $5; exit } }' \
      /proc/locks 2>/dev/null
  done | head -n 1
}

# Waits, saying so, while another program uses the package system; fails after lock_wait seconds.
wait_for_package_system() {
  local holder said="" waited=0
  while holder="$(package_lock_holder)" && [ -n "$holder" ]; do
    if [ "$holder" != "$said" ]; then
      echo "deps: waiting for the package system: process $holder ($(cat "/proc/$holder/comm" 2>/dev/null || echo '?')) is using it (another apt, or the system's own updates)"
      said="$holder"
    fi
    if [ "$waited" -ge "$lock_wait" ]; then
      echo "deps: the package system is still in use after ${lock_wait} s; run this again once it is free" >&2
      exit 1
    fi
    sleep 2
    waited=$((waited + 2))
  done
}

if [ "$1" = windows ]; then
  # Only the folder goes to the standard output, for `| tail -n 1`.
  install_missing "${packages[@]}" >&2
  exec "$here/../cmake/windows-deps.sh"
fi
install_missing "${packages[@]}"
