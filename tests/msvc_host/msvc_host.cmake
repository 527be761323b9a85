# The MSVC-ABI host (msvc_host.cpp): built with clang and lld-link, not with
# the project's mingw-w64 compiler, and run under Wine like every test.
# Included by tests/CMakeLists.txt in a Windows build.
find_program(MIREL_RDP_MSVC_CLANG clang++ REQUIRED)
find_program(MIREL_RDP_LLD_LINK lld-link REQUIRED)
find_program(MIREL_RDP_DLLTOOL llvm-dlltool REQUIRED)

set(msvc_host_source_dir ${CMAKE_CURRENT_LIST_DIR})
set(msvc_host_dir ${CMAKE_CURRENT_BINARY_DIR}/msvc_host)
set(msvc_host_exe ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/msvc_host.exe)

set(msvc_host_import_libs)
foreach(dll kernel32 msvcrt)
  add_custom_command(OUTPUT ${msvc_host_dir}/${dll}.lib
    COMMAND ${CMAKE_COMMAND} -E make_directory ${msvc_host_dir}
    COMMAND ${MIREL_RDP_DLLTOOL} -m i386:x86-64 -d ${msvc_host_source_dir}/${dll}.def -l ${msvc_host_dir}/${dll}.lib
    DEPENDS ${msvc_host_source_dir}/${dll}.def
    COMMENT "Import library ${dll}.lib for the MSVC-ABI host")
  list(APPEND msvc_host_import_libs ${msvc_host_dir}/${dll}.lib)
endforeach()

add_custom_command(OUTPUT ${msvc_host_dir}/msvc_host.obj
  COMMAND ${CMAKE_COMMAND} -E make_directory ${msvc_host_dir}
  COMMAND ${MIREL_RDP_MSVC_CLANG} --target=x86_64-pc-windows-msvc -std=c++20 -O1 -Wall -Werror
          -fexceptions -fcxx-exceptions -fno-threadsafe-statics -I${PROJECT_SOURCE_DIR}/include
          -c ${msvc_host_source_dir}/msvc_host.cpp -o ${msvc_host_dir}/msvc_host.obj
  DEPENDS ${msvc_host_source_dir}/msvc_host.cpp ${PROJECT_SOURCE_DIR}/include/mirel_rdp/IMRDPClient.h
  COMMENT "Compiling the MSVC-ABI host with clang")

# Against the import library that the mingw-w64 build made for the DLL.
add_custom_command(OUTPUT ${msvc_host_exe}
  COMMAND ${MIREL_RDP_LLD_LINK} /nologo /entry:HostEntry /subsystem:console /nodefaultlib
          /out:${msvc_host_exe} ${msvc_host_dir}/msvc_host.obj ${msvc_host_import_libs}
          $<TARGET_LINKER_FILE:MirelRDPClientSdk>
  DEPENDS ${msvc_host_dir}/msvc_host.obj ${msvc_host_import_libs} MirelRDPClientSdk
  COMMENT "Linking the MSVC-ABI host with lld-link")
add_custom_target(msvc_host ALL DEPENDS ${msvc_host_exe})
add_dependencies(msvc_host mrdp-test-server)

# Under Wine the host reaches the build folder through its Z: drive.
if(CMAKE_CROSSCOMPILING)
  set(msvc_host_drive "Z:")
else()
  set(msvc_host_drive "")
endif()
add_test(NAME msvc_abi_host
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${msvc_host_exe} "${msvc_host_drive}$<TARGET_FILE:mrdp-test-server>")
set_tests_properties(msvc_abi_host PROPERTIES TIMEOUT 300 FAIL_REGULAR_EXPRESSION "FAIL: ")
