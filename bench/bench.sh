#!/usr/bin/env bash
# Prints the performance tables (./dev bench builds first): the window's and the history's, the
# service bench's figures each beside its aim, then where the transfer time goes. Everything with
# a window runs on a private Xvfb display, except the port dialog (offscreen).
#   bench/bench.sh [build-dir] [runs] [aims]   aims: the service bench's table alone
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${2:-15}
only=${3:-}
usage() { echo "usage: bench/bench.sh [build-dir] [runs] [aims]" >&2; exit 2; }
case "$runs" in ''|*[!0-9]*|0) usage ;; esac
case "$only" in ''|aims) ;; *) usage ;; esac
programs=(pemaro-bare-client pemaro-bare-writers pemaro-cli-parallel-bench pemaro-cli-one-bench pemaro-minimal-core
          pemaro-history-bench)
[ -z "$only" ] && programs+=(pemaro-transfer-bench pemaro-first-read pemaro-transfer-parts pemaro-startup-probe
                             pemaro-minimal-widgets pemaro-port-dialog-bench)
for program in "${programs[@]}"; do
  if [ ! -x "$build/bench/$program" ]; then
    echo "$build/bench/$program is missing: run ./dev bench, or build the pemaro-bench target" >&2
    exit 1
  fi
done
[ -n "$only" ] || command -v Xvfb >/dev/null || { echo "Xvfb is missing: run ./dev bench, or install xvfb" >&2; exit 1; }
command -v jq >/dev/null && [ -x /usr/bin/time ] ||
  echo "jq or /usr/bin/time is missing (./dev bench installs them): history --all is not measured" >&2
quiet() { grep -v -e propagateSizeHints -e XDG_RUNTIME_DIR >&2 || true; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
load() { cut -d' ' -f1 /proc/loadavg; }

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
mem=$(awk '/^MemTotal/ {printf "%.1f GiB", $2/1048576}' /proc/meminfo)
os=$(. /etc/os-release && echo "$PRETTY_NAME")
kernel=$(uname -r)
qt=$(dpkg-query -W -f='${Version}' libqt6core6 2>/dev/null || qtpaths6 --qt-version 2>/dev/null || echo unknown)
echo "Machine: $cpu, $(nproc) cores, $mem, $os (kernel $kernel), Qt $qt"
load_before=$(load)
# Other work on a shared machine disturbs the figures less when this run goes first (root only).
priority=normal
renice -n -10 -p $$ >/dev/null 2>&1 && priority="raised (nice -10)"

work=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
# The history and the remembered port of every program run here go to a directory of the run's
# own, never to the technician's.
export XDG_STATE_HOME=$work/state
# The service bench's figures: many radios, one radio, a history of any size.
aims() {
  echo
  echo "| Figure | Measured (median) | Reference | Ratio | Aim | Met |"
  echo "|---|---|---|---|---|---|"
  "$build/bench/pemaro-cli-parallel-bench" "$build/src/cli/pemarosetband-cli" "$runs" 2> >(quiet)
  "$build/bench/pemaro-cli-one-bench" "$build/src/cli/pemarosetband-cli" "$build/bench/pemaro-bare-client" \
    "$build/bench/pemaro-minimal-core" "$runs" 2> >(quiet)
  "$build/bench/pemaro-history-bench" "$build/src/cli/pemarosetband-cli" "$runs" sizes 2> >(quiet)
}
if [ -n "$only" ]; then
  aims
  echo
  echo "Load average (1 min): $load_before before, $(load) after; priority of this run: $priority."
  exit 0
fi

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$work/display")
unset QT_QPA_PLATFORM

echo
echo "| Figure | Measured (median) | Reference | Ratio | Aim |"
echo "|---|---|---|---|---|"
"$build/bench/pemaro-transfer-bench" "$runs" --label Xvfb --breakdown "$work/breakdown" 2> >(quiet)

# Start-up and peak memory, the tool and the yardstick taking turns, first run of each dropped.
startup_runs=$(( runs < 5 ? 5 : runs ))
for i in $(seq 0 "$startup_runs"); do
  for prog in minimal tool; do
    bin=$build/bench/pemaro-minimal-widgets
    [ $prog = tool ] && bin=$build/src/ui/pemarosetband
    out=$("$build/bench/pemaro-startup-probe" "$bin" 2> >(quiet))
    [ "$i" -gt 0 ] && echo "$out" >>"$work/$prog"
  done
done
tool_ms=$(cut -d' ' -f1 "$work/tool" | median); min_ms=$(cut -d' ' -f1 "$work/minimal" | median)
tool_kb=$(cut -d' ' -f2 "$work/tool" | median); min_kb=$(cut -d' ' -f2 "$work/minimal" | median)
awk -v t="$tool_ms" -v m="$min_ms" -v n="$startup_runs" 'BEGIN {
  printf "| Start to main window mapped (pemarosetband, Xvfb) | %.1f ms (%d runs) | minimal Qt Widgets %.1f ms | %.2f | 1.1 or below |\n", t, n, m, t/m }'
awk -v t="$tool_kb" -v m="$min_kb" -v n="$startup_runs" 'BEGIN {
  printf "| Peak resident memory (VmHWM) once shown | %.1f MiB (%d runs) | minimal Qt Widgets %.1f MiB | %.2f | 1.1 or below |\n", t/1024, n, m/1024, t/m }'

QT_QPA_PLATFORM=offscreen "$build/bench/pemaro-port-dialog-bench" "$runs" 2> >(quiet)
"$build/bench/pemaro-history-bench" "$build/src/cli/pemarosetband-cli" "$runs" years 2> >(quiet)
aims

echo
cat "$work/breakdown"
echo
"$build/bench/pemaro-transfer-parts" "$runs" 2> >(quiet)
echo
echo "Load average (1 min): $load_before before, $(load) after; priority of this run: $priority."
