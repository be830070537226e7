# The version is written once, in project(); the files that must carry it
# too are checked against it here (run as a test with `cmake -P`):
#   debian/changelog  its latest entry is VERSION (a native package)
#   CHANGELOG.md      its latest entry is VERSION
cmake_minimum_required(VERSION 3.25)

set(failures "")

file(STRINGS ${SOURCE_DIR}/debian/changelog debian_top LIMIT_COUNT 1)
if(debian_top MATCHES "^touchcal \\(([^)]*)\\) ")
  set(debian_version ${CMAKE_MATCH_1})
  message(STATUS "debian/changelog: ${debian_version}")
  if(NOT debian_version STREQUAL VERSION)
    list(APPEND failures "debian/changelog's latest entry is ${debian_version}, not ${VERSION}")
  endif()
else()
  list(APPEND failures "debian/changelog does not start with a touchcal entry: '${debian_top}'")
endif()

file(STRINGS ${SOURCE_DIR}/CHANGELOG.md entries REGEX "^## ")
list(GET entries 0 latest)
if(latest MATCHES "^## \\[([^]]*)\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  message(STATUS "CHANGELOG.md: ${CMAKE_MATCH_1}")
  if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    list(APPEND failures "CHANGELOG.md's latest entry is ${CMAKE_MATCH_1}, not ${VERSION}")
  endif()
else()
  list(APPEND failures "CHANGELOG.md's latest entry is not '## [VERSION] - YYYY-MM-DD': '${latest}'")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "project(VERSION) is ${VERSION}, but\n  ${text}")
endif()
message(STATUS "ok: all carry ${VERSION}")
