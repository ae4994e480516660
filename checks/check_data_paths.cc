#include "check_data_paths.h"

#ifndef LIBORVI_SOURCE_ROOT
#error "LIBORVI_SOURCE_ROOT must name the root of the source tree"
#endif

// Defined in this order, so tests_data_directory is initialised first.
std::string tests_data_directory = LIBORVI_SOURCE_ROOT "/tests/data";
std::string liborviio_tests_data_directory = LIBORVI_SOURCE_ROOT "/tests/data/orviio";
