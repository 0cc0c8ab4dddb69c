# orvan_fixed_program(<target> <directory>)
#
# Installs a program that others start by a fixed path, and registers it so
# that tools/nsrun links the built program there inside test namespaces.
function(orvan_fixed_program target directory)
  install(TARGETS ${target} DESTINATION ${directory})
  set_property(GLOBAL APPEND PROPERTY ORVAN_STAGED_PROGRAMS
               "${directory}/$<TARGET_FILE_NAME:${target}>\t$<TARGET_FILE:${target}>")
endfunction()

# Writes the list of staged programs; called once, at the end of the top level.
function(orvan_write_staged_programs)
  get_property(entries GLOBAL PROPERTY ORVAN_STAGED_PROGRAMS)
  list(JOIN entries "\n" content)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/staged-programs.txt CONTENT "${content}\n")
endfunction()
