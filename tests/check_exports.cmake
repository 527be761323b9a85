# The export table of the shared library must be exactly the factory:
# Linux: the one Itanium name; Windows: that name and the MSVC name, both for
# the same address. On Windows the DLL must also need no runtime DLL of the
# compiler or of zlib beside itself, and its header must name Windows 6.0
# (Vista), which its imports need, as its OS and subsystem version.
#
# Included by tests/CMakeLists.txt, this file adds the test; run by that test
# with `cmake -P`, it checks one binary:
#   cmake -DLIBRARY=<file> -DFORMAT=elf|pe -DTOOL=<nm or objdump> -P check_exports.cmake

cmake_policy(VERSION 3.24)

set(mirel_rdp_itanium_name "_ZN9mirel_rdp11IMRDPClient9createNewEPNS_19IMRDPClientObserverE")
set(mirel_rdp_msvc_name "?createNew@IMRDPClient@mirel_rdp@@SAPEAV12@PEAVIMRDPClientObserver@2@@Z")

if(NOT CMAKE_SCRIPT_MODE_FILE)
  if(WIN32)
    set(export_format pe)
    set(export_tool "${CMAKE_OBJDUMP}")
  else()
    set(export_format elf)
    set(export_tool "${CMAKE_NM}")
  endif()
  # Wine reaches the build folder through its Z: drive.
  if(CMAKE_CROSSCOMPILING AND WIN32)
    set(library_path "Z:$<TARGET_FILE:MirelRDPClientSdk>")
  else()
    set(library_path "$<TARGET_FILE:MirelRDPClientSdk>")
  endif()
  add_test(NAME shared_library_export_table
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:MirelRDPClientSdk> -DFORMAT=${export_format}
            -DTOOL=${export_tool} -P ${CMAKE_CURRENT_LIST_FILE})
  # exported_factory_test loads the library as a host does at run time.
  set_property(SOURCE support/shared_library_posix.cpp support/shared_library_win32.cpp
    APPEND PROPERTY COMPILE_DEFINITIONS "MIREL_RDP_SHARED_LIBRARY_PATH=\"${library_path}\"")
  return()
endif()

function(fail message)
  message(FATAL_ERROR "${LIBRARY}: ${message}")
endfunction()

if(NOT EXISTS "${LIBRARY}")
  fail("not built")
endif()

if(FORMAT STREQUAL "elf")
  execute_process(COMMAND ${TOOL} -D --defined-only "${LIBRARY}"
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    fail("${TOOL} failed: ${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(exported)
  foreach(line IN LISTS lines)
    # "<address> <type> <name>"
    if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
      list(APPEND exported "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(expected "${mirel_rdp_itanium_name}")
elseif(FORMAT STREQUAL "pe")
  execute_process(COMMAND ${TOOL} -p "${LIBRARY}"
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    fail("${TOOL} failed: ${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(exported)
  set(addresses)
  set(imported_dlls)
  set(section "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Export Address Table")
      set(section addresses)
    elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(section names)
    elseif(line MATCHES "^[ \t]*$")
      set(section "")
    elseif(section STREQUAL "addresses" AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] \\+base\\[ *[0-9]+\\] ([0-9a-fA-F]+)")
      list(APPEND addresses "${CMAKE_MATCH_1}")
    elseif(section STREQUAL "names" AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
      list(APPEND exported "${CMAKE_MATCH_1}")
    endif()
    if(line MATCHES "DLL Name: (.+)$")
      list(APPEND imported_dlls "${CMAKE_MATCH_1}")
    endif()
    if(line MATCHES "^(Major|Minor)(OSystem|Subsystem)Version[ \t]+([0-9]+)")
      set(header_${CMAKE_MATCH_1}${CMAKE_MATCH_2} "${CMAKE_MATCH_3}")
    endif()
  endforeach()
  foreach(version OSystem Subsystem)
    if(NOT "${header_Major${version}}.${header_Minor${version}}" STREQUAL "6.0")
      fail("the header's ${version}Version is ${header_Major${version}}.${header_Minor${version}}, not 6.0")
    endif()
  endforeach()
  set(expected "${mirel_rdp_itanium_name}" "${mirel_rdp_msvc_name}")

  # One address behind both names, and no export by ordinal alone.
  list(LENGTH addresses address_count)
  list(REMOVE_DUPLICATES addresses)
  list(LENGTH addresses distinct_addresses)
  if(NOT address_count EQUAL 2 OR NOT distinct_addresses EQUAL 1)
    fail("the export address table must hold the factory twice, found: ${addresses} (${address_count} entries)")
  endif()

  if(NOT imported_dlls)
    fail("no import table found")
  endif()
  foreach(dll IN LISTS imported_dlls)
    string(TOLOWER "${dll}" dll_lower)
    if(dll_lower MATCHES "^(lib|zlib)")
      fail("needs ${dll} beside itself; the compiler runtime and zlib must be linked statically")
    endif()
  endforeach()
else()
  fail("unknown FORMAT '${FORMAT}'")
endif()

list(SORT exported)
list(SORT expected)
if(NOT exported STREQUAL expected)
  string(REPLACE ";" "\n  " found "${exported}")
  string(REPLACE ";" "\n  " wanted "${expected}")
  fail("exports\n  ${found}\nexpected exactly\n  ${wanted}")
endif()
message(STATUS "${LIBRARY}: exports exactly the factory")
