#!/usr/bin/env bash
# Renders each man page given and fails on any warning from groff (all
# warnings on) or from man itself.  Exits 77 (skipped) without groff.
set -uo pipefail
command -v groff > /dev/null || { echo "groff not found"; exit 77; }
status=0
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
