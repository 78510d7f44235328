#!/usr/bin/env bash
# Runs every command that the README and the guides give to be typed (each line of their ```sh
# blocks), exactly as they give it, in a fresh copy of this tree: its files as they are now,
# without any build folder, in build-commands/velarix/, with a home folder of its own and no
# display. A command the documents give that this script does not know, or one it knows that the
# documents no longer give, fails it before anything runs: a command nobody runs breaks unseen.
#
#   scripts/try-commands.sh          # scripts/test.sh runs it first
#
# Commands that run until they are stopped (the agent, the trial, the portal stand-in) are
# stopped the way their documents say once they have shown that they work: the agent once its log
# shows a whole run, the trial once the stand-in received every document. The Debian package is
# installed for real (and removed again), and the Windows installer it builds is left in
# build-commands/velarix/build-win-release/ for the Windows trial.
set -euo pipefail
cd "$(dirname "$0")/.."
top="$PWD"
work="$top/build-commands"
copy="$work/velarix"
trap 'echo "commands: stopped at line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR

# --- Every documented command, and how it is tried ---------------------------------------------
# The command as a document writes it, without its comment, and the way it is tried (run_<how>,
# below; "itself" is the test command or its Windows leg, which scripts/test.sh runs). In the
# order they run: the agent and the trial first (they build build/), the package before its
# install and removal, the Windows installer last.
known=(
  "scripts/start.sh" agent
  "scripts/test.sh" itself
  "scripts/test-windows.sh" itself
  "scripts/try.sh --once" plain
  "scripts/try.sh" trial
  "build/tools/portal --port 8080 --out /tmp/portal-received" portal
  "build/tools/portal --port 8080 --refuse" portal
  "build/tools/portal --port 8080 --close" portal
  "cmake --install build --prefix ~/.local" install_prefix
  "cmake --build build --target bench && build/tools/bench --files 5000" plain
  "build/tools/bench --link-only --rtt 10,50 --link-files 100" plain
  "build/tools/bench --link-only --rtt 50 --in-flight 1 --tls12 --link-files 100" plain
  "scripts/package.sh" package
  "sudo apt install ./build/velarix_*_amd64.deb" deb_install
  "sudo cp /usr/share/doc/velarix/examples/autostart/velarix.desktop /etc/xdg/autostart/" autostart_for_everyone
  "sudo apt remove velarix" deb_remove
  "scripts/package.sh --maintainer \"Ana Souza <ana@example.com.br>\"" package
  "scripts/fuzz-smoke.sh" plain
  "scripts/build-windows.sh" windows_installer
)

