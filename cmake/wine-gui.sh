#!/usr/bin/env bash
# Runs a Windows program that shows windows under Wine, on an X server of its own (Xvfb), with a
# window manager (openbox) when asked: the Win32 shell's tests and its smoke test.
#
#   cmake/wine-gui.sh [--prefix DIR] [--window-manager] PROGRAM [ARGUMENTS...]
#
# The Wine prefix should be one for windowed programs only: Wine's desktop process belongs to the
# display it started on, so every Wine process of the prefix is ended afterwards, with the X
# server. The exit status is the program's. DISPLAY is set for PROGRAM, so it may also be a
# script that starts Windows programs through cmake/wine-run.sh and drives them with xdotool.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

prefix=()
window_manager=false
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix=(--prefix "$2"); shift 2 ;;
    --window-manager) window_manager=true; shift ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--prefix DIR] [--window-manager] PROGRAM [ARGUMENTS...]" >&2; exit 2; }
for tool in Xvfb xdpyinfo; do
  command -v "$tool" >/dev/null || { echo "wine-gui: $tool is missing (scripts/deps.sh windows installs it)" >&2; exit 2; }
done

scratch="$(mktemp -d)"
xvfb_pid=""
wm_pid=""
finish() {
  "$here/wine-run.sh" "${prefix[@]}" --stop || true
  if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap finish EXIT

# Xvfb picks a free display itself and tells its number.
exec 8>"$scratch/display"
Xvfb -displayfd 8 -screen 0 1024x768x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 8>&-
for _ in $(seq 1 100); do
  [ -s "$scratch/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$scratch/xvfb.log" >&2; exit 2; }
  sleep 0.05
done
display=":$(head -n 1 "$scratch/display")"
export DISPLAY="$display"
for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done

if $window_manager; then
  command -v openbox >/dev/null || { echo "wine-gui: openbox is missing" >&2; exit 2; }
  openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
  wm_pid=$!
  sleep 0.3
fi

export VELARIX_WINE_DISPLAY="$display"
# A script run here starts its programs in the same prefix.
[ ${#prefix[@]} -gt 0 ] && export VELARIX_WINE_PREFIX="${prefix[1]}"
status=0
if [[ "$1" == *.exe ]]; then
  "$here/wine-run.sh" "${prefix[@]}" "$@" || status=$?
else
  "$@" || status=$?
fi
exit "$status"
