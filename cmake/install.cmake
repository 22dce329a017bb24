# What `cmake --install` puts in the prefix: the two programs (strtool when it
# is built), the store library with its C header, a CMake package
# (vordax::string_store), a pkg-config file and the man pages. Nothing from
# tests/.
include(CMakePackageConfigHelpers)

set(VORDAX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vordax)
set(VORDAX_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS vordax RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(VORDAX_STRTOOL)
  install(TARGETS strtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES man/strtool.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(TARGETS vordax_string_store
  EXPORT vordaxTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT vordaxTargets
  NAMESPACE vordax::
  DESTINATION ${VORDAX_CMAKE_DIR})

configure_package_config_file(cmake/vordaxConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vordaxConfig.cmake
  INSTALL_DESTINATION ${VORDAX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vordaxConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/vordaxConfig.cmake
  ${PROJECT_BINARY_DIR}/vordaxConfigVersion.cmake
  DESTINATION ${VORDAX_CMAKE_DIR})

# The .pc file finds its prefix from where it lies, so an install with
# `cmake --install --prefix DIR` needs no reconfigure.
file(RELATIVE_PATH VORDAX_PC_TO_PREFIX /root/${VORDAX_PKGCONFIG_DIR} /root)
string(REGEX REPLACE "/$" "" VORDAX_PC_TO_PREFIX "${VORDAX_PC_TO_PREFIX}")
if(BUILD_SHARED_LIBS)
  set(VORDAX_PC_LIBS "")
  set(VORDAX_PC_LIBS_PRIVATE "-lstdc++")
else()
  # The archive holds C++ objects; a C program linked with cc needs the runtime.
  set(VORDAX_PC_LIBS "-lstdc++")
  set(VORDAX_PC_LIBS_PRIVATE "")
endif()
configure_file(cmake/vordax.pc.in ${PROJECT_BINARY_DIR}/vordax.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vordax.pc DESTINATION ${VORDAX_PKGCONFIG_DIR})

install(FILES man/vordax.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES man/string_store.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
