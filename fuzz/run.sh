#!/usr/bin/env bash
# Builds the fuzzers with clang and runs each for a bounded time, side by side.
# Fails on any crash, leak or sanitizer report.
#   fuzz/run.sh [SECONDS]     (default 30 each)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
(cd "$root" && cmake --preset fuzz >/dev/null && cmake --build --preset fuzz >/dev/null)
work=$(mktemp -d "${TMPDIR:-/tmp}/vordax-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
pids=()
for target in fuzz_text_reader fuzz_scan_line fuzz_string_file fuzz_cache fuzz_check_lexer fuzz_check_expr fuzz_lsp_server; do
  mkdir -p "$work/$target"
  # New inputs go to the scratch corpus; the committed seeds are only read.
  # What a target writes goes to the scratch folder, removed at the end.
  (cd "$work" && TMPDIR="$work" "$root/build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "$work/$target" "$root/fuzz/corpus/$target" > "$work/$target.log" 2>&1) &
  pids+=($!)
done
status=0
i=0
for target in fuzz_text_reader fuzz_scan_line fuzz_string_file fuzz_cache fuzz_check_lexer fuzz_check_expr fuzz_lsp_server; do
  if wait "${pids[$i]}"; then
    echo "fuzz: $target: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target.log" | grep -o '[0-9]*$') runs, no finding"
  else
    status=1
    echo "fuzz: $target FAILED"
    tail -n 40 "$work/$target.log"
    ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* 2>/dev/null || true
  fi
  i=$((i + 1))
done
exit $status
