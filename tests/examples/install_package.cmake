# `cmake --install` into a scratch prefix, then a host built against it twice:
# with find_package and with pkg-config. Both hosts run the installed sample
# server program through the installed library.
#   cmake -DBUILD_DIR=<build> -DWORK=<folder> -DCONSUMER=<install_consumer> -DCXX=<compiler>
#         -DGENERATOR=<generator> -DVERSION=<x.y.z> [-DSANITIZE=<sanitizers>] -P install_package.cmake

cmake_policy(VERSION 3.24)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${output}")
  endif()
  set(run_output "${output}" PARENT_SCOPE)
endfunction()

# A library built with sanitizers needs hosts built with them.
set(sanitize_flags "")
if(SANITIZE)
  set(sanitize_flags "-fsanitize=${SANITIZE}")
endif()

file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
file(MAKE_DIRECTORY "${WORK}/folder")
run("cmake --install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

foreach(installed include/mirel_rdp/IMRDPClient.h bin/mrdp-demo bin/mrdp-sample-server)
  if(NOT EXISTS "${prefix}/${installed}")
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
file(GLOB_RECURSE pc_files "${prefix}/*/MirelRDPClientSdk.pc")
file(GLOB_RECURSE config_files "${prefix}/*/MirelRDPClientSdkConfig.cmake")
if(NOT pc_files OR NOT config_files)
  message(FATAL_ERROR "no pkg-config file or no CMake package under ${prefix}")
endif()
get_filename_component(pc_dir "${pc_files}" DIRECTORY)

run("configuring the find_package host" ${CMAKE_COMMAND} -S "${CONSUMER}" -B "${WORK}/consumer" -G "${GENERATOR}"
  "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_PREFIX_PATH=${prefix}" "-DEXPECTED_PREFIX=${prefix}"
  "-DEXPECTED_VERSION=${VERSION}" "-DCMAKE_CXX_FLAGS=${sanitize_flags}")
run("building the find_package host" ${CMAKE_COMMAND} --build "${WORK}/consumer")
run("the find_package host" "${WORK}/consumer/install-check" "${prefix}/bin/mrdp-sample-server" "${WORK}/folder")
message("find_package host: ${run_output}")

set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
run("pkg-config" pkg-config --cflags --libs "MirelRDPClientSdk >= ${VERSION}")
string(STRIP "${run_output}" flags)
# The file finds its prefix from where it lies: the flags must point there.
file(REAL_PATH "${prefix}" real_prefix)
string(FIND "${flags}" "${prefix}" at)
string(FIND "${flags}" "${real_prefix}" real_at)
if(at EQUAL -1 AND real_at EQUAL -1)
  message(FATAL_ERROR "pkg-config points elsewhere: ${flags}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run("building the pkg-config host" "${CXX}" -std=c++20 ${sanitize_flags} "${CONSUMER}/install_check.cpp" ${flags} -pthread
  -o "${WORK}/pkg-config-check")
set(ENV{LD_LIBRARY_PATH} "${prefix}/lib")
run("the pkg-config host" "${WORK}/pkg-config-check" "${prefix}/bin/mrdp-sample-server" "${WORK}/folder")
message("pkg-config host: ${run_output}")
