#!/usr/bin/env bash
# check_tree.sh ROOT: checks an installed tree (a DESTDIR or an unpacked .deb) against
# installed_files.txt, then that its parts fit together: the menu entry starts an installed
# program and names an installed icon, each icon is as large as its folder says, the metainfo
# launches the installed menu entry, the manual pages are whole and each is the page its name says.
set -euo pipefail
root=${1:?usage: check_tree.sh ROOT}
here=$(cd "$(dirname "$0")" && pwd)
fail=0
bad() { echo "FAIL: $*" >&2; fail=1; }

# Exactly the expected files: nothing missing, nothing stray.
if ! diff -u "$here/installed_files.txt" <(cd "$root" && find . \! -type d | sed 's|^\./||' | LC_ALL=C sort) >&2; then
  bad "installed files differ from installed_files.txt (- expected, + found)"
fi

for bin in "$root"/usr/bin/*; do
  [ -f "$bin" ] || continue
  [ -x "$bin" ] || bad "${bin#"$root"/} is not executable"
  [ "$(head -c4 "$bin" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || bad "${bin#"$root"/} is not an ELF program"
  # Everything but the system's libraries is linked in: a search path of its own would only make
  # every start look in more folders (and Debian forbids one).
  ! readelf -d "$bin" | grep -qE '\((RPATH|RUNPATH)\)' || bad "${bin#"$root"/} carries a library search path"
done

for gz in "$root"/usr/share/man/man1/*.gz "$root"/usr/share/doc/pemarosetband/*.gz; do
  [ -f "$gz" ] || continue
  gzip -t "$gz" 2>/dev/null || bad "${gz#"$root"/} is not a whole gzip file"
done
for page in "$root"/usr/share/man/man1/*.1.gz; do
  [ -f "$page" ] || continue
  name=$(basename "$page" .gz)
  th=$(gzip -dc "$page" | awk '$1 == ".TH" { print tolower($2) "." $3; exit }')
  [ "$th" = "$name" ] || bad "${page#"$root"/} holds the page '${th:-none}', not '$name'"
done

for png in "$root"/usr/share/icons/hicolor/*/apps/*.png; do
  [ -f "$png" ] || continue
  folder=$(basename "$(dirname "$(dirname "$png")")")
  # The PNG signature, then the IHDR chunk: width and height as 32-bit big-endian numbers.
  sig=$(head -c8 "$png" | od -An -tx1 | tr -d ' \n')
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }')
  [ "$sig" = 89504e470d0a1a0a ] || bad "${png#"$root"/} is not a PNG"
  [ "${w}x${h}" = "$folder" ] || bad "${png#"$root"/} is ${w}x${h}, not $folder"
done

desktop_value() { sed -n "s/^$1=//p" "$2" | head -1; }
for entry in "$root"/usr/share/applications/*.desktop; do
  [ -f "$entry" ] || continue
  exec_cmd=$(desktop_value Exec "$entry" | awk '{ print $1 }')
  icon=$(desktop_value Icon "$entry")
  [ -n "$exec_cmd" ] && [ -x "$root/usr/bin/$exec_cmd" ] || bad "${entry#"$root"/}: Exec '$exec_cmd' is not an installed program"
  compgen -G "$root/usr/share/icons/hicolor/*/apps/$icon.*" >/dev/null || bad "${entry#"$root"/}: Icon '$icon' is not installed"
done

for meta in "$root"/usr/share/metainfo/*.metainfo.xml; do
  [ -f "$meta" ] || continue
  id=$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$meta" | head -1)
  [ "$(basename "$meta")" = "$id.metainfo.xml" ] || bad "${meta#"$root"/} is not named after its id '$id'"
  launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$meta")
  [ -n "$launchable" ] && [ -f "$root/usr/share/applications/$launchable" ] \
    || bad "${meta#"$root"/}: launchable '$launchable' is not an installed menu entry"
  for binary in $(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$meta"); do
    [ -x "$root/usr/bin/$binary" ] || bad "${meta#"$root"/}: provided binary '$binary' is not installed"
  done
done

copyright=$root/usr/share/doc/pemarosetband/copyright
if [ -f "$copyright" ]; then
  head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    || bad "usr/share/doc/pemarosetband/copyright is not in the machine-readable format"
fi

exit "$fail"
