#!/usr/bin/env bash
# The manual (docs/manual.md) and the man pages say what the programs do; the programs' own
# help is what they do. Each option, each exit status and each setting must be in all of them,
# so that a change to one is seen to be missing from the others.
#   check_docs.sh CLI SOURCE_DIR
set -euo pipefail
cli=$1 src=$2
manual=$src/docs/manual.md man_cli=$src/docs/man/pemarosetband-cli.1 man_window=$src/docs/man/pemarosetband.1
failed=0
fail() { echo "$*" >&2; failed=1; }
options() { grep -o -- '--[a-z][a-z-]*[a-z]' | sort -u; }
unman() { sed 's/\\-/-/g; s/\\f[BIRP]//g' "$1"; }

help=$("$cli" --help)
for command in ports read write history restore export; do help+=$'\n'$("$cli" "$command" --help); done
program_options=$(options <<<"$help")
[ -n "$program_options" ] || fail "the program's help names no option"

# Each text is taken whole first: a reader that stops early (awk's exit, grep -q) must not leave
# a writer to die of SIGPIPE, which pipefail would report as a failure.
cli_page=$(unman "$man_cli")
window_page=$(unman "$man_window")
man_options=$(options <<<"$cli_page")
manual_options=$(options <"$manual")
for option in $program_options; do
  grep -qx -- "$option" <<<"$man_options" || fail "$option is in the program's help but not in pemarosetband-cli.1"
  grep -qx -- "$option" <<<"$manual_options" || fail "$option is in the program's help but not in docs/manual.md"
done
for option in $man_options; do
  grep -qx -- "$option" <<<"$program_options" || fail "pemarosetband-cli.1 names $option, which the program does not know"
done

# The exit statuses the help lists, each in the man page's EXIT STATUS and the manual's list.
paragraph() { awk -v start="$1" 'index($0, start) { on = 1 } on && /^$/ { exit } on'; }
statuses=$(paragraph 'Exit status:' <<<"$help" | grep -oE '(^|[ ,;(])[0-9]+ [a-z]' | grep -oE '[0-9]+' | sort -un)
[ "$(wc -w <<<"$statuses")" -ge 2 ] || fail "the program's help lists no exit statuses"
man_statuses=$(awk '/^\.SH EXIT STATUS/ { on = 1; next } on && /^\.SH/ { exit } on' <<<"$cli_page")
manual_statuses=$(paragraph 'Exit status:' <"$manual")
for status in $statuses; do
  grep -qE "(^|[^0-9x])$status([^0-9]|$)" <<<"$man_statuses" ||
    fail "exit status $status is not in pemarosetband-cli.1's EXIT STATUS"
  grep -qE "(^|[^0-9x])$status([^0-9]|$)" <<<"$manual_statuses" ||
    fail "exit status $status is not in docs/manual.md's exit statuses"
done

# The settings the manual's example file shows, each in the window's man page.
settings=$(awk '/^```ini/ { on = 1; next } on && /^```/ { exit } on' "$manual" | grep -oE '^[A-Z][A-Za-z]+=' | tr -d = | sort -u)
[ -n "$settings" ] || fail "docs/manual.md shows no settings file"
for key in $settings; do
  grep -qw -- "$key" <<<"$window_page" || fail "the setting $key is in docs/manual.md but not in pemarosetband.1"
done

[ "$failed" = 0 ] && echo "the manual, the man pages and the program's help agree"
exit "$failed"
