# Keeping the calibration across reboots (keep/): the save command beside
# the program, the helper that writes the kept numbers back at boot (also
# the busybox boot script, as a link), and the udev rule that runs it when
# the driver's device is added or bound.
#
# Where the calibration is kept is chosen here, once, for all of them: the
# installed save and restore carry it as their default, and the rule tests
# for it. A board with a read-only root gives a path on its writable
# partition. The scripts in keep/ name the default themselves, so that they
# run from the source tree as they are.
include(GNUInstallDirs)

set(TOUCHCAL_KEPT_FILE /etc/touchcal/calibration CACHE STRING
  "Where touchcal-save keeps the calibration and the restore reads it at boot (absolute; on storage that is writable and lasts)")
if(NOT TOUCHCAL_KEPT_FILE MATCHES "^(/[A-Za-z0-9_+-][A-Za-z0-9._+-]*)+$"
   OR TOUCHCAL_KEPT_FILE MATCHES "/\\.\\.?(/|$)")
  message(FATAL_ERROR "TOUCHCAL_KEPT_FILE must be an absolute path of a file, made of letters, "
                      "digits and . _ + -, without . or .. parts: '${TOUCHCAL_KEPT_FILE}'")
endif()

set(touchcal_keep_dir ${PROJECT_BINARY_DIR}/keep)
set(touchcal_keep_default "kept=/etc/touchcal/calibration")
foreach(script touchcal-save restore)
  set(source ${CMAKE_CURRENT_LIST_DIR}/../keep/${script})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(FIND "${text}" "\n${touchcal_keep_default}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "keep/${script} has no line '${touchcal_keep_default}' to set the kept file in")
  endif()
  string(REPLACE "\n${touchcal_keep_default}\n" "\nkept=${TOUCHCAL_KEPT_FILE}\n" text "${text}")
  # Written only when it changes, so that a reconfigure rebuilds nothing.
  set(copy ${touchcal_keep_dir}/${script})
  set(old "")
  if(EXISTS ${copy})
    file(READ ${copy} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${copy} "${text}")
  endif()
  file(CHMOD ${copy} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                 WORLD_READ WORLD_EXECUTE)
endforeach()
set(TOUCHCAL_SAVE_SCRIPT ${touchcal_keep_dir}/touchcal-save)
set(TOUCHCAL_RESTORE_SCRIPT ${touchcal_keep_dir}/restore)

install(PROGRAMS ${TOUCHCAL_SAVE_SCRIPT} DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${TOUCHCAL_RESTORE_SCRIPT} DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/touchcal)

# The rule names the helper by its absolute path, which is known only when
# installing: `cmake --install --prefix` may give another prefix than the
# configure did. The kept file is filled in now, the helper's path by the
# install, which then installs the rule (under DESTDIR too). udev reads
# rules only from its own folders: lib/udev/rules.d under the prefix
# (/usr/lib/udev/rules.d for a /usr install).
set(TOUCHCAL_RESTORE "@TOUCHCAL_RESTORE@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/../keep/70-touchcal.rules.in
  ${touchcal_keep_dir}/70-touchcal.rules.in @ONLY)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBEXECDIR}")
  set(touchcal_restore_at_install "${CMAKE_INSTALL_LIBEXECDIR}/touchcal/restore")
else()
  set(touchcal_restore_at_install "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/touchcal/restore")
endif()
install(CODE "
  set(TOUCHCAL_RESTORE \"${touchcal_restore_at_install}\")
  configure_file(\"${touchcal_keep_dir}/70-touchcal.rules.in\"
    \"${touchcal_keep_dir}/installed/70-touchcal.rules\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/udev/rules.d\" TYPE FILE
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    FILES \"${touchcal_keep_dir}/installed/70-touchcal.rules\")
")
