# cmake -DGROFF=groff -DPAGES="a.1;b.8" -P OrvanCheckManPages.cmake
# Renders every page with groff's warnings all on; any warning fails.
set(failed 0)
foreach(page IN LISTS PAGES)
  execute_process(COMMAND ${GROFF} -t -man -ww -z ${page}
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT "${errors}${output}" STREQUAL "")
    message(SEND_ERROR "${page}: groff exit ${result}\n${errors}${output}")
    set(failed 1)
  else()
    message(STATUS "${page}: clean")
  endif()
endforeach()
list(LENGTH PAGES count)
if(count EQUAL 0)
  message(FATAL_ERROR "no man pages to check")
endif()
