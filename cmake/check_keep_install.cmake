# The keep files of a build configured with no prefix and installed with
# DESTDIR and another prefix, as a board image is assembled: the udev rule
# must run the helper where it was installed, and everything must keep the
# calibration where the build was told to. WORK is a scratch folder.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check_udev_rule.cmake)

set(project ${CMAKE_CURRENT_LIST_DIR}/../keep/tests/install)
file(REMOVE_RECURSE ${WORK})

function(configure build)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${WORK}/${build} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(rc ${rc} PARENT_SCOPE)
  set(said "${out}${err}" PARENT_SCOPE)
endfunction()

# The default, and a writable partition's path for a read-only root.
foreach(kept /etc/touchcal/calibration /data/touchcal/calibration)
  string(MAKE_C_IDENTIFIER ${kept} build)
  if(kept STREQUAL /etc/touchcal/calibration)
    configure(${build})
  else()
    configure(${build} -DTOUCHCAL_KEPT_FILE=${kept})
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the keep files for ${kept} failed:\n${said}")
  endif()
  foreach(prefix /usr /opt/board)
    set(stage ${WORK}/stage-${build}${prefix})
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${stage}
              ${CMAKE_COMMAND} --install ${WORK}/${build} --prefix ${prefix}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cmake --install --prefix ${prefix} failed:\n${out}${err}")
    endif()
    touchcal_check_rule(${stage} ${prefix} ${kept})
    message(STATUS "kept in ${kept}, installed with --prefix ${prefix}: the rule runs an installed helper")
  endforeach()
endforeach()

# A path the scripts or the rule could not carry as it is is refused when
# configuring, in a line that names the setting.
foreach(bad "touchcal/calibration" "/etc/touch cal/calibration" "/etc/../calibration"
            "/etc/touchcal/" "/etc/touchcal/calibration\"x" "/etc/\$HOME/calibration")
  configure(bad -DTOUCHCAL_KEPT_FILE=${bad})
  if(rc EQUAL 0 OR NOT said MATCHES "TOUCHCAL_KEPT_FILE must be an absolute path")
    message(FATAL_ERROR "TOUCHCAL_KEPT_FILE='${bad}' was not refused:\n${said}")
  endif()
  file(REMOVE_RECURSE ${WORK}/bad)
endforeach()
message(STATUS "paths that cannot be kept in are refused")
