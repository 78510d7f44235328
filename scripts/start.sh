#!/usr/bin/env bash
# Installs what is missing, builds Velarix and the portal stand-in, and starts the agent. Without
# a display (no DISPLAY nor WAYLAND_DISPLAY, and no QT_QPA_PLATFORM chosen) the agent runs on Qt's
# offscreen platform, with no window or tray icon, and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake/agent-build.sh build velarix portal
# build/ is a folder its user can write, so the agent keeps everything beside itself; the history
# goes in the current directory, so it starts in build/ as well.
cd build
echo "Settings file: $PWD/velarix.ini"
echo "Run log:       $PWD/LOG/"
echo "History:       $PWD/historico_transmissao.db"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): the agent runs offscreen, without a"
  echo "window or tray icon; it delivers as usual and writes its log. Ctrl+C ends it."
fi
exec ./velarix
