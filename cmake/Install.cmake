# What `cmake --install` puts under the prefix: the shared library (on
# Windows the DLL with the session stub beside it, its import library and the
# .def file), the public header, a CMake package and a pkg-config file, both
# relocatable, and the sample programs.
#
#   find_package(MirelRDPClientSdk) -> MirelRDPClientSdk::MirelRDPClientSdk
#   pkg-config --cflags --libs MirelRDPClientSdk

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Installing and packaging take what has been built and build nothing: cpack
# then never relinks a program that a test is running.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(mirel_rdp_cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/MirelRDPClientSdk")
set(mirel_rdp_pkgconfig_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

install(TARGETS MirelRDPClientSdk EXPORT MirelRDPClientSdkTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/mirel_rdp/IMRDPClient.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mirel_rdp)
if(WIN32)
  # For hosts that make their own import library, e.g. with MSVC's lib /def.
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/MirelRDPClientSdk.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # Beside the DLL, where asUser launches look for it: a host ships the two
  # together.
  install(TARGETS mrdp-session-stub RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT MirelRDPClientSdkTargets
  NAMESPACE MirelRDPClientSdk::
  FILE MirelRDPClientSdkTargets.cmake
  DESTINATION ${mirel_rdp_cmake_dir})
# The library needs nothing of its users: zlib and the threads are linked
# into it privately.
file(WRITE ${CMAKE_BINARY_DIR}/MirelRDPClientSdkConfig.cmake
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/MirelRDPClientSdkTargets.cmake\")\n")
write_basic_package_version_file(${CMAKE_BINARY_DIR}/MirelRDPClientSdkConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/MirelRDPClientSdkConfig.cmake
  ${CMAKE_BINARY_DIR}/MirelRDPClientSdkConfigVersion.cmake
  DESTINATION ${mirel_rdp_cmake_dir})

# pkg-config finds the prefix from where the file lies, so the installed
# tree can be moved (or unpacked from a package) anywhere.
file(RELATIVE_PATH mirel_rdp_pc_to_prefix "/${mirel_rdp_pkgconfig_dir}" "/")
string(REGEX REPLACE "/$" "" mirel_rdp_pc_to_prefix "${mirel_rdp_pc_to_prefix}")
file(WRITE ${CMAKE_BINARY_DIR}/MirelRDPClientSdk.pc
"prefix=\${pcfiledir}/${mirel_rdp_pc_to_prefix}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: MirelRDPClientSdk
Description: Remote-desktop client library: runs a server program and bridges it to a remote peer through the host's observer
Version: ${PROJECT_VERSION}
Cflags: -I\${includedir}
Libs: -L\${libdir} -lMirelRDPClientSdk
")
install(FILES ${CMAKE_BINARY_DIR}/MirelRDPClientSdk.pc DESTINATION ${mirel_rdp_pkgconfig_dir})

if(TARGET mrdp-demo AND TARGET mrdp-sample-server)
  install(TARGETS mrdp-demo mrdp-sample-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
