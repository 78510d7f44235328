#!/usr/bin/env bash
# Installs Velarix-Setup-<version>.exe silently under Wine and checks what the user gets: the
# program and its uninstaller in %LOCALAPPDATA%\Programs\Velarix, the Start-menu and Startup
# shortcuts starting it in that folder, the uninstall entry under HKCU. Then, with a settings
# file, a log and a history beside the program as a user would have them, uninstalls silently
# and checks that those stay and everything else is gone. On a display (scripts/wine-gui.sh) it
# also installs again and uninstalls while the installed agent runs: the installer ends it first.
#
#   scripts/check-installer.sh SETUP.exe WINE_PREFIX
#   scripts/wine-gui.sh --window-manager --prefix WINE_PREFIX scripts/check-installer.sh SETUP.exe
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ $# -eq 2 ] || [ $# -eq 1 ] && [ -n "${VELARIX_WINE_PREFIX:-}" ] ||
  { echo "usage: $0 SETUP.exe WINE_PREFIX" >&2; exit 2; }
setup="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
prefix="${2:-$VELARIX_WINE_PREFIX}"

wine() { "$here/wine-run.sh" --prefix "$prefix" "$@"; }
trap '"$here/wine-run.sh" --prefix "$prefix" --stop' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what="$1"; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
# A Windows path as the Linux side sees it.
unix_path() { wine winepath.exe -u "$1" 2>/dev/null | tr -d '\r'; }
windows_variable() { wine cmd.exe /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velarix'
registry_value() { wine reg.exe query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v v="$1" '$1 == v {sub(/^ *[^ ]+ +[^ ]+ +/, ""); print}'; }
# The working folder a shortcut (.lnk) starts its program in.
working_folder() {
  python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 0x14)[0]
at = 0x4C
if flags & 0x1:  # item id list
    at += 2 + struct.unpack_from("<H", data, at)[0]
if flags & 0x2:  # link info
    at += struct.unpack_from("<I", data, at)[0]
unicode = flags & 0x80
for bit in (0x4, 0x8, 0x10):  # name, relative path, working folder
    if not flags & bit:
        continue
    count = struct.unpack_from("<H", data, at)[0]
    size = count * (2 if unicode else 1)
    text = data[at + 2:at + 2 + size].decode("utf-16-le" if unicode else "cp1252")
    at += 2 + size
    if bit == 0x10:
        print(text.rstrip("\0"))
EOF
}

wine --warm
localappdata="$(windows_variable LOCALAPPDATA)"
appdata="$(windows_variable APPDATA)"
install_win="$localappdata\\Programs\\Velarix"
install="$(unix_path "$install_win")"
menu="$(unix_path "$appdata\\Microsoft\\Windows\\Start Menu\\Programs")"
# A clean start: nothing of an earlier run stays.
rm -rf "$install" "$menu/Velarix" "$menu"/Start[Uu]p/Velarix.lnk
wine reg.exe delete "$key" /f >/dev/null 2>&1 || true

echo "--- silent install"
wine "$setup" /S
# The Startup folder, wherever this system puts it (Wine spells it "StartUp").
startup_win="$(wine reg.exe query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders' /v Startup 2>/dev/null |
               tr -d '\r' | awk '$1 == "Startup" {sub(/^ *[^ ]+ +[^ ]+ +/, ""); print}')"
startup="$(unix_path "${startup_win:-$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Startup}")"
check "the program is installed" test -f "$install/velarix.exe"
check "the uninstaller is installed" test -f "$install/uninstall.exe"
check "the Start-menu shortcut" test -f "$menu/Velarix/Velarix.lnk"
check "the Startup shortcut" test -f "$startup/Velarix.lnk"
for link in "$menu/Velarix/Velarix.lnk" "$startup/Velarix.lnk"; do
  [ -f "$link" ] || continue
  check "$(basename "$link") in $(basename "$(dirname "$link")") starts in the program's folder" \
    test "$(working_folder "$link")" = "$install_win"
done
check "uninstall entry: name" test "$(registry_value DisplayName)" = "Velarix"
check "uninstall entry: uninstaller" test "$(registry_value UninstallString)" = "\"$install_win\\uninstall.exe\""
check "uninstall entry: silent uninstaller" test "$(registry_value QuietUninstallString)" = "\"$install_win\\uninstall.exe\" /S"
check "uninstall entry: version" test -n "$(registry_value DisplayVersion)"

# The Startup shortcut keeps an agent running: installing again, and uninstalling, end it first.
caption="Velarix para o Tessaly"
agent_window() { xdotool search --onlyvisible --name "^$caption\$" >/dev/null 2>&1; }
no_agent_window() { ! agent_window; }
eventually() { for _ in $(seq 1 150); do "$@" && return 0; sleep 0.1; done; return 1; }
start_agent() {
  (cd "$install" && exec "$here/wine-run.sh" --prefix "$prefix" ./velarix.exe) >/dev/null 2>&1 &
  eventually agent_window
}
if [ -n "${VELARIX_WINE_DISPLAY:-}" ]; then
  echo "--- silent install over a running agent"
  check "the installed agent runs" start_agent
  check "installing again succeeds" wine "$setup" /S
  check "the running agent was ended" eventually no_agent_window
  check "the program is there" test -f "$install/velarix.exe"
  check "the agent runs again" start_agent
else
  echo "(no display: the checks with a running agent are left out)"
fi

# What the user's agent leaves beside itself.
printf '[DATA]\r\nnfenfce_upload_xml_1=C:\\notas\r\n' >"$install/velarix.ini"
mkdir -p "$install/LOG"
echo "INICIANDO" >"$install/LOG/12122026_101500.txt"
echo "history" >"$install/historico_transmissao.db"

echo "--- silent uninstall"
# As Windows runs it: the uninstaller copies itself away and returns before its work is done.
wine "$install/uninstall.exe" /S
for _ in $(seq 1 150); do
  [ -f "$install/uninstall.exe" ] || [ -f "$install/velarix.exe" ] || break
  sleep 0.1
done
[ -n "${VELARIX_WINE_DISPLAY:-}" ] && check "the running agent was ended" no_agent_window
check "the program is removed" test ! -e "$install/velarix.exe"
check "the uninstaller is removed" test ! -e "$install/uninstall.exe"
check "the Start-menu shortcut is removed" test ! -e "$menu/Velarix"
check "the Startup shortcut is removed" test ! -e "$startup/Velarix.lnk"
check "the uninstall entry is removed" test -z "$(registry_value DisplayName)"
check "the settings file stays" test -f "$install/velarix.ini"
check "the log stays" test -f "$install/LOG/12122026_101500.txt"
check "the history stays" test -f "$install/historico_transmissao.db"

[ "$failures" -eq 0 ] || { echo "installer: $failures check(s) failed"; exit 1; }
echo "installer: every check passed"
