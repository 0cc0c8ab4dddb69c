# Build options shared by every target: warnings, sanitizers, fuzzing.
option(ORVAN_BUILD_TESTS "Build the unit and integration tests" ON)
option(ORVAN_BUILD_BENCHMARKS "Build the benchmarks" ON)
option(ORVAN_BUILD_FUZZERS "Build the libFuzzer targets (needs clang)" OFF)
set(ORVAN_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined or thread")

include(${CMAKE_CURRENT_LIST_DIR}/OrvanWarnings.cmake)

if(ORVAN_SANITIZE)
  add_compile_options(-fsanitize=${ORVAN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ORVAN_SANITIZE})
endif()

if(ORVAN_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ORVAN_BUILD_FUZZERS needs clang (CC=clang CXX=clang++)")
  endif()
  # Everything is instrumented for coverage and checked by ASan and UBSan, so
  # a fuzzer sees every read beyond a buffer in the code it reaches; only the
  # fuzz targets link libFuzzer itself (orvan_add_fuzzer).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