# Each line of a ```sh block of the README and the documents in docs/, its comment dropped.
documented() {
  awk '/^[[:space:]]*```sh[[:space:]]*$/ { inside = 1; next }
       /^[[:space:]]*```/ { inside = 0; next }
       inside { sub(/[[:space:]]+#.*$/, ""); sub(/^[[:space:]]+/, ""); if ($0 != "") print }' \
    README.md docs/*.md
}

declare -A how=()
for ((i = 0; i < ${#known[@]}; i += 2)); do how["${known[i]}"]="${known[i + 1]}"; done
mapfile -t commands < <(documented)
declare -A given=()
unknown=0
for c in "${commands[@]}"; do
  given["$c"]=1
  if [ -z "${how[$c]+set}" ]; then
    echo "commands: a document gives a command this script does not run: $c" >&2
    unknown=1
  fi
done
for ((i = 0; i < ${#known[@]}; i += 2)); do
  if [ -z "${given[${known[i]}]+set}" ]; then
    echo "commands: no document gives this command any more: ${known[i]}" >&2
    unknown=1
  fi
done
[ "$unknown" -eq 0 ] || exit 1

# --- The fresh copy ------------------------------------------------------------------------------
rm -rf "$work"
mkdir -p "$copy" "$work/home"
# The tree's files as they are now, committed or not, without what git ignores (build folders).
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$copy"
# The Windows libraries are built once per machine, in the user's cache: not again for this home.
export VELARIX_WINDOWS_DEPS_CACHE="${VELARIX_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velarix/windows-deps}"
cd "$copy"
# No display, no toolkit choice and a home of its own, as on a fresh machine's console.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME \
  XDG_CACHE_HOME XDG_RUNTIME_DIR VELARIX_BUILD VELARIX_WINDOWS_BUILD VELARIX_WINDOWS_RELEASE_BUILD
export HOME="$work/home"

failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }
# Runs "$@" until it succeeds, at most $1 tenths of a second; false when it never did.
within() {
  local tenths="$1"; shift
  for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
  return 1
}
# Stops a command started in a session of its own as a terminal's Ctrl+C would (its whole process
# group), and waits for it; its status goes to $stopped.
stopped=0
interrupt() {
  kill -INT -- "-$1" 2>/dev/null || true
  within 300 bash -c "! kill -0 $1 2>/dev/null" || kill -KILL -- "-$1" 2>/dev/null || true
  stopped=0
  wait "$1" || stopped=$?
}

# The agent: started without a display it says so, runs offscreen, makes its first run at once
# (thirteen unset folders: thirteen "NÃO EXISTE" lines) and ends at SIGTERM with status 0.
run_agent() {
  local out="$work/agent.txt" pid status
  setsid bash -c "$1" >"$out" 2>&1 </dev/null &
  pid=$!
  # Up to an hour: the command builds first.
  for _ in $(seq 36000); do
    [ "$(cat build/LOG/*.txt 2>/dev/null | grep -c 'NÃO EXISTE')" -lt 13 ] || break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ "$(cat build/LOG/*.txt 2>/dev/null | grep -c 'NÃO EXISTE')" -lt 13 ]; then
    cat "$out" >&2
    fail "$1: the agent made no whole run"
    interrupt "$pid"
    return
  fi
  grep "runs offscreen" "$out" >/dev/null || fail "$1: it did not say that it runs without a window"
  kill -TERM "$pid"
  status=0
  within 100 bash -c "! kill -0 $pid 2>/dev/null" || true
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "$1: the agent ended with status $status at SIGTERM"
  ok "$1 (the agent made its first run offscreen and ended at SIGTERM)"
}

# The trial until Ctrl+C: every generated document reaches the stand-in, then Ctrl+C ends it and
# its sandbox goes.
run_trial() {
  local out="$work/trial.txt" pid status sandbox
  setsid bash -c "$1" >"$out" 2>&1 </dev/null &
  pid=$!
  if ! within 6000 bash -c "[ \"\$(grep -c ' bytes -> ' '$out')\" -ge 5 ]"; then
    cat "$out" >&2
    fail "$1: the stand-in did not receive the five documents"
  fi
  sandbox="$(sed -n 's/^Sandbox: *//p' "$out")"
  interrupt "$pid"
  # 130, or 0 when the agent, which ends at Ctrl+C too, was waited for first.
  if [ "$stopped" -ne 130 ] && [ "$stopped" -ne 0 ]; then
    fail "$1: ended with status $stopped at Ctrl+C"
  elif [ -z "$sandbox" ] || [ -e "$sandbox" ]; then
    fail "$1: the sandbox \"$sandbox\" was not removed"
  else
    ok "$1"
  fi
}

# The portal stand-in: listens on its port until Ctrl+C.
run_portal() {
  local out="$work/portal.txt" pid
  setsid bash -c "$1" >"$out" 2>&1 </dev/null &
  pid=$!
  if within 100 grep "listening on http://127.0.0.1:8080/" "$out" >/dev/null; then
    ok "$1"
  else
    cat "$out" >&2
    fail "$1: the stand-in did not listen"
  fi
  interrupt "$pid"
}

# A plain user's install under a prefix: the program and the entries that name it land there.
run_install_prefix() {
  local prefix="$HOME/.local"
  bash -c "$1" >"$work/install.txt" || { cat "$work/install.txt" >&2; fail "$1"; return; }
  [ -x "$prefix/bin/velarix" ] || fail "$1: no $prefix/bin/velarix"
  grep "^Exec=$prefix/bin/velarix" "$prefix/share/applications/velarix.desktop" >/dev/null ||
    fail "$1: the menu entry does not start $prefix/bin/velarix"
  ok "$1"
}

# The package: its last line names the .deb it built; the maintainer is the one asked for.
run_package() {
  local deb maintainer
  bash -c "$1" >"$work/package.txt" 2>&1 || { cat "$work/package.txt" >&2; fail "$1"; return; }
  deb="$(tail -n 1 "$work/package.txt")"
  [ -f "$deb" ] || { fail "$1: its last line names no package: $deb"; return; }
  maintainer="$(dpkg-deb -f "$deb" Maintainer)"
  case "$1" in
    *--maintainer*) [ "$maintainer" = "Ana Souza <ana@example.com.br>" ] ||
      fail "$1: Maintainer $maintainer" ;;
  esac
  ok "$1 ($deb, Maintainer: $maintainer)"
}

# apt asks before it changes anything; the answer is yes, as its user types it.
run_deb_install() {
  bash -c "$1" >"$work/apt.txt" 2>&1 < <(yes) || { cat "$work/apt.txt" >&2; fail "$1"; return; }
  dpkg-query -W -f='${Status}' velarix | grep "install ok installed" >/dev/null ||
    fail "$1: velarix is not installed"
  [ -x /usr/bin/velarix ] || fail "$1: no /usr/bin/velarix"
  ok "$1"
}

# The example entry that starts every user's agent: copied as the guide says, valid, and taken
# away again (it would start an agent at this machine's logins).
run_autostart_for_everyone() {
  local entry=/etc/xdg/autostart/velarix.desktop
  bash -c "$1" || { fail "$1"; return; }
  if desktop-file-validate "$entry"; then
    ok "$1"
  else
    fail "$1: the entry is not valid"
  fi
  rm -f "$entry"
}

run_deb_remove() {
  bash -c "$1" >"$work/apt.txt" 2>&1 < <(yes) || { cat "$work/apt.txt" >&2; fail "$1"; return; }
  [ ! -e /usr/bin/velarix ] || fail "$1: /usr/bin/velarix is still there"
  ok "$1"
}

run_windows_installer() {
  local setup
  bash -c "$1" >"$work/windows.txt" 2>&1 || { tail -n 40 "$work/windows.txt" >&2; fail "$1"; return; }
  setup="$(tail -n 1 "$work/windows.txt")"
  [ -f "$setup" ] || { fail "$1: its last line names no installer: $setup"; return; }
  ok "$1 ($setup)"
}

run_plain() {
  echo "--- $1"
  bash -c "$1" || { fail "$1"; return; }
  ok "$1"
}

for ((i = 0; i < ${#known[@]}; i += 2)); do
  [ "${known[i + 1]}" != itself ] || continue
  echo "=== ${known[i]}"
  "run_${known[i + 1]}" "${known[i]}"
done
# The Debian package check reads the package the documents' command built.
echo "=== packaging/check-package.sh"
packaging/check-package.sh || fail "the package check"

if [ "$failures" -ne 0 ]; then
  echo "commands: $failures failed" >&2
  exit 1
fi
echo "commands: every command the README and the guides give ran as they give it"
