# A host compiled with another default calling convention must still ask for
# the factory name that the DLL exports. clang compiles a call of the factory
# for the MSVC ABI with each default, and the name the call refers to must be
# the exported one every time.
#
# Included by tests/CMakeLists.txt, this file adds the test; run by that test
# with `cmake -P`:
#   cmake -DCLANG=<clang++> -DINCLUDE_DIR=<include> -DWORK_DIR=<dir> -P check_calling_convention.cmake

cmake_policy(VERSION 3.24)

set(mirel_rdp_msvc_name "?createNew@IMRDPClient@mirel_rdp@@SAPEAV12@PEAVIMRDPClientObserver@2@@Z")

if(NOT CMAKE_SCRIPT_MODE_FILE)
  find_program(mirel_rdp_clang NAMES clang++ clang++-14)
  if(mirel_rdp_clang AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME factory_calling_convention
      COMMAND ${CMAKE_COMMAND} -DCLANG=${mirel_rdp_clang} -DINCLUDE_DIR=${PROJECT_SOURCE_DIR}/include
              -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/calling_convention -P ${CMAKE_CURRENT_LIST_FILE})
  endif()
  return()
endif()

file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/host.cpp"
  "#include <mirel_rdp/IMRDPClient.h>\n"
  "mirel_rdp::IMRDPClient* Make() { return mirel_rdp::IMRDPClient::createNew(nullptr); }\n")
# On x64 only these two defaults exist (/Gd and /Gv).
foreach(convention cdecl vectorcall)
  execute_process(
    COMMAND "${CLANG}" --target=x86_64-pc-windows-msvc -Xclang -fdefault-calling-conv=${convention}
            -I "${INCLUDE_DIR}" -S -emit-llvm -o - "${WORK_DIR}/host.cpp"
    OUTPUT_VARIABLE ir ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "default ${convention}: the host does not compile:\n${errors}")
  endif()
  string(REGEX MATCH "@\"[^\"]*createNew[^\"]*\"" called "${ir}")
  if(NOT called STREQUAL "@\"${mirel_rdp_msvc_name}\"")
    message(FATAL_ERROR "default ${convention}: the host asks for ${called}, the DLL exports ${mirel_rdp_msvc_name}")
  endif()
endforeach()
message(STATUS "every default calling convention asks for ${mirel_rdp_msvc_name}")
