# Compiler settings shared by the program and everything built beside it.
# Warnings are errors only where CMAKE_COMPILE_WARNING_AS_ERROR says so (the
# presets and CI set it): a user's or a distribution's compiler, newer or
# older than ours, may warn where ours does not, and must still build.

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)
include(CheckIPOSupported)

set(TOUCHCAL_WARNINGS
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  -Wcast-align -Wnull-dereference -Wdouble-promotion -Wformat=2
  -Wimplicit-fallthrough
  # GCC's notes on a 32-bit ARM ABI change of GCC 7.1 concern only code
  # built with a compiler older than that; nothing here mixes the two.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-psabi>)

option(TOUCHCAL_STATIC "Link touchcal statically, for boards without a matching C library" OFF)
set(TOUCHCAL_MAX_PAGE_SIZE "" CACHE STRING
  "Largest page size the binary's segments are aligned for (empty: the linker's default)")

# 64-bit file offsets and inode numbers on 32-bit targets: without them
# readdir() fails with EOVERFLOW on file systems that hand out 64-bit
# directory positions (ext4 under a 64-bit kernel, as with qemu-user).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_definitions(_FILE_OFFSET_BITS=64)
endif()

# clang 14 writes DWARF 5 by default, which valgrind 3.19 (Debian 12) cannot
# read; the memcheck run of the stand-in needs the debug information. This
# sets only the version debug information gets when some flag asks for it
# (a build type's or a packager's -g) and turns none on by itself; an
# explicit -gdwarf-5 in the flags still wins.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  check_cxx_compiler_flag(-fdebug-default-version=4 TOUCHCAL_CXX_HAS_DEBUG_DEFAULT_VERSION)
  if(TOUCHCAL_CXX_HAS_DEBUG_DEFAULT_VERSION)
    add_compile_options("$<$<COMPILE_LANG_AND_ID:CXX,Clang>:-fdebug-default-version=4>"
                        "$<$<COMPILE_LANG_AND_ID:C,Clang>:-fdebug-default-version=4>")
  else()
    add_compile_options("$<$<AND:$<CXX_COMPILER_ID:Clang>,$<CONFIG:Debug,RelWithDebInfo>>:-gdwarf-4>")
  endif()
endif()

# Position-independent executables everywhere, so the program loads at a
# random address like the rest of a distribution.
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Hardening as distributions build their packages; each flag only where the
# toolchain has it, so a vendor compiler without one still builds.
set(TOUCHCAL_HARDEN_COMPILE "")
foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "TOUCHCAL_CXX_HAS${flag}" have)
  check_cxx_compiler_flag(${flag} ${have})
  if(${have})
    list(APPEND TOUCHCAL_HARDEN_COMPILE ${flag})
  endif()
endforeach()
check_linker_flag(CXX "-Wl,-z,relro,-z,now" TOUCHCAL_LD_HAS_RELRO_NOW)
check_linker_flag(CXX "-Wl,--as-needed" TOUCHCAL_LD_HAS_AS_NEEDED)
check_linker_flag(CXX "-Wl,--gc-sections" TOUCHCAL_LD_HAS_GC_SECTIONS)
check_linker_flag(CXX "-static-libgcc" TOUCHCAL_LD_HAS_STATIC_LIBGCC)

# Optimised builds of the program are optimised for size, and with GCC as a
# whole (link-time optimisation): that keeps the 32-bit ARM binary well
# within 12 KiB, while a touched report in free drawing still costs only
# about 1,100 instructions (bench/report-cost.sh). Only with GCC, whose
# linker plugin also takes the library's objects into the links that do not
# ask for it (the tests'); clang's would need every such link changed.
# An integrator who tunes the optimisation for the whole system turns this
# off: then their flags and the build type's own decide.
option(TOUCHCAL_OPTIMIZE_SIZE
  "Optimised build types build the program for size (-Os) and as a whole (LTO, with GCC)" ON)
