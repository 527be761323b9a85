# Tests of the sample programs, the install tree and the packages, added
# from examples/CMakeLists.txt. Each script runs the programs the way a user
# does and checks what they leave behind.

set(examples_tests_dir ${PROJECT_SOURCE_DIR}/tests/examples)
set(examples_work_dir ${CMAKE_CURRENT_BINARY_DIR}/test-work)
# A Windows build runs its programs under Wine, which reaches this
# machine's files through its Z: drive.
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(examples_drive "Z:")
else()
  set(examples_drive "")
endif()

# In both demo tests each side shares demo_sample_mb MB with the other at
# the same time. The peak resident size of one client pair must stay within
# the two clients' bounds on what waits for their server programs (32 MiB
# each) and 64 MiB more; under the sanitizers the figure would measure the
# tool (AddressSanitizer alone keeps up to 256 MiB of freed memory in
# quarantine), so it is not checked there.
set(demo_sample_mb 60)
set(demo_pair_mib 128)
if(MIREL_RDP_SANITIZE)
  set(demo_pair_mib 0)
endif()

add_test(NAME examples_demo_in_memory
  COMMAND ${CMAKE_COMMAND} "-DDEMO=$<TARGET_FILE:mrdp-demo>" "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
          "-DDRIVE=${examples_drive}" "-DWORK=${examples_work_dir}/in-memory" "-DSAMPLE_MB=${demo_sample_mb}"
          "-DMAX_RESIDENT_MIB=${demo_pair_mib}" -P ${examples_tests_dir}/demo_in_memory.cmake)
add_test(NAME examples_demo_errors
  COMMAND ${CMAKE_COMMAND} "-DDEMO=$<TARGET_FILE:mrdp-demo>" "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
          "-DDRIVE=${examples_drive}" "-DWORK=${examples_work_dir}/errors"
          -P ${examples_tests_dir}/demo_errors.cmake)
set_tests_properties(examples_demo_in_memory examples_demo_errors PROPERTIES TIMEOUT 300)

if(WIN32)
  add_test(NAME examples_package_zip
    COMMAND ${CMAKE_COMMAND} "-DCPACK=${CMAKE_CPACK_COMMAND}" "-DBUILD_DIR=${CMAKE_BINARY_DIR}"
            "-DWORK=${examples_work_dir}/zip" "-DVERSION=${PROJECT_VERSION}"
            -P ${examples_tests_dir}/package_zip.cmake)
  set_tests_properties(examples_package_zip PROPERTIES TIMEOUT 300 RESOURCE_LOCK mirel_rdp_install_tree)
else()
  # Two processes over loopback TCP, and what the host does when the other
  # side is not there or goes away.
  add_test(NAME examples_demo_tcp
    COMMAND bash ${examples_tests_dir}/demo_tcp_test.sh $<TARGET_FILE:mrdp-demo> ${examples_work_dir}/tcp
            ${demo_sample_mb} ${demo_pair_mib})
  add_test(NAME examples_install_package
    COMMAND ${CMAKE_COMMAND} "-DBUILD_DIR=${CMAKE_BINARY_DIR}" "-DWORK=${examples_work_dir}/install"
            "-DCONSUMER=${examples_tests_dir}/install_consumer" "-DCXX=${CMAKE_CXX_COMPILER}"
            "-DGENERATOR=${CMAKE_GENERATOR}" "-DVERSION=${PROJECT_VERSION}" "-DSANITIZE=${MIREL_RDP_SANITIZE}"
            "-DREADME=${PROJECT_SOURCE_DIR}/README.md"
            -P ${examples_tests_dir}/install_package.cmake)
  add_test(NAME examples_package_deb
    COMMAND ${CMAKE_COMMAND} "-DCPACK=${CMAKE_CPACK_COMMAND}" "-DBUILD_DIR=${CMAKE_BINARY_DIR}"
            "-DWORK=${examples_work_dir}/deb" "-DVERSION=${PROJECT_VERSION}"
            -P ${examples_tests_dir}/package_deb.cmake)
  set_tests_properties(examples_demo_tcp examples_install_package examples_package_deb PROPERTIES TIMEOUT 300)
  # Both read the build folder's install rules and write its manifest.
  set_tests_properties(examples_install_package examples_package_deb PROPERTIES RESOURCE_LOCK mirel_rdp_install_tree)
endif()

# The sample server program through the library, with what a remote server
# program could send it.
include(GoogleTest)
if(WIN32)
  set(special_files_source ${examples_tests_dir}/special_files_win32.cpp)
else()
  set(special_files_source ${examples_tests_dir}/special_files_posix.cpp)
endif()
add_executable(sample_server_test ${examples_tests_dir}/sample_server_test.cpp
                                  ${examples_tests_dir}/sample_share_sender_test.cpp
                                  ${examples_tests_dir}/sample_server_duplex_test.cpp ${special_files_source})
target_link_libraries(sample_server_test PRIVATE mirel_rdp_test_support GTest::gtest_main)
add_dependencies(sample_server_test mrdp-sample-server)
if(WIN32)
  target_link_options(sample_server_test PRIVATE -static)
endif()
gtest_discover_tests(sample_server_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 180)
