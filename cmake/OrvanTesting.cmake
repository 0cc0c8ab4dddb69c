# orvan_add_test(<name> SOURCES ... [LIBS ...] [NAMESPACE])
#
# Declares a GoogleTest program and registers each of its cases with CTest.
# NAMESPACE runs every case in fresh IPC, network, mount and PID namespaces
# through tools/nsrun (root only), with the built programs at their fixed
# paths; such cases carry the label "integration", the others "unit", and
# the program is listed in <build>/namespace-tests.txt
# (orvan_write_namespace_tests) for tools/test-shuffled.
include(GoogleTest)
find_package(GTest REQUIRED)

function(orvan_add_test name)
  cmake_parse_arguments(ARG "NAMESPACE" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(ARG_NAMESPACE)
    target_link_libraries(${name} PRIVATE orvan_test_harness)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${ORVAN_NSRUN})
    set_property(GLOBAL APPEND PROPERTY ORVAN_NAMESPACE_TESTS "$<TARGET_FILE:${name}>")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                         PROPERTIES LABELS integration TIMEOUT ${ARG_TIMEOUT})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                         PROPERTIES LABELS unit TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()

# Writes the list of NAMESPACE test programs, one path a line; called once,
# after the last orvan_add_test.
function(orvan_write_namespace_tests)
  get_property(programs GLOBAL PROPERTY ORVAN_NAMESPACE_TESTS)
  list(JOIN programs "\n" content)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/namespace-tests.txt CONTENT "${content}\n")
endfunction()
