#!/usr/bin/env bash
# The Windows program end to end, under Wine on an X server with a window manager, driven with
# xdotool: the window comes up with its caption and size while the first run is under way (the
# portal here takes the upload and holds its answer), "Executar" then shows "Já está
# executando.", closing hides the window, a click on the tray icon brings it back, "Gravar"
# writes the settings file, with a folder typed in and one picked in the shell's folder dialog
# (while it is open the window takes no input), and "Sair" from the tray menu ends the program
# with status 0. Started with --bandeja, as the Startup shortcut starts it, the agent runs with
# its window hidden until a start by hand asks for it.
# Screenshots of each step are kept in OUT_DIR. The Windows build runs it as the CTest entry
# "gui_smoke"; by hand:
#
#   cmake/wine-gui.sh --window-manager --prefix PREFIX src/testing/win32/gui-smoke.sh VELARIX.exe OUT_DIR
#   (add --docs to copy the window's picture to docs/windows-settings-window.png)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
wine_run="$root/cmake/wine-run.sh"
docs=false
if [ "${1:-}" = "--docs" ]; then docs=true; shift; fi
[ $# -eq 2 ] || { echo "usage: $0 [--docs] VELARIX.exe OUT_DIR" >&2; exit 2; }
[ -n "${DISPLAY:-}" ] || { echo "gui-smoke: run it through cmake/wine-gui.sh" >&2; exit 2; }
program="$1"
out="$2"
rm -rf "$out"
mkdir -p "$out/agent/notas"
caption="Velarix para o Tessaly"
wine() { "$wine_run" ${VELARIX_WINE_PREFIX:+--prefix "$VELARIX_WINE_PREFIX"} "$@"; }

failures=0
ok() { echo "ok   $1"; }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
check() {  # check DESCRIPTION COMMAND...
  local what="$1"; shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}
shot() { import -window root "$out/$1.png"; }
# Polls COMMAND for up to 10 s.
eventually() {
  for _ in $(seq 1 100); do "$@" && return 0; sleep 0.1; done
  return 1
}
visible() { xdotool search --onlyvisible --name "^$caption\$" >/dev/null 2>&1; }
hidden() { ! visible; }

# A portal that takes every upload and never answers: the first run stays in progress until
# the portal goes away.
python3 - "$out/port" <<'EOF' &
import socket, sys, time
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(16)
open(sys.argv[1], "w").write(str(server.getsockname()[1]))
held = []
while True:
    connection, _ = server.accept()
    held.append(connection)
EOF
portal=$!
app=""
finish() {
  if [ -n "$app" ]; then kill "$app" 2>/dev/null || true; fi
  kill "$portal" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap finish EXIT
eventually test -s "$out/port"

# A copy of the program with a settings file of its own beside it, watching one folder (on the
# last tab; the first shows folders as a user would have them).
cp "$program" "$out/agent/velarix.exe"
printf '<nota>1</nota>\n' >"$out/agent/notas/NFe1.xml"
notas="$(wine winepath.exe -w "$out/agent/notas" 2>/dev/null | tr -d '\r')"
printf '[DATA]\r\nnfenfce_upload_xml_1=C:\\Notas\\NF-e\r\nevents_upload_nfenfce_xml_1=C:\\Notas\\NF-e\\Eventos\r\ninutilization_upload_nfenfce_xml_1=C:\\Notas\\NF-e\\Inutilização\r\nnfe_upload_xml_1=%s\r\n[WEBSERVICE]\r\nUrl=http://127.0.0.1:%s/\r\n' \
  "$notas" "$(cat "$out/port")" | iconv -f UTF-8 -t CP1252 >"$out/agent/velarix.ini"

started=$(date +%s.%N)
(cd "$out/agent" && exec "$wine_run" ${VELARIX_WINE_PREFIX:+--prefix "$VELARIX_WINE_PREFIX"} \
   ./velarix.exe) >"$out/velarix.log" 2>&1 &
app=$!
window="$(timeout 60 xdotool search --sync --onlyvisible --name "^$caption\$" | head -n 1)"
[ -n "$window" ] || { echo "FAIL the window did not appear"; exit 1; }
ok "the window appears, captioned \"$caption\" ($(echo "$(date +%s.%N) - $started" | bc) s after the start)"
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$window")"
# The X window is the client area: the 503 x 466 outer size less the frame Wine counts.
check "its client area fits the 503 x 466 window (${WIDTH} x ${HEIGHT})" \
  test "$WIDTH" -gt 480 -a "$WIDTH" -le 503 -a "$HEIGHT" -gt 420 -a "$HEIGHT" -le 466
shot 1-window
import -frame -window "$window" "$out/window.png"
if $docs; then cp "$out/window.png" "$root/docs/windows-settings-window.png"; fi
check "the start line is in the log" eventually grep -qa "INICIANDO APLICA" "$out"/agent/LOG/*

# "Executar" while the first run waits for the portal.
xdotool mousemove --window "$window" 88 378 click 1
box="$(timeout 10 xdotool search --sync --onlyvisible --name '^Velarix$' | head -n 1)"
if [ -n "$box" ]; then ok "\"Executar\" during the run shows the message box"; else fail "no message box"; fi
shot 2-already-running
xdotool windowactivate --sync "$box" key Return 2>/dev/null || xdotool key Return
check "the message box closes with OK" eventually bash -c "! xdotool search --onlyvisible --name '^Velarix\$' >/dev/null"

# Closing hides; the tray icon brings the window back.
xdotool windowactivate --sync "$window" key alt+F4
check "closing hides the window" eventually hidden
shot 3-hidden
tray="$(xdotool search --name '^Wine System Tray$' | head -n 1)"
if [ -n "$tray" ]; then
  xdotool mousemove --window "$tray" 10 10 click 1
  check "a click on the tray icon shows the window again" eventually visible
else
  fail "no tray icon"
fi
shot 4-restored

# A folder typed into the first field, one picked for the second with the shell's dialog.
xdotool mousemove --window "$window" 126 79 click 1
xdotool key ctrl+a
xdotool type --delay 15 'C:\notas\smoke'
xdotool mousemove --window "$window" 394 127 click 1
dialog="$(timeout 10 xdotool search --sync --onlyvisible --name '^Browse for Folder$' | head -n 1)"
if [ -n "$dialog" ]; then
  ok "the second row's \"...\" opens the folder dialog"
  sleep 0.3
  xdotool mousemove --window "$window" 88 378 click 1
  sleep 0.3
  check "the window takes no input while the dialog is open" \
    bash -c "! xdotool search --onlyvisible --name '^Velarix\$' >/dev/null"
  # Wine's tree: Desktop, then the root of the Linux side, then Documents.
  xdotool windowactivate --sync "$dialog" key Down Down
  sleep 0.3
  shot 5-picker
  xdotool key Return
  check "the dialog closes with OK" eventually bash -c "! xdotool search --onlyvisible --name '^Browse for Folder\$' >/dev/null"
else
  fail "no folder dialog"
fi

# "Gravar" writes what the fields hold.
xdotool mousemove --window "$window" 384 378 click 1
check "\"Gravar\" writes the settings file, the typed folder and the picked one" eventually bash -c \
  "grep -qa 'nfenfce_upload_xml_1=C:\\\\notas\\\\smoke' '$out/agent/velarix.ini' &&
   grep -qa 'events_upload_nfenfce_xml_1=C:\\\\.*Documents' '$out/agent/velarix.ini'"

# "Sair" from the tray menu ends the program the tray icon belongs to, with status 0. The run's
# end changes the icon's tooltip, which may open just as the menu should: the menu is tried
# again then.
sair() {  # sair SCREENSHOT (empty: none)
  local attempt
  ended() { ! kill -0 "$app" 2>/dev/null; }
  # Wine's tray window goes with the last icon, and comes back with the next one.
  tray="$(xdotool search --name '^Wine System Tray$' | head -n 1)"
  for attempt in 1 2 3; do
    xdotool mousemove 600 700
    sleep 0.3
    xdotool mousemove --window "$tray" 10 10 click 3
    sleep 0.5
    [ "$attempt" -eq 1 ] && [ -n "$1" ] && shot "$1"
    # The menu opens at the pointer: the version, a separator, "Abrir", "Documentos", "Iniciar
    # com a sessão", then "Sair" (about 89 pixels lower; each item is 17 high).
    xdotool mousemove_relative 30 89 click 1
    for _ in $(seq 1 30); do ended && break; sleep 0.1; done
    ended && break
    xdotool key Escape
  done
  local status=0
  if eventually ended; then
    wait "$app" || status=$?
    app=""
    check "\"Sair\" ends the program with status 0 (it was $status)" test "$status" -eq 0
  else
    fail "\"Sair\" did not end the program"
  fi
}

# The portal goes away, so the run ends; then "Sair".
kill "$portal" 2>/dev/null || true
sleep 0.5
sair 6-tray-menu

# Started as the Startup shortcut starts it, the agent stays in the tray: its first run goes on,
# its window is never shown; a second such start ends at once and shows nothing, while a start
# by hand brings the window up.
started_twice() { test "$(cat "$out"/agent/LOG/* | grep -ac "INICIANDO APLICA")" -eq 2; }
(cd "$out/agent" && exec "$wine_run" ${VELARIX_WINE_PREFIX:+--prefix "$VELARIX_WINE_PREFIX"} \
   ./velarix.exe --bandeja) >>"$out/velarix.log" 2>&1 &
app=$!
check "started with --bandeja, the agent starts and runs" eventually started_twice
sleep 2
check "its window stays hidden" hidden
shot 7-in-the-tray
(cd "$out/agent" && timeout 60 "$wine_run" ${VELARIX_WINE_PREFIX:+--prefix "$VELARIX_WINE_PREFIX"} \
   ./velarix.exe --bandeja) >>"$out/velarix.log" 2>&1
check "a second start with --bandeja ends at once with status 0 ($?)" test $? -eq 0
sleep 1
check "and shows nothing" hidden
(cd "$out/agent" && timeout 60 "$wine_run" ${VELARIX_WINE_PREFIX:+--prefix "$VELARIX_WINE_PREFIX"} \
   ./velarix.exe) >>"$out/velarix.log" 2>&1 || true
check "a start by hand brings the window up" eventually visible
shot 8-by-hand
sair ""
echo "gui smoke: $(echo "$(date +%s.%N) - $started" | bc) s, screenshots in $out"
[ "$failures" -eq 0 ]
