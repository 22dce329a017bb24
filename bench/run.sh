#!/usr/bin/env bash
# The whole job side by side with its floors, in alternating rounds.
#   bench/run.sh [ROUNDS]          (default 7)
# At 100,000 and 1,000,000 source lines it times:
#   A  vordax N=6: no line calls it; the scan, the counter and the report
#   B  vordax N=4: a disk read for every matching line
#   C  grep -c 'get_stringx(4,' into a pipe: the floor for reading and matching
#   D  fetch_floor: only B's file work (open, seek, read, close per fetch)
#   E  vordax N=0: the file-0 cache against a working set far larger than it
#   W  vordax N=4 with a 30,000-record string file and text numbers to 30,000
# and prints the medians, A/C, B/D, peak resident memory and how time grows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-7}
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
bin=$root/build/bench
work=$(mktemp -d "${TMPDIR:-/tmp}/vordax-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }

# measure CASE SIZE DIR COMMAND...: appends "ns kb" to $work/CASE.SIZE
measure() {
  local name=$1 size=$2 dir=$3
  shift 3
  rm -f "$dir/STR_DUPE.RPT"
  local t0 t1
  t0=$(now)
  (cd "$dir" && /usr/bin/time -f %M -o "$work/mem" "$@" | cat >/dev/null)
  t1=$(now)
  echo "$((t1 - t0)) $(tail -n 1 "$work/mem")" >> "$work/$name.$size"
}

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
med_ms() { cut -d' ' -f1 < "$work/$1.$2" | median | awk '{printf "%.1f", $1 / 1e6}'; }
max_kb() { cut -d' ' -f2 < "$work/$1.$2" | sort -n | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

sizes="100000 1000000"
for size in $sizes; do
  mkdir -p "$work/std$size" "$work/wide$size"
  "$bin/bench/make_bench_input" "$work/std$size" "$size" 2500 3000
  "$bin/bench/make_bench_input" "$work/wide$size" "$size" 30000 30000
done

for round in $(seq "$rounds"); do
  for size in $sizes; do
    std=$work/std$size wide=$work/wide$size
    measure A "$size" "$std" "$bin/vordax" BBS.C MODS.STR 6
    measure C "$size" "$std" grep -c 'get_stringx(4,' BBS.C
    measure B "$size" "$std" "$bin/vordax" BBS.C MODS.STR 4
    measure D "$size" "$std" "$bin/bench/fetch_floor" MODS.STR FETCHES4.BIN
    measure E "$size" "$std" "$bin/vordax" BBS.C MODS.STR 0
    measure W "$size" "$wide" "$bin/vordax" BBS.C MODS.STR 4
  done
done

echo "cores: $(nproc), rounds: $rounds"
for size in $sizes; do
  echo
  echo "$size lines ($(du -m "$work/std$size/BBS.C" | cut -f1) MB)"
  printf '  %-2s %10s %12s\n' case "median ms" "peak RSS KB"
  for c in A B C D E W; do printf '  %-2s %10s %12s\n' "$c" "$(med_ms $c "$size")" "$(max_kb $c "$size")"; done
  echo "  A/C = $(ratio "$(med_ms A "$size")" "$(med_ms C "$size")")   (goal <= 2.0)"
  echo "  B/D = $(ratio "$(med_ms B "$size")" "$(med_ms D "$size")")   (goal <= 1.25)"
  echo "  E hit rate: $("$bin/bench/cache_replay" "$work/std$size/MODS.STR" "$work/std$size/FETCHES0.BIN")"
done
echo
echo "growth, 1,000,000 / 100,000 lines (goal <= 12):"
for c in A B E W; do echo "  $c $(ratio "$(med_ms $c 1000000)" "$(med_ms $c 100000)")"; done
