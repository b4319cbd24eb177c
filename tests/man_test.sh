#!/usr/bin/env bash
# man_test.sh TOKSWAP PAGE...
# The usage text shown in tokswap(1) must be what "TOKSWAP -h" prints.  Then
# each man page given must render without a warning from groff (all warnings
# on) or from man itself; without groff that part is skipped (exit 77).
set -uo pipefail
binary=$1
shift
status=0

# The lines of the first example block after "The usage text", with the
# roff escapes it uses turned back into plain characters.
usage_in_page() {
  awk '/^The usage text/ { found = 1 }
       found && /^\.EE/ { exit }
       block { print }
       found && /^\.EX/ { block = 1 }' "$1" |
    sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\e/\\/g'
}

for page in "$@"; do
  [ "$(basename "$page")" = tokswap.1 ] || continue
  # Standard input from /dev/null: at a terminal tokswap says "Keyboard found".
  if diff <(usage_in_page "$page") <("$binary" -h 2>&1 < /dev/null); then
    echo "ok: usage text of $page"
  else
    echo "$page: the usage text differs from what $binary -h prints (diff above)"
    status=1
  fi
done

if ! command -v groff > /dev/null; then
  echo "groff not found"
  [ $status = 0 ] && exit 77
  exit $status
fi
for page in "$@"; do
  warnings=$(groff -ww -z -man -Tutf8 "$page" 2>&1)
  if command -v man > /dev/null; then
    warnings+=${warnings:+$'\n'}$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 > /dev/null)
  fi
  if [ -n "$warnings" ]; then
    printf '%s:\n%s\n' "$page" "$warnings"
    status=1
  else
    echo "ok: $page"
  fi
done
exit $status
