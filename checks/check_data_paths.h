// Test-data folders of the check programs, fixed when the programs are built.
#ifndef LIBORVI_CHECKS_CHECK_DATA_PATHS_H
#define LIBORVI_CHECKS_CHECK_DATA_PATHS_H

#include <string>

// The source tree's tests/data, without a separator at the end.
extern std::string tests_data_directory;

// The source tree's tests/data/orviio, the test files of orviio.
extern std::string liborviio_tests_data_directory;

#endif
