#!/usr/bin/env bash
# Installs what a part of the build needs and is missing (Debian packages).
#   cmake/deps.sh PART...
# PART is one of
#   lib      the store library and vordax: cmake, make, g++
#   run      lib, plus strtool's nlohmann-json and toml++ (the README's run command)
#   test     run, plus GoogleTest (the README's test command)
#   bench    run, plus Google Benchmark
#   fuzz     run, plus clang and its libFuzzer runtime
#   ci       everything .ci/run uses
#   sarif    npm and python3-jsonschema, for .ci/run's SARIF validators
# As root it runs apt-get for whatever is missing; otherwise it prints the one
# line that installs it and fails. Nothing missing: it says nothing.
# cmake/dependencies.cmake asks for the same packages at configure time.
set -euo pipefail

have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_header() { [ -e "/usr/include/$1" ] || [ -e "/usr/local/include/$1" ]; }

missing=()
need() {  # need PACKAGE TEST ARG
  local package=$1
  shift
  "$@" || missing+=("$package")
}

part_lib() {
  need cmake have_cmd cmake
  need make have_cmd make
  need g++ have_cmd g++
}
part_run() {
  part_lib
  need nlohmann-json3-dev have_header nlohmann/json.hpp
  need libtomlplusplus-dev have_header toml++/toml.h
}
part_test() {
  part_run
  need libgtest-dev have_header gtest/gtest.h
}
part_bench() {
  part_run
  need libbenchmark-dev have_header benchmark/benchmark.h
}
fuzz_runtime() { ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; }
part_fuzz() {
  part_run
  need clang have_cmd clang++
  need libclang-rt-14-dev fuzz_runtime
}
part_ci() {
  part_test
  part_bench
  part_fuzz
  need valgrind have_cmd valgrind
  need pkg-config have_cmd pkg-config
  need man-db have_cmd man
  need ripgrep have_cmd rg
  need neovim have_cmd nvim
}
# Debian's own python3, which python3-jsonschema serves (another python3 may come first on PATH).
have_jsonschema() { [ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import jsonschema' >/dev/null 2>&1; }
part_sarif() {
  need npm have_cmd npm
  need python3-jsonschema have_jsonschema
}

[ $# -gt 0 ] || { echo "usage: cmake/deps.sh lib|run|test|bench|fuzz|ci|sarif..." >&2; exit 2; }
for part in "$@"; do
  case "$part" in
    lib|run|test|bench|fuzz|ci|sarif) "part_$part" ;;
    *) echo "deps.sh: unknown part '$part' (lib, run, test, bench, fuzz, ci, sarif)" >&2; exit 2 ;;
  esac
done
[ ${#missing[@]} -gt 0 ] || exit 0

# Each package once, in the order first asked for.
declare -A seen=()
packages=()
for p in "${missing[@]}"; do
  [ -n "${seen[$p]:-}" ] || { seen[$p]=1; packages+=("$p"); }
done

if [ "$(id -u)" -ne 0 ] || ! have_cmd apt-get; then
  echo "deps.sh: missing packages; install them with: sudo apt-get install -y ${packages[*]}" >&2
  exit 1
fi
echo "deps.sh: installing ${packages[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
