# Installs the build BUILD_DIR into the staging folder STAGE the way a board
# image is assembled (DESTDIR plus a prefix: the README's /usr, whatever
# prefix the build was configured with) and checks what arrived, the udev
# rule running the helper as installed.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check_udev_rule.cmake)

set(prefix /usr)
file(REMOVE_RECURSE ${STAGE})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}
          ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${out}${err}")
endif()

set(root ${STAGE}${prefix})
set(program ${root}/${BINDIR}/touchcal)
set(page ${root}/${MANDIR}/man1/touchcal.1)
file(GLOB_RECURSE everything RELATIVE ${STAGE} ${STAGE}/*)
list(SORT everything)
set(expected "${prefix}/${BINDIR}/touchcal;${prefix}/${MANDIR}/man1/touchcal.1"
    "${prefix}/${BINDIR}/touchcal-save;${prefix}/${LIBEXECDIR}/touchcal/restore"
    "${prefix}/lib/udev/rules.d/70-touchcal.rules;${prefix}/${MANDIR}/man1/touchcal-save.1")
string(REGEX REPLACE "^/" "" expected "${expected}")
string(REPLACE ";/" ";" expected "${expected}")
list(SORT expected)
if(NOT everything STREQUAL expected)
  message(FATAL_ERROR "installed files are\n  ${everything}\nexpected\n  ${expected}")
endif()

file(SHA256 ${BINARY} built)
file(SHA256 ${program} shipped)
if(NOT built STREQUAL shipped)
  message(FATAL_ERROR "${program} differs from the built ${BINARY}")
endif()
foreach(executable ${program} ${root}/${BINDIR}/touchcal-save ${root}/${LIBEXECDIR}/touchcal/restore)
  execute_process(COMMAND test -x ${executable} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${executable} is not executable")
  endif()
endforeach()

touchcal_check_rule(${STAGE} ${prefix} ${KEPT_FILE})

# The page's title line names the version and a release date.
file(STRINGS ${page} title LIMIT_COUNT 1)
string(REPLACE "." "\\." version_re "${VERSION}")
if(NOT title MATCHES "^\\.TH TOUCHCAL 1 \"[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\" \"touchcal ${version_re}\" ")
  message(FATAL_ERROR "${page} does not name version ${VERSION} and a date: ${title}")
endif()

# The manual page must render without a single warning, where groff is there
# to render it.
find_program(GROFF groff)
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${page}
    RESULT_VARIABLE rc ERROR_VARIABLE warnings)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "${page} does not render cleanly:\n${warnings}")
  endif()
endif()
