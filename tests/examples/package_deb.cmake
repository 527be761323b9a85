# The .deb: made with cpack, unpacked into a scratch root with dpkg -x, it
# must hold exactly the library, the header, the CMake package, the
# pkg-config file and the two sample programs, and the packaged demo must
# work from there.
#   cmake -DCPACK=<cpack> -DBUILD_DIR=<build> -DWORK=<folder> -DVERSION=<x.y.z> -P package_deb.cmake

cmake_policy(VERSION 3.24)

include("${CMAKE_CURRENT_LIST_DIR}/run_command.cmake")

file(REMOVE_RECURSE "${WORK}")
run("cpack" "${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -G DEB -B "${WORK}/out")
file(GLOB debs "${WORK}/out/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb, got: ${debs}")
endif()

run("dpkg-deb -f" dpkg-deb -f "${debs}" Package Version Architecture Depends)
foreach(field "Package: mirelrdpclientsdk" "Version: ${VERSION}" "Architecture: amd64" "zlib1g")
  string(FIND "${run_output}" "${field}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the control fields lack ${field}:\n${run_output}")
  endif()
endforeach()

run("dpkg -x" dpkg -x "${debs}" "${WORK}/root")
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
file(GLOB_RECURSE files RELATIVE "${WORK}/root" "${WORK}/root/*")
list(SORT files)
set(expected
  usr/bin/mrdp-demo
  usr/bin/mrdp-sample-server
  usr/include/mirel_rdp/IMRDPClient.h
  usr/lib/cmake/MirelRDPClientSdk/MirelRDPClientSdkConfig.cmake
  usr/lib/cmake/MirelRDPClientSdk/MirelRDPClientSdkConfigVersion.cmake
  usr/lib/cmake/MirelRDPClientSdk/MirelRDPClientSdkTargets-noconfig.cmake
  usr/lib/cmake/MirelRDPClientSdk/MirelRDPClientSdkTargets.cmake
  usr/lib/libMirelRDPClientSdk.so
  usr/lib/libMirelRDPClientSdk.so.${major}
  usr/lib/libMirelRDPClientSdk.so.${VERSION}
  usr/lib/pkgconfig/MirelRDPClientSdk.pc)
# The per-configuration targets file is named after the build type.
list(FILTER files EXCLUDE REGEX "MirelRDPClientSdkTargets-[a-z]+\\.cmake$")
list(FILTER expected EXCLUDE REGEX "MirelRDPClientSdkTargets-[a-z]+\\.cmake$")
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "the package holds:\n${files}\nexpected:\n${expected}")
endif()
file(GLOB per_config "${WORK}/root/usr/lib/cmake/MirelRDPClientSdk/MirelRDPClientSdkTargets-*.cmake")
if(NOT per_config)
  message(FATAL_ERROR "the package has no per-configuration targets file")
endif()

file(READ "${WORK}/root/usr/include/mirel_rdp/IMRDPClient.h" header)
string(FIND "${header}" "static IMRDPClient* MIREL_RDP_CALL createNew(IMRDPClientObserver* observer)" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the packaged header is not the public header")
endif()

# The library names its major version, and the programs linked against it
# ask for that name, so a release that keeps the interface replaces it.
run("readelf -d" readelf -d "${WORK}/root/usr/lib/libMirelRDPClientSdk.so.${VERSION}")
if(NOT run_output MATCHES "\\(SONAME\\) +Library soname: \\[libMirelRDPClientSdk\\.so\\.${major}\\]")
  message(FATAL_ERROR "the library's SONAME is not libMirelRDPClientSdk.so.${major}:\n${run_output}")
endif()
run("readelf -d" readelf -d "${WORK}/root/usr/bin/mrdp-demo")
if(NOT run_output MATCHES "\\(NEEDED\\) +Shared library: \\[libMirelRDPClientSdk\\.so\\.${major}\\]")
  message(FATAL_ERROR "mrdp-demo does not ask for libMirelRDPClientSdk.so.${major}:\n${run_output}")
endif()

# The packaged programs run from the scratch root: the demo finds the
# library through its run path and the server program beside itself.
execute_process(
  COMMAND "${WORK}/root/usr/bin/mrdp-demo" --make-samples --work "${WORK}/demo" --timeout 150
          "${WORK}/samples"
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status TIMEOUT 250)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the packaged mrdp-demo ended with ${status}:\n${output}")
endif()
string(FIND "${output}" "mrdp-demo: passed." at)
if(at EQUAL -1)
  message(FATAL_ERROR "the packaged mrdp-demo did not pass:\n${output}")
endif()
