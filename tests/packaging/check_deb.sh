#!/usr/bin/env bash
# check_deb.sh VERSION DEB|BUILD_DIR: checks the Debian package: its name, its control fields,
# the dependencies dpkg-shlibdeps found, owners and modes, stripped programs, then its files as
# check_tree.sh does, and lintian's verdict where lintian is installed. Given a build folder it
# first makes the package there with cpack, into a scratch folder.
set -euo pipefail
version=${1:?usage: check_deb.sh VERSION DEB|BUILD_DIR}
deb=${2:?usage: check_deb.sh VERSION DEB|BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
arch=$(dpkg --print-architecture)
expected_name=pemarosetband_${version}_${arch}.deb

if [ -d "$deb" ]; then
  cpack --config "$deb/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; exit 1; }
  deb=$work/out/$expected_name
fi
[ -f "$deb" ] || { echo "FAIL: no package $deb" >&2; exit 1; }

fail=0
bad() { echo "FAIL: $*" >&2; fail=1; }

[ "$(basename "$deb")" = "$expected_name" ] || bad "package file is $(basename "$deb"), not $expected_name"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = pemarosetband ] || bad "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || bad "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || bad "Architecture is '$(field Architecture)', not $arch"
[ "$(field Section)" = hamradio ] || bad "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || bad "no Maintainer"
[ "$(field Description | wc -l)" -gt 1 ] || bad "Description has no long part"
depends=$(field Depends)
for lib in libc6 libqt6core6 libqt6widgets6 libqt6serialport6; do
  [[ ", $depends," == *", $lib "* ]] || bad "Depends does not name $lib: '$depends'"
done

# Owners and modes: all root; programs 0755, other files 0644, folders 0755.
while read -r mode owner _ _ _ path _; do
  [ "$owner" = root/root ] || bad "$path is owned by $owner"
  case "$mode:$path" in
    d*) want=drwxr-xr-x ;;
    *:./usr/bin/*) want=-rwxr-xr-x ;;
    *) want=-rw-r--r-- ;;
  esac
  [ "$mode" = "$want" ] || bad "$path has mode $mode, not $want"
done < <(dpkg-deb -c "$deb")

root=$work/root
dpkg-deb -x "$deb" "$root"
"$here/check_tree.sh" "$root" || fail=1
for bin in "$root"/usr/bin/*; do
  sections=$(readelf -SW "$bin")
  for s in .symtab .debug_info; do
    if grep -qF " $s " <<<"$sections"; then bad "${bin#"$root"/} is not stripped: it has $s"; fi
  done
done

if command -v lintian >/dev/null; then
  lint_rc=0
  lint_out=$(lintian --fail-on error,warning "$deb" 2>&1) || lint_rc=$?
  grep -v '^running with root privileges' <<<"$lint_out" >&2 || true
  [ "$lint_rc" -eq 0 ] || bad "lintian reports errors or warnings (above)"
fi

exit "$fail"
