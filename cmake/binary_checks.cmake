# Tests of the built program as it ships: its dependencies, its size, its
# hardening, and what `cmake --install` puts where. They run on the build
# machine with the target's binutils, so they need no emulator.

if(NOT CMAKE_READELF)
  find_program(CMAKE_READELF NAMES readelf REQUIRED)
endif()
if(NOT CMAKE_STRIP)
  find_program(CMAKE_STRIP NAMES strip REQUIRED)
endif()

set(TOUCHCAL_ALLOWED_NEEDED "libc.so.6;libm.so.6" CACHE STRING
  "Shared libraries the program may depend on, the C library first")
# The checks of the shipped form and its size budget follow the build's
# optimisation (TOUCHCAL_OPTIMISED_BUILD, TOUCHCAL_SIZE_OPTIMISED_BUILD:
# project_options.cmake).

# 24 KiB of code and data. The 64-bit ARM linker aligns segments in the file
# to 64 KiB pages unless told otherwise (TOUCHCAL_MAX_PAGE_SIZE), which adds
# padding but no code.
set(touchcal_default_budget 24576)
# The 32-bit ARM build optimised for size is held to 12 KiB: its code ends
# below the point where the writable segment would move up a page in the
# file. Optimised for speed (-O2, as distributions build) it needs a page more.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm" AND CMAKE_SIZEOF_VOID_P EQUAL 4
   AND TOUCHCAL_SIZE_OPTIMISED_BUILD)
  set(touchcal_default_budget 12288)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(touchcal_default_budget 16384)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$"
   AND NOT (TOUCHCAL_MAX_PAGE_SIZE AND TOUCHCAL_MAX_PAGE_SIZE LESS_EQUAL 4096))
  math(EXPR touchcal_default_budget "${touchcal_default_budget} + 65536")
endif()
set(TOUCHCAL_SIZE_BUDGET "" CACHE STRING
  "Largest stripped size of the program in bytes (empty: ${touchcal_default_budget})")
if(TOUCHCAL_SIZE_BUDGET)
  set(touchcal_budget ${TOUCHCAL_SIZE_BUDGET})
else()
  set(touchcal_budget ${touchcal_default_budget})
endif()

# Which C library the target has decides what clang can fortify.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles([[
#include <cstdio>
#if !defined(__GLIBC__) || __GLIBC__ != 2 || __GLIBC_MINOR__ > 36
#error not glibc 2.36 or older
#endif
int main() { return 0; }
]] TOUCHCAL_GLIBC_AT_MOST_2_36)

set(touchcal_check ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:touchcal>
  -DREADELF=${CMAKE_READELF} -DSTRIP=${CMAKE_STRIP})
set(touchcal_check_script ${PROJECT_SOURCE_DIR}/cmake/check_binary.cmake)

# A debug or sanitizer build is neither small nor what ships, so the
# checks of the shipped form are registered for optimised builds only.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize" OR CMAKE_EXE_LINKER_FLAGS MATCHES "-fsanitize")
  set(touchcal_sanitized TRUE)
else()
  set(touchcal_sanitized FALSE)
endif()
if(TOUCHCAL_OPTIMISED_BUILD AND NOT touchcal_sanitized)
  add_test(NAME binary.dependencies
    COMMAND ${touchcal_check} -DCHECK=needed -DSTATIC=${TOUCHCAL_STATIC}
            "-DALLOWED=${TOUCHCAL_ALLOWED_NEEDED}" -P ${touchcal_check_script})
  # A static binary carries its C library: neither small nor built with the
  # program's hardening flags throughout.
  if(NOT TOUCHCAL_STATIC)
    add_test(NAME binary.size
      COMMAND ${touchcal_check} -DCHECK=size -DBUDGET=${touchcal_budget}
              -P ${touchcal_check_script})
    add_test(NAME binary.hardening
      COMMAND ${touchcal_check} -DCHECK=hardening -DCOMPILER_ID=${CMAKE_CXX_COMPILER_ID}
              -DCLANG_PLAIN_PRINTF=${TOUCHCAL_GLIBC_AT_MOST_2_36} -P ${touchcal_check_script})
  endif()
elseif(touchcal_sanitized)
  message(STATUS "A sanitised build: the checks of the binary's size, hardening and "
                 "dependencies are left out")
else()
  message(STATUS "Build type '${CMAKE_BUILD_TYPE}' without optimising flags: the checks of the "
                 "binary's size, hardening and dependencies are left out")
endif()

# Every build carries its version note, debug and sanitised ones too.
add_test(NAME binary.note
  COMMAND ${touchcal_check} -DCHECK=note -DVERSION=${TOUCHCAL_PACKAGE_VERSION}
          -DTYPE=${TOUCHCAL_PACKAGE_TYPE} -DARCHITECTURE=${TOUCHCAL_PACKAGE_ARCHITECTURE}
          -P ${touchcal_check_script})

add_test(NAME binary.install
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
          -DSTAGE=${CMAKE_CURRENT_BINARY_DIR}/install-stage -DBINARY=$<TARGET_FILE:touchcal>
          -DBINDIR=${CMAKE_INSTALL_BINDIR} -DMANDIR=${CMAKE_INSTALL_MANDIR}
          -DLIBEXECDIR=${CMAKE_INSTALL_LIBEXECDIR} -DKEPT_FILE=${TOUCHCAL_KEPT_FILE}
          -DVERSION=${PROJECT_VERSION}
          -P ${PROJECT_SOURCE_DIR}/cmake/check_install.cmake)
