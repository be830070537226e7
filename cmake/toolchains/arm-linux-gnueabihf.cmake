# 32-bit ARM, hard-float ABI, with Debian's g++-arm-linux-gnueabihf.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TOUCHCAL_TRIPLE arm-linux-gnueabihf)
set(TOUCHCAL_QEMU_ARCH arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
