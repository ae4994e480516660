# orvi_add_plugin(<name> SOURCES <source>... [LIBRARIES <library>...])
#
# Builds a codec plug-in as a MODULE library named <name>.so. It links only
# the public interface of liborvi (`orvi`), the plug-ins' support library
# (`orvi_plugin_support`, liborvi/codecs/common, itself on that public
# interface alone) and the given codec libraries, never the library's
# internals. The module is put into the plug-in folder of
# the build tree, ${CMAKE_BINARY_DIR}/plugins, and installed into
# ${CMAKE_INSTALL_LIBDIR}/liborvi/plugins, where the library looks for it.
include_guard(GLOBAL)
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/OrviRunPath.cmake)

set(ORVI_PLUGIN_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins)
set(ORVI_PLUGIN_INSTALL_DIRECTORY ${CMAKE_INSTALL_LIBDIR}/liborvi/plugins)

function(orvi_add_plugin name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvi_add_plugin(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "orvi_add_plugin(${name}): no SOURCES")
  endif()

  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE orvi orvi_plugin_support ${ARG_LIBRARIES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${ORVI_PLUGIN_OUTPUT_DIRECTORY})
  if(NOT ORVI_SANITIZE AND NOT ORVI_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  orvi_install_binary(${name} DESTINATION ${ORVI_PLUGIN_INSTALL_DIRECTORY} COMPONENT runtime)
endfunction()
