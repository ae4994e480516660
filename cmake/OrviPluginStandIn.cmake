# Stand-in for the plug-in module function until the shared one lands: a
# MODULE that links the public library and its codec library, written to
# ${CMAKE_BINARY_DIR}/plugins and installed into <libdir>/liborvi/plugins.
function(orvi_add_plugin name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  target_link_libraries(${name} PRIVATE orvi ${P_LIBRARIES})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins)
  if(NOT ORVI_SANITIZE)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/liborvi/plugins)
endfunction()
