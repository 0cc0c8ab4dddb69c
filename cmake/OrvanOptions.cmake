# Build options shared by every target: warnings, sanitizers, fuzzing.
option(ORVAN_BUILD_TESTS "Build the unit and integration tests" ON)
option(ORVAN_BUILD_BENCHMARKS "Build the benchmarks" ON)
option(ORVAN_BUILD_FUZZERS "Build the libFuzzer targets (needs clang)" OFF)
set(ORVAN_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined or thread")

add_compile_options(-Wall -Wextra)

if(ORVAN_SANITIZE)
  add_compile_options(-fsanitize=${ORVAN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ORVAN_SANITIZE})
endif()

if(ORVAN_BUILD_FUZZERS AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ORVAN_BUILD_FUZZERS needs clang (CC=clang CXX=clang++)")
endif()
