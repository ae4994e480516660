# Install rules of the library: the shared library, its public headers, the
# CMake package (liborviConfig.cmake, target liborvi::liborvi), the
# pkg-config file and the licence. Included from liborvi/CMakeLists.txt.
#
# Every destination is relative to the install prefix, so that a prefix given
# at install time (cmake --install <build> --prefix <dir>) and DESTDIR both
# hold, and the installed tree can be moved.

include(CMakePackageConfigHelpers)

set(ORVI_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/liborvi)

# In-tree consumers may use the installed name too.
set_target_properties(orvi PROPERTIES EXPORT_NAME liborvi)
add_library(liborvi::liborvi ALIAS orvi)

install(TARGETS orvi EXPORT liborviTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${ORVI_PUBLIC_HEADERS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/liborvi
  COMPONENT development)

install(EXPORT liborviTargets NAMESPACE liborvi:: DESTINATION ${ORVI_CMAKE_PACKAGE_DIR}
        COMPONENT development)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/liborviConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/liborviConfig.cmake
  INSTALL_DESTINATION ${ORVI_CMAKE_PACKAGE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/liborviConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/liborviConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/liborviConfigVersion.cmake
  DESTINATION ${ORVI_CMAKE_PACKAGE_DIR}
  COMPONENT development)

# pkg-config: the prefix as orvi_pc_prefix() gives it. An absolute
# CMAKE_INSTALL_LIBDIR or INCLUDEDIR is kept as given.
orvi_pc_prefix(ORVI_PC_PREFIX)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ORVI_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(ORVI_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(ORVI_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(ORVI_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/liborvi.pc.in ${CMAKE_CURRENT_BINARY_DIR}/liborvi.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/liborvi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

# LGPL-3.0; the LGPL adds to the GPL's terms, so both texts go along.
install(FILES
  ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/COPYING.GPL3
  ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT runtime)
