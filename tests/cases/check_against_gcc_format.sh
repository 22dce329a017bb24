#!/usr/bin/env bash
# Compiles every call of format_cases.txt with gcc -Wformat and says where
# gcc disagrees: an "ok" or "writes" call must compile without a format
# warning, every other one must draw one. Run by hand when the table changes:
#   tests/cases/check_against_gcc_format.sh [-v]
set -u
here=$(cd "$(dirname "$0")" && pwd)
table=$here/format_cases.txt
verbose=${1:-}
cc=${CC:-gcc}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ulimit -v 1048576 -t 60

src=$work/calls.c
printf '#include <stdio.h>\n#include <stddef.h>\n#include <stdint.h>\n#include <wchar.h>\n#include <sys/types.h>\n#include <time.h>\n' >"$src"
declare -A case_at want_at
n=0 checked=0 bad=0
while IFS= read -r line; do
    n=$((n + 1))
    case $line in
        '#'* | '') continue ;;
        'decl '*)
            read -r _ name type <<<"$line"
            printf 'extern __typeof__(%s) %s;\n' "$type" "$name" >>"$src"
            continue ;;
    esac
    verdict=${line%% *}
    rest=${line#* }
    fmt=${rest%%\" *}\"
    [ "$fmt" = "$rest\"" ] && fmt=$rest  # a call without arguments
    args=${rest:${#fmt}}
    args=${args# }
    printf 'void case_%d(void) { printf(%s%s); }\n' "$n" "$fmt" "${args:+, $args}" >>"$src"
    l=$(wc -l <"$src")
    case_at[$l]=$line want_at[$l]=$verdict
    checked=$((checked + 1))
done <"$table"

$cc -std=gnu2x -Wall -Wformat -Wno-format-zero-length -fsyntax-only "$src" >"$work/out" 2>&1
declare -A warned
while IFS=: read -r _ l _ rest; do
    case $rest in *Wformat*) warned[$l]=1 ;; esac
done < <(grep -E '^[^:]+:[0-9]+:[0-9]+: (warning|error)' "$work/out")
for l in "${!case_at[@]}"; do
    want=${want_at[$l]}
    got=${warned[$l]:+warns}
    case $want in ok | writes) expect="" ;; *) expect=warns ;; esac
    if [ "${got:-}" != "$expect" ]; then
        echo "gcc ${got:-is silent}: ${case_at[$l]}"
        bad=$((bad + 1))
    fi
done
[ -n "$verbose" ] && cat "$work/out"
echo "$checked calls, $bad where gcc disagrees"
[ "$bad" -eq 0 ]
