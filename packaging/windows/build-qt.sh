#!/usr/bin/env bash
# Builds the static Qt for Windows that the Windows build links, once, into a cache outside the
# checkout, keyed by the Qt version and these options; prints the cache's path last.
#   packaging/windows/build-qt.sh            builds it if it is missing
#   packaging/windows/build-qt.sh --cached   only says whether it is there (exit 0) or not (exit 1)
# Before it builds, or says it is not there, it looks for a pack of this very build in the shared
# cache folder (PEMARO_SHARED_CACHE, by default ../shared/cache beside the checkout): a file
# qt-<version>-windows-static-<key>.tar.xz, packed as the cache folder leaves this script, whose
# sha256 the folder's README.md gives on a line "sha256 <hex>". Only a pack whose name carries
# this script's own key and whose sha256 matches is unpacked; any other is left alone.
# Needs root the first time (apt-get source wants deb-src entries, derived here from the
# machine's own Debian sources, so that the project names no archive of its own).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
# Only what the programs use: QtCore, QtGui, QtWidgets and the Windows platform plugin, with
# their third-party parts bundled; Debian's source lacks the tablet library.
options=(
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_BUILD_TYPE=Release -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
  -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_icu=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_tabletevent=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_sql_sqlite=OFF
)
compiler=$(x86_64-w64-mingw32-g++-posix --version | head -1)
key=$(printf '%s\n' "$qt_version" "${options[@]}" "$compiler" | sha256sum | cut -c1-12)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/pemarosetband/qt-${qt_version//[^0-9A-Za-z.]/_}-windows-static-$key
if [ -f "$cache/.complete" ]; then
  echo "$cache"
  exit 0
fi

shared=$(realpath -m "${PEMARO_SHARED_CACHE:-$here/../../../shared/cache}")
pack=$shared/$(basename "$cache").tar.xz
if [ -f "$pack" ]; then
  sum=$(sha256sum "$pack" | cut -d' ' -f1)
  if grep -q -E "^sha256 $sum\$" "$shared/README.md" 2>/dev/null; then
    echo "Unpacking the static Qt for Windows from $pack (its sha256 is the one its README gives)." >&2
    mkdir -p "$(dirname "$cache")"
    unpacked=$(mktemp -d "$(dirname "$cache")/unpack.XXXXXX")
    tar -xJf "$pack" -C "$unpacked"
    if [ -f "$unpacked/$(basename "$cache")/.complete" ]; then
      rm -rf "$cache"
      mv "$unpacked/$(basename "$cache")" "$cache"
    fi
    rm -rf "$unpacked"
    if [ -f "$cache/.complete" ]; then
      echo "$cache"
      exit 0
    fi
    echo "$pack holds no complete $(basename "$cache"); not used." >&2
  else
    echo "$pack is not used: its sha256 $sum is not the one $shared/README.md gives." >&2
  fi
fi
if [ ! -f "$pack" ] && compgen -G "$shared/qt-*-windows-static-*.tar.xz" >/dev/null; then
  echo "$shared holds a static Qt for Windows made with another key (Qt version, options or compiler), not $(basename "$pack"); not used." >&2
fi
[ "${1:-}" = "--cached" ] && exit 1

echo "Building a static Qt $qt_version for Windows into $cache (once; about 25 minutes on 8 cores, an hour on 2)." >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
if ! apt-get source --download-only qt6-base >/dev/null 2>&1 </dev/null; then
  [ "$(id -u)" -eq 0 ] || { echo "apt-get source needs deb-src entries: run this once as root" >&2; exit 1; }
  # The machine's own Debian sources, as deb-src, in whichever form the machine keeps them.
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >/etc/apt/sources.list.d/pemaro-deb-src.sources
  else
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/pemaro-deb-src.list
  fi
  apt-get update >/dev/null
  apt-get source --download-only qt6-base >/dev/null 2>&1 </dev/null
fi
dpkg-source -x qt6-base_*.dsc src >/dev/null
cmake -S "$work/src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64.cmake" -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DCMAKE_INSTALL_PREFIX="$cache" "${options[@]}" >&2
cmake --build "$work/build" -j"$jobs" >&2
cmake --install "$work/build" >&2
touch "$cache/.complete"
echo "$cache"
