# Writes a gdk-pixbuf loaders cache that lists one module.
#   cmake -DQUERY_LOADERS=... -DMODULE=... -DOUTPUT=... [-DPRELOAD=...] -P make_loaders_cache.cmake
if(PRELOAD)
  set(ENV{LD_PRELOAD} "${PRELOAD}")
  set(ENV{ASAN_OPTIONS} "detect_leaks=0")
endif()
execute_process(COMMAND "${QUERY_LOADERS}" "${MODULE}"
                OUTPUT_VARIABLE cache
                ERROR_VARIABLE query_errors
                RESULT_VARIABLE query_result)
# The tool reports a module it cannot open in a comment and still succeeds;
# a cache without the module's format would make every test fail obscurely.
if(NOT query_result EQUAL 0 OR NOT cache MATCHES "\"heif/avif\"")
  message(FATAL_ERROR "gdk-pixbuf-query-loaders did not list ${MODULE}:\n${query_errors}${cache}")
endif()
file(WRITE "${OUTPUT}" "${cache}")
