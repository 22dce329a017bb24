#!/usr/bin/env bash
# Asks git check-ignore about every case of ignore_cases.txt and says where
# git disagrees. Run by hand when the table changes:
#   tests/cases/check_against_git.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
table=$here/ignore_cases.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ulimit -v 1048576 -t 60
export HOME=$work GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null

bad=0 checked=0 name="" repo="" current=""
declare -a paths=() wants=()

finish() {
    [ -n "$repo" ] || return 0
    local p i=0
    for p in "${paths[@]}"; do
        case $p in
            */) mkdir -p "$repo/$p" ;;
            *) mkdir -p "$repo/$(dirname "$p")" && : >"$repo/$p" ;;
        esac
    done
    local args=()
    for p in "${paths[@]}"; do args+=("${p%/}"); done
    local src line pat path got
    while IFS= read -r -d '' src && IFS= read -r -d '' line && IFS= read -r -d '' pat && IFS= read -r -d '' path; do
        if [ -z "$pat" ]; then got=none; elif [ "${pat#!}" != "$pat" ]; then got=keep; else got=ignore; fi
        checked=$((checked + 1))
        if [ "$got" != "${wants[$i]}" ]; then
            echo "$name: ${paths[$i]}: git says $got ($src:$line:$pat), the table ${wants[$i]}"
            bad=$((bad + 1))
        fi
        i=$((i + 1))
    done < <(printf '%s\0' "${args[@]}" | git -C "$repo" check-ignore --no-index -v -n -z --stdin)
    if [ "$i" -ne "${#paths[@]}" ]; then
        echo "$name: git answered $i of ${#paths[@]} paths"
        bad=$((bad + 1))
    fi
}

n=0
while IFS= read -r l; do
    n=$((n + 1))
    case $l in
        '#'* | '') ;;
        '== '*)
            finish
            name=${l#== } repo=$work/case$n paths=() wants=()
            git init -q "$repo" ;;
        'file '*) current=$repo/${l#file }; mkdir -p "$(dirname "$current")"; : >"$current" ;;
        '|') printf '\n' >>"$current" ;;
        '| '*) printf '%s\n' "${l#| }" >>"$current" ;;
        ignore\ * | keep\ * | none\ *) wants+=("${l%% *}"); paths+=("${l#* }") ;;
        *) echo "ignore_cases.txt:$n: not understood: $l"; bad=$((bad + 1)) ;;
    esac
done <"$table"
finish
echo "$checked paths, $bad where git disagrees"
[ "$bad" -eq 0 ]
