# One whole run of touchcal on the stand-in, the operator's demo with its
# key screenshots, under valgrind's memcheck: the program and the preloaded
# stand-in in one process. Passes when the run ends as the demo does and
# valgrind reports no error and no definite leak.
#   cmake -DRUNNER=... -DPROGRAM=... -DVALGRIND=... -DSCENARIO=... -DOUT=... -P valgrind_run.cmake
# In the output folder: the only place the program may write.
set(log ${OUT}/valgrind.log)
file(REMOVE ${log})
execute_process(
  COMMAND ${RUNNER} ${SCENARIO} --out ${OUT} --quiet --screenshots key --
          ${VALGRIND} --log-file=${log} --leak-check=full --errors-for-leak-kinds=definite
          --error-exitcode=42 ${PROGRAM}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE printed
  ERROR_VARIABLE printed)
if(NOT status EQUAL 99)
  message(FATAL_ERROR "the run ended with ${status}, not 99 (the operator done):\n${printed}")
endif()
if(NOT EXISTS ${log})
  message(FATAL_ERROR "valgrind wrote no log:\n${printed}")
endif()
file(STRINGS ${log} summary REGEX "ERROR SUMMARY|definitely lost|in use at exit")
message(STATUS "valgrind: ${summary}")
file(STRINGS ${log} clean REGEX "ERROR SUMMARY: 0 errors from 0 contexts")
if(NOT clean)
  file(READ ${log} text)
  message(FATAL_ERROR "valgrind found errors:\n${text}")
endif()
