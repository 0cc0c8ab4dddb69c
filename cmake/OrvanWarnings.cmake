# The project's warnings: one interface target, orvan_warnings, that every
# target of the project links (programs, libraries, tests, benchmarks,
# fuzzers); see orvan_link_warnings_everywhere below.
#
# ORVAN_WERROR makes every warning an error. The presets turn it on (so CI
# stops at a new warning); a distribution build, with other compilers and
# flags, configures without it.
option(ORVAN_WERROR "Stop the build at any compiler warning" OFF)

add_library(orvan_warnings INTERFACE)
target_compile_options(orvan_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion
  # The locking rules written as annotations (common/ThreadSafety.h).
  $<$<COMPILE_LANG_AND_ID:CXX,Clang>:-Wthread-safety>
  $<$<BOOL:${ORVAN_WERROR}>:-Werror>)

# The targets defined in `dir` and the folders below it, into `out`.
function(_orvan_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _orvan_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Links orvan_warnings into every compiled target of the project; called
# once at the end of the top-level CMakeLists.txt, after every folder.
function(orvan_link_warnings_everywhere)
  _orvan_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_link_libraries(${target} PRIVATE orvan_warnings)
    endif()
  endforeach()
endfunction()
