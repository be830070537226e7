# Compiler settings shared by the program and everything built beside it.

set(TOUCHCAL_WARNINGS
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  -Wcast-align -Wnull-dereference -Wdouble-promotion -Wformat=2
  -Wimplicit-fallthrough -Werror)

# The program itself needs no C++ runtime: no exceptions, no RTTI.
function(touchcal_program_options target)
  target_compile_options(${target} PRIVATE ${TOUCHCAL_WARNINGS}
    -fno-exceptions -fno-rtti)
endfunction()

# Tests and tools keep the warnings but may use the whole language.
function(touchcal_tool_options target)
  target_compile_options(${target} PRIVATE ${TOUCHCAL_WARNINGS})
endfunction()
