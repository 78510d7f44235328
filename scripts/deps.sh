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
  googletest libgtest-dev libgmock-dev
  xvfb openbox                 # the window tests on an X server of their own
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
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

if [ "$1" = windows ]; then
  # Only the folder goes to the standard output, for `| tail -n 1`.
  install_missing "${packages[@]}" >&2
  exec "$here/../cmake/windows-deps.sh"
fi
install_missing "${packages[@]}"
