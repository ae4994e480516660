include_guard(GLOBAL)

# orvi_libdir_is_implicit(<variable>)
# Whether the library folder of the install (CMAKE_INSTALL_FULL_LIBDIR) is
# one that the linker, and so the dynamic loader, searches anyway.
function(orvi_libdir_is_implicit variable)
  set(implicit FALSE)
  cmake_path(NORMAL_PATH CMAKE_INSTALL_FULL_LIBDIR OUTPUT_VARIABLE libdir)
  string(REGEX REPLACE "(.)/$" "\\1" libdir "${libdir}")
  foreach(dir IN LISTS CMAKE_C_IMPLICIT_LINK_DIRECTORIES CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES)
    cmake_path(NORMAL_PATH dir)
    string(REGEX REPLACE "(.)/$" "\\1" dir "${dir}")
    if(dir STREQUAL libdir)
      set(implicit TRUE)
    endif()
  endforeach()
  set(${variable} ${implicit} PARENT_SCOPE)
endfunction()

# orvi_install_rpath(<variable> <folder>)
# The run path with which a binary installed into <folder> (relative to the
# prefix, or absolute) finds the library in CMAKE_INSTALL_LIBDIR: none when
# that is a folder the dynamic loader searches anyway; relative to the
# binary's own folder ($ORIGIN) while both lie under the prefix, so that
# the installed tree may be moved; otherwise the configured library folder.
function(orvi_install_rpath variable folder)
  orvi_libdir_is_implicit(implicit)
  if(implicit)
    set(rpath "")
  elseif(IS_ABSOLUTE "${folder}" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(rpath "${CMAKE_INSTALL_FULL_LIBDIR}")
  else()
    file(RELATIVE_PATH to_libdir "/prefix/${folder}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
    string(REGEX REPLACE "/$" "" to_libdir "${to_libdir}")
    if(to_libdir STREQUAL "")
      set(rpath "$ORIGIN")
    else()
      set(rpath "$ORIGIN/${to_libdir}")
    endif()
  endif()
  set(${variable} "${rpath}" PARENT_SCOPE)
endfunction()

# orvi_pc_prefix(<variable>)
# The prefix that liborvi.pc names. In general it is found from the file's
# own place (${pcfiledir}), which follows --prefix at install time, DESTDIR
# and a moved tree alike. Installed into a library folder that the system
# searches anyway, or into an absolute library folder, the file names the
# configured prefix as it is, so that pkg-config recognises the system's own
# -I and -L folders and leaves them out.
function(orvi_pc_prefix variable)
  orvi_libdir_is_implicit(implicit)
  if(implicit OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(prefix "${CMAKE_INSTALL_PREFIX}")
  else()
    file(RELATIVE_PATH pc_to_prefix "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
    string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
    set(prefix "\${pcfiledir}/${pc_to_prefix}")
  endif()
  set(${variable} "${prefix}" PARENT_SCOPE)
endfunction()

# orvi_install_binary(<target> DESTINATION <folder> COMPONENT <component>
#                     [FINDS_LIBRARY])
# Installs a program or module of the project that links liborvi. In the
# build tree it finds the library in the library's build folder; installed,
# by the run path of orvi_install_rpath() with FINDS_LIBRARY, and by none
# without (a plug-in, which the library itself loads).
#
# CMake's own run-path rewriting at install time would leave the build-tree
# binary with an empty last element (room for the installed path), which
# the dynamic loader reads as the working directory. So the binary is linked
# with its build-tree run path only, repeated until it is as long as the
# installed one, and the install step puts the installed one in its place.
function(orvi_install_binary target)
  cmake_parse_arguments(ARG "FINDS_LIBRARY" "DESTINATION;COMPONENT" "" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_DESTINATION OR NOT ARG_COMPONENT)
    message(FATAL_ERROR "orvi_install_binary(${target}): DESTINATION and COMPONENT are needed")
  endif()
  set(install_rpath "")
  if(ARG_FINDS_LIBRARY)
    orvi_install_rpath(install_rpath "${ARG_DESTINATION}")
  endif()

  # The library's folder is at least as long as its binary folder.
  get_target_property(library_binary_dir orvi BINARY_DIR)
  string(LENGTH "${library_binary_dir}" folder_length)
  string(LENGTH "${install_rpath}" needed)
  set(build_rpath "$<TARGET_FILE_DIR:orvi>")
  set(have ${folder_length})
  while(have LESS needed)
    string(APPEND build_rpath ":$<TARGET_FILE_DIR:orvi>")
    math(EXPR have "${have} + 1 + ${folder_length}")
  endwhile()
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON
                                             INSTALL_RPATH "${build_rpath}")

  install(TARGETS ${target}
          RUNTIME DESTINATION "${ARG_DESTINATION}" COMPONENT ${ARG_COMPONENT}
          LIBRARY DESTINATION "${ARG_DESTINATION}" COMPONENT ${ARG_COMPONENT})
  if(IS_ABSOLUTE "${ARG_DESTINATION}")
    set(installed "\$ENV{DESTDIR}${ARG_DESTINATION}/$<TARGET_FILE_NAME:${target}>")
  else()
    set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ARG_DESTINATION}/$<TARGET_FILE_NAME:${target}>")
  endif()
  if(install_rpath STREQUAL "")
    install(CODE "file(RPATH_REMOVE FILE \"${installed}\")" COMPONENT ${ARG_COMPONENT})
  else()
    install(CODE "file(RPATH_SET FILE \"${installed}\" NEW_RPATH \"${install_rpath}\")"
            COMPONENT ${ARG_COMPONENT})
  endif()
endfunction()
