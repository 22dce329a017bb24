#!/usr/bin/env bash
# strtool check against ripgrep and grep, in alternating rounds, every
# command pinned to the same cores (CORES, default 11-14) and its output
# going into a pipe: check on all those cores against rg (all of them too),
# and check -j1 against grep -r. Prints medians with their spread (lowest and
# highest round), the two ratios and check's peak resident memory.
#   bench/check_run.sh [ROUNDS] [SIZES]
# SIZES is a list of FILES:LINES for generated board trees, and the word
# "linux" for the Linux 6.1 tree of the linux-source-6.1 package
# (/usr/src/linux-source-6.1.tar.xz, unpacked into a temporary folder; the
# case is skipped when the package is absent), checked with --call writel.
# Default "2000:1000000 10000:10000000". With the 1,000,000-line tree it also
# times a session's update of one 2,000-line file (bench/check_update.cc).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-7}
sizes=${2:-"2000:1000000 10000:10000000"}
cores=${CORES:-11-14}
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
bin=$root/build/bench
work=$(mktemp -d "${TMPDIR:-/tmp}/vordax-check-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
command -v rg >/dev/null || { echo "check_run: needs ripgrep (rg)" >&2; exit 1; }
pin() { taskset -c "$cores" "$@"; }

binds=(--bind 0=strings/MAIN.STR --bind 3=strings/MSG3.STR --bind 4=strings/MODS.STR)
now() { date +%s%N; }

# measure CASE TREE COMMAND...: appends "ns kb" to $work/CASE.TREE; the
# exit status is not checked (check finds errors on purpose, grep may find none).
measure() {
  local name=$1 tree=$2
  shift 2
  local t0 t1
  t0=$(now)
  (cd "$work/tree$tree" && pin /usr/bin/time -f %M -o "$work/mem" "$@" 2>/dev/null | cat >/dev/null) || true
  t1=$(now)
  echo "$((t1 - t0)) $(tail -n 1 "$work/mem")" >> "$work/$name.$tree"
}

stat_ms() {  # median, lowest, highest in ms
  cut -d' ' -f1 < "$work/$1.$2" | sort -n |
    awk '{v[NR] = $1} END {printf "%.1f %.1f %.1f", v[int((NR + 1) / 2)] / 1e6, v[1] / 1e6, v[NR] / 1e6}'
}
max_kb() { cut -d' ' -f2 < "$work/$1.$2" | sort -n | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

trees=()
for s in $sizes; do
  if [ "$s" = linux ]; then
    package=/usr/src/linux-source-6.1.tar.xz
    if [ ! -f "$package" ]; then
      echo "linux: $package is not there (apt-get install linux-source-6.1); skipped"
      continue
    fi
    t0=$(now)
    mkdir -p "$work/treelinux"
    tar -xJf "$package" -C "$work/treelinux" --strip-components=1
    echo "linux 6.1 tree: $(find "$work/treelinux" -name '*.[ch]' | wc -l) .c/.h files, unpacked in $(( ($(now) - t0) / 1000000 )) ms"
    trees+=(linux)
    continue
  fi
  files=${s%%:*} lines=${s##*:}
  mkdir -p "$work/tree$lines"
  t0=$(now)
  "$bin/bench/make_check_tree" "$work/tree$lines" "$files" "$lines"
  echo "tree of $files files, $lines lines: $(du -sm "$work/tree$lines" | cut -f1) MB, made in $(( ($(now) - t0) / 1000000 )) ms"
  trees+=("$lines")
done

# What each case runs, by tree.
check_args() { if [ "$1" = linux ]; then echo --call writel; else echo "${binds[@]}"; fi; }
word_args() { if [ "$1" = linux ]; then echo -w writel; else echo get_stringx; fi; }

for t in "${trees[@]}"; do
  # One untimed pass of each, so every case reads from the page cache.
  # shellcheck disable=SC2046
  (cd "$work/tree$t" && "$bin/strtool" check $(check_args "$t") >/dev/null 2>&1 || true
   rg -c $(word_args "$t") >/dev/null || true; grep -rc $(word_args "$t") . >/dev/null || true)
done

for round in $(seq "$rounds"); do
  for t in "${trees[@]}"; do
    # shellcheck disable=SC2046
    measure check "$t" "$bin/strtool" check $(check_args "$t")
    # shellcheck disable=SC2046
    measure rg "$t" rg -c $(word_args "$t")
    # shellcheck disable=SC2046
    measure check1 "$t" "$bin/strtool" check -j1 $(check_args "$t")
    # shellcheck disable=SC2046
    measure grep "$t" grep -rc $(word_args "$t") .
  done
done

echo "cores: $cores ($(pin nproc) of $(nproc)), rounds: $rounds; ms as median (lowest..highest)"
for t in "${trees[@]}"; do
  echo
  if [ "$t" = linux ]; then
    echo "linux 6.1, --call writel against -w writel"; rg_goal=2.0 grep_goal=2.0 rss_goal="256 MiB"
  else
    echo "$t lines"; rg_goal=1.0 grep_goal=1.3
    if [ "$t" -le 1000000 ]; then rss_goal="32 MiB"; else rss_goal="64 MiB"; fi
  fi
  for c in check rg check1 grep; do
    read -r med lo hi <<< "$(stat_ms $c "$t")"
    printf '  %-7s %9s ms  (%s..%s)  peak RSS %s KB\n' "$c" "$med" "$lo" "$hi" "$(max_kb $c "$t")"
  done
  read -r c_med c_lo c_hi <<< "$(stat_ms check "$t")"
  read -r r_med r_lo r_hi <<< "$(stat_ms rg "$t")"
  read -r j_med j_lo j_hi <<< "$(stat_ms check1 "$t")"
  read -r g_med g_lo g_hi <<< "$(stat_ms grep "$t")"
  echo "  check/rg       = $(ratio "$c_med" "$r_med")  (spread $(ratio "$c_lo" "$r_hi")..$(ratio "$c_hi" "$r_lo"); goal <= $rg_goal)"
  echo "  check -j1/grep = $(ratio "$j_med" "$g_med")  (spread $(ratio "$j_lo" "$g_hi")..$(ratio "$j_hi" "$g_lo"); goal <= $grep_goal)"
  echo "  peak RSS of check: $(( $(max_kb check "$t") / 1024 )) MiB (goal < $rss_goal)"
  if [ "$t" = 1000000 ]; then
    pin "$bin/bench/check_update" "$work/tree$t" 41 | sed 's/^/  /'
    echo "  (goal: median <= 20 ms)"
  fi
done
