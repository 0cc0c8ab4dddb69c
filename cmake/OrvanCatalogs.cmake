# orvan_add_catalogs(<domain> <po directory>)
#
# Builds each <po directory>/<language>.po into
# <build>/locale/<language>/LC_MESSAGES/<domain>.mo (checked by msgfmt),
# installs it under ORVAN_LOCALEDIR, and adds the target <domain>_catalogs
# (part of ALL).
find_program(MSGFMT msgfmt REQUIRED)

function(orvan_add_catalogs domain po_dir)
  file(GLOB po_files CONFIGURE_DEPENDS ${po_dir}/*.po)
  set(mo_files)
  foreach(po ${po_files})
    get_filename_component(language ${po} NAME_WE)
    set(mo_dir ${PROJECT_BINARY_DIR}/locale/${language}/LC_MESSAGES)
    add_custom_command(OUTPUT ${mo_dir}/${domain}.mo
      COMMAND ${CMAKE_COMMAND} -E make_directory ${mo_dir}
      COMMAND ${MSGFMT} --check -o ${mo_dir}/${domain}.mo ${po}
      DEPENDS ${po} VERBATIM)
    list(APPEND mo_files ${mo_dir}/${domain}.mo)
    install(FILES ${mo_dir}/${domain}.mo DESTINATION ${ORVAN_LOCALEDIR}/${language}/LC_MESSAGES)
  endforeach()
  add_custom_target(${domain}_catalogs ALL DEPENDS ${mo_files})
endfunction()
