# orvan_add_catalogs(<domain> <po directory>)
#
# Builds po/<language>.po into locale/<language>/LC_MESSAGES/<domain>.mo of
# the build tree (where tools/nsrun shows them at ORVAN_LOCALEDIR) and
# installs each under ORVAN_LOCALEDIR; target <domain>_catalogs builds them.
find_program(MSGFMT msgfmt REQUIRED)

function(orvan_add_catalogs domain po_dir)
  file(GLOB po_files CONFIGURE_DEPENDS ${po_dir}/*.po)
  set(mo_files)
  foreach(po ${po_files})
    get_filename_component(language ${po} NAME_WE)
    set(mo ${PROJECT_BINARY_DIR}/locale/${language}/LC_MESSAGES/${domain}.mo)
    add_custom_command(OUTPUT ${mo}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/locale/${language}/LC_MESSAGES
      COMMAND ${MSGFMT} --check -o ${mo} ${po}
      DEPENDS ${po} VERBATIM)
    list(APPEND mo_files ${mo})
    install(FILES ${mo} DESTINATION ${ORVAN_LOCALEDIR}/${language}/LC_MESSAGES)
  endforeach()
  add_custom_target(${domain}_catalogs ALL DEPENDS ${mo_files})
endfunction()
