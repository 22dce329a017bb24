#!/usr/bin/env bash
# Uses the store library the three ways a board program would, in a fresh
# temporary folder, and checks that each message printer prints exactly
# examples/message_printer/expected.txt:
#   1. the installed package, with find_package(vordax CONFIG)
#   2. the installed vordax.pc, with pkg-config and a plain cc
#   3. this source tree as a subproject, with add_subdirectory
# Also checks that the install holds exactly the expected files and that a C
# file including only <vordax/string_store.h> builds as strict C99.
#   examples/consumer_check.sh [BUILD_DIR]     (default: build/default, built)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build/default}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vordax-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT
strict=(-std=c99 -Wall -Wextra -pedantic -Werror)
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

echo "consumer: install into an empty prefix"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > /dev/null
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
shared=$(cache_value BUILD_SHARED_LIBS)
case "$shared" in
  ON|on|1|TRUE|true|YES|yes) libs="$libdir/libvordax_string_store.so
$libdir/libvordax_string_store.so.2
$libdir/libvordax_string_store.so.2.0" ;;
  *) libs="$libdir/libvordax_string_store.a" ;;
esac
expected=$(sort <<EOF
bin/strtool
bin/vordax
include/vordax/string_store.h
$libdir/cmake/vordax/vordaxConfig.cmake
$libdir/cmake/vordax/vordaxConfigVersion.cmake
$libdir/cmake/vordax/vordaxTargets-CONFIG.cmake
$libdir/cmake/vordax/vordaxTargets.cmake
$libs
$libdir/pkgconfig/vordax.pc
share/man/man1/strtool.1
share/man/man1/vordax.1
share/man/man3/string_store.3
EOF
)
installed=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||; s|vordaxTargets-[a-z]*\.cmake$|vordaxTargets-CONFIG.cmake|' | sort)
if [ "$installed" != "$expected" ]; then
  echo "consumer: the install differs from what it should hold (- expected, + installed):" >&2
  diff <(echo "$expected") <(echo "$installed") >&2 || true
  exit 1
fi

# The two string files, built with the installed strtool.
data=$work/data
mkdir -p "$data"
"$prefix/bin/strtool" import "$data/MAIN.STR" < "$here/message_printer/main.txt"
"$prefix/bin/strtool" import "$data/MODS.STR" < "$here/bbs/strings/mods.txt"
export LD_LIBRARY_PATH="$prefix/$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

check_output() {  # check_output NAME PROGRAM
  if ! "$2" "$data" > "$work/$1.out"; then
    echo "consumer: $1: the message printer failed" >&2
    exit 1
  fi
  if ! diff -u "$here/message_printer/expected.txt" "$work/$1.out" >&2; then
    echo "consumer: $1: output differs from examples/message_printer/expected.txt" >&2
    exit 1
  fi
  echo "consumer: $1: output as expected"
}

echo "consumer: find_package"
cmake -S "$here/message_printer" -B "$work/find_package" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-Werror" > /dev/null
cmake --build "$work/find_package" > /dev/null
check_output find_package "$work/find_package/message_printer"

echo "consumer: pkg-config and cc"
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
mkdir -p "$work/pkg-config"
# shellcheck disable=SC2046  # the flags are words
cc "${strict[@]}" $(pkg-config --cflags vordax) "$here/message_printer/message_printer.c" \
  -o "$work/pkg-config/message_printer" $(pkg-config --libs vordax)
check_output pkg-config "$work/pkg-config/message_printer"
# A file that includes nothing but the header, compiled and linked.
cat > "$work/pkg-config/header_only.c" <<'EOF'
#include <vordax/string_store.h>

int main(void)
{
    /* File number 7 does not exist: every call gives its "nothing" result. */
    if (open_string_file(VORDAX_MAX_STRING_FILES, 0, "MODS.STR", 0) != -1) return 1;
    if (fetch_string(VORDAX_MAX_STRING_FILES, 1)[0] != '\0') return 1;
    return string_count(VORDAX_MAX_STRING_FILES) + cache_hit_rate();
}
EOF
# shellcheck disable=SC2046
cc "${strict[@]}" $(pkg-config --cflags vordax) "$work/pkg-config/header_only.c" \
  -o "$work/pkg-config/header_only" $(pkg-config --libs vordax)
"$work/pkg-config/header_only"
echo "consumer: header alone: strict C99 builds and runs"

echo "consumer: add_subdirectory"
cmake -S "$here/message_printer" -B "$work/subproject" -DVORDAX_SOURCE_DIR="$root" \
  -DCMAKE_C_FLAGS="-Werror" > /dev/null
cmake --build "$work/subproject" -j 8 > /dev/null
if [ -e "$work/subproject/vordax/tests" ]; then
  echo "consumer: add_subdirectory: the tests were configured in a subproject" >&2
  exit 1
fi
check_output add_subdirectory "$work/subproject/message_printer"
