# The version is written once, in project(); the files that must carry it
# too are checked against it here (run as a test with `cmake -P`):
#   debian/changelog  its latest entry is VERSION (a native package)
#   CHANGELOG.md      its latest released entry is VERSION, and each
#                     entry's name has a link definition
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

# The changes not yet released come first, under "## [Unreleased]".
file(STRINGS ${SOURCE_DIR}/CHANGELOG.md entries REGEX "^## ")
list(FILTER entries EXCLUDE REGEX "^## \\[Unreleased\\]$")
list(GET entries 0 latest)
if(latest MATCHES "^## \\[([^]]*)\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  message(STATUS "CHANGELOG.md: ${CMAKE_MATCH_1}")
  if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    list(APPEND failures "CHANGELOG.md's latest entry is ${CMAKE_MATCH_1}, not ${VERSION}")
  endif()
else()
  list(APPEND failures "CHANGELOG.md's latest entry is not '## [VERSION] - YYYY-MM-DD': '${latest}'")
endif()

# Every heading's bracketed name is a link, defined at the end of the file.
file(STRINGS ${SOURCE_DIR}/CHANGELOG.md headings REGEX "^## \\[")
file(STRINGS ${SOURCE_DIR}/CHANGELOG.md links REGEX "^\\[[^]]+\\]: ")
foreach(heading IN LISTS headings)
  string(REGEX REPLACE "^## \\[([^]]*)\\].*" "\\1" name "${heading}")
  set(defined FALSE)
  foreach(link IN LISTS links)
    if(link MATCHES "^\\[([^]]+)\\]: " AND CMAKE_MATCH_1 STREQUAL name)
      set(defined TRUE)
    endif()
  endforeach()
  if(NOT defined)
    list(APPEND failures "CHANGELOG.md has no link definition '[${name}]: ...'")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "project(VERSION) is ${VERSION}, but\n  ${text}")
endif()
message(STATUS "ok: all carry ${VERSION}")
