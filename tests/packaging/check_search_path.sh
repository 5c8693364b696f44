#!/usr/bin/env bash
# check_search_path.sh PROGRAM...: no program looks for its libraries where it is started. An
# empty or relative entry in an RPATH or RUNPATH names the current folder, so a library left
# there would be loaded in place of the system's; the programs need no search path of their own.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: check_search_path.sh PROGRAM..." >&2; exit 2; }
fail=0
for program in "$@"; do
  dynamic=$(readelf -d "$program") || { echo "FAIL: $program cannot be read" >&2; fail=1; continue; }
  while IFS= read -r path; do
    # A trailing colon, a leading one, or two in a row: each is an empty entry.
    if [[ "$path" == "" || "$path" == :* || "$path" == *: || "$path" == *::* ]]; then
      echo "FAIL: $program searches the current folder for libraries (search path [$path])" >&2
      fail=1
      continue
    fi
    IFS=: read -r -a entries <<<"$path"
    for entry in "${entries[@]}"; do
      case "$entry" in
        /* | '$ORIGIN'*) ;;
        *) echo "FAIL: $program searches the relative folder '$entry' for libraries" >&2; fail=1 ;;
      esac
    done
  done < <(sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p' <<<"$dynamic")
done
exit "$fail"
