#!/usr/bin/env bash
# Runs vordax on a fresh copy of the bundled example and shows what it wrote.
#   examples/run.sh [BUILD_DIR]     (default: build/default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build/default}" && pwd)
for program in vordax strtool; do
  [ -x "$bin/$program" ] || { echo "run.sh: no $bin/$program: build it first (cmake --workflow --preset build)" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/vordax-example.XXXXXX")
cp -R "$here/bbs/." "$work/"
# The string file is binary; build it from its text listing.
"$bin/strtool" import "$work/strings/MODS.STR" < "$here/bbs/strings/mods.txt"
rm "$work/strings/mods.txt"

echo "== vordax in $work"
status=0
(cd "$work" && "$bin/vordax") || status=$?
printf '\n== exit status %d\n== STR_DUPE.RPT\n' "$status"
tr -d '\r' < "$work/STR_DUPE.RPT"
exit "$status"
