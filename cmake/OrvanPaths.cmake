# The fixed paths the programs use to find each other and their settings.
# Defaults are the package's own; a distribution may relocate them here.
# The agents' folder follows the install prefix (/usr/local/libexec/orvan
# for a source build, /usr/libexec/orvan for the package);
# ORVAN_FIXED_PROGRAM_DIR=ON gives the fixed folder instead, whatever the
# prefix.
option(ORVAN_FIXED_PROGRAM_DIR
       "Agents in the fixed folder /Library/Printers/ORVAN/Monwick, whatever the prefix" OFF)
if(ORVAN_FIXED_PROGRAM_DIR)
  set(orvan_default_program_dir "/Library/Printers/ORVAN/Monwick")
else()
  set(orvan_default_program_dir "${CMAKE_INSTALL_FULL_LIBEXECDIR}/orvan")
endif()
set(ORVAN_PROGRAM_DIR "${orvan_default_program_dir}" CACHE PATH
    "Directory of printerpoll, findsupported, netlocate and usbprobe")
set(ORVAN_USBDEVICEID_PATH "/usr/libexec/cups/filter/usbdeviceid" CACHE FILEPATH
    "USB Device ID agent started by markerlevel")
set(ORVAN_SNMPV3_CONF "/etc/orvan/snmpv3.conf" CACHE FILEPATH
    "SNMPv3 reader settings file")
set(ORVAN_PRINTERS_CONF "/etc/orvan/printers.conf" CACHE FILEPATH
    "Per-printer settings file (SNMP community of each queue)")
set(ORVAN_LEFT_ALONE_FILE "/etc/orvan/left-alone" CACHE FILEPATH
    "The queues the status service's wrapping policy leaves alone (orvan-setup unwrap QUEUE)")
set(ORVAN_RUN_DIR "/run/monwickd" CACHE PATH
    "Root's runtime directory of monwickd (its single-instance lock; systemd's RuntimeDirectory=)")
set(ORVAN_LOCALEDIR "${CMAKE_INSTALL_FULL_LOCALEDIR}" CACHE PATH
    "Where the message catalogs are installed")

configure_file(${CMAKE_CURRENT_LIST_DIR}/orvan_paths.h.in
               ${PROJECT_BINARY_DIR}/include/orvan_paths.h @ONLY)
# The package version, in a header of its own: a new version rebuilds only
# what prints it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvan_version.h.in
               ${PROJECT_BINARY_DIR}/include/orvan_version.h @ONLY)

add_library(orvan_paths INTERFACE)
target_include_directories(orvan_paths INTERFACE ${PROJECT_BINARY_DIR}/include)

# Sets `out` to the folder `cups-config <option>` names (--serverbin,
# --serverroot), or to `fallback` when cups-config is missing or says nothing.
function(orvan_cups_config_dir out option fallback)
  execute_process(COMMAND cups-config ${option} OUTPUT_VARIABLE folder
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result ERROR_QUIET)
  if(NOT result EQUAL 0 OR folder STREQUAL "")
    set(folder "${fallback}")
  endif()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()
