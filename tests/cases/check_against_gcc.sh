#!/usr/bin/env bash
# Compiles every case of c_constants.txt with gcc and says where gcc disagrees:
# a constant case must compile as an integer constant expression (or #if) of
# the stated type and value; a "no" case must be refused. Run by hand when the
# table changes:  tests/cases/check_against_gcc.sh [-v]
set -u
here=$(cd "$(dirname "$0")" && pwd)
table=$here/c_constants.txt
verbose=${1:-}
cc=${CC:-gcc}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ulimit -v 1048576 -t 60  # each compiler run: 1 GiB, a minute

std=(-std=c2x -Wno-multichar)
strict=("${std[@]}" -pedantic-errors -Werror -Wall -Wextra -Wshift-overflow=2 -Wno-parentheses)

ull() {  # a decimal value as an unsigned long long expression
    case $1 in -*) echo "(0ull - ${1#-}ull)" ;; *) echo "${1}ull" ;; esac
}
typecode() { case $1 in int) echo 1 ;; uint) echo 2 ;; long) echo 3 ;; ulong) echo 4 ;; esac; }

consts=$work/consts.c dirs=$work/dirs.c
printf '#define TYPE(x) _Generic(+(x), int: 1, unsigned: 2, long: 3, long long: 3, unsigned long: 4, unsigned long long: 4, default: 0)\n' >"$consts"
: >"$dirs"
declare -A at_line dir_line
n=0 bad=0 checked=0
while IFS= read -r line; do
    n=$((n + 1))
    case $line in '#'* | '') continue ;; esac
    read -r mode type value expr <<<"$line"
    checked=$((checked + 1))
    if [ "$type" = no ]; then
        f=$work/no$n.c
        if [ "$mode" = e ]; then
            printf 'enum { probe = (%s) != 0 };\n' "$expr" >"$f"
            out=$($cc "${strict[@]}" -fsyntax-only "$f" 2>&1) && { echo "gcc accepts (we refuse): $expr"; bad=$((bad + 1)); continue; }
        else
            printf '#if %s\n#endif\n' "$expr" >"$f"
            out=$($cc "${strict[@]}" -E "$f" -o /dev/null 2>&1) && { echo "gcc accepts #if (we refuse): $expr"; bad=$((bad + 1)); continue; }
        fi
        [ -n "$verbose" ] && echo "refused as expected: $mode $expr: $(grep -m1 -E 'error' <<<"$out")"
        continue
    fi
    if [ "$mode" = e ]; then
        printf '_Static_assert(TYPE(%s) == %s && (unsigned long long)(%s) == %s, "");\n' \
            "$expr" "$(typecode "$type")" "$expr" "$(ull "$value")" >>"$consts"
        at_line[$(wc -l <"$consts")]="$expr"
    else
        case $type in
            long) v=${value}; [ "$v" = -9223372036854775808 ] && v='-9223372036854775807 - 1'; s=1 ;;
            ulong) v=${value}u; s=0 ;;
        esac
        printf '#if !((%s) == (%s) && (((%s) - (%s) - 1) < 0) == %s)\n#error wrong\n#endif\n' \
            "$expr" "$v" "$expr" "$expr" "$s" >>"$dirs"
        l=$(wc -l <"$dirs")
        dir_line[$((l - 2))]="$expr" dir_line[$((l - 1))]="$expr"  # the #if, the #error
    fi
done <"$table"

report() {  # file, name of the line map, what a diagnostic means
    local -n map=$2
    local seen=""
    while IFS=: read -r _ l _; do
        case " $seen " in *" $l "*) continue ;; esac
        seen="$seen $l"
        [ -n "${map[$l]:-}" ] || continue
        echo "$3: ${map[$l]}"
        bad=$((bad + 1))
    done < <(grep -E "^$1:[0-9]+:[0-9]+: (error|warning)" "$work/out")
}
$cc "${std[@]}" -pedantic-errors -fsyntax-only "$consts" >"$work/out" 2>&1
report "$consts" at_line "gcc gives another value, type or no constant"
$cc "${std[@]}" -pedantic-errors -E "$dirs" -o /dev/null >"$work/out" 2>&1
report "$dirs" dir_line "gcc's #if gives another value or type"
[ -n "$verbose" ] && cat "$work/out"
echo "$checked cases, $bad where gcc disagrees"
[ "$bad" -eq 0 ]
