# `cpack` in the build folder: a .deb on Linux, a .zip on Windows, holding
# what cmake/Install.cmake installs (on Windows with bin/mrdp-session-stub.exe
# beside the DLL, which asUser launches need).

set(CPACK_PACKAGE_NAME "MirelRDPClientSdk")
set(CPACK_PACKAGE_VENDOR "MirelRDPClientSdk")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Remote-desktop client library: runs a server program and bridges it to a remote peer")
set(CPACK_PACKAGE_CONTACT "MirelRDPClientSdk maintainers <mirel-rdp@localhost>")
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_NAME "mirelrdpclientsdk")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  # What the library and the sample programs load; zlib and libsystemd are
  # linked dynamically on Linux.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, zlib1g, libsystemd0")
endif()

include(CPack)
