# The Windows .zip, made with cpack: it must hold the DLL with the session
# stub beside it, its import library, the .def file, the header, the CMake
# and pkg-config files and the two sample programs, and nothing else.
#   cmake -DCPACK=<cpack> -DBUILD_DIR=<build> -DWORK=<folder> -DVERSION=<x.y.z> -P package_zip.cmake

cmake_policy(VERSION 3.24)

file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND "${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -G ZIP -B "${WORK}/out"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed (${status}):\n${output}")
endif()
set(zip "${WORK}/out/MirelRDPClientSdk-${VERSION}-win64.zip")
if(NOT EXISTS "${zip}")
  message(FATAL_ERROR "no ${zip}:\n${output}")
endif()

file(ARCHIVE_EXTRACT INPUT "${zip}" DESTINATION "${WORK}/root")
set(top "MirelRDPClientSdk-${VERSION}-win64")
file(GLOB_RECURSE files RELATIVE "${WORK}/root/${top}" "${WORK}/root/${top}/*")
list(FILTER files EXCLUDE REGEX "MirelRDPClientSdkTargets-[a-z]+\\.cmake$")
list(SORT files)
set(expected
  bin/MirelRDPClientSdk.dll
  bin/mrdp-demo.exe
  bin/mrdp-sample-server.exe
  bin/mrdp-session-stub.exe
  include/mirel_rdp/IMRDPClient.h
  lib/MirelRDPClientSdk.def
  lib/cmake/MirelRDPClientSdk/MirelRDPClientSdkConfig.cmake
  lib/cmake/MirelRDPClientSdk/MirelRDPClientSdkConfigVersion.cmake
  lib/cmake/MirelRDPClientSdk/MirelRDPClientSdkTargets.cmake
  lib/libMirelRDPClientSdk.dll.a
  lib/pkgconfig/MirelRDPClientSdk.pc)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "the zip holds:\n${files}\nexpected:\n${expected}")
endif()
