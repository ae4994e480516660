# Stand-in for orvi_add_plugin until the plug-in cmake module lands: builds a
# codec plug-in as a MODULE linking the public library, into
# ${CMAKE_BINARY_DIR}/plugins.
if(NOT COMMAND orvi_add_plugin)
  function(orvi_add_plugin name)
    cmake_parse_arguments(P "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_library(${name} MODULE ${P_SOURCES})
    target_link_libraries(${name} PRIVATE orvi ${P_LIBRARIES})
    set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins)
    if(NOT ORVI_SANITIZE AND NOT ORVI_FUZZ)
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
    install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/liborvi/plugins)
  endfunction()
endif()
