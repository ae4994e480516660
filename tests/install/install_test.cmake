# Installs the build tree twice, into a temporary prefix and staged under
# DESTDIR, and uses each installed tree as a user would: a C program and a
# C++ program on the C++ wrapper, each built through pkg-config and through
# find_package, all run; the C example of the README, built through
# pkg-config and run on a test image; an installed tool run with an empty
# environment; the gdk-pixbuf module loaded by gdk-pixbuf's own tool; the
# run paths of every installed binary. Then installs each component alone
# (runtime, development, tools, loader) and checks what each lays out, and
# that together they lay out the whole install. Fails if the install writes
# any file outside the temporary tree or touches the system's gdk-pixbuf
# loaders cache.
#
# cmake -DBUILD_DIR= -DWORK_DIR= -DSOURCE_DIR= -DC_COMPILER= -DCXX_COMPILER=
#       -DGENERATOR= -DVERSION= -DLIBDIR= -DINCLUDEDIR= -DDOCDIR= -DPKG_CONFIG=
#       -DBINDIR= -DMANDIR= -DDATADIR= -DREADME= -DTEST_IMAGE= -DTOOL_RPATH=
#       [-DMODULE_DIR= -DMODULE_FILE= -DMODULE_RPATH= -DQUERY_LOADERS= -DSYSTEM_CACHE=]
#       [-DPLUGIN= -DPLUGIN_ID=] [-DSANITIZE_FLAGS=] -P install_test.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/run_paths.cmake)

