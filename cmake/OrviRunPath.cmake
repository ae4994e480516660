# orvi_install_rpath(<variable> <folder>)
# The run path with which a binary installed into <folder> (relative to the
# prefix, or absolute) finds the library in CMAKE_INSTALL_LIBDIR: relative to
# the binary's own folder ($ORIGIN) while both lie under the prefix, so that
# the installed tree may be moved; the configured library folder when either
# folder is absolute; none when that is a folder the dynamic linker searches
# anyway.
function(orvi_install_rpath variable folder)
  if(IS_ABSOLUTE "${folder}" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    if(CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_C_IMPLICIT_LINK_DIRECTORIES)
      set(rpath "")
    else()
      set(rpath "${CMAKE_INSTALL_FULL_LIBDIR}")
    endif()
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
