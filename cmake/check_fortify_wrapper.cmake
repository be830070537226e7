# A _FORTIFY_SOURCE level that the compiler defines by itself (here a wrapper
# script adding -D_FORTIFY_SOURCE=2, as some build systems wrap the
# compiler) is kept: the program is configured and built with the wrapper,
# warnings as errors, and its compile commands carry no level of their own.
# Beside it, the plain compiler with no build type named does get level 3,
# -Os and the optimised build type, and the configure says so: a build
# type not given is the presets' one, not an unoptimised and unfortified
# build. A build type given empty, on the command line or in the
# environment, is the caller's and stays empty: no -Os, no level, no word
# about a default. Run as a test with `cmake -P`:
#   SOURCE_DIR, WORK (scratch folder), CXX and CC (the real compilers),
#   GENERATOR.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(wrapper ${WORK}/c++-fortify2)
file(WRITE ${wrapper} "#!/bin/sh\nexec '${CXX}' \"$@\" -D_FORTIFY_SOURCE=2\n")
file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# The program's compile command for main.cpp in build folder `dir`.
function(configure dir compiler out_var)
  # Any further arguments are the configure's own (a build type).
  # Flags from the environment (a package build exports its own) stay out.
  # The caller's variable configure_env adds settings to the environment.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=CXXFLAGS --unset=CFLAGS --unset=CPPFLAGS
            --unset=LDFLAGS ${configure_env}
            ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir} -G ${GENERATOR}
            ${ARGN} -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
            -DBUILD_TESTING=OFF -DCMAKE_CXX_COMPILER=${compiler} -DCMAKE_C_COMPILER=${CC}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring with ${compiler} failed:\n${out}${err}")
  endif()
  set(configure_output "${out}" PARENT_SCOPE)
  file(READ ${dir}/compile_commands.json commands)
  string(JSON count LENGTH "${commands}")
  math(EXPR last "${count} - 1")
  set(found "")
  foreach(i RANGE ${last})
    string(JSON file GET "${commands}" ${i} file)
    if(file MATCHES "/src/procedure/main\\.cpp$")
      string(JSON found GET "${commands}" ${i} command)
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "no compile command for src/procedure/main.cpp in ${dir}")
  endif()
  set(${out_var} "${found}" PARENT_SCOPE)
endfunction()

# CMake reads a build type from the environment too: none here.
set(ENV{CMAKE_BUILD_TYPE})
configure(${WORK}/plain ${CXX} plain)
message(STATUS "plain compiler, no build type: ${plain}")
if(NOT plain MATCHES "-D_FORTIFY_SOURCE=3")
  message(FATAL_ERROR "with the plain compiler the program gets no level 3")
endif()
if(NOT plain MATCHES " -Os ")
  message(FATAL_ERROR "with no build type given the program is not optimised for size")
endif()
file(STRINGS ${WORK}/plain/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT build_type STREQUAL "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo")
  message(FATAL_ERROR "with no build type given the cache holds ${build_type}")
endif()
if(NOT configure_output MATCHES "No build type given: building RelWithDebInfo")
  message(FATAL_ERROR "with no build type given the configure does not say which it took:\n${configure_output}")
endif()

# An empty build type given: on the command line, and in the environment.
foreach(where command-line environment)
  if(where STREQUAL command-line)
    set(configure_env "")
    configure(${WORK}/empty-${where} ${CXX} empty -DCMAKE_BUILD_TYPE=)
    set(given "by -DCMAKE_BUILD_TYPE=")
  else()
    set(configure_env CMAKE_BUILD_TYPE=)
    configure(${WORK}/empty-${where} ${CXX} empty)
    set(given "in the environment")
  endif()
  set(configure_env "")
  message(STATUS "empty build type ${given}: ${empty}")
  file(STRINGS ${WORK}/empty-${where}/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
  if(NOT build_type MATCHES "^CMAKE_BUILD_TYPE:[A-Z]+=$")
    message(FATAL_ERROR "an empty build type given ${given} became ${build_type}")
  endif()
  if(configure_output MATCHES "No build type given")
    message(FATAL_ERROR "an empty build type given ${given} was taken for none:\n${configure_output}")
  endif()
  if(empty MATCHES " -Os " OR empty MATCHES "_FORTIFY_SOURCE")
    message(FATAL_ERROR "an empty build type given ${given} built the program as an optimised type")
  endif()
endforeach()

configure(${WORK}/wrapped ${wrapper} wrapped -DCMAKE_BUILD_TYPE=RelWithDebInfo)
message(STATUS "wrapper: ${wrapped}")
if(wrapped MATCHES "_FORTIFY_SOURCE")
  message(FATAL_ERROR "the wrapper defines _FORTIFY_SOURCE, yet the build sets it again")
endif()
# With warnings as errors, a level redefined behind the wrapper's would fail.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/wrapped --target touchcal
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building with the wrapper failed:\n${out}${err}")
endif()
file(REMOVE_RECURSE ${WORK})
message(STATUS "ok: the wrapper's level is kept; the plain compiler gets level 3; an empty build type stays empty")
