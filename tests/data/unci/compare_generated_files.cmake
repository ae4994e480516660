# Runs the unci test-file generator into OUTPUT_DIR and requires the files it
# writes to be byte for byte the committed ones in DATA_DIR, with none missing
# on either side.
#
#   cmake -DGENERATOR=... -DOUTPUT_DIR=... -DDATA_DIR=... -P compare_generated_files.cmake

foreach(var GENERATOR OUTPUT_DIR DATA_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${OUTPUT_DIR}")
execute_process(COMMAND "${GENERATOR}" "${OUTPUT_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the generator failed: ${result}")
endif()

file(GLOB generated RELATIVE "${OUTPUT_DIR}" "${OUTPUT_DIR}/*")
file(GLOB committed RELATIVE "${DATA_DIR}"
     "${DATA_DIR}/uncompressed_*.heif" "${DATA_DIR}/rgb_generic_compressed_*.heif")
list(SORT generated)
list(SORT committed)
if(NOT generated STREQUAL committed)
  set(missing ${generated})
  list(REMOVE_ITEM missing ${committed})
  set(stale ${committed})
  list(REMOVE_ITEM stale ${generated})
  message(FATAL_ERROR "generated and committed files differ\n"
                      "  not committed: ${missing}\n  not generated: ${stale}")
endif()

set(differing "")
foreach(name IN LISTS generated)
  file(SHA256 "${OUTPUT_DIR}/${name}" new_hash)
  file(SHA256 "${DATA_DIR}/${name}" old_hash)
  if(NOT new_hash STREQUAL old_hash)
    list(APPEND differing ${name})
  endif()
endforeach()
if(differing)
  message(FATAL_ERROR "regenerated files differ from the committed ones: ${differing}")
endif()
list(LENGTH generated count)
message(STATUS "${count} files regenerated, all identical")
