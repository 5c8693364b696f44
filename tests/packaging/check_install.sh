#!/usr/bin/env bash
# check_install.sh BUILD_DIR: installs a built tree under /usr into a scratch DESTDIR, as the
# package does, and checks what lands there.
set -euo pipefail
build=${1:?usage: check_install.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null
"$here/check_tree.sh" "$dest"