function(run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT" "COMMAND")
  execute_process(COMMAND ${arg_COMMAND}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    list(JOIN arg_COMMAND " " shown)
    message(FATAL_ERROR "failed (${result}): ${shown}\n${out}${err}")
  endif()
  if(arg_OUTPUT)
    set(${arg_OUTPUT} "${out}${err}" PARENT_SCOPE)
  endif()
endfunction()

function(system_cache_sum out)
  if(SYSTEM_CACHE AND EXISTS "${SYSTEM_CACHE}")
    file(SHA256 "${SYSTEM_CACHE}" sum)
  else()
    set(sum "absent")
  endif()
  set(${out} "${sum}" PARENT_SCOPE)
endfunction()

# Nothing from the caller's environment may steer the install or the programs.
foreach(variable DESTDIR LIBORVI_PLUGIN_PATH PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
                 GDK_PIXBUF_MODULE_FILE GDK_PIXBUF_MODULEDIR LD_LIBRARY_PATH CMAKE_PREFIX_PATH)
  unset(ENV{${variable}})
endforeach()
separate_arguments(sanitize_flags UNIX_COMMAND "${SANITIZE_FLAGS}")

# Installs with the given DESTDIR (may be empty) and prefix into a fresh
# <root>; checks that what got written is exactly the manifest, all inside
# <root>, and that the expected files are there.
function(install_tree root destdir prefix)
  file(REMOVE_RECURSE "${root}")
  file(MAKE_DIRECTORY "${root}")
  file(REMOVE "${BUILD_DIR}/install_manifest.txt")
  set(ENV{DESTDIR} "${destdir}")
  run(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" OUTPUT out)
  unset(ENV{DESTDIR})

  if(out MATCHES "Updating the gdk-pixbuf loaders cache")
    message(FATAL_ERROR "the install updated the system's gdk-pixbuf loaders cache:\n${out}")
  endif()
  if(MODULE_DIR AND NOT out MATCHES "loaders cache is left alone")
    message(FATAL_ERROR "the install did not say how to register the gdk-pixbuf module:\n${out}")
  endif()

  # The manifest names the files without DESTDIR.
  file(STRINGS "${BUILD_DIR}/install_manifest.txt" listed)
  set(manifest "")
  foreach(path IN LISTS listed)
    string(FIND "${path}" "${prefix}/" at)
    string(FIND "${destdir}${path}" "${root}/" at_root)
    if(NOT at EQUAL 0 OR NOT at_root EQUAL 0)
      message(FATAL_ERROR "installed outside ${root}: ${destdir}${path}")
    endif()
    list(APPEND manifest "${destdir}${path}")
  endforeach()
  file(GLOB_RECURSE present LIST_DIRECTORIES false "${root}/*")
  list(SORT manifest)
  list(SORT present)
  if(NOT manifest STREQUAL present)
    list(JOIN manifest "\n  " m)
    list(JOIN present "\n  " p)
    message(FATAL_ERROR "files under ${root} differ from the install manifest\nmanifest:\n  ${m}\npresent:\n  ${p}")
  endif()

  set(staged "${destdir}${prefix}")
  set(expected
    ${LIBDIR}/liborvi.so
    ${LIBDIR}/liborvi.so.${VERSION}
    ${LIBDIR}/pkgconfig/liborvi.pc
    ${LIBDIR}/cmake/liborvi/liborviConfig.cmake
    ${LIBDIR}/cmake/liborvi/liborviConfigVersion.cmake
    ${LIBDIR}/cmake/liborvi/liborviTargets.cmake
    ${INCLUDEDIR}/liborvi/orvi.h
    ${INCLUDEDIR}/liborvi/orvi_version.h
    ${INCLUDEDIR}/liborvi/orvi_cxx.h
    ${DOCDIR}/LICENSE
    ${DOCDIR}/COPYING.GPL3)
  if(MODULE_DIR)
    list(APPEND expected ${MODULE_DIR}/${MODULE_FILE})
  endif()
  foreach(file IN LISTS expected)
    if(NOT EXISTS "${staged}/${file}")
      message(FATAL_ERROR "not installed: ${staged}/${file}")
    endif()
  endforeach()
endfunction()

# The first ```c block of the README, into <out>.
function(extract_readme_example out)
  file(STRINGS "${README}" lines)
  set(code "")
  set(inside FALSE)
  foreach(line IN LISTS lines)
    if(inside)
      if(line STREQUAL "```")
        break()
      endif()
      string(APPEND code "${line}\n")
    elseif(line STREQUAL "```c")
      set(inside TRUE)
    endif()
  endforeach()
  if(code STREQUAL "")
    message(FATAL_ERROR "${README} has no C example")
  endif()
  file(WRITE "${out}" "${code}")
endfunction()

# Builds and runs both consumers against the tree installed at <staged>.
function(use_tree staged work)
  set(libdir "${staged}/${LIBDIR}")
  set(consumer_args "${VERSION}")
  if(PLUGIN)
    # Plug-ins beside the library are found without LIBORVI_PLUGIN_PATH,
    # wherever the tree was installed to.
    file(COPY "${PLUGIN}" DESTINATION "${libdir}/liborvi/plugins")
    list(APPEND consumer_args "${PLUGIN_ID}")
  endif()
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")

  # pkg-config, looking at the staged tree only.
  set(ENV{PKG_CONFIG_LIBDIR} "${libdir}/pkgconfig")
  run(COMMAND "${PKG_CONFIG}" --cflags liborvi OUTPUT cflags)
  run(COMMAND "${PKG_CONFIG}" --libs liborvi OUTPUT libs)
  run(COMMAND "${PKG_CONFIG}" --variable=includedir liborvi OUTPUT includedir)
  unset(ENV{PKG_CONFIG_LIBDIR})
  string(STRIP "${includedir}" includedir)
  file(REAL_PATH "${includedir}" includedir)
  file(REAL_PATH "${staged}/${INCLUDEDIR}" staged_includedir)
  if(NOT includedir STREQUAL staged_includedir)
    message(FATAL_ERROR "liborvi.pc names includedir ${includedir}, not ${staged_includedir}")
  endif()
  separate_arguments(cflags UNIX_COMMAND "${cflags}")
  separate_arguments(libs UNIX_COMMAND "${libs}")
  run(COMMAND "${C_COMPILER}" ${sanitize_flags} ${cflags} "${SOURCE_DIR}/consumer.c" ${libs}
              -o "${work}/pkg-config-consumer")
  # The C++ wrapper, in the oldest language standard it supports.
  run(COMMAND "${CXX_COMPILER}" -std=c++17 -Wall -Wextra -Werror ${sanitize_flags} ${cflags}
              "${SOURCE_DIR}/consumer_cxx.cc" ${libs} -o "${work}/pkg-config-consumer-cxx")

  # find_package, with the staged prefix as the only place to look.
  run(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/consumer" -B "${work}/cmake" -G "${GENERATOR}"
              "-DCMAKE_C_COMPILER=${C_COMPILER}"
              "-DCMAKE_C_FLAGS=${SANITIZE_FLAGS}"
              "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
              "-DCMAKE_CXX_FLAGS=${SANITIZE_FLAGS}"
              "-DCMAKE_BUILD_TYPE=Release"
              "-DCMAKE_PREFIX_PATH=${staged}"
              -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF
              -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
              -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
              "-DEXPECTED_PACKAGE_DIR=${libdir}/cmake/liborvi")
  run(COMMAND "${CMAKE_COMMAND}" --build "${work}/cmake")

  # The README's example, as its reader would build it.
  extract_readme_example("${work}/example.c")
  run(COMMAND "${C_COMPILER}" -Wall -Wextra -Werror ${sanitize_flags} ${cflags}
              "${work}/example.c" ${libs} -o "${work}/readme-example")

  set(ENV{LD_LIBRARY_PATH} "${libdir}")
  set(ENV{ASAN_OPTIONS} "detect_leaks=0")
  foreach(program "${work}/pkg-config-consumer" "${work}/cmake/consumer"
                  "${work}/pkg-config-consumer-cxx" "${work}/cmake/consumer_cxx")
    run(COMMAND "${program}" ${consumer_args} OUTPUT out)
    if(NOT out MATCHES "liborvi ${VERSION}")
      message(FATAL_ERROR "${program} said: ${out}")
    endif()
  endforeach()
  # The test image is 30 x 20, interleaved RGB of 8 bits.
  run(COMMAND "${work}/readme-example" "${TEST_IMAGE}" OUTPUT out)
  if(NOT out MATCHES "^30x20, stride [0-9]+, first pixel [0-9]+ [0-9]+ [0-9]+\n$")
    message(FATAL_ERROR "the README's example said: ${out}")
  endif()
  unset(ENV{LD_LIBRARY_PATH})
  unset(ENV{ASAN_OPTIONS})

  # The tools find the library relative to their folder: one runs with an
  # empty environment (a sanitizer's options alone), and finds the library
  # and its plug-ins.
  file(GLOB tools "${staged}/${BINDIR}/orvi-*")
  if(NOT tools)
    message(FATAL_ERROR "no tools installed in ${staged}/${BINDIR}")
  endif()
  foreach(tool IN LISTS tools)
    file(READ_ELF "${tool}" RUNPATH runpath RPATH rpath)
    if(NOT "${runpath}${rpath}" STREQUAL TOOL_RPATH)
      message(FATAL_ERROR "run path of ${tool} is '${runpath}${rpath}', not '${TOOL_RPATH}'")
    endif()
  endforeach()
  check_run_paths("${staged}")
  set(clean_env env -i)
  if(SANITIZE_FLAGS)
    list(APPEND clean_env ASAN_OPTIONS=detect_leaks=0)
  endif()
  run(COMMAND ${clean_env} "${staged}/${BINDIR}/orvi-dec" --quiet "${TEST_IMAGE}"
              "${work}/decoded.png")
  if(NOT EXISTS "${work}/decoded.png")
    message(FATAL_ERROR "the installed orvi-dec wrote no file")
  endif()
  run(COMMAND ${clean_env} "${staged}/${BINDIR}/orvi-info" --version OUTPUT out)
  if(NOT out MATCHES "liborvi version: ${VERSION}\ncodec plug-ins:\n")
    message(FATAL_ERROR "the installed orvi-info said: ${out}")
  endif()

  # The module finds the library relative to itself, in any prefix.
  if(MODULE_DIR)
    set(module "${staged}/${MODULE_DIR}/${MODULE_FILE}")
    file(READ_ELF "${module}" RUNPATH runpath RPATH rpath)
    if(NOT "${runpath}${rpath}" STREQUAL MODULE_RPATH)
      message(FATAL_ERROR "run path of ${module} is '${runpath}${rpath}', not '${MODULE_RPATH}'")
    endif()
    if(NOT SANITIZE_FLAGS)
      run(COMMAND "${QUERY_LOADERS}" "${module}" OUTPUT cache)
      if(NOT cache MATCHES "\"heif/avif\"")
        message(FATAL_ERROR "gdk-pixbuf could not load ${module}:\n${cache}")
      endif()
    endif()
  endif()
endfunction()

system_cache_sum(cache_before)

# The files under <root>, relative to it, into <out>.
function(list_tree root out)
  file(GLOB_RECURSE present LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
  list(SORT present)
  set(${out} "${present}" PARENT_SCOPE)
endfunction()

# A plain prefix given at install time, other than the configured one.
install_tree("${WORK_DIR}/prefix" "" "${WORK_DIR}/prefix/usr")
list_tree("${WORK_DIR}/prefix/usr" whole_install)
use_tree("${WORK_DIR}/prefix/usr" "${WORK_DIR}/use-prefix")

# Staged under DESTDIR, then used from the staging tree (a moved tree).
install_tree("${WORK_DIR}/dest" "${WORK_DIR}/dest" "${WORK_DIR}/usr")
if(EXISTS "${WORK_DIR}/usr")
  message(FATAL_ERROR "the install wrote to the prefix itself, not under DESTDIR")
endif()
use_tree("${WORK_DIR}/dest${WORK_DIR}/usr" "${WORK_DIR}/use-dest")

# What each component lays out: every file it installs matches one of its
# patterns (relative to the prefix), and each file it must have is there.
string(REPLACE "." "\\." version_pattern "${VERSION}")
set(runtime_patterns
  "^${LIBDIR}/liborvi\\.so\\.[0-9]+$"
  "^${LIBDIR}/liborvi\\.so\\.${version_pattern}$"
  "^${LIBDIR}/liborvi/plugins/[^/]+\\.so$"
  "^${DOCDIR}/(LICENSE|COPYING\\.GPL3|README\\.md)$")
set(runtime_required
  ${LIBDIR}/liborvi.so.${VERSION} ${DOCDIR}/LICENSE ${DOCDIR}/COPYING.GPL3)
set(development_patterns
  "^${LIBDIR}/liborvi\\.so$"
  "^${INCLUDEDIR}/liborvi/orvi[a-z_]*\\.h$"
  "^${LIBDIR}/pkgconfig/liborvi\\.pc$"
  "^${LIBDIR}/cmake/liborvi/liborvi[A-Za-z-]*\\.cmake$")
set(development_required
  ${LIBDIR}/liborvi.so ${INCLUDEDIR}/liborvi/orvi.h ${INCLUDEDIR}/liborvi/orvi_version.h
  ${LIBDIR}/pkgconfig/liborvi.pc ${LIBDIR}/cmake/liborvi/liborviConfig.cmake
  ${LIBDIR}/cmake/liborvi/liborviTargets.cmake)
set(tools_patterns "^${BINDIR}/orvi-[a-z]+$" "^${MANDIR}/man1/orvi-[a-z]+\\.1$")
set(tools_required ${BINDIR}/orvi-dec ${BINDIR}/orvi-enc ${BINDIR}/orvi-info
                   ${MANDIR}/man1/orvi-dec.1 ${MANDIR}/man1/orvi-enc.1 ${MANDIR}/man1/orvi-info.1)
set(components runtime development tools)
if(MODULE_DIR)
  set(loader_patterns
    "^${MODULE_DIR}/${MODULE_FILE}$"
    "^${DATADIR}/thumbnailers/liborvi\\.thumbnailer$"
    "^${DATADIR}/mime/packages/liborvi\\.xml$")
  set(loader_required ${MODULE_DIR}/${MODULE_FILE} ${DATADIR}/thumbnailers/liborvi.thumbnailer
                      ${DATADIR}/mime/packages/liborvi.xml)
  list(APPEND components loader)
endif()

set(all_components "")
foreach(component IN LISTS components)
  set(root "${WORK_DIR}/component-${component}")
  file(REMOVE_RECURSE "${root}")
  run(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component ${component}
              --prefix "${root}/usr" OUTPUT out)
  list_tree("${root}/usr" installed)
  list_tree("${root}" installed_anywhere)
  list(TRANSFORM installed PREPEND "usr/" OUTPUT_VARIABLE under_prefix)
  if(NOT installed_anywhere STREQUAL under_prefix)
    message(FATAL_ERROR "component ${component} installed outside its prefix: ${installed_anywhere}")
  endif()
  if(NOT installed)
    message(FATAL_ERROR "component ${component} installed nothing")
  endif()
  foreach(file IN LISTS installed)
    set(matched FALSE)
    foreach(pattern IN LISTS ${component}_patterns)
      if(file MATCHES "${pattern}")
        set(matched TRUE)
      endif()
    endforeach()
    if(NOT matched)
      message(FATAL_ERROR "component ${component} installed ${file}, which is not its own")
    endif()
  endforeach()
  foreach(file IN LISTS ${component}_required)
    if(NOT EXISTS "${root}/usr/${file}" AND NOT IS_SYMLINK "${root}/usr/${file}")
      message(FATAL_ERROR "component ${component} did not install ${file}")
    endif()
  endforeach()
  check_run_paths("${root}")
  list(APPEND all_components ${installed})
  list(JOIN installed "\n  " shown)
  message(STATUS "component ${component}:\n  ${shown}")
endforeach()
list(SORT all_components)
if(NOT all_components STREQUAL whole_install)
  list(JOIN all_components "\n  " c)
  list(JOIN whole_install "\n  " w)
  message(FATAL_ERROR "the components together differ from the whole install\ncomponents:\n  ${c}\nwhole:\n  ${w}")
endif()
# The library's component alone is enough to run a tool of the tools' component.
set(root "${WORK_DIR}/component-tools")
file(COPY "${WORK_DIR}/component-runtime/usr/" DESTINATION "${root}/usr")
run(COMMAND env -i ASAN_OPTIONS=detect_leaks=0 "${root}/usr/${BINDIR}/orvi-info" --version OUTPUT out)
if(NOT out MATCHES "liborvi version: ${VERSION}\n")
  message(FATAL_ERROR "orvi-info of the tools' component said: ${out}")
endif()

system_cache_sum(cache_after)
if(NOT cache_before STREQUAL cache_after)
  message(FATAL_ERROR "the system's gdk-pixbuf loaders cache ${SYSTEM_CACHE} changed")
endif()
message(STATUS "installed trees are complete, self-contained and usable")
