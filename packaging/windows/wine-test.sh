#!/usr/bin/env bash
# Runs the Windows build under Wine, headless, in a prefix of its own (build-windows/wine-prefix):
# the command line against the simulated radio on a pseudo-terminal mapped as COM7 (the verdict
# taken from what the simulated radio stored), then the installer installed and uninstalled
# silently. Builds what is missing first (packaging/windows/build.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 2)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

packaging/windows/build.sh
version=$(sed -n 's/^project(PemaroSetBand VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

echo "== The tests' Linux side (the simulated radio)"
cmake -S . -B build-wine-tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEMARO_WINE_TESTS=ON >/dev/null
cmake --build build-wine-tests --target wine_cli_tests -j"$jobs" >/dev/null

prefix=$(pwd)/build-windows/wine-prefix
export WINEPREFIX=$prefix
if [ ! -f "$prefix/.pemaro-ready" ]; then
  echo "== A Wine prefix of its own: $prefix"
  rm -rf "$prefix"
  wine wineboot -i >/dev/null 2>&1
  # Wine maps the machine's serial devices to COM ports by itself, and an open of a built-in
  # UART with no hardware behind it may never return: every COM number is taken by an empty
  # entry instead, but COM7, which names a link the tests point at their simulated radio.
  {
    printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
    for n in $(seq 1 256); do
      if [ "$n" = 7 ]; then printf '"COM7"="%s/com7-radio"\n' "$prefix"; else printf '"COM%d"=""\n' "$n"; fi
    done
  } >"$prefix/ports.reg"
  wine regedit /S "Z:${prefix//\//\\}\\ports.reg"
  wineserver -w
  touch "$prefix/.pemaro-ready"
fi
ln -sfn /dev/null "$prefix/com7-radio"

echo "== The command line under Wine"
PEMARO_WINDOWS_BIN=$(pwd)/build-windows/stage ctest --test-dir build-wine-tests -L windows --output-on-failure

echo "== The installer, silently"
installer=$(pwd)/build-windows/pemarosetband-$version-setup.exe
installed="$prefix/drive_c/Program Files/PemaroSetBand"
wine "$installer" /S
wineserver -w
for f in pemarosetband.exe pemarosetband-cli.exe uninstall.exe; do
  [ -f "$installed/$f" ] || { echo "the installer did not install $f" >&2; exit 1; }
done
shortcut=$(find "$prefix/drive_c" -name 'PemaroSetBand.lnk' | head -1)
[ -n "$shortcut" ] || { echo "the installer made no Start-menu entry" >&2; exit 1; }
echo "installed: $(ls "$installed" | tr '\n' ' ')"
wine "$installed/uninstall.exe" /S
wineserver -w
# The uninstaller runs from a copy of itself and may finish just after Wine returns.
for _ in $(seq 50); do [ -e "$installed" ] || break; sleep 0.2; done
if [ -e "$installed" ] || [ -e "$shortcut" ]; then
  echo "the uninstaller left: $(ls -A "$installed" 2>/dev/null) $( [ -e "$shortcut" ] && echo "$shortcut")" >&2
  exit 1
fi
echo "uninstalled: nothing left"
