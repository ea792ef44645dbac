# Installation and packages: the plug-in, mpeg1host, m1codec, the public header, a CMake package
# config and a pkg-config file for the header.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  set(M1_PLUGIN_DIR ${CMAKE_INSTALL_BINDIR})
  set(M1_PLUGIN_FILE mpeg1plugin.dll)
else()
  # Installed hosts find it in ../lib/mpeg1plugin/ from their own folder.
  set(M1_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR}/mpeg1plugin)
  set(M1_PLUGIN_FILE libmpeg1plugin.so)
endif()
set(M1_PLUGIN_INSTALL_PATH ${M1_PLUGIN_DIR}/${M1_PLUGIN_FILE})

install(TARGETS mpeg1plugin RUNTIME DESTINATION ${M1_PLUGIN_DIR} LIBRARY DESTINATION ${M1_PLUGIN_DIR})
install(TARGETS mpeg1host m1codec RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/mpeg1plugin/plugin.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mpeg1plugin)
if(NOT CMAKE_CROSSCOMPILING)
  install(FILES ${CMAKE_BINARY_DIR}/doc/mpeg1host.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/mpeg1pluginConfig.cmake.in
  ${CMAKE_BINARY_DIR}/mpeg1pluginConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mpeg1plugin
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR M1_PLUGIN_INSTALL_PATH)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/mpeg1pluginConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/mpeg1pluginConfig.cmake
              ${CMAKE_BINARY_DIR}/mpeg1pluginConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mpeg1plugin)
configure_file(${CMAKE_SOURCE_DIR}/cmake/mpeg1plugin.pc.in ${CMAKE_BINARY_DIR}/mpeg1plugin.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/mpeg1plugin.pc DESTINATION ${CMAKE_INSTALL_DATADIR}/pkgconfig)

set(CPACK_PACKAGE_NAME mpeg1plugin)
set(CPACK_PACKAGE_VENDOR "mpeg1plugin developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MPEG-1 plug-in module, its reference host and codec tool")
set(CPACK_PACKAGE_CONTACT "mpeg1plugin developers <dev@mpeg1plugin.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
endif()
include(CPack)
