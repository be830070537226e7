# GoogleTest for the tests. A native build uses the installed package. A
# cross build cannot use the build machine's libraries, so it compiles
# GoogleTest from source for the target when TOUCHCAL_GTEST_SOURCE_DIR names
# a source tree, or else looks for a package in the target's sysroot.

set(TOUCHCAL_GTEST_SOURCE_DIR "" CACHE PATH
  "GoogleTest source tree to build for the target instead of using an installed package")

if(TOUCHCAL_GTEST_SOURCE_DIR)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TOUCHCAL_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Every find_package(GTest) in the project now gets the targets built
  # here (GTest::gtest, GTest::gtest_main, GTest::gmock, GTest::gmock_main).
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake
    "# GoogleTest is built from source in this tree.\n")
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config-version.cmake
    "set(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
endif()
