# Man pages: scdoc sources in packaging/man, one page per installed program.
# The pages come from the package manifest (packaging/manifest): each entry
# under share/man names a page and the target it documents; a page is built
# and installed only when the build has that target.
option(ORVAN_BUILD_MANPAGES "Build and install the man pages (needs scdoc)" ON)

# orvan_man_pages(<manifest> <source dir>)
#
# Adds the target orvan_man_pages (part of `all`) that turns every listed
# page's <source dir>/<page>.<section>.scd into roff under
# <build>/man/man<section>, and installs those pages under the man directory.
# Call it after every program target is declared (it tests `if(TARGET)`).
function(orvan_man_pages manifest source_dir)
  if(NOT ORVAN_BUILD_MANPAGES)
    return()
  endif()
  find_program(ORVAN_SCDOC scdoc REQUIRED)
  file(STRINGS ${manifest} lines REGEX "^/[^ ]*/share/man/man[0-9]/")
  set(pages)
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^[^ ]*/man([0-9])/([^ /]+)\\.[0-9]\\.gz +[^ ]+ +[0-7]+ +([^ ]+)" match
           "${line}")
    if(NOT match)
      message(FATAL_ERROR "${manifest}: cannot read the man page entry \"${line}\"")
    endif()
    set(section ${CMAKE_MATCH_1})
    set(page ${CMAKE_MATCH_2})
    set(target ${CMAKE_MATCH_3})
    if(NOT target STREQUAL "-" AND NOT TARGET ${target})
      continue()
    endif()
    set(source ${source_dir}/${page}.${section}.scd)
    set(output ${PROJECT_BINARY_DIR}/man/man${section}/${page}.${section})
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DSCDOC=${ORVAN_SCDOC} -DINPUT=${source} -DOUTPUT=${output}
              -P ${PROJECT_SOURCE_DIR}/cmake/OrvanScdoc.cmake
      DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/OrvanScdoc.cmake
      COMMENT "Man page ${page}(${section})" VERBATIM)
    install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
    list(APPEND pages ${output})
  endforeach()
  add_custom_target(orvan_man_pages ALL DEPENDS ${pages})
  set_property(GLOBAL PROPERTY ORVAN_MAN_PAGES "${pages}")
endfunction()

# Registers the test man_pages_render: every built page renders with no groff
# warning. Call after orvan_man_pages.
function(orvan_check_man_pages_test)
  get_property(pages GLOBAL PROPERTY ORVAN_MAN_PAGES)
  add_test(NAME man_pages_render
           COMMAND ${CMAKE_COMMAND} -DGROFF=${ORVAN_GROFF} "-DPAGES=${pages}"
                   -P ${PROJECT_SOURCE_DIR}/cmake/OrvanCheckManPages.cmake)
  set_tests_properties(man_pages_render PROPERTIES LABELS unit)
endfunction()
