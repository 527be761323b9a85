# Whatever the user gets wrong, mrdp-demo answers with one line on standard
# error and a non-zero status, without starting anything; and a server
# program that never answers makes it give up at its timeout.
#   cmake -DDEMO=<mrdp-demo> -DEMULATOR=<wine or empty> -DDRIVE=<Z: or empty> -DWORK=<folder> -P demo_errors.cmake

cmake_policy(VERSION 3.24)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(MAKE_DIRECTORY "${WORK}/folder")

function(run_demo expected_status expected_error)
  execute_process(COMMAND ${EMULATOR} "${DEMO}" ${ARGN}
    OUTPUT_FILE "${WORK}/out" ERROR_FILE "${WORK}/err" RESULT_VARIABLE status TIMEOUT 120)
  file(READ "${WORK}/err" errors)
  file(READ "${WORK}/out" output)
  if(NOT status EQUAL expected_status)
    message(FATAL_ERROR "mrdp-demo ${ARGN}: status ${status}, expected ${expected_status}\n${output}${errors}")
  endif()
  if(expected_error STREQUAL "")
    set(help_output "${output}" PARENT_SCOPE)
    return()
  endif()
  string(REGEX MATCHALL "\n" line_ends "${errors}")
  list(LENGTH line_ends lines)
  string(FIND "${errors}" "${expected_error}" at)
  if(NOT lines EQUAL 1 OR at EQUAL -1 OR NOT errors MATCHES "^mrdp-demo: ")
    message(FATAL_ERROR "mrdp-demo ${ARGN}: expected one line with \"${expected_error}\", got:\n${errors}")
  endif()
  if(NOT output STREQUAL "")
    message(FATAL_ERROR "mrdp-demo ${ARGN}: started something:\n${output}")
  endif()
endfunction()

run_demo(0 "" --help)
foreach(option --make-samples --sample-size --listen --connect --port-file --verify --work --server --name
               --timeout --max-resident-mib --verbose)
  string(FIND "${help_output}" "${option}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "--help says nothing about ${option}")
  endif()
endforeach()

run_demo(2 "no folder" "${DRIVE}${WORK}/missing")
run_demo(2 "no FOLDER to share")
run_demo(2 "unknown option --colour" --colour "${DRIVE}${WORK}/folder")
run_demo(2 "--work needs a value" "${DRIVE}${WORK}/folder" --work)
run_demo(2 "--timeout needs a number" --timeout soon "${DRIVE}${WORK}/folder")
run_demo(2 "exclude each other" --listen 127.0.0.1:1 --connect 127.0.0.1:1)
run_demo(2 "bad address 127.0.0.300:5000" --connect 127.0.0.300:5000)
run_demo(2 "bad address localhost" --listen localhost)
run_demo(2 "no server program" --server "${DRIVE}${WORK}/no-such-server" "${DRIVE}${WORK}/folder")
run_demo(2 "--name needs a plain name" --name "../up" "${DRIVE}${WORK}/folder")
run_demo(2 "at most two FOLDERs" "${DRIVE}${WORK}/folder" "${DRIVE}${WORK}/folder" "${DRIVE}${WORK}/folder")
run_demo(2 "over TCP each side shares one FOLDER" --listen 127.0.0.1:0 "${DRIVE}${WORK}/folder" "${DRIVE}${WORK}/folder")
run_demo(2 "--verify goes with --listen or --connect" --verify "${DRIVE}${WORK}/folder" "${DRIVE}${WORK}/folder")
run_demo(2 "--sample-size needs a number of MB between 5 and 4000" --sample-size 4 "${DRIVE}${WORK}/folder")
run_demo(2 "--max-resident-mib needs a number" --max-resident-mib lots "${DRIVE}${WORK}/folder")

# A limit on the peak resident size that no run can keep: the demo works,
# then fails on the limit alone.
execute_process(COMMAND ${EMULATOR} "${DEMO}" --max-resident-mib 1 --make-samples --work "${DRIVE}${WORK}/small"
                        "${DRIVE}${WORK}/samples"
  OUTPUT_FILE "${WORK}/out" ERROR_FILE "${WORK}/err" RESULT_VARIABLE status TIMEOUT 120)
file(READ "${WORK}/err" errors)
if(NOT status EQUAL 1 OR
   NOT errors MATCHES "^mrdp-demo: peak resident size [0-9.]+ MiB, beyond --max-resident-mib 1\n$")
  file(READ "${WORK}/out" output)
  message(FATAL_ERROR "a peak beyond --max-resident-mib: status ${status}\n${errors}${output}")
endif()

# mrdp-demo itself as the server program: it refuses the arguments and ends
# at once, again and again, so no request is ever answered.
execute_process(COMMAND ${EMULATOR} "${DEMO}" --server "${DRIVE}${DEMO}" --timeout 5 --work "${DRIVE}${WORK}/work"
                        "${DRIVE}${WORK}/folder"
  OUTPUT_FILE "${WORK}/out" ERROR_FILE "${WORK}/err" RESULT_VARIABLE status TIMEOUT 120)
file(READ "${WORK}/err" errors)
if(NOT status EQUAL 1 OR NOT errors MATCHES "^mrdp-demo: A: timed out waiting for afterCreateDisk of samples\n$")
  file(READ "${WORK}/out" output)
  message(FATAL_ERROR "a server program that never answers: status ${status}\n${errors}${output}")
endif()
