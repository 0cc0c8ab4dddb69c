# SNMPv3 (markerlevel build only): the MD5 unit, the USM primitives and the
# reader settings in orvan_usm; the CNetIO SNMPv3 members (builders, parser,
# status read) in orvan_snmp_ml.
add_library(orvan_usm STATIC cMD5.cpp Usm.cpp SnmpV3Settings.cpp)
target_include_directories(orvan_usm PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(orvan_usm PUBLIC PkgConfig::NETTLE orvan_paths)

target_sources(orvan_snmp_ml PRIVATE SnmpV3Encode.cpp SnmpV3Parse.cpp SnmpV3Exchange.cpp SnmpV3Read.cpp)
target_link_libraries(orvan_snmp_ml PUBLIC orvan_usm)
