# Every program and shared object of the build tree (the library, the tools,
# the plug-ins, the loader module, the test programs) has a run path without
# empty or relative elements.
#
# cmake -DBUILD_DIR= -DEXCLUDE= -DMINIMUM= -P build_tree_run_paths_test.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/run_paths.cmake)

check_run_paths("${BUILD_DIR}" EXCLUDE ${EXCLUDE})
# The list must have found the binaries, not an empty folder.
if(CHECKED_BINARIES LESS MINIMUM)
  message(FATAL_ERROR "read only ${CHECKED_BINARIES} binaries under ${BUILD_DIR}, expected at least ${MINIMUM}")
endif()
message(STATUS "${CHECKED_BINARIES} binaries, no empty or relative run-path element")
