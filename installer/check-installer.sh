#!/usr/bin/env bash
# Installs and upgrades Velarix-Setup-<version>.exe under Wine as an office's IT person would, and
# checks what the user gets:
# - a silent first install into a folder of its own (/D=, with a space and an accent): the program
#   and its uninstaller there, the Start-menu and Startup shortcuts starting it in that folder,
#   the uninstall entry, the project's version (CMakeLists.txt) in the entry, in the installer's
#   and the program's version resources; no agent started;
# - a plain silent upgrade while the agent from that folder runs: the same folder, no second copy
#   in the default one, the settings file untouched, the agent ended and started again;
# - an interactive upgrade, clicked through: the folder kept, the finish page's box starts the
#   agent again;
# - an upgrade that cannot replace the program (another program holds it): it fails (status 2)
#   and the agent goes on with the old program;
# - a silent uninstall while the agent runs: it is ended, only the settings, the log and the
#   history stay;
# - then a plain first install into the default folder, where a later /D= changes nothing.
# The agent needs a display: run it through cmake/wine-gui.sh, as ctest does (the CTest entry
# "installer" of the Windows build).
#
#   cmake/wine-gui.sh --window-manager --prefix WINE_PREFIX installer/check-installer.sh SETUP.exe
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
wine_run="$here/../cmake/wine-run.sh"
[ $# -eq 1 ] && [ -n "${VELARIX_WINE_PREFIX:-}" ] && [ -n "${VELARIX_WINE_DISPLAY:-}" ] ||
  { echo "usage: cmake/wine-gui.sh --window-manager --prefix DIR $0 SETUP.exe" >&2; exit 2; }
setup="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
prefix="$VELARIX_WINE_PREFIX"
version="$(sed -n 's/^project(Velarix VERSION \([0-9.]*\).*/\1/p' "$here/../CMakeLists.txt")"

wine() { "$wine_run" --prefix "$prefix" "$@"; }
scratch="$(mktemp -d)"
trap '"$wine_run" --prefix "$prefix" --stop; rm -rf "$scratch"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what="$1"; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
within() {  # within SECONDS COMMAND...
  local tries=$(($1 * 10)); shift
  for _ in $(seq 1 "$tries"); do "$@" && return 0; sleep 0.1; done; return 1
}
eventually() { within 15 "$@"; }
# A Windows path as the Linux side sees it, and back.
unix_path() { wine winepath.exe -u "$1" 2>/dev/null | tr -d '\r'; }
windows_path() { wine winepath.exe -w "$1" 2>/dev/null | tr -d '\r'; }
windows_variable() { wine cmd.exe /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
# The installer, its output kept apart: the agent it starts would hold a pipe open. The command
# line goes through cmd.exe as typed there, so that /D= takes a folder with spaces, unquoted.
setup_win=""
run_setup() { wine cmd.exe /c "$setup_win $*" >>"$scratch/setup.log" 2>&1; }

key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velarix'
# The uninstall entry's values, read from an export (reg.exe query prints in the OEM code page).
read_entry() {
  rm -f "$scratch/entry.reg"
  wine reg.exe export "$key" "$(windows_path "$scratch")\\entry.reg" /y >/dev/null 2>&1 || true
}
entry_value() {
  [ -f "$scratch/entry.reg" ] || return 0
  python3 - "$scratch/entry.reg" "$1" <<'EOF'
import re, sys
text = open(sys.argv[1], "rb").read().decode("utf-16")
for line in text.splitlines():
    match = re.fullmatch(r'"%s"="(.*)"' % re.escape(sys.argv[2]), line)
    if match:
        print(re.sub(r"\\(.)", r"\1", match.group(1)))
EOF
}
# What a shortcut (.lnk) starts and in which folder: "target|working folder".
shortcut() {
  python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 0x14)[0]
at = 0x4C
if flags & 0x1:  # item id list
    at += 2 + struct.unpack_from("<H", data, at)[0]
target = ""
if flags & 0x2:  # link info: the local path, in Unicode when there is one
    header = struct.unpack_from("<I", data, at + 4)[0]
    if header >= 0x24:
        start = at + struct.unpack_from("<I", data, at + 0x1C)[0]
        end = start
        while data[end:end + 2] != b"\0\0":
            end += 2
        target = data[start:end].decode("utf-16-le")
    else:
        start = at + struct.unpack_from("<I", data, at + 0x10)[0]
        target = data[start:data.index(b"\0", start)].decode("cp1252")
    at += struct.unpack_from("<I", data, at)[0]
unicode = flags & 0x80
folder = ""
for bit in (0x4, 0x8, 0x10):  # name, relative path, working folder
    if not flags & bit:
        continue
    count = struct.unpack_from("<H", data, at)[0]
    size = count * (2 if unicode else 1)
    text = data[at + 2:at + 2 + size].decode("utf-16-le" if unicode else "cp1252")
    at += 2 + size
    if bit == 0x10:
        folder = text.rstrip("\0")
print(target + "|" + folder)
EOF
}
# FILE's version resource: "<fixed file version> <ProductVersion string>".
version_resource() {
  python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.index(struct.pack("<I", 0xFEEF04BD))
ms, ls = struct.unpack_from("<II", data, at + 8)
fixed = "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
name = "ProductVersion\0".encode("utf-16-le")
at = data.index(name) + len(name)
at += (-at) % 4
end = at
while data[end:end + 2] != b"\0\0":
    end += 2
print(fixed, data[at:end].decode("utf-16-le"))
EOF
}

caption="Velarix para o Tessaly"
agent_windows() { xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null || true; }
agent_window() { [ -n "$(agent_windows)" ]; }
no_agent_window() { ! agent_window; }
# The processes of this Wine prefix whose command line matches PATTERN (other tests run agents
# of their own).
prefix_pids() {
  local pid
  for pid in $(pgrep -f "$1" || true); do
    if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -xF "WINEPREFIX=$prefix" >/dev/null; then
      echo "$pid"
    fi
  done
}
prefix_processes() { prefix_pids "$1" | grep -c . || true; }
agents_running() { [ "$(prefix_processes 'velarix\.exe')" -eq "$1" ]; }
starts_logged() { cat "$1"/LOG/*.txt 2>/dev/null | grep -ac 'INICIANDO APLICA' || true; }
started_times() { local n="$1" folder="$2"; [ "$(starts_logged "$folder")" -eq "$n" ]; }
start_agent() {  # as the Startup shortcut does: in its own folder
  (cd "$1" && exec "$wine_run" --prefix "$prefix" ./velarix.exe) >/dev/null 2>&1 &
  eventually agent_window
}
same_file() { cmp -s "$1" "$2"; }
points_at() {  # points_at FOLDER_WIN SHORTCUT
  test "$(shortcut "$2")" = "$1\\velarix.exe|$1"
}

wine --warm
setup_win="$(windows_path "$setup")"
localappdata="$(windows_variable LOCALAPPDATA)"
appdata="$(windows_variable APPDATA)"
default_win="$localappdata\\Programs\\Velarix"
default="$(unix_path "$default_win")"
chosen_win='C:\Escritório Fiscal\Velarix'
chosen="$(unix_path "$chosen_win")"
menu="$(unix_path "$appdata\\Microsoft\\Windows\\Start Menu\\Programs")"
startup_win="$(wine reg.exe query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders' /v Startup 2>/dev/null |
               tr -d '\r' | awk '$1 == "Startup" {sub(/^ *[^ ]+ +[^ ]+ +/, ""); print}')"
# Wine spells it "StartUp".
startup="$(unix_path "${startup_win:-$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Startup}")"
# A clean start: nothing of an earlier run stays.
rm -rf "$default" "$(dirname "$chosen")" "$menu/Velarix" "$startup/Velarix.lnk"
wine reg.exe delete "$key" /f >/dev/null 2>&1 || true
check "the project's version is known ($version)" test -n "$version"
check "the installer's version resource" test "$(version_resource "$setup")" = "$version.0 $version"

echo "--- [${SECONDS} s] silent first install, /D=$chosen_win"
check "it succeeds" run_setup /S "/D=$chosen_win"
check "no agent is started" agents_running 0
check "the program is installed there" test -f "$chosen/velarix.exe"
check "the uninstaller is installed there" test -f "$chosen/uninstall.exe"
check "nothing in the default folder" test ! -e "$default"
check "the installed program's version resource" \
  test "$(version_resource "$chosen/velarix.exe")" = "$version.0 $version"
check "the Start-menu shortcut starts it in its folder" points_at "$chosen_win" "$menu/Velarix/Velarix.lnk"
check "the Startup shortcut starts it in its folder" points_at "$chosen_win" "$startup/Velarix.lnk"
read_entry
check "uninstall entry: name" test "$(entry_value DisplayName)" = "Velarix"
check "uninstall entry: version" test "$(entry_value DisplayVersion)" = "$version"
check "uninstall entry: folder" test "$(entry_value InstallLocation)" = "$chosen_win"
check "uninstall entry: uninstaller" test "$(entry_value UninstallString)" = "\"$chosen_win\\uninstall.exe\""
check "uninstall entry: silent uninstaller" test "$(entry_value QuietUninstallString)" = "\"$chosen_win\\uninstall.exe\" /S"

if [ ! -f "$chosen/velarix.exe" ]; then
  echo "installer: no first install, nothing more to check"
  cat "$scratch/setup.log"
  exit 1
fi

# The user's settings (a watched folder that is not there, a portal nobody answers on loopback).
printf '[DATA]\r\nnfenfce_upload_xml_1=C:\\notas\r\n[WEBSERVICE]\r\nUrl=http://127.0.0.1:9/\r\n' >"$chosen/velarix.ini"
cp "$chosen/velarix.ini" "$scratch/velarix.ini"
cp "$chosen/velarix.exe" "$scratch/velarix.exe"
# The program left as an older version would be, so that its replacement shows.
printf 'older' >>"$chosen/velarix.exe"

echo "--- [${SECONDS} s] plain silent upgrade while the agent runs"
check "the agent runs" start_agent "$chosen"
first_agent="$(prefix_pids 'velarix\.exe')"
check "it succeeds" run_setup /S
check "the program is replaced" same_file "$chosen/velarix.exe" "$scratch/velarix.exe"
check "no second copy in the default folder" test ! -e "$default"
check "the settings file is untouched" same_file "$chosen/velarix.ini" "$scratch/velarix.ini"
check "the Start-menu shortcut still starts it in its folder" points_at "$chosen_win" "$menu/Velarix/Velarix.lnk"
check "the Startup shortcut still starts it in its folder" points_at "$chosen_win" "$startup/Velarix.lnk"
read_entry
check "the uninstall entry still names its folder" test "$(entry_value InstallLocation)" = "$chosen_win"
another_agent() { local now; now="$(prefix_pids 'velarix\.exe')"; [ -n "$now" ] && [ "$now" != "$first_agent" ]; }
check "the agent was ended and started again" eventually another_agent
check "it shows" eventually agent_window
check "its log tells of the second start" eventually started_times 2 "$chosen"

echo "--- [${SECONDS} s] interactive upgrade while the agent runs"
printf 'older' >>"$chosen/velarix.exe"
wine "$setup" >>"$scratch/setup.log" 2>&1 &
installer=$!
title="Instalação do Velarix $version"
window="$(timeout 30 xdotool search --sync --onlyvisible --name "^$title" | head -n 1)" || true
installer_ended() { ! kill -0 "$installer" 2>/dev/null; }
# "Próximo" on the welcome page; on an upgrade the folder page is left out, and the progress page
# takes no key; "Concluir" on the finish page, its box as the installer left it. A key a page was
# not ready for is given again, while the installer's window is there.
for _ in $(seq 1 60); do
  [ -n "$window" ] && ! installer_ended || break
  xdotool windowactivate --sync "$window" key Return 2>/dev/null || break
  for _ in $(seq 1 5); do installer_ended && break; sleep 0.1; done
done
eventually installer_ended || kill "$installer" 2>/dev/null || true
status=0
wait "$installer" || status=$?
check "the installer went through its pages and succeeded" test "$status" -eq 0
check "the program is replaced" same_file "$chosen/velarix.exe" "$scratch/velarix.exe"
check "no second copy in the default folder" test ! -e "$default"
read_entry
check "the uninstall entry still names its folder" test "$(entry_value InstallLocation)" = "$chosen_win"
check "the finish page's box started the agent again" eventually started_times 3 "$chosen"
check "one agent runs" eventually agents_running 1

echo "--- [${SECONDS} s] an upgrade that cannot replace the program"
printf 'older' >>"$chosen/velarix.exe"
cp "$chosen/velarix.exe" "$scratch/older.exe"
# cmd.exe reads its input from the program and holds it, shared for reading only, while ping waits:
# 90 s, well beyond the installer's 30 s wait for the program to come free, or the install would
# find it free at the end of that wait and succeed.
(cd "$chosen" && exec "$wine_run" --prefix "$prefix" cmd.exe /c "ping -n 90 127.0.0.1 >nul <velarix.exe") \
  >/dev/null 2>&1 &
holder=$!
status=0
holding() { [ "$(prefix_processes 'ping -n 90')" -gt 0 ]; }
if eventually holding; then
  run_setup /S || status=$?
fi
check "it fails (status 2, it was $status)" test "$status" -eq 2
kill $holder $(prefix_pids 'ping -n 90') 2>/dev/null || true
wait $holder 2>/dev/null || true
check "the program is the one that was there" same_file "$chosen/velarix.exe" "$scratch/older.exe"
check "the agent goes on" eventually started_times 4 "$chosen"
check "one agent runs" eventually agents_running 1
cp "$scratch/velarix.exe" "$chosen/velarix.exe"  # as it was installed, for the uninstaller

echo "--- [${SECONDS} s] silent uninstall while the agent runs"
[ -e "$chosen/historico_transmissao.db" ] || echo "history" >"$chosen/historico_transmissao.db"
# As Windows runs it: the uninstaller copies itself away and returns before its work is done.
uninstall() { wine "$1/uninstall.exe" /S >>"$scratch/setup.log" 2>&1; }
check "it starts" uninstall "$chosen"
gone() { [ ! -e "$chosen/uninstall.exe" ] && [ ! -e "$chosen/velarix.exe" ]; }
within 40 gone || true  # the uninstaller waits up to 30 s for the agent to end
check "the agent was ended" eventually no_agent_window
check "the program is removed" test ! -e "$chosen/velarix.exe"
check "the uninstaller is removed" test ! -e "$chosen/uninstall.exe"
check "the Start-menu shortcut is removed" test ! -e "$menu/Velarix"
check "the Startup shortcut is removed" test ! -e "$startup/Velarix.lnk"
read_entry
check "the uninstall entry is removed" test ! -f "$scratch/entry.reg"
check "the settings file stays, untouched" same_file "$chosen/velarix.ini" "$scratch/velarix.ini"
check "the log stays" test "$(starts_logged "$chosen")" -eq 4
check "the history stays" test -f "$chosen/historico_transmissao.db"
check "no agent is left" eventually agents_running 0

echo "--- [${SECONDS} s] plain silent first install, then a silent upgrade given another /D="
check "it succeeds" run_setup /S
check "the program is in the default folder" test -f "$default/velarix.exe"
check "the Startup shortcut starts it in that folder" points_at "$default_win" "$startup/Velarix.lnk"
check "the upgrade succeeds" run_setup /S "/D=$chosen_win"
check "it stays in the default folder" test -f "$default/velarix.exe"
check "no second copy where /D= said" test ! -e "$chosen/velarix.exe"
read_entry
check "the uninstall entry names the default folder" test "$(entry_value InstallLocation)" = "$default_win"
uninstall "$default"
check "the uninstall removes it" within 40 test ! -e "$default/velarix.exe"

[ "$failures" -eq 0 ] || { echo "installer: $failures check(s) failed"; cat "$scratch/setup.log"; exit 1; }
echo "installer: every check passed"
