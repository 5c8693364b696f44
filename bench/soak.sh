#!/usr/bin/env bash
# 2,000 (or N) read-and-write cycles through the main window against the simulated radio in one
# process; fails on any failed transfer, or on growth of threads, open descriptors or resident
# memory after the first quarter.
#   bench/soak.sh [cycles] [build-dir]      (./dev soak [cycles] builds first)
set -euo pipefail
cd "$(dirname "$0")/.."
cycles=${1:-2000}
build=${2:-build-bench}
if [ ! -x "$build/bench/pemaro-soak" ]; then
  echo "$build/bench/pemaro-soak is missing: run ./dev soak, or build first" >&2
  exit 1
fi
# The history and the remembered port go to a directory of the run's own.
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
XDG_STATE_HOME=$state QT_QPA_PLATFORM=offscreen "$build/bench/pemaro-soak" "$cycles" 2> >(grep -v -e propagateSizeHints -e XDG_RUNTIME_DIR >&2)
