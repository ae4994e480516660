# check_run_paths(<folder> [EXCLUDE <folder>...])
# Reads the dynamic section of every program and shared object under
# <folder> with readelf, and fails on a run path (RUNPATH or RPATH) with an
# empty element, which the dynamic loader takes for the working directory,
# or with a relative one. $ORIGIN stands for the binary's own folder and is
# not relative. Returns the number of binaries read in CHECKED_BINARIES.

find_program(READELF NAMES readelf REQUIRED)

function(check_run_paths folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "EXCLUDE")
  set(prune "")
  foreach(excluded IN LISTS arg_EXCLUDE)
    list(APPEND prune -path "${excluded}" -prune -o)
  endforeach()
  # Tests that run meanwhile may add and remove files: one that goes away
  # while it is listed or read is passed over.
  execute_process(
    COMMAND find "${folder}" -ignore_readdir_race ${prune} -name CMakeFiles -prune -o -type f
            ( -perm -u+x -o -name "*.so" -o -name "*.so.*" ) -print
    OUTPUT_VARIABLE found RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not list ${folder}")
  endif()
  string(REPLACE "\n" ";" candidates "${found}")

  set(checked 0)
  foreach(file IN LISTS candidates)
    if(file STREQUAL "" OR NOT EXISTS "${file}")
      continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
      continue()
    endif()
    execute_process(COMMAND "${READELF}" -d "${file}" OUTPUT_VARIABLE dynamic
                    RESULT_VARIABLE result ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "readelf -d ${file} failed: ${error}")
    endif()
    math(EXPR checked "${checked} + 1")
    string(REGEX MATCHALL "\\((RUNPATH|RPATH)\\)[^\n]*\\[[^]\n]*\\]" entries "${dynamic}")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^.*\\[([^]]*)\\]$" "\\1" value "${entry}")
      # A list of CMake's own is split at ';'; the run path at ':'.
      string(REPLACE ":" ";" elements "${value}")
      string(FIND "${value}" "::" doubled)
      if(value STREQUAL "" OR value MATCHES "^:|:$" OR NOT doubled EQUAL -1)
        message(FATAL_ERROR "${file}: run path '${value}' has an empty element")
      endif()
      foreach(element IN LISTS elements)
        if(NOT element MATCHES "^(/|\\$ORIGIN(/|$)|\\$\\{ORIGIN\\}(/|$))")
          message(FATAL_ERROR "${file}: run path '${value}' has the relative element '${element}'")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(CHECKED_BINARIES ${checked} PARENT_SCOPE)
endfunction()