if(TOUCHCAL_OPTIMIZE_SIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  check_ipo_supported(RESULT TOUCHCAL_HAS_IPO OUTPUT ipo_output LANGUAGES CXX)
else()
  set(TOUCHCAL_HAS_IPO FALSE)
endif()
set(TOUCHCAL_OPTIMISED "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
set(TOUCHCAL_SIZE_OPTIMISED "$<AND:$<BOOL:${TOUCHCAL_OPTIMIZE_SIZE}>,${TOUCHCAL_OPTIMISED}>")

# Whether the program is optimised at all: by its build type, or, with
# build type None as distributions build, by the integrator's flags.
string(TOUPPER "${CMAKE_BUILD_TYPE}" touchcal_build_type)
set(touchcal_flags " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${touchcal_build_type}} ")
set(TOUCHCAL_SIZE_OPTIMISED_BUILD FALSE)
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(TOUCHCAL_OPTIMISED_BUILD TRUE)
  set(TOUCHCAL_SIZE_OPTIMISED_BUILD ${TOUCHCAL_OPTIMIZE_SIZE})
elseif(touchcal_flags MATCHES " -O([1-3sz]|fast)? " AND NOT touchcal_flags MATCHES " -O0 ")
  set(TOUCHCAL_OPTIMISED_BUILD TRUE)
else()
  set(TOUCHCAL_OPTIMISED_BUILD FALSE)
endif()

# Fortified C library calls need the optimiser; level 3 also checks sizes
# only known at run time, and falls back to 2 in older C libraries. A level
# the integrator asks for is theirs: in the flags, or defined by the
# compiler itself (a wrapper script, or a toolchain built to fortify by
# default), which a check compile at -O2 finds. Otherwise optimised builds
# get level 3.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -O2)
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles([[
#ifndef _FORTIFY_SOURCE
#error the compiler does not fortify by itself
#endif
int main() { return 0; }
]] TOUCHCAL_COMPILER_FORTIFIES)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_QUIET)
if(TOUCHCAL_COMPILER_FORTIFIES)
  message(STATUS "The compiler defines _FORTIFY_SOURCE itself: its level is kept")
endif()
if(touchcal_flags MATCHES "_FORTIFY_SOURCE" OR TOUCHCAL_COMPILER_FORTIFIES)
  set(TOUCHCAL_FORTIFY 0)
elseif(TOUCHCAL_OPTIMISED_BUILD)
  set(TOUCHCAL_FORTIFY 1)
else()
  set(TOUCHCAL_FORTIFY "${TOUCHCAL_OPTIMISED}")
endif()

# The program itself needs no C++ runtime: no exceptions, no RTTI, and no
# thread-safe statics, which would call into the C++ runtime. Functions and
# data get sections of their own so the linker drops what nothing uses.
function(touchcal_program_options target)
  target_compile_options(${target} PRIVATE ${TOUCHCAL_WARNINGS}
    -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -ffunction-sections -fdata-sections
    ${TOUCHCAL_HARDEN_COMPILE}
    # Nothing reads errno after a math function: sqrt is then the
    # processor's instruction, with no library call beside it.
    -fno-math-errno
    "$<${TOUCHCAL_SIZE_OPTIMISED}:-Os>"
    "$<${TOUCHCAL_FORTIFY}:-U_FORTIFY_SOURCE>"
    "$<${TOUCHCAL_FORTIFY}:-D_FORTIFY_SOURCE=3>")
  if(TOUCHCAL_HAS_IPO)
    foreach(config RELEASE RELWITHDEBINFO MINSIZEREL)
      set_property(TARGET ${target} PROPERTY INTERPROCEDURAL_OPTIMIZATION_${config} ON)
    endforeach()
  endif()
  if(TOUCHCAL_LD_HAS_RELRO_NOW)
    target_link_options(${target} PRIVATE "LINKER:-z,relro,-z,now")
  endif()
  # Libraries that nothing references (the C++ runtime, libgcc_s) are not
  # recorded as dependencies, so the binary needs only the C library and libm.
  if(TOUCHCAL_LD_HAS_AS_NEEDED)
    target_link_options(${target} PRIVATE "LINKER:--as-needed")
  endif()
  if(TOUCHCAL_LD_HAS_GC_SECTIONS)
    target_link_options(${target} PRIVATE "LINKER:--gc-sections")
  endif()
  # Compiler helpers such as 32-bit ARM's integer division come from the
  # static libgcc, not libgcc_s: with no exceptions there is nothing to unwind.
  if(TOUCHCAL_LD_HAS_STATIC_LIBGCC)
    target_link_options(${target} PRIVATE -static-libgcc)
  endif()
  if(TOUCHCAL_MAX_PAGE_SIZE)
    target_link_options(${target} PRIVATE "LINKER:-z,max-page-size=${TOUCHCAL_MAX_PAGE_SIZE}")
  endif()
endfunction()

# Tests and tools keep the warnings but may use the whole language.
function(touchcal_tool_options target)
  target_compile_options(${target} PRIVATE ${TOUCHCAL_WARNINGS})
endfunction()

# A binary that carries its C library, for boards whose own C library is
# older or different. Position-independent where the toolchain can link a
# static PIE, a plain static executable elsewhere.
function(touchcal_link_static target)
  # The flag goes among the libraries, at the end of the link line, so that it
  # overrides the -pie that CMake adds after the link options.
  check_linker_flag(CXX "-static-pie" TOUCHCAL_LD_HAS_STATIC_PIE)
  if(TOUCHCAL_LD_HAS_STATIC_PIE)
    # The objects are position-independent, but the link gets no -pie from
    # CMake (clang warns that -static-pie leaves it unused): the property
    # is unset, as neither ON (-pie) nor OFF (-no-pie) would do.
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE)
    target_compile_options(${target} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    target_link_libraries(${target} PRIVATE -static-pie)
  else()
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_link_libraries(${target} PRIVATE -static)
  endif()
endfunction()
