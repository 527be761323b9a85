# mrdp-demo in its default form: both clients in one process. It must end
# with status 0, show the callbacks of both sides, and leave a copy that is
# byte for byte the same as the sample folder, checked here once more.
#   cmake -DDEMO=<mrdp-demo> -DEMULATOR=<wine or empty> -DDRIVE=<Z: or empty> -DWORK=<folder> -P demo_in_memory.cmake

cmake_policy(VERSION 3.24)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(samples "${WORK}/samples")
set(copy "${WORK}/work/b-received/samples")

# Files, not pipes: Wine's helper processes would keep a pipe open.
execute_process(
  COMMAND ${EMULATOR} "${DEMO}" --make-samples --work "${DRIVE}${WORK}/work" --timeout 150 "${DRIVE}${samples}"
  OUTPUT_FILE "${WORK}/demo.out" ERROR_FILE "${WORK}/demo.err" RESULT_VARIABLE status TIMEOUT 280)
file(READ "${WORK}/demo.out" output)
file(READ "${WORK}/demo.err" errors)
message("${output}${errors}")

function(fail text)
  message(FATAL_ERROR "${text}")
endfunction()

if(NOT status EQUAL 0)
  fail("mrdp-demo ended with ${status}")
endif()
if(NOT errors STREQUAL "")
  fail("mrdp-demo wrote to standard error")
endif()

# One line per callback that the steps of both sides bring; with times in
# front, so only the part after the side is compared.
foreach(expected
    "A < onStart" "B < onStart"
    "A < afterCreateDisk(\"samples\", 0)"
    "A < afterCreateDisk(\"nowhere\", 1)"
    "B < onLog progress [##############################] 100%"
    "B < onCreateRemoteDisk(\"samples\", "
    "A < onLog [sample_server] ping 1 round trip "
    "B < onLog [sample_server] ping 1 round trip "
    "B < onDestoryRemoteDisk(\"samples\", "
    "A < afterDestoryDisk(\"samples\", 0)"
    "A < afterDestoryDisks()"
    "B < onDestoryRemoteDisks()"
    "A < onStop" "B < onStop"
    "byte for byte the same as the original"
    "mrdp-demo: passed.")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    fail("the output lacks: ${expected}")
  endif()
endforeach()

# The library's own log lines wait for --verbose: the timeline shows the
# host's calls and the callbacks.
string(FIND "${output}" "<mirel_rdp>" at)
if(NOT at EQUAL -1)
  fail("the library's log lines are shown without --verbose")
endif()

file(GLOB_RECURSE originals RELATIVE "${samples}" "${samples}/*")
file(GLOB_RECURSE copies RELATIVE "${copy}" "${copy}/*")
list(SORT originals)
list(SORT copies)
list(LENGTH originals count)
if(count LESS 10)
  fail("only ${count} sample files")
endif()
if(NOT originals STREQUAL copies)
  fail("the copy holds other files:\n${originals}\n${copies}")
endif()
foreach(file IN LISTS originals)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${samples}/${file}" "${copy}/${file}"
    RESULT_VARIABLE different)
  if(different)
    fail("${file} differs from its original")
  endif()
endforeach()
