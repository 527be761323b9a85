# mrdp-demo in its default form: both clients in one process, each sharing a
# folder of SAMPLE_MB MB with the other at the same time. It must end with
# status 0, show the callbacks of both sides, and leave two copies that are
# byte for byte the same as their originals, checked here once more. With
# MAX_RESIDENT_MIB the demo fails when its peak resident size passes it.
#   cmake -DDEMO=<mrdp-demo> -DEMULATOR=<wine or empty> -DDRIVE=<Z: or empty> -DWORK=<folder>
#         -DSAMPLE_MB=<MB> [-DMAX_RESIDENT_MIB=<MiB>] -P demo_in_memory.cmake

cmake_policy(VERSION 3.24)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(samples_a "${WORK}/a-samples")
set(samples_b "${WORK}/b-samples")
set(limit)
if(MAX_RESIDENT_MIB)
  set(limit --max-resident-mib ${MAX_RESIDENT_MIB})
endif()

# Files, not pipes: Wine's helper processes would keep a pipe open.
execute_process(
  COMMAND ${EMULATOR} "${DEMO}" --make-samples --sample-size ${SAMPLE_MB} ${limit} --work "${DRIVE}${WORK}/work"
          --timeout 150 "${DRIVE}${samples_a}" "${DRIVE}${samples_b}"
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
# front, so only the part after the side is compared. Each side shares and
# receives.
foreach(side A B)
  foreach(expected
      "${side} < onStart"
      "${side} < afterCreateDisk(\"samples\", 0)"
      "${side} < afterCreateDisk(\"nowhere\", 1)"
      "${side} < onLog progress [##############################] 100%"
      "${side} < onCreateRemoteDisk(\"samples\", "
      "${side}   copy ok: "
      "${side} < onLog [sample_server] ping 1 round trip "
      "${side} < onDestoryRemoteDisk(\"samples\", "
      "${side} < afterDestoryDisk(\"samples\", 0)"
      "${side} < afterDestoryDisks()"
      "${side} < onDestoryRemoteDisks()"
      "${side} < onStop")
    string(FIND "${output}" "${expected}" at)
    if(at EQUAL -1)
      fail("the output lacks: ${expected}")
    endif()
  endforeach()
endforeach()
if(NOT output MATCHES "\nmrdp-demo: passed\\. A to B: copy ok: [0-9]+ files, [0-9.]+ MB, byte for byte the same as the original; B to A: copy ok: [0-9]+ files, [0-9.]+ MB, byte for byte the same as the original; ping round trips ")
  fail("the last line does not give both copies")
endif()
if(NOT output MATCHES "peak resident size [0-9.]+ MiB" AND NOT output MATCHES "cannot tell the peak resident size")
  fail("the output says nothing of the peak resident size")
endif()

# The library's own log lines wait for --verbose: the timeline shows the
# host's calls and the callbacks.
string(FIND "${output}" "<mirel_rdp>" at)
if(NOT at EQUAL -1)
  fail("the library's log lines are shown without --verbose")
endif()

# A's folder went to B's server program and B's to A's; the two sets differ.
foreach(pair "${samples_a};${WORK}/work/b-received/samples" "${samples_b};${WORK}/work/a-received/samples")
  list(GET pair 0 original)
  list(GET pair 1 copy)
  file(GLOB_RECURSE originals RELATIVE "${original}" "${original}/*")
  file(GLOB_RECURSE copies RELATIVE "${copy}" "${copy}/*")
  list(SORT originals)
  list(SORT copies)
  list(LENGTH originals count)
  if(count LESS 10)
    fail("only ${count} sample files in ${original}")
  endif()
  if(NOT originals STREQUAL copies)
    fail("the copy ${copy} holds other files:\n${originals}\n${copies}")
  endif()
  foreach(file IN LISTS originals)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${original}/${file}" "${copy}/${file}"
      RESULT_VARIABLE different)
    if(different)
      fail("${copy}/${file} differs from its original")
    endif()
  endforeach()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${samples_a}/logs/server.log" "${samples_b}/logs/server.log"
  RESULT_VARIABLE different)
if(NOT different)
  fail("both sides shared the same bytes: a copy could pass for the other side's")
endif()
