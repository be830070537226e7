# Checks on a built program, run as tests with `cmake -P`:
#   -DCHECK=needed     dynamic dependencies are only those in ALLOWED
#                      (for a static build, STATIC=ON: none and no interpreter)
#   -DCHECK=size       the stripped binary is at most BUDGET bytes
#   -DCHECK=hardening  PIE, full RELRO, immediate binding, non-executable
#                      stack, stack protector and fortified calls in use
#                      (COMPILER_ID: the compiler's CMake id; CLANG_PLAIN_PRINTF:
#                      the C library gives clang no fortified printf family)
#   -DCHECK=note       `readelf --notes` shows the .note.package naming the
#                      program, VERSION and, when given, TYPE and ARCHITECTURE;
#                      the architecture it names is the one the ELF header
#                      says the code is for, and the note is loaded with the
#                      program (a NOTE segment holds the section)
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

  # The architecture named is the one the code is for, as the ELF header
  # tells it: Debian's names, the multiarch triplets and the processor
  # names of each machine; a hard-float name for hard-float code only.
  string(JSON architecture GET "${json}" architecture)
  readelf(header -h)
  string(REGEX MATCH "Machine:[ \t]*([^\n]*)" ignored "${header}")
  set(machine "${CMAKE_MATCH_1}")
  string(REGEX MATCH "Flags:[ \t]*([^\n]*)" ignored "${header}")
  set(flags "${CMAKE_MATCH_1}")
  set(names_X86-64 "^(amd64|x86_64)(-linux-gnu(x32)?)?$")
  set(names_ARM "^(armhf|armel|arm|armv[0-9][a-z]*)(-linux-gnueabi(hf)?)?$")
  set(names_AArch64 "^(arm64|aarch64)(-linux-gnu)?$")
  set(names_Intel_80386 "^(i386|i[3-6]86)(-linux-gnu)?$")
  set(names_RISC-V "^(riscv64|riscv32)(-linux-gnu)?$")
  string(REGEX REPLACE ".*(X86-64|AArch64|ARM|80386|RISC-V).*" "\\1" key "${machine}")
  if(key STREQUAL "80386")
    set(key Intel_80386)
  endif()
  if(DEFINED names_${key})
    expect("names the architecture of its code, ${machine} (${architecture})"
      architecture MATCHES "${names_${key}}")
    if(key STREQUAL "ARM" AND architecture MATCHES "hf$")
      expect("hard-float code for ${architecture} (${flags})" flags MATCHES "hard-float")
    elseif(key STREQUAL "ARM" AND architecture MATCHES "^armel|gnueabi$")
      expect("soft-float code for ${architecture} (${flags})" NOT flags MATCHES "hard-float")
    endif()
  else()
    message(STATUS "no list of names for machine '${machine}': "
                   "the architecture ${architecture} is not compared with it")
  endif()

  # Allocated and in a NOTE segment: the note is in the loaded image and in
  # core dumps, not only in the file.
  readelf(sections -S)
  readelf(segments -l)
  if(NOT sections MATCHES "\\][ \t]*\\.note\\.package[ \t]+NOTE[ \t]+([0-9a-f]+)[ \t]+[0-9a-f]+[ \t]+([0-9a-f]+)[ \t]+[0-9a-f]+[ \t]+([A-Z]*)")
    message(FATAL_ERROR "${BINARY}: readelf -S shows no .note.package section:\n${sections}")
  endif()
  set(note_flags "${CMAKE_MATCH_3}")
  math(EXPR note_start "0x${CMAKE_MATCH_1}")
  math(EXPR note_end "0x${CMAKE_MATCH_1} + 0x${CMAKE_MATCH_2}")
  expect("the .note.package section is allocated (flags '${note_flags}')" note_flags MATCHES "A")
  string(REGEX MATCHALL "\n[ \t]*NOTE[ \t]+0x[0-9a-f]+[ \t]+0x[0-9a-f]+[ \t]+0x[0-9a-f]+[ \t]+0x[0-9a-f]+[ \t]+0x[0-9a-f]+"
    note_segments "${segments}")
  set(covered FALSE)
  foreach(segment IN LISTS note_segments)
    string(REGEX MATCH "NOTE[ \t]+0x[0-9a-f]+[ \t]+(0x[0-9a-f]+)[ \t]+0x[0-9a-f]+[ \t]+0x[0-9a-f]+[ \t]+(0x[0-9a-f]+)"
      ignored "${segment}")
    math(EXPR segment_start "${CMAKE_MATCH_1}")
    math(EXPR segment_end "${CMAKE_MATCH_1} + ${CMAKE_MATCH_2}")
    if(segment_start LESS_EQUAL note_start AND note_end LESS_EQUAL segment_end)
      set(covered TRUE)
    endif()
  endforeach()
  expect("a NOTE segment holds .note.package (bytes ${note_start} to ${note_end} of the image)"
    covered)

else()
  message(FATAL_ERROR "unknown CHECK '${CHECK}'")
endif()
