# What each part needs beyond the compiler. A missing package stops the
# configure with the line that installs it; cmake/deps.sh installs the same
# packages (keep the two lists in step).
function(vordax_missing what package option)
  message(FATAL_ERROR "${what} not found. Install it with\n"
    "  apt-get install -y ${package}\n"
    "(cmake/deps.sh does, as root)${ARGN}, or configure with -D${option}=OFF.")
endfunction()

if(VORDAX_STRTOOL)
  find_package(Threads REQUIRED)
  find_package(nlohmann_json 3 QUIET)
  if(NOT nlohmann_json_FOUND)
    vordax_missing("nlohmann-json 3, which strtool needs," nlohmann-json3-dev VORDAX_STRTOOL)
  endif()
  # strtool's config file reader (strtool.toml).
  find_package(tomlplusplus 3 CONFIG QUIET)
  if(NOT tomlplusplus_FOUND)
    vordax_missing("toml++ 3, which strtool needs for its config file," libtomlplusplus-dev VORDAX_STRTOOL)
  endif()
endif()

if(VORDAX_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    vordax_missing("GoogleTest, which the tests need," libgtest-dev VORDAX_TESTS)
  endif()
endif()

if(VORDAX_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    vordax_missing("Google Benchmark, which the benchmarks need," libbenchmark-dev VORDAX_BENCH)
  endif()
endif()

if(VORDAX_FUZZ)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
  check_cxx_source_compiles([[
    #include <cstddef>
    #include <cstdint>
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
  ]] VORDAX_HAVE_LIBFUZZER)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT VORDAX_HAVE_LIBFUZZER)
    vordax_missing("clang with libFuzzer (-fsanitize=fuzzer), which the fuzzers need,"
      "clang libclang-rt-14-dev" VORDAX_FUZZ " and configure with -DCMAKE_CXX_COMPILER=clang++ (the fuzz preset does)")
  endif()
endif()
