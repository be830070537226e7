# The manual page shows the project's version and the date of its release:
# the date of that version's entry in CHANGELOG.md, so the page comes out
# the same whenever it is built. A version without an entry yet (work in
# progress) is dated at configure time, or SOURCE_DATE_EPOCH where a
# distribution's build sets it.
set(touchcal_changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${touchcal_changelog})
string(REPLACE "." "\\." touchcal_version_re "${PROJECT_VERSION}")
file(STRINGS ${touchcal_changelog} touchcal_release_line
  REGEX "^## \\[${touchcal_version_re}\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
if(touchcal_release_line MATCHES " - ([0-9-]+)$")
  set(TOUCHCAL_RELEASE_DATE ${CMAKE_MATCH_1})
else()
  string(TIMESTAMP TOUCHCAL_RELEASE_DATE "%Y-%m-%d" UTC)
  message(STATUS "CHANGELOG.md has no entry for ${PROJECT_VERSION}: "
                 "the manual page is dated ${TOUCHCAL_RELEASE_DATE}")
endif()

set(TOUCHCAL_MANUAL_PAGE ${PROJECT_BINARY_DIR}/touchcal.1)
configure_file(${PROJECT_SOURCE_DIR}/doc/touchcal.1.in ${TOUCHCAL_MANUAL_PAGE} @ONLY)
