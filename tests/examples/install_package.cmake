# `cmake --install` into a scratch prefix, then two hosts built against it,
# each twice: with find_package and with pkg-config. One is install_check.cpp,
# the other the embedding example of the README, taken from there as it
# stands and built as C++11, and once more by the README's own pkg-config
# build and run lines. Every host runs the installed sample server program
# through the installed library.
#   cmake -DBUILD_DIR=<build> -DWORK=<folder> -DCONSUMER=<install_consumer> -DCXX=<compiler>
#         -DGENERATOR=<generator> -DVERSION=<x.y.z> -DREADME=<README.md> [-DSANITIZE=<sanitizers>]
#         -P install_package.cmake

cmake_policy(VERSION 3.24)

include("${CMAKE_CURRENT_LIST_DIR}/run_command.cmake")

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

# The README's one C++ block.
file(READ "${README}" readme)
string(FIND "${readme}" "```cpp\n" block_start)
if(block_start EQUAL -1)
  message(FATAL_ERROR "no C++ example in ${README}")
endif()
math(EXPR block_start "${block_start} + 7")
string(SUBSTRING "${readme}" ${block_start} -1 readme_rest)
string(FIND "${readme_rest}" "\n```" block_length)
string(SUBSTRING "${readme_rest}" 0 ${block_length} readme_example)
set(readme_example_file "${WORK}/readme_example.cpp")
file(WRITE "${readme_example_file}" "${readme_example}\n")

# What the README's example must print and answer, run with FOLDER: the
# sample server's result with its meaning, a status that says whether the
# result was 0, and no terminating zero of a log line (looked for in the
# bytes, as CMake's strings cannot hold a zero).
function(run_readme_example what folder expected_reply expect_success)
  set(output_file "${WORK}/readme-example.out")
  execute_process(COMMAND ${ARGN} "${prefix}/bin/mrdp-sample-server" "${folder}"
    RESULT_VARIABLE status OUTPUT_FILE "${output_file}" ERROR_FILE "${output_file}")
  file(READ "${output_file}" output)
  if(expect_success AND NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${output}")
  endif()
  if(NOT expect_success AND status EQUAL 0)
    message(FATAL_ERROR "${what} exited 0 on a failed reply:\n${output}")
  endif()
  foreach(expected "server program up" "${expected_reply}" "server program ended")
    string(FIND "${output}" "${expected}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "${what} did not print \"${expected}\":\n${output}")
    endif()
  endforeach()
  file(READ "${output_file}" bytes HEX)
  if(bytes MATCHES "^(..)*00")
    message(FATAL_ERROR "${what} wrote a zero byte (a log line's terminating zero):\n${output}")
  endif()
endfunction()

function(check_readme_example what)
  run_readme_example("${what}" "${WORK}/folder" "disk D: 0 (ok)" TRUE ${ARGN})
  run_readme_example("${what}, given a missing folder" "${WORK}/missing" "disk D: 1 (no such folder)" FALSE ${ARGN})
endfunction()

run("configuring the find_package host" ${CMAKE_COMMAND} -S "${CONSUMER}" -B "${WORK}/consumer" -G "${GENERATOR}"
  "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_PREFIX_PATH=${prefix}" "-DEXPECTED_PREFIX=${prefix}"
  "-DEXPECTED_VERSION=${VERSION}" "-DCMAKE_CXX_FLAGS=${sanitize_flags}" "-DREADME_EXAMPLE=${readme_example_file}")
run("building the find_package host" ${CMAKE_COMMAND} --build "${WORK}/consumer")
run("the find_package host" "${WORK}/consumer/install-check" "${prefix}/bin/mrdp-sample-server" "${WORK}/folder")
message("find_package host: ${run_output}")
check_readme_example("the README example built with find_package" "${WORK}/consumer/readme-example")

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
run("building the README example with pkg-config" "${CXX}" -std=c++11 ${sanitize_flags} "${readme_example_file}"
  ${flags} -pthread -o "${WORK}/readme-example-pkg-config")
check_readme_example("the README example built with pkg-config" "${WORK}/readme-example-pkg-config")

# The README's lines that build the example with pkg-config and run it, as
# they stand but for the prefix and the compiler, in a folder that holds the
# example as host.cpp; no LD_LIBRARY_PATH, so the rpath must do.
set(commands_start "```sh\nexport PKG_CONFIG_PATH=/opt/mirel/lib/pkgconfig\n")
string(FIND "${readme}" "${commands_start}" commands_at)
if(commands_at EQUAL -1)
  message(FATAL_ERROR "no pkg-config build lines for the example in ${README}")
endif()
math(EXPR commands_at "${commands_at} + 6")
string(SUBSTRING "${readme}" ${commands_at} -1 commands)
string(FIND "${commands}" "\n```" commands_length)
string(SUBSTRING "${commands}" 0 ${commands_length} commands)
string(REPLACE "/opt/mirel" "${prefix}" commands "${commands}")
string(REPLACE "\nc++ " "\n${CXX} ${sanitize_flags} " compiled_commands "${commands}")
if(compiled_commands STREQUAL commands)
  message(FATAL_ERROR "the README's build lines do not start a line with c++:\n${commands}")
endif()
set(commands_dir "${WORK}/readme-commands")
file(MAKE_DIRECTORY "${commands_dir}")
file(COPY_FILE "${readme_example_file}" "${commands_dir}/host.cpp")
file(WRITE "${commands_dir}/commands.sh" "set -e\n${compiled_commands}\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH bash "${commands_dir}/commands.sh"
  WORKING_DIRECTORY "${commands_dir}" RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the README's build and run lines failed (${status}):\n${compiled_commands}\n${output}")
endif()
foreach(expected "server program up" "disk D: 0 (ok)" "server program ended")
  string(FIND "${output}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the README's run line did not print \"${expected}\":\n${output}")
  endif()
endforeach()
