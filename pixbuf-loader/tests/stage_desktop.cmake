# Installs the loader's component alone into a fresh staged prefix and
# builds the MIME database of that tree from the MIME package it holds, as a
# distribution's install does.
#
# cmake -DBUILD_DIR= -DSTAGE= -DUPDATE_MIME_DATABASE= -P stage_desktop.cmake

cmake_minimum_required(VERSION 3.25)

unset(ENV{DESTDIR})
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}/data-home")
foreach(command
        "${CMAKE_COMMAND};--install;${BUILD_DIR};--component;loader;--prefix;${STAGE}"
        "${UPDATE_MIME_DATABASE};${STAGE}/share/mime")
  execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${command}\n${out}${err}")
  endif()
endforeach()
if(NOT EXISTS "${STAGE}/share/mime/mime.cache")
  message(FATAL_ERROR "update-mime-database wrote no ${STAGE}/share/mime/mime.cache")
endif()
