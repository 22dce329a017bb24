#!/usr/bin/env bash
# strtool check against ripgrep and grep on board-like trees, in alternating
# rounds: check on all cores against `rg -c get_stringx` (all cores too), and
# check -j1 against `grep -rc get_stringx`. Prints medians with their spread
# (lowest and highest round), the two ratios and check's peak resident memory.
#   bench/check_run.sh [ROUNDS] [SIZES]
# SIZES is a list of FILES:LINES, default "2000:1000000 10000:10000000".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-7}
sizes=${2:-"2000:1000000 10000:10000000"}
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
bin=$root/build/bench
work=$(mktemp -d "${TMPDIR:-/tmp}/vordax-check-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
command -v rg >/dev/null || { echo "check_run: needs ripgrep (rg)" >&2; exit 1; }

binds=(--bind 0=strings/MAIN.STR --bind 3=strings/MSG3.STR --bind 4=strings/MODS.STR)
now() { date +%s%N; }

# measure CASE SIZE COMMAND...: appends "ns kb" to $work/CASE.SIZE; the
# exit status is not checked (check finds errors on purpose, grep may find none).
measure() {
  local name=$1 size=$2
  shift 2
  local t0 t1
  t0=$(now)
  (cd "$work/tree$size" && /usr/bin/time -f %M -o "$work/mem" "$@" 2>/dev/null | cat >/dev/null) || true
  t1=$(now)
  echo "$((t1 - t0)) $(tail -n 1 "$work/mem")" >> "$work/$name.$size"
}

stat_ms() {  # median, lowest, highest in ms
  cut -d' ' -f1 < "$work/$1.$2" | sort -n |
    awk '{v[NR] = $1} END {printf "%.1f %.1f %.1f", v[int((NR + 1) / 2)] / 1e6, v[1] / 1e6, v[NR] / 1e6}'
}
max_kb() { cut -d' ' -f2 < "$work/$1.$2" | sort -n | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

for s in $sizes; do
  files=${s%%:*} lines=${s##*:}
  mkdir -p "$work/tree$lines"
  t0=$(now)
  "$bin/bench/make_check_tree" "$work/tree$lines" "$files" "$lines"
  echo "tree of $files files, $lines lines: $(du -sm "$work/tree$lines" | cut -f1) MB, made in $(( ($(now) - t0) / 1000000 )) ms"
  # One untimed pass of each, so every case reads from the page cache.
  (cd "$work/tree$lines" && "$bin/strtool" check "${binds[@]}" >/dev/null 2>&1 || true; rg -c get_stringx >/dev/null || true)
done

for round in $(seq "$rounds"); do
  for s in $sizes; do
    size=${s##*:}
    measure check "$size" "$bin/strtool" check "${binds[@]}"
    measure rg "$size" rg -c get_stringx
    measure check1 "$size" "$bin/strtool" check -j1 "${binds[@]}"
    measure grep "$size" grep -rc get_stringx .
  done
done

echo "cores: $(nproc), rounds: $rounds; ms as median (lowest..highest)"
for s in $sizes; do
  size=${s##*:}
  echo
  echo "$size lines"
  for c in check rg check1 grep; do
    read -r med lo hi <<< "$(stat_ms $c "$size")"
    printf '  %-7s %9s ms  (%s..%s)  peak RSS %s KB\n' "$c" "$med" "$lo" "$hi" "$(max_kb $c "$size")"
  done
  read -r c_med c_lo c_hi <<< "$(stat_ms check "$size")"
  read -r r_med r_lo r_hi <<< "$(stat_ms rg "$size")"
  read -r j_med j_lo j_hi <<< "$(stat_ms check1 "$size")"
  read -r g_med g_lo g_hi <<< "$(stat_ms grep "$size")"
  echo "  check/rg       = $(ratio "$c_med" "$r_med")  (spread $(ratio "$c_lo" "$r_hi")..$(ratio "$c_hi" "$r_lo"); goal <= 1.0)"
  echo "  check -j1/grep = $(ratio "$j_med" "$g_med")  (spread $(ratio "$j_lo" "$g_hi")..$(ratio "$j_hi" "$g_lo"); goal <= 1.5)"
done
