# The install folders' rules (cmake/OrviRunPath.cmake) over a table of
# installs: the run path of a binary installed into a folder, and the prefix
# that liborvi.pc names. A library folder that the dynamic loader searches
# anyway (an implicit link folder of the compiler) gets no run path and a
# literal prefix; any other stays relocatable.
#
# cmake -DRULES=<cmake/OrviRunPath.cmake> -P run_path_rules_test.cmake

cmake_minimum_required(VERSION 3.25)
include("${RULES}")

# prefix | libdir | folder of the binary | run path | .pc prefix
set(cases
  "/usr|lib/x86_64-linux-gnu|bin||/usr"
  "/usr|lib/x86_64-linux-gnu|lib/x86_64-linux-gnu/gdk-pixbuf-2.0/2.10.0/loaders||/usr"
  "/usr|lib|bin||/usr"
  "/usr/|lib/x86_64-linux-gnu/|bin||/usr/"
  "/|usr/lib|usr/bin||/"
  "/usr/local|lib|bin|$ORIGIN/../lib|\${pcfiledir}/../.."
  "/usr/local|lib|lib/gdk-pixbuf-2.0/2.10.0/loaders|$ORIGIN/../../..|\${pcfiledir}/../.."
  "/opt/orvi|lib64|bin|$ORIGIN/../lib64|\${pcfiledir}/../.."
  "/opt/orvi|lib|lib|$ORIGIN|\${pcfiledir}/../.."
  "/opt/orvi|lib|/usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/2.10.0/loaders|/opt/orvi/lib|\${pcfiledir}/../.."
  "/opt/orvi|/srv/orvi/lib|bin|/srv/orvi/lib|/opt/orvi"
  "/tmp/stage/usr|lib/x86_64-linux-gnu|bin|$ORIGIN/../lib/x86_64-linux-gnu|\${pcfiledir}/../../..")

# The implicit link folders of Debian's gcc on x86-64.
set(CMAKE_C_IMPLICIT_LINK_DIRECTORIES
    /usr/lib/gcc/x86_64-linux-gnu/12 /usr/lib/x86_64-linux-gnu /usr/lib /lib/x86_64-linux-gnu /lib)
set(CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES "")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 CMAKE_INSTALL_PREFIX)
  list(GET fields 1 CMAKE_INSTALL_LIBDIR)
  list(GET fields 2 folder)
  list(GET fields 3 expected_rpath)
  list(GET fields 4 expected_pc_prefix)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(CMAKE_INSTALL_FULL_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
  else()
    set(CMAKE_INSTALL_FULL_LIBDIR "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
  endif()

  orvi_install_rpath(rpath "${folder}")
  orvi_pc_prefix(pc_prefix)
  if(NOT rpath STREQUAL expected_rpath)
    list(APPEND failures "${case}: run path '${rpath}', expected '${expected_rpath}'")
  endif()
  if(NOT pc_prefix STREQUAL expected_pc_prefix)
    list(APPEND failures "${case}: .pc prefix '${pc_prefix}', expected '${expected_pc_prefix}'")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " shown)
  message(FATAL_ERROR "install folder rules:\n  ${shown}")
endif()
list(LENGTH cases count)
message(STATUS "${count} installs, run paths and .pc prefixes as expected")
