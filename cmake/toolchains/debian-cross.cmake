# Shared part of the toolchain files for Debian's packaged cross compilers
# (g++-<triple>) with qemu-user as the emulator that runs the target's
# binaries on the build machine. The including file sets TOUCHCAL_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR first.
#
# Boards built with another toolchain (a vendor SDK, Buildroot, Yocto) use
# that toolchain's own file instead; nothing outside these files assumes
# Debian's paths.

set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${TOUCHCAL_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TOUCHCAL_TRIPLE}-g++)

# Debian installs the target's C library, headers and any cross-built
# packages under /usr/<triple>.
set(TOUCHCAL_TARGET_ROOT /usr/${TOUCHCAL_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${TOUCHCAL_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user runs the tests. -L points its dynamic loader at the target's
# libraries; without an emulator the tests cannot run on this machine and
# the project leaves them out.
find_program(TOUCHCAL_QEMU NAMES qemu-${TOUCHCAL_QEMU_ARCH}-static qemu-${TOUCHCAL_QEMU_ARCH})
if(TOUCHCAL_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOUCHCAL_QEMU} -L ${TOUCHCAL_TARGET_ROOT})
endif()
