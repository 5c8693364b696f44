#!/usr/bin/env bash
# Renames every function and method declared in src/io, src/ui and src/cli to the case their
# .clang-tidy sets (Qt's lowerCamelCase), wherever the tree uses them: the program, the tools, the
# tests and the benches, and the Windows-only files too where the static Qt for Windows is cached
# (./dev windows). Then lays every file out with ./dev format. A name already in that case is left
# alone, so it may run again on this tree or a newer one; commit or stash your own changes first.
#   tools/rename-to-house-style.sh
# Prints what it renamed and writes the list (declared in: old -> new) to build-rename/renamed.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
out=build-rename
fixes=$out/fixes
rm -rf "$fixes" && mkdir -p "$fixes"

# Only the check that renames, told where to look. Each name is judged by the .clang-tidy of the
# folder that declares it, so the core's and the tests' own names stay as they are.
tidy=(run-clang-tidy -quiet -j"$jobs" -checks='-*,readability-identifier-naming'
  -header-filter='/src/(io|ui|cli)/' -extra-arg=-Wno-unknown-warning-option)

# The compile commands of every target: the programs, tools, benches and tests (the Wine tests
# too), so that every call and every override is renamed with its declaration. Nothing needs
# building: the sources include nothing generated.
cmake -S . -B "$out/linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DPEMARO_WINE_TESTS=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
echo "Looking for names to change in the Linux build's files ..."
"${tidy[@]}" -p "$out/linux" -export-fixes "$fixes/linux.yaml" "$root/(src/(io|ui|cli)|tools|tests|bench)/" \
  >"$out/linux.log" 2>&1 || true

# The same over the Windows build, for the files only it compiles (*_win32.cpp, win32_serial_port.*).
# clang reads them as mingw-w64's g++ would, with that compiler's C++ headers.
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && qt=$(packaging/windows/build-qt.sh --cached 2>/dev/null); then
  cmake -S . -B "$out/windows" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/packaging/windows/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$qt" -DCMAKE_FIND_ROOT_PATH="$qt" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >/dev/null
  windows_args=(-extra-arg-before=--target=x86_64-w64-mingw32)
  while read -r include; do
    windows_args+=(-extra-arg=-isystem"$include")
  done < <(x86_64-w64-mingw32-g++-posix -x c++ -E -v - </dev/null 2>&1 | sed -n 's|^ \(/.*/c++.*\)$|\1|p')
  echo "Looking for names to change in the Windows build's files ..."
  "${tidy[@]}" "${windows_args[@]}" -p "$out/windows" -export-fixes "$fixes/windows.yaml" "$root/src/(io|ui|cli)/" \
    >"$out/windows.log" 2>&1 || true
else
  echo "No static Qt for Windows is cached (./dev windows): the Windows-only files are not renamed;" \
    "rename their calls by hand." >&2
fi

# A file clang could not compile would be renamed only in part: change nothing then.
if grep -h '\[clang-diagnostic-error\]' "$out"/*.log >&2; then
  echo "clang could not compile the files above; nothing was changed (the logs: $out/*.log)." >&2
  exit 1
fi
checked=$(grep -c '^clang-tidy' "$out/linux.log" || true)
[ "$checked" -gt 0 ] || { echo "clang-tidy checked no file (the log: $out/linux.log)." >&2; exit 1; }

# What is renamed, and what the check would rename but cannot (a keyword, a name made in a macro).
python3 - "$root" "$fixes" "$out/renamed.txt" <<'EOF'
import glob, re, sys, yaml
root, fixes, listing = sys.argv[1:]
renamed, left = set(), set()
for name in glob.glob(fixes + "/*.yaml"):
    for d in (yaml.safe_load(open(name)) or {}).get("Diagnostics") or []:
        m = d["DiagnosticMessage"]
        old = re.search(r"'(\w+)'", m["Message"]).group(1)
        where = m["FilePath"].removeprefix(root + "/")
        if m.get("Replacements"):
            renamed.add(f"{where}: {old} -> {m['Replacements'][0]['ReplacementText']}")
        else:
            left.add(f"{where}: {m['Message']}")
open(listing, "w").write("".join(line + "\n" for line in sorted(renamed)))
print(f"{len(renamed)} names renamed; the list: {listing}")
for line in sorted(left):
    print("left for a rename by hand:", line, file=sys.stderr)
EOF

# Each usage once, however many files saw it.
find "$fixes" -name '*.yaml' -empty -delete
clang-apply-replacements "$fixes"
./dev format
