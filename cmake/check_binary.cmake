# Checks on a built program, run as tests with `cmake -P`:
#   -DCHECK=needed     dynamic dependencies are only those in ALLOWED
#                      (for a static build, STATIC=ON: none and no interpreter)
#   -DCHECK=size       the stripped binary is at most BUDGET bytes
#   -DCHECK=hardening  PIE, full RELRO, immediate binding, non-executable
#                      stack, stack protector and fortified calls in use
#                      (COMPILER_ID: the compiler's CMake id; CLANG_PLAIN_PRINTF:
#                      the C library gives clang no fortified printf family)
#   -DCHECK=note       `readelf --notes` shows the .note.package naming the
#                      program, VERSION and, when given, TYPE and ARCHITECTURE
# BINARY is the program, READELF and STRIP the target's binutils.
cmake_minimum_required(VERSION 3.25)

function(readelf out_var)
  execute_process(COMMAND ${READELF} -W ${ARGN} ${BINARY}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} ${ARGN} ${BINARY} failed: ${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

function(expect condition_text)
  if(${ARGN})
    message(STATUS "ok: ${condition_text}")
  else()
    message(FATAL_ERROR "${BINARY}: not so: ${condition_text}")
  endif()
endfunction()

if(CHECK STREQUAL "needed")
  readelf(dynamic -d)
  readelf(segments -l)
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]\n]*)\\]" entries "${dynamic}")
  set(needed "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*\\[([^]]*)\\]" "\\1" name "${entry}")
    list(APPEND needed ${name})
  endforeach()
  message(STATUS "NEEDED: ${needed}")
  if(STATIC)
    expect("a static binary needs no shared library" NOT needed)
    expect("a static binary asks for no program interpreter"
      NOT segments MATCHES "[ \t]INTERP[ \t]")
  else()
    # The program interpreter is the C library's own dynamic loader and is
    # loaded in any case; on ARM the program names it because the
    # stack protector's guard value lives there.
    if(segments MATCHES "Requesting program interpreter: ([^]\n]*)\\]")
      get_filename_component(interpreter "${CMAKE_MATCH_1}" NAME)
      list(APPEND ALLOWED ${interpreter})
    endif()
    foreach(name IN LISTS needed)
      expect("${name} is an allowed dependency (${ALLOWED})" name IN_LIST ALLOWED)
    endforeach()
    list(GET ALLOWED 0 libc)
    expect("${libc} is needed" libc IN_LIST needed)
  endif()

elseif(CHECK STREQUAL "size")
  get_filename_component(name ${BINARY} NAME)
  set(stripped ${CMAKE_CURRENT_BINARY_DIR}/${name}.stripped)
  execute_process(COMMAND ${STRIP} -o ${stripped} ${BINARY} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${STRIP} failed: ${err}")
  endif()
  file(SIZE ${stripped} size)
  file(REMOVE ${stripped})
  message(STATUS "stripped size: ${size} bytes")
  expect("stripped size ${size} bytes is within the budget of ${BUDGET} bytes"
    size LESS_EQUAL BUDGET)

elseif(CHECK STREQUAL "hardening")
  readelf(header -h)
  readelf(segments -l)
  readelf(dynamic -d)
  readelf(symbols --dyn-syms)
  expect("is a position-independent executable (ELF type DYN with an interpreter)"
    header MATCHES "Type:[ \t]+DYN" AND segments MATCHES "[ \t]INTERP[ \t]")
  expect("has a GNU_RELRO segment" segments MATCHES "[ \t]GNU_RELRO[ \t]")
  expect("binds every symbol at start-up (BIND_NOW or FLAGS_1 NOW)"
    dynamic MATCHES "\\(BIND_NOW\\)|\\(FLAGS\\)[^\n]*BIND_NOW|\\(FLAGS_1\\)[^\n]*[ \t]NOW")
  expect("has no text relocations" NOT dynamic MATCHES "TEXTREL")
  expect("has a non-executable stack" segments MATCHES "GNU_STACK[^\n]*[ \t]RW[ \t]")
  # The program reads every touch report into a buffer on the stack, so
  # with the stack protector on at least that function is guarded.
  expect("calls __stack_chk_fail (stack protector)" symbols MATCHES "[ \t]__stack_chk_fail")
  # Its formatted output goes through the fortified variants (__fprintf_chk
  # and the like) when _FORTIFY_SOURCE is in effect. glibc's fortified
  # printf family passes its arguments on with GCC's __builtin_va_arg_pack,
  # which clang lacks, so up to glibc 2.36 clang keeps the plain functions,
  # and this program has no other call that either compiler fortifies (its
  # reads and copies have sizes known to be safe at compile time).
  string(REGEX MATCHALL "[ \t]__[a-z0-9_]+_chk(@[^ \t\n]*)?" checked "${symbols}")
  list(FILTER checked EXCLUDE REGEX "__stack_chk")
  if(COMPILER_ID STREQUAL "Clang" AND CLANG_PLAIN_PRINTF)
    expect("formatted output is the plain fprintf (clang, glibc 2.36 or older: nothing fortified)"
      symbols MATCHES "[ \t]fprintf(@|[ \t\n])" AND NOT checked)
  elseif(COMPILER_ID STREQUAL "Clang")
    message(STATUS "not checked: which calls clang fortifies with this C library")
  else()
    expect("calls fortified C library functions (${checked})" checked)
  endif()

elseif(CHECK STREQUAL "note")
  # What a field engineer sees: readelf names the note and prints its JSON
  # (binutils 2.39 and later; with -W on the note's own line).
  readelf(notes --notes)
  string(REGEX MATCH "Displaying notes found in: \\.note\\.package\n[^\n]*\n[^\n]*\n"
    section "${notes}")
  message(STATUS ".note.package:\n${section}")
  expect("has a .note.package section" section)
  expect("the note is owned by FDO, of type 0xcafe1a7e (packaging metadata)"
    section MATCHES "\n[ \t]+FDO[ \t]+0x[0-9a-f]+[ \t]+(FDO_PACKAGING_METADATA|Unknown note type: \\(0xcafe1a7e\\))")
  # A readelf that does not know the note type (LLVM's, binutils before
  # 2.39) shows the JSON as the section's string instead.
  if(NOT section MATCHES "(\\{[^\n]*\\})")
    readelf(strings --string-dump=.note.package)
    message(STATUS "${READELF} does not decode the note; its strings:\n${strings}")
    string(REGEX MATCH "\\][ \t]*(\\{[^\n]*\\})\n" ignored "${strings}")
  endif()
  set(json "${CMAKE_MATCH_1}")
  expect("the note holds a JSON object" json)
  string(JSON name ERROR_VARIABLE err GET "${json}" name)
  expect("names the program (${name})" name STREQUAL "touchcal")
  string(JSON version ERROR_VARIABLE err GET "${json}" version)
  expect("names version ${VERSION} (${version})" version STREQUAL VERSION)
  foreach(field type architecture)
    string(TOUPPER ${field} wanted)
    string(JSON value ERROR_VARIABLE err GET "${json}" ${field})
    expect("names its ${field} (${value})" value AND NOT err)
    if(${wanted})
      expect("its ${field} is ${${wanted}}" value STREQUAL ${wanted})
    endif()
  endforeach()

else()
  message(FATAL_ERROR "unknown CHECK '${CHECK}'")
endif()
