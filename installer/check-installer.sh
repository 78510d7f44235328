#!/usr/bin/env bash
# Installs and upgrades Velarix-Setup-<version>.exe under Wine as an office's IT person would, and
# checks what the user gets:
# - a silent first install given an address that cannot be used (/URL=): it fails (status 2) and
#   installs nothing;
# - a silent first install into a folder of its own (/D=, with a space and an accent) given the
#   portal's address (/URL=, without its final "/"): the program and its uninstaller there, the
#   commented settings file (SETTINGS.ini, byte for byte but for its Url line, which holds the
#   address given, uncommented, "/" added), the
#   Start-menu shortcut starting it in that folder and the Startup one starting it there in the
#   tray (--bandeja), the uninstall entry, the project's version (CMakeLists.txt) in the entry, in
#   the installer's and the program's version resources; no agent started;
# - a plain silent upgrade while the agent from that folder runs: the same folder, no second copy
#   in the default one, the settings file untouched, a Startup shortcut of an older version
#   renewed, the agent ended and started again in the tray;
# - an interactive upgrade, clicked through: the folder kept, a Startup shortcut the user deleted
#   not made again, the finish page's box starts the agent again in the tray;
# - an upgrade that cannot replace the program (another program holds it): it fails (status 2)
#   and the agent goes on with the old program, in the tray;
# - a silent uninstall while the agent runs: it is ended, only the settings, the log and the
#   history stay, and the installer's key that remembers their folder;
# - installs after that uninstall: a plain silent one, a silent one given another /D= and one
#   clicked through all go back to that folder, its settings and history untouched (the last one
#   starts the agent with its window, the user being there); another folder typed on the folder
#   page is taken once the user says so twice, and gets a fresh copy, with the portal's address
#   typed on the portal's page (after one it refuses);
# - with those folders deleted by hand, a plain first install goes to the default folder and writes
#   the settings file there, with the production portal's address; edited as Notepad saves it (UTF-8, no byte-order mark), its accented
#   watched folder is found; a later upgrade (given another /D=, which changes nothing) leaves it
#   as it is;
# - a copy that an older uninstaller left in the default folder, with no key to remember it, is
#   found too, and an uninstall that leaves nothing behind removes the folder and the key.
# The agent needs a display: run it through cmake/wine-gui.sh, as ctest does (the CTest entry
# "installer" of the Windows build). With VELARIX_INSTALLER_SHOTS set to a folder, the pages of
# the install clicked through are saved there as screenshots.
#
#   cmake/wine-gui.sh --window-manager --prefix WINE_PREFIX installer/check-installer.sh SETUP.exe SETTINGS.ini
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
wine_run="$here/../cmake/wine-run.sh"
[ $# -eq 2 ] && [ -n "${VELARIX_WINE_PREFIX:-}" ] && [ -n "${VELARIX_WINE_DISPLAY:-}" ] ||
  { echo "usage: cmake/wine-gui.sh --window-manager --prefix DIR $0 SETUP.exe SETTINGS.ini" >&2; exit 2; }
setup="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
settings_template="$2"
shots="${VELARIX_INSTALLER_SHOTS:-}"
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
not() { ! "$@"; }
# A Windows path as the Linux side sees it, and back.
unix_path() { wine winepath.exe -u "$1" 2>/dev/null | tr -d '\r'; }
windows_path() { wine winepath.exe -w "$1" 2>/dev/null | tr -d '\r'; }
windows_variable() { wine cmd.exe /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
# The installer, its output kept apart: the agent it starts would hold a pipe open. The command
# line goes through cmd.exe as typed there, so that /D= takes a folder with spaces, unquoted.
setup_win=""
run_setup() { wine cmd.exe /c "$setup_win $*" >>"$scratch/setup.log" 2>&1; }

key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velarix'
kept_key='HKCU\Software\Velarix'
# The values of the uninstall entry (or of another key), read from an export (reg.exe query
# prints in the OEM code page).
read_entry() {
  rm -f "$scratch/entry.reg"
  wine reg.exe export "${1:-$key}" "$(windows_path "$scratch")\\entry.reg" /y >/dev/null 2>&1 || true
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
# What a shortcut (.lnk) starts, in which folder and with what: "target|working folder|arguments".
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
strings = {}
for bit in (0x4, 0x8, 0x10, 0x20):  # name, relative path, working folder, arguments
    if not flags & bit:
        continue
    count = struct.unpack_from("<H", data, at)[0]
    size = count * (2 if unicode else 1)
    strings[bit] = data[at + 2:at + 2 + size].decode("utf-16-le" if unicode else "cp1252")
    at += 2 + size
print("|".join((target, strings.get(0x10, "").rstrip("\0"), strings.get(0x20, "").rstrip("\0"))))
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
# The command line of the one agent running: how it was started.
agent_command_line() {
  local pid
  pid="$(prefix_pids 'velarix\.exe' | head -n 1)"
  [ -n "$pid" ] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null
}
started_for_tray() { agent_command_line | grep -q -- ' --bandeja'; }
started_with_window() { agent_command_line | grep -q 'velarix\.exe' && ! started_for_tray; }
starts_logged() { cat "$1"/LOG/*.txt 2>/dev/null | grep -ac 'INICIANDO APLICA' || true; }
started_times() { local n="$1" folder="$2"; [ "$(starts_logged "$folder")" -eq "$n" ]; }
start_agent() {  # as the Startup shortcut does: in its own folder
  (cd "$1" && exec "$wine_run" --prefix "$prefix" ./velarix.exe) >/dev/null 2>&1 &
  eventually agent_window
}
same_file() { cmp -s "$1" "$2"; }
points_at() {  # points_at FOLDER_WIN SHORTCUT [ARGUMENTS]
  test "$(shortcut "$2")" = "$1\\velarix.exe|$1|${3:-}"
}
production_url="http://portal.tessaly.com.br/"
# FILE is the commented settings file with URL in place of its commented Url line.
is_settings_for() {
  python3 - "$settings_template" "$1" "$2" <<'EOF'
import sys
template = open(sys.argv[1], "rb").read()
line = b"\r\n;Url=http://portal.tessaly.com.br/\r\n"
assert template.count(line) == 1
expected = template.replace(line, b"\r\nUrl=" + sys.argv[3].encode() + b"\r\n")
sys.exit(0 if open(sys.argv[2], "rb").read() == expected else 1)
EOF
}
# A folder as an uninstall left it: its settings file and its history, and no program.
kept_copy() {
  [ ! -e "$1/velarix.exe" ] && [ ! -e "$1/uninstall.exe" ] &&
    same_file "$1/velarix.ini" "$scratch/velarix.ini" &&
    same_file "$1/historico_transmissao.db" "$scratch/history.db"
}
# As Windows runs it: the uninstaller copies itself away and returns before its work is done.
uninstall() {
  local folder="$1"
  wine "$folder/uninstall.exe" /S >>"$scratch/setup.log" 2>&1 || return 1
  gone() { [ ! -e "$folder/uninstall.exe" ] && [ ! -e "$folder/velarix.exe" ]; }
  within 40 gone  # the uninstaller waits up to 30 s for the agent to end
}
# The installer started without /S, as the user starts it: sets installer (its process) and
# window.
start_installer() {
  wine "$setup" >>"$scratch/setup.log" 2>&1 &
  installer=$!
  window="$(timeout 30 xdotool search --sync --onlyvisible --name "^Instalação do Velarix $version" | head -n 1)" || true
}
installer_ended() { ! kill -0 "$installer" 2>/dev/null; }
# The installer's windows: its own and, while one is up, its message box.
installer_windows() { xdotool search --onlyvisible --name "^Instalação do Velarix $version" 2>/dev/null | grep -c . || true; }
# The pages left gone through with Return ("Próximo", "Instalar", "Concluir"), each page taken as a
# screenshot into $shots when set. A key a page was not ready for (the progress page takes none)
# is given again, while the installer's window is there. Sets status to the installer's.
clicked_through=0
finish_installer() {
  local page=0
  clicked_through=$((clicked_through + 1))
  for _ in $(seq 1 60); do
    [ -n "$window" ] && ! installer_ended || break
    if [ -n "$shots" ]; then
      sleep 0.3
      import -window root "$shots/install-$clicked_through-page-$page.png" 2>/dev/null || true
      page=$((page + 1))
    fi
    xdotool windowactivate --sync "$window" key Return 2>/dev/null || break
    for _ in $(seq 1 5); do installer_ended && break; sleep 0.1; done
  done
  eventually installer_ended || kill "$installer" 2>/dev/null || true
  status=0
  wait "$installer" || status=$?
}
click_through() { start_installer; finish_installer; }
# The welcome page shows its dark picture down the left side, where the other pages are light.
on_welcome_page() {
  local X Y colour
  eval "$(xdotool getwindowgeometry --shell "$window" 2>/dev/null | grep -E '^[XY]=')"
  colour="$(import -window root -crop "1x1+$((X + 40))+$((Y + 250))" -depth 8 txt:- 2>/dev/null |
            sed -n 's/.*#\([0-9A-F]\{6\}\).*/\1/p')"
  [ -n "$colour" ] && [ $((16#${colour:0:2} + 16#${colour:2:2} + 16#${colour:4:2})) -lt 384 ]
}

wine --warm
setup_win="$(windows_path "$setup")"
localappdata="$(windows_variable LOCALAPPDATA)"
appdata="$(windows_variable APPDATA)"
default_win="$localappdata\\Programs\\Velarix"
default="$(unix_path "$default_win")"
chosen_win='C:\Escritório Fiscal\Velarix'
chosen="$(unix_path "$chosen_win")"
other_win='C:\Outra Pasta\Velarix'
other="$(unix_path "$other_win")"
menu="$(unix_path "$appdata\\Microsoft\\Windows\\Start Menu\\Programs")"
startup_win="$(wine reg.exe query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders' /v Startup 2>/dev/null |
               tr -d '\r' | awk '$1 == "Startup" {sub(/^ *[^ ]+ +[^ ]+ +/, ""); print}')"
# Wine spells it "StartUp".
startup="$(unix_path "${startup_win:-$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Startup}")"
# A clean start: nothing of an earlier run stays.
rm -rf "$default" "$(dirname "$chosen")" "$(dirname "$other")" "$menu/Velarix" "$startup/Velarix.lnk"
wine reg.exe delete "$key" /f >/dev/null 2>&1 || true
wine reg.exe delete "$kept_key" /f >/dev/null 2>&1 || true
check "the project's version is known ($version)" test -n "$version"
check "the installer's version resource" test "$(version_resource "$setup")" = "$version.0 $version"
check "the settings template is there" test -s "$settings_template"

echo "--- [${SECONDS} s] silent first install given an address that cannot be used"
status=0
run_setup /S "/URL=portal.tessaly.com.br" "/D=$chosen_win" || status=$?
check "it fails (status 2, it was $status)" test "$status" -eq 2
check "nothing is installed" test ! -e "$chosen" -a ! -e "$default"

echo "--- [${SECONDS} s] silent first install, /URL=https://portal.exemplo.com.br /D=$chosen_win"
check "it succeeds" run_setup /S /URL=https://portal.exemplo.com.br "/D=$chosen_win"
check "no agent is started" agents_running 0
check "the program is installed there" test -f "$chosen/velarix.exe"
check "the uninstaller is installed there" test -f "$chosen/uninstall.exe"
check "the commented settings file is written there, with the address given" \
  is_settings_for "$chosen/velarix.ini" https://portal.exemplo.com.br/
check "nothing in the default folder" test ! -e "$default"
check "the installed program's version resource" \
  test "$(version_resource "$chosen/velarix.exe")" = "$version.0 $version"
check "the Start-menu shortcut starts it in its folder" points_at "$chosen_win" "$menu/Velarix/Velarix.lnk"
check "the Startup shortcut starts it in its folder, in the tray" \
  points_at "$chosen_win" "$startup/Velarix.lnk" --bandeja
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
# The Startup shortcut as older versions made it, without the argument.
cp "$menu/Velarix/Velarix.lnk" "$startup/Velarix.lnk"

echo "--- [${SECONDS} s] plain silent upgrade while the agent runs"
check "the agent runs" start_agent "$chosen"
first_agent="$(prefix_pids 'velarix\.exe')"
check "it succeeds" run_setup /S
check "the program is replaced" same_file "$chosen/velarix.exe" "$scratch/velarix.exe"
check "no second copy in the default folder" test ! -e "$default"
check "the settings file is untouched" same_file "$chosen/velarix.ini" "$scratch/velarix.ini"
check "the Start-menu shortcut still starts it in its folder" points_at "$chosen_win" "$menu/Velarix/Velarix.lnk"
check "the older Startup shortcut now starts it in the tray" \
  points_at "$chosen_win" "$startup/Velarix.lnk" --bandeja
read_entry
check "the uninstall entry still names its folder" test "$(entry_value InstallLocation)" = "$chosen_win"
another_agent() { local now; now="$(prefix_pids 'velarix\.exe')"; [ -n "$now" ] && [ "$now" != "$first_agent" ]; }
check "the agent was ended and started again" eventually another_agent
check "in the tray" eventually started_for_tray
check "its log tells of the second start" eventually started_times 2 "$chosen"

echo "--- [${SECONDS} s] interactive upgrade while the agent runs, its Startup shortcut deleted"
printf 'older' >>"$chosen/velarix.exe"
rm "$startup/Velarix.lnk"
# "Próximo" on the welcome page; on an upgrade the folder page is left out; "Concluir" on the
# finish page, its box as the installer left it.
click_through
check "the installer went through its pages and succeeded" test "$status" -eq 0
check "the program is replaced" same_file "$chosen/velarix.exe" "$scratch/velarix.exe"
check "no second copy in the default folder" test ! -e "$default"
check "the deleted Startup shortcut stays deleted" test ! -e "$startup/Velarix.lnk"
read_entry
check "the uninstall entry still names its folder" test "$(entry_value InstallLocation)" = "$chosen_win"
check "the finish page's box started the agent again" eventually started_times 3 "$chosen"
check "one agent runs" eventually agents_running 1
check "in the tray" started_for_tray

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
check "in the tray" started_for_tray
cp "$scratch/velarix.exe" "$chosen/velarix.exe"  # as it was installed, for the uninstaller

echo "--- [${SECONDS} s] silent uninstall while the agent runs"
[ -e "$chosen/historico_transmissao.db" ] || echo "history" >"$chosen/historico_transmissao.db"
cp "$chosen/historico_transmissao.db" "$scratch/history.db"
check "it succeeds" uninstall "$chosen"
check "the agent was ended" eventually agents_running 0
check "the program is removed" test ! -e "$chosen/velarix.exe"
check "the uninstaller is removed" test ! -e "$chosen/uninstall.exe"
check "the Start-menu shortcut is removed" test ! -e "$menu/Velarix"
check "the Startup shortcut is removed" test ! -e "$startup/Velarix.lnk"
read_entry
check "the uninstall entry is removed" test ! -f "$scratch/entry.reg"
check "the settings file stays, untouched" same_file "$chosen/velarix.ini" "$scratch/velarix.ini"
check "the log stays" test "$(starts_logged "$chosen")" -eq 4
check "the history stays, untouched" same_file "$chosen/historico_transmissao.db" "$scratch/history.db"
read_entry "$kept_key"
check "the installer's key still names the folder" test "$(entry_value InstallFolder)" = "$chosen_win"

# Each install below is a first install (no uninstall entry) that must find the kept copy.
lands_in_kept_copy() {
  check "it goes to the kept copy's folder" test -f "$chosen/velarix.exe"
  check "the settings file is untouched" same_file "$chosen/velarix.ini" "$scratch/velarix.ini"
  check "the history is untouched" same_file "$chosen/historico_transmissao.db" "$scratch/history.db"
  check "nothing in the default folder" test ! -e "$default"
  check "the Startup shortcut is made again, in the tray" \
    points_at "$chosen_win" "$startup/Velarix.lnk" --bandeja
  read_entry
  check "the uninstall entry names that folder" test "$(entry_value InstallLocation)" = "$chosen_win"
}
echo "--- [${SECONDS} s] plain silent install after the uninstall"
check "it succeeds" run_setup /S
lands_in_kept_copy
check "no agent is started" agents_running 0
check "then it uninstalls" uninstall "$chosen"
check "leaving the copy as it was" kept_copy "$chosen"

echo "--- [${SECONDS} s] silent install after the uninstall, given another /D="
check "it succeeds" run_setup /S "/D=$other_win"
lands_in_kept_copy
check "nothing where /D= said" test ! -e "$other"
check "then it uninstalls" uninstall "$chosen"
check "leaving the copy as it was" kept_copy "$chosen"

echo "--- [${SECONDS} s] install after the uninstall, clicked through"
# "Próximo" on the welcome page, which names the folder; "Instalar" on the folder page, which
# offers it; "Concluir" on the finish page, its box checked.
click_through
check "the installer went through its pages and succeeded" test "$status" -eq 0
lands_in_kept_copy
check "the finish page's box started the agent" eventually agents_running 1
check "with its window, the user being there" started_with_window
check "its window shows" eventually agent_window
check "its log tells of the start" eventually started_times 5 "$chosen"
check "then it uninstalls, ending the agent" uninstall "$chosen"
check "no agent is left" eventually agents_running 0

echo "--- [${SECONDS} s] install after the uninstall, another folder chosen on its folder page"
start_installer
check "the welcome page shows" eventually on_welcome_page
xdotool windowactivate --sync "$window" key Return 2>/dev/null || true
check "then the folder page" eventually not on_welcome_page
# The folder field has the focus, its text selected.
sleep 0.5
xdotool windowactivate --sync "$window" type --delay 10 "$other_win" 2>/dev/null || true
xdotool key Return
two_windows() { [ "$(installer_windows)" -eq 2 ]; }
one_window() { [ "$(installer_windows)" -eq 1 ]; }
check "leaving the kept copy asks first" eventually two_windows
xdotool key Return  # "Não", the default button
check "\"Não\" stays on the folder page" eventually one_window
check "with nothing installed" test ! -e "$other"
xdotool windowactivate --sync "$window" key Return 2>/dev/null || true
check "asked again" eventually two_windows
xdotool key Tab Return  # "Sim"
# The portal's page: its field has the focus, the production address selected, so that what is
# typed takes its place.
check "then the portal's page" eventually one_window
sleep 0.5
xdotool windowactivate --sync "$window" type --delay 10 "portal sem protocolo" 2>/dev/null || true
xdotool key Return
check "an address without http:// is refused" eventually two_windows
xdotool key Return  # "OK"
check "and the page stays" eventually one_window
sleep 0.5
xdotool windowactivate --sync "$window" key ctrl+a BackSpace 2>/dev/null || true
xdotool windowactivate --sync "$window" type --delay 10 "https://outro.portal.com.br" 2>/dev/null || true
xdotool key Return
finish_installer
check "the installer succeeded" test "$status" -eq 0
check "the program is in the folder chosen" test -f "$other/velarix.exe"
check "with the commented settings file, with the address typed" \
  is_settings_for "$other/velarix.ini" https://outro.portal.com.br/
check "the kept copy stays as it was" kept_copy "$chosen"
read_entry
check "the uninstall entry names the folder chosen" test "$(entry_value InstallLocation)" = "$other_win"
read_entry "$kept_key"
check "the installer's key too" test "$(entry_value InstallFolder)" = "$other_win"
check "then it uninstalls" uninstall "$other"
check "no agent is left" eventually agents_running 0

echo "--- [${SECONDS} s] plain silent install after the kept copies were deleted by hand"
rm -rf "$chosen" "$other"
check "it succeeds" run_setup /S
check "the program is in the default folder" test -f "$default/velarix.exe"
check "the commented settings file is written there, with the production address" \
  is_settings_for "$default/velarix.ini" "$production_url"
check "no program where the kept copies were" test ! -e "$chosen" -a ! -e "$other"
check "the Startup shortcut starts it in that folder, in the tray" \
  points_at "$default_win" "$startup/Velarix.lnk" --bandeja

echo "--- [${SECONDS} s] that settings file edited as Notepad saves it, in UTF-8 without a byte-order mark"
notas="$(unix_path 'C:\Notas')"
rm -rf "$notas"
mkdir -p "$notas/Saída NFC-e"
python3 - "$settings_template" "$default/velarix.ini" <<'EOF'
import sys
text = open(sys.argv[1], "rb").read().decode("utf-8-sig")
for line, edited in (("nfenfce_upload_xml_1=", "nfenfce_upload_xml_1=C:\\Notas\\Saída NFC-e"),
                     ("nfenfce_upload_xml_2=", "nfenfce_upload_xml_2=C:\\Notas\\Ausente"),
                     (";Url=http://portal.tessaly.com.br/", "Url=http://127.0.0.1:9/")):
    assert "\r\n" + line + "\r\n" in text, line
    text = text.replace("\r\n" + line + "\r\n", "\r\n" + edited + "\r\n")
open(sys.argv[2], "wb").write(text.encode("utf-8"))
EOF
check "the agent runs" start_agent "$default"
log_text() { cat "$default"/LOG/*.txt 2>/dev/null | iconv -f cp1252 -t utf-8; }
second_folder_done() { log_text | grep 'Ausente - NÃO EXISTE' >/dev/null; }
check "its run reaches the second folder" eventually second_folder_done
check "having found the first, with its accent" not grep 'NFC-e - NÃO EXISTE' <(log_text)
rm -rf "$notas"

echo "added by hand" >>"$default/velarix.ini"
cp "$default/velarix.ini" "$scratch/default.ini"
check "the upgrade succeeds" run_setup /S "/D=$chosen_win"
check "it stays in the default folder" test -f "$default/velarix.exe"
check "no second copy where /D= said" test ! -e "$chosen/velarix.exe"
check "the settings file is left as it was" same_file "$default/velarix.ini" "$scratch/default.ini"
read_entry
check "the uninstall entry names the default folder" test "$(entry_value InstallLocation)" = "$default_win"

echo "--- [${SECONDS} s] a copy an older uninstaller left in the default folder"
check "it uninstalls" uninstall "$default"
wine reg.exe delete "$kept_key" /f >/dev/null 2>&1 || true
check "a silent install given another /D= succeeds" run_setup /S "/D=$other_win"
check "it goes to the default folder, where the settings are" test -f "$default/velarix.exe"
check "nothing where /D= said" test ! -e "$other"
check "the settings file is left as it was" same_file "$default/velarix.ini" "$scratch/default.ini"
rm -r "$default/velarix.ini" "$default/LOG"
rm -f "$default"/historico_transmissao.db* "$default"/situacao_documentos.db*
check "an uninstall that leaves nothing behind" uninstall "$default"
# The folder and the key go last, after the uninstaller's own file, which is what uninstall
# waits for.
check "removes the folder" eventually test ! -e "$default"
key_gone() { read_entry "$kept_key" && test ! -f "$scratch/entry.reg"; }
check "and the installer's key" eventually key_gone

[ "$failures" -eq 0 ] || { echo "installer: $failures check(s) failed"; cat "$scratch/setup.log"; exit 1; }
echo "installer: every check passed"
