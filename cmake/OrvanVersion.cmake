# ORVAN_VERSION: the upstream part of the newest version in debian/changelog
# ("orvan-printer-status (0.2.0) unstable; ..." gives 0.2.0; a Debian
# revision after "-" is left out). Read before project(), which takes it as
# the project's version; a change to the changelog configures again.
set(orvan_changelog ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog)
file(STRINGS ${orvan_changelog} orvan_changelog_head LIMIT_COUNT 1)
if(NOT orvan_changelog_head MATCHES "^orvan-printer-status \\(([0-9]+(\\.[0-9]+)*)(-[^)]*)?\\) ")
  message(FATAL_ERROR "debian/changelog: the first line names no version of "
                      "orvan-printer-status: \"${orvan_changelog_head}\"")
endif()
set(ORVAN_VERSION ${CMAKE_MATCH_1})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${orvan_changelog})
unset(orvan_changelog_head)
unset(orvan_changelog)
