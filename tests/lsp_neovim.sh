#!/bin/sh
# strtool lsp in a real editor: headless Neovim runs lsp_neovim.lua in a copy
# of the example tree, with MODS.STR built from its listing and a header that
# names a text. Exit 77 (skipped) when nvim is not installed.
#   lsp_neovim.sh STRTOOL SOURCE_DIR SANITIZED(ON|OFF)
set -eu
strtool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source=$2
sanitized=$3
if ! command -v nvim >/dev/null 2>&1; then
    echo "lsp_neovim: nvim is not installed: skipped"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$source/examples/bbs" "$work/bbs"
(cd "$work/bbs/strings" && "$strtool" import MODS.STR < mods.txt)
printf '#define MSG_WELCOME 1\r\n' > "$work/bbs/src/board.h"
# The editor and the server it starts share the caps; the sanitizers need
# far more address space than they use, so they go without the memory one.
ulimit -t 60
[ "$sanitized" = ON ] || ulimit -v 2097152
wait_ms=10000
[ "$sanitized" = ON ] && wait_ms=30000
cd "$work/bbs"
HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" \
XDG_CACHE_HOME="$work/cache" STRTOOL="$strtool" LSP_WAIT_MS="$wait_ms" \
    timeout -k 5 100 nvim --headless --clean -i NONE -n -c "luafile $source/tests/lsp_neovim.lua" </dev/null
