# The shared library exports its C interface and nothing else: every defined
# dynamic symbol is an orvi_ name or one of the three records of the
# built-in codecs, each under the library's version node.
#
# cmake -DLIBRARY= -DNM= -P exported_symbols_test.cmake

cmake_minimum_required(VERSION 3.25)

set(version_node LIBORVI_1)
set(builtin_records
  get_decoder_plugin_uncompressed
  get_encoder_plugin_uncompressed
  get_encoder_plugin_mask)

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm -D --defined-only ${LIBRARY} failed: ${error}")
endif()
string(REPLACE "\n" ";" lines "${listing}")

set(interface 0)
set(records "")
set(strays "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  # <address> <type> <name>[@@<version>]
  if(NOT line MATCHES "^[0-9a-f]+ ([A-Za-z]) ([^ ]+)$")
    list(APPEND strays "${line}")
    continue()
  endif()
  set(name "${CMAKE_MATCH_2}")
  if(name STREQUAL version_node)
    continue()
  endif()
  if(NOT name MATCHES "^(.+)@@${version_node}$")
    list(APPEND strays "${name} (not under ${version_node})")
    continue()
  endif()
  set(bare "${CMAKE_MATCH_1}")
  if(bare MATCHES "^orvi_[A-Za-z0-9_]+$")
    math(EXPR interface "${interface} + 1")
  elseif(bare IN_LIST builtin_records)
    list(APPEND records "${bare}")
  else()
    list(APPEND strays "${name}")
  endif()
endforeach()

if(strays)
  list(JOIN strays "\n  " shown)
  message(FATAL_ERROR "${LIBRARY} exports names outside its interface:\n  ${shown}")
endif()
foreach(record IN LISTS builtin_records)
  if(NOT record IN_LIST records)
    message(FATAL_ERROR "${LIBRARY} does not export ${record}")
  endif()
endforeach()
# The C interface itself is there, not an empty export list.
if(interface LESS 100)
  message(FATAL_ERROR "${LIBRARY} exports only ${interface} orvi_ names")
endif()
message(STATUS "${LIBRARY}: ${interface} orvi_ names and the built-in records, under ${version_node}")
