#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh, same VELARIX_BUILD) and checks it: its files and
# their owners and modes, extracted with dpkg -x into a scratch folder; that it ships no autostart
# entry for every user, only the example; its control fields and version; the program's hardening;
# the entries with the desktop's own checker; the icons against the SVG; the AppStream metainfo;
# the manual page and the changelog; that packing it again gives the same bytes; lintian. Last, it
# installs the same build with `cmake --install --prefix` as the current user into a scratch
# prefix and lists what landed there. scripts/try-commands.sh runs it on the package that
# scripts/package.sh built.
#
#   VELARIX_BUILD=<build folder> packaging/check-package.sh     # default: build, as package.sh
set -euo pipefail
# Under pipefail, `producer | grep -q` fails whenever grep has its match and exits before the
# producer's last write (SIGPIPE, status 141): a check that failed one run in four. Greps that end a
# pipeline here read all of it (`>/dev/null`, never -q).
cd "$(dirname "$0")/.."
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# A command that stops the check under `set -e` says which, instead of ending it without a word.
trap 'echo "package check: stopped at line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR
failed=0
fail() { echo "package check: $*" >&2; failed=1; }

scripts/package.sh >"$scratch/package.txt" 2>&1 || { cat "$scratch/package.txt"; exit 1; }
deb="$(tail -n 1 "$scratch/package.txt")"
build="$(dirname "$deb")"

dpkg -x "$deb" "$scratch/root"
dpkg-deb -e "$deb" "$scratch/control"

icon_sizes=(16 22 24 32 48 64 128 256)
expected="$(
  {
    cat <<'LIST'
bin/velarix
share/applications/velarix.desktop
share/doc/velarix/changelog.gz
share/doc/velarix/copyright
share/doc/velarix/examples/autostart/velarix.desktop
share/icons/hicolor/scalable/apps/velarix.svg
share/man/man1/velarix.1.gz
share/metainfo/br.com.velarix.velarix.metainfo.xml
LIST
    for size in "${icon_sizes[@]}"; do echo "share/icons/hicolor/${size}x${size}/apps/velarix.png"; done
  } | sort
)"
packaged="$(sed 's|^|usr/|' <<<"$expected")"
files="$(cd "$scratch/root" && find . ! -type d | sed 's|^\./||' | sort)"
[ "$files" = "$packaged" ] || fail "files differ from the list:
$(diff <(echo "$packaged") <(echo "$files") || true)"
dpkg-deb -c "$deb" | awk '$2 != "root/root" { print }' | grep . && fail "files not owned by root"
[ -x "$scratch/root/usr/bin/velarix" ] || fail "/usr/bin/velarix is not executable"
file -b "$scratch/root/usr/bin/velarix" | grep ", stripped" >/dev/null || fail "/usr/bin/velarix is not stripped"

# Nothing starts an agent for every user: no entry under /etc, so no configuration file either.
[ ! -e "$scratch/root/etc" ] || fail "the package installs files under /etc"
[ ! -e "$scratch/control/conffiles" ] || fail "the package has configuration files"

