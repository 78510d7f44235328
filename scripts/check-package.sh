#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh, same VELARIX_BUILD) and checks it: its files and
# their owners and modes, extracted with dpkg -x into a scratch folder; its control fields; the
# entries with the desktop's own checker; the changelog; and lintian reports no error.
set -euo pipefail
cd "$(dirname "$0")/.."
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "package check: $*" >&2; failed=1; }

scripts/package.sh >"$scratch/package.txt" 2>&1 || { cat "$scratch/package.txt"; exit 1; }
deb="$(tail -n 1 "$scratch/package.txt")"

dpkg -x "$deb" "$scratch/root"
dpkg-deb -e "$deb" "$scratch/control"

expected="$(sort <<'LIST'
etc/xdg/autostart/velarix.desktop
usr/bin/velarix
usr/share/applications/velarix.desktop
usr/share/doc/velarix/changelog.gz
usr/share/doc/velarix/copyright
usr/share/icons/hicolor/64x64/apps/velarix.png
usr/share/icons/hicolor/scalable/apps/velarix.svg
usr/share/man/man1/velarix.1.gz
LIST
)"
actual="$(cd "$scratch/root" && find . ! -type d | sed 's|^\./||' | sort)"
[ "$actual" = "$expected" ] || fail "files differ from the list:
$(diff <(echo "$expected") <(echo "$actual") || true)"
dpkg-deb -c "$deb" | awk '$2 != "root/root" { print }' | grep . && fail "files not owned by root"
[ -x "$scratch/root/usr/bin/velarix" ] || fail "/usr/bin/velarix is not executable"
file -b "$scratch/root/usr/bin/velarix" | grep -q ", stripped" || fail "/usr/bin/velarix is not stripped"

field() { dpkg-deb -f "$deb" "$1"; }
version="$(field Version)"
[ "$(basename "$deb")" = "velarix_${version}_amd64.deb" ] || fail "file name $(basename "$deb")"
[ "$(field Package)" = velarix ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
for dependency in libqt6widgets6 libqt6network6 libxml2 libsqlite3-0 libssl3 ca-certificates; do
  field Depends | grep -Eq "(^|, )$dependency( |,|$)" || fail "Depends lacks $dependency"
done
for name in Maintainer Description Section Priority; do
  [ -n "$(field "$name")" ] || fail "no $name field"
done
# Removing the package must leave every user's data alone: no script runs at all.
for script in preinst postinst prerm postrm; do
  [ ! -e "$scratch/control/$script" ] || fail "the package has a $script script"
done
grep -qx /etc/xdg/autostart/velarix.desktop "$scratch/control/conffiles" ||
  fail "the autostart entry is not a conffile"

for entry in usr/share/applications/velarix.desktop etc/xdg/autostart/velarix.desktop; do
  grep -qx 'Exec="/usr/bin/velarix"' "$scratch/root/$entry" || fail "$entry: Exec"
  grep -qx 'TryExec=/usr/bin/velarix' "$scratch/root/$entry" || fail "$entry: TryExec"
  desktop-file-validate "$scratch/root/$entry" || fail "$entry does not validate"
done
zcat "$scratch/root/usr/share/doc/velarix/changelog.gz" >"$scratch/changelog"
[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)" = "$version" ] ||
  fail "the changelog's version is not $version"

lintian --fail-on error "$deb" >"$scratch/lintian.txt" 2>&1 || fail "lintian reports errors"
grep -v "running with root privileges" "$scratch/lintian.txt" || true

[ "$failed" -eq 0 ] && echo "package check: $(basename "$deb") is sound"
exit "$failed"
