#!/usr/bin/env bash
# Runs the Windows build under Wine, headless, in a prefix of its own (build-windows/wine-prefix):
# the command line against simulated radios on pseudo-terminals mapped as COM7 and COM8 (the
# verdict taken from what the simulated radios stored), Ctrl+C in the middle of a transfer, the
# window on a virtual X server of its own (its picture left in build-windows/window-under-wine.png),
# then the installer installed and uninstalled silently. Builds what is missing first
# (packaging/windows/build.sh). Needs no display and no standard input.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 2)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY  # only the window test gets one: the virtual X server below

packaging/windows/build.sh
version=$(sed -n 's/^project(PemaroSetBand VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

echo "== The tests' Linux side (the simulated radio)"
cmake -S . -B build-wine-tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEMARO_WINE_TESTS=ON >/dev/null
cmake --build build-wine-tests --target wine_cli_tests -j"$jobs" >/dev/null

prefix=$(pwd)/build-windows/wine-prefix
export WINEPREFIX=$prefix
xvfb_pid=
finish() {
  local rc=$?
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  if [ "$rc" -ne 0 ]; then
    # Nothing of this run may stay behind: a window left open, a program waiting on a port.
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    echo "windows-test failed (exit $rc); every Wine process of $prefix was ended" >&2
  fi
}
trap finish EXIT

# The COM ports the tests point at their simulated radios, each through a link in the prefix.
radio_ports="7 8"
if [ "$(cat "$prefix/.pemaro-ready" 2>/dev/null)" != "COM links: $radio_ports" ]; then
  echo "== A Wine prefix of its own: $prefix"
  rm -rf "$prefix"
  wine wineboot -i </dev/null >/dev/null 2>&1
  # Wine maps the machine's serial devices to COM ports by itself, and an open of a built-in
  # UART with no hardware behind it may never return: every COM number is taken by an empty
  # entry instead, but the radios' ports, which name the links the tests point at their radios.
  {
    printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
    for n in $(seq 1 256); do
      if [[ " $radio_ports " == *" $n "* ]]; then
        printf '"COM%d"="%s/com%d-radio"\n' "$n" "$prefix" "$n"
      else
        printf '"COM%d"=""\n' "$n"
      fi
    done
  } >"$prefix/ports.reg"
  wine regedit /S "Z:${prefix//\//\\}\\ports.reg" </dev/null
  wineserver -w
  echo "COM links: $radio_ports" >"$prefix/.pemaro-ready"
fi
for n in $radio_ports; do ln -sfn /dev/null "$prefix/com$n-radio"; done

# A virtual X server for the window, on the first free display; it goes when this script ends.
xvfb_display=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$xvfb_display" >build-windows/xvfb.log 2>&1 </dev/null &
xvfb_pid=$!
for _ in $(seq 100); do grep -q '^[0-9]' "$xvfb_display" && break; sleep 0.1; done
display=$(head -1 "$xvfb_display"); rm -f "$xvfb_display"
if [ -z "$display" ]; then echo "the virtual X server did not start: $(cat build-windows/xvfb.log)" >&2; exit 1; fi
shot=$(pwd)/build-windows/window-under-wine.png
rm -f "$shot"
PEMARO_WINDOWS_BIN=$(pwd)/build-windows/stage
export PEMARO_WINDOWS_BIN PEMARO_WINE_DISPLAY=":$display" PEMARO_WINDOW_SHOT=$shot
wine_tests() { ctest --test-dir build-wine-tests -L windows --output-on-failure "$@" </dev/null; }

echo "== The command line under Wine, and radios and lines that misbehave"
wine_tests -E 'CtrlC|WineWindow'
echo "== Ctrl+C during a transfer (SIGINT to the Wine process: the console's CTRL_C_EVENT)"
wine_tests -R CtrlC
echo "== The window under Wine, on the virtual X server :$display (Alt+R, Enter, Alt+F4)"
wine_tests -R WineWindow
[ -s "$shot" ] || { echo "the window's picture was not saved as $shot" >&2; exit 1; }
echo "the window after the read: $shot"

echo "== The installer, silently"
installer=$(pwd)/build-windows/pemarosetband-$version-setup.exe
installed="$prefix/drive_c/Program Files/PemaroSetBand"
wine "$installer" /S </dev/null
wineserver -w
for f in pemarosetband.exe pemarosetband-cli.exe uninstall.exe README.md LICENSE.txt docs/manual.md docs/main-window.png; do
  [ -f "$installed/$f" ] || { echo "the installer did not install $f" >&2; exit 1; }
done
shortcut=$(find "$prefix/drive_c" -name 'PemaroSetBand.lnk' | head -1)
[ -n "$shortcut" ] || { echo "the installer made no Start-menu entry" >&2; exit 1; }
echo "installed: $(ls "$installed" | tr '\n' ' ')"
wine "$installed/uninstall.exe" /S </dev/null
wineserver -w
# The uninstaller runs from a copy of itself and may finish just after Wine returns.
for _ in $(seq 50); do [ -e "$installed" ] || break; sleep 0.2; done
if [ -e "$installed" ] || [ -e "$shortcut" ]; then
  echo "the uninstaller left: $(ls -A "$installed" 2>/dev/null) $( [ -e "$shortcut" ] && echo "$shortcut")" >&2
  exit 1
fi
echo "uninstalled: nothing left"