field() { dpkg-deb -f "$deb" "$1"; }
version="$(field Version)"
project_version="$(sed -n 's/^project(Velarix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
[ "$version" = "$project_version" ] || fail "Version: $version, the project's is $project_version"
[ "$(basename "$deb")" = "velarix_${version}_amd64.deb" ] || fail "file name $(basename "$deb")"
[ "$(field Package)" = velarix ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
for dependency in libqt6widgets6 libqt6network6 libxml2 libsqlite3-0 libssl3 ca-certificates; do
  field Depends | grep -E "(^|, )$dependency( |,|$)" >/dev/null || fail "Depends lacks $dependency"
done
for name in Maintainer Description Section Priority; do
  [ -n "$(field "$name")" ] || fail "no $name field"
done
# Removing the package must leave every user's data alone: no script runs at all.
for script in preinst postinst prerm postrm; do
  [ ! -e "$scratch/control/$script" ] || fail "the package has a $script script"
done

# Debian's hardening, read from the program itself.
program="$scratch/root/usr/bin/velarix"
readelf -hW "$program" | grep 'Type: *DYN' >/dev/null || fail "the program is not position-independent"
readelf -lW "$program" | grep GNU_RELRO >/dev/null || fail "the program has no RELRO segment"
readelf -dW "$program" | grep -E '\(FLAGS\).*BIND_NOW' >/dev/null || fail "the program is not linked with -z now"
symbols="$(readelf --dyn-syms -W "$program")"
grep -q ' __stack_chk_fail@' <<<"$symbols" || fail "the program has no stack protector"
grep -v ' __stack_chk_fail@' <<<"$symbols" | grep -E ' __[a-z0-9_]+_chk@' >/dev/null ||
  fail "the program calls no fortified function (_FORTIFY_SOURCE)"

menu="$scratch/root/usr/share/applications/velarix.desktop"
example="$scratch/root/usr/share/doc/velarix/examples/autostart/velarix.desktop"
# The menu starts the agent with its window; the session starts it in the tray.
grep -qx 'Exec=/usr/bin/velarix' "$menu" || fail "the menu entry: Exec"
grep -qx 'Exec=/usr/bin/velarix --bandeja' "$example" || fail "the example entry: Exec"
for entry in "$menu" "$example"; do
  grep -qx 'TryExec=/usr/bin/velarix' "$entry" || fail "$(basename "$entry"): TryExec"
  grep -qx 'Icon=velarix' "$entry" || fail "$(basename "$entry"): Icon"
  desktop-file-validate "$entry" || fail "$entry does not validate"
done
grep -qx 'X-GNOME-Autostart-enabled=true' "$example" || fail "the example entry does not start"
grep -Eq '^(Hidden|NoDisplay)=' "$menu" && fail "the menu entry is hidden"

# The PNG icons are renderings of the SVG at their sizes; one left behind after a change to the
# SVG shows in the menus. (Renderers differ in their last bits, so a few levels of difference
# are allowed.)
for size in "${icon_sizes[@]}"; do
  icon="$scratch/root/usr/share/icons/hicolor/${size}x${size}/apps/velarix.png"
  file -b "$icon" | grep "^PNG image data, $size x $size," >/dev/null || fail "$size x $size icon: $(file -b "$icon")"
  rsvg-convert -w "$size" -h "$size" -o "$scratch/icon.png" packaging/velarix.svg
  differing="$(compare -metric AE -fuzz 4% "$icon" "$scratch/icon.png" null: 2>&1 || true)"
  [ "$differing" = 0 ] ||
    fail "$size x $size icon is not the SVG's rendering ($differing pixels differ): cmake --build $build --target icons"
done

metainfo="$scratch/root/usr/share/metainfo/br.com.velarix.velarix.metainfo.xml"
appstreamcli validate --no-net --pedantic "$metainfo" >"$scratch/appstream.txt" 2>&1 ||
  { cat "$scratch/appstream.txt"; fail "the metainfo does not validate"; }
zcat "$scratch/root/usr/share/doc/velarix/changelog.gz" >"$scratch/changelog"
[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)" = "$version" ] ||
  fail "the changelog's version is not $version"
# The date as the changelog writes it, whatever its time zone.
changelog_date="$(dpkg-parsechangelog -l "$scratch/changelog" -S Date | awk '{ print $2, $3, $4 }')"
release_date="$(LC_ALL=C date -u -d "$changelog_date" +%F)"
grep -q "<release version=\"$version\" date=\"$release_date\"/>" "$metainfo" ||
  fail "the metainfo's release is not $version of $release_date"
grep -q '<launchable type="desktop-id">velarix.desktop</launchable>' "$metainfo" ||
  fail "the metainfo does not launch velarix.desktop"
manual_date="$(LC_ALL=C date -u -d "$changelog_date" '+%B %Y')"
zcat "$scratch/root/usr/share/man/man1/velarix.1.gz" >"$scratch/velarix.1"
head -n 1 "$scratch/velarix.1" | grep -xF ".TH VELARIX 1 \"$manual_date\" \"Velarix $version\" \"User Commands\"" >/dev/null ||
  fail "the manual page's heading: $(head -n 1 "$scratch/velarix.1")"
grep -q 'Iniciar com a sess\\\[~a\]o' "$scratch/velarix.1" || fail "the manual page misnames \"Iniciar com a sessão\""

# File times come from the changelog, so packing the same build again gives the same bytes.
(
  cd "$build"
  SOURCE_DATE_EPOCH="$(dpkg-parsechangelog -l package/changelog -S Timestamp)" \
    cpack -G DEB -B "$scratch/again" >"$scratch/again.txt" 2>&1
) || { cat "$scratch/again.txt"; fail "packing again failed"; }
cmp -s "$deb" "$scratch/again/$(basename "$deb")" || fail "packing again gave other bytes"

lintian --fail-on error,warning "$deb" >"$scratch/lintian.txt" 2>&1 || fail "lintian reports errors or warnings"
grep -v "running with root privileges" "$scratch/lintian.txt" || true

# `cmake --install --prefix` as the current user: the package's files, all under the prefix
# (a blank in it, which the entries must quote), nothing elsewhere.
prefix="$scratch/installed prefix"
if cmake --install "$build" --prefix "$prefix" >"$scratch/install.txt" 2>&1; then
  landed="$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort)"
  echo "cmake --install --prefix <prefix> as $(id -un) installed:"
  sed 's|^|  <prefix>/|' <<<"$landed"
  [ "$landed" = "$expected" ] || fail "cmake --install installed other files than the package:
$(diff <(echo "$expected") <(echo "$landed") || true)"
  grep -v "^$prefix/" "$build/install_manifest.txt" && fail "cmake --install wrote outside the prefix"
  grep -qxF "Exec=\"$prefix/bin/velarix\"" "$prefix/share/applications/velarix.desktop" ||
    fail "<prefix>/share/applications/velarix.desktop: Exec"
  grep -qxF "Exec=\"$prefix/bin/velarix\" --bandeja" \
    "$prefix/share/doc/velarix/examples/autostart/velarix.desktop" ||
    fail "<prefix>/share/doc/velarix/examples/autostart/velarix.desktop: Exec"
  for entry in share/applications/velarix.desktop share/doc/velarix/examples/autostart/velarix.desktop; do
    grep -qxF "TryExec=$prefix/bin/velarix" "$prefix/$entry" || fail "<prefix>/$entry: TryExec"
    desktop-file-validate "$prefix/$entry" || fail "<prefix>/$entry does not validate"
  done
else
  cat "$scratch/install.txt"
  fail "cmake --install --prefix failed"
fi

[ "$failed" -eq 0 ] && echo "package check: $(basename "$deb") is sound"
exit "$failed"
