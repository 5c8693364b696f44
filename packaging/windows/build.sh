#!/usr/bin/env bash
# Cross-builds both programs for 64-bit Windows and packs them: build-windows/ gets
# pemarosetband-VERSION-windows.zip (the two programs, the README, the manual in docs\ with the
# README's picture, and the licence) and
# pemarosetband-VERSION-setup.exe (a 64-bit installer with a Start-menu entry and an uninstaller).
# The static Qt comes from packaging/windows/build-qt.sh's cache, built on the first run.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 2)
out=build-windows

qt=$(packaging/windows/build-qt.sh)

# The icon is drawn by the Linux build's own tool: Qt's SVG module is not built for Windows.
cmake -S . -B build-windows-icons -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-windows-icons --target pemaro-icon-render -j"$jobs" >/dev/null
icons=$(pwd)/build-windows-icons/windows-icons
mkdir -p "$icons"
sides=$(sed -n 's/^set(PEMARO_ICON_SIDES \(.*\))$/\1/p' src/ui/CMakeLists.txt)
# shellcheck disable=SC2086  # one argument per size
build-windows-icons/tools/icon_render/pemaro-icon-render src/ui/resources/pemarosetband.svg "$icons" $sides

cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$(pwd)/packaging/windows/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$qt" -DCMAKE_FIND_ROOT_PATH="$qt" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DPEMARO_WINDOWS_ICON_DIR="$icons" >/dev/null
cmake --build "$out" --target pemarosetband pemarosetband-cli -j"$jobs"

# Qt puts a Windows build's programs at the top of its build folder.
programs=("$out/pemarosetband.exe" "$out/pemarosetband-cli.exe")
# Only Windows' own DLLs may be needed: anything else would be missing on a technician's machine.
system_dlls='^(kernel32|user32|gdi32|shell32|ole32|oleaut32|advapi32|comdlg32|imm32|winmm|ws2_32|uxtheme|dwmapi|version|shlwapi|setupapi|winspool\.drv|netapi32|userenv|wtsapi32|authz|crypt32|bcrypt|msvcrt|ntdll|uuid|d3d9|d3d11|d3d12|dxgi|dcomp|mpr|rpcrt4|api-ms-win-[a-z0-9-]+|comctl32|secur32|cfgmgr32|powrprof|shcore|dwrite|d2d1)\.dll$'
for exe in "${programs[@]}"; do
  bad=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | grep -v -E "$system_dlls" || true)
  if [ -n "$bad" ]; then
    echo "$exe needs DLLs Windows does not have: $bad" >&2
    exit 1
  fi
done

version=$(sed -n 's/^project(PemaroSetBand VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
stage=$out/stage
rm -rf "$stage" && mkdir -p "$stage"
cp "${programs[@]}" "$stage/"
cp README.md "$stage/README.md"
# In docs\ beside the README, so that its links to the manual and its picture resolve.
mkdir -p "$stage/docs"
cp docs/manual.md docs/main-window.png "$stage/docs/"
cp LICENSE "$stage/LICENSE.txt"
zip=$out/pemarosetband-$version-windows.zip
rm -f "$zip"
(cd "$stage" && zip -q -r -9 "../$(basename "$zip")" ./*)

installer=$out/pemarosetband-$version-setup.exe
makensis -V2 -DVERSION="$version" -DSTAGE="$(pwd)/$stage" -DICON="$icons/pemarosetband.ico" \
  -DOUTFILE="$(pwd)/$installer" packaging/windows/installer.nsi

for f in "$zip" "$installer" "${programs[@]}"; do
  printf '%-60s %8d KiB\n' "$f" $(( $(stat -c %s "$f") / 1024 ))
done
