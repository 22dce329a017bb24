#!/usr/bin/env bash
# The whole job side by side with its floors, in alternating rounds.
#   bench/run.sh [ROUNDS]          (default 7)
# At 100,000 and 1,000,000 source lines it times, every output into a pipe:
#   A  vordax N=6: no line calls it; the scan, the counter and the report
#   B  vordax N=4: a disk read for every matching line
#   C  grep -c 'get_stringx(4,'        the usual tool for counting matching lines
#   R  rg -c -F 'get_stringx(4,'       ripgrep, when installed
#   W  wc -l                           counting lines and nothing else
#   D  fetch_floor: only B's file work (open, fstat, pread, close per fetch)
#   F  fetch_floor_mapped: the least possible B (source mapped, memmem per
#      call, open + fstat + pread + close per fetch)
#   E  vordax N=0: the file-0 cache against a working set far larger than it
#   X  vordax N=4 with a 30,000-record string file and text numbers to 30,000
# and prints medians, per-round ratios (median and min..max over the rounds),
# peak resident memory, how time grows, and the bytes a cross-reference pair
# costs at the peak (from two runs where every line is a pair).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-7}
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench -j8 >/dev/null)
bin=$root/build/bench
work=$(mktemp -d "${TMPDIR:-/tmp}/vordax-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
have_rg=0
command -v rg >/dev/null 2>&1 && have_rg=1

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
# Per-round ratio of two cases: "median (min..max)".
spread() {
  paste -d' ' <(cut -d' ' -f1 < "$work/$1.$3") <(cut -d' ' -f1 < "$work/$2.$3") |
    awk '{print $1 / $2}' | sort -n |
    awk '{v[NR] = $1} END {printf "%.2f (%.2f..%.2f)", v[int((NR + 1) / 2)], v[1], v[NR]}'
}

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
    if [ $have_rg = 1 ]; then measure R "$size" "$std" rg -c -F 'get_stringx(4,' BBS.C; fi
    measure W "$size" "$std" wc -l BBS.C
    measure B "$size" "$std" "$bin/vordax" BBS.C MODS.STR 4
    measure F "$size" "$std" "$bin/bench/fetch_floor_mapped" BBS.C MODS.STR 4
    measure D "$size" "$std" "$bin/bench/fetch_floor" MODS.STR FETCHES4.BIN
    measure E "$size" "$std" "$bin/vordax" BBS.C MODS.STR 0
    measure X "$size" "$wide" "$bin/vordax" BBS.C MODS.STR 4
  done
done

cases="A B C W D F E X"
[ $have_rg = 1 ] && cases="A B C R W D F E X"
echo "cores: $(nproc), rounds: $rounds, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
for size in $sizes; do
  echo
  echo "$size lines ($(du -m "$work/std$size/BBS.C" | cut -f1) MB)"
  printf '  %-2s %10s %12s\n' case "median ms" "peak RSS KB"
  for c in $cases; do printf '  %-2s %10s %12s\n' "$c" "$(med_ms $c "$size")" "$(max_kb $c "$size")"; done
  echo "  A/C = $(spread A C "$size")   (goal <= 0.5)"
  [ $have_rg = 1 ] && echo "  A/R = $(spread A R "$size")   (goal <= 0.6)"
  echo "  A/W = $(spread A W "$size")   (goal <= 2.0)"
  echo "  B/F = $(spread B F "$size")   (goal <= 1.05)"
  echo "  B/D = $(spread B D "$size")   (goal <= 1.25)"
  echo "  E hit rate: $("$bin/bench/cache_replay" "$work/std$size/MODS.STR" "$work/std$size/FETCHES0.BIN")"
done
echo
echo "growth, 1,000,000 / 100,000 lines (goal <= 12):"
for c in A B E X; do echo "  $c $(ratio "$(med_ms $c 1000000)" "$(med_ms $c 100000)")"; done

# Bytes per pair at the peak: every line a present text, at two sizes; the
# difference in peak memory over the difference in pairs.
echo
pairs_dir=$work/pairs
mkdir -p "$pairs_dir"
cp "$work/std100000/MODS.STR" "$pairs_dir/"
pair_peak() {  # LINES: prints "pairs kb"
  awk -v n="$1" 'BEGIN {for (i = 1; i <= n; i++) printf "get_stringx(4,%d);\r\n", (i * 7919) % 2000 + 1}' > "$pairs_dir/BBS.C"
  local kb pairs
  kb=$(cd "$pairs_dir" && rm -f STR_DUPE.RPT && /usr/bin/time -f %M "$bin/vordax" BBS.C MODS.STR 4 2>&1 >/dev/null | tail -n 1)
  pairs=$(awk -v n="$1" 'BEGIN {p = 0; for (i = 1; i <= n; i++) if (((i * 7919) % 2000 + 1) % 17 != 0) p++; print p}')
  echo "$pairs $kb"
}
read -r p1 k1 < <(pair_peak 1000000)
read -r p2 k2 < <(pair_peak 4000000)
echo "cross-reference pairs: peak RSS $k1 KB at $p1 pairs, $k2 KB at $p2 pairs:" \
  "$(awk -v a="$k1" -v b="$k2" -v p="$p1" -v q="$p2" 'BEGIN {printf "%.2f", (b - a) * 1024 / (q - p)}') bytes a pair (goal <= 8)"
