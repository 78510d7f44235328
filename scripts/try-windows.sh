#!/usr/bin/env bash
# Tries the installed Windows agent for real, under Wine on an X server of its own with openbox:
# installs Velarix-Setup-*.exe silently in a fresh Wine prefix, writes the settings file beside
# the installed program (a watched folder with two documents and a malformed one, the portal
# stand-in of the Linux build, tools/portal, reached over loopback), starts the agent through its
# Start-menu shortcut, and checks that the window shows, that the portal receives both documents
# and the history is kept in the program's folder, that closing hides the window and the tray
# icon brings it back, and that "Sair" ends it. Then uninstalls it.
#
#   scripts/try-windows.sh SETUP.exe      # the portal from VELARIX_BUILD (default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
wine_run="$PWD/cmake/wine-run.sh"
[ $# -eq 1 ] || { echo "usage: $0 SETUP.exe" >&2; exit 2; }
setup="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
build="${VELARIX_BUILD:-build}"
cmake/agent-build.sh "$build" portal >/dev/null

if [ -z "${VELARIX_WINE_DISPLAY:-}" ]; then
  # On an X server of our own, in a Wine prefix of its own.
  sandbox="$(mktemp -d "${TMPDIR:-/tmp}/velarix-windows-trial-XXXXXX")"
  status=0
  cmake/wine-gui.sh --window-manager --prefix "$sandbox/prefix" "$0" "$@" || status=$?
  rm -rf "$sandbox" "$sandbox/prefix.lock"
  exit "$status"
fi
sandbox="$(dirname "$VELARIX_WINE_PREFIX")"
wine() { "$wine_run" --prefix "$VELARIX_WINE_PREFIX" "$@"; }
failures=0
check() {
  local what="$1"; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
eventually() {  # up to 30 s
  for _ in $(seq 1 300); do "$@" && return 0; sleep 0.1; done
  return 1
}
caption="Velarix para o Tessaly"
visible() { xdotool search --onlyvisible --name "^$caption\$" >/dev/null 2>&1; }
hidden() { ! visible; }
running() { pgrep -f 'Programs.Velarix.velarix\.exe' >/dev/null; }

mkdir -p "$sandbox/notas/sub" "$sandbox/recebidos"
printf '<?xml version="1.0"?>\n<nfeProc><NFe>1</NFe></nfeProc>\n' >"$sandbox/notas/NFe-1.xml"
printf '<?xml version="1.0"?>\n<nfeProc><NFe>2 ção</NFe></nfeProc>\n' >"$sandbox/notas/sub/NFe 2 espaço.xml"
printf '<?xml version="1.0"?>\n<nfeProc><NFe>\n' >"$sandbox/notas/NFe-malformada.xml"
"$build/tools/portal" --port 0 --out "$sandbox/recebidos" >"$sandbox/portal.txt" 2>&1 &
portal=$!
trap 'kill $portal 2>/dev/null || true; wait 2>/dev/null || true' EXIT
eventually grep -q "listening on" "$sandbox/portal.txt" 2>/dev/null
url="$(sed -n 's|^portal: listening on \(http://127\.0\.0\.1:[0-9]*/\).*|\1|p' "$sandbox/portal.txt")"

echo "--- install"
wine --warm
wine "$setup" /S
localappdata="$(wine cmd.exe /c echo '%LOCALAPPDATA%' 2>/dev/null | tr -d '\r')"
appdata="$(wine cmd.exe /c echo '%APPDATA%' 2>/dev/null | tr -d '\r')"
install="$(wine winepath.exe -u "$localappdata\\Programs\\Velarix" 2>/dev/null | tr -d '\r')"
check "installed" test -f "$install/velarix.exe"
notas="$(wine winepath.exe -w "$sandbox/notas" 2>/dev/null | tr -d '\r')"
printf '[DATA]\r\nnfenfce_upload_xml_1=%s\r\n[WEBSERVICE]\r\nUrl=%s\r\n' "$notas" "$url" \
  | iconv -f UTF-8 -t CP1252 >"$install/velarix.ini"

echo "--- the agent, started from its Start-menu shortcut"
wine cmd.exe /c start "" "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Velarix\\Velarix.lnk" \
  >/dev/null 2>&1
check "the window shows" eventually visible
received() { [ "$(find "$sandbox/recebidos" -type f | wc -l)" -eq 2 ]; }
check "the portal receives both documents" eventually received
check "the log tells of both deliveries and the malformed file" eventually bash -c \
  "cat '$install'/LOG/*.txt | iconv -f CP1252 -t UTF-8 | grep -c 'ENVIADO' | grep -qx 2 &&
   cat '$install'/LOG/*.txt | iconv -f CP1252 -t UTF-8 | grep -q 'NFe-malformada.xml XML INVÁLIDO'"
check "the history is kept in the program's folder" test -s "$install/historico_transmissao.db"
window="$(xdotool search --onlyvisible --name "^$caption\$" | head -n 1)"
xdotool windowactivate --sync "$window" key alt+F4
check "closing hides the window" eventually hidden
check "the agent goes on running" running
tray="$(xdotool search --name '^Wine System Tray$' | head -n 1)"
xdotool mousemove --window "$tray" 10 10 click 1
check "the tray icon brings the window back" eventually visible
# A tray menu item, offset pixels below the pointer, until done holds; a tooltip opening just then
# can swallow the menu, which is tried again.
choose_from_tray_menu() {  # choose_from_tray_menu <offset> <done command...>
  local offset="$1"
  shift
  for _ in 1 2 3; do
    xdotool mousemove 600 700
    sleep 0.3
    # Wine's tray window may have been made again meanwhile, and a window that goes while xdotool
    # looks at it fails the search: look again each time.
    tray="$(xdotool search --name '^Wine System Tray$' 2>/dev/null | head -n 1)" || continue
    xdotool mousemove --window "$tray" 10 10 click 3 || continue
    sleep 0.5
    xdotool mousemove_relative 30 "$offset" click 1
    for _ in $(seq 1 30); do "$@" && return 0; sleep 0.1; done
    xdotool key Escape
  done
}
# The menu: the version, a separator, "Abrir", "Documentos" (about 51 pixels below the pointer),
# "Iniciar com a sessão" and "Sair" (about 89).
documents_visible() { xdotool search --onlyvisible --name "^Velarix .* Documentos\$" >/dev/null 2>&1; }
choose_from_tray_menu 51 documents_visible
check "\"Documentos\" opens the documents' window" documents_visible
xdotool search --onlyvisible --name "^Velarix .* Documentos\$" | head -n 1 | xargs -r -I{} \
  xdotool windowactivate --sync {} key Escape
check "Esc hides it" eventually bash -c "! xdotool search --onlyvisible --name '^Velarix .* Documentos\$' >/dev/null 2>&1"
stopped() { ! running; }
choose_from_tray_menu 89 stopped
check "\"Sair\" ends the agent" eventually bash -c "! pgrep -f 'Programs.Velarix.velarix\\.exe' >/dev/null"
echo "What the portal received:"
tail -n +2 "$sandbox/portal.txt"

echo "--- uninstall"
wine "$install/uninstall.exe" /S
check "uninstalled, the settings, log and history kept" eventually bash -c \
  "[ ! -e '$install/velarix.exe' ] && [ -f '$install/velarix.ini' ] && [ -f '$install/historico_transmissao.db' ]"
[ "$failures" -eq 0 ] || { echo "windows trial: $failures check(s) failed"; exit 1; }
echo "windows trial: every check passed"
